// Streaming chunk-sized reliable messages from the server to its clients over loopback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "game/net/client_transport.hpp"
#include "game/net/server_transport.hpp"
#include "platform/clock.hpp"

namespace {

using namespace game::net;

// With the size below this is 8,192,000 bytes for each client in one iteration.
constexpr std::size_t MESSAGES = 2000;
constexpr std::size_t MESSAGE_SIZE = 4096;
constexpr std::uint8_t CHANNEL = 3;  // the reliable ordered world channel

// A kind's place in its list is its channel number, so entry 3 of the server list must stay
// ReliableOrdered for CHANNEL. Server and clients are both built from this one configuration. The
// result is unwrapped directly, so the lists must be ones that make_connection_config accepts.
ConnectionConfig bench_config() {
    using K = ChannelKind;
    const std::vector<K> server{K::ReliableOrdered, K::Unreliable,      K::Unreliable,      K::ReliableOrdered,
                                K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered,
                                K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered,
                                K::Unreliable};
    const std::vector<K> client{K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered, K::Unreliable,
                                K::ReliableOrdered, K::Unreliable,      K::ReliableOrdered, K::ReliableOrdered,
                                K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered, K::ReliableOrdered};
    return *make_connection_config(server, client);
}

// Random bytes leave a compressor nothing to gain, and the fixed seed gives the same bytes on
// every run. Each draw fills eight bytes, so MESSAGE_SIZE must be a multiple of 8.
std::vector<std::vector<std::uint8_t>> incompressible_messages() {
    base::SplitMix64 rng(0x5eed);
    std::vector<std::vector<std::uint8_t>> out(MESSAGES, std::vector<std::uint8_t>(MESSAGE_SIZE));
    for (auto& m : out) {
        for (std::size_t i = 0; i < MESSAGE_SIZE; i += 8) {
            const std::uint64_t v = rng.next();
            for (std::size_t b = 0; b < 8; ++b) m[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    return out;
}

// Members are destroyed in reverse order, so the clients go before the server they talk to.
struct Session {
    std::unique_ptr<ServerTransport> server;
    std::vector<std::unique_ptr<ClientTransport>> clients;
};

// Returns true once the server counts all clients, false if a start or connect fails or ten
// seconds pass. On failure the session may be half filled, and its destructor cleans up.
bool open_session(Session& s, std::size_t n_clients) {
    ServerConfig sc;
    // Port 0 lets the system pick a free port; the clients read the real one from local_addr().
    sc.bind = SocketAddr::v4(127, 0, 0, 1, 0);
    sc.max_clients = n_clients;
    sc.connection = bench_config();
    auto server = ServerTransport::start(std::move(sc));
    if (!server) return false;
    s.server = std::move(*server);
    for (std::size_t i = 0; i < n_clients; ++i) {
        ClientConfig cc;
        cc.server = s.server->local_addr();
        // Ids run from 1; the streaming loop relies on this when it addresses client i as i + 1.
        cc.client_id = i + 1;
        cc.connection = bench_config();
        auto c = ClientTransport::connect(std::move(cc));
        if (!c) return false;
        s.clients.push_back(std::move(*c));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both ends are driven in turn from this one thread until the handshakes are through.
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto& c : s.clients) {
            c->poll();
            c->flush();
        }
        s.server->poll();
        s.server->flush();
        if (s.server->clients().size() == n_clients) return true;
    }
    return false;
}

// Args: number of clients, updates per second (0: as fast as the loop runs). The producer
// keeps each client's channel just under its memory budget, as the chunk streaming does with
// its in-flight limit.
void BM_StreamReliable(benchmark::State& state) {
    const auto n_clients = static_cast<std::size_t>(state.range(0));
    const auto hz = state.range(1);
    const auto messages = incompressible_messages();
    std::int64_t updates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Session s;
        if (!open_session(s, n_clients)) {
            state.SkipWithError("loopback session did not connect");
            return;
        }
        std::vector<std::size_t> next(n_clients, 0);
        std::vector<std::size_t> got(n_clients, 0);
        std::size_t done = 0;
        // At 64 updates per second the period is 15,625,000 ns; zero means the loop never sleeps.
        const std::int64_t period = hz > 0 ? 1'000'000'000 / hz : 0;
        std::int64_t tick = platform::monotonic_ns();
        state.ResumeTiming();

        while (done < n_clients) {
            for (std::size_t i = 0; i < n_clients; ++i) {
                const ClientId id = i + 1;
                // Sends until one more message would pass the channel's budget. The rest waits for
                // a later round, when memory_in_use has fallen.
                while (next[i] < MESSAGES &&
                       s.server->memory_in_use(id, CHANNEL) + MESSAGE_SIZE <= SERVER_CHANNEL_MEMORY) {
                    s.server->send(id, CHANNEL, messages[next[i]++]);
                }
            }
            s.server->flush();
            s.server->poll();
            for (std::size_t i = 0; i < n_clients; ++i) {
                for (const auto& e : s.clients[i]->poll()) {
                    // Only messages are counted, and the equality holds just once per client, so
                    // done grows by one for each client that has everything.
                    if (e.kind == ClientEvent::Kind::Message && ++got[i] == MESSAGES) ++done;
                }
                s.clients[i]->flush();
            }
            ++updates;
            if (period > 0) {
                // The deadline advances by a fixed step instead of from the current time, so one
                // late round does not shift all later ones.
                tick += period;
                platform::sleep_until(tick);
            }
        }
        // Teardown is not timed, and the clients close while the server still exists.
        state.PauseTiming();
        s.clients.clear();
        s.server.reset();
        state.ResumeTiming();
    }
    // With 8 clients one iteration carries 65.536 MB, a megabyte being 1e6 bytes. The rate is
    // taken over wall time because of UseRealTime below.
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(n_clients * MESSAGES * MESSAGE_SIZE);
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["updates"] = benchmark::Counter(static_cast<double>(updates) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_StreamReliable)->Args({1, 0})->Args({8, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
// The paced runs mostly sleep, so one iteration is enough, and CPU time would say little about
// them.
BENCHMARK(BM_StreamReliable)->Args({1, 64})->Args({8, 64})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
