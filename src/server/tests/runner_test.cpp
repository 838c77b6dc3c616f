// The fixed-tick runner under an injected clock: pacing, recording, stalls and resyncs.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "game/replication/server.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"
#include "server/dev/bridge_stats.hpp"
#include "server/dev/perf.hpp"
#include "server/metrics/report/report.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_runner_test {

namespace {

using namespace server::runtime;

constexpr std::int64_t STEP = 15'625'000;
constexpr std::int64_t MS = 1'000'000;

// Time moves only when an update "takes" some or the runner waits.
class FakeClock final : public TickClock {
public:
    std::int64_t now_ns() override { return now; }
    void wait_until(std::int64_t deadline_ns, std::int64_t) override { now = std::max(now, deadline_ns); }
    std::int64_t now = 1'000'000'000;
};

struct Script {
    FakeClock* clock = nullptr;
    std::map<std::size_t, std::int64_t> update_ns;  // by update index
    std::size_t exit_after_updates = 0;
    std::size_t updates = 0;
    std::vector<std::int64_t> starts;  // the clock at each update's start
    std::size_t samples_per_update = 0;
};

void scripted_update(engine::World& world) {
    Script& s = world.resource_mut<Script>();
    s.starts.push_back(s.clock->now);
    if (auto it = s.update_ns.find(s.updates); it != s.update_ns.end()) s.clock->now += it->second;
    if (s.samples_per_update > 0)
        for (std::size_t i = 0; i < s.samples_per_update; ++i) world.resource_mut<SimTimings>().phase_ms[1].push_back(2.0f);
    ++s.updates;
    if (s.updates == s.exit_after_updates) world.send(engine::AppExit::error(3));
}

struct Fixture {
    FakeClock clock;
    engine::App app;

    explicit Fixture(Script script, bool bounded = false) {
        script.clock = &clock;
        app.add_plugin(engine::MinimalPlugins{});
        app.add_plugin(ServerTickPlugin{});
        app.insert_resource(BoundedTimings{bounded});
        app.insert_resource(std::move(script));
        app.add_systems(engine::Update, engine::system("test::scripted_update", scripted_update));
    }
    engine::AppExit run() { return fixed_tick_runner(app, 64, 1'000'000, clock); }
    const Script& script() { return app.world().resource<Script>(); }
    const TickTimes& times() { return app.world().resource<TickTimes>(); }
};

std::vector<std::string> stalled_lines(const engine::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& t : capture.texts())
        if (t.find("stalled tick: ") != std::string::npos) out.push_back(t);
    return out;
}

TEST(TickRunner, Step) {
    EXPECT_EQ(tick_step(64).count(), STEP);
    EXPECT_EQ(tick_step(1).count(), 1'000'000'000);
}

TEST(TickRunner, IdleRunHoldsTheStepAndRecordsAfterWarmup) {
    Script s;
    s.exit_after_updates = 700;
    Fixture f(std::move(s));
    engine::log::Capture capture;
    EXPECT_EQ(f.run(), engine::AppExit::error(3));
    const auto& starts = f.script().starts;
    ASSERT_EQ(starts.size(), 700u);
    for (std::size_t i = 1; i < starts.size(); ++i) ASSERT_EQ(starts[i] - starts[i - 1], STEP) << i;
    // Ticks that start in the first 10 s (640 of them) are not recorded.
    EXPECT_EQ(f.times().tick_ms.size(), 60u);
    for (float g : f.times().gap_ms) EXPECT_FLOAT_EQ(g, 15.625f);
    EXPECT_EQ(f.times().late_ticks, 0u);
    EXPECT_EQ(f.times().resyncs, 0u);
    EXPECT_TRUE(stalled_lines(capture).empty());
    // Every update advanced the framework's clocks by exactly one step.
    EXPECT_EQ(f.app.world().resource<engine::RealTime>().elapsed.count(), 700 * STEP);
    EXPECT_EQ(f.app.world().resource<engine::FixedTime>().elapsed.count(), 700 * STEP);
}

TEST(TickRunner, StallsAreLoggedAndALongOneResyncsWithoutCatchUp) {
    Script s;
    s.exit_after_updates = 720;
    s.update_ns = {{650, 20 * MS}, {660, 40 * MS}, {680, 100 * MS}, {690, STEP}};
    Fixture f(std::move(s));
    engine::log::Capture capture;
    f.run();
    const auto& starts = f.script().starts;
    ASSERT_EQ(starts.size(), 720u);

    const auto lines = stalled_lines(capture);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("stalled tick: 20.00 ms (gap 15.62 ms); physics 0.00, fluid 0.00, structural 0.00, "
                            "colliders 0.00, replication 0.00, breaks 0.00, schedule 0.00, impacts 0.00 ms"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("stalled tick: 40.00 ms"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("stalled tick: 100.00 ms"), std::string::npos) << lines[2];
    EXPECT_EQ(f.times().resyncs, 1u);

    // After the 20 ms tick the next starts at once and the one after is back on the grid.
    EXPECT_EQ(starts[651] - starts[650], 20 * MS);
    EXPECT_EQ(starts[652] - starts[650], 2 * STEP);
    // 40 ms: one tick late, then one more at once, then back on the grid.
    EXPECT_EQ(starts[661] - starts[660], 40 * MS);
    EXPECT_EQ(starts[662] - starts[660], 40 * MS);
    EXPECT_EQ(starts[663] - starts[660], 3 * STEP);
    // After the 100 ms tick: the next starts at once, then one step apart: no burst.
    EXPECT_EQ(starts[681] - starts[680], 100 * MS);
    for (std::size_t i = 682; i < 690; ++i) EXPECT_EQ(starts[i] - starts[i - 1], STEP) << i;
    // A tick of exactly one step is not a stall.
    EXPECT_EQ(f.times().worst_tick.tick_ms, 100.0f);
    // Only the tick after the 40 ms one: after a resync the schedule starts from the stall's end.
    EXPECT_EQ(f.times().late_ticks, 1u);
}

TEST(TickRunner, WarmupDropsPhaseSamplesAndBoundedListsStayBounded) {
    Script s;
    s.exit_after_updates = 640 + 2000;
    s.samples_per_update = 1;
    Fixture f(std::move(s), true);
    f.run();
    const auto& times = f.times();
    EXPECT_GE(times.tick_ms.size(), 640u);
    EXPECT_LE(times.tick_ms.size(), 1280u);
    const auto& fluid = f.app.world().resource<SimTimings>().phase_ms[1];
    EXPECT_GE(fluid.size(), 640u);
    EXPECT_LE(fluid.size(), 1280u);
    // Samples of warm-up ticks were dropped, so the list holds only recorded ticks' samples.
    EXPECT_LE(fluid.size(), 2000u);
}

TEST(TickRunner, UnboundedKeepsEveryRecordedTickAndWorstTickPhases) {
    Script s;
    s.exit_after_updates = 640 + 100;
    s.samples_per_update = 2;
    s.update_ns = {{700, 30 * MS}};
    Fixture f(std::move(s), false);
    f.run();
    EXPECT_EQ(f.times().tick_ms.size(), 100u);
    EXPECT_EQ(f.app.world().resource<SimTimings>().phase_ms[1].size(), 200u);
    EXPECT_EQ(f.times().worst_tick.tick_ms, 30.0f);
    EXPECT_EQ(f.times().worst_tick.phase_ms[1], 4.0f);
    EXPECT_EQ(f.times().worst_tick.stage_names[0], "First");
}

// What the readers that run inside a tick saw: perf.live's "fluid_ms" max and "ticks", the
// retained samples of bridge.metrics' window and the report's sample count of the same span.
struct InTickReads {
    std::vector<std::size_t> at;  // the updates, from 0, that read
    std::size_t update = 0;
    struct Read {
        double live_max = -1.0;
        std::uint64_t live_ticks = 0;
        std::uint64_t retained = 0;
        std::uint64_t report_samples = 0;
    };
    std::vector<Read> reads;
};

// On even updates the fluid span gets one sample holding the update's number.
void even_update_samples(engine::World& world) {
    const std::size_t u = world.resource<InTickReads>().update;
    if (u % 2 == 0) world.resource_mut<SimTimings>().phase_ms[1].push_back(static_cast<float>(u));
}

// In the last stage, as the developer calls run: after the tick's spans, before the runner's cut.
void read_in_tick(engine::World& world) {
    const std::size_t u = world.resource_mut<InTickReads>().update++;
    const auto& at = world.resource<InTickReads>().at;
    if (std::find(at.begin(), at.end(), u) == at.end()) return;
    InTickReads::Read r;
    const auto live = server::dev::perf_live(world, {});
    const auto bridge = server::dev::bridge_stats_report(world, {});
    ASSERT_TRUE(live && bridge);
    r.live_max = *live->at_pointer("/ms/fluid_ms/1")->as_f64();
    r.live_ticks = *live->find("ticks")->as_u64();
    r.retained = *bridge->at_pointer("/timings/spans/fluid_ms/retained_samples")->as_u64();
    r.report_samples = *server::metrics::report::metrics_report(world).at_pointer("/sim/fluid_ms/samples")->as_u64();
    world.resource_mut<InTickReads>().reads.push_back(r);
}

// The readers count only the ticks the runner has finished: a warm-up tick they run in shows
// none of its samples, and a window ends where the tick it is taken in began, as "ticks" does.
TEST(TickRunner, ReadersInsideATickSeeOnlyFinishedTicks) {
    Script s;
    s.exit_after_updates = 703;
    Fixture f(std::move(s));
    f.app.insert_resource(server::world::World(7, voxel_core::worldgen::WorldgenKind::Flat,
                                               std::make_shared<server::world::WorldgenColumns>()));
    f.app.insert_resource(InTickReads{{3, 4, 700, 702}});
    f.app.add_systems(engine::Update, engine::system("test::even_update_samples", even_update_samples));
    f.app.add_systems(engine::Last, engine::system("test::read_in_tick", read_in_tick));
    f.run();
    const auto& reads = f.app.world().resource<InTickReads>().reads;
    ASSERT_EQ(reads.size(), 4u);
    struct Want {
        double live_max;
        std::uint64_t live_ticks, retained, report_samples;
    };
    // Ticks 640 on are recorded; by tick 700 the even ones of them left 30 samples (640 to 698).
    const Want want[] = {{0.0, 0, 0, 0}, {0.0, 0, 0, 0}, {698.0, 60, 30, 30}, {700.0, 2, 31, 31}};
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reads[i].live_max, want[i].live_max);
        EXPECT_EQ(reads[i].live_ticks, want[i].live_ticks);
        EXPECT_EQ(reads[i].retained, want[i].retained);
        EXPECT_EQ(reads[i].report_samples, want[i].report_samples);
    }
    // Between ticks the lists are whole again.
    EXPECT_EQ(f.app.world().resource<SimTimings>().finished(1).size(), 32u);
}

TEST(TickRunner, MetricsWrittenStopsRecording) {
    Script s;
    s.exit_after_updates = 700;
    s.update_ns = {{690, 100 * MS}};
    Fixture f(std::move(s));
    f.app.insert_resource(MetricsWritten{});
    f.run();
    EXPECT_TRUE(f.times().tick_ms.empty());
    EXPECT_EQ(f.times().resyncs, 0u);
}

}  // namespace

namespace {

TEST(TickRunner, OnlySixteenStagesAreTimedButAllRun) {
    Script s;
    s.exit_after_updates = 3;
    Fixture f(std::move(s));
    static const char* names[] = {"X0", "X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9", "X10", "X11"};
    engine::ScheduleLabel previous = engine::Last;
    for (const char* n : names) {
        const engine::ScheduleLabel label{n};
        f.app.main_order().update.insert_after(previous, label);
        f.app.add_systems(label, engine::system(std::string("count ") + n, [](engine::World& w) {
            ++w.init_resource<std::size_t>();
        }));
        previous = label;
    }
    f.run();
    // 7 framework stages and 12 more: the first 16 are timed, all 19 run on each of the 3 updates.
    EXPECT_EQ(f.app.world().resource<std::size_t>(), 3u * 12u);
    EXPECT_EQ(f.times().stage_names[0], "First");
    EXPECT_EQ(f.times().stage_names[15], "X8");
}

TEST(ServerTick, ReplicationTickMovesEverySecondUpdate) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.add_plugin(game::replication::ReplicationPlugins{});
    app.add_plugin(ServerTickPlugin{});
    app.world().resource_mut<game::replication::ReplicationServer>().running = true;
    std::vector<std::uint32_t> ticks;
    for (int i = 0; i < 5; ++i) {
        app.update();
        ticks.push_back(app.world().resource<game::replication::ReplicationTick>().value);
    }
    EXPECT_EQ(ticks, (std::vector<std::uint32_t>{0, 1, 1, 2, 2}));
}

}  // namespace

}  // namespace server_runner_test
