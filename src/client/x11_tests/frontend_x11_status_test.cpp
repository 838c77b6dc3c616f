// The real client on the server list asks each saved server for its status:
// status ports of the test's own on loopback count three datagrams a row,
// with the row's ids, whether the server answers or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/tests/scratch.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/status_responder.hpp"
#include "client/tests/x11_tools.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using client::frontend::testing::Responder;
using client::frontend::testing::reply_bytes;
using client::frontend::testing::status_of;

TEST(FrontendX11Status, TheServerListSendsThreeProbesToEachSavedServer) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    // Row 0 answers each probe (twice, after a reply from another port), row 1 never does.
    std::array<Responder, 2> ports;
    Responder stranger;

    // A home of its own: nothing is read from or written to the real one.
    const std::filesystem::path home =
        test_scratch::own_folder(TZN_TEST_SCRATCH, "frontend-x11-status");
    std::filesystem::remove_all(home);
    x11_test::use_home(home);
    const auto settings = home / "settings.json";
    std::ofstream(settings) << R"({"graphics": {"preset": "custom", "base": "low", "radius": 4}, "name": "alice", )"
                            << R"("servers": [{"name": "Answers", "addr": ")" << ports[0].entry("A").addr
                            << R"("}, {"name": "Silent", "addr": ")" << ports[1].entry("B").addr << R"("}]})"
                            << "\n";
    x11_test::skip_leak_check_in_children();
    game_test::ClientRun client({"--menu", "--page", "servers", "--settings", settings.string(), "--resolution",
                                 "1280x720", "--disable", "shadows"});
    if (!client.started()) GTEST_SKIP() << "the client program is not built beside the tests";

    std::array<std::vector<std::uint32_t>, 2> ids;
    const auto read = [&] {
        for (std::size_t r = 0; r < ports.size(); ++r)
            for (const auto& got : ports[r].poll()) {
                ids[r].push_back(got.id);
                if (r != 0) continue;
                ASSERT_TRUE(stranger.socket.send_to_ip(reply_bytes(got.id, status_of("Stranger")), got.from));
                ports[0].answer(got, status_of("Answers"));
                ports[0].answer(got, status_of("Answers"));
            }
    };
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up && !(ids[0].size() >= 3 && ids[1].size() >= 3)) {
        read();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_GE(ids[0].size(), 3u) << "three probes to the answering server\n" << client.err();
    ASSERT_GE(ids[1].size(), 3u) << "three probes to the silent server\n" << client.err();
    // A row gives up 2 s after its first probe: nothing more comes after that.
    const auto quiet_until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < quiet_until) {
        read();
        std::this_thread::sleep_for(5ms);
    }
    const std::uint32_t base = ids[0][0];
    for (std::size_t r = 0; r < ids.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(ids[r].size(), 3u);
        for (std::uint32_t p = 0; p < 3; ++p) EXPECT_EQ(ids[r][p], base + 3 * static_cast<std::uint32_t>(r) + p);
    }
    client.signal(SIGTERM);
    client.wait(30s);
}

}  // namespace
