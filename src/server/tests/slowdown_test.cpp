/*
 * Checks the path from per-class work budgets to what players hear: the due and done costs of a
 * Drr are copied into rows indexed by region label and then by class, smoothed into a speed, and
 * sent to clients as notices. The first group calls sync_class and the Drr directly; the second
 * runs the systems on a small engine world whose resources the tests fill by hand. The host memory
 * watch shares the world helper but not the rows. Several tests depend on the order of their
 * steps, because stamps, speeds already sent and run counts carry over.
 */
#include "server/slowdown/slowdown.hpp"

#include <gtest/gtest.h>

#include "engine/log.hpp"
#include "engine/messages.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "server/debris/admit.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/fire/fire.hpp"
#include "server/players/client_session.hpp"
#include "server/tnt/tnt.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "server/tests/session_parts.hpp"

namespace server::runtime::slowdown_test {
namespace {

using voxel_core::fluid::Drr;

// A budget state after one tick in which each given label had twice `cost` due and let `cost` run.
Drr served_state(std::uint64_t ticks, std::vector<std::pair<std::uint32_t, std::uint64_t>> served) {
    Drr drr;
    // The tick count is set by hand because begin_tick is not run here. A test that passes the
    // same state twice therefore shows sync_class an unchanged stamp the second time.
    drr.ticks = ticks;
    for (auto [label, cost] : served) {
        auto& l = drr.grow_to(label);
        // Due work is double the done work so that the two cannot be mixed up in a check: cost 10
        // must arrive as {20, 10}.
        l.demand = 2 * cost;
        l.served_items = 1;
        l.served = cost;
    }
    return drr;
}

TEST(Slowdown, NewStampCopiesDueAndDoneCostAndGrowsRows) {
    slowdown::Slowdown s;
    const Drr drr = served_state(1, {{0, 10}, {5, 7}});
    EXPECT_TRUE(s.sync_class(2, drr, true));
    // Labels index the rows directly, so the highest label, 5, makes six rows.
    ASSERT_EQ(s.rows.size(), 6u);
    EXPECT_EQ(s.rows[0][2], (std::pair<std::uint64_t, std::uint64_t>{20, 10}));
    EXPECT_EQ(s.rows[5][2], (std::pair<std::uint64_t, std::uint64_t>{14, 7}));
    // Labels between with nothing served stay zero rows.
    EXPECT_EQ(s.rows[3][2], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(Slowdown, UnchangedStampKeepsOrClearsByFlag) {
    slowdown::Slowdown s;
    const Drr drr = served_state(4, {{1, 3}});
    ASSERT_TRUE(s.sync_class(0, drr, true));
    s.rows[1][1] = {9, 9};  // another class's column is never touched

    // The same Drr means the same stamp: the call reports nothing new, and the flag alone decides
    // whether the old figures {6, 3} survive.
    EXPECT_FALSE(s.sync_class(0, drr, true));
    EXPECT_EQ(s.rows[1][0], (std::pair<std::uint64_t, std::uint64_t>{6, 3}));

    // With the flag off, the column of class 0 goes back to zero, but the row stays because it
    // also carries the other classes.
    EXPECT_FALSE(s.sync_class(0, drr, false));
    EXPECT_EQ(s.rows[1][0], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(s.rows[1][1], (std::pair<std::uint64_t, std::uint64_t>{9, 9}));
}

TEST(Slowdown, ZeroCountersAddNoRow) {
    slowdown::Slowdown s;
    Drr drr = served_state(1, {});
    // The sync still returns true, since the stamp is new, yet a label whose counters are zero
    // must not make the rows grow to reach it.
    drr.grow_to(40);  // a label with nothing served
    EXPECT_TRUE(s.sync_class(6, drr, false));
    EXPECT_TRUE(s.rows.empty());
}

TEST(Slowdown, AdmissionCountsServedItemsAndTheTickMovesTheStamp) {
    Drr drr;
    // One entry per item: two for label 0, costing 10 + 5 = 15, and one for label 1, costing 20.
    const std::uint32_t labels[] = {0, 0, 1};
    drr.begin_tick(100, labels);
    ASSERT_TRUE(drr.try_admit(0, 10, false));
    ASSERT_TRUE(drr.try_admit(0, 5, false));
    ASSERT_TRUE(drr.try_admit(1, 20, false));
    EXPECT_EQ(drr.labels[0].served_items, 2u);
    EXPECT_EQ(drr.labels[0].served, 15u);
    const std::uint64_t stamp = drr.stamp();
    // Starting the next tick resets the counters, so their figures have to be read before it. The
    // changed stamp is how sync_class can tell fresh figures from old ones.
    drr.begin_tick(100, labels);
    EXPECT_NE(drr.stamp(), stamp);
    EXPECT_EQ(drr.labels[0].served_items, 0u);
}

}  // namespace
}  // namespace server::runtime::slowdown_test

namespace server::slowdown::slowdown_test {
namespace {

using game::replication::ToClients;
namespace wm = game::protocol::world_msg;

// One client standing at the origin of a world without simulation levels: region 0.
struct NoticeWorld {
    engine::World world;
    engine::Entity client;
    engine::MessageReader<ToClients<wm::WorldMsg>> notices;
    engine::MessageReader<ToClients<game::protocol::chat::ChatMsg>> chat;

    // The session requirements are registered before the client is spawned, so that it receives
    // every part, among them the chat session the memory test reads.
    NoticeWorld() {
        world.add_messages<ToClients<wm::WorldMsg>>();
        world.add_messages<ToClients<game::protocol::chat::ChatMsg>>();
        world.insert_resource(Slowdown{});
        world.insert_resource(HostRam{});
        const engine::Entity player = world.spawn(game::protocol::PlayerState{});
        server_test::require_session_parts(world);
        client = world.spawn(players::ClientSession{player});
    }
    // One evaluate step with `row` as region 0's due and done work; the notices it sent.
    std::vector<wm::Slowdown> tick(const Slowdown::Row& row) {
        Slowdown& s = world.resource_mut<Slowdown>();
        // The step counter is advanced here because only the sending step runs, not
        // slowdown_system. The assign below replaces all rows, so nothing of an earlier call
        // remains.
        ++s.tick;
        s.rows.assign(1, row);
        send_slowdown_notices(world);
        // The notices are read after the update and through a reader kept in the struct, so each
        // call returns those of its own step.
        world.update_messages();
        std::vector<wm::Slowdown> out;
        for (const auto& m : notices.read(world.resource<engine::Messages<ToClients<wm::WorldMsg>>>())) {
            if (const auto* n = std::get_if<wm::Slowdown>(&m.message.msg)) out.push_back(*n);
        }
        return out;
    }
};

TEST(SlowdownNotices, HalfTheWorkFallsBelow95AndNoticesComeAtMostEvery64Ticks) {
    NoticeWorld w;
    EXPECT_TRUE(w.tick({}).empty());  // rested: a client arriving there hears nothing
    // The client's record exists after this first step although no notice went out, and the loop
    // below dereferences it.
    ASSERT_TRUE(w.world.get<SlowSent>(w.client));
    Slowdown::Row half{};
    // Two units due and one done is a speed of 50 %, the value the smoothed speed falls towards.
    half[0] = {2, 1};
    std::vector<std::pair<int, wm::Slowdown>> heard;
    int below_at = 0;
    for (int t = 1; t <= 140; ++t) {
        for (const auto& n : w.tick(half)) heard.emplace_back(t, n);
        if (below_at == 0 && w.world.get<SlowSent>(w.client)->speeds[0].speed < 95.0f) below_at = t;
    }
    // 50 + 50 (63/64)^t first drops below 95 at t = 7.
    EXPECT_EQ(below_at, 7);
    // Leaving 100 is news at once (99); the flag then waits for the 64-tick gap.
    ASSERT_EQ(heard.size(), 3u);
    // After one step the speed is 50 + 50 × 63/64 = 99.2, sent as 99. At t = 65 it is about 67.96,
    // sent as 68 with the flag set; the crossing at t = 7 brought no notice of its own because the
    // last one was only 6 ticks old. After 129 the next could come at 193, past the end of the
    // loop.
    EXPECT_EQ(heard[0], (std::pair<int, wm::Slowdown>{1, {99, 0}}));
    EXPECT_EQ(heard[1], (std::pair<int, wm::Slowdown>{65, {68, 1}}));
    EXPECT_EQ(heard[2].first, 129);
    const Slowdown& s = w.world.resource<Slowdown>();
    EXPECT_EQ(s.msgs, heard.size());
    EXPECT_EQ(s.regions_slowed_max, 1u);
    EXPECT_EQ(slow_metrics(w.world), base::json::Value(base::json::Object{
                                         {"msgs", base::json::Value(s.msgs)}, {"regions_slowed_max", base::json::Value(1u)}}));
}

// The collect step reads every class from its own budget: fire, TNT, structural searches,
// admission and the schedule; an admission that did not run counts what waits for it.
TEST(SlowdownCollect, EachClassComesFromItsOwnBudget) {
    engine::World world;
    world.insert_resource(Slowdown{});
    fire::Fire fire;
    fire.drr = runtime::slowdown_test::served_state(1, {{0, 3}});
    world.insert_resource(std::move(fire));
    tnt::Tnt tnt;
    // Label 1 gives the rows their second entry; the other budgets here use label 0.
    tnt.drr = runtime::slowdown_test::served_state(1, {{1, 55432}});
    world.insert_resource(std::move(tnt));
    destruction::StructuralState structural;
    structural.jobs.drr = runtime::slowdown_test::served_state(1, {{0, 7}});
    structural.jobs.queued_cells = {{1, 2, 3}, {4, 5, 6}};
    world.insert_resource(std::move(structural));
    debris::Admission admission;
    admission.drr = runtime::slowdown_test::served_state(1, {{0, 11}});
    world.insert_resource(std::move(admission));
    world.insert_resource(world::Schedule{});
    slowdown_system(world);
    const auto& rows = world.resource<Slowdown>().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][CLASS_FIRE], (std::pair<std::uint64_t, std::uint64_t>{6, 3}));
    EXPECT_EQ(rows[1][CLASS_TNT], (std::pair<std::uint64_t, std::uint64_t>{110864, 55432}));
    EXPECT_EQ(rows[0][CLASS_STRUCTURAL], (std::pair<std::uint64_t, std::uint64_t>{14, 7}));
    // Admission ran in this step, so its column shows its own costs and the two queued cells add
    // nothing.
    EXPECT_EQ(rows[0][CLASS_ADMISSION], (std::pair<std::uint64_t, std::uint64_t>{22, 11}));
    // Next tick none of them ran: their columns clear, and the admission's waiting work counts.
    slowdown_system(world);
    const auto& later = world.resource<Slowdown>().rows;
    EXPECT_EQ(later[0][CLASS_FIRE], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(later[1][CLASS_TNT], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(later[0][CLASS_ADMISSION], (std::pair<std::uint64_t, std::uint64_t>{2, 0})) << "two queued cells";
}

// With the levels on, waiting admission work counts in the region where it waits: a held-back
// collapse slows the players beside it, not whoever holds region 0.
TEST(SlowdownCollect, WaitingAdmissionWorkCountsInTheRegionWhereItWaits) {
    engine::World world;
    world.insert_resource(Slowdown{});
    world::SimLevels levels;
    levels.enabled = true;
    levels.distance = 8;
    // Columns are 32 blocks wide, so x = 1281, 1300 and 1310 all fall in column 40 and count for
    // label 1. Positions with a slightly negative x or z lie just outside the two listed columns,
    // yet count for the region beside them.
    levels.columns = {{0, 0}, {40, 0}};  // blocks 0 and 1280 along x
    levels.labels = {0, 1};
    world.insert_resource(std::move(levels));
    debris::Admission admission;
    debris::ToolShot ball;
    ball.start = {3.5f, 70.0f, -2.0f};
    admission.shots.push_back(ball);
    // The list already holds a copy of the ball from before this change, so only the second copy
    // is consumed.
    ball.consumed = true;  // already a body: waits for nothing
    admission.shots.push_back(ball);
    debris::PieceGroup group;
    group.pieces.resize(2);
    // One group spans both regions, which shows that work is counted per piece, by its ref_cell,
    // and not per group.
    group.pieces[0].ref_cell = {1300, 64, 10};
    group.pieces[1].ref_cell = {-5, 64, 3};
    admission.groups.push_back(std::move(group));
    world.insert_resource(std::move(admission));
    destruction::StructuralState structural;
    structural.jobs.queued_cells = {{1281, 60, -7}, {1310, 61, 0}};
    world.insert_resource(std::move(structural));

    // The admission's Drr has not run a tick, so this step counts what waits as due, with nothing
    // done.
    slowdown_system(world);
    const auto& rows = world.resource<Slowdown>().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][CLASS_ADMISSION], (std::pair<std::uint64_t, std::uint64_t>{2, 0})) << "the ball and one piece";
    EXPECT_EQ(rows[1][CLASS_ADMISSION], (std::pair<std::uint64_t, std::uint64_t>{3, 0})) << "one piece, two cells";
}

TEST(SlowdownNotices, IdleClassesRestAfter64Ticks) {
    Speed s{50.0f, 0};
    for (int i = 0; i < 63; ++i) smooth(s, 0, 0);
    EXPECT_LT(s.speed, 100.0f);
    EXPECT_EQ(s.idle, 63u);
    // The 64th idle step puts the whole struct back to its default, the idle count included,
    // instead of creeping closer to 100.
    smooth(s, 0, 0);
    EXPECT_EQ(s, Speed{});
    EXPECT_TRUE(notice_due(100, 0, 99, 0));   // exactly one is 100
    EXPECT_TRUE(notice_due(94, 0, 95, 0));    // exactly one is below 95
    // Both speeds lie between 95 and 100 and differ by only 3, which is too little to report; the
    // next case differs by 10 and is reported.
    EXPECT_FALSE(notice_due(96, 0, 99, 0));
    EXPECT_TRUE(notice_due(80, 0, 90, 0));
    // The speeds are equal here, so the changed second value is enough for a notice.
    EXPECT_TRUE(notice_due(99, 4, 99, 0));
}

TEST(HostRamWatch, HighLoadLogsOnceAndChatsEvery3840Runs) {
    NoticeWorld w;
    // The override replaces the machine's real load, so the result does not depend on where the
    // test runs.
    w.world.resource_mut<HostRam>().override_load = 89;
    engine::log::Capture logs;
    for (int i = 0; i < 128; ++i) host_ram_watch(w.world);
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(w.world.resource<HostRam>().notices, 0u);
    // The maximum is recorded below the warning threshold too.
    EXPECT_EQ(mem_metrics(w.world), base::json::Value(base::json::Object{{"host_load_max", base::json::Value(89u)},
                                                                        {"notices", base::json::Value(0u)}}));

    w.world.resource_mut<HostRam>().override_load = 90;
    std::size_t chats = 0;
    // The 64 runs beyond 7680 leave room for the third chat; a fourth would need another 3840.
    for (int i = 0; i < 2 * 3840 + 64; ++i) {
        host_ram_watch(w.world);
        w.world.update_messages();
        for (const auto& m : w.chat.read(w.world.resource<engine::Messages<ToClients<game::protocol::chat::ChatMsg>>>())) {
            EXPECT_EQ(m.message.text, "Server memory is low (90 %): the world keeps running");
            ++chats;
        }
    }
    std::size_t warnings = 0;
    for (const auto& line : logs.lines()) {
        if (line.target == RAM_TARGET) {
            EXPECT_EQ(line.text, "server::slowdown::ram: host memory load 90 % (\u2265 90 %): the world keeps running");
            ++warnings;
        }
    }
    // The load stays at 90 throughout, so the log gets one line while the chat repeats.
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(chats, 3u);  // at once, after 3840 runs and after 7680
    // There is one client, so its delivered count equals the number of chats sent.
    EXPECT_EQ(server_test::parts_of(w.world, w.client).chat.chat_delivered, 3u);
    EXPECT_EQ(w.world.resource<HostRam>().notices, 3u);
}

}  // namespace
}  // namespace server::slowdown::slowdown_test
