/*
 * Turns the running byte counters of the connected clients into per-second rows and server-wide
 * peaks. A call first updates the run count and the client and world peaks, and may add a
 * ten-second work figure. It then returns unless this is the first pass or a second has gone by
 * since the last one. The pass closes the clients' whole seconds, appends their rate rows when a
 * report is wanted, and sums their bytes for the peak rate. The marks in ClientTraffic link one
 * pass to the next.
 */
#include "server/traffic/traffic.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "server/streaming/stream_session.hpp"

namespace server::traffic {

namespace {

using namespace std::chrono_literals;

double seconds_of(engine::Duration d) { return std::chrono::duration<double>(d).count(); }

// The casts to unsigned need a duration that is not negative; the sampler skips clients whose
// connected_at lies ahead of now.
std::pair<std::uint64_t, std::uint32_t> split(engine::Duration d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<std::uint64_t>(s.count()), static_cast<std::uint32_t>((d - s).count())};
}

}  // namespace

void sample_client_traffic(ClientTraffic& traffic, engine::Duration now, bool metrics, WorldLoad world,
                           std::size_t compute_threads, std::span<TrafficClient> clients) {
    ++traffic.runs;
    traffic.peak_clients = std::max<std::uint64_t>(traffic.peak_clients, clients.size());
    traffic.peak_world_count = std::max(traffic.peak_world_count, world.count);

    if (metrics && world.work) {
        const double work = *world.work;
        // The first value seen is just a baseline, since a rate needs two readings.
        if (!traffic.last_work_at) {
            traffic.last_work_at = now;
            traffic.last_work = work;
        } else if (now >= *traffic.last_work_at + 10s) {
            const double elapsed = seconds_of(now - *traffic.last_work_at);
            const double threads = static_cast<double>(std::max<std::size_t>(compute_threads, 1));
            // Work per microsecond and thread: a gain of 40e6 over 10 s on 4 threads gives 1.0.
            traffic.work_rates.push_back(static_cast<float>((work - traffic.last_work) / (elapsed * 1e6 * threads)));
            traffic.last_work_at = now;
            traffic.last_work = work;
        }
    }

    if (traffic.last_second && now < *traffic.last_second + 1s) return;

    std::uint64_t total = traffic.base_bytes;
    for (TrafficClient& c : clients) {
        total += c.session_bytes;
        if (now < c.connected_at) continue;
        const engine::Duration elapsed = now - c.connected_at;
        const auto [whole_s, nanos] = split(elapsed);
        if (whole_s == 0) continue;
        // Without a separate counter the series length is the number of closed seconds, which
        // holds because such a series keeps every second.
        std::uint64_t every_second = c.second_counts->size();
        streaming::close_whole_seconds(*c.second_counts, c.seconds_closed ? *c.seconds_closed : every_second,
                                       *c.current_second, whole_s, c.keep_all_seconds || !c.seconds_closed);
        if (!metrics) continue;
        const double window_rate = c.window->rate_per_second(whole_s, nanos);
        const double sent = c.sent_per_s.value_or(0.0);
        const double received = c.received_per_s.value_or(0.0);
        c.rows->sent_kbps.push_back(static_cast<float>(sent * 8.0 / 1000.0));
        c.rows->recv_kbps.push_back(static_cast<float>(received * 8.0 / 1000.0));
        // The transport rate and the window are measured separately, so their difference can dip
        // below zero and is held at 0.
        c.rows->other_kbps.push_back(static_cast<float>(std::max(sent - window_rate, 0.0) * 8.0 / 1000.0));
        const std::uint64_t view = c.view_count.value_or(0);
        const std::uint64_t growth = view >= c.rows->last_view_count ? view - c.rows->last_view_count : 0;
        c.rows->view_growth.push_back(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(growth, std::numeric_limits<std::uint32_t>::max())));
        c.rows->last_view_count = view;
    }

    if (traffic.last_second) {
        // A client that left takes its bytes out of the total: that interval counts as 0, not as a wrap.
        const std::uint64_t grown = total >= traffic.last_total_bytes ? total - traffic.last_total_bytes : 0;
        const float rate =
            static_cast<float>(static_cast<double>(grown) / seconds_of(now - *traffic.last_second) * 8.0 / 1000.0);
        if (!std::isnan(rate)) traffic.peak_total_kbps = std::max(traffic.peak_total_kbps, rate);
    }
    traffic.last_second = now;
    traffic.last_total_bytes = total;
}

}  // namespace server::traffic
