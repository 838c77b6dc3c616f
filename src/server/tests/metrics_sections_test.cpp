// The report's sections carry exactly their keys, and the figures of the sections' owners.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "server/app.hpp"
#include "server/creatures/metrics.hpp"
#include "server/destruction/breaks.hpp"
#include "server/edits/checked_writes.hpp"
#include "server/fire/fire.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/metrics/backlog/backlog.hpp"
#include "server/impact/impacts.hpp"
#include "server/metrics/report/report.hpp"
#include "server/options/options.hpp"
#include "server/tests/metrics_keys.hpp"
#include "server/tnt/tnt.hpp"
#include "voxel_core/blocks.hpp"

namespace server_metrics_sections_test {

namespace {

using base::json::Value;
using server_test::SectionKeys;

// The defaults with no world folder and a flat world.
server::options::ServerConfig in_memory_config() {
    server::options::ServerConfig config = server::options::default_server_config();
    // Without a folder nothing persists between tests, so each app that is built starts from the
    // same state.
    config.world.reset();
    config.worldgen = game::cli::WorldgenKind::Flat;
    return config;
}

// The whole server app without transport or world folder, after one update.
std::unique_ptr<engine::App> server_app() {
    // The result holds either the app or an error, and the error's message is printed when the
    // build fails.
    auto app = server::build_app(in_memory_config(), false, false);
    EXPECT_TRUE(app) << (app ? "" : app.error().message);
    // EXPECT_TRUE records the failure but does not leave the function, and ASSERT_TRUE cannot be
    // used in a function that returns a value. The null pointer passes the failure on, and callers
    // check it before touching the world.
    if (!app) return nullptr;
    (*app)->update();
    return std::move(*app);
}

// One report shared by the tests that only read it. The static is filled on the first call, so the
// app is built and updated once however many section cases run. If the app cannot be built the
// document is JSON null, and the lookups then fail in the tests themselves. Tests that change
// resources build their own app instead.
const Value& report() {
    static const Value doc = [] {
        auto app = server_app();
        return app ? server::metrics::report::metrics_report(app->world()) : Value(nullptr);
    }();
    return doc;
}

// An empty fixture: it only carries the parameter, so that each section of the key table becomes a
// test of its own and fails under its own name.
class MetricsSection : public ::testing::TestWithParam<SectionKeys> {};

// The key lists are compared for equality, so a key added to a section fails here just as a
// removed one does, until the table in metrics_keys.hpp agrees.
TEST_P(MetricsSection, HasExactlyItsKeys) {
    const SectionKeys& s = GetParam();
    // Only a section that is present and null is skipped, and only if the table marks it as
    // needing timed ticks. A section that is absent altogether goes on to fail at the key lookup
    // below.
    const Value* at = report().at_pointer(s.pointer);
    if (s.timed_ticks_only && at != nullptr && at->is_null())
        GTEST_SKIP() << s.pointer << " waits for the runner's timed ticks; the process test reads it";
    const auto keys = server_test::keys_at(report(), s.pointer);
    ASSERT_TRUE(keys) << "no object at \"" << s.pointer << "\"";
    EXPECT_EQ(*keys, s.keys) << s.pointer;
}

// Test names may hold only letters, digits and underscores, so the leading slash is dropped and
// the others replaced: "/fluid/reach" becomes "fluid_reach", and the empty pointer of the whole
// document becomes "top". Names must also be unique, so two pointers may not differ only in a
// slash against an underscore.
std::string section_name(const ::testing::TestParamInfo<SectionKeys>& info) {
    std::string name = info.param.pointer.empty() ? "top" : info.param.pointer.substr(1);
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Report, MetricsSection, ::testing::ValuesIn(server_test::report_sections()), section_name);

TEST(MetricsSections, UnmeasuredFiguresAreNullAndCountsUnsigned) {
    const Value& doc = report();
    // Nothing in the server counts these: null, never a 0 that reads as measured.
    for (const char* p : {"/fluid/skipped", "/fluid/snapshot_ms",
                          "/fluid/reach/sea_face_out", "/physics/admit/wait_max", "/errors/stray_packets"}) {
        // A missing key gives a null pointer, a key without a figure gives a JSON null. The two
        // checks keep them apart, so that dropping a key does not pass as "unmeasured".
        const Value* v = doc.at_pointer(p);
        ASSERT_NE(v, nullptr) << p;
        EXPECT_TRUE(v->is_null()) << p;
    }
    for (const char* p : {"/impact/events", "/debris/spawned", "/debris/spent", "/debris/shattered", "/debris/live_end", "/fluid/total_mass",
                          "/creatures/think_wait_p99", "/creature_net/bytes", "/overload/lake_table_late"}) {
        const Value* v = doc.at_pointer(p);
        ASSERT_NE(v, nullptr) << p;
        // Only the kind of number is checked, not its value: a null, a fraction or a negative
        // number would fail.
        EXPECT_TRUE(v->as_u64().has_value()) << p;
    }
    // The balance is compared as a signed number because it can fall below zero, as the
    // VoxelBalance test shows.
    EXPECT_EQ(*doc.at_pointer("/debris/voxel_balance"), Value(std::int64_t{0}));
    EXPECT_EQ(*doc.at_pointer("/creature_net/factor_min"), Value(1.0));
    EXPECT_EQ(*doc.at_pointer("/fluid/lake_table_us"),
              Value(base::json::parse(R"({"max": null, "p50": null, "p99": null, "samples": 0})").value()));
}

// The backlog's fluid, surface, fire, blast and breaks entries read their owners' queues and
// counters; the fluid world's waits in steps come out in ticks.
TEST(MetricsSections, BacklogReadsItsOwners) {
    using voxel_core::schedule::DueItemKind;
    // This test overwrites the owners' resources, so it needs its own app rather than the shared
    // report.
    auto app = server_app();
    ASSERT_TRUE(app);
    engine::World& w = app->world();
    auto& schedule = w.resource_mut<voxel_core::schedule::Schedule>();
    schedule.kind_stats[static_cast<std::size_t>(DueItemKind::Fuse)].max_wait = 9;
    auto& fire_kind = schedule.kind_stats[static_cast<std::size_t>(DueItemKind::Fire)];
    fire_kind.pending = 3;
    fire_kind.picked = 11;
    fire_kind.max_wait = 6;
    auto& fire = w.resource_mut<server::fire::Fire>();
    fire.max_lag = 4;
    // Five labels, of which only the fourth has served anything. The section is expected to list
    // just that one, as index, items served and amount served: [3, 2, 5].
    fire.drr.labels.assign(5, {});
    fire.drr.labels[3].served_items = 2;
    fire.drr.labels[3].served = 5;
    auto& tnt = w.resource_mut<server::tnt::Tnt>();
    tnt.fuse_groups.assign(2, {});
    tnt.blasts = 7;
    tnt.age_max = 5;
    tnt.drr.labels.assign(2, {});
    tnt.drr.labels[0].served_items = 1;
    tnt.drr.labels[0].served = 8;
    auto& queue = w.resource_mut<server::destruction::BreakQueue>();
    // The app's update ran before this, so the queue is emptied first to make the pending count
    // exactly the three entries added below. Their keys must differ, here in local, or they would
    // collapse into one.
    queue.schedule.clear();
    for (std::uint16_t local : {1, 2, 3}) queue.schedule.emplace(server::destruction::BreakKey{.local = local}, server::destruction::BreakEntry{});
    w.resource_mut<server::edits::BreakStats>().writes = 12;
    w.resource_mut<server::destruction::DrainStats>().age_max = 10;
    auto& fluid = w.resource_mut<server::fluids::FluidSim>();
    // The expected 7 pending is these 2 waiting openings plus the 5 held chunks below.
    fluid.openings.open_wait.assign(2, {});
    fluid.prepare.bridge_stats.last_held_chunks = 5;
    fluid.prepare.bridge_stats.wait_max4 = 12;  // 3 steps
    fluid.prepare.bridge_stats.starvation_max = 6;
    fluid.step.chunk_jobs_total = 40;
    fluid.schedule.tiles_held_now = 1;
    fluid.schedule.tiles_solved = 9;
    // Waits counted in steps are multiplied by four to give ticks: 5 steps become the surface's
    // age_max of 20. The bridge's wait_max4 is already in quarter steps, so its 12 is both 3 steps
    // and 12 ticks.
    fluid.schedule.tile_waited_max = 5;

    const Value backlog = server::metrics::backlog::backlog_section(w);
    const struct {
        const char* pointer;
        const char* entry;
    } cases[] = {
        {"/fluid", R"({"age_max": 6, "pending": 7, "run": 40, "wait_max": 12})"},
        {"/surface", R"({"age_max": 20, "pending": 1, "run": 9, "wait_max": 12})"},
        {"/fire", R"({"age_max": 6, "pending": 3, "regions": [[3, 2, 5]], "run": 11, "wait_max": 4})"},
        // The fuse class waited longer than the latest blast.
        {"/blast", R"({"age_max": 9, "pending": 2, "regions": [[0, 1, 8]], "run": 7, "wait_max": 5})"},
        {"/breaks", R"({"age_max": 10, "pending": 3, "run": 12, "wait_max": 10})"},
    };
    for (const auto& c : cases) {
        const Value* at = backlog.at_pointer(c.pointer);
        ASSERT_NE(at, nullptr) << c.pointer;
        const Value expected = base::json::parse(c.entry).value();
        // The loop below visits only the expected keys, so this comparison is what catches an
        // extra key in the section.
        EXPECT_EQ(server_test::keys_at(*at, ""), server_test::keys_at(expected, "")) << c.pointer;
        for (const auto& [key, value] : *expected.as_object()) {
            const Value* got = at->at_pointer("/" + key);
            ASSERT_NE(got, nullptr) << c.pointer << "/" << key;
            // Values are compared as written text, so what counts is how a figure appears in the
            // report and not which number type holds it. It also covers the nested regions lists.
            EXPECT_EQ(base::json::to_json_text(*got, base::json::Style::compact()),
                      base::json::to_json_text(value, base::json::Style::compact()))
                << c.pointer << "/" << key;
        }
    }
    // Without a fuse later than the latest blast, the blast's age is its own wait.
    schedule.kind_stats[static_cast<std::size_t>(DueItemKind::Fuse)].max_wait = 2;
    // The section is read anew from the world. The age is the greater of the fuse wait and the
    // blast age: 9 against 5 before, now 2 against 5.
    const Value again = server::metrics::backlog::backlog_section(w);
    EXPECT_EQ(*again.at_pointer("/blast/age_max"), Value(std::uint64_t{5}));
    EXPECT_EQ(*again.at_pointer("/blast/wait_max"), Value(std::uint64_t{5}));
}

// The rubble section's greatest age is the drain's, in seconds.
TEST(MetricsSections, RubbleAgeInSeconds) {
    auto app = server_app();
    ASSERT_TRUE(app);
    // Sets the drain's figure and builds a whole report again, so the conversion is tested through
    // the real path. A missing key returns no value and fails the comparison instead of
    // dereferencing null.
    const auto age_s = [&](std::uint64_t ticks) {
        app->world().resource_mut<server::destruction::DrainStats>().expired_age_max = ticks;
        const Value doc = server::metrics::report::metrics_report(app->world());
        const Value* v = doc.at_pointer("/rubble/max_age_s");
        return v != nullptr ? v->as_f64() : std::nullopt;
    };
    // A second is 64 ticks: 96 / 64 = 1.5, and 38400 ticks are 600 seconds.
    for (const auto& [ticks, seconds] : {std::pair<std::uint64_t, double>{0, 0.0}, {96, 1.5}, {64 * 600, 600.0}})
        EXPECT_EQ(age_s(ticks), std::optional<double>(seconds)) << ticks;
}

// The balance is the first count less the other three, so 10 - (4 + 2 + 1) = 3.
TEST(MetricsSections, VoxelBalance) {
    using server::metrics::report::voxel_balance;
    EXPECT_EQ(voxel_balance(10, 4, 2, 4), 0);
    EXPECT_EQ(voxel_balance(10, 4, 2, 1), 3);
    EXPECT_EQ(voxel_balance(3, 4, 2, 1), -4);  // more accounted for than detached
    // The true difference is far below the signed range and must stop at its lowest value. Plain
    // wrapping 64-bit arithmetic would give 2 here, which looks like a small real imbalance.
    EXPECT_EQ(voxel_balance(0, UINT64_MAX, UINT64_MAX, 0), INT64_MIN);
}

// Each index is a wait and each element the number of waits of that length. The result is the
// first index at which the running sum reaches 99 percent of the total, and 0 when there are none.
TEST(MetricsSections, ThinkWaitP99) {
    using server::creatures::think_wait_p99;
    std::array<std::uint64_t, 64> w{};
    EXPECT_EQ(think_wait_p99(w), 0u);
    w[0] = 100;
    EXPECT_EQ(think_wait_p99(w), 0u);
    w[0] = 99;
    w[63] = 1;  // a wait of 70 lands in the last bucket; the target is 99
    EXPECT_EQ(think_wait_p99(w), 0u);
    w = {};
    // The first bucket holds 98, one short of the target of 99, so the sum is only reached at
    // index 5.
    w[0] = 98;
    w[5] = 2;
    EXPECT_EQ(think_wait_p99(w), 5u);
}

// The impact counters: queued cells, a re-queue with another block, stale and run waits.
TEST(MetricsSections, ImpactCounters) {
    namespace im = server::impact;
    namespace blocks = voxel_core::blocks;
    std::map<voxel_core::BlockPos, voxel_core::BlockId> cells;
    std::uint64_t broken = 0;
    // The step sees the world only through these two functions: one reads a block, or nothing
    // where the map has no cell, the other writes one and reports success. Counting the writes
    // here gives a figure independent of the step's own counters.
    const im::ImpactWorld view{[&](voxel_core::BlockPos p) -> std::optional<voxel_core::BlockId> {
                                   const auto it = cells.find(p);
                                   return it == cells.end() ? std::optional<voxel_core::BlockId>() : it->second;
                               },
                               [&](voxel_core::BlockPos p, voxel_core::BlockId to) {
                                   cells[p] = to;
                                   ++broken;
                                   return true;
                               }};
    const auto strike = [](voxel_core::BlockPos p) {
        sim::BodyImpact i;
        i.block = p;
        i.body = {1, 0};
        i.mass = 10000.0f;
        i.speed = 10.0f;
        return i;
    };
    std::vector<sim::BodyImpact> reports;
    // One step breaks at most 256 cells, so 556 strikes leave 300 to wait.
    for (int i = 0; i < 556; ++i) {
        cells[{i, 0, 0}] = blocks::PLANKS;
        reports.push_back(strike({i, 0, 0}));
    }
    im::Impacts impacts;
    im::impacts_step(impacts, reports, view);  // 256 break, 300 wait
    EXPECT_EQ(impacts.events, 556u);
    EXPECT_EQ(impacts.breaks, 256u);
    EXPECT_EQ(impacts.waited, 300u);
    EXPECT_EQ(impacts.waiting_max, 300u);
    // The next tick breaks 256 waiting cells first; of two struck again while still waiting, the
    // one whose block changed is queued again with its new block, the other keeps its place.
    cells[{555, 0, 0}] = blocks::LEAVES;
    im::impacts_step(impacts, {strike({554, 0, 0}), strike({555, 0, 0})}, view);
    // Each strike counts as an event, even on a cell that is already waiting: 556 + 2.
    EXPECT_EQ(impacts.events, 558u);
    EXPECT_EQ(impacts.waited_run, 256u);
    // Only the cell with the changed block adds a wait, 300 + 1. Its old entry counts as stale, so
    // the queue still holds 300 - 256 = 44 cells.
    EXPECT_EQ(impacts.waited, 301u);
    EXPECT_EQ(impacts.stale, 1u);
    EXPECT_EQ(impacts.waiting.size(), 44u);
    // With no new strikes the last 44 run: 256 + 44 = 300 waits run, one fewer than the 301 queued
    // because the stale entry never ran. Breaks come to 256 + 256 + 44 = 556, matching the writes
    // seen by the view, and the peak of 300 stays.
    im::impacts_step(impacts, {}, view);
    EXPECT_EQ(impacts.waited_run, 300u);
    EXPECT_EQ(impacts.breaks, 556u);
    EXPECT_EQ(broken, 556u);
    EXPECT_EQ(impacts.waiting_max, 300u);
}

}  // namespace

}  // namespace server_metrics_sections_test
