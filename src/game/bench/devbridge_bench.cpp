// A call's round trip through the bridge's transport on loopback, with the main side draining
// the queue at once: what the transport itself adds to a developer call.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "game/devbridge/endpoint.hpp"
#include "game/testing/bridge_client.hpp"

namespace {

namespace db = game::devbridge;

void BM_BridgeRoundTrip(benchmark::State& state) {
    const auto base = std::filesystem::temp_directory_path() / ("tzn-bridge-bench-" + std::to_string(::getpid()));
    auto ep = db::start_dev_bridge(base, "bench", "server");
    if (!ep) return state.SkipWithError(ep.error().message.c_str());
    std::atomic<bool> stop{false};
    // The main side: answers the way "sim.status" does, as soon as a call is there.
    std::thread pump([&] {
        base::json::Value status = base::json::Value::object();
        status.set("paused", false);
        status.set("pending_steps", std::uint64_t{0});
        status.set("server_tick", std::uint32_t{1234});
        status.set("sim_tick", std::uint64_t{2468});
        while (!stop) {
            if (auto call = (*ep)->take_pending_call()) call->reply.send(status);
        }
    });
    auto client = game::testing::BridgeClient::connect((*ep)->addr(), (*ep)->token());
    if (!client) {
        stop = true;
        pump.join();
        return state.SkipWithError(client.error().message.c_str());
    }
    std::vector<double> us;
    for (auto _ : state) {
        auto t = game::testing::timed_request(*client, "sim.status");
        if (!t) {
            state.SkipWithError(t.error().message.c_str());
            break;
        }
        us.push_back(*t);
    }
    stop = true;
    pump.join();
    ep->reset();
    std::filesystem::remove_all(base);
    if (us.empty()) return;
    const auto trips = game::testing::round_trips(std::move(us));
    state.counters["p50_us"] = trips.p50;
    state.counters["p99_us"] = trips.p99;
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
