#pragma once
// Far tiles built from the generator alone, shared by every client: a bounded cache with
// least-recently-used eviction, and the tile tasks that fill it a few at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/tasks.hpp"
#include "voxel_core/lod/build.hpp"

namespace server::lod {

using voxel_core::lod::LodTileKey;
using TileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t CACHE_CAPACITY = 16'384;
inline constexpr std::size_t MAX_TILE_TASKS = 4;
// With this many chunk loads in flight only one tile task runs.
inline constexpr std::size_t BUSY_CHUNK_TASKS = 32;
inline constexpr std::size_t MAX_REQUESTS = 64;

struct RunningTile {
    LodTileKey key;
    engine::Task<std::vector<std::uint8_t>> task;
};

struct CachedTile {
    TileBytes bytes;
    std::uint64_t stamp = 0;
};

// Resource.
struct LodCache {
    std::vector<RunningTile> running;  // in start order
    std::vector<LodTileKey> requests;  // since the last spawn pass; at most 64, no duplicates
    std::unordered_map<LodTileKey, CachedTile, voxel_core::lod::LodTileKeyHash> tiles;
    std::map<std::uint64_t, LodTileKey> recency;  // first entry: the least recently used
    std::uint64_t clock = 0;
    std::uint64_t cache_hits = 0;
    std::uint64_t computed = 0;
    std::uint64_t tasks_max = 0;

    // A hit makes the tile the most recently used; a miss changes nothing.
    TileBytes get(const LodTileKey& key);
    // Stores as the most recently used and evicts beyond the capacity.
    void insert(const LodTileKey& key, TileBytes bytes, std::size_t capacity = CACHE_CAPACITY);
    // Appends a session's request unless the list is full or holds it already.
    void request(const LodTileKey& key);
};

// Starts tasks for the requests (the list is emptied): a key cached or running is passed over,
// and the walk stops while 4 run, or 1 while the world has 32 or more chunk loads in flight.
void spawn_lod_tile_tasks(LodCache& cache, engine::TaskPool& pool, std::uint64_t seed, std::uint8_t kind,
                          std::size_t chunk_tasks_running);

// Stores every finished task's tile, keeping the unfinished ones in order.
void collect_lod_tiles(LodCache& cache);

}  // namespace server::lod
