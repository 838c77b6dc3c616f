// The server's reach network: table jobs in batches, the step (arrivals, retirement, the ledger
// that adds up to the unit), the tick's reconciliation with its 128-bit player water and
// saturating river net, the wrapping ledger error, the closure of a reach and the status query.
#include <limits>

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/metrics_json.hpp"
#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/reaches/reach_persist.hpp"
#include "server/fluids/reaches/reach_status.hpp"
#include "server/fluids/state/reaches.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/persistence/reach_sections.hpp"
#include "server/tests/fluid_views.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace server_fluids_reaches_test {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
using server::fluids::ReachKey;
using server::fluids::ReachWorld;

constexpr std::uint64_t SEED = 1;
constexpr wg::WorldgenKind FLAT_RIVER = wg::WorldgenKind::FlatRiver;
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::string text(const base::json::Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

// The reaches' share of a fluid tick as the server runs it: the prepare pass's table jobs and
// flows first, then what the river faces draw and deliver, then the network's step.
void reach_prepare(server::fluids::FluidSim& fluid, std::uint64_t tick) {
    fluid.tick = tick;
    fluid.now = tick;
    fluid_test::reach_jobs_collect(fluid, SEED, FLAT_RIVER);
    fluid_test::reach_jobs_upkeep(fluid, nullptr, SEED, FLAT_RIVER, {}, [](voxel_core::ChunkPos) {
        return server::fluids::SimLevel{};
    });
}

void reach_tick(server::fluids::FluidSim& fluid, std::uint64_t tick) {
    reach_prepare(fluid, tick);
    fluid_test::reach_pass(fluid, SEED, FLAT_RIVER);
}

TEST(ReachTables, FortyKeysAreQueuedAsSixteenSixteenAndEightInKeyOrder) {
    server::fluids::FluidSim fluid;
    std::vector<ReachKey> keys;
    for (std::uint16_t p = 40; p-- > 0;) keys.push_back({static_cast<std::int32_t>(p % 2), 0, p});
    keys.push_back(keys.front());  // a key asked for twice is built once
    server::fluids::reach_tables_request(fluid.table_jobs, SEED, FLAT_RIVER, keys, 5, 13);
    const auto& jobs = fluid.table_jobs.jobs;
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].keys.size(), 16u);
    EXPECT_EQ(jobs[1].keys.size(), 16u);
    EXPECT_EQ(jobs[2].keys.size(), 8u);
    std::vector<ReachKey> all;
    for (const auto& j : jobs) {
        EXPECT_EQ(j.tag, static_cast<std::int64_t>(j.keys.size())) << "a batch is tagged with its key count";
        EXPECT_EQ(j.enqueued, 5u);
        EXPECT_EQ(j.due, 13u);
        all.insert(all.end(), j.keys.begin(), j.keys.end());
    }
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(fluid.table_jobs.pending_reach_keys, 40u);
    EXPECT_EQ(fluid.table_jobs.pending_max, 40u);
    EXPECT_EQ(fluid.table_jobs.started, 0u) << "no pool: nothing starts";
    server::fluids::reach_tables_request(fluid.table_jobs, SEED, FLAT_RIVER, {}, 6, 14);
    EXPECT_EQ(jobs.size(), 3u) << "no keys, no job";
}

// Water that arrives for unknown pieces creates one reach per key, which gets its tables once
// its job falls due; through draws, deliveries and ticks the ledger stays exact.
TEST(ReachStep, ArrivalsCreateOneReachPerKeyAndTheLedgerAddsUpThroughDrawsAndTables) {
    server::fluids::FluidSim fluid;
    ReachWorld& r = fluid.reaches;
    const ReachKey a{0, 0, 31};
    const ReachKey b{1, 0, 30};
    server::fluids::reach_arrival(r, a, 5000);
    server::fluids::reach_arrival(r, b, 700);
    server::fluids::reach_arrival(r, a, 1234);
    server::fluids::reach_arrival(r, b, 0);
    reach_tick(fluid, 10);
    const vf::ReachNet& net = r.state.net;
    ASSERT_EQ(net.records.size(), 2u);
    EXPECT_EQ(net.find(a)->pending_mass, 6234) << "one reach holding the sum";
    EXPECT_EQ(r.created, 2u);
    EXPECT_EQ(fluid.table_jobs.pending_reach_keys, 2u);
    EXPECT_EQ(server::fluids::reach_ledger_error(net), 0);

    std::int64_t drawn = 0;
    for (std::uint64_t t = 11; t < 400; ++t) {
        reach_prepare(fluid, t);
        if (t % 7 == 0) drawn += server::fluids::reach_draw(r, a, 900);
        if (t % 11 == 0) {
            EXPECT_TRUE(server::fluids::reach_deliver(r, b, 333));
        }
        if (t % 13 == 0) server::fluids::reach_arrival(r, b, 50);
        fluid_test::reach_pass(fluid, SEED, FLAT_RIVER);
        ASSERT_EQ(server::fluids::reach_ledger_error(net), 0) << "tick " << t;
    }
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(net.ledger[vf::L_DRAWN], drawn);
    EXPECT_EQ(fluid.table_jobs.pending_reach_keys, 0u);
    ASSERT_NE(net.find(a), nullptr);
    EXPECT_TRUE(net.find(a)->ready) << "its table came with the job";
    EXPECT_FALSE(server::fluids::reach_deliver(r, {5, 0, 3}, 1));
    EXPECT_EQ(server::fluids::reach_draw(r, {5, 0, 3}, 1), 0);
}

// A ready reach at rest at its natural volume retires once it has been quiet for 256 steps,
// not at 255; its water goes to the ledger's retired account.
TEST(ReachStep, AReachAtRestRetiresAfterTwoHundredAndFiftySixQuietStepsNotBefore) {
    ReachWorld r;
    vf::ReachNet& net = r.state.net;
    const ReachKey key{0, 0, 5};
    vf::ReachRecord rec;
    rec.ready = true;
    rec.stage_table = {2000, 1000, 500};
    rec.volume = 1000;
    net.insert(key, rec);
    net.ledger[vf::L_CREATED] = 1000;
    net.rest(0);
    net.records[0].quiet_ticks = 254;
    net.enqueue(0);
    const auto step = [&](std::uint64_t t) { server::fluids::reach_network_step(r, 0, wg::WorldgenKind::Flat, t); };
    step(1);
    ASSERT_EQ(net.records.size(), 1u);
    EXPECT_EQ(net.records[0].quiet_ticks, 255u);
    step(2);
    EXPECT_TRUE(net.records.empty());
    EXPECT_EQ(r.retired, 1u);
    EXPECT_EQ(net.ledger[vf::L_RETIRED], 1000);
    EXPECT_EQ(server::fluids::reach_ledger_error(net), 0);
}

TEST(ReachLedger, TheErrorWrapsWhereTheNetworkSums) {
    vf::ReachNet net;
    EXPECT_EQ(server::fluids::reach_ledger_error(net), 0);
    net.ledger[vf::L_TAIL] = I64_MAX;
    net.ledger[vf::L_SEA] = 2;
    // A saturating sum would stop at the largest value; the error wraps to the exact residue.
    EXPECT_EQ(server::fluids::reach_ledger_error(net), std::numeric_limits<std::int64_t>::min() + 1);
    net.ledger[vf::L_CREATED] = 2;
    net.ledger[vf::L_HEAD] = I64_MAX;
    EXPECT_EQ(server::fluids::reach_ledger_error(net), 0);
}

struct ReconcileCase {
    const char* name;
    server::fluids::LedgerTotals totals;
    std::int64_t face_net;
    std::int64_t lake_face_net;
    std::int64_t river_net_before;
    std::int64_t river_net_after;
    std::uint64_t player_water;
};

TEST(ReachLedger, ReconciliationCarriesTheRiverNetAndThePlayerWaterExactly) {
    server::fluids::LedgerTotals big;
    big.poured = U64_MAX;
    big.sourced = U64_MAX;
    big.drained = U64_MAX;
    server::fluids::LedgerTotals lakes;
    lakes.poured = 9000;
    lakes.lake_in = 5000;
    lakes.lake_out = 1000;
    server::fluids::LedgerTotals unloads;
    unloads.poured = 9000;
    unloads.unloaded = 4000;
    server::fluids::LedgerTotals clamps;
    clamps.clamp_out = 300;
    clamps.clamp_in = 100;
    clamps.poured = 1000;
    const ReconcileCase cases[] = {
        {"nothing moved", {}, 0, 0, 0, 0, 0},
        {"faces into surface water", {}, 700, 0, 100, 800, 0},
        {"never below zero", {}, -500, 0, 100, 0, 0},
        {"lakes that gave up water", {}, 700, 300, 0, 400, 0},
        {"lakes that took water count nothing", {}, 700, -300, 0, 700, 0},
        {"saturates at the top", {}, 10, 0, I64_MAX - 5, I64_MAX, 0},
        // In - Out = 2^64 - 1 + 2^64 - 1 - (2^64 - 1) - river_net: only 128 bits hold it.
        {"in and out beyond 64 bits", big, 0, 0, 0, 0, U64_MAX},
        // lake_in counts in both; lake_in - lake_out is held as the lake's balance.
        {"lakes balance", lakes, 0, 0, 0, 0, 9000},
        // Water of chunks that left the world is held by their saves.
        {"unloaded", unloads, 0, 0, 0, 0, 5000},
        // The clamps' net outflow of the tick leaves the river net.
        {"clamp outflow", clamps, 500, 0, 0, 300, 1000 + 100 - 300 - 300},
    };
    for (const auto& c : cases) {
        ReachWorld r;
        r.state.river_net = c.river_net_before;
        r.face_net = c.face_net;
        std::int64_t lake_face_net = c.lake_face_net;
        server::fluids::ledger_reconcile(r, c.totals, lake_face_net);
        EXPECT_EQ(r.state.river_net, c.river_net_after) << c.name;
        EXPECT_EQ(r.player_water_max, c.player_water) << c.name;
        EXPECT_EQ(r.face_net, 0) << c.name;
        EXPECT_EQ(lake_face_net, 0) << c.name;
        EXPECT_GE(r.river_net_max, r.state.river_net) << c.name;
    }
}

TEST(ReachLedger, PlayerWaterIsClampedAndTheMaximaNeverFall) {
    server::fluids::LedgerTotals t;
    t.drained = 10;
    EXPECT_EQ(server::fluids::player_water(t, 0), 0u) << "more removed than added";
    t.poured = U64_MAX;
    t.sourced = 20;
    EXPECT_EQ(server::fluids::player_water(t, 0), U64_MAX);
    t.sourced = 5;
    EXPECT_EQ(server::fluids::player_water(t, 0), U64_MAX - 5);
    EXPECT_EQ(server::fluids::player_water(t, 7), U64_MAX - 12);

    ReachWorld r;
    std::int64_t lake = 0;
    server::fluids::LedgerTotals first;
    first.poured = 4000;
    first.drained = 1000;  // d_out of the first tick takes it off the river net
    r.face_net = 3000;
    server::fluids::ledger_reconcile(r, first, lake);
    EXPECT_EQ(r.state.river_net, 2000);
    EXPECT_EQ(r.player_water_max, 1000u);
    // The same totals again: nothing new drained, so the net stays; drains later only lower it.
    server::fluids::ledger_reconcile(r, first, lake);
    EXPECT_EQ(r.state.river_net, 2000);
    server::fluids::LedgerTotals later = first;
    later.drained = 4000;
    server::fluids::ledger_reconcile(r, later, lake);
    EXPECT_EQ(r.state.river_net, 0);
    EXPECT_EQ(r.river_net_max, 2000);
    EXPECT_EQ(r.player_water_max, 1000u);
}

TEST(ReachClosure, CoursesRegionsAndOutflow) {
    using server::fluids::reach_closure_update;
    const ReachKey key{0, 0, 31};
    const server::fluids::ReachFlowAt no_flow = [](std::int32_t, std::int32_t) { return vf::ColumnFlow{}; };
    {
        server::fluids::ReachClosure c;
        std::set<vf::ReachLink> links;
        c.courses[key] = {};
        c.natural_out[key] = 5;
        const auto r = reach_closure_update(c, links, SEED, FLAT_RIVER, key, true, no_flow);
        EXPECT_EQ(r.state, server::fluids::REACH_CLOSED) << "an empty course is closed";
        EXPECT_TRUE(r.changed);
        EXPECT_FALSE(c.natural_out.contains(key));
        EXPECT_FALSE(reach_closure_update(c, links, SEED, FLAT_RIVER, key, true, no_flow).changed) << "only the first time";
    }
    {
        // The generated course of a flat-river piece, nothing materialised: open.
        server::fluids::ReachClosure c;
        std::set<vf::ReachLink> links;
        const auto r = reach_closure_update(c, links, SEED, FLAT_RIVER, key, false, no_flow);
        EXPECT_EQ(r.state, server::fluids::REACH_OPEN);
        EXPECT_TRUE(r.changed);
        EXPECT_FALSE(c.courses.at(key).empty());
        for (const auto& [cx, cz] : c.courses.at(key)) links.insert({key, cx, cz});
        const auto closed = reach_closure_update(c, links, SEED, FLAT_RIVER, key, false, no_flow);
        EXPECT_EQ(closed.state, server::fluids::REACH_CLOSED);
        EXPECT_TRUE(closed.changed);
    }
    {
        // Every water column materialised, one chunk column of the course not: open, outflow 0.
        server::fluids::ReachClosure c;
        std::set<vf::ReachLink> links;
        c.courses[key] = {{0, 0}, {1, 0}};
        c.water_columns[key] = {{3, 3}};
        links.insert({key, 0, 0});
        const auto r = reach_closure_update(c, links, SEED, FLAT_RIVER, key, true, [](std::int32_t, std::int32_t) {
            return vf::ColumnFlow{768, 0};
        });
        EXPECT_EQ(r.state, server::fluids::REACH_OPEN);
        EXPECT_EQ(c.natural_out.at(key), 0);
        // Its one water column unmaterialised: 768 leaves through +x; the -x neighbour's +x
        // face carries 768 into it, which is no outflow.
        links.clear();
        (void)reach_closure_update(c, links, SEED, FLAT_RIVER, key, true, [](std::int32_t, std::int32_t) {
            return vf::ColumnFlow{768, 0};
        });
        EXPECT_EQ(c.natural_out.at(key), 768);
    }
}

TEST(ReachStatus, TheThreeFormsOfTheQuery) {
    using server::fluids::reach_status;
    server::fluids::FluidSim fluid;
    ReachWorld& r = fluid.reaches;
    EXPECT_EQ(text(reach_status(SEED, FLAT_RIVER, r, 0, 10, 40)), R"({"none":true})") << "dry land";
    EXPECT_EQ(text(reach_status(SEED, FLAT_RIVER, r, 0, 10, 0)), R"({"id":[0,0,31],"natural":true})");
    server::fluids::reach_arrival(r, {0, 0, 31}, 4096);
    reach_tick(fluid, 1);
    const auto pending = reach_status(SEED, FLAT_RIVER, r, 1, 10, 0);
    ASSERT_NE(pending.find("pending"), nullptr);
    EXPECT_TRUE(pending.find("pending")->as_i64().has_value());
    for (const auto& c : *pending.find("chunks")->as_array()) EXPECT_EQ((*c.as_array())[2], base::json::Value(false));
    EXPECT_EQ(*pending.find("stage")->as_i64(), 0);
    r.state.net.records[0].k = 0;
    EXPECT_EQ(*reach_status(SEED, FLAT_RIVER, r, 1, 10, 0).find("stage")->as_i64(), -1);
    for (std::uint64_t t = 2; t < 12; ++t) reach_tick(fluid, t);
    const auto ready = reach_status(SEED, FLAT_RIVER, r, 12, 10, 0);
    EXPECT_TRUE(ready.find("pending")->is_null());
    const std::string keys = text(ready);
    EXPECT_LT(keys.find("\"id\""), keys.find("\"chunks\""));
}

// A save's reach sections read back into the same state, and rebuild the same network.
TEST(ReachPersist, SavedSectionsReadBackAndRestoreTheNetwork) {
    server::fluids::FluidSim fluid;
    ReachWorld& r = fluid.reaches;
    server::fluids::reach_arrival(r, {0, 0, 31}, 4096);
    server::fluids::reach_arrival(r, {2, 0, 3}, 100);
    for (std::uint64_t t = 1; t < 40; ++t) reach_tick(fluid, t);
    server::fluids::reach_arrival(r, {3, 0, 3}, 77);  // still pending at the save
    reach_tick(fluid, 40);
    const vf::LevelReachState saved =
        vf::reach_save_snapshot(r.state, 40, server::fluids::reach_jobs_due(fluid.table_jobs));
    const auto sections = server::persistence::write_reach_sections(saved);
    ASSERT_TRUE(sections.reach_ledger.has_value());
    EXPECT_TRUE(sections.reach_ledger->is_object()) << "the ledger by its names";
    const auto back = server::persistence::read_reach_sections(sections);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, saved);
    EXPECT_EQ(back->reaches->r.size(), r.state.net.records.size());
    EXPECT_TRUE(back->reaches->r.contains("0,0,31"));
    EXPECT_TRUE(back->reaches->r.at("3,0,3").pending);
}

// The reach network build's time and its table build times are reported only once a world open
// has run it: a world opened without stored reaches built nothing, and its figures are null
// rather than a measured 0.
TEST(ReachPersist, TheBuildTimesAreNullUntilAWorldOpenBuildsTheNetwork) {
    constexpr const char* TIMES[] = {"load_ms", "table_us_max", "batch_us_max", "table_us_mean"};
    server::fluids::FluidSim fluid;
    server::fluids::reach_arrival(fluid.reaches, {0, 0, 31}, 4096);
    for (std::uint64_t t = 1; t < 40; ++t) reach_tick(fluid, t);
    const base::json::Value running = *server::fluids::fluid_section(fluid).at_pointer("/reach");
    for (const char* key : TIMES) EXPECT_TRUE(running.find(key)->is_null()) << key;
    server::persistence::LevelValues stored;
    stored.water = server::persistence::write_reach_sections(
        vf::reach_save_snapshot(fluid.reaches.state, 40, server::fluids::reach_jobs_due(fluid.table_jobs)));
    server::world::World world(SEED, FLAT_RIVER, nullptr);
    for (const bool with_reaches : {false, true}) {
        server::fluids::FluidSim opened;
        server::fluids::restore_level_reaches(opened, world, with_reaches ? stored : server::persistence::LevelValues{},
                                              nullptr);
        const base::json::Value reach = *server::fluids::fluid_section(opened).at_pointer("/reach");
        for (const char* key : TIMES) EXPECT_EQ(reach.find(key)->is_null(), !with_reaches) << key << with_reaches;
        EXPECT_EQ(reach.find("records")->as_i64(), with_reaches ? 1 : 0);
    }
}

// The metrics read the network's own ledger: a unit booked nowhere shows as an error of one.
TEST(ReachMetrics, TheReachSectionReadsTheLedgerOfTheNetwork) {
    server::fluids::FluidSim fluid;
    server::fluids::reach_arrival(fluid.reaches, {0, 0, 31}, 4096);
    fluid_test::reach_pass(fluid, SEED, FLAT_RIVER);
    const auto ok = server::fluids::fluid_section(fluid);
    EXPECT_EQ(ok.at_pointer("/reach/error")->as_i64(), 0);
    EXPECT_EQ(ok.at_pointer("/reach/records")->as_i64(), 1);
    EXPECT_EQ(ok.at_pointer("/reach/ledger/created")->as_i64(), 4096);
    EXPECT_EQ(ok.at_pointer("/player_water/now")->as_i64(), 0);
    fluid.reaches.state.net.records[0].pending_mass += 1;
    EXPECT_EQ(server::fluids::fluid_section(fluid).at_pointer("/reach/error")->as_i64(), 1);
}

}  // namespace

}  // namespace server_fluids_reaches_test
