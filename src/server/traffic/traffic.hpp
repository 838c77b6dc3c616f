#pragma once
// Per-second traffic series of the connected clients and the server's peaks,
// sampled once per tick from the sessions' running counters.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/time.hpp"
#include "game/stats.hpp"

namespace server::traffic {

struct ClientTraffic {
    std::vector<float> work_rates;
    std::optional<engine::Duration> last_second;
    std::uint64_t last_total_bytes = 0;
    std::optional<engine::Duration> last_work_at;
    double last_work = 0.0;
    std::uint64_t runs = 0;
    std::uint64_t peak_clients = 0;
    std::uint64_t peak_world_count = 0;
    std::uint64_t base_bytes = 0;
    float peak_total_kbps = 0.0f;
};

struct ClientTrafficRows {
    std::vector<float> sent_kbps;
    std::vector<float> recv_kbps;
    std::vector<float> other_kbps;
    std::vector<std::uint32_t> view_growth;
    std::uint64_t last_view_count = 0;
};

// What the sampler reads and writes of one client: its session's counters,
// its optional transport rates and creature-view counter, and its rows.
struct TrafficClient {
    engine::Duration connected_at{0};
    std::vector<std::uint32_t>* second_counts = nullptr;
    std::uint32_t* current_second = nullptr;
    // The seconds closed into second_counts; without it the series holds every second.
    std::uint64_t* seconds_closed = nullptr;
    bool keep_all_seconds = true;
    std::uint64_t session_bytes = 0;
    const game::stats::RateWindow* window = nullptr;  // kept turning by the streamer
    std::optional<double> sent_per_s;  // bytes per second, from the transport
    std::optional<double> received_per_s;
    std::optional<std::uint64_t> view_count;
    ClientTrafficRows* rows = nullptr;
};

struct WorldLoad {
    std::uint64_t count = 0;
    std::optional<double> work;  // without it no ten-second figure is taken
};

// One run: `now` is the time since start, `metrics` whether a report is written.
void sample_client_traffic(ClientTraffic& traffic, engine::Duration now, bool metrics, WorldLoad world,
                           std::size_t compute_threads, std::span<TrafficClient> clients);

}  // namespace server::traffic
