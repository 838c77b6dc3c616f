#pragma once
// How much water a cell holds and which way it flows, as last published to the clients, or from
// the generated water of chunks whose water the fluid world does not hold; and the cell's mass
// as the fluid world holds it now.
#include <cstdint>
#include <utility>

#include "engine/world.hpp"
#include "server/fluids/state/fluid_sim.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

struct LevelAndCurrent {
    std::uint8_t level = 0;  // 0..15: a trace reads 0
    std::uint8_t current = 0;
    friend bool operator==(const LevelAndCurrent&, const LevelAndCurrent&) = default;
};

LevelAndCurrent fluid_level_at(const FluidWire& wire, const world::World& world, BlockPos p);

// The level at the cell in an app's world: fluid_level_at's, or without a fluid world the
// untouched generated water alone; 0 without a chunk world.
std::uint8_t fluid_water_level(const engine::World& app, BlockPos p);

// The cell lies in generated water of its loaded chunk that no block write has touched.
bool in_untouched_generated_water(const world::World& world, BlockPos p);

// The cell's fluid mass (4096 a full cell): the fluid world's where it holds the chunk, else the
// untouched generated water's. Only reads, so parallel jobs may share it.
std::uint16_t fluid_mass_in(const FluidSim* fluid, const world::World& world, BlockPos p);

// The horizontal flow of a current byte: direction in sixteenths of a turn, strength / 4.
std::pair<float, float> current_vector(std::uint8_t current);

}  // namespace server::fluids
