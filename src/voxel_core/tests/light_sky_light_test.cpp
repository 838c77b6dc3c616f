/*
 * Checks the sky light flood of a 32 x 32 x 32 chunk against a plain breadth-first search, a flood
 * by passes, and small worlds whose levels can be worked out by hand. Each test fills a SkyWorld
 * with 27 chunks and nine tables of column tops, takes neighbours() and tops() from it, and floods
 * the centre chunk into a page of packed 4-bit levels. The views and tables stay owned by the
 * SkyWorld, so it must stay in place while a flood uses them. The point query is checked against
 * the same expected levels.
 */
#include "voxel_core/light/sky_light.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "voxel_core/tests/mesh_bench_chunks.hpp"
#include "voxel_core/tests/sky_flood_by_passes.hpp"

namespace voxel_core_light_sky_light_test {

namespace {

using namespace voxel_core::light;
using voxel_core::testing::cell;
using voxel_core::testing::make_chunk;
using voxel_core::testing::random_chunk;
using voxel_core::testing::TestChunk;
using voxel_core::testing::uniform_chunk;
using ChunkPtr = std::shared_ptr<TestChunk>;

// A 3 x 3 x 3 block of chunks, x running fastest, then y, then z, so index 13 is the lit centre.
// The nine tables run x first, then z, with the centre at 4. A top is a world y: an unblocked cell
// at or above it has open sky.
struct SkyWorld {
    int cy = 0;  // layer of the lit chunk; chunk column (0, 0)
    std::array<ChunkPtr, 27> c{};
    std::array<ChunkView, 27> views{};
    std::array<ColumnTopTable, 9> tables{};

    ChunkPtr& at(int dx, int dy, int dz) { return c[static_cast<std::size_t>((dx + 1) + 3 * (dy + 1) + 9 * (dz + 1))]; }
    // Also refreshes views, including views[13], which the result leaves out but the tests pass to
    // the flood. Call it again after replacing a chunk, and before reading views[13].
    Neighbours26 neighbours() {
        Neighbours26 nb{};
        for (int n = 0; n < 27; ++n) {
            if (c[n]) views[n] = c[n]->view();
            // The centre is skipped, so later entries move down by one: chunk 14 lands in slot 13.
            // A null chunk gives a null pointer.
            if (n != 13) nb[n > 13 ? n - 1 : n] = c[n] ? &views[n] : nullptr;
        }
        return nb;
    }
    // Holds pointers into tables, not copies, so a later write to a table shows through a result
    // taken earlier. UniformChunks relies on this.
    TopTables9 tops() const {
        TopTables9 t{};
        for (int i = 0; i < 9; ++i) t[i] = &tables[i];
        return t;
    }
    // Chunk-local coordinates of the lit chunk; outside the 27 chunks everything blocks.
    bool blocked_local(int x, int y, int z) {
        // The arithmetic shift rounds down, so negative cells find the right chunk: x = -1 gives
        // chunk -1, and x & 31 gives its cell 31.
        const int dx = x >> 5, dy = y >> 5, dz = z >> 5;
        if (dx < -1 || dx > 1 || dy < -1 || dy > 1 || dz < -1 || dz > 1) return true;
        const auto& ch = at(dx, dy, dz);
        return !ch || voxel_core::testing::test_solid(ch->at(x & 31, y & 31, z & 31));
    }
    // There is no range check here: x and z must lie in -32..63.
    int top_local(int x, int z) const {
        return tables[static_cast<std::size_t>(4 + (x >> 5) + 3 * (z >> 5))][(z & 31) * 32 + (x & 31)];
    }
};

// Breadth-first sky levels of the lit chunk's cells over chunk-local cells -16..47.
std::vector<std::uint8_t> reference_sky(SkyWorld& w) {
    // A margin of 16 is enough. A solid border cell looks one cell out, to -1, and light falls
    // from 15 to 1 in 14 steps, so no source beyond -15 matters.
    constexpr int LO = -16, N = 64;
    auto idx = [](int x, int y, int z) { return static_cast<std::size_t>(((z - LO) * N + (y - LO)) * N + (x - LO)); };
    std::vector<std::uint8_t> solid(N * N * N), level(N * N * N, 0);
    std::vector<std::array<int, 3>> frontier;
    for (int z = LO; z < LO + N; ++z)
        for (int y = LO; y < LO + N; ++y)
            for (int x = LO; x < LO + N; ++x) {
                solid[idx(x, y, z)] = w.blocked_local(x, y, z);
                // Blocks are tested apart from tops because random tops need not match the blocks:
                // a solid cell above its top is still no source.
                if (!solid[idx(x, y, z)] && w.cy * 32 + y >= w.top_local(x, z)) {
                    level[idx(x, y, z)] = 15;
                    frontier.push_back({x, y, z});
                }
            }
    static constexpr int S[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // On entry the frontier holds the cells of level l, and the pass gives their open neighbours l
    // - 1. The last pass, l = 2, writes level 1.
    for (int l = 15; l > 1; --l) {
        std::vector<std::array<int, 3>> next;
        for (const auto& p : frontier)
            for (const auto& s : S) {
                const int x = p[0] + s[0], y = p[1] + s[1], z = p[2] + s[2];
                if (x < LO || y < LO || z < LO || x >= LO + N || y >= LO + N || z >= LO + N) continue;
                const auto i = idx(x, y, z);
                // Levels are handed out in falling order, so the first one a cell gets is its
                // highest. Skipping cells already reached also keeps duplicates out of the next
                // frontier.
                if (solid[i] || level[i] >= l - 1) continue;
                level[i] = static_cast<std::uint8_t>(l - 1);
                next.push_back({x, y, z});
            }
        frontier.swap(next);
    }
    std::vector<std::uint8_t> out(32768);
    for (int y = 0; y < 32; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) {
                std::uint8_t v = level[idx(x, y, z)];
                // A solid cell shows the brightest open cell touching one of its six faces, with
                // no step taken off, and 0 when it is enclosed.
                if (solid[idx(x, y, z)]) {
                    v = 0;
                    for (const auto& s : S) {
                        const auto j = idx(x + s[0], y + s[1], z + s[2]);
                        if (!solid[j]) v = std::max(v, level[j]);
                    }
                }
                out[cell(x, y, z)] = v;
            }
    return out;
}

// Two cells share a byte, the even one in the low half: cell 5 is the high half of byte 2.
int nibble(const std::vector<std::uint8_t>& page, std::uint32_t n) {
    return n % 2 == 0 ? page[n / 2] & 15 : page[n / 2] >> 4;
}

void random_world(std::mt19937_64& rng, SkyWorld& w, const voxel_core::testing::ChunkPool& pool) {
    w.cy = static_cast<int>(rng() % 8) - 2;
    for (int n = 0; n < 27; ++n) {
        // The centre draws from 1..5 and so is never null; a neighbour may draw 0 and be missing,
        // which blocks light.
        const unsigned pick = n == 13 ? 1 + static_cast<unsigned>(rng() % 5) : static_cast<unsigned>(rng() % 6);
        w.c[n] = pick == 0 ? nullptr : pick == 1 ? uniform_chunk(0) : pick == 2 ? uniform_chunk(1)
                                                                     : n == 13 ? random_chunk(rng, {1, 2, 30}, static_cast<unsigned>(rng())) : pool.pick(rng);
    }
    // The base lies from 40 below the chunk's lowest row to 39 above it, and each column adds 0 to
    // spread - 1. Tops can thus fall below, inside or above the chunk, and a spread of 1 makes
    // them flat.
    const int base = w.cy * 32 + static_cast<int>(rng() % 80) - 40;
    const int spread = 1 + static_cast<int>(rng() % 40);
    for (auto& t : w.tables)
        for (auto& v : t) v = static_cast<std::int16_t>(base + static_cast<int>(rng() % spread));
}

TEST(LightSkyFlood, MatchesBreadthFirstReferenceOnRandomChunks) {
    std::mt19937_64 rng(115);
    // The scratch and the query state serve all 200 worlds, so anything left over from an earlier
    // trial would show up as a wrong level.
    auto scratch = std::make_unique<SkyFloodScratch>();
    SkyQueryState query;
    std::vector<std::uint8_t> page(16384);
    const voxel_core::testing::ChunkPool pool(rng, {1, 2, 3, 10, 12, 30}, 40);
    for (unsigned trial = 0; trial < 200; ++trial) {
        SkyWorld w;
        random_world(rng, w, pool);
        auto nb = w.neighbours();
        // Cells the flood fails to write keep 5 or 10 instead of a plausible 0 or 15.
        std::fill(page.begin(), page.end(), 0x5A);
        sky_light_columns(w.cy, w.views[13], nb, w.tops(), *scratch, std::span<std::uint8_t, 16384>(page.data(), 16384));
        const auto want = reference_sky(w);
        // Chunks wholly at or above their tops, or far below all tops, take one level everywhere.
        const SkyUniform uni = sky_light_uniform(w.cy, w.tops());
        int bad = 0;
        // In a uniform chunk the page holds one level even inside rock, where the reference may
        // give 0, so the uniform level replaces it. At most four cells are reported per trial.
        for (std::uint32_t n = 0; n < 32768; ++n)
            if (nibble(page, n) != (uni.uniform ? uni.level : want[n]) && ++bad < 5) ADD_FAILURE() << "cell " << n << " got " << nibble(page, n) << " want " << int(want[n]);
        // The point query agrees with the chunk flood cell by cell.
        const auto tops = w.tops();
        // The query works in world y and the world's cells in chunk-local y, hence the shift by cy
        // * 32. Its answers are held to the reference even where the chunk is uniform.
        auto blocked = [&](int x, int y, int z) { return w.blocked_local(x, y - w.cy * 32, z); };
        for (int q = 0; q < 40; ++q) {
            const int x = static_cast<int>(rng() % 32), y = static_cast<int>(rng() % 32), z = static_cast<int>(rng() % 32);
            EXPECT_EQ(sky_light_at(query, blocked, &tops, x, w.cy * 32 + y, z), want[cell(x, y, z)]) << x << "," << y << "," << z;
        }
        if (HasFailure()) FAIL() << "trial " << trial;
    }
}

TEST(LightSkyFlood, UniformChunks) {
    SkyWorld w;
    // The chunk covers world y 32..63, so tops of 32 leave even its lowest row open.
    w.cy = 1;
    for (auto& t : w.tables) t.fill(32);
    auto tops = w.tops();
    EXPECT_TRUE(sky_light_uniform(1, tops).uniform);
    EXPECT_EQ(sky_light_uniform(1, tops).level, 15);
    w.tables[8][5] = 33;  // only the centre table decides "all open"
    EXPECT_EQ(sky_light_uniform(1, tops).level, 15);
    // One centre column now starts at 33, which covers its cell at y = 32 and ends the uniform
    // case.
    w.tables[4][5] = 33;
    EXPECT_FALSE(sky_light_uniform(1, tops).uniform);
    for (auto& t : w.tables) t.fill(200);
    EXPECT_TRUE(sky_light_uniform(1, tops).uniform);
    EXPECT_EQ(sky_light_uniform(1, tops).level, 0);
    // Light from local y = 46 falls to 1 at y = 32, 14 steps down, and a solid cell at y = 31
    // would show that 1. From 47 it reaches 0 there, so the chunk is dark throughout.
    w.tables[0][0] = 32 + 46;  // cy * 32 + 46 no longer below every top
    EXPECT_FALSE(sky_light_uniform(1, tops).uniform);
    w.tables[0][0] = 32 + 47;
    EXPECT_TRUE(sky_light_uniform(1, tops).uniform);

    auto scratch = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint8_t> page(16384, 0x5A);
    w.at(0, 0, 0) = uniform_chunk(0);
    auto nb = w.neighbours();
    sky_light_columns(1, w.views[13], nb, tops, *scratch, std::span<std::uint8_t, 16384>(page.data(), 16384));
    for (auto b : page) ASSERT_EQ(b, 0);
    // Every top is now below the chunk, so all cells are open and each byte holds two levels of
    // 15.
    for (auto& t : w.tables) t.fill(-100);
    sky_light_columns(1, w.views[13], nb, tops, *scratch, std::span<std::uint8_t, 16384>(page.data(), 16384));
    for (auto b : page) ASSERT_EQ(b, 0xFF);
}

TEST(LightSkyFlood, RoomUnderRoofWithHole) {
    // Layer 0: stone floor at y = 2, roof at y = 10, walls x, z in 0 and 31; one hole at (16, 10, 16).
    std::vector<std::uint16_t> ids(32768, 0);
    for (int x = 0; x < 32; ++x)
        for (int z = 0; z < 32; ++z) {
            ids[cell(x, 2, z)] = 1;
            ids[cell(x, 10, z)] = 1;
            // The roof is two cells thick, so the tops of 12 set below are the first row above it.
            ids[cell(x, 11, z)] = 1;
            for (int y = 2; y <= 10; ++y)
                if (x == 0 || z == 0 || x == 31 || z == 31) ids[cell(x, y, z)] = 1;
        }
    ids[cell(16, 10, 16)] = 0;
    ids[cell(16, 11, 16)] = 0;
    SkyWorld w;
    w.cy = 0;
    w.at(0, 0, 0) = make_chunk(ids);
    for (int n = 0; n < 27; ++n)
        if (n != 13) w.c[n] = uniform_chunk((n / 3) % 3 == 0 ? 1 : 0);  // stone below, air around and above
    for (auto& t : w.tables) t.fill(12);
    w.tables[4][16 * 32 + 16] = 3;  // the hole's column is open down to the floor
    auto nb = w.neighbours();
    auto scratch = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint8_t> page(16384);
    const auto tops = w.tops();
    sky_light_columns(0, w.views[13], nb, tops, *scratch, std::span<std::uint8_t, 16384>(page.data(), 16384));
    EXPECT_EQ(nibble(page, cell(16, 3, 16)), 15);
    // The whole column from the floor up is at 15, so only sideways steps count: one step gives
    // 14, three give 12.
    EXPECT_EQ(nibble(page, cell(17, 3, 16)), 14);
    EXPECT_EQ(nibble(page, cell(19, 3, 16)), 12);
    EXPECT_EQ(nibble(page, cell(18, 10, 16)), 13);  // roof underside: the level of the cell below
    EXPECT_EQ(nibble(page, cell(16, 2, 16)), 15);   // floor under the open column
    EXPECT_EQ(nibble(page, cell(25, 5, 25)), 0);    // 18 steps from the column

    SkyQueryState q;
    auto blocked = [&](int x, int y, int z) { return w.blocked_local(x, y, z); };
    EXPECT_EQ(sky_light_at(q, blocked, &tops, 17, 3, 16), 14);
    EXPECT_EQ(sky_light_at(q, blocked, &tops, 16, 2, 16), 15);  // solid, open sky right above
    EXPECT_EQ(sky_light_at(q, blocked, &tops, 25, 5, 25), 0);
    // Without tops the query is expected to answer full sky, even for the cell that is dark with
    // them.
    EXPECT_EQ(sky_light_at(q, blocked, static_cast<const TopTables9*>(nullptr), 25, 5, 25), 15);
}

}  // namespace

namespace {

// The flood by steps from the sky's edge gives, byte for byte, what fifteen passes over the
// whole window give: random chunks and tops, generated terrain columns, and caves under roofs.
TEST(LightSkyFlood, EqualsTheFloodByPassesOnRandomWorlds) {
    std::mt19937_64 rng(58);
    auto scratch = std::make_unique<SkyFloodScratch>();
    auto reference = std::make_unique<SkyFloodScratch>();
    std::vector<std::uint8_t> page(16384), want(16384);
    const voxel_core::testing::ChunkPool pool(rng, {1, 2, 3, 10, 12, 30}, 40);
    const voxel_core::testing::ChunkPool caves(rng, {0, 0, 0, 0, 0, 1}, 20);
    for (unsigned trial = 0; trial < 120; ++trial) {
        SkyWorld w;
        // Trials rotate through pool chunks, terrain and caves. Terrain trials make this call too,
        // then replace its chunks, layer and tops.
        random_world(rng, w, trial % 3 == 2 ? caves : pool);
        if (trial % 3 == 1) {  // terrain: the tops are those of the chunks themselves
            for (int n = 0; n < 27; ++n) {
                const int dx = n % 3 - 1, dy = (n / 3) % 3 - 1, dz = n / 9 - 1;
                w.c[n] = make_chunk(voxel_core::testing::terrain_ids(dx, dz, 8 + static_cast<int>(rng() % 16), dy));
            }
            // With the layer at 0, local and world y agree, so the scan below can store its rows
            // directly as tops. The chunks must be in place first, as the scan reads them.
            w.cy = 0;
            for (int i = 0; i < 9; ++i)
                for (int z = 0; z < 32; ++z)
                    for (int x = 0; x < 32; ++x) {
                        // Stands for a column with nothing solid in the three layers, and lies
                        // below all of them. Otherwise the top is one above the highest solid
                        // cell: 20 gives 21.
                        int top = -64;
                        for (int y = 63; y >= -32 && top == -64; --y)
                            if (w.blocked_local(x + 32 * (i % 3 - 1), y, z + 32 * (i / 3 - 1))) top = y + 1;
                        w.tables[i][z * 32 + x] = static_cast<std::int16_t>(top);
                    }
        }
        auto nb = w.neighbours();
        std::fill(page.begin(), page.end(), 0x5A);
        sky_light_columns(w.cy, w.views[13], nb, w.tops(), *scratch, std::span<std::uint8_t, 16384>(page.data(), 16384));
        // The second flood has its own scratch, so neither can pick up what the other left behind.
        sky_light_columns_by_passes(w.cy, w.views[13], nb, w.tops(), *reference,
                                    std::span<std::uint8_t, 16384>(want.data(), 16384));
        const auto diff = std::mismatch(page.begin(), page.end(), want.begin());
        // Byte b holds cells 2b and 2b + 1, so a difference at byte 100 lies in cell 200 or 201.
        ASSERT_TRUE(diff.first == page.end()) << "trial " << trial << ", byte " << (diff.first - page.begin());
    }
}

}  // namespace

}  // namespace voxel_core_light_sky_light_test
