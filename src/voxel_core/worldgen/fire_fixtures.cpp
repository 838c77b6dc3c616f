/*
 * Describes small fire test worlds as rules that map a world cell to a block, or to none where the
 * flat world should show through. A chunk is first generated flat, then the paint helper asks one
 * rule about the cells of a fixed box that fall in that chunk. The forest rule also depends on a
 * set of fire cells, computed once from the front row of trees and shared by the list and the
 * membership test. The rules take no seed, so the painted part depends on position alone.
 */
#include "voxel_core/worldgen/fire_fixtures.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <vector>

#include "base/hash.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/fixture_paint.hpp"

namespace voxel_core::worldgen {
namespace {

namespace b = blocks;
using fixture_paint::paint;
using Block = std::optional<BlockId>;

// One splitmix64 step: add the gamma, then mix.
std::uint64_t mix_step(std::uint64_t v) { return base::splitmix64_mix(v + base::SPLITMIX64_GAMMA); }

// The nearest of `centres`; on equal distance the earlier one.
template <std::size_t N>
std::int32_t nearest(const std::array<std::int32_t, N>& centres, std::int32_t v) {
    // The strict comparison below lets the earlier centre win a tie: among -9, -3, 3, 9 the value
    // 0 is 3 away from both -3 and 3 and stays with -3.
    std::int32_t best = centres[0];
    for (std::int32_t c : centres)
        if (std::abs(v - c) < std::abs(v - best)) best = c;
    return best;
}

constexpr std::array<std::int32_t, 4> FRONT_TRUNKS_X{-9, -3, 3, 9};
constexpr std::int32_t FRONT_ROW_Z = -6;

// A log or leaves block of the forest's front row.
bool front_row_block(std::int32_t x, std::int32_t y, std::int32_t z) {
    // Testing the nearest trunk is enough: trunks stand 6 apart and a crown reaches 2 cells, so
    // crowns of neighbouring trees never overlap.
    const std::int32_t cx = nearest(FRONT_TRUNKS_X, x);
    if (x == cx && z == FRONT_ROW_Z && y >= 65 && y <= 69) return true;
    return std::abs(x - cx) <= 2 && std::abs(z - FRONT_ROW_Z) <= 2 && y >= 68 && y <= 70;
}

// The candidate box of the fire field, and a bit a cell over it.
constexpr std::int32_t FIELD_X0 = -12, FIELD_X1 = 12, FIELD_Y0 = 65, FIELD_Y1 = 71, FIELD_Z0 = -10, FIELD_Z1 = -3;
// Both ends count, hence the + 1: 25 x 7 x 8 cells, 1400 bits.
constexpr std::size_t FIELD_W = FIELD_X1 - FIELD_X0 + 1, FIELD_H = FIELD_Y1 - FIELD_Y0 + 1,
                      FIELD_D = FIELD_Z1 - FIELD_Z0 + 1;
constexpr std::size_t FOREST_FIRES = 300;

// The cell must lie in the field box, since nothing is checked here. x runs fastest, then y, then
// z: (-12, 65, -10) is bit 0 and (12, 71, -3) is 24 + 25 * (6 + 7 * 7) = 1399.
std::size_t field_bit(BlockPos p) {
    return static_cast<std::size_t>(p.x - FIELD_X0) +
           FIELD_W * (static_cast<std::size_t>(p.y - FIELD_Y0) + FIELD_H * static_cast<std::size_t>(p.z - FIELD_Z0));
}

// The same set held twice: `cells` keeps the ranking order for listing, `on` answers a membership
// test without a search.
struct ForestField {
    std::vector<BlockPos> cells;
    std::bitset<FIELD_W * FIELD_H * FIELD_D> on;
};

// Collects the open cells that share a face with a log or leaves block of the front row, ranks
// them and keeps the first FOREST_FIRES.
ForestField build_forest_field() {
    struct Candidate {
        BlockPos p;
        std::uint64_t hash;
    };
    std::vector<Candidate> found;
    for (std::int32_t y = FIELD_Y0; y <= FIELD_Y1; ++y) {
        for (std::int32_t z = FIELD_Z0; z <= FIELD_Z1; ++z) {
            for (std::int32_t x = FIELD_X0; x <= FIELD_X1; ++x) {
                // A cell filled by a tree cannot burn here, so fire never replaces the front row's
                // own blocks.
                if (front_row_block(x, y, z)) continue;
                const bool touches = front_row_block(x - 1, y, z) || front_row_block(x + 1, y, z) ||
                                     front_row_block(x, y - 1, z) || front_row_block(x, y + 1, z) ||
                                     front_row_block(x, y, z - 1) || front_row_block(x, y, z + 1);
                if (touches) found.push_back({{x, y, z}, fire_cell_hash(x, y, z)});
            }
        }
    }
    // Larger z comes first, and the hash scatters the choice within one z. For a fixed z the hash
    // is one-to-one, as splitmix64 mixing is a bijection, so no ties remain for the unstable sort
    // to order differently.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& c) {
        if (a.p.z != c.p.z) return a.p.z > c.p.z;
        return a.hash < c.hash;
    });
    ForestField field;
    // The limit does cut: the box gives 423 candidates, of which the 245 at z -6..-3 all fit, and
    // the hash picks 55 of the 63 at z -7.
    for (std::size_t i = 0; i < std::min(found.size(), FOREST_FIRES); ++i) {
        field.cells.push_back(found[i].p);
        field.on.set(field_bit(found[i].p));
    }
    return field;
}

const ForestField& forest_field() {
    // Initialisation of a local static runs once even when several threads arrive together, and
    // the object then stays put, so spans into its cells remain valid.
    static const ForestField field = build_forest_field();
    return field;
}

bool in_range(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

// The hut answers first; the wall, post and planks stand outside its footprint, so they apply only
// where it returned none.
Block hut_rule(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (const Block hut = fire_fixture_block(x, y, z)) return hut;
    if (x == -3 && in_range(y, 65, 68)) return b::STONE;  // the wall beside the hut
    if (x == 2 && z == -1 && in_range(y, 65, 67)) return b::LOG;
    if (in_range(x, 8, 10) && in_range(y, 65, 67) && z == -4) return b::PLANKS;
    return std::nullopt;
}

constexpr std::array<std::int32_t, 4> FOREST_X{-9, -3, 3, 9};
constexpr std::array<std::int32_t, 3> FOREST_Z{-6, -12, -18};

Block forest_rule(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (is_forest_fire_cell({x, y, z})) return b::FIRE;
    // Snapping each axis separately finds the one tree of the 4 x 3 grid that could own this cell.
    const std::int32_t cx = nearest(FOREST_X, x), cz = nearest(FOREST_Z, z);
    // Logs are tested before leaves because the trunk's top cells, y 68 and 69, lie inside the
    // crown.
    if (x == cx && z == cz && in_range(y, 65, 69)) return b::LOG;
    if (std::abs(x - cx) <= 2 && std::abs(z - cz) <= 2 && in_range(y, 68, 70)) return b::LEAVES;
    if (z == -26) return b::STONE;  // the back wall
    return std::nullopt;
}

Block torch_rule(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (y == 66 && z == 0 && x == 0) return b::TORCH;
    if (y == 66 && z == 0 && x == 2) return b::LANTERN;
    if (z == 0 && y == 65) return b::STONE;               // the ledge
    if (z == -1 && in_range(y, 65, 68)) return b::STONE;  // the wall behind it
    return std::nullopt;
}

Block magma_rule(std::int32_t x, std::int32_t y, std::int32_t z) {
    // The pool replaces the ground layer itself: magma at x 0..3, z -5..-1, with a stone rim one
    // cell wide around it.
    if (y == 64 && in_range(x, -1, 4) && in_range(z, -6, 0)) {
        return in_range(x, 0, 3) && in_range(z, -5, -1) ? b::MAGMA : b::STONE;
    }
    const bool trunk = (x == -4 && z == -4) || (x == 7 && z == -2);
    if (trunk && in_range(y, 65, 69)) return b::LOG;
    const bool near = (std::abs(x + 4) <= 2 && std::abs(z + 4) <= 2) || (std::abs(x - 7) <= 2 && std::abs(z + 2) <= 2);
    if (near && in_range(y, 68, 70)) return b::LEAVES;
    return std::nullopt;
}

// Names a block for any cell and ignores y, so the paint box alone limits it to one layer and sets
// the outer edge of the rim.
Block bench_rule(std::int32_t x, std::int32_t, std::int32_t z) {
    return in_range(x, -2, 1) && in_range(z, 16, 20) ? b::MAGMA : b::STONE;
}

}  // namespace

std::optional<BlockId> fire_fixture_block(std::int32_t x, std::int32_t y, std::int32_t z) {
    const bool inside = x >= 0 && x <= 4 && z >= -8 && z <= -4;
    if (!inside) {
        // These two fires stand on the ground one cell outside the side walls, so a box that
        // paints the hut must reach x -1 and x 5.
        if ((x == -1 && y == 65 && z == -5) || (x == 5 && y == 65 && z == -6)) return b::FIRE;
        return std::nullopt;
    }
    // A checkerboard of 13 fires over the 25 roof cells. Comparing with 0 also holds for negative
    // sums: (0, -5) leaves -1 and is empty, (0, -8) leaves 0 and burns.
    if (y == 70) return (x + z) % 2 == 0 ? Block(b::FIRE) : std::nullopt;
    if (y == 69) return b::PLANKS;
    if (y < 65 || y > 68) return std::nullopt;
    // Has to come before the rim test, which would otherwise turn these front wall cells into
    // planks.
    if (z == -4) {
        if ((x == 2 && y == 65) || (x == 4 && y == 66) || (x == 0 && y == 67) || (x == 1 && y == 68)) return b::FIRE;
        if (x == 2 && y == 66) return std::nullopt;  // the doorway above the fire
    }
    // Cells inside the walls return none, so the room keeps what the flat world has there.
    const bool rim = x == 0 || x == 4 || z == -8 || z == -4;
    return rim ? Block(b::PLANKS) : std::nullopt;
}

std::vector<BlockPos> fixture_fire_cells(BlockPos lo, BlockPos hi) {
    // An empty optional never equals FIRE, so unnamed cells drop out; a box with lo above hi on
    // some axis gives an empty list.
    std::vector<BlockPos> out;
    for (std::int32_t y = lo.y; y <= hi.y; ++y)
        for (std::int32_t z = lo.z; z <= hi.z; ++z)
            for (std::int32_t x = lo.x; x <= hi.x; ++x)
                if (fire_fixture_block(x, y, z) == b::FIRE) out.push_back({x, y, z});
    return out;
}

std::int32_t fire_hut_column_top(std::int32_t x, std::int32_t z) {
    // The roof planks at 69 count as the top, not the fires at 70.
    return x >= 0 && x <= 4 && z >= -8 && z <= -4 ? 69 : 64;
}

std::uint64_t fire_cell_hash(std::int32_t x, std::int32_t y, std::int32_t z) {
    // x fills the low half and y the high half; without the uint32 casts a negative x would
    // sign-extend over y.
    const std::uint64_t xy = static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32;
    const std::uint64_t h1 = mix_step(xy ^ 0xE220A8397B1DCDAFULL);
    // The constant's low 32 bits are zero, so the OR keeps every bit of z.
    return mix_step((static_cast<std::uint64_t>(static_cast<std::uint32_t>(z)) | 0x4649524500000000ULL) ^ h1);
}

std::span<const BlockPos> forest_fire_cells() { return forest_field().cells; }

bool is_forest_fire_cell(BlockPos p) {
    // field_bit needs this check: x 13 at y 65, z -10 would give bit 25, which belongs to (-12,
    // 66, -10).
    if (!in_range(p.x, FIELD_X0, FIELD_X1) || !in_range(p.y, FIELD_Y0, FIELD_Y1) || !in_range(p.z, FIELD_Z0, FIELD_Z1))
        return false;
    return forest_field().on.test(field_bit(p));
}

Chunk fire_hut_chunk(std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = generate_chunk(seed, WorldgenKind::Flat, pos);
    paint(chunk, pos, {-1, 5}, {65, 70}, {-9, -3}, fire_fixture_block);
    return chunk;
}

Chunk fire_world_chunk(std::uint8_t variant, std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = generate_chunk(seed, WorldgenKind::Flat, pos);
    // Each box must cover what its rule is meant to place, since cells outside it are never asked.
    // It also bounds open-ended rules: the forest's back wall tests z alone, and the box holds it
    // to x -24..24, y 65..84.
    switch (variant) {
        case 0: paint(chunk, pos, {-3, 10}, {65, 71}, {-10, 0}, hut_rule); break;
        case 1: paint(chunk, pos, {-24, 24}, {65, 84}, {-26, -2}, forest_rule); break;
        case 2: paint(chunk, pos, {-3, 5}, {65, 68}, {-1, 0}, torch_rule); break;
        case 3: paint(chunk, pos, {-6, 9}, {64, 70}, {-7, 1}, magma_rule); break;
        case 5: paint(chunk, pos, {-3, 2}, {64, 64}, {15, 21}, bench_rule); break;
        default: break;
    }
    return chunk;
}

}  // namespace voxel_core::worldgen
