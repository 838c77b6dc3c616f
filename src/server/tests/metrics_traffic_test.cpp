// The traffic sampler in the running program: a connected client's per-second rows and the
// server's peaks reach the metrics report; and the session's bare rate window read as a RateWindow.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "base/json/reader.hpp"
#include "game/testing/test_client.hpp"
#include "server/runtime/traffic_system.hpp"
#include "server/tests/server_process.hpp"

namespace {

using namespace std::chrono_literals;
using server_test::Outcome;
using server_test::listen_address;
using server_test::ServerProcess;

base::json::Value read_report(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto doc = base::json::parse(s.str());
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message);
    return doc ? *doc : base::json::Value();
}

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
    ASSERT_TRUE(p.wait_for_stderr(" joined as player 1\n", 10s, [&] { client.update(); })) << p.err();
    // Connected for a few whole seconds, still there when the server stops.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        client.update();
        std::this_thread::sleep_for(5ms);
    }
    p.write("stop\n");
    const Outcome r = p.finish(30s);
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

TEST(SessionRateWindow, ReadsTheSessionsSlotsAtItsSlot) {
    server::streaming::StreamSession s;
    std::iota(s.window_bytes.begin(), s.window_bytes.end(), std::uint64_t{100});  // slot i holds 100 + i
    const std::uint64_t total = std::accumulate(s.window_bytes.begin(), s.window_bytes.end(), std::uint64_t{0});
    struct Case {
        const char* name;
        std::uint64_t session_slot;
        std::chrono::milliseconds elapsed;
        std::size_t current;
        std::uint64_t kept;  // bytes left in the window once rotated to `elapsed`
    };
    const Case cases[] = {
        // 7.5 s is slot 25, index 5: the session is there.
        {"at its slot", 5, 7500ms, 5, total},
        // The session was last rotated two slots ago; moving on clears the two slots passed.
        {"two slots behind", 3, 7500ms, 5, total - 104 - 105},
    };
    for (const Case& c : cases) {
        s.window_slot = c.session_slot;
        game::stats::RateWindow w = server::runtime::session_rate_window(s, c.elapsed);
        EXPECT_EQ(w.current(), c.session_slot) << c.name;
        EXPECT_EQ(w.slots(), s.window_bytes) << c.name;
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(c.elapsed);
        const auto ns = static_cast<std::uint32_t>(std::chrono::nanoseconds(c.elapsed - whole).count());
        w.rotate(static_cast<std::uint64_t>(whole.count()), ns);
        EXPECT_EQ(w.current(), c.current) << c.name;
        EXPECT_EQ(std::accumulate(w.slots().begin(), w.slots().end(), std::uint64_t{0}), c.kept) << c.name;
    }
    // A young session, in slot 2 of its first 20, has only the slots it passed.
    s.window_slot = 2;
    const game::stats::RateWindow young = server::runtime::session_rate_window(s, 700ms);
    EXPECT_EQ(young.current(), 2u);
    EXPECT_EQ(std::accumulate(young.slots().begin(), young.slots().end(), std::uint64_t{0}), 100u + 101u + 102u);
    // Not yet connected on the sampler's clock: nothing to read.
    const game::stats::RateWindow none = server::runtime::session_rate_window(s, -1s);
    EXPECT_EQ(std::accumulate(none.slots().begin(), none.slots().end(), std::uint64_t{0}), 0u);
}

}  // namespace
