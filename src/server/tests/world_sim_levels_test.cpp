/*
 * Checks how anchors, which are the columns of players, requested chunks or a pin, decide what is
 * simulated and what happens to scheduled work elsewhere. The direct tests call rebuild_sim_levels
 * on hand-made levels and, where parking matters, pass a schedule and a tick. The plugin tests run
 * the systems by hand in the order the data flows: update_sim_levels finds the anchors,
 * drr_labels_system passes them to SimRegions, schedule_events_system turns block events into due
 * items, and drr_schedule_system hands out or parks what has come due. Distances are in chunks,
 * the larger of the x and z offsets.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/app.hpp"
#include "game/protocol/messages.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/columns.hpp"
#include "server/world/player_role.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/schedule/rows.hpp"

namespace server::world::world_sim_levels_test {
namespace {

using voxel_core::ChunkPos;
using voxel_core::world::NO_ANCHOR;

SimLevels levels_on(std::uint8_t d) {
    SimLevels l;
    l.enabled = true;
    l.distance = d;
    return l;
}

// The levels at distance 8 with the schedule, their systems ordered, at tick 100.
struct LevelsApp {
    engine::App app;
    LevelsApp() {
        app.add_plugin(SimLevelsPlugin{8});
        app.add_plugin(SchedulePlugin{});
        // A fatal assertion cannot be used in a constructor, so a failed ordering is reported here
        // and the test goes on.
        EXPECT_TRUE(app.prepare());
        app.world().insert_resource(runtime::SimTick{100});
    }
};

// A fuse lit at the origin's column at tick 100 and due by 356: with no anchor there it is parked,
// never handed out to be put back again and again.
void expect_a_lit_fuse_parked(engine::World& w) {
    // The event must pass through schedule_events_system while the tick is still 100, since the
    // fuse's due tick is counted from then. Moving the tick to 356 covers a delay of up to 256
    // ticks.
    w.resource_mut<BlockEvents>().events.push_back({0, 64, 0, voxel_core::blocks::TNT_LIT, 0});
    schedule_events_system(w);
    w.resource_mut<runtime::SimTick>().value = 356;
    drr_schedule_system(w);
    // Both halves matter: nothing is handed out, and the fuse is counted as parked, so it has not
    // simply been lost.
    EXPECT_TRUE(w.resource<DueItems>().items.empty());
    EXPECT_EQ(w.resource<SimLevels>().paused_work, 1u);
}

TEST(WorldSimLevelsTest, LevelByDistanceAtD8) {
    SimLevels l = levels_on(8);
    const std::vector<ColumnPos> players{{0, 0}};
    ASSERT_TRUE(rebuild_sim_levels(l, players, {}, nullptr, 0));
    // The offsets 6, 7, 8 and 9 fall on both sides of each border: active up to 6, slow at 7 and
    // 8, paused from 9. Corners count by their larger offset, so (-6, 6) is still active.
    const std::pair<ColumnPos, SimLevel> cases[] = {
        {{6, 0}, SimLevel::Active}, {{-6, 6}, SimLevel::Active}, {{7, 0}, SimLevel::Slow},
        {{0, -8}, SimLevel::Slow},  {{9, 0}, SimLevel::Paused},  {{9, -9}, SimLevel::Paused},
    };
    for (const auto& [col, level] : cases) {
        EXPECT_EQ(l.level_at(col), level) << col.x << "," << col.z;
    }
    EXPECT_TRUE(l.paused_at({9, 0}));
    EXPECT_FALSE(l.paused_at({8, 0}));
    // The position is in blocks: x -0.5 lies in chunk -1 and z 300 in chunk 9, so the nearest
    // anchor is 9 chunks away.
    EXPECT_EQ(l.sim_order_key(-0.5f, 300.0f), 9u * 16u);
}

TEST(WorldSimLevelsTest, OffAndEmpty) {
    SimLevels off;
    const std::vector<ColumnPos> players{{5, 5}};
    EXPECT_TRUE(rebuild_sim_levels(off, players, {{1, 0, 1}}, nullptr, 0)) << "off: the anchors are still kept";
    // The requested chunk loses its y and becomes column (1, 1), and the result is sorted, not in
    // order of arrival.
    EXPECT_EQ(off.columns, (std::vector<ColumnPos>{{1, 1}, {5, 5}}));
    EXPECT_TRUE(off.labels.empty());
    EXPECT_FALSE(rebuild_sim_levels(off, players, {{1, 0, 1}}, nullptr, 0));
    // With the levels off, each column counts as being at an anchor, however far away it is.
    EXPECT_EQ(off.nearest_anchor({1000, -1000}), (NearestAnchor{0, 0}));
    EXPECT_EQ(off.level_at({1000, -1000}), SimLevel::Active);

    SimLevels on = levels_on(8);
    rebuild_sim_levels(on, {}, {}, nullptr, 0);
    // Levels switched on without an anchor are the opposite case: the distance is the NO_ANCHOR
    // marker and the column is paused, while the region falls back to 0.
    EXPECT_EQ(on.nearest_anchor({0, 0}), (NearestAnchor{NO_ANCHOR, NO_ANCHOR}));
    EXPECT_EQ(on.level_at({0, 0}), SimLevel::Paused);
    EXPECT_EQ(on.region_of({0, 0}), 0u);
}

TEST(WorldSimLevelsTest, AnchorsFromPlayersPinAndRequests) {
    SimLevels l = levels_on(4);
    const std::vector<ColumnPos> players{{-1, 0}, {-1, 0}, {3, 3}};
    const RequestedChunks requested{{20, 0, 20}, {20, 3, 20}, {-50, 1, 0}};
    rebuild_sim_levels(l, players, requested, nullptr, 0);
    // The repeated player and the two requests in one column collapse into single anchors, sorted
    // by x.
    EXPECT_EQ(l.columns, (std::vector<ColumnPos>{{-50, 0}, {-1, 0}, {3, 3}, {20, 20}}));
    // At distance 4 anchors join up to 9 apart: (-1, 0) and (3, 3) are 4 apart and share label 1,
    // while (-50, 0) is 49 away and (20, 20) is 17 away.
    EXPECT_EQ(l.labels, (std::vector<std::uint32_t>{0, 1, 1, 2}));
    l.pin = ColumnPos{100, 100};
    // Players and requests are the same as before, so dirty marks that the settings have changed.
    l.dirty = true;
    rebuild_sim_levels(l, players, requested, nullptr, 0);
    EXPECT_EQ(l.columns, (std::vector<ColumnPos>{{-1, 0}, {3, 3}, {100, 100}})) << "the pin replaces the requests";
}

TEST(WorldSimLevelsTest, LabelsJoinWithinTwoDPlusOne) {
    SimLevels l = levels_on(8);
    // With distance 8 the limit is 2 * 8 + 1 = 17, so 17 joins and 18 does not.
    const std::vector<ColumnPos> join{{0, 0}, {17, 0}};
    rebuild_sim_levels(l, join, {}, nullptr, 0);
    EXPECT_EQ(l.labels, (std::vector<std::uint32_t>{0, 0}));
    const std::vector<ColumnPos> apart{{0, 0}, {18, 0}};
    rebuild_sim_levels(l, apart, {}, nullptr, 0);
    EXPECT_EQ(l.labels, (std::vector<std::uint32_t>{0, 1}));
    // A column takes the label of its nearest anchor: (17, 0) is 1 from the second and 17 from the
    // first.
    EXPECT_EQ(l.region_of({17, 0}), 1u);
    // Joining carries through a chain: the outer two are 18 apart, but each is 9 from the middle
    // one.
    const std::vector<ColumnPos> linked{{0, 0}, {9, 5}, {18, 0}};
    rebuild_sim_levels(l, linked, {}, nullptr, 0);
    EXPECT_EQ(l.labels, (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(WorldSimLevelsTest, UnchangedAnchorsDoNoWork) {
    SimLevels l = levels_on(8);
    voxel_core::schedule::Schedule schedule;
    schedule.push(ChunkPos{50, 0, 0}, 0, voxel_core::schedule::DueItemKind::Fire, 1);
    // Parked at tick 1, when the item is due; the credit checked below is counted from here.
    schedule.pause_chunk(ChunkPos{50, 0, 0}, 1);
    const std::vector<ColumnPos> players{{0, 0}};
    EXPECT_TRUE(rebuild_sim_levels(l, players, {}, &schedule, 2));
    EXPECT_EQ(l.transitions, 1u);
    // A planted wrong label shows whether the next call recomputed anything.
    l.labels = {77};  // would be recomputed by a rebuild
    EXPECT_FALSE(rebuild_sim_levels(l, players, {}, &schedule, 3));
    EXPECT_EQ(l.transitions, 1u);
    EXPECT_EQ(l.labels, (std::vector<std::uint32_t>{77}));
    EXPECT_TRUE(schedule.find(ChunkPos{50, 0, 0})->paused);

    // The player walks over: the parked chunk wakes with credit.
    const std::vector<ColumnPos> near{{45, 0}};
    EXPECT_TRUE(rebuild_sim_levels(l, near, {}, &schedule, 10));
    EXPECT_FALSE(schedule.find(ChunkPos{50, 0, 0})->paused);
    EXPECT_EQ(l.resumes, 1u);
    // Parked at tick 1 and woken at tick 10, so the item is credited with 9 ticks of waiting.
    EXPECT_EQ(schedule.find(ChunkPos{50, 0, 0})->credit.at({0, 1}), 9u);

    // Switched off by the developer: everything parked wakes.
    schedule.pause_chunk(ChunkPos{50, 0, 0}, 10);
    l.enabled = false;
    l.dirty = true;
    // The player has not moved, so it is the dirty flag that makes this call do its work.
    EXPECT_TRUE(rebuild_sim_levels(l, near, {}, &schedule, 12));
    EXPECT_EQ(l.columns, near);
    EXPECT_TRUE(l.labels.empty());
    EXPECT_EQ(l.resumes, 2u);
}

// Work saved parked in a run with a distance and loaded into one without: nothing would ever
// park or wake it again but the first player to arrive.
TEST(WorldSimLevelsTest, ParkedWorkWakesWhenAPlayerArrivesWithTheDistanceUnlimited) {
    SimLevels off;
    voxel_core::schedule::Schedule schedule;
    const ChunkPos far{300, 2, -300};
    // The rows hold delays relative to tick 5: the item in cell 7 falls due at 5 + 4 = 9 and the
    // fuse in cell 8 at 5 + 100 = 105.
    voxel_core::schedule::schedule_restore_rows(schedule, far, 5,
                                                std::vector<voxel_core::schedule::ScheduleRow>{{4, 0, 7, 1, 1}, {100, 0, 8, 0, 1}});
    ASSERT_TRUE(schedule.find(far)->paused);
    EXPECT_FALSE(rebuild_sim_levels(off, {}, {}, &schedule, 6)) << "nobody there yet";
    EXPECT_TRUE(schedule.find(far)->paused);

    const std::vector<ColumnPos> arrived{{0, 0}};
    // The player is 300 chunks away, but without a distance limit everything is near enough to
    // wake.
    EXPECT_TRUE(rebuild_sim_levels(off, arrived, {}, &schedule, 20));
    EXPECT_FALSE(schedule.find(far)->paused);
    EXPECT_EQ(off.resumes, 2u) << "counted in items, not chunks";
    std::vector<voxel_core::schedule::DueItem> out;
    std::vector<voxel_core::schedule::BlockEvent> none;
    schedule.tick(none, nullptr, {}, 0, 20, out);
    ASSERT_EQ(out.size(), 1u) << "the fuse is not due before tick 105";
    EXPECT_EQ(out[0].cell, 7u);
    // Woken at tick 20 after falling due at tick 9: 20 - 9 = 11.
    EXPECT_EQ(out[0].credit, 11u) << "the wait since it fell due at tick 9";
    EXPECT_TRUE(schedule.contains(far, 8, voxel_core::schedule::DueItemKind::Fuse));
}

TEST(WorldSimLevelsTest, PluginSystemsFeedRegionsAndSchedule) {
    engine::App app;
    app.add_plugin(SimLevelsPlugin{8});
    app.add_plugin(SchedulePlugin{});
    ASSERT_TRUE(app.prepare()) << "the systems order without cycles";
    auto& w = app.world();
    w.insert_resource(runtime::SimTick{100});
    w.insert_resource(runtime::SimTimings{});
    game::protocol::PlayerState near;
    near.pos = {-0.5f, 70.0f, 3.0f};
    w.spawn(near);
    game::protocol::PlayerState nan_player;
    // The x that is not a number must end up in a usable column: it is taken as 0, while z 1000
    // gives 1000 / 32, which is 31.
    nan_player.pos = {std::nanf(""), 0.0f, 1000.0f};
    w.spawn(nan_player);

    // The order matters: the labels step passes on what the update has just found.
    update_sim_levels(w);
    drr_labels_system(w);
    const auto& levels = w.resource<SimLevels>();
    EXPECT_EQ(levels.columns, (std::vector<ColumnPos>{{-1, 0}, {0, 31}}));
    const auto& regions = w.resource<SimRegions>();
    EXPECT_TRUE(regions.anchor_mode);
    EXPECT_EQ(regions.anchors, levels.columns);
    // The two anchors are 31 apart, more than the 17 that would join them.
    EXPECT_EQ(regions.labels, (std::vector<std::uint32_t>{0, 1}));

    auto& events = w.resource_mut<BlockEvents>();
    events.events.push_back({0, 64, 0, voxel_core::blocks::TNT_LIT, 0});
    // Block 9 * 32 lies in chunk column 9, which is 10 from the nearest anchor at (-1, 0) and so
    // paused. The fuse at x 0 is 1 away and runs.
    events.events.push_back({9 * 32, 64, 0, voxel_core::blocks::TNT_LIT, 0});
    schedule_events_system(w);
    EXPECT_TRUE(w.resource<BlockEvents>().events.empty());
    w.resource_mut<runtime::SimTick>().value = 356;
    drr_schedule_system(w);
    const auto& due = w.resource<DueItems>().items;
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].chunk, (ChunkPos{0, 2, 0}));
    EXPECT_EQ(w.resource<SimLevels>().paused_work, 1u) << "the far fuse is parked";
    // The schedule system ran once and left one timing sample.
    EXPECT_EQ(w.resource<runtime::SimTimings>().phase_ms[runtime::span_index(runtime::Span::Schedule)].size(), 1u);

    const auto metrics = schedule_metrics(w);
    ASSERT_NE(metrics.find("fuse"), nullptr);
    // Both fuses count as scheduled; the near one has run, and the parked one stays pending
    // without counting as backlog.
    EXPECT_EQ(metrics.find("fuse")->find("scheduled")->as_u64(), 2u);
    EXPECT_EQ(metrics.find("fuse")->find("run")->as_u64(), 1u);
    EXPECT_EQ(metrics.find("fuse")->find("pending")->as_u64(), 1u);
    EXPECT_EQ(metrics.find("due_backlog")->as_u64(), 0u) << "the parked item is not backlog";
}

// A server with the levels on and nobody on yet has no anchor: every column is paused, so a lit
// fuse is parked from its first tick rather than handed out to be put back again and again.
TEST(WorldSimLevelsTest, NoAnchorYetPausesEveryColumn) {
    LevelsApp levels;
    auto& w = levels.app.world();
    update_sim_levels(w);
    drr_labels_system(w);
    EXPECT_EQ(w.resource<SimLevels>().transitions, 0u) << "no anchor came or went";
    // The mode stays on with an empty list, so "no anchors" can be told apart from "levels off".
    EXPECT_TRUE(w.resource<SimRegions>().anchor_mode);
    EXPECT_TRUE(w.resource<SimRegions>().anchors.empty());
    expect_a_lit_fuse_parked(w);
}

// A spectator watches without playing: it keeps no column alive, and a lit fuse beside it is
// parked as if nobody were on; once it is a player again its column is an anchor.
TEST(WorldSimLevelsTest, ASpectatorAnchorsNothing) {
    LevelsApp levels;
    auto& w = levels.app.world();
    game::protocol::PlayerState watcher;
    watcher.pos = {0.5f, 70.0f, 0.5f};
    // The watcher differs from a player only by the Spectator component, so removing that below is
    // enough to make it an anchor.
    const engine::Entity e = w.spawn(watcher, Spectator{});
    update_sim_levels(w);
    drr_labels_system(w);
    EXPECT_TRUE(w.resource<SimLevels>().columns.empty());
    expect_a_lit_fuse_parked(w);

    ASSERT_TRUE(w.remove<Spectator>(e).has_value());
    update_sim_levels(w);
    EXPECT_EQ(w.resource<SimLevels>().columns, (std::vector<ColumnPos>{{0, 0}}));
    EXPECT_EQ(w.resource<SimLevels>().resumes, 1u) << "the parked fuse wakes beside the player";
}

// No levels are installed and no system has run, so this checks that each counter is present from
// the start with 0, not missing until its first use.
TEST(WorldSimLevelsTest, ScheduleMetricsWhenEmpty) {
    engine::App app;
    app.add_plugin(SchedulePlugin{});
    const auto metrics = schedule_metrics(app.world());
    for (const char* kind : {"fuse", "fire", "rubble"}) {
        const auto* k = metrics.find(kind);
        ASSERT_NE(k, nullptr) << kind;
        ASSERT_TRUE(k->is_object());
        for (const char* key : {"scheduled", "run", "stale", "pending", "late_max"}) {
            EXPECT_EQ(k->find(key)->as_u64(), 0u) << kind << "." << key;
        }
    }
    for (const char* key : {"deferred", "age_max", "parked_wait_max", "due_backlog"}) {
        EXPECT_EQ(metrics.find(key)->as_u64(), 0u) << key;
    }
}

}  // namespace
}  // namespace server::world::world_sim_levels_test
