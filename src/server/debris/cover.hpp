#pragma once
// Voxel colliders only where debris bodies may reach soon: the chunks of a margin box around
// each body are built on the async pool and land 4 ticks later (built on the tick thread when
// the task has not finished, never waited for); a body is held while a chunk of its box at
// layer 5 or below lacks its collider (the layer under the world's lowest is solid rock with a
// collider of its own). Chunks no body needed for 320 ticks are dropped.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "server/debris/debris.hpp"
#include "sim/voxel_grid.hpp"

namespace server::debris {

inline constexpr std::uint64_t BUILD_DELAY = 4;
inline constexpr std::uint64_t IDLE_DROP_TICKS = 320;

inline constexpr std::uint8_t COVERED = 0;
inline constexpr std::uint8_t NOT_APPLICABLE = 1;
inline constexpr std::uint8_t WAITING = 2;

struct PendingBuild {
    std::vector<BlockPos> edits;  // blocks changed while the build ran, in order
    std::shared_ptr<const voxel_core::Chunk> snapshot;
    engine::Task<std::shared_ptr<const sim::VoxelGrid>> task;
    std::uint64_t due = 0;
};

// The chunks covered for bodies; their colliders are sim::Colliders' `collider_index`.
struct ColliderCover {
    std::map<ChunkPos, PendingBuild> pending;
    std::map<ChunkPos, std::uint64_t> last_used;
    std::set<std::pair<ChunkPos, ChunkPos>> seams;
    std::uint64_t built = 0;
    std::uint64_t built_inline = 0;
    std::uint64_t dropped = 0;
};

// The margin around a body, in blocks, for its speed.
float cover_margin(float speed);

// 0 when every chunk of the body's margin box at layer 5 or below has its collider; 2 when some
// do not yet (their builds start here); 1 when the cover does not apply.
std::uint8_t cover_body_chunks(engine::World& world, const Debris& debris, bool touch);

// Brings one block's solidity into its chunk's collider, or into the build in flight.
void refresh_block_collider(engine::World& world, BlockPos cell);

// The tick's cover: builds land, seams join, bodies are held or released, idle chunks go.
void sync_colliders(engine::World& world);
// Every block the tick wrote reaches the colliders before the tick's record is emptied.
void collider_touch(engine::World& world);

}  // namespace server::debris
