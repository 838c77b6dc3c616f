#pragma once
// The player's graphics choice: the saved `graphics` section, the fixed
// preset records it names, the feature switches carried with them, and the
// command-line overrides applied on top.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "client/shell/graphics_section.hpp"
#include "client/visuals/live.hpp"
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

using shell::CloudWord;
using shell::GraphicsSection;
using shell::PresetWord;
using shell::read_graphics_settings;

GraphicsChoice graphics_settings_from(const GraphicsSection& section);

// --preset, --horizon and --disable over the given record, in that order; the
// error is the whole message.
std::expected<GraphicsChoice, std::string> read_graphics_options(const game::cli::ParsedArgs& args,
                                                                 GraphicsChoice base);

// The settings page's live apply: the section's record by the start-up rule, in force now.
bool apply_saved_graphics(engine::World& world, const GraphicsSection& section);

// The comparison parts of --m4-config, a test switch of automated runs; none without the option.
std::expected<std::optional<visuals::M4Parts>, std::string> read_m4_options(const game::cli::ParsedArgs& args, bool automated);

}  // namespace client::app
