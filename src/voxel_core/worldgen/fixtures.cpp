/*
 * Builds fixture chunks from a chunk position, in most cases by generating the flat world and
 * painting a rule over a box of it. Because rules work in world coordinates and are clipped to the
 * chunk, neighbouring chunks fit together without knowing of each other. Selector functions turn a
 * numeric kind into a generator with its seed or into a finished chunk. The rest supports checks
 * on such worlds: a block digest, an ordering of cells by distance, a resumable walk over the
 * cells above the ground, and cloud cover tests.
 */
#include "voxel_core/worldgen/fixtures.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"
#include "voxel_core/worldgen/fixture_paint.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {
namespace {

namespace b = blocks;

using fixture_paint::paint;

Chunk flat_base(std::uint64_t seed, ChunkPos pos) { return generate_chunk(seed, WorldgenKind::Flat, pos); }

// Needs no seed, because it starts from a uniform chunk instead of the flat generator and writes
// the top of each column itself.
Chunk steps_chunk(ChunkPos pos) {
    struct Rect {
        std::int32_t x0, x1, z0, z1, h;
    };
    // Upper bounds are exclusive, so the first two rectangles meet at z -4 without sharing a cell.
    static constexpr Rect RECTS[] = {
        {-7, 1, -4, 2, 1}, {-7, 1, -10, -4, 3}, {3, 9, -12, -11, 2}, {9, 10, -12, -6, 2}, {12, 14, -5, -3, 6},
    };
    const std::int32_t bottom = chunk_origin(pos.y), top = bottom + CHUNK_SIZE - 1;
    // The fill follows the chunk's bottom: 32 gives stone, 64 gives air. The loop below then
    // overwrites everything from y 61 up to the column's top.
    Chunk chunk(bottom < 33 ? b::STONE : b::AIR);
    for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            const std::int32_t x = chunk_origin(pos.x) + lx, z = chunk_origin(pos.z) + lz;
            std::int32_t h = 0;
            for (const Rect& r : RECTS) {
                // Where rectangles overlap the highest wins; a column in none keeps h 0 and has
                // its grass at y 64.
                if (x >= r.x0 && x < r.x1 && z >= r.z0 && z < r.z1) h = std::max(h, r.h);
            }
            const std::int32_t t = 64 + h;
            // Both ends are clipped to this chunk, so a column that crosses a border is written in
            // parts. A height of 3 gives dirt at 61..66 and grass at 67.
            for (std::int32_t y = std::max(61, bottom); y <= std::min(top, t); ++y) {
                chunk_set_block(chunk, local_pos_of(BlockPos{x, y, z}), y == t ? b::GRASS : b::DIRT);
            }
        }
    }
    return chunk;
}

Chunk blast_chunk(std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = flat_base(seed, pos);
    paint(chunk, pos, {-2, 6}, {60, 64}, {-12, -4}, [](std::int32_t x, std::int32_t y, std::int32_t z) -> std::optional<BlockId> {
        // Distances run from the cell's centre to the blast centre (2.5, 65, -7.5). Cell (2, 61,
        // -8) is 3.5 away and is carved; the one below it is 4.5 away and stays.
        const float dx = static_cast<float>(x) + 0.5f - 2.5f;
        const float dy = static_cast<float>(y) + 0.5f - 65.0f;
        const float dz = static_cast<float>(z) + 0.5f + 7.5f;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < 3.6f) return b::AIR;
        return std::nullopt;
    });
    return chunk;
}

Chunk marks_chunk(std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = flat_base(seed, pos);
    if (pos.y != 2) return chunk;
    // The box takes its x and z range from the chunk itself, so the two surfaces go on without an
    // edge, split between x -1 and x 0.
    paint(chunk, pos, {chunk_origin(pos.x), chunk_origin(pos.x) + CHUNK_SIZE - 1}, {64, 64},
          {chunk_origin(pos.z), chunk_origin(pos.z) + CHUNK_SIZE - 1},
          [](std::int32_t x, std::int32_t, std::int32_t) -> std::optional<BlockId> { return x < 0 ? b::SAND : b::SNOW; });
    return chunk;
}

// Two structures in one box: a stone hall whose roof has three slots, each two cells wide, and
// further along x a dense stand of trunks under a flat layer of leaves.
Chunk shafts_chunk(std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = flat_base(seed, pos);
    paint(chunk, pos, {-1, 74}, {65, 73}, {-8, 20}, [](std::int32_t x, std::int32_t y, std::int32_t z) -> std::optional<BlockId> {
        const bool in_hall = x >= -1 && x <= 34 && z >= -1 && z <= 12;
        if (in_hall) {
            const bool interior = x >= 0 && x <= 33 && z >= 0 && z <= 11;
            if (!interior) return b::STONE;
            const bool slot = x == 13 || x == 14 || x == 17 || x == 18 || x == 21 || x == 22;
            if (y == 73 && !slot) return b::STONE;
            // The hall's inside and its roof slots keep the flat world's blocks.
            return std::nullopt;
        }
        if (x >= 56 && x <= 73 && z >= -8 && z <= 19) {
            // The offsets keep both remainders non-negative inside this range, giving 6 x 10
            // trunks. Logs go first so that trunks run up through the leaves at y 70 and 71.
            if ((x - 56) % 3 == 0 && (z + 8) % 3 == 0 && y >= 65 && y <= 71) return b::LOG;
            if (y == 70 || y == 71) return b::LEAVES;
        }
        return std::nullopt;
    });
    return chunk;
}

}  // namespace

Chunk fixture_slab_chunk(std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = flat_base(seed, pos);
    paint(chunk, pos, {-24, 23}, {63, 64}, {-24, 23}, [](std::int32_t x, std::int32_t y, std::int32_t z) -> std::optional<BlockId> {
        // Two's-complement multiples of 4: the low two bits clear.
        const bool hole = y == 64 && (x & 3) == 0 && (z & 3) == 0;
        // Layer 63 has no holes, so each of the 144 holes is one cell deep with stone under it.
        return hole ? b::AIR : b::STONE;
    });
    return chunk;
}

Chunk fixture_tree_ring_chunk(std::uint64_t seed, ChunkPos pos) {
    Chunk chunk = flat_base(seed, pos);
    for (std::int32_t i = 0; i < 40; ++i) {
        // Steps of 9 degrees; tree 0 stands at (112, 0). Neighbours are about 17 blocks apart and
        // a tree is 5 wide, so no tree paints over another.
        const float theta = static_cast<float>(i) * 6.2831855f / 40.0f;
        const auto cx = base::saturating_cast<std::int32_t>(std::floor(std::cos(theta) * 112.0f));
        const auto cz = base::saturating_cast<std::int32_t>(std::floor(std::sin(theta) * 112.0f));
        paint(chunk, pos, {cx - 2, cx + 2}, {65, 71}, {cz - 2, cz + 2},
              [&](std::int32_t x, std::int32_t y, std::int32_t z) -> std::optional<BlockId> {
                  // The larger of the two axis distances makes the crown square: 5 x 5 at y 68..70
                  // and 3 x 3 at y 71.
                  const std::int32_t d = std::max(std::abs(x - cx), std::abs(z - cz));
                  if (d == 0 && y >= 65 && y <= 69) return b::LOG;
                  if ((y >= 68 && y <= 70 && d <= 2) || (y == 71 && d <= 1)) return b::LEAVES;
                  return std::nullopt;
              });
    }
    return chunk;
}

std::optional<std::pair<WorldgenKind, std::uint64_t>> terrain_fixture(std::uint8_t kind, std::uint64_t seed) {
    switch (kind) {
        case 0: return std::pair{WorldgenKind::TerrainV2, seed};
        case 1: return std::pair{WorldgenKind::TerrainV1, seed};
        case 2: return std::pair{WorldgenKind::TerrainV3, seed};
        case 3: return std::pair{WorldgenKind::TerrainV4, seed};
        // Kinds 4 and 5 give the same generator and seed, so a caller that must tell them apart
        // needs the kind itself.
        case 4:
        case 5: return std::pair{WorldgenKind::TerrainV5, seed};
        case 6: return std::pair{WorldgenKind::Flat, seed};
        // The coast and river worlds ignore the caller's seed.
        case 7: return std::pair{WorldgenKind::FlatCoast, std::uint64_t{0}};
        case 8: return std::pair{WorldgenKind::FlatRiver, std::uint64_t{0}};
        default: return std::nullopt;
    }
}

std::optional<Chunk> hand_built_fixture_chunk(std::uint8_t kind, std::uint64_t seed, ChunkPos pos) {
    switch (kind) {
        case FIXTURE_STEPS: return steps_chunk(pos);
        case FIXTURE_FIRE_HUT: return fire_hut_chunk(seed, pos);
        case FIXTURE_BLAST: return blast_chunk(seed, pos);
        case FIXTURE_MARKS: return marks_chunk(seed, pos);
        // The cave of the light worlds without its lights: lit only by the sky down its shaft.
        case FIXTURE_CAVE_DEEP: return light_cave_chunk(seed, pos);
        case FIXTURE_SHAFTS: return shafts_chunk(seed, pos);
        default: return std::nullopt;
    }
}

std::optional<std::int32_t> lake_floor(std::int32_t x, std::int32_t z) {
    const auto within = [&](std::int32_t lo, std::int32_t hi) { return x >= lo && x <= hi && z >= lo && z <= hi; };
    // The squares are nested and tested from the inside out, so the first match is the deepest
    // floor that applies: (5, 5) misses 10..21, falls in 4..27 and gives 61.
    if (within(10, 21)) return 60;
    if (within(4, 27)) return 61;
    if (within(-2, 33)) return 62;
    if (within(-8, 39)) return 63;
    return std::nullopt;
}

FixtureChunk lake_fixture_chunk(std::uint64_t seed, ChunkPos pos) {
    constexpr std::int32_t SURFACE = 64;
    FixtureChunk out{flat_base(seed, pos), std::nullopt};
    const std::int32_t bottom = chunk_origin(pos.y);
    // For a chunk wholly above the surface, top ends up below bottom and the column loop does
    // nothing.
    const std::int32_t top = std::min(bottom + CHUNK_SIZE - 1, SURFACE);
    for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            const std::int32_t x = chunk_origin(pos.x) + lx, z = chunk_origin(pos.z) + lz;
            const std::optional<std::int32_t> floor = lake_floor(x, z);
            if (!floor) continue;
            // When the floor lies in a chunk further down, this column starts with water straight
            // from the chunk's bottom.
            for (std::int32_t y = std::max(*floor, bottom); y <= top; ++y) {
                const LocalPos local = local_pos_of(BlockPos{x, y, z});
                // The floor cell becomes stone and all above it up to y 64 becomes air at level
                // 15: floor 60 holds four water cells, floor 63 one.
                if (y == *floor) {
                    chunk_set_block(out.chunk, local, b::STONE);
                    continue;
                }
                chunk_set_block(out.chunk, local, b::AIR);
                // Created at the first water cell and zeroed, so dry cells read 0 and a chunk
                // without water keeps no array.
                if (!out.levels) out.levels.emplace().fill(0);
                (*out.levels)[cell_index(local)] = 15;
            }
        }
    }
    return out;
}

GeneratedChunk hybrid_objects_chunk(std::uint64_t seed, ChunkPos pos) {
    GeneratedChunk made = generate_chunk_with_water(seed, WorldgenKind::Flat, pos, false, nullptr);
    // Painting changes the blocks alone; the rest of the generated result stays as it came. The
    // corner (7, 13) has an even sum and is bricks.
    paint(made.chunk, pos, {7, 23}, {65, 65}, {13, 20}, [](std::int32_t x, std::int32_t, std::int32_t z) -> std::optional<BlockId> {
        return ((x + z) & 1) != 0 ? b::POLISHED_STONE : b::BRICKS;
    });
    return made;
}

std::uint64_t chunk_digest(const Chunk& chunk) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint32_t cell = 0; cell < CHUNK_CELLS; ++cell) {
        const BlockId id = chunk.block_at(cell);
        for (int k = 0; k < 2; ++k) {
            // Shifting picks the bytes by value, not by memory layout, so the digest is the same
            // on machines of either byte order.
            h ^= static_cast<std::uint8_t>(id >> (8 * k));
            h *= 0x100000001b3ULL;
        }
    }
    return h;
}

void sort_cells_by_reach(std::span<BlockPos> cells, float px, float pz) {
    const auto key = [&](const BlockPos& c) {
        const float dx = static_cast<float>(c.x) + 0.5f - px, dz = static_cast<float>(c.z) + 0.5f - pz;
        // The total order of f32: flip the magnitude bits of negatives so the integers compare alike.
        const auto bits = std::bit_cast<std::int32_t>(std::sqrt(dx * dx + dz * dz));
        // For a negative value the shifts make the mask 0x7FFFFFFF, for others 0. The integer
        // order also ranks NaN, which keeps the comparison consistent.
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    };
    const auto greater = [&](const BlockPos& a, const BlockPos& c) {
        const std::int32_t ka = key(a), kc = key(c);
        if (ka != kc) return ka > kc;
        if (a.y != c.y) return a.y > c.y;
        if (a.x != c.x) return a.x > c.x;
        return a.z > c.z;
    };
    // An insertion sort in place: only a strictly greater cell moves, which keeps equal cells in
    // order. The work grows with the square of the count when cells arrive in reverse.
    for (std::size_t i = 1; i < cells.size(); ++i) {
        const BlockPos v = cells[i];
        std::size_t j = i;
        while (j > 0 && greater(cells[j - 1], v)) {
            cells[j] = cells[j - 1];
            --j;
        }
        cells[j] = v;
    }
}

// Samples no terrain; the first call of next does that.
CrossSectionCells::CrossSectionCells(std::uint64_t seed, WorldgenKind kind, std::int32_t x0, std::int32_t z0,
                                     std::int32_t ax, std::int32_t az, std::int32_t back, std::int32_t ahead,
                                     std::int32_t top)
    : seed_(seed), kind_(kind), x0_(x0), z0_(z0), ax_(ax), az_(az), s_(-static_cast<std::int64_t>(back)),
      last_(ahead), top_(top) {}

void CrossSectionCells::enter_column() {
    // s_ is 64 bits wide, so the sum is formed in 64 bits and narrowed last; the resulting
    // coordinates must fit 32 bits.
    const auto x = static_cast<std::int32_t>(x0_ + s_ * ax_), z = static_cast<std::int32_t>(z0_ + s_ * az_);
    y_ = static_cast<std::int64_t>(column_sample(seed_, kind_, x, z).height) + 1;
    y_end_ = static_cast<std::int64_t>(top_) + 1;
}

// Hands out one cell a call, upwards within a column and then on to the next step. After the end,
// further calls go on returning none.
std::optional<BlockPos> CrossSectionCells::next() {
    if (!started_) {
        started_ = true;
        if (s_ > last_) return std::nullopt;
        enter_column();
    }
    // A loop, since several columns in a row may have nothing to give: with top 64, ground at 70
    // starts at 71, past the end at 65, and is skipped, while ground at 64 gives the single cell
    // 65.
    while (y_ > y_end_) {
        if (++s_ > last_) return std::nullopt;
        enter_column();
    }
    const BlockPos cell{static_cast<std::int32_t>(x0_ + s_ * ax_), static_cast<std::int32_t>(y_),
                        static_cast<std::int32_t>(z0_ + s_ * az_)};
    ++y_;
    return cell;
}

// The two ranges overlap: a cover of 0.3 is both low and mid. NaN is neither.
bool cover_is_low(float cover) { return cover <= 0.45f; }

bool cover_is_mid(float cover) { return cover >= 0.2f && cover <= 0.7f; }

}  // namespace voxel_core::worldgen
