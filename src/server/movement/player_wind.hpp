#pragma once
// The wind on a player's movement steps. The weather feature installs the function that computes
// it; without the weather the resource is absent and players move without wind.
#include <cstdint>

#include "engine/world.hpp"
#include "voxel_core/movement/step.hpp"

namespace server::movement {

struct PlayerWind {
    // The wind in m/s on the step of input `seq` of the client on `connection`, at the player's
    // feet position (x, y, z) before the step.
    voxel_core::movement::Vec3f (*at)(const engine::World& world, engine::Entity connection, float x, float y, float z,
                                      std::uint32_t seq) = nullptr;
};

}  // namespace server::movement
