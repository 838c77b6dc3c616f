/*
 * Turns a world's numbers into short display text, each function working alone from its arguments
 * and reading no clock. Ages and sizes go through ladders of rising limits where the first match
 * wins, so the order of the tests matters.
 */
#include "client/singleplayer/summary_text.hpp"

#include <fmt/format.h>

namespace client::singleplayer {

namespace {
constexpr std::string_view DOT = " \xC2\xB7 ";

// Always plural, so callers pass at least 2: the day, week, month and year branches each start at
// twice their unit or later.
std::string units_ago(std::uint64_t n, std::string_view unit) { return fmt::format("{} {}s ago", n, unit); }
}  // namespace

std::string relative_time(std::uint64_t then, std::uint64_t now) {
    if (then == 0) return "never";
    // A time ahead of the clock counts as no age instead of wrapping round, and reads "just now".
    const std::uint64_t d = then > now ? 0 : now - then;
    if (d < 60) return "just now";
    if (d < 3600) return fmt::format("{} minute{} ago", d / 60, d >= 120 ? "s" : "");
    if (d < 86400) return fmt::format("{} hour{} ago", d / 3600, d >= 7200 ? "s" : "");
    if (d < 172800) return "yesterday";
    if (d < 604800) return units_ago(d / 86400, "day");
    if (d < 1209600) return "last week";
    if (d < 2592000) return units_ago(d / 604800, "week");
    if (d < 5184000) return "last month";
    if (d < 31536000) return units_ago(d / 2592000, "month");
    if (d < 63072000) return "last year";
    return units_ago(d / 31536000, "year");
}

std::string world_subtitle(const WorldSummary& w) {
    std::string s;
    if (w.worldgen) s += *w.worldgen + std::string(DOT);
    if (w.seed) s += fmt::format("seed {}{}", *w.seed, DOT);
    return s + "Creative";
}

std::string size_text(std::uint64_t b) {
    constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    const auto tenths = [](std::uint64_t value, std::uint64_t unit) {
        // Whole units and remainder are scaled apart, so the full value is never multiplied by
        // ten. It cuts rather than rounds: 1572864 bytes give 10 + 5 = 15, "1.5", and one byte
        // under 10 MB still reads "9.9 MB".
        const auto t = static_cast<std::uint64_t>((static_cast<unsigned long long>(value / unit) * 10) +
                                                  (value % unit) * 10 / unit);
        return fmt::format("{}.{}", t / 10, t % 10);
    };
    if (b < KB) return fmt::format("{} B", b);
    if (b < MB) return fmt::format("{} KB", b / KB);
    if (b < 10 * MB) return tenths(b, MB) + " MB";
    if (b < GB) return fmt::format("{} MB", b / MB);
    return tenths(b, GB) + " GB";
}

}  // namespace client::singleplayer
