/*
 * Caches each chunk column's generated heights and water table in the World and keeps them as long
 * as a chunk of the column is loaded. ensure_column fills the cache through column_data, derives
 * the chunk's fluid from it and passes the entry to fill_chunk_columns, which indexes its records
 * and stamps the column. unload_chunk undoes this, dropping the column's data with its last chunk.
 * cached_column_info and column_tops read the cache and fall back to the generator without storing
 * the result. Nothing here takes a lock, so calls that change a World must not overlap with others
 * on it.
 */
#include "server/world/columns.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/numeric.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/chunk.hpp"

namespace server::world {

using voxel_core::world::column_key;

ColumnHeights WorldgenColumns::heights(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                                       std::int32_t cz) {
    return voxel_core::worldgen::chunk_column_heights(seed, kind, cx, cz);
}

std::optional<WaterTable> WorldgenColumns::water_table(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                       std::int32_t cx, std::int32_t cz, const ColumnHeights& heights) {
    return voxel_core::worldgen::generated_water_table(seed, kind, cx, cz, heights);
}

InitialFluid WorldgenColumns::water_cells(const WaterTable* table, const ColumnHeights& heights, std::int32_t cy) {
    // The interface passes null for a column without a water table, while water_cells_from_table
    // takes an optional, so the table is copied into one.
    const std::optional<WaterTable> t = table != nullptr ? std::optional<WaterTable>(*table) : std::nullopt;
    return voxel_core::worldgen::water_cells_from_table(t, heights, cy);
}

std::int32_t WorldgenColumns::column_height(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                            std::int32_t x, std::int32_t z) {
    return voxel_core::worldgen::column_height(seed, kind, x, z);
}

// A null chunk_loader is replaced by the loader for a world without a folder. The generator has no
// such fallback and must not be null, since the methods dereference it unchecked.
World::World(std::uint64_t s, voxel_core::worldgen::WorldgenKind kind, std::shared_ptr<ColumnGenerator> generator,
             std::shared_ptr<const ChunkLoader> chunk_loader)
    : seed(s),
      generator_kind(kind),
      loader(chunk_loader != nullptr ? std::move(chunk_loader) : chunk_loader_for(std::nullopt)),
      generator_(std::move(generator)) {}

void World::column_data(std::int32_t cx, std::int32_t cz, std::optional<ColumnHeights> precomputed,
                        std::optional<WaterTable> table) {
    const std::uint64_t key = column_key(ColumnPos{cx, cz});
    // Only heights tells whether a column is cached: a column without a water table has no entry
    // in water_tables.
    if (heights.contains(key)) {
        return;
    }
    // Heights and table are taken as a pair. Without handed-in heights both are generated and a
    // table passed alone is overwritten; handed-in heights without a table mean that the column
    // has none.
    if (!precomputed) {
        precomputed = generator_->heights(seed, generator_kind, cx, cz);
        table = generator_->water_table(seed, generator_kind, cx, cz, *precomputed);
    }
    if (table) {
        water_tables.insert_or_assign(key, *table);
    }
    heights.insert_or_assign(key, *precomputed);
}

void World::ensure_column(ChunkPos p, std::shared_ptr<voxel_core::Chunk> chunk, std::vector<ColumnRecord> records) {
    column_data(p.x, p.z);
    // The pointer survives later insertions, since unordered_map does not move its elements on a
    // rehash; only erasing the column ends it.
    const ColumnHeights* h = cached_heights(p.x, p.z);
    if (h == nullptr) {
        engine::fatal("world: column heights missing after caching");
    }
    WorldChunk entry;
    entry.fluid = generator_->water_cells(cached_water_table(p.x, p.z), *h, p.y);
    entry.chunk = std::move(chunk);
    entry.records = std::move(records);
    fill_chunk_columns(p, std::move(entry));
}

const std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash>& World::fill_chunk_columns(ChunkPos p,
                                                                                                  WorldChunk entry) {
    // Taking p out first keeps it from being listed twice under a key that both the old and the
    // new entry have.
    if (auto old = chunks.find(p); old != chunks.end()) {
        // The replaced entry's records leave the index with it.
        for (const ColumnRecord& r : old->second.records) {
            if (auto it = record_index.find(r.key); it != record_index.end()) {
                std::erase(it->second, p);
            }
        }
    }
    for (ColumnRecord& r : entry.records) {
        // A stored value wins over the one the entry brings: a record arriving with 3 while 5 is
        // stored enters the chunk as 5.
        if (auto v = stored_records.find(r.key); v != stored_records.end()) {
            r.value = v->second;
        }
        record_index[r.key].push_back(p);
    }
    chunks.insert_or_assign(p, std::move(entry));
    return column_cache_slot(p.x, p.z);
}

const std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash>& World::column_cache_slot(std::int32_t cx,
                                                                                                 std::int32_t cz) {
    // The counter is raised before use and not reset on unload, so the first stamp is 1 and a
    // column loaded again gets a larger stamp than it had before.
    ++stamp_counter;
    column_stamps.insert_or_assign(column_key(ColumnPos{cx, cz}), stamp_counter);
    return column_stamps;
}

void World::unload_chunk(ChunkPos p) {
    auto it = chunks.find(p);
    // An edited chunk is kept: its region's next write would leave it out of the file.
    if (it == chunks.end() || it->second.edited) {
        return;
    }
    dirty_chunks.erase(p);
    // The records live inside the chunk's entry, so the index is cleaned before chunks.erase
    // destroys them. A key that no chunk lists any more is removed too.
    for (const ColumnRecord& r : it->second.records) {
        if (auto idx = record_index.find(r.key); idx != record_index.end()) {
            std::erase(idx->second, p);
            if (idx->second.empty()) {
                record_index.erase(idx);
            }
        }
    }
    chunks.erase(it);
    // This stamp lasts only if another chunk of the column is still loaded; otherwise it is erased
    // below with the heights and the water table.
    column_cache_slot(p.x, p.z);
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        if (chunks.contains(ChunkPos{p.x, y, p.z})) {
            return;
        }
    }
    const std::uint64_t key = column_key(ColumnPos{p.x, p.z});
    heights.erase(key);
    water_tables.erase(key);
    column_stamps.erase(key);
}

const ColumnHeights* World::cached_heights(std::int32_t cx, std::int32_t cz) const {
    auto it = heights.find(column_key(ColumnPos{cx, cz}));
    return it == heights.end() ? nullptr : &it->second;
}

const WaterTable* World::cached_water_table(std::int32_t cx, std::int32_t cz) const {
    auto it = water_tables.find(column_key(ColumnPos{cx, cz}));
    return it == water_tables.end() ? nullptr : &it->second;
}

std::int32_t World::cached_column_info(std::int32_t x, std::int32_t z) const {
    if (const ColumnHeights* h = cached_heights(voxel_core::chunk_coord_of(x), voxel_core::chunk_coord_of(z))) {
        return (*h)[voxel_core::column_index(voxel_core::local_coord_of(x), voxel_core::local_coord_of(z))];
    }
    // Computes a single block column and leaves the cache alone, as a cached column with no loaded
    // chunk would have no unload to drop it.
    return generator_->column_height(seed, generator_kind, x, z);
}

std::array<std::int32_t, voxel_core::CHUNK_COLUMNS> column_tops(const World& world, std::int32_t cx, std::int32_t cz) {
    std::array<std::int32_t, voxel_core::CHUNK_COLUMNS> out{};
    if (const ColumnHeights* h = world.cached_heights(cx, cz)) {
        std::copy(h->begin(), h->end(), out.begin());
        return out;
    }
    for (std::int32_t lz = 0; lz < voxel_core::CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < voxel_core::CHUNK_SIZE; ++lx) {
            // Block coordinates wrap like the chunk coordinates do at the i32 limits.
            constexpr auto size = static_cast<std::uint32_t>(voxel_core::CHUNK_SIZE);
            // Unsigned arithmetic makes the wrap defined, where a signed product could overflow.
            // Negative chunks still come out right: cx = -1 with lx = 0 wraps to -CHUNK_SIZE.
            const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(cx) * size + static_cast<std::uint32_t>(lx));
            const auto z = static_cast<std::int32_t>(static_cast<std::uint32_t>(cz) * size + static_cast<std::uint32_t>(lz));
            out[voxel_core::column_index(lx, lz)] = world.generator().column_height(world.seed, world.generator_kind, x, z);
        }
    }
    return out;
}

}  // namespace server::world
