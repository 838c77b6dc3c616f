// The span table and the sections built from timing records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "engine/world.hpp"
#include "server/metrics/report/document.hpp"
#include "server/metrics/report/record.hpp"
#include "server/metrics/report/timings.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_metrics_timings_test {

namespace {

using namespace server::metrics;
using namespace server::runtime;
using server::runtime::WorstTick;

// Pins the span table: unique names, the number of counted spans, and the places of a few entries.
// Adding or moving a span has to be matched here.
TEST(MetricsSpans, TableOfFortyNine) {
    std::set<std::string_view> names;
    std::size_t counted = 0;
    for (const SpanInfo& s : SPANS) {
        names.insert(s.name);
        // The flag adds 0 or 1, so this is the number of spans that are subtracted from a tick's
        // time.
        counted += s.counted;
        EXPECT_TRUE(s.name.ends_with("_ms")) << s.name;
    }
    // The set drops repeated names, so it reaches the full count only if no two spans share one.
    // The names become keys of the report's spans object, where a repeat would be ambiguous.
    EXPECT_EQ(names.size(), server::runtime::SPAN_COUNT);
    EXPECT_EQ(counted, 29u);
    EXPECT_EQ(server::runtime::span_name(Span::Physics), "physics_ms");
    EXPECT_EQ(server::runtime::span_name(Span::Creatures), "creatures_ms");
    // Records are arrays indexed by span, so this also notices an entry inserted or removed
    // earlier in the table.
    EXPECT_EQ(server::runtime::span_index(Span::Creatures), 41u);
    EXPECT_EQ(server::runtime::span_name(Span::Slowdown), "slowdown_ms");
    EXPECT_EQ(server::runtime::span_name(Span::Lightning), "lightning_ms");
    EXPECT_FALSE(server::runtime::SPANS[server::runtime::span_index(server::runtime::Span::CollidersTouch)].counted);
    EXPECT_FALSE(server::runtime::SPANS[server::runtime::span_index(server::runtime::Span::WeatherJoin)].counted);
    EXPECT_TRUE(server::runtime::SPANS[server::runtime::span_index(server::runtime::Span::NetSend)].counted);
}

// The untimed part is the tick's length less the sum of its counted spans: 20 - (10 + 5) = 5.
TEST(MetricsWorstTick, UntimedCountsOnlyCountedSpans) {
    WorstTick w;
    w.tick_ms = 20.0f;
    w.phase_ms[server::runtime::span_index(Span::Physics)] = 10.0f;
    w.phase_ms[server::runtime::span_index(Span::NetReceive)] = 5.0f;
    EXPECT_NEAR(untimed_ms(w), 5.0f, 1e-5f);
    // Breakdowns of counted spans never lower it, however large.
    w.phase_ms[server::runtime::span_index(Span::CollidersTouch)] = 500.0f;
    // This span lies inside another one, so subtracting it as well would take the same time off
    // twice.
    w.phase_ms[server::runtime::span_index(Span::FluidPhase1)] = 500.0f;
    EXPECT_NEAR(untimed_ms(w), 5.0f, 1e-5f);
    // More counted time than the tick took reads as none left.
    w.phase_ms[server::runtime::span_index(Span::Lightning)] = 6.0f;
    // The counted spans now sum to 21 of 20 ms, and the result stops at 0 instead of going to -1.
    EXPECT_EQ(untimed_ms(w), 0.0f);
    // A NaN in a counted span makes the difference NaN too. That also has to come out as 0, so a
    // clamp that lets NaN through would fail here.
    w.phase_ms[span_index(Span::Lightning)] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(untimed_ms(w), 0.0f);
}

// A default record still gives the full shape, with a zero for each span, so readers of the report
// find the same keys before the first timed tick.
TEST(MetricsWorstTick, ZeroRecordBeforeWarmUp) {
    const auto json = worst_tick_json(WorstTick{});
    EXPECT_EQ(*json.find("tick"), base::json::Value(0u));
    EXPECT_EQ(*json.find("ms"), base::json::Value(0.0));
    EXPECT_EQ(*json.find("untimed_ms"), base::json::Value(0.0));
    // Stages are listed only where a slot has a name, and a default record has none.
    EXPECT_EQ(json.find("schedules_ms")->size(), 0u);
    ASSERT_EQ(json.find("spans")->size(), server::runtime::SPAN_COUNT);
    for (const auto& [name, v] : *json.find("spans")->as_object()) EXPECT_EQ(v, base::json::Value(0.0)) << name;
}

// Fixes the exact text of the section: key order, number format and the handling of values that
// JSON cannot hold.
TEST(MetricsWorstTick, Golden) {
    WorstTick w;
    w.stage_names[0] = "PreUpdate";
    w.stage_ms[0] = 0.5f;
    w.stage_names[1] = "FixedMain";
    // The float is widened to a double before it is written, so 0.3f appears below as
    // 0.30000001192092896. Values such as 0.25 are exact in both and stay short.
    w.stage_ms[1] = 0.3f;
    w.stage_names[2] = "PreUpdate";  // met again: the later slot wins
    w.stage_ms[2] = 0.25f;
    w.sim_tick = 1234;
    w.tick_ms = 20.0f;
    w.at_s = 12.5f;
    w.phase_ms[server::runtime::span_index(Span::Physics)] = 15.0f;
    // JSON has no NaN, so this span is written as null and stays distinct from a measured 0.0.
    w.phase_ms[server::runtime::span_index(Span::Fluid)] = std::numeric_limits<float>::quiet_NaN();
    base::json::Value json = worst_tick_json(w);
    // The counted NaN makes the sum NaN, so nothing is left over.
    EXPECT_EQ(*json.find("untimed_ms"), base::json::Value(0.0));
    // Keeps the first three entries so that the expected text stays short. They must include the
    // two spans set above, so this depends on the order in which spans are added.
    json.find("spans")->as_object()->resize(3);  // the rest are 0.0
    EXPECT_EQ(report::report_text(json), R"({
  "at_s": 12.5,
  "ms": 20.0,
  "schedules_ms": {
    "FixedMain": 0.30000001192092896,
    "PreUpdate": 0.25
  },
  "spans": {
    "fluid_ms": null,
    "physics_ms": 15.0,
    "structural_ms": 0.0
  },
  "tick": 1234,
  "untimed_ms": 0.0
})");
}

// Each section depends on its own resource: the startup time on MetricsRecord, the worst tick on
// TickTimes. Without it the section is null rather than an error.
TEST(MetricsSections, WorstTickAndStartupNeedTheirRecords) {
    engine::World world;
    EXPECT_TRUE(worst_tick_section(world).is_null());
    EXPECT_TRUE(startup_ms_section(world).is_null());
    // The record alone is not enough: until a startup time is stored in it, the section stays
    // null.
    world.insert_resource(MetricsRecord{});
    EXPECT_TRUE(startup_ms_section(world).is_null());
    // An infinite value has no JSON form either, so it is treated like a missing one.
    world.resource_mut<MetricsRecord>().startup_ms = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(startup_ms_section(world).is_null());
    world.resource_mut<MetricsRecord>().startup_ms = 0.1f;
    EXPECT_EQ(report::report_text(startup_ms_section(world)), "0.10000000149011612");
    // An empty TickTimes is enough for an object, since the worst tick then reads as the zero
    // record.
    world.insert_resource(server::runtime::TickTimes{});
    EXPECT_TRUE(worst_tick_section(world).is_object());
}

TEST(MetricsSections, Worldgen) {
    // The samples are deliberately out of order: the median is 2.0 only if they are ranked first.
    const std::vector<float> task = {3.0f, 1.0f, 2.0f};
    WorldgenInputs in;
    in.task_us = task;
    in.column_total = 10;
    in.chunk_columns = 4;
    in.columns_max = 7;
    auto json = worldgen_json(in);
    // 10 columns over 4 chunk columns give 2.5, so the division must not be done in whole numbers.
    EXPECT_EQ(*json.find("columns_per_chunk_column"), base::json::Value(2.5));
    EXPECT_EQ(*json.find("columns_max"), base::json::Value(7u));
    EXPECT_EQ(*json.at_pointer("/task_us/max"), base::json::Value(3.0));
    EXPECT_EQ(*json.at_pointer("/task_us/p50"), base::json::Value(2.0));
    EXPECT_EQ(*json.at_pointer("/chunk_us/samples"), base::json::Value(0u));
    EXPECT_TRUE(json.at_pointer("/busy_share/p99")->is_null());
    // With no chunk columns there is no ratio, and null takes the place of a division by zero.
    in.chunk_columns = 0;
    EXPECT_TRUE(worldgen_json(in).find("columns_per_chunk_column")->is_null());
}

// The section summarises the chunk world's generation samples; the column counts and the busy
// share, which nothing keeps, are null rather than 0.
TEST(MetricsSections, WorldgenSectionSummarisesTheGenerationSamples) {
    engine::World world;
    world.insert_resource(server::world::World(7, voxel_core::worldgen::WorldgenKind::Flat,
                                               std::make_shared<server::world::WorldgenColumns>()));
    // The samples are written straight into the world's statistics, so the expected figures do not
    // depend on how long any generation takes.
    auto& stats = world.resource_mut<server::world::World>().load_stats;
    stats.task_us = {400.0f, 100.0f, 300.0f};
    stats.chunk_us = {50.0f, 20.0f, 30.0f};
    const auto json = worldgen_section(world);
    EXPECT_EQ(*json.at_pointer("/task_us/samples"), base::json::Value(3u));
    EXPECT_EQ(*json.at_pointer("/task_us/max"), base::json::Value(400.0));
    EXPECT_EQ(*json.at_pointer("/chunk_us/p50"), base::json::Value(30.0));
    for (const char* key : {"busy_share", "columns_max", "columns_per_chunk_column"})
        EXPECT_TRUE(json.find(key)->is_null()) << key;
}

TEST(MetricsSections, StopwatchRunsOnce) {
    engine::World world;
    // The clock's function reads this variable by reference, so moving it forward moves the time
    // the stopwatch sees.
    engine::Instant now{std::chrono::seconds(100)};
    world.insert_resource(engine::Clock{[&] { return now; }});
    // The framework starts at 99 s and the program at 98 s, a second apart, so that the result
    // shows which of the two was used.
    world.insert_resource(engine::RealTime(engine::Instant{std::chrono::seconds(99)}));
    world.insert_resource(MetricsRecord{});
    world.insert_resource(ProgramStart{engine::Instant{std::chrono::seconds(98)}});
    StartupStopwatch stopwatch;
    stopwatch(world);
    // 100 - 98 = 2 s. Measuring from the framework's start would give 1000.
    EXPECT_EQ(world.resource<MetricsRecord>().startup_ms, 2000.0f);
    now += std::chrono::seconds(5);
    // The second call must leave the record alone; measuring again would store 7000.
    stopwatch(world);
    EXPECT_EQ(world.resource<MetricsRecord>().startup_ms, 2000.0f);
    // Without the program's instant the framework's start stands in.
    world.remove_resource<ProgramStart>();
    // The first stopwatch has already run, so a new one is needed. It measures 105 - 99 = 6 s and
    // replaces the stored figure.
    StartupStopwatch second;
    second(world);
    EXPECT_EQ(world.resource<MetricsRecord>().startup_ms, 6000.0f);
}

}  // namespace

}  // namespace server_metrics_timings_test
