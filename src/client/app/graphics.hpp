#pragma once
// The player's graphics choice: the saved `graphics` section, the fixed
// preset records it names, the feature switches carried with them, and the
// command-line overrides applied on top.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "client/visuals/profile.hpp"
#include "game/cli.hpp"

namespace client::app {

using visuals::Feature;
using visuals::FeatureSwitches;
using visuals::FixedPreset;
using visuals::GraphicsSettings;
using visuals::GraphicsChoice;
using visuals::preset_record;
using visuals::FEATURE_WORDS;

enum class PresetWord : std::uint8_t { Low = 0, Medium = 1, High = 2, Custom = 3 };
enum class CloudWord : std::uint8_t { Off = 0, Low = 1, Medium = 2, High = 3 };

struct GraphicsSection {
    std::uint32_t radius = 12;
    std::uint16_t horizon = 4096;
    std::uint8_t foliage = 64;
    PresetWord preset = PresetWord::Medium;
    PresetWord base = PresetWord::Medium;
    CloudWord clouds = CloudWord::Medium;
    bool waves = true;
    friend bool operator==(const GraphicsSection&, const GraphicsSection&) = default;
};

// Any JSON value; a non-object gives the defaults, a mistyped key its field's default.
GraphicsSection read_graphics_settings(const base::json::Value& value);
GraphicsChoice graphics_settings_from(const GraphicsSection& section);

// --preset, --horizon and --disable over the given record, in that order; the
// error is the whole message.
std::expected<GraphicsChoice, std::string> read_graphics_options(const game::cli::ParsedArgs& args,
                                                                 GraphicsChoice base);

}  // namespace client::app
