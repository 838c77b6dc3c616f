// What a timed run costs: the per-frame systems (frame start, material count, GPU collector and
// the capture) over a 500-node interface with eight light latencies and every span, beside an
// empty system; the report over 36,000 frames beside sorting them; and one collection of a
// measured frame of 25 passes beside a walk over the store. The per-frame figures are p50_ms and
// p99_ms of single frames, with the heap allocations made per frame ("allocs_per_frame").
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/spans/frame_spans.hpp"
#include "client/app/game_app.hpp"
#include "client/bench/frame_percentiles.hpp"
#include "client/bench/heap_count.hpp"
#include "client/fire/fire_state.hpp"
#include "client/frametime/capture.hpp"
#include "client/frametime/gpu_timings.hpp"
#include "client/frametime/plugin.hpp"
#include "client/frametime/report.hpp"
#include "client/light/light_pages.hpp"
#include "client/light/pool.hpp"
#include "engine/schedule.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "renderer/gpu_timer.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace {

using namespace client;

constexpr const char* PASSES[] = {"lit_view", "atmosphere_luts", "shadows_directional", "lightprobe_environment", "shadows_point",
                                  "depth_prepass", "depth_copy", "ssao", "opaque", "sky", "opaque_copy", "shafts",
                                  "skirt_composite", "transparent", "relief", "taa", "bloom", "tonemap", "smaa", "outline",
                                  "ui", "lightprobe_skipped", "clouds", "cloud_composite", "cloud_depth_copy"};

// One measured frame of every pass, as the executor publishes it.
void publish_measured_frame(renderer::Diagnostics& d, std::uint64_t stamp) {
    // Built on the first call and reused by every later one, in all the benchmarks that publish.
    // Each pass carries the same readings, so only the stamp differs between frames.
    static std::vector<renderer::NodeMeasurement> nodes = [] {
        std::vector<renderer::NodeMeasurement> n;
        for (const char* p : PASSES) n.push_back({p, 250'000, 300'000, 1000});
        return n;
    }();
    renderer::publish_frame(d, stamp, nodes);
}

// A world with the resources the timed systems work on, and the schedule that runs them. The
// diagnostics are shared: the benchmark publishes a frame into them from outside, and the systems
// reach the same object through RenderLink. `stamp` is raised by the benchmark before each
// publish, so every frame carries a new one.
struct FrameWorld {
    engine::World world;
    engine::Schedule frame{engine::ScheduleLabel{"bench::frame"}};
    std::shared_ptr<renderer::Diagnostics> diagnostics = std::make_shared<renderer::Diagnostics>();
    std::uint64_t stamp = 0;

    FrameWorld() {
        world.insert_resource(engine::Clock{});
        world.insert_resource(engine::RealTime(std::chrono::steady_clock::now()));
        ui_toolkit::add_input(world);
        world.insert_resource(app::BenchSeconds{600});
        world.insert_resource(frametime::WarmupFrom{engine::Duration{0}});
        frametime::FrameTimeCapture capture;
        // The series get their room before the capture is moved into the world, and a moved vector
        // keeps it. Growth during a timed frame would otherwise show up in both the time and the
        // allocation count.
        frametime::reserve_series(capture, 600);
        capture.recording_start = engine::Duration{0};
        world.insert_resource(std::move(capture));
        world.insert_resource(frametime::MaterialEventCounts{});
        // Reserved for the same reason: 1,200,000 entries are 30 for each of the 40,000 timed
        // frames.
        world.resource_mut<frametime::MaterialEventCounts>().counts.reserve(1'200'000);
        world.insert_resource(frametime::GpuTimings{});
        // The bracket table is in place before the first frame is published into these
        // diagnostics.
        diagnostics->brackets = frametime::bracket_table();
        world.insert_resource(frametime::RenderLink{diagnostics, std::make_shared<frametime::RendererFacts>()});
        spans::FrameSpans spans;
        // Every span gets its own value, 100 us, 101 us and so on, so none is zero.
        for (std::size_t i = 0; i < spans.spans.size(); ++i) spans.spans[i] = std::chrono::microseconds(100 + i);
        world.insert_resource(spans);
        light::BlockLight light;
        light.latency_ms = {1, 2, 3, 4, 5, 6, 7, 8};
        light.job_ms = 0.25f;
        world.insert_resource(std::move(light));
        world.insert_resource(fire::FireStats{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        light::PoolState pool;
        pool.slots.resize(4);
        pool.slots[0].level = 1.0f;
        world.insert_resource(std::move(pool));
        // Every fifth node also carries a text, from "label 0" to "label 495": 100 texts among the
        // 500 nodes.
        for (int i = 0; i < 500; ++i) {
            const engine::Entity e = world.spawn();
            world.insert(e, ui_toolkit::Node{});
            if (i % 5 == 0) world.insert(e, ui_toolkit::Text{"label " + std::to_string(i)});
        }
        // The after() calls chain the last three systems: material events are counted, then the
        // GPU timings collected, then the frame captured, so the capture runs when the others have
        // done their part for that frame.
        frame.add(engine::system("mark_frame_start", frametime::mark_frame_start));
        frame.add(engine::system("count_material_events", frametime::CountMaterialEvents{}));
        frame.add(engine::system("collect_gpu_timings", frametime::collect_gpu_timings).after("count_material_events"));
        frame.add(engine::system("capture_frame_times", frametime::CaptureFrameTimes{}).after("collect_gpu_timings"));
        // A schedule that can't be built leaves nothing to measure, so the program stops here.
        if (!frame.build()) std::abort();
    }
};

// One FrameWorld serves all iterations, so its series keep growing through the run. Publishing
// stands in for the renderer and happens in the `before` step, outside the frame's time.
void BM_TimedFrame(benchmark::State& state) {
    FrameWorld fw;
    // The first frames make the message cursors and the pass series.
    for (int i = 0; i < 8; ++i) {
        publish_measured_frame(*fw.diagnostics, ++fw.stamp);
        fw.frame.run(fw.world);
    }
    std::uint64_t frames = 0;
    std::uint64_t allocations = 0;
    // time_frames clears its list on each iteration, so the percentiles describe the last 2,000
    // frames: the sorted entries 1000 and 1980. The allocation figure is an average over all the
    // frames.
    bench::time_frames(
        state, 2000,
        [&] {
            // The counter is read right around the run, which keeps the allocations of publishing
            // and of the timing list out of the sum.
            const std::uint64_t before = bench_heap::allocations();
            fw.frame.run(fw.world);
            allocations += bench_heap::allocations() - before;
            ++frames;
        },
        [&](int) { publish_measured_frame(*fw.diagnostics, ++fw.stamp); });
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}
// 20 × 2000 frames stay inside every series' reserve.
BENCHMARK(BM_TimedFrame)->Unit(benchmark::kMicrosecond)->Iterations(20);

// The floor: one schedule run of a system that does nothing.
void BM_TimedFrameFloor(benchmark::State& state) {
    engine::World world;
    engine::Schedule frame{engine::ScheduleLabel{"bench::empty"}};
    frame.add(engine::system("empty", [](engine::World&) {}));
    if (!frame.build()) std::abort();
    // The same count and the same percentiles as the timed frame, so the two can be set side by
    // side; there is nothing to ready between frames.
    bench::time_frames(state, 2000, [&] { frame.run(world); }, [](int) {});
}
BENCHMARK(BM_TimedFrameFloor)->Unit(benchmark::kMicrosecond);

// Made-up frame times and spans from a fixed seed, so the report and its floor work on the same
// numbers. The gamma distribution of shape 9 and scale 1 has a mean of 9 ms with a tail of slow
// frames; the spans are scaled by 0.05 to a mean of 0.45 ms. Both draw in turn from one generator,
// so changing the order of the draws changes the data.
struct Frames36k {
    std::vector<float> frame_ms, spans;
    Frames36k() {
        std::mt19937 rng(42);
        std::gamma_distribution<float> ms(9.0f, 1.0f);
        for (int i = 0; i < 36000; ++i) {
            frame_ms.push_back(ms(rng));
            spans.push_back(ms(rng) * 0.05f);
        }
    }
};

void BM_BuildReport36k(benchmark::State& state) {
    const Frames36k f;
    frametime::FrameSamples s;
    s.frame_ms = f.frame_ms;
    // Eleven series share one set of values, each as long as the frame times, so the report has
    // full-length data to work through in all of them.
    for (auto* series : {&s.main, &s.fx, &s.ui, &s.ui_support, &s.sound, &s.relief, &s.clouds, &s.light, &s.foliage_blades,
                         &s.marks_live, &s.pointlights_active})
        *series = f.spans;
    s.mode = "benchmark";
    s.preset = "high";
    s.requested_width = 1920;
    s.requested_height = 1080;
    frametime::ReportContext ctx;
    ctx.machine = frametime::MachineReadings{{}, {}, {}};  // no one-second CPU sample
    ctx.vram.render_device = true;
    ctx.vram.allocated_bytes = 1 << 30;
    ctx.fire_span = f.spans;
    // The fire span and each fire count get 36,000 values as well, which adds them to the report's
    // load.
    for (auto& c : ctx.fire_counts) c = f.spans;
    for (auto _ : state) {
        auto r = frametime::build_frametime_report(s, std::chrono::seconds(5), 600, {"window", 1920, 1080, "Immediate"},
                                                   {"llvmpipe", "Gl"}, std::nullopt, std::nullopt, ctx);
        benchmark::DoNotOptimize(r.document);
    }
}
BENCHMARK(BM_BuildReport36k)->Unit(benchmark::kMillisecond);

// The floor: copying and sorting the 36,000 frame times once, the report's least work per series.
void BM_BuildReport36kFloor(benchmark::State& state) {
    const Frames36k f;
    std::vector<float> copy;
    for (auto _ : state) {
        // Each pass must start from the unsorted times, or every sort after the first would run on
        // sorted data. assign() reuses the storage, so only the first pass allocates.
        copy.assign(f.frame_ms.begin(), f.frame_ms.end());
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_BuildReport36kFloor)->Unit(benchmark::kMillisecond);

// Calls the collector directly, without a world or schedule, so the time is that of collect_frame
// alone.
void BM_CollectMeasuredFrame(benchmark::State& state) {
    renderer::Diagnostics d;
    d.brackets = frametime::bracket_table();
    frametime::GpuTimings t;
    std::uint64_t stamp = 0;
    publish_measured_frame(d, ++stamp);
    // One frame is collected off the clock first, so the timed ones don't begin with an empty
    // store.
    benchmark::DoNotOptimize(frametime::collect_frame(t, d));
    bench::time_frames(
        state, 2000, [&] { benchmark::DoNotOptimize(frametime::collect_frame(t, d)); },
        [&](int) {
            // The library picks the iteration count here, so the store is emptied past 100,000
            // totals to bound its memory. This happens outside the time. The one frame after a
            // reset starts from an empty store, but a single slow frame falls among the 19 that
            // p99 leaves above it.
            if (t.total_ms.size() > 100'000) t = frametime::GpuTimings{};
            publish_measured_frame(d, ++stamp);
        });
}
BENCHMARK(BM_CollectMeasuredFrame)->Unit(benchmark::kMicrosecond);

// The floor: one walk over the same store.
void BM_CollectMeasuredFrameFloor(benchmark::State& state) {
    // A single frame is published and never replaced, so each walk visits the same entries.
    renderer::Diagnostics d;
    d.brackets = frametime::bracket_table();
    publish_measured_frame(d, 1);
    bench::time_frames(
        state, 2000,
        [&] {
            // Summing the path lengths and sample counts makes the walk touch every entry, and
            // handing the sum on keeps the compiler from removing it.
            std::size_t n = 0;
            d.each([&](std::string_view path, const std::vector<renderer::DiagnosticSample>& s) { n += path.size() + s.size(); });
            benchmark::DoNotOptimize(n);
        },
        [](int) {});
}
BENCHMARK(BM_CollectMeasuredFrameFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
