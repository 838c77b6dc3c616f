// Developer methods on a whole server app: the snapshot methods, and the world hash over 500
// edited chunks; and a call's wait for the next update of a running server.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "game/devbridge/registry.hpp"
#include "game/testing/bridge_client.hpp"
#include "platform/child_process.hpp"
#include "server/dev/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "test_paths.hpp"

namespace {

namespace db = game::devbridge;

// Starts a server and runs 64 steps before anything is timed. On failure the benchmark is already
// marked as skipped, so a caller only has to return when it gets nullopt.
std::optional<server::testing::ServerHarness> started(benchmark::State& state) {
    auto harness = server::testing::ServerHarness::start();
    if (!harness) {
        state.SkipWithError(harness.error().message.c_str());
        return std::nullopt;
    }
    harness->step(64);
    return std::move(*harness);
}

void run_method(benchmark::State& state, std::string_view method) {
    auto harness = started(state);
    if (!harness) return;
    for (auto _ : state) {
        auto r = db::dispatch_bridge_method(harness->world(), method, base::json::Value());
        // SkipWithError does not leave the loop by itself, so the return is needed.
        if (!r) return state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}

void BM_BridgeMetrics(benchmark::State& state) { run_method(state, "bridge.metrics"); }
BENCHMARK(BM_BridgeMetrics)->Unit(benchmark::kMicrosecond);

void BM_PerfLive(benchmark::State& state) { run_method(state, "perf.live"); }
BENCHMARK(BM_PerfLive)->Unit(benchmark::kMicrosecond);

// The live metrics snapshot an hour into a run: every tick's time and every span's samples
// (64 a second) summarised. floor_copy_ms beside it: only copying those series once.
void BM_GameMetricsAnHourIn(benchmark::State& state) {
    auto harness = started(state);
    if (!harness) return;
    // 230,400 samples, about 0.9 MB of floats in each series.
    constexpr std::size_t SAMPLES = 64 * 3600;
    std::vector<float> series(SAMPLES);
    std::uint32_t x = 12345;
    for (float& v : series) {
        // The fixed start and the wrapping 32-bit arithmetic give the same samples on every run.
        // The top 24 bits of x are scaled to [0, 4), so the series is unsorted, with no run of
        // equal values to make summarising cheaper.
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / 16777216.0f * 4.0f;
    }
    engine::World& w = harness->world();
    // Both resources are put in place if absent before references to them are taken; existing ones
    // are kept and only their series overwritten.
    if (!w.has_resource<server::runtime::TickTimes>()) w.insert_resource(server::runtime::TickTimes{});
    if (!w.has_resource<server::runtime::SimTimings>()) w.insert_resource(server::runtime::SimTimings{});
    auto& times = w.resource_mut<server::runtime::TickTimes>();
    times.tick_ms = series;
    times.gap_ms = series;
    auto& spans = w.resource_mut<server::runtime::SimTimings>();
    for (auto& list : spans.phase_ms) list = series;
    double floor_ms = 1e30;
    // The best of three rounds is kept, to shed noise. Each round allocates fresh vectors, so
    // allocation is part of the floor, but the clock is read before the copies are destroyed, so
    // freeing them is not.
    for (int round = 0; round < 3; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::vector<float>> copies;
        for (const auto& list : spans.phase_ms) copies.push_back(list);
        copies.push_back(times.tick_ms);
        copies.push_back(times.gap_ms);
        benchmark::DoNotOptimize(copies);
        floor_ms = std::min(floor_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    for (auto _ : state) {
        auto r = db::dispatch_bridge_method(w, "game.metrics", base::json::Value());
        if (!r) return state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
    // The 2 stands for tick_ms and gap_ms, which are summarised beside the phase lists.
    state.counters["series"] = static_cast<double>(spans.phase_ms.size() + 2);
    state.counters["floor_copy_ms"] = floor_ms;
}
BENCHMARK(BM_GameMetricsAnHourIn)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GameHash500EditedChunks(benchmark::State& state) {
    auto harness = started(state);
    if (!harness) return;
    // One stone in each of 500 chunks.
    for (std::int32_t i = 0; i < 500; ++i) {
        base::json::Value p = base::json::Value::object();
        base::json::Value pos = base::json::Value::array();
        // The stones form a 25 by 20 grid at a spacing of 32 blocks: i = 26 lands at x = 32, z =
        // 32, and the last, i = 499, at x = 768, z = 608.
        pos.push_back((i % 25) * 32);
        pos.push_back(100);
        pos.push_back((i / 25) * 32);
        p.set("pos", std::move(pos));
        p.set("block", "stone");
        if (auto r = server::dev::game_set_block(harness->world(), p); !r) return state.SkipWithError(r.error().message.c_str());
    }
    harness->step(2);
    // Counted from the world's own flags, so the report shows how many chunks were really marked
    // as edited.
    std::size_t edited = 0;
    for (const auto& [pos, c] : harness->world().resource<server::world::World>().chunks) edited += c.edited ? 1 : 0;
    state.counters["edited_chunks"] = static_cast<double>(edited);
    for (auto _ : state) {
        // The server is not stepped between calls, so each iteration hashes the same world.
        auto r = db::dispatch_bridge_method(harness->world(), "game.hash", base::json::Value());
        if (!r) return state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_GameHash500EditedChunks)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A "sim.status" round trip to a running server program: the transport plus the wait for the
// update in which the call runs (at most one tick, 15.625 ms).
void BM_ServerRoundTrip(benchmark::State& state) {
    // The process id keeps simultaneous runs apart; a directory left by an earlier process with
    // the same id is cleared first.
    const auto dir = std::filesystem::temp_directory_path() / ("tzn-dev-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Pipe;
    o.stdout_mode = platform::Stdio::Pipe;
    o.working_dir = dir;
    // Port 0 lets the system choose a free port, so the address has to be read back from the
    // endpoint file. With --stop-on-eof, closing the stdin pipe is what ends the server.
    const std::vector<std::string> args = {"--bind", "127.0.0.1:0", "--worldgen", "flat", "--status", "off",
                                           "--stop-on-eof", "--devtools", "--devtools-name", "bench"};
    auto child = platform::ChildProcess::spawn(TZN_SERVER_BIN, args, o);
    if (!child) return state.SkipWithError(child.error().message.c_str());
    std::optional<game::testing::EndpointInfo> info;
    // Waits up to 400 x 25 ms = 10 s for the endpoint and stops at the first successful read.
    for (int i = 0; i < 400 && !info; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (auto read = game::testing::read_endpoint(dir / "target" / "devtool" / "bench")) info = std::move(*read);
    }
    // A missing endpoint becomes an ordinary connection error, so both failures take the same
    // branch and still reach the shutdown below.
    auto client = info ? game::testing::BridgeClient::connect(info->addr, info->token)
                       : base::Result<game::testing::BridgeClient>(base::fail(base::ErrorKind::NotFound, "no endpoint"));
    std::vector<double> ms;
    if (client) {
        for (auto _ : state) {
            auto t = game::testing::timed_request(*client, "sim.status");
            if (!t) {
                state.SkipWithError(t.error().message.c_str());
                // A break, not a return: the child must still be stopped and its directory
                // removed.
                break;
            }
            ms.push_back(*t / 1000.0);
        }
    } else {
        state.SkipWithError(client.error().message.c_str());
    }
    // The order matters: end of input asks the server to stop, wait() lets it finish, and only
    // then is its working directory deleted.
    child->close_stdin();
    static_cast<void>(child->wait());
    std::filesystem::remove_all(dir);
    if (ms.empty()) return;
    const auto trips = game::testing::round_trips(std::move(ms));
    state.counters["p50_ms"] = trips.p50;
    state.counters["p99_ms"] = trips.p99;
}
// At most one tick of waiting per call keeps 200 trips to about 3 s of waiting.
BENCHMARK(BM_ServerRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
