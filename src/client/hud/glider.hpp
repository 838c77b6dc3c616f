#pragma once
// The glider row: in the air, a small glider icon above the hotbar with how to
// open the glider, or, while gliding, its keys.
#include <optional>
#include <string_view>

#include "client/hud/play_rows.hpp"
#include "engine/app.hpp"

namespace client::hud::glider {

struct GliderRow {};
struct GliderLabel {};

// The label for the glider's state (none: no movement state yet) and the key-hints setting.
std::string_view glider_text(std::optional<bool> glider_open, bool hints);
// Whether the row shows: the gate open, in the air, and gliding or (hints on) the boots idle.
bool glider_row_wanted(bool gate_open, const std::optional<voxel_core::movement::MoveState>& move, bool hints);

class BuildGliderRow {
public:
    void operator()(engine::World& w);

private:
    rows::FocusWatch focus_;
};
void update_glider_label(engine::World& w);

struct GliderHudPlugin {
    std::string_view name() const { return "client::hud::glider::GliderHudPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::hud::glider
