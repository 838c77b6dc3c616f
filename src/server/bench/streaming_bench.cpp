// The world stream on a flat world with view radius 12: chunks delivered per second to 1 and
// to 8 clients over loopback, and the streamer's own main-thread cost per tick while 8 clients
// load their views in the process.
#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "game/server_net_plugin.hpp"
#include "game/testing/test_client.hpp"
#include "server/bench/stream_views.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/streaming/view_requests.hpp"
#include "server/testing/server_harness.hpp"

namespace {

namespace wm = game::protocol::world_msg;
using game::testing::TestClient;
using server::testing::ServerHarness;
using server_bench::acknowledge_all;
using server_bench::view_loaded;

constexpr std::uint8_t VIEW_RADIUS = 12;
// Chunk messages one client must receive before its view counts as whole. VIEW_RADIUS is not
// passed in here, so check this figure when the radius changes.
const std::size_t VIEW_CHUNKS = server::streaming::view_offsets().size() * 8;
// Bounds each wait separately, not the whole benchmark.
constexpr auto GIVE_UP = std::chrono::seconds(120);

// Counts over everything the client has received, so the result is a running total and not the
// number new since the last call.
std::size_t chunk_frames(const TestClient& c) {
    std::size_t n = 0;
    for (const auto& m : c.received<wm::WorldMsg>()) n += std::holds_alternative<wm::Chunk>(m.msg);
    return n;
}

// chunks is the latest sum over all clients, ticks the number of server steps taken to reach it.
struct Delivery {
    std::size_t chunks = 0;
    std::size_t ticks = 0;
};

// Keeps the server and its connected clients alive together, so that a caller can go on stepping
// them after delivery.
struct LoopbackCrowd {
    ServerHarness server;
    std::vector<TestClient> clients;
    Delivery delivery;
};

// Every client connected, its settings sent, then served at the server's 64 ticks a second
// until each holds its whole view.
std::optional<LoopbackCrowd> deliver_over_loopback(std::size_t count) {
    server::testing::HarnessOptions options;
    options.with_net = true;
    auto started = ServerHarness::start(options);
    if (!started) return std::nullopt;
    // The harness is moved into the crowd first; the references below must bind to the crowd's
    // members, since started no longer holds a usable server.
    LoopbackCrowd crowd{std::move(*started), std::vector<TestClient>(count), {}};
    ServerHarness& h = crowd.server;
    std::vector<TestClient>& clients = crowd.clients;
    const auto addr = h.world().resource<game::net::ListenAddr>().addr;
    std::vector<bool> asked(count, false);
    std::vector<std::size_t> acked(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (!clients[i].connect(addr, i + 1)) return std::nullopt;
    }
    // Taken after the connect calls, so they do not use up the waiting time.
    const auto give_up = std::chrono::steady_clock::now() + GIVE_UP;
    Delivery& out = crowd.delivery;
    auto next_tick = std::chrono::steady_clock::now();
    // Running out of time also ends the loop and still returns a crowd. Only a failed start or
    // connect gives nullopt, so callers must compare delivery.chunks with the target themselves.
    while (out.chunks < count * VIEW_CHUNKS && std::chrono::steady_clock::now() < give_up) {
        // Waits for an absolute time. After a slow tick the next ones start without sleeping until
        // the schedule is caught up, so the average rate holds.
        std::this_thread::sleep_until(next_tick);
        next_tick += server::runtime::tick_step(server::runtime::SERVER_TICKS_PER_SECOND);
        h.step();
        ++out.ticks;
        // Rebuilt every tick because each client reports a running total; adding to the old sum
        // would count the same chunks again.
        out.chunks = 0;
        for (std::size_t i = 0; i < count; ++i) {
            TestClient& c = clients[i];
            c.update();
            // A client still connecting adds nothing to the sum and has not been sent its settings
            // yet.
            if (c.state() != game::replication::ClientState::Connected) continue;
            if (!asked[i]) {
                c.send(game::protocol::ClientSettings{VIEW_RADIUS, false, 0});
                asked[i] = true;
            }
            const std::size_t got = chunk_frames(c);
            // Acknowledges only when the total has changed, and sends the total itself: after 40
            // and then 55 chunks the acks say 40 and 55, not 40 and 15.
            if (got != acked[i]) {
                c.send(game::protocol::ChunkAck{static_cast<std::uint32_t>(got), 0});
                acked[i] = got;
            }
            out.chunks += got;
        }
    }
    return crowd;
}

void BM_StreamLoopbackDelivery(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    double chunks = 0;
    double ticks = 0;
    for (auto _ : state) {
        // Nothing is paused here, so starting the server and connecting the clients count towards
        // the measured time as well.
        const auto crowd = deliver_over_loopback(count);
        if (!crowd || crowd->delivery.chunks < count * VIEW_CHUNKS)
            return state.SkipWithError("a view did not arrive in time");
        const Delivery& d = crowd->delivery;
        chunks += static_cast<double>(d.chunks);
        ticks += static_cast<double>(d.ticks);
    }
    // kIsRate divides the sum over all iterations by the elapsed time, so chunks must not be
    // averaged first.
    state.counters["chunks_per_s"] = benchmark::Counter(chunks, benchmark::Counter::kIsRate);
    state.counters["ticks"] = ticks / static_cast<double>(state.iterations());
}
// The delivery loop sleeps between ticks, so the rate needs wall time; CPU time would leave the
// sleeps out and make it look far higher.
BENCHMARK(BM_StreamLoopbackDelivery)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 64 clients holding whole radius-12 views over loopback all leave at once: the slowest of the
// 256 server ticks after they ask to go (their disconnects arrive within the first few).
void BM_LoopbackCrowdLeaves(benchmark::State& state) {
    constexpr std::size_t COUNT = 64;
    double worst_ms = 0;
    for (auto _ : state) {
        // Timing stays paused until the end of the body, so the result to read is worst_tick_ms
        // and not the benchmark's own time.
        state.PauseTiming();
        auto crowd = deliver_over_loopback(COUNT);
        if (!crowd || crowd->delivery.chunks < COUNT * VIEW_CHUNKS)
            return state.SkipWithError("a view did not arrive in time");
        for (TestClient& c : crowd->clients) {
            c.request_exit();
            c.update();
        }
        auto next_tick = std::chrono::steady_clock::now();
        // 256 ticks at 64 a second watch the server for about four seconds.
        for (int i = 0; i < 256; ++i) {
            std::this_thread::sleep_until(next_tick);
            next_tick += server::runtime::tick_step(server::runtime::SERVER_TICKS_PER_SECOND);
            // Read after the sleep, and the clients update after the second reading, so the figure
            // covers the server's step alone.
            const auto t0 = std::chrono::steady_clock::now();
            crowd->server.step();
            worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            for (TestClient& c : crowd->clients) c.update();
        }
        state.ResumeTiming();
    }
    state.counters["worst_tick_ms"] = worst_ms;
}
BENCHMARK(BM_LoopbackCrowdLeaves)->Unit(benchmark::kMillisecond)->Iterations(2);

// Runs frames until `done`; false when it did not come in time.
template <typename F>
bool step_until(ServerHarness& h, F&& done) {
    // done is asked before the first step, so a condition that already holds costs no tick. It
    // runs once per round and may do work of its own, as the callers' acknowledging does. Steps
    // follow each other without sleeping.
    const auto give_up = std::chrono::steady_clock::now() + GIVE_UP;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        h.step();
    }
    return true;
}

engine::Entity join_with_view(ServerHarness& h) {
    const engine::Entity c = h.connect_client();
    h.step();
    // Puts the settings into the world as a message from this client, in place of a transport; a
    // later step has to pick them up.
    h.world().send(game::replication::FromClient<game::protocol::ClientSettings>{c, {VIEW_RADIUS, false, 0}});
    return c;
}

// In the process, without transport: a first client holds the view's chunks loaded, then 8
// clients load that view while each tick's streamer duration is read from its timing series.
void BM_StreamerTickEightLoadingClients(benchmark::State& state) {
    constexpr std::size_t CLIENTS = 8;
    std::vector<float> samples;
    for (auto _ : state) {
        state.PauseTiming();
        auto started = ServerHarness::start();
        if (!started) return state.SkipWithError("cannot start the server");
        ServerHarness& h = *started;
        const engine::Entity warm = join_with_view(h);
        // Acknowledging comes before the check and is repeated every round, so no frames stay in
        // flight from one step to the next.
        if (!step_until(h, [&] { acknowledge_all(h, warm); return view_loaded(h, warm); })) {
            return state.SkipWithError("the first view did not load in time");
        }
        std::vector<engine::Entity> clients;
        for (std::size_t i = 0; i < CLIENTS; ++i) clients.push_back(join_with_view(h));
        auto& series = h.resource<server::runtime::SimTimings>().phase_ms[server::runtime::span_index(server::runtime::Span::Streaming)];
        // An index, not an iterator, because the series grows while the views load. The samples
        // from warming up and from the join steps lie before it and are left out.
        const std::size_t first = series.size();
        const bool loaded = step_until(h, [&] {
            bool all = true;
            for (engine::Entity c : clients) {
                // Done for every client even once one is found unfinished; only the view check is
                // cut short by all.
                acknowledge_all(h, c);
                all = all && view_loaded(h, c);
            }
            return all;
        });
        if (!loaded) return state.SkipWithError("the views did not load in time");
        samples.insert(samples.end(), series.begin() + static_cast<std::ptrdiff_t>(first), series.end());
        state.ResumeTiming();
    }
    // The 0.0 makes the sum run in double; an integer start value would cut off the fraction at
    // each addition.
    const double total = std::accumulate(samples.begin(), samples.end(), 0.0);
    // With no samples the mean would divide by zero and max_element would return the end iterator,
    // hence the checks here and below.
    state.counters["streamer_ms_per_tick"] = samples.empty() ? 0.0 : total / static_cast<double>(samples.size());
    state.counters["streamer_ms_max"] = samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end());
    state.counters["ticks"] = static_cast<double>(samples.size()) / static_cast<double>(state.iterations());
}
// The samples of the three iterations are pooled, so the mean and maximum cover all of them, while
// ticks is an average per iteration.
BENCHMARK(BM_StreamerTickEightLoadingClients)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
