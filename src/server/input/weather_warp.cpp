/*
 * Turns a weather survey's JSON and a role word into a WarpTarget: the hit's column, the survey's
 * own settings, and a start time that lies the role's lead before the hit. load_weather_warp reads
 * the file, checks that it is UTF-8 and hands the text to parse_weather_warp. The parser stops at
 * the first thing it refuses and returns the reason as text, so a target comes back only when the
 * whole survey entry has passed. The role tables serve the parser and the two lookup functions
 * alike.
 */
#include "server/input/weather_warp.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/utf8.hpp"
#include "platform/cpu.hpp"
#include "platform/fd.hpp"
#include "server/input/input.hpp"

namespace server::input {

namespace {

// Indexed by the value of WarpRole, so the order must match the enum; the parser casts the found
// index straight back. Each name is also the key looked up under /roles.
constexpr std::array<std::string_view, 6> ROLE_NAMES = {"rain", "shower", "firerain", "glide", "storm", "under"};
// Same index order as ROLE_NAMES: a shower gets 10 s, the other roles 30 s.
constexpr std::array<std::uint64_t, 6> LEAD_S = {30, 10, 30, 30, 30, 30};
constexpr std::int64_t CLOUD_TIME_LIMIT_S = std::int64_t{1} << 26;
// The world's block columns; a spawn beyond them is pushed back to the border by the movement
// step, at the height of a column the player never stands on (often inside the ground).
constexpr std::int32_t WORLD_HALF_WIDTH = 15000;

// Shortest digits that read back as the same float, without an exponent; 64 characters hold even
// the longest float in this form.
std::string float_text(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string_view warp_role_name(WarpRole role) { return ROLE_NAMES[static_cast<std::size_t>(role)]; }
std::uint64_t warp_lead_s(WarpRole role) { return LEAD_S[static_cast<std::size_t>(role)]; }

std::expected<WarpTarget, std::string> parse_weather_warp(std::string_view bytes, std::string_view role_text) {
    WarpTarget t;
    bool found = false;
    for (std::size_t i = 0; i < ROLE_NAMES.size(); ++i) {
        if (ROLE_NAMES[i] == role_text) {
            t.role = static_cast<WarpRole>(i);
            found = true;
        }
    }
    if (!found)
        return std::unexpected(
            fmt::format("--weather-role {} not one of {}", role_text, fmt::join(ROLE_NAMES, ", ")));

    auto doc = base::json::parse(bytes);
    if (!doc) return std::unexpected("not a survey JSON: " + doc.error().message);

    const std::string role = std::string(role_text);
    const std::string base = "/roles/" + role;
    // A missing role and a null one both mean that the survey has no such hit.
    if (const auto* hit = doc->at_pointer(base); !hit || hit->is_null())
        return std::unexpected(fmt::format("the survey found no {} hit", role));

// Declares var as the whole expected and leaves the function with its error on failure, so the
// code below can dereference without a check.
#define TZN_TRY(var, expr)                                 \
    auto var = (expr);                                     \
    if (!var) return std::unexpected(std::move(var.error()))
    TZN_TRY(x, input::survey_i32_at(*doc, base, "x"));
    TZN_TRY(z, input::survey_i32_at(*doc, base, "z"));
    // Widened before abs because the lowest i32 has no positive counterpart in 32 bits. 15000 and
    // -15000 pass, 15001 does not.
    const auto outside = [](std::int32_t v) { return std::abs(static_cast<std::int64_t>(v)) > WORLD_HALF_WIDTH; };
    if (outside(*x) || outside(*z))
        return std::unexpected(fmt::format("the {} hit [{}, {}] is outside the world: |x|, |z| <= {}", role, *x, *z,
                                           WORLD_HALF_WIDTH));
    TZN_TRY(day_len, input::survey_number_at(*doc, "/clock/day_len_s"));
    const float day_len_f = static_cast<float>(*day_len);
    // Tests the narrowed float, which is the value stored. Written as a negated range so that NaN
    // is refused too.
    if (!(day_len_f >= 60.0f && day_len_f <= 86400.0f))
        return std::unexpected(fmt::format("/clock/day_len_s {} not in 60.0..=86400.0", float_text(day_len_f)));
    TZN_TRY(seed, input::survey_count_at(*doc, "/seed"));
    TZN_TRY(centre_x, input::survey_number_at(*doc, "/centre/0"));
    TZN_TRY(centre_z, input::survey_number_at(*doc, "/centre/1"));
    TZN_TRY(area_km, input::survey_count_at(*doc, "/area_km"));
    TZN_TRY(hours, input::survey_count_at(*doc, "/hours"));
    TZN_TRY(k0, input::survey_count_at(*doc, "/clock/k0"));
    TZN_TRY(fraction, input::survey_number_at(*doc, "/clock/fraction"));
    TZN_TRY(time, input::survey_int_at(*doc, base + "/s"));
#undef TZN_TRY

    t.x = *x;
    t.z = *z;
    t.day_len_s = day_len_f;
    t.seed = *seed;
    t.centre_x = *centre_x;
    t.centre_z = *centre_z;
    t.area_km = *area_km;
    t.hours = *hours;
    t.first_step = *k0;
    t.day_fraction = *fraction;
    t.processors = platform::available_processors();

    // A negative time becomes 0 and is then refused below, as every lead is at least 10 s.
    const std::int64_t at = *time < 0 ? 0 : *time;
    const auto lead = static_cast<std::int64_t>(warp_lead_s(t.role));
    const std::int64_t first = 30 * static_cast<std::int64_t>(t.first_step);
    // With k0 = 2 the first step is at 60 s: a rain hit at 100 s starts at 70 s and passes, one at
    // 89 s would start at 59 s and is refused.
    if (at < lead || at - lead < first)
        return std::unexpected(
            fmt::format("the {} hit at {} s starts before the survey's first step ({} s)", role, at, first));
    if (at - lead >= CLOUD_TIME_LIMIT_S)
        return std::unexpected(fmt::format("the {} hit at {} s past the cloud times", role, at));
    // The checks above keep the difference at zero or more, so the unsigned cast keeps its value.
    t.start_s = static_cast<std::uint64_t>(at - lead);
    return t;
}

std::expected<WarpTarget, std::string> load_weather_warp(const std::filesystem::path& path, std::string_view role) {
    auto text = platform::read_file(path);
    if (!text)
        return std::unexpected(
            fmt::format("--weather-warp {}: {}", path.string(), platform::read_failure_reason(text.error(), path)));
    if (auto ok = base::utf8_validate(*text); !ok)
        return std::unexpected(fmt::format("--weather-warp {}: {}", path.string(), ok.error().message));
    return parse_weather_warp(*text, role);
}

}  // namespace server::input
