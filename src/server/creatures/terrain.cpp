/*
 * Answers what a body would meet at a block position: solid ground, water, fire or a chunk that is
 * not loaded. Nearly all of it goes through a Ground, which keeps raw pointers to the chunks,
 * water table and fluid levels it last looked up, so one must not outlive a change to the world.
 * The two column searches share a memo of verdicts and, on a miss, scan the rows downwards, as bit
 * masks when the span is short and cell by cell otherwise. Loaded areas and column stamps are read
 * straight from the world.
 */
#include "server/creatures/terrain.hpp"

#include <algorithm>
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

void Ground::fill(Slot& slot, voxel_core::ChunkPos cp) {
    const auto* entry = w_->chunk_at(cp);
    slot.chunk = entry == nullptr ? nullptr : entry->chunk.get();
    slot.pos = cp;
    // A chunk that is not loaded is kept as well, so repeated probes of it cost one look-up. Mask,
    // kind and fire are reset before the early return because the slot may still describe another
    // chunk.
    slot.used = true;
    slot.mask = nullptr;
    slot.kind = voxel_core::SolidMaskKind::AllEmpty;
    slot.fire = false;
    if (slot.chunk == nullptr) return;
    slot.kind = slot.chunk->solid_kind();
    slot.mask = slot.chunk->solid_words().data();
    const auto& palette = slot.chunk->palette();
    // The palette only rules fire out cheaply; column_bits still tests each cell when this is set.
    slot.fire = std::find(palette.begin(), palette.end(), voxel_core::blocks::FIRE) != palette.end();
}

// Takes the column one chunk at a time. With y0 = 30 and n = 5 the first part is rows 30 and 31
// (bits 0 and 1), the second rows 32 to 34 (bits 2 to 4). Rows that are not loaded leave all three
// masks clear, so a caller must test `loaded` before it takes a clear solid bit for an empty cell.
Ground::ColumnBits Ground::column_bits(std::int32_t x, std::int32_t z, std::int32_t y0, std::int32_t n) {
    ColumnBits out;
    const std::uint32_t lx = low5(x), lz = low5(z);
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t y = y0 + i;
        const Slot& s = slot({x, y, z});
        const std::int32_t ly = static_cast<std::int32_t>(low5(y));
        const std::int32_t count = std::min(n - i, 32 - ly);
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for a whole chunk's
        // height.
        const std::uint32_t run = (count == 32 ? ~0u : (1u << count) - 1u) << i;
        if (s.chunk != nullptr) {
            out.loaded |= run;
            if (s.kind == voxel_core::SolidMaskKind::AllSolid) {
                out.solid |= run;
            } else if (s.kind == voxel_core::SolidMaskKind::Mixed) {
                for (std::int32_t j = 0; j < count; ++j)
                    out.solid |= (s.mask[lz + 32u * static_cast<std::uint32_t>(ly + j)] >> lx & 1u) << (i + j);
            }
            if (s.fire)
                for (std::int32_t j = 0; j < count; ++j) {
                    const auto cell = voxel_core::cell_index(lx, static_cast<std::uint32_t>(ly + j), lz);
                    if (s.chunk->block_at(cell) == voxel_core::blocks::FIRE) out.fire |= 1u << (i + j);
                }
        }
        i += count;
    }
    return out;
}

std::int16_t Ground::water_level(std::int32_t x, std::int32_t z) {
    const std::int32_t cx = voxel_core::chunk_coord_of(x), cz = voxel_core::chunk_coord_of(z);
    // The flag is needed because column 0, 0 is a real one and would otherwise match the initial
    // values. A null table is remembered too.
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
    // This call must come first: it points water_ at the right column, and a level other than
    // NO_WATER_LEVEL proves that pointer is not null.
    if (water_level(x, z) == voxel_core::worldgen::NO_WATER_LEVEL) return 0;
    return water_->current[voxel_core::column_index(voxel_core::local_coord_of(x), voxel_core::local_coord_of(z))];
}

CellWater Ground::cell_water(std::int32_t x, std::int32_t y, std::int32_t z) {
    const voxel_core::BlockPos p{x, y, z};
    // Where the store holds the chunk its answer is final, so a level of 0 means dry even below
    // the generated surface. levels() also sets currents_ for the same chunk, so it has to run
    // before currents_ is read.
    if (fluid_ != nullptr)
        if (const fluids::LevelBytes* l = levels(voxel_core::chunk_pos_of(p))) {
            const voxel_core::LocalPos local = voxel_core::local_pos_of(p);
            const auto level = static_cast<std::uint8_t>((*l)[voxel_core::cell_index(local)] & 15u);
            // A river or lake the store holds still flows: a swimmer there is carried as in the
            // generated water beside it.
            if (level == 0 || currents_ == nullptr) return CellWater{level, 0};
            return CellWater{level, currents_->sent[voxel_core::column_index(local.x, local.z)]};
        }
    const std::int16_t level = water_level(x, z);
    // The surface row itself counts as water. A cell that is not loaded compares unequal to AIR
    // and so gives none.
    if (level == voxel_core::worldgen::NO_WATER_LEVEL || y > level || block(x, y, z) != voxel_core::blocks::AIR) return {};
    return CellWater{15, water_current(x, z)};
}

CellWater water_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z) { return g.cell_water(x, y, z); }

bool blocked_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z) { return g.blocked(x, y, z); }

bool wet_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z) { return g.cell_water(x, y, z).level >= 1; }

bool wet_at(const world::World& w, const fluids::FluidSim* fluid, std::int32_t x, std::int32_t y, std::int32_t z) {
    Ground g(w, fluid);
    return wet_at(g, x, y, z);
}

Verdict ground_probe(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t headroom) {
    const auto below = g.solid(x, y - 1, z);
    const auto here = g.block(x, y, z);
    if (!below || !here) return UNLOADED;
    // Fire in the foot cell is reported before the ground is checked, so it counts even with
    // nothing solid under it.
    if (*here == voxel_core::blocks::FIRE) return FIRE;
    if (!*below) return NO_PLACE;
    for (std::int32_t i = 0; i < headroom; ++i) {
        // A headroom cell that is not loaded counts as solid, giving NO_PLACE rather than
        // UNLOADED.
        if (g.solid(x, y + i, z).value_or(true)) return NO_PLACE;
    }
    return wet_at(g, x, y, z) ? WET : DRY;
}

namespace {

// ground_probe with the fire of the whole body's height, looked at once the row stands.
Verdict standing_probe(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t headroom) {
    const auto below = g.solid(x, y - 1, z);
    const auto here = g.block(x, y, z);
    if (!below || !here) return UNLOADED;
    if (!*below) return NO_PLACE;
    for (std::int32_t i = 0; i < headroom; ++i)
        if (g.solid(x, y + i, z).value_or(true)) return NO_PLACE;
    for (std::int32_t i = 0; i < headroom; ++i)
        if (g.block(x, y + i, z) == voxel_core::blocks::FIRE) return FIRE;
    return wet_at(g, x, y, z) ? WET : DRY;
}

RowVerdict find_ground_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                               std::int32_t headroom, bool body_fire) {
    // Rows bottom - 1 .. top + headroom - 1, read once; longer columns take the plain way.
    constexpr std::int32_t MOST = 24;
    // Worked in 64 bits so that extreme rows cannot overflow. For top 10, bottom 5 and headroom 2
    // it is 8: rows 4 to 11.
    const std::int64_t span = std::int64_t{top} + std::max(headroom, 1) - (std::int64_t{bottom} - 1);
    if (top < bottom) return {};
    // The limit also keeps every shift below under 32, since the highest row a mask touches is bit
    // span - 1.
    if (span > MOST) {
        for (std::int32_t y = top; y >= bottom; --y)
            if (const Verdict v = body_fire ? standing_probe(g, x, y, z, headroom) : ground_probe(g, x, y, z, headroom);
                v != NO_PLACE)
                return {v, y};
        return {};
    }
    // Every row at once, as bits: a column's rows lie in one chunk or two.
    const std::int32_t base = bottom - 1;
    const Ground::ColumnBits rows = g.column_bits(x, z, base, static_cast<std::int32_t>(span));
    const auto bit = [](std::uint32_t bits, std::int32_t k) { return (bits >> k & 1u) != 0; };
    const std::uint32_t room = (1u << std::max(headroom, 0)) - 1u;  // headroom rows from k up
    // Tests follow the order of the two probes, so both ways give the same verdict. With bottom 5,
    // headroom 2 and rows 4 to 6 solid, base is 4 and the solid bits are 0b111; y = 7 gives k = 3,
    // whose floor bit 2 is set and whose room 0b11000 is clear, so row 7 is found.
    for (std::int32_t y = top; y >= bottom; --y) {
        const std::int32_t k = y - base;
        // An unloaded row ends the search, because a place further down could not be known to be
        // the first.
        if (!bit(rows.loaded, k - 1) || !bit(rows.loaded, k)) return {UNLOADED, y};
        if (!body_fire && bit(rows.fire, k)) return {FIRE, y};
        if (!bit(rows.solid, k - 1)) continue;
        if ((rows.loaded & room << k) != room << k || (rows.solid & room << k) != 0) continue;
        if (body_fire && (rows.fire & room << k) != 0) return {FIRE, y};
        return {wet_at(g, x, y, z) ? WET : DRY, y};
    }
    return {};
}

RowVerdict remembered_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                              std::int32_t headroom, bool body_fire) {
    Ground::Remembered& r = g.remembered(x, z);
    // Cells 32 blocks apart share a slot, such as x = 3 and x = 35, so the whole key is compared.
    // body_fire belongs to it because the two searches can differ on the same rows. An unused slot
    // has headroom -1, which no real body asks for.
    if (r.x == x && r.z == z && r.top == top && r.bottom == bottom && r.headroom == headroom && r.body_fire == body_fire)
        return r.found;
    const RowVerdict found = find_ground_verdict(g, x, z, top, bottom, headroom, body_fire);
    r = Ground::Remembered{x, z, top, bottom, headroom, body_fire, found};
    return found;
}

}  // namespace

RowVerdict first_ground_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                                std::int32_t headroom) {
    return remembered_verdict(g, x, z, top, bottom, headroom, false);
}

RowVerdict first_standing_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                                  std::int32_t headroom) {
    return remembered_verdict(g, x, z, top, bottom, headroom, true);
}

bool area_loaded(const world::World& w, float x, float y, float z) {
    const std::int32_t bx = block_of(x), by = block_of(y), bz = block_of(z);
    const std::int32_t cx = voxel_core::chunk_coord_of(bx), cz = voxel_core::chunk_coord_of(bz);
    // The ground underfoot may lie in the chunk below: at y = 64 the layers are 2 and 1, while at
    // y = 70 both are 2 and the same chunks are merely looked up twice.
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
            // Multiplying makes a stamp's place in the 3 x 3 count, not just its value. As 31 is
            // odd, a change to a single stamp always alters the wrapped result. A column without a
            // stamp counts as 0.
            h = h * 31 + (it == w.column_stamps.end() ? 0 : it->second);
        }
    return h;
}

}  // namespace server::creatures
