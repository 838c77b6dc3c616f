/*
 * Tests the blasts of the destruction benchmark, which fire by the clock and report broken cells,
 * one effect and chunk events. A fixture carries state between calls (the number of the last blast
 * and a counter for each site), so a test feeds one fixture rising times and starts a new one for
 * a fresh run. In synthetic mode the breaks are made up and the world is left alone; in digging
 * mode blocks are really removed. The last test covers the upkeep that puts fixture cells back
 * into returned chunks.
 */
#include <gtest/gtest.h>

#include <memory>

#include "client/bench_kinds/destruction.hpp"
#include "voxel_core/chunk.hpp"

namespace client_bench_kinds_destruction_test {

namespace {

using namespace client::bench_kinds;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

BenchFixture synthetic(std::vector<BlockPos> sites) { return make_bench_fixture(std::move(sites), {}, 0.5f, false); }

// World positions are reduced to local ones, so the chunk position is lost here; the caller has to
// insert the chunk where its blocks belong, for example y 64 in chunk y 64 / 32 = 2.
std::shared_ptr<const voxel_core::Chunk> chunk_with(std::initializer_list<BlockWrite> blocks) {
    auto c = std::make_shared<voxel_core::Chunk>();
    for (const BlockWrite& b : blocks) (void)voxel_core::chunk_set_block(*c, voxel_core::local_pos_of(b.pos), b.block);
    return c;
}

TEST(BenchDestruction, SyntheticBlastSendsFortyNineBreaksAndOneFx) {
    BenchFixture f = synthetic({{10, 64, 20}});
    ClientWorld world;
    world.insert_chunk({0, 2, 0}, chunk_with({{{10, 64, 20}, 5}}));
    const auto blast = destruction_blast(f, 0.0f, &world);
    ASSERT_TRUE(blast.has_value());
    EXPECT_EQ(blast->number, 1u);  // the first frame blasts
    ASSERT_EQ(blast->broken.size(), 49u);
    EXPECT_TRUE(blast->chunk_events.empty());
    std::size_t i = 0;
    // The order of the breaks is part of the check: dz is the outer loop and dx the inner, which
    // puts the centre at index 3 * 7 + 3 = 24.
    for (std::int32_t dz = -3; dz <= 3; ++dz)
        for (std::int32_t dx = -3; dx <= 3; ++dx, ++i) {
            const auto& m = blast->broken[i];
            EXPECT_EQ(m.pos, (BlockPos{10 + dx, 64, 20 + dz}));
            EXPECT_EQ(m.actor, static_cast<std::uint32_t>(-255));
            constexpr std::uint16_t IDS[3] = {1, 2, 3};
            // % keeps the sign of its left side in C++, so 3 is added before the second %. For dx
            // = -3 and dz = -1, -4 % 3 is -1, which becomes 2 and selects block 3.
            EXPECT_EQ(m.block, IDS[((dx + dz) % 3 + 3) % 3]) << dx << " " << dz;
        }
    EXPECT_EQ(blast->broken[24].block, 1);  // the centre: (0 + 0) mod 3
    EXPECT_EQ(blast->fx.kind, FX_BLAST);
    EXPECT_EQ(blast->fx.value, 1);
    EXPECT_EQ(blast->fx.pos, (BlockPos{10, 64, 20}));
    EXPECT_EQ(world.block_at({10, 64, 20}), 5);  // the world is not touched
}

TEST(BenchDestruction, BlastsFollowTheClockAndWalkTheSites) {
    std::vector<BlockPos> sites;
    for (std::int32_t i = 0; i < 20; ++i) sites.push_back({i * 10, 64, 0});
    BenchFixture f = synthetic(sites);
    struct Step {
        float t;
        std::optional<std::uint32_t> number;  // none: no blast this frame
        std::size_t site;
    };
    // The number is the count of whole 0.5 s periods plus one, and the site is (number - 1) / 7,
    // held at the last one. 3.49 s gives blast 7 at site 0, and 3.5 s gives blast 8 at site 1. At
    // 70 s, 140 / 7 = 20 is past the end, so site 19 stays. The steps share one fixture and must
    // run in this order.
    const Step steps[] = {
        {0.0f, 1, 0},     {0.2f, std::nullopt, 0}, {0.5f, 2, 0},   {3.49f, 7, 0},  {3.5f, 8, 1},
        {3.6f, std::nullopt, 1}, {69.9f, 140, 19}, {70.0f, 141, 19}, {500.0f, 1001, 19},  // a stall: one blast
    };
    for (const Step& s : steps) {
        const auto blast = destruction_blast(f, s.t, nullptr);
        ASSERT_EQ(blast.has_value(), s.number.has_value()) << s.t;
        if (!blast) continue;
        EXPECT_EQ(blast->number, *s.number) << s.t;
        EXPECT_EQ(blast->site, s.site) << s.t;
        EXPECT_EQ(blast->fx.pos.x, sites[s.site].x) << s.t;
    }
    // 0.5 s blasts over 20 sites: each of them gets 7 in the first 70 s.
    BenchFixture g = synthetic(sites);
    std::vector<int> per_site(20);
    // 4200 frames cover 70 s at 60 a second, which makes 140 blasts, or 7 for each of the 20
    // sites.
    for (int frame = 0; frame < 70 * 60; ++frame)
        if (const auto blast = destruction_blast(g, static_cast<float>(frame) / 60.0f, nullptr)) ++per_site[blast->site];
    EXPECT_EQ(per_site, std::vector<int>(20, 7));
}

TEST(BenchDestruction, NoSitesNoBlast) {
    BenchFixture f = synthetic({});
    for (const float t : {0.0f, 1.0f, 100.0f}) EXPECT_FALSE(destruction_blast(f, t, nullptr).has_value()) << t;
    EXPECT_EQ(f.last_blast, 0u);
}

TEST(BenchDestruction, DiggingRemovesOnlySolidCellsOneLayerDeeperEachTime) {
    BenchFixture f = make_bench_fixture({{8, 40, 8}}, {}, 2.0f, true);
    ClientWorld world;
    // Layer 39 holds stone on the cells with x < 8 and air elsewhere (half the square, 21 of 49).
    auto c = std::make_shared<voxel_core::Chunk>();
    // The square around x = 8 spans x 5 to 11, so the stone covers the columns 5, 6 and 7: 3 * 7 =
    // 21 cells of the layer.
    for (std::int32_t y = 30; y < 40; ++y)
        for (std::int32_t z = 0; z < 32; ++z)
            for (std::int32_t x = 0; x < 8; ++x) (void)voxel_core::chunk_set_block(*c, voxel_core::local_pos_of({x, y, z}), 1);
    world.insert_chunk({0, 1, 0}, c);

    const auto first = destruction_blast(f, 0.0f, &world);
    ASSERT_TRUE(first.has_value());
    // The site's own y is 40, and the first dig takes the layer just below it.
    EXPECT_EQ(first->fx.pos, (BlockPos{8, 39, 8}));
    ASSERT_EQ(first->broken.size(), 49u);
    std::size_t solid = 0;
    for (const auto& m : first->broken) {
        EXPECT_EQ(m.pos.y, 39);
        // The message names the block that was there before the blast, and air cells are reported
        // as 0 instead of being left out, which keeps the count at 49.
        EXPECT_EQ(m.block, m.pos.x < 8 ? 1 : 0) << m.pos.x;
        solid += m.block != 0;
        EXPECT_EQ(world.block_at(m.pos), 0);
    }
    EXPECT_EQ(solid, 21u);
    // Events follow the cells that really changed, one for each of the 21, all naming the same
    // chunk.
    ASSERT_EQ(first->chunk_events.size(), 21u);
    for (const auto& e : first->chunk_events) {
        EXPECT_EQ(e.kind, ChunkEventKind::Changed);
        EXPECT_EQ(e.pos, (voxel_core::ChunkPos{0, 1, 0}));
    }
    const auto second = destruction_blast(f, 2.0f, &world);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->fx.pos.y, 38);
    // The counter has gone up once per blast at this site, matching the step from layer 39 to 38.
    EXPECT_EQ(f.site_counters, std::vector<std::uint32_t>{2});
    // A site whose chunk is not mirrored breaks nothing but still says so.
    BenchFixture far = make_bench_fixture({{1000, 40, 1000}}, {}, 2.0f, true);
    const auto none = destruction_blast(far, 0.0f, &world);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->broken.size(), 49u);
    EXPECT_TRUE(none->chunk_events.empty());
    for (const auto& m : none->broken) EXPECT_EQ(m.block, 0);
}

TEST(BenchDestruction, HoldRewritesOnlyChunksThatLostTheirFirstCell) {
    // With chunks 32 wide, x = 1 and 2 share chunk 0, 40 falls in chunk 1 and 70 in chunk 2, hence
    // three groups. Chunk 2 is not put into the world, so the hold has to pass over it without an
    // event.
    const BlockWrite cells[] = {{{1, 65, 1}, 26}, {{2, 65, 1}, 26}, {{40, 65, 1}, 26}, {{70, 65, 1}, 26}};
    const BenchFixture f = make_bench_fixture({{0, 64, 0}}, cells, 0.5f, false);
    ASSERT_EQ(f.cells.size(), 3u);
    ClientWorld world;
    world.insert_chunk({0, 2, 0}, chunk_with({}));                            // came back without its cells
    world.insert_chunk({1, 2, 0}, chunk_with({{{40, 65, 1}, 26}}));          // first cell in place
    std::vector<game::mirror::ChunkEvent> events;
    destruction_hold(f, world, events);
    ASSERT_EQ(events.size(), 1u);
    // Two cells were restored, but the chunk gets a single event.
    EXPECT_EQ(events[0], (game::mirror::ChunkEvent{ChunkEventKind::Changed, 0, {0, 2, 0}, 0}));
    EXPECT_EQ(world.block_at({1, 65, 1}), 26);
    EXPECT_EQ(world.block_at({2, 65, 1}), 26);
    events.clear();
    destruction_hold(f, world, events);  // now in place: left alone
    EXPECT_TRUE(events.empty());
}

}  // namespace

}  // namespace client_bench_kinds_destruction_test
