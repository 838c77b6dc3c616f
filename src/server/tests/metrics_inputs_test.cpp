// The busy process list and the per-client traffic sampler.
#include <gtest/gtest.h>

#include "engine/world.hpp"
#include "server/busy/busy.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/options/options.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/traffic/traffic.hpp"
#include "server/traffic/traffic_system.hpp"

namespace server_metrics_inputs_test {

namespace {

using namespace server::traffic;
using namespace server::busy;
using namespace std::chrono_literals;

// Only the direct line of process 20 is left out: its ancestors 10 and 1, and its descendants 30
// and 40. Process 21 shares parent 10 but is neither, so it is reported. Names are compared in
// lower case without a trailing .exe, so "Client-Dev.EXE" becomes "client-dev", and two processes
// of one name give two entries.
TEST(BusyProcesses, FamilyLeftOutAndNamesMatched) {
    // 10 client -> 20 server (self) -> 30 bot -> 40 ninja; 50 client-dev and friends run apart.
    const std::vector<server::busy::ProcessEntry> snapshot = {
        {1, 0, "init"},       {10, 1, "client"},    {20, 10, "server"},  {30, 20, "bot"},
        {40, 30, "ninja"},    {21, 10, "server"},   {50, 1, "Client-Dev.EXE"}, {51, 1, "clients.exe"},
        {52, 1, "client.exe"}, {53, 1, "Server.exe"}, {54, 1, ".exe"},     {55, 1, "exe"},
        {56, 1, "bot"},        {57, 1, "cc1plus"},   {58, 1, "clientx"},  {59, 1, "lab2"},
    };
    EXPECT_EQ(server::busy::busy_among(snapshot, 20),
              (std::vector<std::string>{"bot", "cc1plus", "client", "client-dev", "clients", "clientx", "server",
                                        "server"}));
    // A parent that already left stops the walk there.
    EXPECT_EQ(server::busy::busy_among({{5, 99, "server"}, {6, 1, "server"}}, 5), (std::vector<std::string>{"server"}));
    EXPECT_TRUE(server::busy::busy_among({}, 7).empty());
}

// What runs on the test machine is unknown, so the order is the one property that can be checked
// here.
TEST(BusyProcesses, LiveSnapshotIsSorted) {
    const auto names = server::busy::busy_processes();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Owns the storage that a TrafficClient points into. The sampler writes through those pointers, so
// this object must stay in place for as long as a view of it is used.
struct OneClient {
    // One entry per whole second of the connection, filled in by the sampler.
    std::vector<std::uint32_t> seconds;
    // The running count, which the sampler moves into the newest entry of seconds and then sets
    // back to 0.
    std::uint32_t current = 0;
    game::stats::RateWindow window;
    ClientTrafficRows rows;
    // Rates and the view count keep their defaults; a test that needs them sets them on the
    // returned view.
    TrafficClient view(engine::Duration connected, std::uint64_t bytes) {
        TrafficClient c;
        c.connected_at = connected;
        c.second_counts = &seconds;
        c.current_second = &current;
        c.session_bytes = bytes;
        c.window = &window;
        c.rows = &rows;
        return c;
    }
};

TEST(TrafficSampler, PerSecondPartAndPeaks) {
    server::traffic::ClientTraffic t;
    OneClient a;
    std::vector<server::traffic::TrafficClient> clients = {a.view(0s, 1000)};
    server::traffic::sample_client_traffic(t, 1300ms, false, {5, 0.0}, 6, clients);
    EXPECT_EQ(a.seconds.size(), 1u);
    // 100 ms later only the counters and the peaks move.
    a.current = 9;
    // This call does not restart the one-second interval. The next rate is therefore measured from
    // 1300 ms and not from 1400 ms.
    server::traffic::sample_client_traffic(t, 1400ms, false, {8, 0.0}, 6, clients);
    EXPECT_EQ(t.runs, 2u);
    EXPECT_EQ(t.peak_world_count, 8u);
    EXPECT_EQ(a.seconds.size(), 1u);
    // Connected 2.5 s ago, last ran 1.2 s ago: one more entry holding the counter.
    clients[0].session_bytes = 126000;
    server::traffic::sample_client_traffic(t, 2500ms, false, {8, 0.0}, 6, clients);
    EXPECT_EQ(a.seconds, (std::vector<std::uint32_t>{0, 9}));
    EXPECT_EQ(a.current, 0u);
    EXPECT_FLOAT_EQ(t.peak_total_kbps, 125000.0f / 1.2f * 8.0f / 1000.0f);
    // Without a metrics report no rows grow.
    EXPECT_TRUE(a.rows.sent_kbps.empty());
    EXPECT_TRUE(t.work_rates.empty());
    // A client that left lowers the total; the rate of that interval is 0, not a wrap.
    clients.clear();
    // The total drops from 126000 to 0. An unsigned subtraction would wrap to a huge rate and
    // spoil the peak for good.
    server::traffic::sample_client_traffic(t, 4000ms, false, {8, 0.0}, 6, clients);
    EXPECT_FLOAT_EQ(t.peak_total_kbps, 125000.0f / 1.2f * 8.0f / 1000.0f);
}

TEST(TrafficSampler, MetricsRowsAndWorkRate) {
    server::traffic::ClientTraffic t;
    OneClient a;
    // The previous view count is above the 400 sampled next, so the growth is held at 0 and the
    // baseline moves down to 400.
    a.rows.last_view_count = 500;
    std::vector<server::traffic::TrafficClient> clients = {a.view(0s, 0)};
    clients[0].sent_per_s = 2000.0;
    clients[0].received_per_s = 500.0;
    clients[0].view_count = 400;  // went down
    server::traffic::sample_client_traffic(t, 3s, true, {0, 100.0}, 4, clients);
    ASSERT_EQ(a.rows.sent_kbps.size(), 1u);
    // 2000 bytes/s times 8 / 1000 is 16 kbit/s, and 500 bytes/s is 4. With no view growth the
    // other row equals the sent row.
    EXPECT_FLOAT_EQ(a.rows.sent_kbps[0], 16.0f);
    EXPECT_FLOAT_EQ(a.rows.recv_kbps[0], 4.0f);
    EXPECT_FLOAT_EQ(a.rows.other_kbps[0], 16.0f);
    EXPECT_EQ(a.rows.view_growth, (std::vector<std::uint32_t>{0}));
    // A single sample at 3 s fills the list up to the three whole seconds connected.
    EXPECT_EQ(a.seconds.size(), 3u);
    clients[0].view_count = 432;
    server::traffic::sample_client_traffic(t, 13s, true, {0, 100.0 + 80e6}, 4, clients);
    // 432 is measured against 400, which gives 32. Against the old 500 it would have been 0 again.
    EXPECT_EQ(a.rows.view_growth, (std::vector<std::uint32_t>{0, 32}));
    // A rate needs an earlier total, so two samples give one entry. The 2.0 agrees with 80e6 of
    // work over 10 s, divided by 4 and by a million.
    ASSERT_EQ(t.work_rates.size(), 1u);
    EXPECT_FLOAT_EQ(t.work_rates[0], 2.0f);
}

TEST(TrafficSampler, TheCreatureViewsBytesGrowPerSecond) {
    engine::World world;
    const engine::Instant start = engine::Instant{} + 1000s;
    world.insert_resource(engine::RealTime{start});
    server::options::ServerConfig config;
    // The rows grow only when a metrics report is asked for, so the path has to be set although no
    // file is written here.
    config.metrics_out = "metrics.json";
    world.insert_resource(config);
    world.insert_resource(ClientTraffic{});
    server::streaming::StreamSession session;
    session.connected_at = start;
    const engine::Entity watcher = world.spawn(std::move(session), ClientTrafficRows{}, server::creature_net::CreatureView{});
    // A client without a CreatureView still gets a row entry at each sample, a 0, so its rows stay
    // as long as those of the others.
    const engine::Entity blind = world.spawn(server::streaming::StreamSession{}, ClientTrafficRows{});
    world.get_mut<server::streaming::StreamSession>(blind)->connected_at = start;
    server::traffic::SampleClientTraffic sample;
    // The view's cumulative bytes at each sampled second, and the growth the row records.
    const std::uint64_t bytes_total[] = {96, 160, 160, 100};
    // 160 - 96 is 64, an unchanged total gives 0, and the fall from 160 to 100 gives 0 instead of
    // wrapping.
    const std::vector<std::uint32_t> growth = {96, 64, 0, 0};
    for (std::size_t i = 0; i < std::size(bytes_total); ++i) {
        world.get_mut<server::creature_net::CreatureView>(watcher)->bytes_total = bytes_total[i];
        // Each round is a full second after the one before, so none of the four calls falls inside
        // the one-second interval and is skipped.
        world.resource_mut<engine::RealTime>().update_with_instant(start + std::chrono::seconds(i + 1) + 100ms);
        sample(world);
    }
    EXPECT_EQ(world.get<ClientTrafficRows>(watcher)->view_growth, growth);
    EXPECT_EQ(world.get<ClientTrafficRows>(blind)->view_growth, (std::vector<std::uint32_t>(4, 0)));
}

}  // namespace

}  // namespace server_metrics_inputs_test
