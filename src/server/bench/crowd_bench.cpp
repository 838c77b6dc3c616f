// A full server of 64 clients in the process, each with a radius-12 view: the frame times while
// they all load their views, and the frame in which all of them leave at once. Transport is
// stood in for, so the figures are the server's own work on the main thread and its pools.
// The tick thread asks for the raised priority the program asks for; on a busy machine the
// wall times still include waits for a processor, so the tick thread's own processor time per
// frame is printed beside them.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "platform/clock.hpp"
#include "platform/priority.hpp"
#include "server/bench/stream_views.hpp"
#include "server/testing/server_harness.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace {

using server::testing::ServerHarness;
using server_bench::acknowledge_all;
using server_bench::view_loaded;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t VIEW_RADIUS = 12;
constexpr std::size_t CLIENTS = 64;
constexpr auto GIVE_UP = std::chrono::seconds(180);

struct FrameTime {
    double wall_ms = 0;
    double cpu_ms = 0;  // the tick thread's processor time
};

FrameTime step_timed(ServerHarness& h) {
    const std::int64_t cpu0 = platform::thread_cpu_ns();
    const auto t0 = Clock::now();
    h.step();
    return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
            static_cast<double>(platform::thread_cpu_ns() - cpu0) / 1e6};
}

double step_ms(ServerHarness& h) { return step_timed(h).wall_ms; }

// As the program does before it starts; refused without the privilege, which the counters say.
bool raise_tick_priority() { return platform::set_process_priority(platform::NICE_ABOVE_NORMAL).has_value(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[at];
}

struct Crowd {
    std::vector<engine::Entity> clients;
    std::vector<FrameTime> loading;  // every frame from the first join until all views are whole
};

// 64 clients join in one frame, ask for their views and are served until each view is whole.
base::Result<Crowd> load_crowd(ServerHarness& h) {
    Crowd crowd;
    for (std::size_t i = 0; i < CLIENTS; ++i) crowd.clients.push_back(h.connect_client());
    h.step();
    for (engine::Entity c : crowd.clients)
        h.world().send(game::replication::FromClient<game::protocol::ClientSettings>{c, {VIEW_RADIUS, false, 0}});
    const auto give_up = Clock::now() + GIVE_UP;
    for (;;) {
        bool all = true;
        for (engine::Entity c : crowd.clients) {
            acknowledge_all(h, c);
            all = all && view_loaded(h, c);
        }
        if (all) return crowd;
        if (Clock::now() >= give_up) return std::unexpected(base::Error{base::ErrorKind::Internal, "the views did not load in time"});
        crowd.loading.push_back(step_timed(h));
    }
}

base::Result<ServerHarness> start(voxel_core::worldgen::WorldgenKind kind) {
    server::testing::HarnessOptions options;
    options.config.worldgen = kind;
    return ServerHarness::start(options);
}

// The frame times while 64 clients load radius-12 views, p50 and p99.
void BM_CrowdLoading(benchmark::State& state) {
    const auto kind = static_cast<voxel_core::worldgen::WorldgenKind>(state.range(0));
    const bool raised = raise_tick_priority();
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        state.PauseTiming();
        auto h = start(kind);
        if (!h) return state.SkipWithError("cannot start the server");
        auto crowd = load_crowd(*h);
        if (!crowd) return state.SkipWithError(crowd.error().message.c_str());
        for (const FrameTime& f : crowd->loading) {
            frames.push_back(f.wall_ms);
            cpu.push_back(f.cpu_ms);
        }
        state.ResumeTiming();
    }
    state.counters["frame_p50_ms"] = percentile(frames, 0.50);
    state.counters["frame_p99_ms"] = percentile(frames, 0.99);
    state.counters["frame_cpu_p50_ms"] = percentile(cpu, 0.50);
    state.counters["frame_cpu_p99_ms"] = percentile(cpu, 0.99);
    state.counters["tick_priority_raised"] = raised ? 1 : 0;
    state.counters["frames"] = static_cast<double>(frames.size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CrowdLoading)
    ->ArgName("worldgen")
    ->Arg(static_cast<int>(voxel_core::worldgen::WorldgenKind::Flat))
    ->Arg(static_cast<int>(voxel_core::worldgen::WorldgenKind::TerrainV5))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// All 64 clients leave in one frame: that frame (the harness hands the disconnects to the
// replication layer just before it, which the real server does inside the frame) and the
// slowest of the 128 after it, where released views and unloads are spread. The floor beside
// them: the median of the 16 frames before the leave, with the whole crowd on.
void BM_CrowdLeaves(benchmark::State& state) {
    const bool raised = raise_tick_priority();
    double leave_ms = 0;
    double after_ms = 0;
    std::vector<double> before;
    for (auto _ : state) {
        state.PauseTiming();
        auto h = start(voxel_core::worldgen::WorldgenKind::Flat);
        if (!h) return state.SkipWithError("cannot start the server");
        auto crowd = load_crowd(*h);
        if (!crowd) return state.SkipWithError(crowd.error().message.c_str());
        for (int i = 0; i < 16; ++i) {
            for (engine::Entity c : crowd->clients) acknowledge_all(*h, c);
            before.push_back(step_ms(*h));
        }
        const auto t0 = Clock::now();
        for (engine::Entity c : crowd->clients) h->disconnect_client(c);
        h->step();
        leave_ms = std::max(leave_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        for (int i = 0; i < 128; ++i) after_ms = std::max(after_ms, step_ms(*h));
        state.ResumeTiming();
    }
    state.counters["leave_frame_ms"] = leave_ms;
    state.counters["worst_after_ms"] = after_ms;
    state.counters["crowd_frame_p50_ms"] = percentile(before, 0.50);
    state.counters["tick_priority_raised"] = raised ? 1 : 0;
}
BENCHMARK(BM_CrowdLeaves)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
