// The agent bridge's costs beside their floors: a `status` round trip through a headless app on
// empty frames beside a bare loopback TCP echo of the same line; a 1280 x 720 capture written to
// files beside libpng and libturbojpeg encoding the same frame in memory; the bridge's systems
// on a frame with nothing to do.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/agent_bridge/capture.hpp"
#include "client/agent_bridge/encode.hpp"
#include "client/agent_bridge/hud.hpp"
#include "client/agent_bridge/input.hpp"
#include "client/agent_bridge/plugin.hpp"
#include "client/agent_bridge/telemetry.hpp"
#include "engine/app.hpp"
#include "engine/state.hpp"
#include "game/replication/client.hpp"
#include "game/testing/bridge_client.hpp"
#include "platform/tcp.hpp"

namespace {

namespace ab = client::agent_bridge;

// A folder of its own below the system's temporary folder, removed afterwards.
struct Scratch {
    Scratch() : path(std::filesystem::temp_directory_path() / ("tzn-agent-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

void report(benchmark::State& state, std::vector<double> us) {
    if (us.empty()) return;
    const auto trips = game::testing::round_trips(std::move(us));
    state.counters["p50_us"] = trips.p50;
    state.counters["p99_us"] = trips.p99;
}

void BM_StatusRoundTrip(benchmark::State& state) {
    Scratch scratch;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path);
    engine::App app;
    app.init_state(game::replication::ClientState::Disconnected);
    auto ok = ab::install_agent_bridge(app, "bench");
    std::filesystem::current_path(old);
    if (!ok) return state.SkipWithError(ok.error().message.c_str());
    app.update();
    auto info = game::testing::read_endpoint(scratch.path / "target/devtool/bench");
    if (!info) return state.SkipWithError(info.error().message.c_str());
    std::atomic<bool> stop{false};
    // Empty frames, one after another, as fast as they come.
    std::thread frames([&] {
        while (!stop) app.update();
    });
    auto client = game::testing::BridgeClient::connect(info->addr, info->token);
    std::vector<double> us;
    if (client) {
        for (auto _ : state) {
            auto t = game::testing::timed_request(*client, "status");
            if (!t) {
                state.SkipWithError(t.error().message.c_str());
                break;
            }
            us.push_back(*t);
        }
    } else {
        state.SkipWithError(client.error().message.c_str());
    }
    stop = true;
    frames.join();
    report(state, std::move(us));
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The floor: the same request line echoed back by a thread on loopback.
void BM_LoopbackEcho(benchmark::State& state) {
    auto listener = platform::TcpListener::bind_loopback();
    if (!listener) return state.SkipWithError(listener.error().message.c_str());
    std::thread echo([&] {
        auto peer = listener->accept();
        if (!peer) return;
        std::uint8_t buffer[4096];
        for (;;) {
            auto n = peer->receive(buffer);
            if (!n || *n == 0) return;
            if (!peer->send_all(std::span<const std::uint8_t>(buffer, *n))) return;
        }
    });
    auto stream = platform::TcpStream::connect(listener->local());
    const std::string line = R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})" "\n";
    std::vector<double> us;
    if (stream) {
        std::uint8_t buffer[4096];
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!stream->send_all(line)) break;
            std::size_t got = 0;
            while (got < line.size()) {
                auto n = stream->receive(buffer);
                if (!n || *n == 0) break;
                got += *n;
            }
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        stream->shutdown();
    }
    echo.join();
    report(state, std::move(us));
}
BENCHMARK(BM_LoopbackEcho)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A frame with some structure and some noise, as a rendered view has.
renderer::image::Rgba8Image frame_1280x720() {
    renderer::image::Rgba8Image img{1280, 720, std::vector<std::uint8_t>(std::size_t{1280} * 720 * 4)};
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < 720; ++y)
        for (std::uint32_t x = 0; x < 1280; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * 1280 + x) * 4;
            p[0] = static_cast<std::uint8_t>(x / 5 + (random() & 7));
            p[1] = static_cast<std::uint8_t>(y / 3 + (random() & 7));
            p[2] = static_cast<std::uint8_t>(200 - y / 4);
            p[3] = 255;
        }
    return img;
}

void BM_CaptureToFiles(benchmark::State& state) {
    Scratch scratch;
    const auto frame = frame_1280x720();
    std::uint64_t n = 0;
    for (auto _ : state) {
        base::json::Value context = base::json::Value::object();
        context.set("mode", "current");
        ab::encode::EncodeJob job{frame, scratch.path / "captures" / "run" / std::to_string(++n), std::move(context), {}};
        auto result = ab::encode::encode_capture(std::move(job));
        if (!result) return state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CaptureToFiles)->Unit(benchmark::kMillisecond);

// The floor: libpng and libturbojpeg on the same frame, in memory, no files.
void BM_BarePngAndJpeg(benchmark::State& state) {
    const auto frame = frame_1280x720();
    for (auto _ : state) {
        auto png = ab::encode::encode_png_fast(frame);
        auto jpeg = ab::encode::encode_jpeg(frame);
        if (!png || !jpeg) return state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(png);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_BarePngAndJpeg)->Unit(benchmark::kMillisecond);

// The bridge's per-frame systems with no call queued, no capture and no override.
void BM_IdleBridgeSystems(benchmark::State& state) {
    Scratch scratch;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path);
    engine::App app;
    app.init_state(game::replication::ClientState::Disconnected);
    auto ok = ab::install_agent_bridge(app, "idle");
    std::filesystem::current_path(old);
    if (!ok) return state.SkipWithError(ok.error().message.c_str());
    app.update();
    engine::World& w = app.world();
    for (auto _ : state) {
        ab::input::input_ack_system(w);
        ab::capture::poll_capture_results(w);
        ab::telemetry::record_frame_telemetry(w);
        ab::pump_bridge_calls(w);
        ab::hud::hud_override_system(w);
    }
}
BENCHMARK(BM_IdleBridgeSystems)->Unit(benchmark::kMicrosecond);

}  // namespace
