#pragma once
// The water bodies in level.json: what a save writes of them (the sea account, each lake's mass
// and level index, the lake net), and the saved lakes put back when the world opens.
#include "server/fluids/state/fluid_sim.hpp"
#include "server/persistence/level.hpp"

namespace engine {
class App;
}

namespace server::world {
class World;
}

namespace server::fluids {

// The sea base, every lake (ready ones and saved ones not registered yet) and the lake net;
// a lake counts none of the water of a chunk it handed to cells that now hold none.
void fill_level_water(const WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells,
                      persistence::LevelValues& values);

// At world open: every saved lake the generator still places is registered at once with its
// saved state, the others are dropped with a warning; the level changes that follow are
// applied to the world and queued for the clients. The stored sea base waits for the loaded
// chunks to give the account (`sea_base_check_saved`).
void restore_level_water(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells, world::World& world,
                         const persistence::LevelValues& stored);

// At build: the saved water bodies of an opened world folder restored, and the save's source of
// the water accounts in place.
void add_level_water(engine::App& app);

}  // namespace server::fluids
