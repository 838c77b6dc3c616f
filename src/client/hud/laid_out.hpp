#pragma once
// Where a HUD node stood in the last layout, for the systems that move a node out of another's way.
#include <optional>

#include "engine/world.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::hud {

// A node's box in logical pixels from the window's top left.
struct LaidOutBox {
    float left, right, top, bottom;
};

// None before the node's first layout.
inline std::optional<LaidOutBox> laid_out(const engine::World& w, engine::Entity e, float scale) {
    const auto* n = w.get<ui_toolkit::ComputedNode>(e);
    const auto* t = w.get<ui_toolkit::UiGlobalTransform>(e);
    if (!n || !t || !(n->size.x > 0.0f) || !(n->size.y > 0.0f)) return std::nullopt;
    const glm::vec2 half = n->size / 2.0f;
    return LaidOutBox{(t->translation.x - half.x) / scale, (t->translation.x + half.x) / scale,
                      (t->translation.y - half.y) / scale, (t->translation.y + half.y) / scale};
}

}  // namespace client::hud
