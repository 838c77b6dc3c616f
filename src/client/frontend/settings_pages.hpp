#pragma once
// The pages of the settings screen: audio, controls and gameplay, each
// applying a change at once and keeping its section of settings.json.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace client::frontend {

// Registers every page with the screen.
void register_settings_pages(engine::World& world);
// The pages' systems, and the kit's choice and toggle behaviour they rely on.
void add_settings_page_systems(engine::App& app);

// The "controls" section: 0.25..4.0, else 1.0. With `notes`, a stored value that is not taken as
// it is adds its warning.
float read_mouse_sensitivity(const base::json::Value* section, std::vector<std::string>* notes = nullptr);
// "1.00×".
std::string sensitivity_text(float value);

struct KeyRow {
    std::array<std::string_view, 4> keys;
    std::string_view action;
};
std::span<const KeyRow> key_rows();

// A pressed choice option becomes the one selected among its siblings; a
// pressed toggle flips.
void choice_behaviour(engine::World& world);

}  // namespace client::frontend
