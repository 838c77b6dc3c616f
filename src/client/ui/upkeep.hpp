#pragma once
// Per-frame systems of the UI: scale, field caps, widget upkeep, the UI time
// span and the upkeep of cues, atlases and icons.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/label.hpp"
#include "engine/system.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/timing.hpp"

namespace client::ui {

inline constexpr engine::SystemSet UI_SET{"client::ui::UiSet"};

// ---- UI scale
struct UserScale {
    float value = 1.0f;
};
float fit_scale(float physical_height, float window_scale_factor, float user_scale);
// Resource: the primary window's height in physical pixels and its scale factor, as the
// window was made; the window's owner inserts it.
struct UiWindowSize {
    std::uint32_t height = 0;
    float scale_factor = 1.0f;
};

void fit_ui_scale(engine::World& world);

// ---- text field caps
// Shortens the field's pending inserts, in queue order up to its first edit of another kind,
// so that they take its committed text to at most max_bytes; an insert its filter refuses
// is left whole for the text-editing step to drop.
void cap_inserts(ui_toolkit::EditableText& field, std::size_t max_bytes);
// Before the text-editing step, on every capped field with pending edits.
void cap_field_inserts(engine::World& world);
void enforce_field_caps(engine::World& world);
// Every kit text field's caret: two of the window's pixels wide, blinking once in 1.06 s
// under full motion and steady otherwise (fields sized other than in pixels are left).
inline constexpr double CARET_BLINK_S = 1.06;
void style_caret(engine::World& world);

// ---- widget upkeep
void update_slider_fill(engine::World& world);
void tint_disabled_slider(engine::World& world);
void mirror_child_focus(engine::World& world);
// The white ring around the focused MenuButton, in every app with the interface: a game started
// straight into a world has no main menu, yet its pause menu's buttons take the keyboard focus.
void update_focus_ring(engine::World& world);
void compensate_child_scale(engine::World& world);
void animate_dialog_in(engine::World& world);
void apply_widget_looks(engine::World& world);
// A toggle's knob stands at the left while the toggle is off and at the right
// while it is on, in the foreground colour of the toggle's look; with full
// motion it slides there (its transform, not its layout, travels).
void move_toggle_knobs(engine::World& world);
void add_hit_pads(engine::World& world);
// The widget upkeep and the motion step, chained: what sets a widget's colours (looks, the
// disabled tint) and what starts a fade runs before the fade scales them, so a widget that
// appears or changes inside a fading subtree never shows one frame at full strength.
engine::SystemGroup widget_upkeep_systems();

// ---- UI time span
struct UiClock {
    ui_toolkit::SpanCounter time = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t systems = 0;
};
// This frame's UI time, where the frame trace reads it.
struct UiFrameTime {
    engine::Duration ui{0};
};
void wrap_ui_span(engine::World& world);

// ---- UI upkeep
struct AtlasStats {
    double current_mb = 0.0;
    double peak_mb = 0.0;
    std::uint32_t clears = 0;
};
inline constexpr double ATLAS_WARN_MB = 48.0;
inline constexpr double ATLAS_CAP_MB = 96.0;
void cue_overlays(engine::World& world);
void take_ui_time(engine::World& world);
void cap_font_atlases(engine::World& world);
void bake_icons(engine::World& world);

}  // namespace client::ui
