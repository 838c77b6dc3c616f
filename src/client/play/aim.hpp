#pragma once
// The block the player looks at, within reach; a placed object nearer than it hides it.
#include <array>
#include <cstdint>

#include "engine/world.hpp"

namespace client::play {

// Resource: the aimed block.
struct Target {
    bool hit = false;
    std::array<std::int32_t, 3> cell{};
    std::array<std::int32_t, 3> normal{};
    float distance = 0.0f;
    friend bool operator==(const Target&, const Target&) = default;
};

// Resource: the cell the outline drawing shows.
struct TargetOutline {
    std::array<std::int32_t, 3> cell{};
    bool shown = false;
};

void pick_aim_target(engine::World& world);

}  // namespace client::play
