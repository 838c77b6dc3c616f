// The frame-time report: its JSON conventions, the sample statistics, the budget rows and
// warnings, the render-side sections, the video memory figures, the machine notes, the GPU
// pass collector and the creature keys added afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/frametime/capture.hpp"
#include "client/frametime/creatures.hpp"
#include "client/frametime/gpu_timings.hpp"
#include "client/frametime/json_out.hpp"
#include "client/frametime/machine.hpp"
#include "client/frametime/report.hpp"
#include "client/frametime/stats.hpp"
#include "client/frametime/vram.hpp"
#include "client/render/draw.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "renderer/gpu_timer.hpp"
#include "test_paths.hpp"

namespace client::frametime::frametime_report_test {
namespace {

using base::json::Value;

// One line with the keys as the written report has them.
std::string text_of(Value v) {
    // Sorting first lets an expected string list its keys alphabetically, whatever order the code
    // under test set them in.
    sort_keys(v);
    return compact_text(v);
}

// Matches a substring of any one captured line, so a test can check part of a message. A text
// split over two log lines would not be found.
bool logged(const engine::log::Capture& log, std::string_view text) {
    for (const std::string& t : log.texts())
        if (t.find(text) != std::string::npos) return true;
    return false;
}

// A report over the given frames with no machine readings (so nothing sleeps or looks at /proc).
struct ReportRun {
    // The series in the samples are spans and do not own their floats, so the storage lives here,
    // beside them, and lasts until build() has run.
    std::vector<float> frames;
    std::vector<float> empty;
    FrameSamples samples;
    DisplayFacts display{"window", 1920, 1080, "Immediate"};
    AdapterFacts adapter{"llvmpipe (LLVM 15.0.6, 256 bits)", "Gl"};
    // Left empty, these stand for a run without network statistics or far terrain. Filling one
    // adds its section and its budget rows, and the network statistics also change the frame-time
    // rules.
    std::optional<NetStats> net;
    std::optional<LodStats> lod;
    ReportContext context;

    explicit ReportRun(std::vector<float> f) : frames(std::move(f)) {
        // Taken from the member and not from f, which has already been moved from at this point.
        samples.frame_ms = frames;
        samples.mode = "benchmark";
        samples.preset = "high";
        samples.requested_width = 1920;
        samples.requested_height = 1080;
        // Three empty callbacks mean no reading is available, and the memory section then comes
        // out null. A test of the machine notes puts its own lambdas here.
        context.machine = MachineReadings{{}, {}, {}};
    }
    // Reads the fields as they are at the moment of the call, so a test constructs the run,
    // changes samples, adapter, net, lod or context, and only then builds.
    FrameTimeReport build() {
        return build_frametime_report(samples, std::chrono::seconds(5), 60, display, adapter, net, lod, context);
    }
};

// Returns a pointer into doc, or null when no row has that name, which is how a dropped row is
// checked. The document must outlive the pointer, so callers keep the report in a named variable.
// It expects a budgets array whose rows all carry a string name.
const Value* budget_row(const Value& doc, std::string_view name) {
    for (const Value& row : *doc.find("budgets")->as_array())
        if (*row.find("name")->as_string() == name) return &row;
    return nullptr;
}

TEST(FrametimeJson, KeysSortAtEveryLevelMeasurementsKeepTheirPointAndNonFiniteIsNull) {
    Value doc = Value::object();
    // Keys are set in reverse order here and again in the object inside the array, so a sort that
    // stopped at the top level would show in the text.
    doc.set("b", 17.0);
    Value inner = Value::object();
    inner.set("z", 1u);
    inner.set("a", measure(std::numeric_limits<double>::quiet_NaN()));
    doc.set("a", Value(base::json::Array{inner}));
    doc.set("c", measure(2.34567));
    // The double 17.0 keeps its point while the unsigned 1 is written without one. measure()
    // rounds 2.34567 to 2.346 and turns NaN, which JSON cannot express, into null.
    EXPECT_EQ(report_text(doc), "{\n  \"a\": [\n    {\n      \"a\": null,\n      \"z\": 1\n    }\n  ],\n  \"b\": 17.0,\n  \"c\": 2.346\n}\n");
    EXPECT_EQ(text_of("n/a"), "\"n/a\"");
    EXPECT_EQ(text_of(nullptr), "null");
    // Halves go away from zero.
    EXPECT_EQ(round3(0.0005), 0.001);
    // The negative case tells this rule from rounding up: -0.0005 is half a step, and rounding up
    // would give zero instead of -0.001.
    EXPECT_EQ(round3(-0.0005), -0.001);
}

TEST(FrametimeStats, SummariesOfTheListedSeries) {
    // An empty series gives zeros, not null. Null is kept for spans that were not measured at all.
    EXPECT_EQ(text_of(span_summary({})), R"({"max":0.0,"p50":0.0,"p99":0.0})");
    const std::vector<float> one{2.34567f};
    EXPECT_EQ(text_of(span_summary(one)), R"({"max":2.346,"p50":2.346,"p99":2.346})");
    std::vector<float> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 1.0f);
    // Percentiles are samples of the series and not interpolated: for 1 to 100 the p50 is the 50th
    // value, 50.0, where interpolation would give 50.5. The rank is the percentage of the length
    // rounded up, so for two samples p50 is the smaller and p99 the larger.
    EXPECT_EQ(text_of(span_summary(hundred)), R"({"max":100.0,"p50":50.0,"p99":99.0})");
    const std::vector<float> counts{1.9f, 2.9f, 3.9f};
    // Counters drop their fraction instead of rounding: 1.9, 2.9 and 3.9 become 1, 2 and 3, which
    // gives a median of 2 and a maximum of 3. This summary has no p99.
    EXPECT_EQ(text_of(counter_summary(counts)), R"({"max":3,"p50":2})");
    const std::vector<float> frames{16.7f, 16.8f, 33.4f, std::nanf("")};
    // Only 16.8 and 33.4 count. The limit itself is not over, and NaN is not counted. As a double,
    // 16.7f is slightly above 16.7, so the comparison has to be made in single precision for the
    // first sample to stay out.
    EXPECT_EQ(frame_percentiles(frames).over_16_7, 2u);
    const std::vector<float> mixed{0.0f, 1.5f, -2.0f, 0.0f, 3.0f};
    // Zeros are dropped along with negatives, and the remaining samples keep their order.
    EXPECT_EQ(positive_samples(mixed), (std::vector<float>{1.5f, 3.0f}));
    // Counts held in floats: NaN and negatives are 0, 2^64 and beyond the largest count.
    EXPECT_EQ(count_of(std::nanf("")), 0u);
    EXPECT_EQ(count_of(-3.0f), 0u);
    EXPECT_EQ(count_of(2.9f), 2u);
    // Converting a float beyond the range of the integer type is undefined in C++, so the value
    // has to be clamped before the cast.
    EXPECT_EQ(count_of(1e30f), std::numeric_limits<std::uint64_t>::max());
    // The caller's series keeps its order.
    std::vector<float> unsorted{3.0f, 1.0f, 2.0f};
    (void)frame_percentiles(unsorted);
    EXPECT_EQ(unsorted, (std::vector<float>{3.0f, 1.0f, 2.0f}));
}

// With no samples there is nothing to index or divide by, so each figure needs a defined value.
// The p99 of 0.0 is within its budget, which makes the row pass.
TEST(FrametimeReport, NoFramesGivesZerosAndAPassingP99Row) {
    ReportRun run({});
    const FrameTimeReport r = run.build();
    const Value& d = r.document;
    EXPECT_EQ(*d.find("frames"), Value(0u));
    EXPECT_EQ(text_of(*d.find("frame_ms")), R"({"max":0.0,"mean":0.0,"p50":0.0,"p95":0.0,"p99":0.0})");
    EXPECT_EQ(*d.find("frames_over_16_7"), Value(0.0));
    // Index 0 is written although there is no frame 0. The spans read 0.0 and not null because
    // their measured flags are left at their defaults, which count as measured.
    EXPECT_EQ(text_of(*d.find("worst_frame")),
              R"({"frame_ms":0.0,"index":0,"spans_ms":{"fx":0.0,"main":0.0,"sound":0.0,"ui":0.0,"ui.support":0.0}})");
    EXPECT_EQ(*budget_row(d, "frame_ms.p99")->find("ok"), Value(true));
    EXPECT_EQ(*d.find("schema"), Value(1u));
    // Null because the run's machine readings are empty callbacks.
    EXPECT_TRUE(d.find("memory")->is_null());
}

// Goes through the four combinations of flags for each pair, so that one span's flag is seen not
// to affect the other's output.
TEST(FrametimeReport, SpansOfARunWithoutWhatTheyTimeAreNullNotZero) {
    // Two spans at a time, each measured or not: the sound and the clouds, the interface and the
    // HUD's support view (absent in the headless benchmarks).
    struct Span {
        // Pointers to members let one loop body fill, flag and check four different series of
        // FrameSamples.
        const char* key;
        std::span<const float> FrameSamples::*series;
        bool FrameSamples::*measured;
        bool in_worst_frame = true;  // the worst frame lists no clouds span
    };
    const Span pairs[][2] = {
        {{"sound", &FrameSamples::sound, &FrameSamples::sound_measured},
         {"clouds", &FrameSamples::clouds, &FrameSamples::clouds_measured, false}},
        {{"ui", &FrameSamples::ui, &FrameSamples::ui_measured},
         {"ui.support", &FrameSamples::ui_support, &FrameSamples::ui_support_measured}},
    };
    // Declared outside the loops because the samples only view these floats.
    const std::vector<float> spans(3, 0.5f);
    const std::string summary = R"({"max":0.5,"p50":0.5,"p99":0.5})";
    for (const auto& pair : pairs) {
        for (const bool first : {true, false}) {
            for (const bool second : {true, false}) {
                SCOPED_TRACE(std::string(pair[0].key) + (first ? " measured, " : " not, ") + pair[1].key +
                             (second ? " measured" : " not"));
                ReportRun run(std::vector<float>(3, 10.0f));
                // Both series are filled whatever the flags say, so a null in the report can only
                // come from the flag and not from missing samples.
                for (const Span& span : pair) run.samples.*span.series = spans;
                run.samples.*pair[0].measured = first;
                run.samples.*pair[1].measured = second;
                const Value d = run.build().document;
                const Value& worst = *d.find("worst_frame")->find("spans_ms");
                // Pairs each span with the flag it was given, so both are checked by the same
                // lines.
                for (const auto& [span, measured] : {std::pair{pair[0], first}, std::pair{pair[1], second}}) {
                    EXPECT_EQ(text_of(*d.find("spans_ms")->find(span.key)), measured ? summary : "null") << span.key;
                    if (span.in_worst_frame) {
                        // The worst frame holds a single sample per span, so 0.5 appears here as a
                        // bare number where spans_ms has a summary.
                        EXPECT_EQ(text_of(*worst.find(span.key)), measured ? "0.5" : "null") << span.key;
                    }
                }
                // The other spans stay summaries of what was measured.
                EXPECT_EQ(text_of(*d.find("spans_ms")->find("fx")), R"({"max":0.0,"p50":0.0,"p99":0.0})");
            }
        }
    }
    // Spans that no system of the game times read null in every run, the light scene's too.
    ReportRun run(std::vector<float>(3, 10.0f));
    // The light scene is chosen because it is the likeliest to be expected to fill these spans.
    // They stay null, while the light span itself is a summary of zeros.
    run.samples.scene = "light";
    const Value d = run.build().document;
    for (const char* key : {"shafts", "pointlights", "torches"}) EXPECT_TRUE(d.find("spans_ms")->find(key)->is_null()) << key;
    EXPECT_EQ(text_of(*d.find("spans_ms")->find("light")), R"({"max":0.0,"p50":0.0,"p99":0.0})");
}

// The verdict uses the raw float and the text uses the rounded one, so a row can fail while its
// written value equals its budget.
TEST(FrametimeReport, BudgetRowsAreComparedUnroundedInSinglePrecision) {
    struct Case {
        float p99;
        bool ok;
        std::string written;
    };
    // 16.7 sits on the limit and passes. 16.7004 is over it and fails, yet rounds to 16.700 and is
    // written as 16.7. The case at 50.0 fails the p99 row only, since the maximum's limit is
    // inclusive.
    for (const Case& c : {Case{16.7f, true, "16.7"}, Case{16.7004f, false, "16.7"}, Case{50.0f, false, "50.0"}}) {
        ReportRun run(std::vector<float>(10, c.p99));
        const FrameTimeReport r = run.build();
        const Value* row = budget_row(r.document, "frame_ms.p99");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(*row->find("ok"), Value(c.ok)) << c.p99;
        EXPECT_EQ(text_of(*row->find("value")), c.written);
        if (!c.ok) {
            // The p99 row comes before the maximum's row, so its failure is the first in the list.
            EXPECT_EQ(r.failures.front(), "frame_ms.p99 = " + c.written + " (budget 16.7)");
        }
    }
    // The maximum's row holds at 50 and fails above it.
    ReportRun over({10.0f, 50.5f});
    const FrameTimeReport r = over.build();
    EXPECT_EQ(*budget_row(r.document, "frame_ms.max")->find("ok"), Value(false));
    EXPECT_EQ(*r.document.find("pass"), Value(false));
    EXPECT_NE(std::find(r.failures.begin(), r.failures.end(), "frame_ms.max = 50.5 (budget 50.0)"), r.failures.end());
}

TEST(FrametimeReport, NetworkStatisticsDropTheMaxRowAndLowerTheWarnThreshold) {
    // 9.0 lies between the two thresholds, 9.416 without network statistics and 8.634 with them,
    // so the same frames warn in one run and not in the other.
    ReportRun without(std::vector<float>(100, 9.0f));
    EXPECT_TRUE(without.build().warnings.empty()) << "9.0 is under 9.416";
    ReportRun with(std::vector<float>(100, 9.0f));
    // The fields are the minutes, the count over 5 cm and the count over 2 m, as the written
    // section below shows. One event in one minute is a rate of 1.0, within the budget of 2.0.
    with.net = NetStats{1.0, 1, 0};
    const FrameTimeReport r = with.build();
    EXPECT_EQ(budget_row(r.document, "frame_ms.max"), nullptr);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings.front(), "frame_ms.p99 = 9.0 (> warn threshold 8.634)");
    EXPECT_EQ(text_of(*r.document.find("net")), R"({"gt_2m":0,"gt_5cm":1,"minutes":1.0})");
    EXPECT_EQ(*budget_row(r.document, "net.gt_5cm_per_min")->find("ok"), Value(true));

    // No recorded time: the rate is not a number, its row fails and the minutes read 0.0.
    ReportRun zero(std::vector<float>(3, 5.0f));
    // No events over no minutes is 0/0, which is NaN. A comparison with NaN is false, so the row
    // fails and is not passed by accident, and the value is written as null.
    zero.net = NetStats{0.0, 0, 2};
    const FrameTimeReport z = zero.build();
    const Value* rate = budget_row(z.document, "net.gt_5cm_per_min");
    EXPECT_TRUE(rate->find("value")->is_null());
    EXPECT_EQ(*rate->find("ok"), Value(false));
    EXPECT_EQ(text_of(*z.document.find("net")->find("minutes")), "0.0");
    EXPECT_NE(std::find(z.failures.begin(), z.failures.end(), "net.gt_5cm_per_min = null (budget 2.0)"), z.failures.end());
    // The count over 2 m has a budget of zero and does not depend on the recorded time, so it is
    // judged even when the rate cannot be.
    EXPECT_NE(std::find(z.failures.begin(), z.failures.end(), "net.gt_2m = 2 (budget 0)"), z.failures.end());
}

TEST(FrametimeReport, SceneRowsAndFarTerrainRows) {
    ReportRun light(std::vector<float>(4, 5.0f));
    // The scene name alone brings in the light rows. No light samples are supplied, so their
    // values are the string n/a, and a row without a figure fails.
    light.samples.scene = "light";
    const FrameTimeReport l = light.build();
    // The quotes are part of the message, because the value is written as JSON and n/a is a string
    // there.
    EXPECT_NE(std::find(l.failures.begin(), l.failures.end(), "light.pages_denied = \"n/a\" (budget 0)"), l.failures.end());
    EXPECT_NE(std::find(l.failures.begin(), l.failures.end(), "light.latency_ms.p99 = \"n/a\" (budget 250.0)"), l.failures.end());
    EXPECT_EQ(text_of(*l.document.find("light")), R"({"latency_ms":"n/a","pages_denied":"n/a"})");

    struct Case {
        std::uint64_t bytes;
        bool ok;
    };
    // The mesh budget is inclusive: 400,000,000 bytes pass and one byte more fails.
    for (const Case& c : {Case{400'000'000, true}, Case{400'000'001, false}}) {
        ReportRun far(std::vector<float>(4, 5.0f));
        far.lod = LodStats{3, 1, 2, c.bytes};
        const FrameTimeReport r = far.build();
        EXPECT_EQ(*budget_row(r.document, "lod.mesh_bytes")->find("ok"), Value(c.ok)) << c.bytes;
        EXPECT_EQ(*r.document.find("lod")->find("pending"), Value(3u));
    }
}

TEST(FrametimeReport, TheMinimumSpecProxyWarnsOnlyForKnownAdaptersOnTheWorldLowRun) {
    // Builds a run that meets the scene and preset conditions, so only the adapter's name differs
    // between the two calls.
    const auto warnings = [](std::string adapter, float p99) {
        ReportRun run(std::vector<float>(100, p99));
        run.samples.scene = "world";
        run.samples.preset = "low";
        run.adapter.adapter = std::move(adapter);
        return run.build().warnings;
    };
    const auto unknown = warnings("llvmpipe", 10.9f);
    // 10.9 is above the ordinary 9.416 threshold on any adapter. The proxy line needs a limit for
    // the adapter, and there is none for this name.
    EXPECT_EQ(unknown.size(), 1u) << "only the threshold line";
    const auto known = warnings("NVIDIA GeForce RTX 3070 Ti", 10.9f);
    ASSERT_EQ(known.size(), 2u);
    // The ordinary threshold line comes first and the proxy line second. 10.9 is just over the
    // 10.844 limit of this adapter.
    EXPECT_EQ(known[1], "min-spec proxy frame_ms.p99 = 10.9 (> 10.844 on NVIDIA GeForce RTX 3070 Ti, E38 estimate)");
}

TEST(FrametimeReport, TheWorstFrameIsTheLastOfEqualMaximaAndKeysComeOutSorted) {
    // The maximum of 9.0 stands at indices 1 and 3, and the later one is expected. Keeping the
    // first would report 1.
    ReportRun run({3.0f, 9.0f, 1.0f, 9.0f, 2.0f});
    const FrameTimeReport r = run.build();
    EXPECT_EQ(*r.document.find("worst_frame")->find("index"), Value(3u));
    const std::string text = report_text(r.document);
    EXPECT_LT(text.find("\"adapter\""), text.find("\"backend\""));
    EXPECT_LT(text.find("\"backend\""), text.find("\"bench_seconds\""));
    // The search for the row's keys starts here, so that equal key names earlier in the text are
    // not taken for those of a budget row.
    const std::size_t row = text.find("\"budgets\"");
    EXPECT_LT(text.find("\"budget\"", row), text.find("\"name\"", row));
    EXPECT_LT(text.find("\"name\"", row), text.find("\"ok\"", row));
    EXPECT_LT(text.find("\"ok\"", row), text.find("\"value\"", row));
    EXPECT_EQ(text_of(*r.document.find("resolution_actual")), "\"1920x1080\"");
}

TEST(FrametimeReport, TheMachineNotesAndReadingsAtTheEnd) {
    ReportRun run({5.0f});
    // Kept in a named variable until the report is built, as for the frame series.
    const std::vector<std::string> busy{"ninja"};
    run.samples.busy_start = busy;
    run.samples.cpu_load_start = 12.34;
    // The callbacks give, in order, the busy processes, the CPU load and the memory figures, with
    // the peak before the end value.
    run.context.machine = MachineReadings{[] { return std::vector<std::string>{"server", "client"}; },
                                          [] { return std::optional<double>(3.0); },
                                          [] { return std::optional<MemoryFigures>(MemoryFigures{512.0, 256.5}); }};
    const FrameTimeReport r = run.build();
    // The order is fixed: busy at start, busy at end, then load. The end load of 3.0 is under 10
    // and adds no line. The note rounds 12.34 to one decimal, while the machine section below
    // keeps it whole.
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"machine busy at start: ninja (measure on an idle machine)",
                                                     "machine busy at end: server, client (measure on an idle machine)",
                                                     "machine CPU load 12.3 % at start (above 10 %; measure on an idle machine)"}));
    // Only object keys are sorted. The list of processes stays in the order it was read, server
    // before client.
    EXPECT_EQ(text_of(*r.document.find("machine")),
              R"({"busy_end":["server","client"],"busy_start":["ninja"],"cpu_load_end":3.0,"cpu_load_start":12.34})");
    EXPECT_EQ(text_of(*r.document.find("memory")), R"({"rss_end_mb":256.5,"rss_peak_mb":512.0})");
}

TEST(FrametimeMachine, LoadAndBusyNotes) {
    // Exactly 10 percent gives no note, since the limit has to be exceeded, and a missing reading
    // gives none either.
    EXPECT_TRUE(cpu_load_notes(10.0, std::nullopt).empty());
    EXPECT_EQ(cpu_load_notes(12.34, std::nullopt),
              (std::vector<std::string>{"machine CPU load 12.3 % at start (above 10 %; measure on an idle machine)"}));
    EXPECT_TRUE(cpu_load_notes(std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(busy_process_notes({}, {}).empty());
    const std::vector<std::string> end{"server"};
    EXPECT_EQ(busy_process_notes({}, end), (std::vector<std::string>{"machine busy at end: server (measure on an idle machine)"}));
    // /proc/stat: iowait counts as idle.
    const auto a = parse_proc_stat("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
    // From a to b the total grows from 1000 to 1200 and idle plus iowait from 800 to 900. So 100
    // of the 200 ticks were busy, which is 50 percent.
    const auto b = parse_proc_stat("cpu  150 0 150 750 150 0 0 0 0 0\n");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->idle, 800u);
    EXPECT_DOUBLE_EQ(*cpu_busy_between(*a, *b), 50.0);
    // Counters that run backwards give no figure, where unsigned subtraction would wrap to a huge
    // one.
    EXPECT_FALSE(cpu_busy_between(*b, *a));
    // Equal readings would mean dividing by a total of zero, so the result is empty and not 0
    // percent.
    EXPECT_FALSE(cpu_busy_between(*a, *a)) << "no time passed";
    EXPECT_FALSE(parse_proc_stat("intr 5\n"));
}

TEST(FrametimeRender, SectionsWithoutGpuTimings) {
    // Has to exist before build() so that it catches what the report logs.
    engine::log::Capture log;
    ReportRun run(std::vector<float>(6, 10.0f));
    // A series of zeros is still a measured series, so relief gets a summary below.
    const std::vector<float> relief(6, 0.0f);
    run.samples.relief = relief;
    const std::vector<std::uint32_t> reprep{0, 3, 0, 0, 0};
    run.context.reprep = reprep;
    // 12,345,678 microseconds are written as 12345.678 milliseconds. The absent second figure
    // becomes null and its key stays.
    run.context.startup = StartupFigures{std::chrono::microseconds(12345678), std::nullopt};
    const FrameTimeReport r = run.build();
    const Value& d = r.document;
    // The key is left out altogether when no timings were asked for. Null is for a run that asked
    // for them and got none, as the GPU test further down checks.
    EXPECT_EQ(d.find("gpu"), nullptr);
    EXPECT_EQ(d.find("min_spec_proxy_ms"), nullptr);
    for (const char* key : {"draws", "prims", "prims_shadow"}) EXPECT_TRUE(d.find(key)->is_null()) << key;
    // The missing statistics are only worth a log line when GPU timings were requested.
    EXPECT_FALSE(logged(log, "pipeline statistics"));
    EXPECT_EQ(text_of(*d.find("spans_ms")->find("relief")), R"({"max":0.0,"p50":0.0,"p99":0.0})");
    EXPECT_EQ(text_of(*d.find("material")),
              R"({"reprep":{"count":3,"frames":1,"p99_other_ms":10.0,"p99_reprep_ms":10.0}})");
    EXPECT_EQ(text_of(*d.find("startup")), R"({"material_prep_ms":null,"window_to_first_update_ms":12345.678})");
    EXPECT_TRUE(d.find("pools")->is_null());
    EXPECT_EQ(text_of(*d.find("fire")->find("mesh_kb")), R"({"max":0,"p50":0,"p99":0})");
}

TEST(FrametimeRender, ReprepFramesSplitTheFrameTimes) {
    // Frames 1, 2 and 3 follow the re-preparation; 0, 4 and 5 (past the list) do not.
    ReportRun run({1.0f, 20.0f, 30.0f, 40.0f, 2.0f, 3.0f});
    const std::vector<std::uint32_t> reprep{0, 3, 0, 0, 0};
    run.context.reprep = reprep;
    const FrameTimeReport r = run.build();
    const Value& m = *r.document.find("material")->find("reprep");
    // The highest of 20, 30 and 40. The large times are placed on the frames after the
    // re-preparation, so a frame sorted into the wrong group would change one of the two results.
    EXPECT_EQ(text_of(*m.find("p99_reprep_ms")), "40.0");
    // From frames 0, 4 and 5, with 1, 2 and 3 ms. Frame 5 has no entry in the list and counts as
    // an ordinary frame.
    EXPECT_EQ(text_of(*m.find("p99_other_ms")), "3.0");
}

TEST(FrametimeRender, GpuSectionsAndTheMinimumSpecProxy) {
    {
        engine::log::Capture log;
        // A collector that exists but holds no samples: timings were requested and the device
        // delivered nothing.
        GpuTimings none;
        ReportRun run(std::vector<float>(4, 5.0f));
        run.context.gpu = &none;
        const Value d = run.build().document;
        EXPECT_TRUE(d.find("gpu")->is_null());
        EXPECT_TRUE(d.find("min_spec_proxy_ms")->is_null());
        EXPECT_TRUE(logged(log, "frametime: --gpu-timings: no GPU pass times (no timestamp-query support)"));
        for (const char* key : {"draws", "prims", "prims_shadow"}) {
            EXPECT_TRUE(d.find(key)->is_null());
            EXPECT_TRUE(logged(log, std::string("frametime: --gpu-timings: no ") + key + " samples (no pipeline statistics)")) << key;
        }
    }
    struct Case {
        std::string adapter;
        float total;
        std::string proxy;
    };
    // 3.0 ms on the GPU gives 7.74, a factor of 2.58. At 1.0 ms the same factor gives 2.58, less
    // than the 5.0 ms the frames took, and 5.0 is reported. An adapter without a factor gets a
    // text with the reason in place of a number.
    for (const Case& c : {Case{"NVIDIA GeForce RTX 4080 SUPER", 3.0f, "7.74"}, Case{"NVIDIA GeForce RTX 4080 SUPER", 1.0f, "5.0"},
                          Case{"llvmpipe (LLVM 15)", 1.0f, "\"unmeasured: proxy: no factor for llvmpipe (LLVM 15)\""}}) {
        // A new capture for each case, so that a line logged for one adapter is not found while
        // checking the next.
        engine::log::Capture log;
        GpuTimings g;
        g.passes["sky"] = {0.5f, 0.25f};
        g.total_ms = std::vector<float>(4, c.total);
        g.draw_items = {10.0f, 12.0f};
        ReportRun run(std::vector<float>(4, 5.0f));
        run.adapter.adapter = c.adapter;
        // The context only points at the timings, so g has to live until the report is built.
        run.context.gpu = &g;
        const Value d = run.build().document;
        EXPECT_EQ(text_of(*d.find("min_spec_proxy_ms")), c.proxy) << c.adapter << " " << c.total;
        EXPECT_EQ(logged(log, "frametime: --gpu-timings: proxy: no factor for " + c.adapter), c.adapter.starts_with("llvm"));
        EXPECT_EQ(text_of(*d.find("gpu")),
                  R"({"clouds_ms":null,"clouds_partial":false,"partial":false,"passes":{"sky":{"max":0.5,"p50":0.25,"p99":0.5}},)"
                  R"("total_ms":{"max":)" + text_of(measure(c.total)) + R"(,"p50":)" + text_of(measure(c.total)) + R"(,"p99":)" +
                      text_of(measure(c.total)) + R"(},"untimed":[]})");
        // Draw counts are written as integers, with p50 and p99 and no maximum.
        EXPECT_EQ(text_of(*d.find("draws")), R"({"p50":10,"p99":12})");
    }
}

TEST(FrametimeVram, EstimatesOfTheListedCases) {
    VramInputs in;
    in.directional_shadow_size = 2048;
    in.point_shadow_size = 1024;
    // Without a directional light one 2048 map at 4 bytes per texel is still counted, 16 MiB. The
    // point shadows add 24 bytes for each of 1024 x 1024 texels, another 24 MiB.
    EXPECT_EQ(shadow_bytes(in), 40u * 1048576u);
    in.directional = {{true, 6}};
    EXPECT_EQ(shadow_bytes(in), 2048u * 2048u * 4u * 4u + 1024u * 1024u * 24u) << "6 cascades count as 4";
    EXPECT_EQ(envmap_bytes(100), 2'932'704u);
    // The same figure as for 100, because a size is rounded up to the next power of two.
    EXPECT_EQ(envmap_bytes(128), 2'932'704u);
    // A size this large gives 0 and not a number that has wrapped around.
    EXPECT_EQ(envmap_bytes(1u << 31), 0u);
    // The smallest size shows the parts: 48 bytes for one texel, 96 for two mip chains and a fixed
    // 49,152. For 128 the same parts are 786,432, 2,097,120 and 49,152, together 2,932,704.
    EXPECT_EQ(envmap_bytes(1), 48u + 96u + 49'152u);
    // An image of 4 x 4 x 2 with two mips at 8 bytes per texel: 256 bytes, then 32 with every side
    // halved, on top of the 100 buffer bytes.
    EXPECT_EQ(cloud_bytes({{4, 4, 2, 2, 8}}, 100), 100u + 8u * 4 * 4 * 2 + 8u * 2 * 2 * 1);

    engine::log::Capture log;
    VramInputs relief;
    relief.relief_size = 256;
    relief.envmap_faces = {100};
    const Value render = render_vram_json(relief);
    // The megabytes are of 1,048,576 bytes. The total is rounded from the sum: 2.7968 and 0.25
    // make 3.0468, written 3.047.
    EXPECT_EQ(text_of(*render.find("vram_mb")), R"({"envmap":2.797,"relief":0.25,"shadows":0.0,"total":3.047})");
    EXPECT_TRUE(render.find("vram_measured_mb")->is_null());
    EXPECT_TRUE(logged(log, "frametime: render.vram_measured_mb null: no render device"));
    relief.render_device = true;
    // 3 MiB and a half, which must read 3.5. The measured figure needs the device flag as well as
    // the byte count.
    relief.allocated_bytes = 3 * 1048576 + 524288;
    EXPECT_EQ(text_of(*render_vram_json(relief).find("vram_measured_mb")), "3.5");
    EXPECT_EQ(text_of(cloud_vram_mb(relief)), "0.0") << "no cloud renderer";
}

// The clouds' figure as the capture hands it: the images in the store (a 3-D image with its
// mips, the shadow map, the cover image), none of a handle the store lost, the per-view bytes.
TEST(FrametimeVram, TheCloudFigureCountsTheCloudImagesInTheStore) {
    // Declared before the world, which later holds a pointer to it, so that it is destroyed after
    // the world.
    renderer::RenderAssets assets;
    engine::World w;
    VramInputs none;
    add_cloud_figures(w, none);
    EXPECT_FALSE(none.cloud_images) << "no clouds";
    EXPECT_EQ(text_of(cloud_vram_mb(none)), "0.0");

    // Adds a real texture to the store and returns its id. One side serves as width and height,
    // since all the cloud images used here are square.
    const auto image = [&](renderer::TextureKind kind, renderer::PixelFormat f, std::uint32_t side, std::uint32_t depth,
                           std::uint32_t mips) {
        renderer::TextureData d;
        d.desc = {kind, f, side, side, depth, mips};
        return assets.add_texture(std::move(d));
    };
    clouds::CloudImages images;
    images.detail = image(renderer::TextureKind::Tex3D, renderer::PixelFormat::RG8, 64, 64, 7);
    images.shadow = image(renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8, 512, 1, 1);
    images.vram_bytes->store(1'000'000);
    clouds::CloudCover cover;
    cover.image = image(renderer::TextureKind::Tex2D, renderer::PixelFormat::R8, 1024, 1, 1);
    const renderer::TextureId lost = image(renderer::TextureKind::Tex2D, renderer::PixelFormat::R8, 256, 1, 1);
    images.large = lost;
    // Dropped after its id was handed to images, so that handle now names nothing and must add no
    // bytes.
    assets.drop_texture(lost);
    w.insert_resource(render::MeshAssets{&assets});
    w.insert_resource(std::move(images));
    w.insert_resource(cover);
    VramInputs in;
    add_cloud_figures(w, in);
    ASSERT_TRUE(in.cloud_images);
    // The six other handles are the default one, which names no image in the store.
    EXPECT_EQ(in.cloud_images->size(), 3u);
    std::uint64_t detail = 0;
    // The 3-D image halves in all three directions per mip, from 64 down to 1 over seven levels,
    // at 2 bytes per texel. That makes 599,186 bytes.
    for (std::uint32_t l = 0; l < 7; ++l) detail += 2ull * (64 >> l) * (64 >> l) * (64 >> l);
    // The shadow map counts 4 bytes per texel and the cover 1, which is 1,048,576 bytes each. With
    // the per-view million the sum is 3,696,338.
    EXPECT_EQ(cloud_bytes(*in.cloud_images, in.cloud_buffer_bytes), detail + 512u * 512u * 4u + 1024u * 1024u + 1'000'000u);
    EXPECT_GT(std::stod(text_of(cloud_vram_mb(in))), 2.0) << "a measured figure, not the absent 0.0";
}

TEST(FrametimeVram, NvidiaSmiLinesForThisProcess) {
    EXPECT_EQ(parse_nvidia_smi("1234, 512\n", 1234), 512.0);
    // Process ids are compared whole, so the line for 12345 is not taken for 1234. Blanks and the
    // carriage return around the fields are ignored.
    EXPECT_EQ(parse_nvidia_smi("12345, 64\r\n1234 ,  100.5\r\n", 1234), 100.5);
    EXPECT_EQ(parse_nvidia_smi("no comma here\n12345, 64\n", 1234).error(), "pid 1234 not listed");
    // A listed process without a readable figure has its own error, apart from that of a process
    // which is not listed.
    EXPECT_EQ(parse_nvidia_smi("1234, [N/A]\n", 1234).error(), "used_memory [N/A] for pid 1234");
    EXPECT_EQ(parse_nvidia_smi("", 7).error(), "pid 7 not listed");
}

// A measured frame in the store, as the pass executor publishes it.
void publish(renderer::Diagnostics& d, std::uint64_t frame, std::string_view pass, double gpu_ms, bool cpu = true) {
    d.publish("render/" + std::string(pass) + "/elapsed_gpu", frame, gpu_ms);
    // The CPU time shows that the pass ran. Publishing it without a GPU time is how the tests
    // describe a pass that could not be timed.
    if (cpu) d.publish("render/" + std::string(pass) + "/elapsed_cpu", frame, gpu_ms + 0.1);
}

TEST(FrametimeGpu, TheCollectorGroupsPassesAndSumsTheFrame) {
    renderer::Diagnostics d;
    publish(d, 100, "shadows_early", 1.0);
    publish(d, 100, "shadows_late", 2.0);
    publish(d, 100, "atmosphere_luts", 0.5);
    publish(d, 100, "atmosphere_environment", 0.25);
    publish(d, 100, "sky", 0.75);
    publish(d, 100, "fog", 0.125);
    // The published 9.0 must not reach the result: the envmap group gets 0, so its series still
    // has a sample for this frame.
    publish(d, 100, "lightprobe_skipped", 9.0);
    publish(d, 100, "ssao_bracket", 4.0);
    publish(d, 100, "opaque", 3.0);
    // A slash in the pass name marks a span nested in a bracket. It keeps its own series, but
    // adding it to the total would count the shadow time twice.
    publish(d, 100, "shadows_shared/shadows_early", 1.0);
    d.publish("render/opaque/clipper_invocations", 100, 300.0);
    d.publish("render/depth_prepass/clipper_invocations", 100, 200.0);
    d.publish("render/shadows_shared/clipper_invocations", 100, 50.0);
    GpuTimings t;
    ASSERT_TRUE(collect_frame(t, d));
    EXPECT_EQ(t.passes.at("shadows"), std::vector<float>{3.0f});
    EXPECT_EQ(t.passes.at("atmosphere"), std::vector<float>{0.75f});
    EXPECT_EQ(t.passes.at("sky"), std::vector<float>{0.75f});
    EXPECT_EQ(t.passes.at("fog"), std::vector<float>{0.125f});
    EXPECT_EQ(t.passes.at("envmap"), std::vector<float>{0.0f}) << "a skipped probe is timed at 0";
    EXPECT_EQ(t.passes.at("ssao_bracket"), std::vector<float>{4.0f});
    EXPECT_EQ(t.passes.at("shadows_shared/shadows_early"), std::vector<float>{1.0f});
    EXPECT_EQ(t.total_ms, std::vector<float>{3.0f + 0.75f + 0.75f + 0.125f + 3.0f}) << "no bracket and no nested span";
    // The opaque pass and the depth prepass are added up, 300 and 200. The shadow count is kept in
    // a series of its own.
    EXPECT_EQ(t.prepass_clipper, std::vector<float>{500.0f});
    EXPECT_EQ(t.shadow_clipper, std::vector<float>{50.0f});
    EXPECT_FALSE(t.gpu_incomplete);
    EXPECT_EQ(t.missing_groups, 0);
    // The same measurement seen again is not collected twice.
    EXPECT_FALSE(collect_frame(t, d));
    EXPECT_EQ(t.total_ms.size(), 1u);
    // Room for the whole run is reserved with the first sample, which avoids reallocation while
    // frames are being measured.
    EXPECT_EQ(t.total_ms.capacity(), GPU_SERIES_RESERVE);

    // A pass that ran without a GPU time: its group is missing and the run partial.
    publish(d, 200, "sky", 0.0, true);
    d.publish("render/shadows_shared/elapsed_cpu", 200, 1.0);
    ASSERT_TRUE(collect_frame(t, d));
    EXPECT_EQ(t.missing_groups, 1);
    EXPECT_TRUE(t.gpu_incomplete);
}

TEST(FrametimeGpu, CloudPassesAndTheirCompleteness) {
    renderer::Diagnostics d;
    publish(d, 7, "clouds", 1.0);
    publish(d, 7, "cloud_composite", 0.5);
    d.publish("render/cloud_depth_copy/elapsed_cpu", 7, 0.1);
    GpuTimings t;
    ASSERT_TRUE(collect_frame(t, d));
    // The passes that do have a time are still summed, 1.0 and 0.5. The flag below is what tells a
    // reader that the figure is too low.
    EXPECT_EQ(t.clouds_ms, std::vector<float>{1.5f});
    EXPECT_TRUE(t.clouds_incomplete) << "the depth copy has no GPU time";
}

TEST(FrametimeGpu, TheExecutorsBracketsOverThisRenderersPasses) {
    renderer::Diagnostics d;
    // The table has to be in place before publish_frame, which uses it to decide which passes are
    // folded into a bracket.
    d.brackets = bracket_table();
    // Each entry has the pass name, the GPU time and the CPU time in nanoseconds, and the clipper
    // count. 500,000 is therefore published as 0.5 ms.
    const std::vector<renderer::NodeMeasurement> nodes{
        {"atmosphere_luts", 500'000, 600'000, 10}, {"shadows_directional", 1'000'000, 1'100'000, 40},
        {"lightprobe_environment", 250'000, 300'000, 0}, {"shadows_point", 2'000'000, 2'100'000, 60},
        {"depth_prepass", 1'000'000, 1'000'000, 100}, {"ssao", 3'000'000, 3'000'000, 1},
        {"opaque", 4'000'000, 4'000'000, 100}, {"sky", 500'000, 500'000, 2},
        {"opaque", 1'000'000, 1'000'000, 50}};  // a second camera's opaque pass
    renderer::publish_frame(d, 42, nodes);
    EXPECT_EQ(d.samples("render/shadows_directional/elapsed_gpu"), nullptr) << "covered by its bracket";
    ASSERT_NE(d.samples("render/shadows_shared/shadows_early/elapsed_gpu"), nullptr);
    // The bracket is the sum of the passes it covers, 1.0 for the directional and 2.0 for the
    // point shadows. Their clipper counts, 40 and 60, are added in the same way.
    EXPECT_EQ(d.samples("render/shadows_shared/elapsed_gpu")->back().value, 3.0);
    EXPECT_EQ(d.samples("render/shadows_shared/clipper_invocations")->back().value, 100.0);
    EXPECT_EQ(d.samples("render/shadows_shared/shadows_late/clipper_invocations"), nullptr) << "nested spans carry no count";
    // Two nodes of the same name are added into one sample, 4.0 and 1.0, so a second camera does
    // not replace the first.
    EXPECT_EQ(d.samples("render/opaque/elapsed_gpu")->back().value, 5.0);
    EXPECT_EQ(d.samples("render/ssao/elapsed_gpu")->back().value, 3.0) << "the bracket beside it does not cover it";
    // This bracket repeats the time of a pass that is also published under its own name, so only
    // one of the two may enter the frame total.
    EXPECT_EQ(d.samples("render/ssao_bracket/elapsed_gpu")->back().value, 3.0);

    GpuTimings t;
    ASSERT_TRUE(collect_frame(t, d));
    // Each pass counted once: shadows 3, atmosphere 0.5, environment 0.25, prepass 1, ssao 3, opaque 5, sky 0.5.
    ASSERT_EQ(t.total_ms.size(), 1u);
    EXPECT_FLOAT_EQ(t.total_ms[0], 13.25f);
    EXPECT_EQ(t.passes.at("shadows"), std::vector<float>{3.0f});
    EXPECT_EQ(t.passes.at("envmap"), std::vector<float>{0.25f});
    // 100 from the depth prepass and 100 and 50 from the two opaque passes.
    EXPECT_EQ(t.prepass_clipper, std::vector<float>{250.0f});
    EXPECT_EQ(t.shadow_clipper, std::vector<float>{100.0f});
    EXPECT_EQ(t.passes.count("atmosphere_environment"), 0u);
}

TEST(FrametimeCreatures, TheKeysAreMergedIntoTheWrittenReport) {
    // The test gets a folder of its own, so that another test's files cannot get in its way.
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "frametime-creatures");
    std::filesystem::create_directories(dir);
    const auto path = dir / "ft.json";
    Value doc = Value::object();
    Value spans = Value::object();
    spans.set("fx", measure(1.0));
    doc.set("spans_ms", std::move(spans));
    // An earlier value under the same key, to see that the merge replaces it.
    doc.set("creatures", "old");
    ASSERT_TRUE(write_report(path, doc));
    // Only two of the series are filled. The others stay empty and come out as summaries of zeros.
    CreatureFrameSamples s;
    s.span_ms = {1.0f, 2.0f};
    s.show = {4.0f, 5.0f};
    ASSERT_TRUE(add_creature_keys(path, s));
    const auto text = platform::read_file(path);
    ASSERT_TRUE(text);
    const auto back = base::json::parse(*text);
    ASSERT_TRUE(back);
    // Parsing the file and writing it again must give the same bytes, which shows that the merge
    // used the report's own format.
    EXPECT_EQ(report_text(*back), *text) << "still sorted and indented";
    // The new span is added beside fx, which was already there and keeps its value.
    EXPECT_EQ(text_of(*back->find("spans_ms")), R"({"creatures":{"max":2.0,"p50":1.0,"p99":2.0},"fx":1.0})");
    EXPECT_EQ(text_of(*back->find("creatures")),
              R"({"animated":{"max":0.0,"p50":0.0,"p99":0.0},"draw":{"max":0.0,"p50":0.0,"p99":0.0},)"
              R"("shadowed":{"max":0.0,"p50":0.0,"p99":0.0},"show":{"max":5.0,"p50":4.0,"p99":5.0}})");

    // A file that is not JSON is left as it is.
    std::ofstream(path, std::ios::trunc) << "{not json";
    // The temporary stream above is closed at the end of its statement, so the broken text is on
    // disk when this call reads it.
    const auto refused = add_creature_keys(path, s);
    ASSERT_FALSE(refused);
    // The error says where parsing stopped, which helps someone holding a damaged report.
    EXPECT_NE(refused.error().message.find("line 1"), std::string::npos) << refused.error().message;
    EXPECT_EQ(*platform::read_file(path), "{not json");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace client::frametime::frametime_report_test
