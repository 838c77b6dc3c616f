#pragma once
// The block the player looks at, within reach; a placed object nearer than it hides it.
#include <array>
#include <cstdint>

#include "client/hud/placement.hpp"
#include "engine/world.hpp"

namespace client::play {

// Resource: the aimed block, which the HUD's clicks and inspect card read.
using hud::Target;

// Resource: the cell the outline drawing shows.
struct TargetOutline {
    std::array<std::int32_t, 3> cell{};
    bool shown = false;
};

void pick_aim_target(engine::World& world);

}  // namespace client::play
