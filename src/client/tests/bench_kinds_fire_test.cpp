/*
 * Tests the fire benchmark from its fixed block layouts up to the writes into a mirrored world. A
 * stage picks the cells next to the fuel, nearest first, lights the leading ones and sorts cells
 * and fuel blocks into chunk records. A churn then swaps dark cells for burning ones once per
 * 2-second period, leaving the flipped indices in toggles, which the write step sends to the
 * mirrored chunks. Stamping writes a whole chunk record when its chunk is present and not yet
 * written. The lit array is the shared state: churn changes it, and both ways of writing follow
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <memory>
#include <set>

#include "client/bench_kinds/fire_bench.hpp"
#include "client/bench_kinds/fire_world.hpp"

namespace client_bench_kinds_fire_test {

namespace {

using namespace client::bench_kinds;
using client::fire::FireAt;
using client::fire::FireDebug;

std::size_t burning(const FireBench& b) { return static_cast<std::size_t>(std::count(b.lit.begin(), b.lit.end(), 1)); }

TEST(BenchFireWorld, HutHoldsItsPlanksAndFires) {
    int planks = 0, fires = 0;
    // The box is scanned in full, so a plank or fire at an unexpected place inside it changes the
    // totals too.
    for (std::int32_t y = 60; y <= 75; ++y)
        for (std::int32_t z = -12; z <= 0; ++z)
            for (std::int32_t x = -4; x <= 8; ++x) {
                const auto b = fire_fixture_block(x, y, z);
                planks += b == BLOCK_PLANKS;
                fires += b == BLOCK_FIRE;
            }
    EXPECT_EQ(planks, 84);
    EXPECT_EQ(fires, 19);
    struct Case {
        std::int32_t x, y, z;
        std::optional<std::uint16_t> block;
    };
    // An empty optional means the fixture has no block of its own at that position, which is not
    // the same as asking for air.
    const Case cases[] = {
        {2, 66, -4, std::nullopt}, {2, 67, -6, std::nullopt}, {2, 65, -4, BLOCK_FIRE},   {5, 65, -6, BLOCK_FIRE},
        {-1, 65, -5, BLOCK_FIRE},  {5, 66, -6, std::nullopt}, {-1, 65, -6, std::nullopt}, {0, 70, -8, BLOCK_FIRE},
        {1, 70, -7, BLOCK_FIRE},   {1, 70, -8, std::nullopt}, {0, 71, -8, std::nullopt},  {0, 64, -8, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fire_fixture_block(c.x, c.y, c.z), c.block) << c.x << " " << c.y << " " << c.z;
    // The exact hash values matter because the hash orders cells at equal distance; another hash
    // would light different cells.
    EXPECT_EQ(fire_cell_hash(0, 0, 0), 0xECB0FE3287445E05ULL);
    EXPECT_EQ(fire_cell_hash(1, 2, 3), 0x0219B0F8F7D677CCULL);
}

TEST(BenchFireWorld, EachFuelHasItsBlocksAndCandidates) {
    struct Case {
        FireFuel fuel;
        int planks, logs, leaves;
        std::size_t all, candidates;
    };
    // Mixed has half the blocks of each pure fuel: 2520 / 2 = 1260 planks, 150 / 2 = 75 logs and
    // 2190 / 2 = 1095 leaves, 2430 together. The candidate cells do not halve in the same way.
    const Case cases[] = {
        {FireFuel::Leaves, 0, 150, 2190, 2340, 2775},
        {FireFuel::Wood, 2520, 0, 0, 2520, 3565},
        {FireFuel::Mixed, 1260, 75, 1095, 2430, 3587},
    };
    for (const Case& c : cases) {
        const auto blocks = fire_bench_fuel_blocks(c.fuel);
        int planks = 0, logs = 0, leaves = 0;
        for (const BlockWrite& w : blocks) {
            planks += w.block == BLOCK_PLANKS;
            logs += w.block == BLOCK_LOG;
            leaves += w.block == BLOCK_LEAVES;
            EXPECT_TRUE(w.pos.y >= 65 && w.pos.y <= 70 && std::abs(w.pos.x) <= 17 && std::abs(w.pos.z) <= 14);
        }
        EXPECT_EQ(planks, c.planks) << fire_fuel_name(c.fuel);
        EXPECT_EQ(logs, c.logs) << fire_fuel_name(c.fuel);
        EXPECT_EQ(leaves, c.leaves) << fire_fuel_name(c.fuel);
        EXPECT_EQ(blocks.size(), c.all) << fire_fuel_name(c.fuel);
        // The limit is far above the number of candidates, so the whole list comes back.
        const auto cells = fire_bench_cells(c.fuel, 100000);
        EXPECT_EQ(cells.size(), c.candidates) << fire_fuel_name(c.fuel);
        // Nearest first, equal distances in hash order; no cell holds fuel.
        const auto d2 = [](BlockPos p) { return p.x * p.x + (p.y - 68) * (p.y - 68) + p.z * p.z; };
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
            const auto a = cells[i], b = cells[i + 1];
            // The order is strict, which also rules out duplicates: the same cell twice would tie
            // on both distance and hash.
            ASSERT_TRUE(d2(a) < d2(b) || (d2(a) == d2(b) && fire_cell_hash(a.x, a.y, a.z) < fire_cell_hash(b.x, b.y, b.z)))
                << i;
            ASSERT_FALSE(fire_bench_fixture_block(c.fuel, a).has_value());
        }
        EXPECT_EQ(fire_bench_cells(c.fuel, 330).size(), 330u);
    }
}

TEST(BenchFireWorld, StructuresStandWhereTheirSitesSay) {
    struct Case {
        FireFuel fuel;
        BlockPos p;
        std::optional<std::uint16_t> block;
    };
    // The wood structure at x = -9 has nothing at y 65 and 66 and planks at 67 and 69. The tree at
    // (3, 6) has its trunk up to y 69, a leaf block on top at 70, and leaves two blocks to either
    // side at 68. With mixed fuel, a tree and planks stand 6 blocks apart in the same row.
    const Case cases[] = {
        {FireFuel::Wood, {-9, 65, -10}, std::nullopt},   {FireFuel::Wood, {-9, 66, -10}, std::nullopt},
        {FireFuel::Wood, {-9, 67, -10}, BLOCK_PLANKS},   {FireFuel::Wood, {-9, 69, -10}, BLOCK_PLANKS},
        {FireFuel::Wood, {-9, 70, -10}, std::nullopt},   {FireFuel::Wood, {-11, 67, -10}, std::nullopt},
        {FireFuel::Wood, {-7, 66, -10}, std::nullopt},   {FireFuel::Wood, {-7, 67, -10}, BLOCK_PLANKS},
        {FireFuel::Leaves, {3, 65, 6}, BLOCK_LOG},       {FireFuel::Leaves, {3, 69, 6}, BLOCK_LOG},
        {FireFuel::Leaves, {3, 70, 6}, BLOCK_LEAVES},    {FireFuel::Leaves, {1, 68, 6}, BLOCK_LEAVES},
        {FireFuel::Leaves, {5, 68, 6}, BLOCK_LEAVES},    {FireFuel::Leaves, {3, 71, 6}, std::nullopt},
        {FireFuel::Mixed, {-15, 68, -12}, BLOCK_LOG},    {FireFuel::Mixed, {-9, 69, -12}, BLOCK_PLANKS},
        {FireFuel::Mixed, {-9, 68, -12}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fire_bench_fixture_block(c.fuel, c.p), c.block)
            << fire_fuel_name(c.fuel) << " " << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(BenchFireStage, AsksATenthMoreAndSaysWhenTheWorldHasFewer) {
    struct Case {
        std::optional<std::uint32_t> cells;
        std::optional<FireFuel> fuel;
        std::uint32_t asked;
        std::size_t found, lit;
        std::optional<std::string> line;
    };
    // The request is the cell count plus a tenth, rounded up: 300 asks for 330, and 1 asks for 2.
    // The lit count is the smaller of the wanted and the found cells, so 3000 wanted with 2775
    // found leaves no dark spare. The message appears only when fewer cells are found than asked.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 330, 330, 300, std::nullopt},
        {1, std::nullopt, 2, 2, 1, std::nullopt},
        {10, FireFuel::Mixed, 11, 11, 10, std::nullopt},
        {3000, std::nullopt, 3300, 2775, 2775, "benchmark fire: 2775 cells next to Leaves fuel, 3300 asked"},
        {4000, FireFuel::Wood, 4400, 3565, 3565, "benchmark fire: 3565 cells next to Wood fuel, 4400 asked"},
    };
    for (const Case& c : cases) {
        FireDebug debug;
        debug.cells = c.cells;
        debug.fuel = c.fuel;
        const FireBenchStage s = fire_bench_stage(&debug);
        EXPECT_EQ(s.asked, c.asked);
        EXPECT_EQ(s.bench.cells.size(), c.found);
        EXPECT_EQ(burning(s.bench), c.lit);
        EXPECT_EQ(s.shortfall, c.line);
        // The nearest cells burn, the spare tenth is out.
        for (std::size_t i = 0; i < s.bench.lit.size(); ++i) ASSERT_EQ(s.bench.lit[i], i < c.lit ? 1 : 0) << i;
        // Every cell and fixture block sits in exactly one chunk record, its own.
        std::size_t cells = 0, writes = 0;
        std::set<voxel_core::ChunkPos> chunks;
        for (const FireBenchChunk& ch : s.bench.chunks) {
            // insert reports false for a position already in the set, so two records for one chunk
            // fail here.
            EXPECT_TRUE(chunks.insert(ch.pos).second);
            EXPECT_FALSE(ch.stamped);
            for (const std::uint32_t i : ch.cells) {
                const BlockPos p = s.bench.cells[i];
                // The shift rounds down for negative coordinates: -1 >> 5 is -1, whereas -1 / 32
                // would give 0 and put the cell in the wrong chunk.
                EXPECT_EQ((voxel_core::ChunkPos{p.x >> 5, p.y >> 5, p.z >> 5}), ch.pos);
            }
            cells += ch.cells.size();
            writes += ch.writes.size();
        }
        // The sums over the records catch a cell or write that was left out of them.
        EXPECT_EQ(cells, c.found);
        EXPECT_EQ(writes, fire_bench_fuel_blocks(c.fuel.value_or(FireFuel::Leaves)).size());
    }
    EXPECT_EQ(fire_bench_stage(nullptr).asked, 330u);
}

TEST(BenchFireStage, SunAndFarFires) {
    const auto noon = fire_bench_sun(FireAt::Noon);
    EXPECT_NEAR(noon.azimuth_deg, 180.0f, 1e-3f);
    EXPECT_NEAR(noon.elevation_deg, 45.0f, 1e-3f);
    const auto night = fire_bench_sun(FireAt::Night);
    // Due north may come out as 0 or as 359.9999, which are far apart as numbers. Adding half a
    // turn before fmod brings both close to 180.
    EXPECT_NEAR(std::fmod(night.azimuth_deg + 180.0f, 360.0f), 180.0f, 1e-3f);  // 0, or just under 360
    EXPECT_NEAR(night.elevation_deg, -45.0f, 1e-3f);
    EXPECT_EQ(fire_bench_stage(nullptr).far_fires, std::nullopt);

    FireDebug debug;
    debug.beyond = 3;
    const auto far = fire_bench_stage(&debug).far_fires;
    ASSERT_TRUE(far.has_value());
    EXPECT_FALSE(far->updated);
    ASSERT_EQ(far->fires.size(), 3u);
    // The fires lie about 500, 567 and 633 blocks from the origin, each turned about 137.5 degrees
    // further round than the one before.
    const BlockPos want[] = {{500, 68, 0}, {-418, 68, 383}, {55, 68, -631}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& e = far->fires[i];
        EXPECT_EQ(e.fire.pos, want[i]) << i;
        EXPECT_EQ(e.fire.tag, i + 1);
        EXPECT_EQ(e.fire.cells, 300);
        EXPECT_EQ((std::array{e.fire.half_x, e.fire.half_y, e.fire.half_z}), (std::array<std::uint8_t, 3>{12, 4, 4}));
        // With minus infinity as the start and plus infinity as the end, any finite time falls
        // inside the fire's life.
        EXPECT_TRUE(std::isinf(e.seen) && e.seen < 0 && std::isinf(e.gone) && e.gone > 0);
    }
}

TEST(BenchFireChurn, SwapsDarkForBurningCellsOncePerPeriod) {
    struct Period {
        float elapsed;
        std::uint32_t p;
    };
    // The period is the elapsed time halved and rounded down, so 9 s gives 4. Negative times give
    // 0, and times too large for 32 bits give the maximum, because converting an out-of-range
    // float to an integer is undefined in C++.
    for (const Period c : {Period{1.99f, 0}, Period{2.0f, 1}, Period{-5.0f, 0}, Period{9.0f, 4}, Period{1e12f, UINT32_MAX}})
        EXPECT_EQ(fire_churn_period(c.elapsed), c.p) << c.elapsed;

    FireBench b = fire_bench_stage(nullptr).bench;
    EXPECT_FALSE(fire_bench_churn(b, 0));  // the first 2 s
    std::vector<std::uint8_t> before = b.lit;
    ASSERT_TRUE(fire_bench_churn(b, 1));
    // The stage has 330 - 300 = 30 dark cells. All of them light up and 30 burning ones go out,
    // which makes 60 flips and keeps 300 burning.
    ASSERT_EQ(b.toggles.size(), 60u);
    EXPECT_EQ(burning(b), 300u);
    std::size_t lit_up = 0, out = 0;
    for (std::size_t i = 0; i < b.lit.size(); ++i) {
        lit_up += before[i] == 0 && b.lit[i] == 1;
        out += before[i] == 1 && b.lit[i] == 0;
    }
    EXPECT_EQ(lit_up, 30u);
    EXPECT_EQ(out, 30u);
    EXPECT_FALSE(fire_bench_churn(b, 1));  // the same period churns once
    before = b.lit;
    // Going from period 1 to 7 does one swap, not six, so a stall does not cause a burst of
    // changes.
    ASSERT_TRUE(fire_bench_churn(b, 7));  // a frame that skipped periods churns once
    EXPECT_EQ(b.period, 7u);
    EXPECT_EQ(burning(b), 300u);
    EXPECT_NE(b.lit, before);

    // The selection depends only on the period and the cells.
    FireBench x = fire_bench_stage(nullptr).bench, y = fire_bench_stage(nullptr).bench;
    ASSERT_TRUE(fire_bench_churn(x, 5));
    ASSERT_TRUE(fire_bench_churn(y, 5));
    EXPECT_EQ(x.lit, y.lit);
    FireBench z = fire_bench_stage(nullptr).bench;
    ASSERT_TRUE(fire_bench_churn(z, 6));
    EXPECT_NE(z.lit, x.lit);
}

TEST(BenchFireChurn, OneCellAlternatesAndAFullWorldNeverChurns) {
    FireDebug one;
    one.cells = 1;
    FireBench b = fire_bench_stage(&one).bench;
    // One wanted cell gives two candidates, one lit and one dark, so a churn has a single possible
    // swap and two churns restore the start.
    ASSERT_EQ(b.lit, (std::vector<std::uint8_t>{1, 0}));
    ASSERT_TRUE(fire_bench_churn(b, 1));
    EXPECT_EQ(b.lit, (std::vector<std::uint8_t>{0, 1}));
    ASSERT_TRUE(fire_bench_churn(b, 2));
    EXPECT_EQ(b.lit, (std::vector<std::uint8_t>{1, 0}));

    FireDebug many;
    many.cells = 3000;
    FireBench all = fire_bench_stage(&many).bench;
    const auto before = all.lit;
    // All 2775 cells burn here, so there is no dark cell to swap in: the churn reports false and
    // leaves both lists as they were.
    EXPECT_FALSE(fire_bench_churn(all, 1));
    EXPECT_TRUE(all.toggles.empty());
    EXPECT_EQ(all.lit, before);
}

TEST(BenchFireWorldWrites, StampsMirroredChunksOnceAndAgainWhenTheyReturn) {
    FireBench b = fire_bench_stage(nullptr).bench;
    game::mirror::ClientWorld world;
    // These chunks cover z 0 to 31 on either side of x = 0. The fixture also reaches into negative
    // z, where no chunk is mirrored, so the checks below skip cells with z < 0.
    const voxel_core::ChunkPos east{0, 2, 0}, west{-1, 2, 0};
    world.insert_chunk(east, std::make_shared<const voxel_core::Chunk>());
    world.insert_chunk(west, std::make_shared<const voxel_core::Chunk>());
    std::vector<game::mirror::ChunkEvent> events;
    fire_bench_stamp(b, world, events);
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.kind, game::mirror::ChunkEventKind::Changed);
        EXPECT_TRUE(e.pos == east || e.pos == west);
        // The fixture touches local y 1..7 only, and the x faces where the two chunks meet.
        EXPECT_EQ(e.faces & (game::mirror::FACE_Y_MAX | game::mirror::FACE_Y_MIN), 0);
        // The eastern chunk meets its neighbour at its low x face and the western one at its high
        // x face, so those faces must be flagged.
        EXPECT_NE(e.faces & (e.pos == east ? game::mirror::FACE_X_MIN : game::mirror::FACE_X_MAX), 0);
    }
    for (const BlockWrite& w : fire_bench_fuel_blocks(FireFuel::Leaves))
        if (w.pos.z >= 0) {
            ASSERT_EQ(world.block_at(w.pos), w.block);
        }
    for (std::size_t i = 0; i < b.cells.size(); ++i)
        if (b.cells[i].z >= 0) {
            ASSERT_EQ(world.block_at(b.cells[i]), b.lit[i] ? BLOCK_FIRE : BLOCK_AIR) << i;
        }

    events.clear();
    fire_bench_stamp(b, world, events);
    EXPECT_TRUE(events.empty());  // stamped already

    // The churn writes its flips where chunks are mirrored, one soft event each.
    ASSERT_TRUE(fire_bench_churn(b, 1));
    std::vector<voxel_core::ChunkPos> changed;
    fire_bench_write_toggles(b, world, changed, events);
    ASSERT_FALSE(events.empty());
    // The 60 flips are gathered by chunk, so two mirrored chunks can give at most two events.
    EXPECT_LE(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(e.kind, game::mirror::ChunkEventKind::SoftChanged);
    for (const std::uint32_t i : b.toggles)
        if (b.cells[i].z >= 0) {
            EXPECT_EQ(world.block_at(b.cells[i]), b.lit[i] ? BLOCK_FIRE : BLOCK_AIR) << i;
        }

    // A chunk that comes back fresh is written again with the cells as they burn now.
    world.remove_chunk(east);
    events.clear();
    // Stamping while the chunk is gone sends nothing. After its return one event follows, for that
    // chunk alone; the western one still counts as written.
    fire_bench_stamp(b, world, events);
    EXPECT_TRUE(events.empty());
    world.insert_chunk(east, std::make_shared<const voxel_core::Chunk>());
    fire_bench_stamp(b, world, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pos, east);
    for (std::size_t i = 0; i < b.cells.size(); ++i)
        if (b.cells[i].z >= 0 && b.cells[i].x >= 0) {
            // The churn has changed lit since the first stamp, so this fails if the stamp repeats
            // the starting pattern.
            ASSERT_EQ(world.block_at(b.cells[i]), b.lit[i] ? BLOCK_FIRE : BLOCK_AIR) << i;
        }

    // Flips that all fall in chunks not mirrored send nothing.
    game::mirror::ClientWorld empty;
    ASSERT_TRUE(fire_bench_churn(b, 2));
    events.clear();
    // The flips exist in the bench even though no chunk can take them. The changed list is handed
    // in again without being cleared here and must still come out empty.
    fire_bench_write_toggles(b, empty, changed, events);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(changed.empty());
}

}  // namespace

}  // namespace client_bench_kinds_fire_test
