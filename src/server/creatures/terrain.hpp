#pragma once
// What a creature asks of the ground: solid blocks, water, standing places, loaded areas.
// Water is the fluid store's published levels and currents where it holds the chunk, else the
// generated still water, so creatures run with or without fluids.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/numeric.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/world/columns.hpp"

namespace server::creatures {

// The offset of a coordinate within its chunk.
inline std::uint32_t low5(std::int32_t v) { return static_cast<std::uint32_t>(voxel_core::local_coord_of(v)); }

// The world border of a body of half-width hw, on one axis: clients show no creature past it,
// so every move of a body, whichever motor makes it, ends within it, and no herd is set down
// past it.
inline float inside_border(float v, float hw) { return std::clamp(v, -(15000.0f - hw), 15000.0f - hw); }
inline bool within_border(float x, float z, float hw) { return inside_border(x, hw) == x && inside_border(z, hw) == z; }

enum Verdict : std::uint8_t { NO_PLACE = 0, DRY = 1, WET = 2, FIRE = 3, UNLOADED = 4 };

// The first verdict other than NO_PLACE of the rows `top` down to `bottom` of one block column,
// with the row it was found at; NO_PLACE when every row gives none. Reads each cell once.
struct RowVerdict {
    Verdict verdict = NO_PLACE;
    std::int32_t row = 0;
};

// Block and water reads of the creature steps: a step's probes stay within a chunk or two, so
// the last chunks and the last water column are kept instead of hashing every cell, and the
// column verdicts found are kept too. Lives no longer than a pass over an unchanging world, and
// belongs to one thread.
// A cell's water: its level (0 dry .. 15 full) and current byte.
struct CellWater {
    std::uint8_t level = 0;
    std::uint8_t current = 0;
};

class Ground {
public:
    // `fluid` may be null (no fluid store): then all water is the generated still water.
    explicit Ground(const world::World& w, const fluids::FluidSim* fluid = nullptr) : w_(&w), fluid_(fluid) {}
    const world::World& world() const { return *w_; }

    // None when the block's chunk is not loaded.
    std::optional<voxel_core::BlockId> block(std::int32_t x, std::int32_t y, std::int32_t z) {
        const voxel_core::Chunk* c = chunk({x, y, z});
        if (c == nullptr) return std::nullopt;
        return c->block_at(voxel_core::local_pos_of(voxel_core::BlockPos{x, y, z}));
    }
    std::optional<bool> solid(std::int32_t x, std::int32_t y, std::int32_t z) {
        const voxel_core::Chunk* c = chunk({x, y, z});
        if (c == nullptr) return std::nullopt;
        return c->solid_at(voxel_core::local_pos_of(voxel_core::BlockPos{x, y, z}));
    }
    // Solid, or in a chunk that is not loaded.
    bool blocked(std::int32_t x, std::int32_t y, std::int32_t z) {
        const Slot& s = slot({x, y, z});
        if (s.chunk == nullptr || s.kind == voxel_core::SolidMaskKind::AllSolid) return true;
        if (s.kind == voxel_core::SolidMaskKind::AllEmpty) return false;
        return (s.mask[low5(z) + 32u * low5(y)] >> low5(x) & 1u) != 0;
    }
    // Some cell of the box x0..x1, y0..y1, z0..z1 (inclusive) is solid or not loaded. A box
    // is tested a row of x at a time against the chunks' solid masks.
    bool box_blocked(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1, std::int32_t z0,
                     std::int32_t z1) {
        if (x0 > x1 || y0 > y1 || z0 > z1) return false;
        // Most boxes lie in one chunk: one look-up, then a word a row.
        using voxel_core::CHUNK_SHIFT;
        if ((x0 ^ x1) >> CHUNK_SHIFT == 0 && (y0 ^ y1) >> CHUNK_SHIFT == 0 && (z0 ^ z1) >> CHUNK_SHIFT == 0) {
            const Slot& s = slot({x0, y0, z0});
            if (s.chunk == nullptr || s.kind == voxel_core::SolidMaskKind::AllSolid) return true;
            if (s.kind == voxel_core::SolidMaskKind::AllEmpty) return false;
            const std::uint32_t bits = (~0u >> (31 - (low5(x1) - low5(x0)))) << low5(x0);
            for (std::uint32_t y = low5(y0); y <= low5(y1); ++y)
                for (std::uint32_t z = low5(z0); z <= low5(z1); ++z)
                    if ((s.mask[z + 32u * y] & bits) != 0) return true;
            return false;
        }
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t z = z0; z <= z1; ++z)
                if (row_blocked(x0, x1, static_cast<std::int32_t>(y), static_cast<std::int32_t>(z))) return true;
        return false;
    }
    // Solid in a loaded chunk, read from the solid mask of a chunk looked up once: a walk
    // through many cells asks for it again only when it crosses into another chunk.
    struct SolidView {
        const std::uint32_t* mask = nullptr;
        voxel_core::SolidMaskKind kind = voxel_core::SolidMaskKind::AllEmpty;  // also when not loaded
        bool solid(std::int32_t x, std::int32_t y, std::int32_t z) const {
            if (kind != voxel_core::SolidMaskKind::Mixed) return kind == voxel_core::SolidMaskKind::AllSolid;
            return (mask[low5(z) + 32u * low5(y)] >> low5(x) & 1u) != 0;
        }
    };
    SolidView solid_view(std::int32_t x, std::int32_t y, std::int32_t z) {
        const Slot& s = slot({x, y, z});
        if (s.chunk == nullptr) return {};
        return {s.mask, s.kind};
    }
    // Rows y0 .. y0 + n - 1 (n at most 32) of one block column as bits (row y0 in bit 0): those
    // loaded, those solid, those on fire. Each chunk's part is read from its mask at once.
    struct ColumnBits {
        std::uint32_t loaded = 0, solid = 0, fire = 0;
    };
    ColumnBits column_bits(std::int32_t x, std::int32_t z, std::int32_t y0, std::int32_t n);
    // The generated still water's surface row of the block column, or NO_WATER_LEVEL.
    std::int16_t water_level(std::int32_t x, std::int32_t z);
    // The current byte of the block column's water (direction in the high 4 bits, strength in
    // the low 4); 0 without water.
    std::uint8_t water_current(std::int32_t x, std::int32_t z);
    // The cell's water: the fluid store's level where it holds the chunk (it publishes no
    // currents), else full generated still water with the column's current, else none.
    CellWater cell_water(std::int32_t x, std::int32_t y, std::int32_t z);

    // Column verdicts already found: the members of a herd probe much the same cells.
    struct Remembered {
        std::int32_t x = 0, z = 0, top = 0, bottom = 0, headroom = -1;
        bool body_fire = false;
        RowVerdict found;
    };
    // One slot for each cell of a 32 x 32 window, so that a herd's cells do not evict each
    // other; made on the first use, as many a Ground (a sight walk) never asks.
    Remembered& remembered(std::int32_t x, std::int32_t z) {
        if (memo_.empty()) memo_.resize(voxel_core::CHUNK_COLUMNS);
        return memo_[voxel_core::column_index(low5(x), low5(z))];
    }

private:
    // One slot for each chunk of an 8 x 4 x 8 window, so that probes across a chunk border (the
    // ground often lies on one) and herds near different players do not evict each other.
    struct Slot {
        voxel_core::ChunkPos pos{};
        const voxel_core::Chunk* chunk = nullptr;
        const std::uint32_t* mask = nullptr;  // the solid mask when mixed
        voxel_core::SolidMaskKind kind = voxel_core::SolidMaskKind::AllEmpty;
        bool fire = false;  // the palette holds fire
        bool used = false;
    };
    const Slot& slot(voxel_core::BlockPos p) {
        const voxel_core::ChunkPos cp = voxel_core::chunk_pos_of(p);
        Slot& slot = slots_[(cp.x & 7) | (cp.y & 3) << 3 | (cp.z & 7) << 5];
        if (!slot.used || !(cp == slot.pos)) fill(slot, cp);
        return slot;
    }
    void fill(Slot& slot, voxel_core::ChunkPos cp);
    const voxel_core::Chunk* chunk(voxel_core::BlockPos p) { return slot(p).chunk; }
    bool row_blocked(std::int32_t x0, std::int32_t x1, std::int32_t y, std::int32_t z) {
        for (std::int64_t x = x0; x <= x1;) {
            const auto bx = static_cast<std::int32_t>(x);
            const Slot& s = slot({bx, y, z});
            const std::uint32_t lx = low5(bx);
            const std::int64_t last = std::min<std::int64_t>(x1, x + (voxel_core::CHUNK_SIZE - 1 - lx));  // within this chunk
            if (s.chunk == nullptr || s.kind == voxel_core::SolidMaskKind::AllSolid) return true;
            if (s.kind == voxel_core::SolidMaskKind::Mixed) {
                const std::uint32_t bits = (~0u >> static_cast<std::uint32_t>(31 - (last - x))) << lx;
                if ((s.mask[low5(z) + 32u * low5(y)] & bits) != 0) return true;
            }
            x = last + 1;
        }
        return false;
    }

    // The fluid store's levels of a chunk, or null when it holds none, with the currents it
    // published there (null when none); the last chunk is kept.
    const fluids::LevelBytes* levels(voxel_core::ChunkPos cp) {
        if (!have_levels_ || !(cp == levels_pos_)) {
            const auto it = fluid_->wire.level_memory.find(cp);
            levels_ = it == fluid_->wire.level_memory.end() ? nullptr : it->second.get();
            currents_ = levels_ != nullptr ? fluids::current_record(fluid_->wire.currents, cp) : nullptr;
            levels_pos_ = cp;
            have_levels_ = true;
        }
        return levels_;
    }

    const world::World* w_;
    const fluids::FluidSim* fluid_;
    voxel_core::ChunkPos levels_pos_{};
    const fluids::LevelBytes* levels_ = nullptr;
    const fluids::CurrentRecord* currents_ = nullptr;
    bool have_levels_ = false;
    std::array<Slot, 256> slots_{};
    std::vector<Remembered> memo_;
    std::int32_t water_cx_ = 0, water_cz_ = 0;
    const world::WaterTable* water_ = nullptr;
    bool have_water_ = false;
};

// None when the block's chunk is not loaded.
std::optional<bool> solid_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z);
// An unloaded chunk counts as solid.
bool blocked_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z);
bool wet_at(const world::World& w, const fluids::FluidSim* fluid, std::int32_t x, std::int32_t y, std::int32_t z);
bool wet_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z);

CellWater water_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z);

// Standing on (x, y - 1, z) with `headroom` free cells from y up.
Verdict ground_probe(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t headroom);

RowVerdict first_ground_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                                std::int32_t headroom);
// As first_ground_verdict for a body `headroom` blocks tall that would walk there: a row is a
// standing place first, and fire anywhere within the body's height above it is FIRE (a flame
// at a deer's head height burns it as one at its feet would); fire with no ground under it is
// no place.
RowVerdict first_standing_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                                  std::int32_t headroom);

// The 3 x 3 chunk columns around the position's chunk, at its layer and the layer of the block
// below it, are all loaded.
bool area_loaded(const world::World& w, float x, float y, float z);

// The stamp of the 3 x 3 chunk columns around the position; it changes when one is stamped.
std::uint64_t neighbourhood_stamp(const world::World& w, float x, float z);

// The block of a float coordinate, saturating (NaN gives 0).
inline std::int32_t block_of(float v) { return base::saturating_cast<std::int32_t>(std::floor(double{v})); }

}  // namespace server::creatures
