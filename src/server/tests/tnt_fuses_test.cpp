// TNT fuses: groups of fuses that burn out together, the blast budget, stale and far fuses.
#include <gtest/gtest.h>

#include <vector>

#include "server/tnt/tnt.hpp"

namespace server_tnt_fuses_test {

namespace {

using server::tnt::BlastFn;
using server::tnt::DueItem;
using server::tnt::Tnt;
using voxel_core::BlockPos;
using voxel_core::schedule::DueItemKind;
using voxel_core::schedule::Schedule;

DueItem fuse(BlockPos p, std::uint64_t due) {
    return DueItem{due, 0, voxel_core::chunk_pos_of(p),
                   static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p))),
                   static_cast<std::uint8_t>(DueItemKind::Fuse)};
}

struct Blasts final : BlastFn {
    struct Call {
        BlockPos centre;
        std::uint32_t count;
    };
    std::uint64_t blast(BlockPos centre, std::uint32_t count) override {
        calls.push_back({centre, count});
        return samples;
    }
    bool lit_at(BlockPos cell) const override {
        for (const BlockPos& u : unlit)
            if (u == cell) return false;
        return true;
    }
    bool far(voxel_core::ChunkPos chunk) const override { return chunk.x >= far_from; }
    std::vector<Call> calls;
    std::vector<BlockPos> unlit;
    std::uint64_t samples = 40000;
    std::int32_t far_from = 1000;
};

TEST(TntFuses, GroupCostsAreTheRaysTimesTheSamplesOfTheRadius) {
    EXPECT_EQ(server::tnt::fuse_group_cost(1), 55432u);
    EXPECT_EQ(server::tnt::fuse_group_cost(2), 109512u);
    EXPECT_EQ(server::tnt::fuse_group_cost(5), 109512u);
}

TEST(TntFuses, FusesOfOneCubeAndTickGoOffTogetherAtTheLowest) {
    Tnt tnt;
    Schedule schedule;
    Blasts fn;
    held_fuses(tnt, {fuse({1, 5, 1}, 10), fuse({2, 4, 1}, 10)}, schedule, fn, 10);
    ASSERT_EQ(fn.calls.size(), 1u);
    EXPECT_EQ(fn.calls[0].centre, (BlockPos{2, 4, 1}));
    EXPECT_EQ(fn.calls[0].count, 2u);
    EXPECT_EQ(tnt.blasts, 1u);
    EXPECT_EQ(tnt.merged_fuses, 1u);
    EXPECT_EQ(tnt.exploded_cells.size(), 2u);
    EXPECT_TRUE(tnt.fuse_groups.empty());
    EXPECT_TRUE(tnt.held_fuse_list.empty());
    // One tick apart they are two blasts of one.
    Tnt apart;
    Blasts fn2;
    held_fuses(apart, {fuse({1, 5, 1}, 10)}, schedule, fn2, 10);
    held_fuses(apart, {fuse({2, 4, 1}, 11)}, schedule, fn2, 11);
    ASSERT_EQ(fn2.calls.size(), 2u);
    EXPECT_EQ(fn2.calls[0].count, 1u);
    EXPECT_EQ(fn2.calls[1].count, 1u);
    EXPECT_EQ(apart.exploded_cells, (std::vector<BlockPos>{{2, 4, 1}})) << "emptied each tick";
}

TEST(TntFuses, OverTheBudgetGroupsWaitAndStaleOrFarFusesNeverExplode) {
    Tnt tnt;
    Schedule schedule;
    Blasts fn;
    fn.samples = 109512;
    // Two groups of two in different cubes: the second does not fit this tick.
    held_fuses(tnt, {fuse({0, 0, 0}, 5), fuse({1, 0, 0}, 5), fuse({8, 0, 0}, 5), fuse({9, 0, 0}, 5)}, schedule, fn, 5);
    EXPECT_EQ(fn.calls.size(), 1u);
    EXPECT_EQ(tnt.fuse_groups.size(), 1u);
    EXPECT_EQ(tnt.held_fuse_list.size(), 2u);
    EXPECT_EQ(tnt.deferred, 1u);
    held_fuses(tnt, {}, schedule, fn, 6);
    EXPECT_EQ(fn.calls.size(), 2u);
    EXPECT_EQ(fn.calls[1].centre, (BlockPos{8, 0, 0}));
    EXPECT_EQ(tnt.age_max, 1u);

    // A fuse whose TNT was broken is stale.
    fn.unlit = {{20, 0, 0}};
    held_fuses(tnt, {fuse({20, 0, 0}, 7)}, schedule, fn, 7);
    EXPECT_EQ(fn.calls.size(), 2u);
    EXPECT_EQ(tnt.stale, 1u);
    // Beyond the simulated area the fuse goes back to the schedule with its due tick.
    fn.far_from = 2;
    held_fuses(tnt, {fuse({70, 0, 0}, 8)}, schedule, fn, 8);
    EXPECT_EQ(fn.calls.size(), 2u);
    EXPECT_EQ(tnt.put_back, 1u);
    EXPECT_TRUE(schedule.contains({2, 0, 0}, static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of({70, 0, 0}))),
                                  DueItemKind::Fuse));
    EXPECT_EQ(tnt.pending_cost, 0u);
}

// The merged count is of fuses that went off in one blast with another: a stale fuse merged
// with nothing, and a far group that comes due again is counted once, when it goes off.
TEST(TntFuses, MergedCountsOnlyTheFusesThatWentOffTogether) {
    struct Case {
        const char* name;
        std::vector<BlockPos> unlit;
        bool far_first;
        std::size_t blasts;
        std::uint64_t merged;
    };
    const std::vector<Case> cases = {
        {"both lit", {}, false, 1, 1},
        {"one stale", {{1, 0, 0}}, false, 1, 0},
        {"both stale", {{0, 0, 0}, {1, 0, 0}}, false, 0, 0},
        {"far, then near", {}, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tnt tnt;
        Schedule schedule;
        Blasts fn;
        fn.unlit = c.unlit;
        if (c.far_first) fn.far_from = 0;
        held_fuses(tnt, {fuse({0, 0, 0}, 5), fuse({1, 0, 0}, 5)}, schedule, fn, 5);
        if (c.far_first) {
            ASSERT_EQ(tnt.put_back, 2u);
            fn.far_from = 1000;
            // The schedule hands the fuses out again with their due tick, holding them no more.
            Schedule handed_out;
            held_fuses(tnt, {fuse({0, 0, 0}, 5), fuse({1, 0, 0}, 5)}, handed_out, fn, 6);
        }
        EXPECT_EQ(fn.calls.size(), c.blasts);
        EXPECT_EQ(tnt.merged_fuses, c.merged);
    }
}

// Held groups saved mid-wait and queued again go off on the ticks they would have without the
// restart, the rows of the blast class carried with them.
TEST(TntFuses, HeldGroupsThroughTheQueuedSectionGoOffOnTheSameTicks) {
    const std::vector<DueItem> due = {fuse({0, 0, 0}, 5), fuse({8, 0, 0}, 5), fuse({16, 0, 0}, 5), fuse({17, 1, 0}, 5)};
    Schedule schedule;
    Tnt kept;
    Blasts kept_fn;
    kept_fn.samples = 55432;
    held_fuses(kept, due, schedule, kept_fn, 5);
    ASSERT_EQ(kept.fuse_groups.size(), 2u) << "one group went off, two wait";

    server::persistence::QueuedSection section;
    section.save_tick = 5;
    server::tnt::collect_held_blasts(kept, 5, section);
    ASSERT_EQ(section.blasts.size(), 3u);
    EXPECT_EQ(section.blasts[0], (server::persistence::BlastEntry{8, 0, 0, 1, 55432, 0}));
    EXPECT_EQ(section.blasts[1][3], 2) << "the two fuses of one cube are one group";
    // Restored 100 ticks later in the save's own clock: the same tick numbers.
    Tnt restored;
    EXPECT_EQ(server::tnt::restore_held_blasts(restored, section), 0u);
    EXPECT_EQ(restored.pending_cost, kept.pending_cost);
    Blasts restored_fn;
    restored_fn.samples = 55432;
    for (std::uint64_t t = 6; t < 9; ++t) {
        held_fuses(kept, {}, schedule, kept_fn, t);
        held_fuses(restored, {}, schedule, restored_fn, t);
        EXPECT_EQ(restored_fn.calls.size() + 1, kept_fn.calls.size()) << "tick " << t;
        EXPECT_EQ(restored.fuse_groups.size(), kept.fuse_groups.size()) << "tick " << t;
    }
    ASSERT_EQ(restored_fn.calls.size(), 2u);
    EXPECT_EQ(restored_fn.calls[1].centre, (BlockPos{16, 0, 0}));
    EXPECT_EQ(restored_fn.calls[1].count, 2u);

    // Entries that break the group rules are dropped one by one; the groups around them stay.
    server::persistence::QueuedSection bad;
    bad.save_tick = 3;
    bad.blasts = {{0, 0, 0, 2, 109512, -1},  {1, 0, 0, 2, 109512, 4},  // delays differ
                  {9, 0, 0, 1, 200000, 0},   {12, 0, 0, 65, 55432, 0},  // cost too high, group too large
                  {4, 0, 0, 2, 109512, -2},  {7, 1, 0, 2, 109512, -2},  // one cube, kept
                  {40, 0, 0, 1, 55432, 2}};
    Tnt t;
    EXPECT_EQ(server::tnt::restore_held_blasts(t, bad), 4u);
    ASSERT_EQ(t.fuse_groups.size(), 2u);
    EXPECT_EQ(t.fuse_groups[0].count, 2u);
    EXPECT_EQ(t.held_fuse_list[0].due, 1u);
    EXPECT_EQ(t.held_fuse_list.back().due, 5u);
    EXPECT_EQ(t.pending_cost, 109512u + 55432u);
}

}  // namespace

}  // namespace server_tnt_fuses_test
