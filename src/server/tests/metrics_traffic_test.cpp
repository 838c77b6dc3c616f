// The traffic sampler in the running program: a connected client's per-second rows and the
// server's peaks reach the metrics report; and the sampler reading the streamer's rate window.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>
#include <variant>
#include <sstream>
#include <thread>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/testing/test_client.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/tests/server_process.hpp"
#include "server/traffic/traffic.hpp"

namespace server_metrics_traffic_test {

namespace {

using namespace std::chrono_literals;
using server_test::Outcome;
using server_test::listen_address;
using server_test::read_report;
using server_test::ServerProcess;


double number_at(const base::json::Value& doc, const std::string& pointer) {
    const base::json::Value* v = doc.at_pointer(pointer);
    if (!v || !v->as_f64()) {
        ADD_FAILURE() << "no number at " << pointer;
        return -1.0;
    }
    return *v->as_f64();
}

TEST(MetricsTrafficProcess, ConnectedClientHasRowsAndTheServerItsPeaks) {
    const auto world = server_test::fresh_dir("metrics-traffic");
    const auto out = world / "m.json";
    ServerProcess p({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--metrics-out",
                     out.string()});
    const auto addr = listen_address(p);
    ASSERT_TRUE(addr) << p.err();
    game::testing::TestClient client;
    ASSERT_TRUE(client.connect(*addr, 92)) << p.err();
    ASSERT_TRUE(p.wait_for_stderr(" joined as player 1\n", test_waits::LIMIT, [&] { client.update(); }))
        << "the join line\n" << p.err();
    // Connected for a few whole seconds of the server's time (192 ticks after its welcome, as
    // its clock messages tell), still there when the server stops.
    const auto ticks = [&] {
        std::optional<std::uint32_t> welcome;
        std::uint32_t newest = 0;
        for (const auto& m : client.received<game::protocol::world_msg::WorldMsg>()) {
            if (const auto* w = std::get_if<game::protocol::world_msg::Welcome>(&m.msg)) welcome = w->tick;
            if (const auto* c = std::get_if<game::protocol::world_msg::Clock>(&m.msg))
                newest = std::max(newest, c->tick);
        }
        return std::pair{welcome, newest};
    };
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    bool long_enough = false;
    while (!long_enough && std::chrono::steady_clock::now() < give_up) {
        client.update();
        const auto [welcome, newest] = ticks();
        long_enough = welcome && newest >= *welcome + 192;
        // Reads the server's output meanwhile, so that its logging never fills a pipe.
        if (!long_enough) (void)p.wait_for_stdout_lines(std::numeric_limits<std::size_t>::max(), 5ms);
    }
    ASSERT_TRUE(long_enough) << "a clock message 192 ticks after the welcome\n" << p.err();
    p.write("stop\n");
    const Outcome r = p.finish();
    ASSERT_EQ(r.status, 0) << r.err;

    const base::json::Value doc = read_report(out);
    EXPECT_EQ(number_at(doc, "/clients_peak"), 1.0);
    EXPECT_GT(number_at(doc, "/updates"), 64.0);
    EXPECT_GE(number_at(doc, "/server_chunk_kbps/max"), 0.0);
    ASSERT_EQ(doc.find("clients")->size(), 1u);
    // The server sent the client its welcome, world and updates: a sampled second shows them.
    EXPECT_GT(number_at(doc, "/clients/0/down_kbps/mean"), 0.0);
    EXPECT_GT(number_at(doc, "/clients/0/down_kbps/p99"), 0.0);
    EXPECT_GE(number_at(doc, "/clients/0/up_kbps/mean"), 0.0);
    EXPECT_GE(number_at(doc, "/clients/0/non_chunk_kbps/mean"), 0.0);
}

TEST(SessionRateWindow, TheSamplerReadsTheStreamersWindowOnItsOwnClockAndLeavesItAsItIs) {
    server::streaming::StreamSession s;
    s.window.rotate(2, 400'000'000);  // slot 8
    s.window.add(5700);
    s.window.rotate(7, 500'000'000);  // slot 25: the open slot, not yet counted in a full window
    s.window.add(999);
    const game::stats::RateWindow before = s.window;
    struct Case {
        const char* name;
        std::chrono::milliseconds now;  // the sampler's time since the client connected
        float other_kbps;               // 3000 B/s sent less the window's chunk rate, in kbit/s
    };
    const Case cases[] = {
        {"same slot", 7500ms, (3000.0f - 1000.0f) * 8.0f / 1000.0f},
        // A clock ahead of the streamer's does not move the window: nothing is cleared.
        {"ahead", 9000ms, (3000.0f - 1000.0f) * 8.0f / 1000.0f},
        // One behind, inside the first six seconds, divides all it holds by its own time.
        {"behind", 3000ms, (3000.0f - 6699.0f / 3.0f) * 8.0f / 1000.0f},
    };
    for (const Case& c : cases) {
        server::traffic::ClientTraffic traffic;
        std::vector<std::uint32_t> seconds;
        std::uint32_t current = 0;
        server::traffic::ClientTrafficRows rows;
        server::traffic::TrafficClient client;
        client.second_counts = &seconds;
        client.current_second = &current;
        client.window = &s.window;
        client.sent_per_s = 3000.0;
        client.rows = &rows;
        server::traffic::sample_client_traffic(traffic, c.now, true, {}, 1, std::span(&client, 1));
        ASSERT_EQ(rows.other_kbps.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(rows.other_kbps[0], c.other_kbps) << c.name;
        EXPECT_EQ(s.window.slots(), before.slots()) << c.name;
        EXPECT_EQ(s.window.current(), before.current()) << c.name;
    }
}

}  // namespace

}  // namespace server_metrics_traffic_test
