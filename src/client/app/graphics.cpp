/*
 * Turns a saved graphics section into a settings record plus feature switches, then lays the
 * command-line options over both. At start-up graphics_settings_from gives the base choice and
 * read_graphics_options takes it by value, changes it and hands it back, or returns the whole
 * error message. The last step there folds switched-off features into the record, so it has to run
 * after the record is final. apply_saved_graphics reuses the same conversion while the app runs.
 */
#include "client/app/graphics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/text.hpp"

namespace client::app {
namespace {

// Medium also takes Custom, so a custom section whose base is itself Custom still gets a fixed
// record to start from.
FixedPreset fixed_of(PresetWord w) {
    switch (w) {
        case PresetWord::Low: return FixedPreset::Low;
        case PresetWord::High: return FixedPreset::High;
        default: return FixedPreset::Medium;
    }
}

struct CloudValues {
    std::uint32_t a, b, c;
};

// Off has the same numbers as High because the numbers do not turn clouds off;
// graphics_settings_from clears the Clouds switch for that.
CloudValues cloud_values(CloudWord w) {
    switch (w) {
        case CloudWord::Low: return {2, 3, 0};
        case CloudWord::Medium: return {1, 4, 512};
        case CloudWord::High:
        case CloudWord::Off: return {1, 6, 1024};
    }
    return {1, 4, 512};
}

constexpr std::string_view FEATURE_LIST =
    "lod, clouds, foliage, waves, marks, water, shadows, ssao, blocklight, taa, bloom, shafts or pointlights, the M4.3 "
    "light parts lightlaw, stonefix, relief, farpath or moonshadows, or the M4.4 fire parts firefx, smoke, embers, haze, "
    "impostors or firesway, creatures or occlusion, or the M4.7 weather parts weather, storm-towers, or the M4.8 look "
    "parts grade, outline, blockvar, contactshadows, contact or charlook";

// Reads a signed whole number with one optional sign; a lone sign, an empty text or a character
// that is not a digit is an error. The result is not limited to a sensible distance here, the
// caller clamps it.
std::expected<std::int64_t, std::string> parse_metres(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    const auto fail = std::unexpected(fmt::format("expected metres, got {}", text));
    if (digits.empty()) return fail;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail;
        const int d = c - '0';
        // Tested before the multiplication, since signed overflow is undefined. With a maximum
        // ending in 807, a last digit of 7 still fits and 8 does not.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
            // The lowest value has no positive counterpart, so it cannot be built up and then
            // negated like the others.
            if (!(negative && value == std::numeric_limits<std::int64_t>::max() / 10 && d == 8)) return fail;
            return std::numeric_limits<std::int64_t>::min();
        }
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

}  // namespace

GraphicsChoice graphics_settings_from(const GraphicsSection& section) {
    GraphicsChoice c;
    // A fixed preset ignores the section's other fields and leaves the switches at their defaults.
    if (section.preset != PresetWord::Custom) {
        c.settings = preset_record(fixed_of(section.preset));
        return c;
    }
    // Custom starts from the base preset, so a field the section does not carry keeps that
    // preset's value.
    c.settings = preset_record(fixed_of(section.base));
    c.settings.name = "custom";
    c.settings.view_radius = section.radius;
    c.settings.foliage_m = static_cast<float>(section.foliage);
    c.settings.horizon_m = section.horizon;
    const CloudValues clouds = cloud_values(section.clouds);
    c.settings.cloud_a = clouds.a, c.settings.cloud_b = clouds.b, c.settings.cloud_c = clouds.c;
    c.switches.set(Feature::Clouds, section.clouds != CloudWord::Off);
    c.switches.set(Feature::Waves, section.waves);
    return c;
}

std::expected<GraphicsChoice, std::string> read_graphics_options(const game::cli::ParsedArgs& args, GraphicsChoice c) {
    if (const auto preset = game::cli::find_option(args, "preset")) {
        static constexpr std::pair<std::string_view, FixedPreset> NAMES[] = {
            {"low", FixedPreset::Low},
            {"medium", FixedPreset::Medium},
            {"high", FixedPreset::High},
            {"raster-high", FixedPreset::RasterHigh},
            {"raster-low", FixedPreset::RasterLow}};
        const auto* found = std::find_if(std::begin(NAMES), std::end(NAMES), [&](const auto& n) { return n.first == *preset; });
        if (found == std::end(NAMES)) {
            return std::unexpected(fmt::format(
                "--preset {}: unknown preset `{}`: expected low, medium, high, raster-high or raster-low", *preset, *preset));
        }
        // Replaces the whole record, including a custom one, but keeps the switches: clouds turned
        // off in a saved custom section stay off under --preset high.
        c.settings = preset_record(found->second);
    }
    if (const auto horizon = game::cli::find_option(args, "horizon")) {
        auto metres = parse_metres(*horizon);
        if (!metres) return std::unexpected(fmt::format("--horizon {}: {}", *horizon, metres.error()));
        // Clamped while still 64 bits wide, so the narrowing cannot wrap: -5 becomes 0 and 70000
        // becomes 4096.
        c.settings.horizon_m = static_cast<std::uint16_t>(std::clamp<std::int64_t>(*metres, 0, 4096));
    }
    if (const auto list = game::cli::find_option(args, "disable")) {
        std::string_view rest = *list;
        for (bool more = true; more;) {
            const std::size_t comma = rest.find(',');
            // The word after the last comma has to be handled too, so the loop ends one pass after
            // the commas run out. "lod, taa" gives "lod", then "taa" with its space trimmed.
            more = comma != std::string_view::npos;
            const std::string_view word = base::trim(rest.substr(0, comma));
            if (more) rest.remove_prefix(comma + 1);
            const auto* found = std::find(FEATURE_WORDS.begin(), FEATURE_WORDS.end(), word);
            if (found == FEATURE_WORDS.end()) {
                return std::unexpected(fmt::format("--disable {}: unknown feature `{}`: expected {}", *list, word, FEATURE_LIST));
            }
            // The word's position in FEATURE_WORDS is the index of its switch, so the two orders
            // must agree.
            c.switches.on[static_cast<std::size_t>(found - FEATURE_WORDS.begin())] = 0;
        }
    }
    // These come last so that a switch wins over the record: --horizon 2000 with --disable lod
    // ends at 0. Switches already off in the choice passed in count as well.
    if (!c.switches.is_on(Feature::Lod)) c.settings.horizon_m = 0;
    if (!c.switches.is_on(Feature::Foliage)) c.settings.foliage_m = 0.0f;
    if (!c.switches.is_on(Feature::Marks)) c.settings.marks = 0;
    if (!c.switches.is_on(Feature::PointLights)) c.settings.point_lights = 0;
    if (!c.switches.is_on(Feature::Bloom)) c.settings.bloom = false;
    if (!c.switches.is_on(Feature::Taa)) c.settings.taa = false;
    if (!c.switches.is_on(Feature::Shafts)) c.settings.shafts = false;
    return c;
}

bool apply_saved_graphics(engine::World& world, const GraphicsSection& section) {
    // Only the section is converted; read_graphics_options is not run again, so the command-line
    // overrides are not part of the choice passed on.
    return visuals::apply_graphics_section(world, graphics_settings_from(section));
}

std::expected<std::optional<visuals::M4Parts>, std::string> read_m4_options(const game::cli::ParsedArgs& args, bool automated) {
    const auto text = game::cli::find_option(args, "m4-config");
    if (!text) return std::nullopt;
    auto parts = visuals::parse_m4_config(*text);
    if (!parts) return std::unexpected(fmt::format("--m4-config {}: {}", *text, parts.error()));
    // Checked after parsing, so a malformed value is reported as such even in a run that is not
    // automated.
    if (!automated) return std::unexpected(std::string("--m4-config is a test switch: automated runs and debug builds only"));
    return std::optional(*parts);
}

}  // namespace client::app
