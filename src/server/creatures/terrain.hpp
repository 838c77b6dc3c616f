#pragma once
// What a creature asks of the ground: solid blocks, water, standing places, loaded areas.
// Water is the fluid store's published levels where it holds the chunk, else the generated still
// water, so creatures run with or without fluids.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/numeric.hpp"
#include "server/fluids/fluid_world.hpp"
#include "server/world/columns.hpp"

namespace server::creatures {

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
    explicit Ground(const world::World& w, const fluids::FluidWorld* fluid = nullptr) : w_(&w), fluid_(fluid) {}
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
        RowVerdict found;
    };
    Remembered& remembered(std::int32_t x, std::int32_t z) {
        return memo_[(static_cast<std::uint32_t>(x) * 31u + static_cast<std::uint32_t>(z)) & (memo_.size() - 1)];
    }

private:
    // One slot for each parity of the chunk's three coordinates, so that probes across a chunk
    // border (the ground often lies on one) do not evict each other.
    struct Slot {
        voxel_core::ChunkPos pos{};
        const voxel_core::Chunk* chunk = nullptr;
        bool used = false;
    };
    const voxel_core::Chunk* chunk(voxel_core::BlockPos p) {
        const voxel_core::ChunkPos cp = voxel_core::chunk_pos_of(p);
        Slot& slot = slots_[(cp.x & 1) | (cp.y & 1) << 1 | (cp.z & 1) << 2];
        if (!slot.used || !(cp == slot.pos)) {
            const auto* entry = w_->chunk_at(cp);
            slot.chunk = entry == nullptr ? nullptr : entry->chunk.get();
            slot.pos = cp;
            slot.used = true;
        }
        return slot.chunk;
    }

    // The fluid store's levels of a chunk, or null when it holds none; the last chunk is kept.
    const fluids::LevelBytes* levels(voxel_core::ChunkPos cp) {
        if (!have_levels_ || !(cp == levels_pos_)) {
            const auto it = fluid_->wire.level_memory.find(cp);
            levels_ = it == fluid_->wire.level_memory.end() ? nullptr : it->second.get();
            levels_pos_ = cp;
            have_levels_ = true;
        }
        return levels_;
    }

    const world::World* w_;
    const fluids::FluidWorld* fluid_;
    voxel_core::ChunkPos levels_pos_{};
    const fluids::LevelBytes* levels_ = nullptr;
    bool have_levels_ = false;
    std::array<Slot, 8> slots_{};
    std::array<Remembered, 256> memo_{};
    std::int32_t water_cx_ = 0, water_cz_ = 0;
    const world::WaterTable* water_ = nullptr;
    bool have_water_ = false;
};

// None when the block's chunk is not loaded.
std::optional<bool> solid_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z);
// An unloaded chunk counts as solid.
bool blocked_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z);
bool wet_at(const world::World& w, const fluids::FluidWorld* fluid, std::int32_t x, std::int32_t y, std::int32_t z);
bool wet_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z);

CellWater water_at(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z);

// Standing on (x, y - 1, z) with `headroom` free cells from y up.
Verdict ground_probe(Ground& g, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t headroom);

RowVerdict first_ground_verdict(Ground& g, std::int32_t x, std::int32_t z, std::int32_t top, std::int32_t bottom,
                                std::int32_t headroom);

// The 3 x 3 chunk columns around the position's chunk, at its layer and the layer of the block
// below it, are all loaded.
bool area_loaded(const world::World& w, float x, float y, float z);

// The stamp of the 3 x 3 chunk columns around the position; it changes when one is stamped.
std::uint64_t neighbourhood_stamp(const world::World& w, float x, float z);

// The block of a float coordinate, saturating (NaN gives 0).
inline std::int32_t block_of(float v) { return base::saturating_cast<std::int32_t>(std::floor(double{v})); }

}  // namespace server::creatures
