#pragma once
// The graphics page: presets as cards, render distance, far terrain,
// foliage, clouds and waves edited as a draft; Apply saves the section, puts
// in force at once what can change while the client runs, and for the rest
// relaunches from the menu or tells the player in game that it follows at
// the next join.
#include <cstdint>
#include <functional>
#include <string_view>

#include "client/frontend/settings_screen.hpp"
#include "client/shell/graphics_section.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace client::frontend {

// Resource while the page exists.
struct GraphicsDraft {
    shell::GraphicsSection settings;
    shell::PresetWord reference = shell::PresetWord::Medium;
};

// The section as the page opens it: a named preset takes its own values.
GraphicsDraft draft_of(const shell::GraphicsSection& stored);
// The preset when the mix matches its reference, else custom.
void recompute_preset(GraphicsDraft& draft);
std::string_view preset_note(shell::PresetWord preset);

void spawn_graphics_page(engine::Commands& c, engine::Entity pane, const SettingsPageContext& context);
// The draft from the controls, the controls from the draft.
void update_graphics_draft(engine::World& world);
void sync_graphics_page(engine::World& world);
// The preset cards go one under another where side by side their titles would not fit them.
void fit_preset_strip(engine::World& world);
void on_graphics_action(engine::World& world);
void reset_graphics_draft(engine::World& world);
void apply_graphics_draft(engine::World& world);

// Resource of the game app: applies a saved section to the graphics in force now; true when
// nothing waits for the next join. Without it Apply only saves.
struct LiveGraphicsApply {
    std::function<bool(engine::World&, const shell::GraphicsSection&)> apply;
};

}  // namespace client::frontend
