/*
 * Turns the option text held in ParsedArgs into typed run settings, stopping at the first refusal.
 * Where an option belongs to a mode, its own value is checked before the mode, so a malformed
 * value is reported even when the mode is missing too. The two parse_ functions take bare text and
 * leave the option's name out of their errors; the read_ functions look options up by name and
 * return messages ready to show. Absent options become defaults or stay empty, and later checks
 * depend on that difference. The code here keeps no state between calls.
 */
#include "client/app/run_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "client/app/entry.hpp"
#include "client/app/graphics.hpp"
#include "client/app/launch.hpp"
#include "game/number_text.hpp"

namespace client::app {
namespace {

using game::cli::ChoiceRefusal;
using game::cli::Choice;
using game::cli::ParsedArgs;

}  // namespace

std::string shortest_f32(float value) { return game::cli::number_text(value); }

std::expected<Resolution, std::string> parse_resolution(std::string_view text) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::unexpected("expected WxH, e.g. 1920x1080");
    // Both halves are parsed against the 32-bit maximum, which is what makes the narrowing casts
    // at the end lossless.
    const auto max = std::numeric_limits<std::uint32_t>::max();
    const auto w = game::cli::parse_unsigned(text.substr(0, x), max);
    if (!w) return std::unexpected(std::string(w.error()));
    const auto h = game::cli::parse_unsigned(text.substr(x + 1), max);
    if (!h) return std::unexpected(std::string(h.error()));
    // Zero parses as a valid number, so it needs its own refusal: "0x1080" gets this far and fails
    // here.
    if (*w == 0 || *h == 0) return std::unexpected("width and height must be > 0");
    return Resolution{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)};
}

std::expected<std::uint32_t, std::string> parse_bench_seconds(std::string_view text) {
    const auto v = game::cli::parse_unsigned(text, BENCH_SECONDS_MAX);
    // The parser is given only the upper bound, so the lower one is tested here. Text that is no
    // number, 4 and 601 all end in the same message.
    if (!v || *v < BENCH_SECONDS_MIN) {
        return std::unexpected(fmt::format("expected whole seconds in {}..={}", BENCH_SECONDS_MIN, BENCH_SECONDS_MAX));
    }
    return static_cast<std::uint32_t>(*v);
}

std::expected<std::uint16_t, std::string> read_creature_count(const ParsedArgs& args) {
    auto v = game::cli::option_u16(args, "creature-count");
    if (!v) return std::unexpected(v.error());
    return v->value_or(DEFAULT_CREATURE_COUNT);
}

std::expected<HerdwatchAt, std::string> read_herdwatch_at(const ParsedArgs& args) {
    static constexpr Choice<HerdwatchAt> TIMES[] = {{"day", HerdwatchAt::Day}, {"night", HerdwatchAt::Night}};
    auto v = game::cli::option_choice(args, "herdwatch-at", TIMES, ChoiceRefusal::Expected);
    if (!v) return std::unexpected(v.error());
    return v->value_or(HerdwatchAt::Day);
}

std::expected<WeatherwatchRole, std::string> read_weatherwatch_role(const ParsedArgs& args) {
    constexpr std::string_view ROLES[] = {"rain", "shower", "firerain", "glide", "storm", "under"};
    auto v = game::cli::option_string(args, "weatherwatch-role");
    if (!v) return std::unexpected(v.error());
    // Without the option there is no word to match, so the default is returned before the lookup.
    if (!v->has_value()) return WeatherwatchRole::Rain;
    auto index = game::cli::parse_choice_index("weatherwatch-role", **v, ROLES, ChoiceRefusal::ExpectedOneOf);
    if (!index) return std::unexpected(index.error());
    // The cast relies on ROLES listing the words in the order of the enum's values: "glide" is at
    // index 3 and WeatherwatchRole::Glide is 3. A role added to one must take the same position in
    // the other.
    return static_cast<WeatherwatchRole>(*index);
}

std::expected<CloudRunSettings, std::string> read_cloud_options(const ParsedArgs& args) {
    CloudRunSettings out;
    const bool scene = args.values.contains("scene");
    const bool benchmark = args.values.contains("benchmark");
    auto cover = game::cli::option_f32(args, "cloud-cover");
    if (!cover) return std::unexpected(cover.error());
    if (cover->has_value()) {
        const float c = **cover;
        // NaN fails the range too.
        if (!(c >= 0.0f && c <= 1.0f)) return std::unexpected(fmt::format("--cloud-cover {}: expected 0 to 1", shortest_f32(c)));
        if (!scene && !benchmark) return std::unexpected("--cloud-cover goes with --scene or --benchmark");
        out.cover = c;
    }
    // A table with one word, so "off" is the sole value accepted. Its mapped value is not read
    // below; presence alone sets moon_off.
    static constexpr Choice<bool> MOON_OFF[] = {{"off", true}};
    auto moon = game::cli::option_choice(args, "moon", MOON_OFF, ChoiceRefusal::Expected);
    if (!moon) return std::unexpected(moon.error());
    if (moon->has_value()) {
        if (!scene) return std::unexpected("--moon goes with --scene");
        out.moon_off = true;
    }
    static constexpr Choice<CloudStyle> STYLES[] = {{"smooth", CloudStyle::Smooth}, {"blocky", CloudStyle::Blocky}};
    auto style = game::cli::option_choice(args, "cloud-style", STYLES, ChoiceRefusal::Expected);
    if (!style) return std::unexpected(style.error());
    if (style->has_value()) out.style = **style;
    return out;
}

std::expected<FireSwitches, std::string> read_fire_switches(const ParsedArgs& args) {
    using Refusal = std::unexpected<std::string>;
    FireSwitches f;
    auto wind = game::cli::option_f32(args, "fire-wind");
    if (!wind) return Refusal(wind.error());
    if (*wind) {
        // Negative zero is a still wind.
        if (!std::isfinite(**wind) || **wind < 0.0f) return Refusal("--fire-wind: a finite speed in m/s >= 0");
        // Negative zero is not below 0, so it passes the check above; fabs then stores it as plain
        // 0.
        f.wind = std::fabs(**wind);
    }
    auto cells = game::cli::option_u32(args, "fire-cells");
    if (!cells) return Refusal(cells.error());
    if (*cells && **cells < 1) return Refusal("--fire-cells: at least 1 cell");
    // Stays empty when the option is absent, so the mode check further down can tell "not given"
    // from a given value.
    f.cells = *cells;
    auto beyond = game::cli::option_u8(args, "fire-beyond");
    if (!beyond) return Refusal(beyond.error());
    if (*beyond && (**beyond < 1 || **beyond > 16)) return Refusal("--fire-beyond: 1 to 16 far fires");
    f.beyond = *beyond;
    f.sync = game::cli::flag_value(args, "fire-sync");
    static constexpr game::cli::Choice<std::uint8_t> AT[] = {{"night", 0}, {"noon", 1}};
    auto at = game::cli::option_choice(args, "fire-at", AT, game::cli::ChoiceRefusal::Expected);
    if (!at) return Refusal(at.error());
    f.at = *at;
    static constexpr game::cli::Choice<std::uint8_t> FUEL[] = {{"leaves", 0}, {"wood", 1}, {"mixed", 2}};
    auto fuel = game::cli::option_choice(args, "fire-fuel", FUEL, game::cli::ChoiceRefusal::Expected);
    if (!fuel) return Refusal(fuel.error());
    f.fuel = *fuel;
    const bool run_mode = args.values.contains("scene") || args.values.contains("benchmark") || args.values.contains("autopilot");
    if (!run_mode && (f.wind || f.sync))
        return Refusal("--fire-sync and --fire-wind are test switches: --scene, --benchmark, --autopilot or debug builds only");
    // These tests ask whether an option was given, not what it holds: `--fire-at night` stores 0
    // and still counts. With no --benchmark at all, the empty optional differs from "fire" and the
    // options are refused too.
    if ((f.cells || f.at || f.fuel || f.beyond) && game::cli::find_option(args, "benchmark") != "fire")
        return Refusal("--fire-cells, --fire-at, --fire-fuel and --fire-beyond go with --benchmark fire");
    // The position becomes the stored role, so the order is fixed: solo 0, watch 1, far 2. The
    // help text names them in another order.
    static constexpr std::string_view ROLES[] = {"solo", "watch", "far"};
    std::optional<std::uint8_t> role;
    if (const auto word = game::cli::find_option(args, "firewatch-role")) {
        const auto* found = std::find(std::begin(ROLES), std::end(ROLES), *word);
        if (found == std::end(ROLES))
            return Refusal(fmt::format("--firewatch-role {}: unknown role {}: expected solo, watch or far", *word, *word));
        role = static_cast<std::uint8_t>(found - std::begin(ROLES));
    }
    const auto out = game::cli::find_option(args, "firewatch-out");
    // The seed is read only on this path, so a malformed --seed is not reported by this function
    // for other runs. A missing role becomes 0, solo.
    if (game::cli::find_option(args, "autopilot") == "firewatch") {
        auto seed = game::cli::seed_option(args);
        if (!seed) return Refusal(seed.error());
        f.firewatch = FirewatchOptions{out, seed->value_or(DEFAULT_SEED), role.value_or(0)};
    } else if (role || out) {
        return Refusal("--firewatch-role and --firewatch-out go with --autopilot firewatch");
    }
    return f;
}

bool automated_run(const ParsedArgs& args) {
    // Presence decides, whatever the value: `--exit-after` makes the run automated for any number
    // of seconds.
    for (std::string_view name : {"scene", "benchmark", "path", "autopilot", "frametime-out", "exit-after"})
        if (args.values.contains(name)) return true;
    return false;
}

std::expected<M4LightwatchOptions, std::string> read_m4_and_lightwatch_options(const ParsedArgs& args) {
    M4LightwatchOptions o;
    // The parts reader is told whether the run is automated, so this answer has to be worked out
    // first.
    auto parts = read_m4_options(args, automated_run(args));
    if (!parts) return std::unexpected(parts.error());
    o.parts = parts->value_or(visuals::M4Parts{});
    if (const auto at = game::cli::find_option(args, "lightwatch-at")) {
        const auto parsed = parse_lightwatch_at(*at);
        if (!parsed) return std::unexpected(fmt::format("--lightwatch-at {}: {}", *at, parsed.error()));
        o.lightwatch.mode = parsed->mode;
        o.lightwatch.degrees = parsed->degrees;
    }
    o.lightwatch.out = game::cli::find_option(args, "lightwatch-out");
    const auto script = game::cli::find_option(args, "autopilot");
    // Mode starts at -1 and night is 0, so comparing with -1 keeps `--lightwatch-at night` counted
    // as given. A missing --autopilot differs from both script names and is refused as well.
    if ((o.lightwatch.mode != -1 || o.lightwatch.out) && script != "torchlight" && script != "overlook")
        return std::unexpected(std::string("--lightwatch-at and --lightwatch-out go with --autopilot torchlight or overlook"));
    return o;
}

}  // namespace client::app
