#pragma once
// The world as this client holds it: the block the predicted eye meets, the blocks of a box and
// whether its chunks are here and meshing has gone quiet. A cell of a chunk the mirror does not
// hold is unknown, never guessed.
#include <array>
#include <cstdint>
#include <vector>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "voxel_core/chunk.hpp"

namespace client::agent_bridge::observe {

inline constexpr std::int64_t MAX_REGION_CELLS = 32768;
inline constexpr std::int64_t MAX_REGION_CHUNKS = 64;

// player.target, world.region, world.readiness.
game::devbridge::MethodTable observe_methods();

game::devbridge::MethodResult player_target(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult world_region(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult world_readiness(engine::World& world, const base::json::Value& params);

struct CellBox {
    voxel_core::BlockPos min;
    voxel_core::BlockPos max;
};
std::expected<CellBox, game::devbridge::BridgeError> read_cell_box(const game::devbridge::Params& params);
// y outermost, then z, then x; at most 64.
std::expected<std::vector<voxel_core::ChunkPos>, game::devbridge::BridgeError> chunks_of_box(const CellBox& box);

// {"fly", "pitch", "yaw"} of InputSource, or null.
base::json::Value view_object(const engine::World& world);

}  // namespace client::agent_bridge::observe
