#pragma once
// The read-only developer methods that look at the world and its players, and the teleport.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/dev/params.hpp"
#include "voxel_core/chunk.hpp"

namespace server::world {
class World;
}

namespace server::dev {

// Chunks generated for one call, so that a box over chunks that are not resident generates
// each of them once; dropped with the call.
using GeneratedChunkCache = std::unordered_map<ChunkPos, voxel_core::Chunk, voxel_core::ChunkPosHash>;

// The block of a resident chunk, else of the chunk the generator would make.
voxel_core::BlockId block_at_generated(const world::World& world, GeneratedChunkCache& cache, BlockPos cell);

struct SessionRef {
    std::uint32_t player_id = 0;
    engine::Entity connection;
    engine::Entity player;
};
// One entry per client session whose player entity carries a PlayerId, by player id.
std::vector<SessionRef> sessions_by_player(const engine::World& world);

MethodResult game_get_block(engine::World& world, const base::json::Value& params);
MethodResult game_fluid_levels(engine::World& world, const base::json::Value& params);
MethodResult game_describe_region(engine::World& world, const base::json::Value& params);
MethodResult server_status(engine::World& world, const base::json::Value& params);
MethodResult dev_whoami(engine::World& world, const base::json::Value& params);
MethodResult game_players(engine::World& world, const base::json::Value& params);
MethodResult game_chunk_stats(engine::World& world, const base::json::Value& params);
MethodResult game_debris_near(engine::World& world, const base::json::Value& params);
MethodResult game_teleport(engine::World& world, const base::json::Value& params);

}  // namespace server::dev
