/*
 * Holds finished tiles by key and evicts the least recently used, with a counter in place of time.
 * Misses become requests, the spawn pass turns requests into pool tasks, and the collect pass
 * stores their bytes for a later get. Each cached tile has exactly one entry in recency, under its
 * current stamp, so both maps must change together.
 */
#include "server/lod/cache.hpp"

#include <algorithm>

namespace server::lod {

TileBytes LodCache::get(const LodTileKey& key) {
    const auto it = tiles.find(key);
    if (it == tiles.end()) return nullptr;
    // The old stamp has to go first; left behind, it would evict a tile that was just used.
    recency.erase(it->second.stamp);
    it->second.stamp = ++clock;
    recency.emplace(it->second.stamp, key);
    ++cache_hits;
    return it->second.bytes;
}

void LodCache::insert(const LodTileKey& key, TileBytes bytes, std::size_t capacity) {
    const std::uint64_t s = ++clock;
    auto [it, fresh] = tiles.try_emplace(key);
    if (!fresh) recency.erase(it->second.stamp);
    it->second = CachedTile{std::move(bytes), s};
    recency.emplace(s, key);
    // The new tile has the highest stamp, so it is the last to go, though a capacity of 0 drops it
    // as well.
    while (tiles.size() > capacity) {
        const auto oldest = recency.begin();
        tiles.erase(oldest->second);
        recency.erase(oldest);
    }
}

void LodCache::request(const LodTileKey& key) {
    if (requests.size() >= MAX_REQUESTS) return;
    if (std::find(requests.begin(), requests.end(), key) != requests.end()) return;
    requests.push_back(key);
}

void spawn_lod_tile_tasks(LodCache& cache, engine::TaskPool& pool, std::uint64_t seed, std::uint8_t kind,
                          std::size_t chunk_tasks_running) {
    // Takes the whole list, so keys left when the walk breaks are forgotten until a session asks
    // again.
    const std::vector<LodTileKey> asked = std::exchange(cache.requests, {});
    for (const LodTileKey& key : asked) {
        // With nothing running, one task starts however busy chunk loading is, so tiles cannot
        // starve.
        if (!cache.running.empty() &&
            (cache.running.size() >= MAX_TILE_TASKS || chunk_tasks_running >= BUSY_CHUNK_TASKS)) {
            break;
        }
        if (cache.tiles.contains(key)) continue;
        if (std::any_of(cache.running.begin(), cache.running.end(), [&](const RunningTile& r) { return r.key == key; }))
            continue;
        cache.running.push_back(
            {key, pool.spawn([seed, kind, key] { return voxel_core::lod::build_packed_lod_tile(seed, kind, key); })});
    }
    cache.tasks_max = std::max<std::uint64_t>(cache.tasks_max, cache.running.size());
}

void collect_lod_tiles(LodCache& cache) {
    std::vector<RunningTile> still;
    still.reserve(cache.running.size());
    for (RunningTile& r : cache.running) {
        if (!r.task.is_finished()) {
            still.push_back(std::move(r));
            continue;
        }
        auto bytes = r.task.poll();
        ++cache.computed;
        cache.insert(r.key, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    }
    cache.running = std::move(still);
}

}  // namespace server::lod
