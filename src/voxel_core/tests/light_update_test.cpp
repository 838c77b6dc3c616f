#include "voxel_core/light/light_update.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "voxel_core/tests/light_world.hpp"

namespace voxel_core_light_update_test {

namespace {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using voxel_core::testing::LightWorld;

// The first cell where a page differs from a whole flood of every chunk, or "" when none does.
std::string first_difference(LightWorld& w) {
    std::vector<std::uint16_t> block(32768);
    std::vector<std::uint8_t> sky(16384);
    for (auto& [pos, l] : w.chunks) {
        w.flood_chunk(pos, block, sky);
        for (std::uint32_t n = 0; n < 32768; ++n) {
            const unsigned got_sky = (l.sky[n / 2] >> (n % 2 * 4)) & 15u, want_sky = (sky[n / 2] >> (n % 2 * 4)) & 15u;
            if (l.block[n] == block[n] && got_sky == want_sky) continue;
            std::ostringstream out;
            out << "cell (" << pos.x * 32 + static_cast<int>(n % 32) << ", " << pos.y * 32 + static_cast<int>(n / 1024)
                << ", " << pos.z * 32 + static_cast<int>(n / 32 % 32) << "): block light " << std::hex << l.block[n]
                << " want " << block[n] << ", sky " << got_sky << " want " << want_sky;
            return out.str();
        }
    }
    return "";
}

std::string describe(const BlockPos& p, BlockId was, BlockId id) {
    std::ostringstream out;
    out << "after (" << p.x << ", " << p.y << ", " << p.z << ") " << was << " -> " << id;
    return out.str();
}

struct Edit {
    BlockPos pos;
    BlockId id;
};

// In order: a lantern and a torch placed in a cave at the chunk corner (32, 32, 32), a wall
// between them, the lantern gone, the wall opened, a block laid over open ground (the top rises),
// taken away again (it falls), the rock roof over the cave opened, a glow crystal in the rock,
// fire.
const std::vector<Edit> CORNER_EDITS{
    {{32, 32, 32}, 27}, {{29, 31, 33}, 30}, {{31, 32, 32}, 1}, {{32, 32, 32}, 0}, {{31, 32, 32}, 0},
    {{40, 60, 40}, 1},  {{40, 60, 40}, 0},  {{33, 40, 31}, 0}, {{32, 33, 31}, 28}, {{31, 33, 33}, 26},
    {{32, 32, 32}, 29}, {{32, 32, 32}, 1},  {{31, 31, 31}, 0}, {{0, 0, 0}, 27},    {{63, 63, 63}, 1},
};

// The world of eight chunks from chunk (lo, lo, lo) with a cave across its middle corner, roofed
// with rock, lit whole.
std::unique_ptr<LightWorld> corner_cave_world(int lo) {
    auto w = std::make_unique<LightWorld>(2, 2, lo);
    const int d = 32 * lo;
    voxel_core::testing::fill_terrain(*w, 7);
    for (int y = 28; y <= 36; ++y)
        for (int z = 28; z <= 36; ++z)
            for (int x = 28; x <= 36; ++x) w->put({x + d, y + d, z + d}, y == 36 ? 1 : 0);
    for (int y = 37; y <= 42; ++y) w->put({33 + d, y + d, 31 + d}, 1);
    w->flood_all();
    return w;
}

// Edits that cross the chunk corner at (32, 32, 32) and the surface: each one checked on its own.
TEST(LightUpdate, TableOfEditsAtAChunkCornerEqualsAWholeFlood) {
    const auto w = corner_cave_world(0);
    ASSERT_EQ(first_difference(*w), "");
    for (const Edit& e : CORNER_EDITS) {
        const BlockId was = w->get(e.pos);
        w->change(e.pos, e.id);
        ASSERT_EQ(first_difference(*w), "") << describe(e.pos, was, e.id);
    }
}

// The same world moved a chunk down on every axis, its corner at (0, 0, 0) among chunks -1 and
// 0, takes the edits moved with it: after each, its pages equal a whole flood and the pages of
// the world of positive chunks.
TEST(LightUpdate, EditsAtTheCornerAtZeroLightAsTheirCopyOneChunkUp) {
    const auto up = corner_cave_world(0), down = corner_cave_world(-1);
    const auto same_pages = [&] {
        for (const auto& [pos, l] : up->chunks) {
            const auto& m = down->chunks.at({pos.x - 1, pos.y - 1, pos.z - 1});
            if (l.block != m.block || l.sky != m.sky) return false;
        }
        return true;
    };
    ASSERT_TRUE(same_pages());
    for (const Edit& e : CORNER_EDITS) {
        const BlockPos moved{e.pos.x - 32, e.pos.y - 32, e.pos.z - 32};
        const BlockId was = down->get(moved);
        up->change(e.pos, e.id);
        down->change(moved, e.id);
        ASSERT_EQ(first_difference(*down), "") << describe(moved, was, e.id);
        ASSERT_TRUE(same_pages()) << describe(moved, was, e.id);
    }
}

// Random edits near chunk borders, the surface and each other; the pages stay equal to a whole
// flood after every one, in block light (all four channels) and sky light alike.
TEST(LightUpdate, RandomEditsKeepThePagesEqualToAWholeFlood) {
    static constexpr BlockId IDS[] = {0, 0, 1, 2, 26, 27, 28, 29, 30};
    for (std::uint64_t seed : {1u, 2u}) {
        std::mt19937_64 rng(seed);
        LightWorld w(2, 2);
        voxel_core::testing::fill_terrain(w, seed * 31);
        w.flood_all();
        ASSERT_EQ(first_difference(w), "") << "seed " << seed;
        BlockPos last{32, 32, 32};
        for (int i = 0; i < 80; ++i) {
            auto near_border = [&]() { return 32 + static_cast<int>(rng() % 12) - 6; };
            BlockPos p;
            switch (rng() % 3) {
                case 0: p = {near_border(), near_border(), near_border()}; break;
                case 1: p = {last.x + static_cast<int>(rng() % 7) - 3, last.y + static_cast<int>(rng() % 7) - 3,
                             last.z + static_cast<int>(rng() % 7) - 3}; break;
                default: {
                    const int x = static_cast<int>(rng() % 64), z = static_cast<int>(rng() % 64);
                    p = {x, std::clamp(w.column_top(x, z) + static_cast<int>(rng() % 5) - 2, 0, 63), z};
                }
            }
            if (!w.inside(p)) continue;
            last = p;
            const BlockId id = IDS[rng() % std::size(IDS)];
            const BlockId was = w.get(p);
            w.change(p, id);
            ASSERT_EQ(first_difference(w), "") << "seed " << seed << ", edit " << i << " " << describe(p, was, id);
        }
    }
}

// A lantern, a torch and a stone placed and taken away again at chunk corners, on chunk edges
// and at the surface under the open sky, in several worlds: the pages equal a whole flood after
// every edit.
TEST(LightUpdate, SourcesAndBlocksPlacedAndTakenAwayEqualAWholeFlood) {
    struct Spot {
        const char* name;
        int x, z;        // where the edit goes, 32 being a chunk border
        bool surface;    // on the ground under the open sky, or below it (in the rock or a cave)
    };
    static constexpr Spot SPOTS[] = {
        {"corner at the surface", 32, 32, true}, {"corner below", 32, 32, false}, {"x edge at the surface", 32, 12, true},
        {"z edge below", 20, 31, false},         {"open ground", 9, 45, true},
    };
    static constexpr BlockId BLOCKS[] = {27, 30, 1};  // lantern, torch, stone
    for (std::uint64_t seed = 3; seed <= 6; ++seed) {
        std::mt19937_64 rng(seed);
        LightWorld w(2, 2);
        voxel_core::testing::fill_terrain(w, seed * 17);
        w.flood_all();
        ASSERT_EQ(first_difference(w), "") << "seed " << seed;
        for (const Spot& spot : SPOTS) {
            const int x = spot.x + static_cast<int>(rng() % 3) - 1, z = spot.z + static_cast<int>(rng() % 3) - 1;
            const int top = std::clamp(w.column_top(x, z), 1, 63);
            const int y = spot.surface ? top : std::clamp(top - 3 - static_cast<int>(rng() % 6), 1, 62);
            for (const BlockId id : BLOCKS) {
                const BlockPos p{x, y, z};
                const BlockId was = w.get(p);
                for (const BlockId to : {id, was}) {
                    const BlockId from = w.get(p);
                    w.change(p, to);
                    ASSERT_EQ(first_difference(w), "") << "seed " << seed << ", " << spot.name << " " << describe(p, from, to);
                }
            }
        }
    }
}

// The runs of eight an update notes hold every cell whose light it changed, for sources and
// blocks placed and taken away at a chunk corner, on an edge and under the open sky (the box
// sweeps and the walks).
TEST(LightUpdate, TheNotedRunsHoldEveryCellTheUpdateChanged) {
    LightWorld w(2, 2);
    voxel_core::testing::fill_terrain(w, 41);
    w.flood_all();
    struct Spot {
        int x, z;
        int below;  // cells below the column's top
    };
    static constexpr Spot SPOTS[] = {{32, 32, 0}, {31, 32, 4}, {32, 12, 0}, {20, 31, 5}, {9, 45, 0}};
    static constexpr BlockId BLOCKS[] = {27, 30, 1};  // lantern, torch, stone
    std::vector<voxel_core::light::UpdatedRun> runs;
    for (const Spot& spot : SPOTS) {
        const BlockPos p{spot.x, std::clamp(w.column_top(spot.x, spot.z) - spot.below, 1, 62), spot.z};
        for (const BlockId id : BLOCKS) {
            const BlockId was = w.get(p);
            for (const BlockId to : {id, was}) {
                std::map<ChunkPos, std::pair<std::vector<std::uint16_t>, std::vector<std::uint8_t>>> before;
                for (auto& [pos, l] : w.chunks) before[pos] = {l.block, l.sky};
                const BlockId from = w.get(p);
                w.change(p, to);
                voxel_core::light::updated_runs(w.update, runs);
                for (auto& [pos, l] : w.chunks) {
                    std::vector<bool> noted(32768);
                    for (const auto& r : runs)
                        if (r.chunk == pos)
                            for (std::uint32_t n = r.cell; n < r.cell + 8; ++n) noted[n] = true;
                    const auto& [block, sky] = before[pos];
                    for (std::uint32_t n = 0; n < 32768; ++n) {
                        const bool moved = l.block[n] != block[n] || ((l.sky[n / 2] ^ sky[n / 2]) >> (n % 2 * 4) & 15u) != 0;
                        ASSERT_TRUE(!moved || noted[n]) << "cell " << n << " of chunk (" << pos.x << ", " << pos.y << ", "
                                                        << pos.z << ") " << describe(p, from, to);
                    }
                }
            }
        }
    }
}

// Every chunk stored again at `bits` per entry (or what its palette needs), its palette
// reversed, so that the update reads its emitters from packed words of that width.
void repack(LightWorld& w, unsigned bits) {
    for (auto& [pos, l] : w.chunks) {
        const voxel_core::Chunk& c = *l.chunk;
        const auto indices = voxel_core::unpack_indices(c.bits(), c.words());
        std::vector<BlockId> palette(c.palette().rbegin(), c.palette().rend());
        std::vector<std::uint16_t> reversed(indices.size());
        for (std::size_t n = 0; n < indices.size(); ++n)
            reversed[n] = static_cast<std::uint16_t>(palette.size() - 1 - indices[n]);
        const auto b = static_cast<std::uint8_t>(std::max<unsigned>(bits, voxel_core::bits_for_palette(palette.size())));
        l.chunk = std::make_shared<voxel_core::Chunk>(
            voxel_core::chunk_from_parts(std::move(palette), b, voxel_core::pack_indices(b, reversed)));
    }
}

// Edits in chunks packed one and two bits per entry (open air with torches), and eight and
// sixteen (terrain): the pages stay equal to a whole flood.
TEST(LightUpdate, EditsInChunksOfEveryPackingWidthEqualAWholeFlood) {
    for (const unsigned bits : {1u, 2u, 8u, 16u}) {
        std::mt19937_64 rng(bits);
        LightWorld w(2, 2);
        if (bits <= 2) {
            for (int i = 0; i < 16; ++i)
                w.put({static_cast<int>(rng() % 64), static_cast<int>(rng() % 64), static_cast<int>(rng() % 64)}, 30);
        } else {
            voxel_core::testing::fill_terrain(w, bits);
        }
        repack(w, bits);
        w.flood_all();
        ASSERT_EQ(first_difference(w), "") << bits << " bits";
        // One bit: only air and torches, so that the chunks keep their width.
        const std::vector<BlockId> ids = bits == 1 ? std::vector<BlockId>{0, 30} : std::vector<BlockId>{0, 1, 26, 27, 28, 29, 30};
        for (int i = 0; i < 30; ++i) {
            const BlockPos p{26 + static_cast<int>(rng() % 12), 26 + static_cast<int>(rng() % 12), 26 + static_cast<int>(rng() % 12)};
            const BlockId id = ids[rng() % ids.size()];
            const BlockId was = w.get(p);
            w.change(p, id);
            ASSERT_EQ(first_difference(w), "") << bits << " bits, edit " << i << " " << describe(p, was, id);
        }
    }
}

// Sources close together in a cave across the chunk corner, some giving the same level along
// as short a way (two red lanterns two cells apart), one behind a wall: each taken away and put
// back in turn, the light the others give is kept and the pages equal a whole flood.
TEST(LightUpdate, SourcesTakenAwayBesideOthersOfEqualLightEqualAWholeFlood) {
    LightWorld w(2, 2);
    for (int y = 0; y < 64; ++y)
        for (int z = 0; z < 64; ++z)
            for (int x = 0; x < 64; ++x) {
                const bool cave = x >= 22 && x <= 42 && y >= 24 && y <= 40 && z >= 22 && z <= 42;
                w.put({x, y, z}, cave ? 0 : 1);
            }
    for (int y = 24; y <= 36; ++y)  // a wall beside the corner, open above
        for (int z = 26; z <= 38; ++z) w.put({35, y, z}, 1);
    const std::pair<BlockPos, BlockId> sources[] = {
        {{32, 32, 32}, 27}, {{32, 32, 34}, 29}, {{30, 33, 32}, 30}, {{32, 35, 31}, 28}, {{37, 32, 32}, 27}, {{31, 30, 29}, 26},
    };
    for (const auto& [at, id] : sources) w.put(at, id);
    w.flood_all();
    ASSERT_EQ(first_difference(w), "");
    for (const auto& [at, id] : sources) {
        for (const BlockId to : {BlockId{0}, id}) {
            const BlockId was = w.get(at);
            w.change(at, to);
            ASSERT_EQ(first_difference(w), "") << describe(at, was, to);
        }
    }
}

// Random edits over a world of 3 x 3 x 3 chunks, each world once whole and once without a
// column beside its middle: at the world's faces and corners, on chunk borders, at the surface
// and anywhere (a block high in the air moves its column's top by a chunk or more). The pages
// stay equal to a whole flood after every one, the cells of the chunks not loaded blocking.
TEST(LightUpdate, RandomEditsAcrossAWiderWorldAndBesideAMissingColumnEqualAWholeFlood) {
    static constexpr BlockId IDS[] = {0, 0, 0, 1, 2, 26, 27, 28, 29, 30};
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const bool hole = seed % 2 == 0;
        std::mt19937_64 rng(seed);
        LightWorld w(3, 3);
        voxel_core::testing::fill_terrain(w, seed * 13);
        if (hole)
            for (int cy = 0; cy < 3; ++cy) w.chunks.erase({2, cy, 1});
        w.flood_all();
        ASSERT_EQ(first_difference(w), "") << "seed " << seed;
        // Near a face of the world or a chunk border.
        const auto edge = [&] {
            static constexpr int AT[] = {0, 95, 32, 31, 64, 63};
            return AT[rng() % std::size(AT)] + static_cast<int>(rng() % 3) - 1;
        };
        const auto any = [&] { return static_cast<int>(rng() % 96); };
        BlockPos last{48, 32, 48};
        for (int i = 0; i < 150; ++i) {
            BlockPos p;
            switch (rng() % 5) {
                case 0: p = {edge(), edge(), edge()}; break;
                case 1: p = {last.x + static_cast<int>(rng() % 7) - 3, last.y + static_cast<int>(rng() % 7) - 3,
                             last.z + static_cast<int>(rng() % 7) - 3}; break;
                case 2: p = {any(), any(), any()}; break;
                case 3: p = {edge(), any(), edge()}; break;
                default: {
                    const int x = any(), z = any();
                    p = {x, std::clamp(w.column_top(x, z) + static_cast<int>(rng() % 5) - 2, 0, 95), z};
                }
            }
            if (!w.inside(p) || w.find(LightWorld::chunk_of(p)) == nullptr) continue;
            last = p;
            const BlockId id = IDS[rng() % std::size(IDS)];
            const BlockId was = w.get(p);
            w.change(p, id);
            ASSERT_EQ(first_difference(w), "") << "seed " << seed << ", edit " << i << " " << describe(p, was, id);
        }
    }
}

// A world of eight layers, as the client keeps: edits on its top and bottom rows, at the
// surface and anywhere between, so that a column's top leaps over many layers and back.
TEST(LightUpdate, RandomEditsUpToTheTopAndBottomOfATallWorldEqualAWholeFlood) {
    static constexpr BlockId IDS[] = {0, 0, 1, 26, 27, 28, 29, 30};
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 rng(seed);
        LightWorld w(2, 8);
        voxel_core::testing::fill_terrain(w, seed * 5);
        w.flood_all();
        ASSERT_EQ(first_difference(w), "") << "seed " << seed;
        for (int i = 0; i < 60; ++i) {
            const int x = static_cast<int>(rng() % 64), z = static_cast<int>(rng() % 64);
            int y;
            switch (rng() % 4) {
                case 0: y = 255 - static_cast<int>(rng() % 3); break;
                case 1: y = static_cast<int>(rng() % 3); break;
                case 2: y = w.column_top(x, z) - 1 + static_cast<int>(rng() % 2); break;
                default: y = static_cast<int>(rng() % 256);
            }
            const BlockPos p{x, std::clamp(y, 0, 255), z};
            const BlockId id = IDS[rng() % std::size(IDS)];
            const BlockId was = w.get(p);
            w.change(p, id);
            ASSERT_EQ(first_difference(w), "") << "seed " << seed << ", edit " << i << " " << describe(p, was, id);
        }
    }
}

// A change at the edge of what is loaded: the missing chunks around stay dark and block.
TEST(LightUpdate, ChangesBesideUnloadedChunksStayInsideTheLoadedOnes) {
    LightWorld w(1, 1);
    w.flood_all();
    for (const BlockPos p : {BlockPos{0, 0, 0}, BlockPos{31, 31, 31}, BlockPos{0, 31, 17}}) {
        w.change(p, 27);
        ASSERT_EQ(first_difference(w), "") << describe(p, 0, 27);
        w.change(p, 1);
        ASSERT_EQ(first_difference(w), "") << describe(p, 27, 1);
    }
    // A cell of a chunk that is not loaded changes nothing.
    const auto st = voxel_core::light::update_light_after_change(w.update, w.lookup(), {{40, 5, 5}, 0, 0, 0});
    EXPECT_EQ(st.removed + st.lit, 0u);
}

}  // namespace

// A processor without AVX2 sweeps and floods with the scalar row kernels: from the same ground
// and the same edits (sources placed and taken away near chunk borders, the surface and each
// other, so that the box sweeps run), its pages equal those of the AVX2 kernels after every edit
// and a whole flood of its own.
TEST(LightUpdate, WithoutAvx2TheEditsLightAsWithIt) {
    static constexpr BlockId IDS[] = {0, 1, 26, 27, 28, 29, 30};
    std::mt19937_64 rng(131);
    LightWorld wide(2, 2), plain(2, 2);
    plain.update.without_avx2 = true;
    plain.block_scratch->without_avx2 = true;
    for (LightWorld* w : {&wide, &plain}) {
        voxel_core::testing::fill_terrain(*w, 131);
        w->flood_all();
    }
    const auto same_pages = [&] {
        for (const auto& [pos, l] : wide.chunks) {
            const auto& m = plain.chunks.at(pos);
            if (l.block != m.block || l.sky != m.sky) return false;
        }
        return true;
    };
    ASSERT_TRUE(same_pages());
    ASSERT_EQ(first_difference(plain), "");
    int swept = 0;
    BlockPos last{32, 32, 32};
    for (int i = 0; i < 60; ++i) {
        BlockPos p;
        if (rng() % 2 == 0) {
            p = {32 + static_cast<int>(rng() % 12) - 6, 32 + static_cast<int>(rng() % 12) - 6,
                 32 + static_cast<int>(rng() % 12) - 6};
        } else {
            const int x = static_cast<int>(rng() % 64), z = static_cast<int>(rng() % 64);
            p = {x, std::clamp(wide.column_top(x, z) + static_cast<int>(rng() % 5) - 2, 0, 63), z};
        }
        if (i % 3 == 2) p = last;  // a source just placed taken away again
        const BlockId id = i % 3 == 2 ? 0 : IDS[rng() % std::size(IDS)];
        last = p;
        const BlockId was = wide.get(p);
        const bool wide_swept = wide.change(p, id).swept;
        ASSERT_EQ(plain.change(p, id).swept, wide_swept);
        swept += wide_swept;
        ASSERT_TRUE(same_pages()) << "edit " << i << " " << describe(p, was, id);
        ASSERT_EQ(first_difference(plain), "") << "edit " << i << " " << describe(p, was, id);
    }
    EXPECT_GT(swept, 10);  // the sweeps, where the two kernels differ, ran
}

// Straight tunnels from a cell through rock, 14 cells long each way, so that a lantern there
// lights each tunnel's last cell at level 1 and the rock beyond at 1; past that rock, one cell
// of air lit by a torch further on, which the rock shows instead. Placing and taking away the
// lantern (and a torch, and a block in a tunnel) keeps the pages equal to a whole flood.
TEST(LightUpdate, LightThatJustReachesTheFarthestCellsEqualsAWholeFlood) {
    LightWorld w(2, 2);
    for (int y = 0; y < 64; ++y)
        for (int z = 0; z < 64; ++z)
            for (int x = 0; x < 64; ++x) w.put({x, y, z}, 1);
    const BlockPos p{30, 30, 33};
    const BlockPos dirs[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    w.put(p, 0);
    for (const BlockPos& d : dirs) {
        for (int i = 1; i <= 14; ++i) w.put({p.x + i * d.x, p.y + i * d.y, p.z + i * d.z}, 0);
        if (d.y < 0) continue;  // no room below for the far torch
        w.put({p.x + 16 * d.x, p.y + 16 * d.y, p.z + 16 * d.z}, 0);
        w.put({p.x + 17 * d.x, p.y + 17 * d.y, p.z + 17 * d.z}, 30);
    }
    w.flood_all();
    ASSERT_EQ(first_difference(w), "");
    const BlockPos in_tunnel{p.x + 14, p.y, p.z};
    const std::pair<BlockPos, BlockId> edits[] = {{p, 27}, {p, 0}, {p, 30}, {in_tunnel, 1}, {p, 27}, {in_tunnel, 0}, {p, 0}};
    for (const auto& [at, id] : edits) {
        const BlockId was = w.get(at);
        w.change(at, id);
        ASSERT_EQ(first_difference(w), "") << describe(at, was, id);
    }
}

}  // namespace voxel_core_light_update_test
