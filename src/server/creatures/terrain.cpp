#include "server/creatures/terrain.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/world/column.hpp"

namespace server::creatures {

std::optional<bool> solid_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z) {
    const auto id = w.block_at(voxel_core::BlockPos{x, y, z});
    if (!id) return std::nullopt;
    return voxel_core::block_is_solid(*id);
}

std::int16_t Ground::water_level(std::int32_t x, std::int32_t z) {
    const std::int32_t cx = voxel_core::chunk_coord_of(x), cz = voxel_core::chunk_coord_of(z);
    if (!have_water_ || cx != water_cx_ || cz != water_cz_) {
        water_ = w_->cached_water_table(cx, cz);
        water_cx_ = cx;
        water_cz_ = cz;
        have_water_ = true;
    }
    if (water_ == nullptr) return voxel_core::worldgen::NO_WATER_LEVEL;
    return water_->level[voxel_core::column_index(voxel_core::local_coord_of(x), voxel_core::local_coord_of(z))];
}

std::uint8_t Ground::water_current(std::int32_t x, std::int32_t z) {
    if (water_level(x, z) == voxel_core::worldgen::NO_WATER_LEVEL) return 0;
    return water_->current[voxel_core::column_index(voxel_core::local_coord_of(x), voxel_core::local_coord_of(z))];
}

CellWater Ground::cell_water(std::int32_t x, std::int32_t y, std::int32_t z) {
    const voxel_core::BlockPos p{x, y, z};
    if (fluid_ != nullptr)
        if (const fluids::LevelBytes* l = levels(voxel_core::chunk_pos_of(p)))
            return CellWater{static_cast<std::uint8_t>((*l)[voxel_core::cell_index(voxel_core::local_pos_of(p))] & 15u), 0};
    const std::int16_t level = water_level(x, z);
    if (level == voxel_core::worldgen::NO_WATER_LEVEL || y > level || block(x, y, z) != voxel_core::blocks::AIR) return {};
    return CellWater{15, water_current(x, z)};
}

CellWater water_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z) { return g.cell_water(x, y, z); }

bool blocked_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z) { return g.solid(x, y, z).value_or(true); }

bool wet_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z) { return g.cell_water(x, y, z).level >= 1; }

bool wet_at(const world::World& w, const fluids::FluidWorld* fluid, std::int32_t x, std::int32_t y, std::int32_t z) {
    Ground g(w, fluid);
    return wet_at(g, x, y, z);
}

Verdict ground_probe(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t headroom) {
    const auto below = g.solid(x, y - 1, z);
    const auto here = g.block(x, y, z);
    if (!below || !here) return UNLOADED;
    if (*here == voxel_core::blocks::FIRE) return FIRE;
    if (!*below) return NO_PLACE;
    for (std::int32_t i = 0; i < headroom; ++i) {
        if (g.solid(x, y + i, z).value_or(true)) return NO_PLACE;
    }
    return wet_at(g, x, y, z) ? WET : DRY;
}

namespace {

RowVerdict find_ground_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                               std::int32_t headroom) {
    // Rows bottom - 1 .. top + headroom - 1, read once; longer columns take the plain way.
    constexpr std::int32_t MOST = 24;
    const std::int64_t span = std::int64_t{top} + std::max(headroom, 1) - (std::int64_t{bottom} - 1);
    if (top < bottom) return {};
    if (span > MOST) {
        for (std::int32_t y = top; y >= bottom; --y)
            if (const Verdict v = ground_probe(g, x, y, z, headroom); v != NO_PLACE) return {v, y};
        return {};
    }
    // Rows are read from the top down as the search reaches them: level ground is found after
    // a few. A row of an unloaded chunk reads as not loaded.
    const std::int32_t base = bottom - 1;
    voxel_core::BlockId id[MOST];
    bool loaded[MOST], solid[MOST];
    auto read_row = [&](std::int32_t i) {
        const auto b = g.block(x, base + i, z);
        loaded[i] = b.has_value();
        id[i] = b.value_or(voxel_core::blocks::AIR);
        solid[i] = loaded[i] && voxel_core::block_is_solid(id[i]);
    };
    std::int32_t lowest = static_cast<std::int32_t>(span);  // rows at and above it are read
    for (std::int32_t y = top; y >= bottom; --y) {
        const std::int32_t k = y - base;
        while (lowest > k - 1) read_row(--lowest);
        if (!loaded[k - 1] || !loaded[k]) return {UNLOADED, y};
        if (id[k] == voxel_core::blocks::FIRE) return {FIRE, y};
        if (!solid[k - 1]) continue;
        bool room = true;
        for (std::int32_t i = 0; i < headroom && room; ++i) room = loaded[k + i] && !solid[k + i];
        if (!room) continue;
        return {wet_at(g, x, y, z) ? WET : DRY, y};
    }
    return {};
}

}  // namespace

RowVerdict first_ground_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                                std::int32_t headroom) {
    Ground::Remembered& r = g.remembered(x, z);
    if (r.x == x && r.z == z && r.top == top && r.bottom == bottom && r.headroom == headroom) return r.found;
    const RowVerdict found = find_ground_verdict(g, x, z, top, bottom, headroom);
    r = Ground::Remembered{x, z, top, bottom, headroom, found};
    return found;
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
