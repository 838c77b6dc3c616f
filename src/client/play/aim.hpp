#pragma once
// The block the player looks at, within reach; a placed object nearer than it hides it.
#include <array>
#include <cstddef>
#include <cstdint>

#include "client/hud/placement.hpp"
#include "engine/world.hpp"

namespace client::play {

// Resource: the aimed block, which the HUD's clicks and inspect card read.
using hud::Target;

// Resource: the block cells the outline pass draws, at most two, in the order stored; none
// while `disabled` (set once at start-up from the "outline" switch).
struct TargetOutline {
    std::array<std::array<std::int32_t, 3>, 2> blocks{};
    std::size_t count = 0;
    bool disabled = false;
};

void pick_aim_target(engine::World& world);

}  // namespace client::play
