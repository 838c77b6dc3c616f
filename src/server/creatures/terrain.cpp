#include "server/creatures/terrain.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/world/column.hpp"

namespace server::creatures {

std::int32_t block_of(float v) { return base::saturating_cast<std::int32_t>(std::floor(double{v})); }

std::optional<bool> solid_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z) {
    const auto id = w.block_at(voxel_core::BlockPos{x, y, z});
    if (!id) return std::nullopt;
    return voxel_core::block_is_solid(*id);
}

bool blocked_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z) {
    return solid_at(w, x, y, z).value_or(true);
}

bool wet_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z) {
    const auto* table = w.cached_water_table(voxel_core::chunk_coord_of(x), voxel_core::chunk_coord_of(z));
    if (table == nullptr) return false;
    const std::int16_t level =
        table->level[voxel_core::column_index(voxel_core::local_coord_of(x), voxel_core::local_coord_of(z))];
    if (level == voxel_core::worldgen::NO_WATER_LEVEL || y > level) return false;
    return w.block_at(voxel_core::BlockPos{x, y, z}) == voxel_core::blocks::AIR;
}

bool fire_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z) {
    return w.block_at(voxel_core::BlockPos{x, y, z}) == voxel_core::blocks::FIRE;
}

Verdict ground_probe(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t headroom) {
    const auto below = solid_at(w, x, y - 1, z);
    const auto here = w.block_at(voxel_core::BlockPos{x, y, z});
    if (!below || !here) return UNLOADED;
    if (*here == voxel_core::blocks::FIRE) return FIRE;
    if (!*below) return NO_PLACE;
    for (std::int32_t i = 0; i < headroom; ++i) {
        if (solid_at(w, x, y + i, z).value_or(true)) return NO_PLACE;
    }
    return wet_at(w, x, y, z) ? WET : DRY;
}

bool area_loaded(const world::World& w, float x, float y, float z) {
    const std::int32_t bx = block_of(x), by = block_of(y), bz = block_of(z);
    const std::int32_t cx = voxel_core::chunk_coord_of(bx), cz = voxel_core::chunk_coord_of(bz);
    const std::int32_t layers[2] = {voxel_core::chunk_coord_of(by), voxel_core::chunk_coord_of(by - 1)};
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            for (std::int32_t cy : layers)
                if (w.chunk_at(voxel_core::ChunkPos{cx + dx, cy, cz + dz}) == nullptr) return false;
    return true;
}

std::uint64_t neighbourhood_stamp(const world::World& w, float x, float z) {
    const std::int32_t cx = voxel_core::chunk_coord_of(block_of(x)), cz = voxel_core::chunk_coord_of(block_of(z));
    std::uint64_t h = 0;
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            const auto it = w.column_stamps.find(voxel_core::world::column_key({cx + dx, cz + dz}));
            h = h * 31 + (it == w.column_stamps.end() ? 0 : it->second);
        }
    return h;
}

}  // namespace server::creatures
