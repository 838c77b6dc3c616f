#pragma once
// Column plans of the planned generators and the filler that turns a plan into chunk blocks.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace voxel_core::worldgen {

using voxel_core::CHUNK_SIZE;
inline constexpr std::size_t CHUNK_VOLUME = CHUNK_CELLS;
inline constexpr std::size_t PLAN_PROFILE_SIZE = 11 * 11 * 17;

// Chunk layers beyond -8..8 are as uniform as those layers (all stone below, all air above);
// clamping keeps 32 * layer inside i32 for any layer a caller may pass.
constexpr std::int32_t bounded_layer(std::int32_t cy) { return cy < -8 ? -8 : (cy > 8 ? 8 : cy); }

struct BlockStamp {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint16_t block = 0;
    friend bool operator==(const BlockStamp&, const BlockStamp&) = default;
};

struct ColumnExt {
    std::array<std::uint8_t, CHUNK_COLUMNS> rock{};
    std::array<std::int8_t, CHUNK_COLUMNS> tuff{};
    std::array<std::uint32_t, 32> mouths{};
};

struct ColumnPlan {
    std::int32_t cx = 0;  // the chunk column this plan covers
    std::int32_t cz = 0;
    std::vector<BlockStamp> trees;
    std::vector<BlockStamp> structures;
    std::array<std::int16_t, CHUNK_COLUMNS> top{};
    std::array<std::uint8_t, CHUNK_COLUMNS> biome{};
    std::array<double, CHUNK_COLUMNS> level{};
    std::array<std::int16_t, CHUNK_COLUMNS> cave_ceiling{};
    std::array<std::uint32_t, 32> shaped{};
    std::optional<std::vector<double>> profile;
    std::optional<std::vector<std::array<std::uint16_t, 2>>> blocks;
    std::optional<ColumnExt> ext;
    std::uint64_t seed = 0;
    std::int32_t max_top = 0;
    std::int32_t min_top = 0;
    std::int32_t cave_top = 0;

    bool is_shaped(std::size_t col) const { return ((shaped[col / 32] >> (col % 32)) & 1U) != 0; }
};

// The blocks of one generated chunk before it becomes a Chunk: one id, or 32768 ids
// (index x + 32 z + 1024 y). Every generator path produces this form.
struct ChunkBlocks {
    std::optional<std::uint16_t> uniform;
    std::vector<std::uint16_t> blocks;

    static ChunkBlocks filled(std::uint16_t id) { return ChunkBlocks{id, {}}; }
    std::uint16_t at(std::int32_t x, std::int32_t y, std::int32_t z) const {
        if (uniform) return *uniform;
        return blocks[cell_index(x, y, z)];
    }
};

struct ColumnProfile {
    double level = 0;
    std::array<double, 17> p{};
};

// Density profile of local column (x, z), bilinear between its four plan lattice points.
ColumnProfile column_profile_at(const std::vector<double>& profile, std::int32_t x, std::int32_t z, double level);

// Minimum of the 3x3 lattice values around the lattice point nearest to local column (x, z)
// (x, z in -1..32) of an 11-wide lattice; NaN values are skipped, nine NaN give +infinity.
double lattice_min_3x3(const std::vector<double>& values, std::int32_t x, std::int32_t z);

// (top block, filler block) of a plan column.
std::array<std::uint16_t, 2> column_blocks(const ColumnPlan& plan, std::size_t col);

// The filler's density test of a shaped column at height y.
bool plan_density_solid(const ColumnProfile& prof, std::int32_t y);

// The top of a shaped column: the first y that `solid` holds for, searching from
// min(floor(level + 16), 191) down to 64; 63 when there is none.
using DensityTest = bool (*)(const ColumnProfile& prof, std::int32_t y);
std::int32_t shaped_top_by(const ColumnProfile& prof, DensityTest solid);

// Stable filler of a loose top block (the block itself when it has none).
std::uint16_t stable_filler(std::uint16_t top);

// Fills one chunk of a terrain-v3/terrain-v4 plan (cy is the chunk layer); a plan with rock
// layering goes to fill_chunk_from_plan without decoration.
ChunkBlocks fill_chunk_v3_blocks(const ColumnPlan& plan, std::int32_t cy);

// Fills one chunk of a plan with rock layering (terrain-v5), with the terrain-v5 caves and, when
// `decorate` is set, its ores, emitters and cave decoration.
ChunkBlocks fill_chunk_from_plan(const ColumnPlan& plan, std::int32_t cy, bool decorate);

// Writes both stamp lists into a filled block array (chunk origin in world blocks).
void apply_block_stamps(const ColumnPlan& plan, std::int32_t ox, std::int32_t oy, std::int32_t oz,
                        std::vector<std::uint16_t>& blocks);

// The three cave fields at one lattice point: open caves (a) and the two tunnel fields (b, c).
struct CaveFields {
    double a = 0;
    double b = 0;
    double c = 0;
};
CaveFields cave_fields_at(std::uint64_t seed, std::int32_t x, std::int32_t y, std::int32_t z);

// The 9 x 5 x 9 cave fields of a chunk, 4 blocks apart across and 8 up from `bottom`; i fastest,
// then j, then k.
std::vector<CaveFields> cave_lattice(std::uint64_t seed, std::int32_t wx, std::int32_t bottom, std::int32_t wz);

// One 4 x 8 x 4 cell of that lattice: its eight corners and the ranges of their fields.
struct CaveCell {
    CaveFields corner[2][2][2];  // [dk][dj][di]
    double amin = 0, bmin = 0, bmax = 0, cmin = 0, cmax = 0;

    // A field blended at fractions (tx, ty, tz) of the cell.
    double field(double CaveFields::*m, double tx, double ty, double tz) const;
    // Both tunnel fields may come near zero somewhere in the cell.
    bool tunnel_may() const;
    // Both tunnel fields are near zero at (tx, ty, tz).
    bool tunnel_at(double tx, double ty, double tz) const;
};
CaveCell cave_cell(const std::vector<CaveFields>& lattice, std::int32_t ci, std::int32_t cj, std::int32_t ck);

// The cave walk of the terrain rules over one chunk whose lowest y is `bottom`: each 4 x 8 x 4 cell
// (ci, cj, ck) of the chunk's lattice that `may_carve(cell, ci, cj, ck)` lets through, then each
// block of it from y -60 up to below its column's cave ceiling, set in the mask where
// `carves(cell, x, z, y, tx, ty, tz)` says so, (tx, ty, tz) being its fractions of the cell. One word
// per column, bit (y - bottom) carved; empty when nothing is.
template <typename MayCarve, typename Carves>
std::vector<std::uint32_t> walk_cave_cells(const ColumnPlan& plan, std::int32_t bottom, MayCarve may_carve,
                                           Carves carves) {
    const std::vector<CaveFields> lattice = cave_lattice(plan.seed, plan.cx * CHUNK_SIZE, bottom, plan.cz * CHUNK_SIZE);
    std::vector<std::uint32_t> mask(CHUNK_COLUMNS, 0);
    bool any = false;
    for (std::int32_t ck = 0; ck < 8; ++ck) {
        for (std::int32_t cj = 0; cj < 4; ++cj) {
            for (std::int32_t ci = 0; ci < 8; ++ci) {
                const CaveCell cell = cave_cell(lattice, ci, cj, ck);
                if (!may_carve(cell, ci, cj, ck)) continue;
                for (std::int32_t lz = 0; lz < 4; ++lz) {
                    const double tz = static_cast<double>(lz) / 4.0;
                    for (std::int32_t lx = 0; lx < 4; ++lx) {
                        const double tx = static_cast<double>(lx) / 4.0;
                        const std::int32_t x = ci * 4 + lx;
                        const std::int32_t z = ck * 4 + lz;
                        const std::uint32_t col = column_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z));
                        for (std::int32_t ly = 0; ly < 8; ++ly) {
                            const double ty = static_cast<double>(ly) / 8.0;
                            const std::int32_t y = bottom + cj * 8 + ly;
                            if (y < -60 || y >= plan.cave_ceiling[col]) continue;
                            if (carves(cell, x, z, y, tx, ty, tz)) {
                                mask[col] |= 1U << (cj * 8 + ly);
                                any = true;
                            }
                        }
                    }
                }
            }
        }
    }
    if (!any) return {};
    return mask;
}

// The cave mask of the terrain-v3/terrain-v4 rule: one word per column, bit (y - bottom) carved.
// Empty when nothing is carved.
std::vector<std::uint32_t> v3_cave_mask(const ColumnPlan& plan, std::int32_t cy);

}  // namespace voxel_core::worldgen
