#pragma once
// The layout phase as engine systems: visibility, then the flex/grid layout
// of every UI tree, then transforms, clips and the stacking order.
#include "engine/label.hpp"
#include "engine/world.hpp"

namespace ui_toolkit {

// Systems that change styles run before LayoutPrepare; readers of the
// computed nodes (picking, drawing, audits) after LayoutFinish.
inline constexpr engine::SystemSet LAYOUT_PREPARE{"ui_toolkit::LayoutPrepare"};
inline constexpr engine::SystemSet LAYOUT_COMPUTE{"ui_toolkit::LayoutCompute"};
inline constexpr engine::SystemSet LAYOUT_FINISH{"ui_toolkit::LayoutFinish"};

void propagate_visibility(engine::World& world);
// Relays out only when a style, text, transform, the hierarchy, the scale or
// the viewport changed since its last run.
void compute_ui_layout(engine::World& world);

}  // namespace ui_toolkit
