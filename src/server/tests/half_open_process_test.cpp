// Connections that never become players cannot keep a real player out of the real program: one
// address gets a few slots that are not players yet, the rest of its connects are dropped before
// they take one, and unanswered ones give their slot back after the handshake time.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "game/net/enet_support.hpp"
#include "game/net/handshake.hpp"
#include "game/server_net_plugin.hpp"
#include "game/testing/raw_connect.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"
#include "test_paths.hpp"

namespace server_half_open_process_test {

namespace {

using namespace std::chrono_literals;
using server_test::ServerProcess;
using Clock = std::chrono::steady_clock;

// Transport connections from 127.0.0.1 that are serviced (so the transport handshake completes
// and its keep-alives are answered) but never send the hello.
class FinishedHandshakeFlood {
public:
    FinishedHandshakeFlood(const game::net::SocketAddr& server, std::size_t count, std::size_t channels) {
        const auto bind = game::net::SocketAddr::v4(127, 0, 0, 1, 0);
        const auto to = game::net::detail::to_enet(server);
        if (!to) {
            ADD_FAILURE() << to.error().message;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            auto host = game::net::detail::create_host(&bind, 1, channels);
            if (!host) {
                ADD_FAILURE() << host.error().message;
                return;
            }
            hosts_.push_back(*host);
            if (enet_host_connect(*host, &*to, channels, game::net::connect_data(game::net::PROTOCOL_ID)) == nullptr) {
                ADD_FAILURE() << "no connection started";
            }
        }
    }
    ~FinishedHandshakeFlood() {
        // They vanish without a word, as such peers do.
        for (ENetHost* h : hosts_) enet_host_destroy(h);
    }
    FinishedHandshakeFlood(const FinishedHandshakeFlood&) = delete;
    FinishedHandshakeFlood& operator=(const FinishedHandshakeFlood&) = delete;

    void service() {
        ENetEvent ev;
        for (ENetHost* h : hosts_) {
            while (enet_host_service(h, &ev, 0) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT) ++connected_;
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
            }
        }
    }
    std::size_t connected() const { return connected_; }

private:
    std::vector<ENetHost*> hosts_;
    std::size_t connected_ = 0;
};

class Player : public server_test::PlayerClient {
public:
    explicit Player(std::string name) : PlayerClient(std::move(name), 2) {}
    std::size_t channels() { return game::net::build_connection_config(client_.world()).transport_channel_count(); }
    bool joined() const { return welcome().has_value(); }
};

// Runs the player (and `also`) until the server has greeted it; the time it took, or none.
template <typename Also>
std::optional<Clock::duration> join(Player& player, const game::net::SocketAddr& server, std::uint64_t id,
                                    game::net::SocketAddr local, Also also) {
    const auto start = Clock::now();
    if (!player.connect(server, id, local)) return std::nullopt;
    while (!player.joined() && Clock::now() - start < 60s) {
        player.update();
        also();
        std::this_thread::sleep_for(1ms);
    }
    if (!player.joined()) return std::nullopt;
    return Clock::now() - start;
}

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

struct ServerRun {
    ServerProcess server;
    std::optional<game::net::SocketAddr> addr;

    explicit ServerRun(const std::string& name)
        : server({"--world", test_scratch::removed_after_passing(std::filesystem::path(TZN_TEST_SCRATCH) / name).string(),
                  "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status", "off", "--stop-on-eof"}) {
        addr = server_test::listen_address(server);
    }

    // The server's log: the report has no place for refused connections, the log names them.
    std::string finish() {
        server.close_stdin();
        const auto r = server.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        return r.err;
    }
};

std::size_t lines_with(const std::string& log, std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

TEST(HalfOpenProcess, RawConnectsThatNeverAnswerLeaveRoomForPlayers) {
    std::filesystem::remove_all(std::filesystem::path(TZN_TEST_SCRATCH) / "half-open-raw");
    ServerRun run("half-open-raw");
    ASSERT_TRUE(run.addr);
    Player other("other");
    Player same("same");

    auto flood = game::testing::RawConnectFlood::open(game::net::SocketAddr::v4(127, 0, 0, 1, 0));
    ASSERT_TRUE(flood.has_value()) << flood.error().message;
    ASSERT_TRUE(flood->send(*run.addr, 65, other.channels(), game::net::connect_data(game::net::PROTOCOL_ID)));
    const auto settle = Clock::now() + 60s;
    while (flood->verified() < 4 && Clock::now() < settle) {
        flood->drain();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(flood->verified(), 4u) << "awaited the server's verification of the connects it took";

    const auto from_other = join(other, *run.addr, 0x51ab, game::net::SocketAddr::v4(127, 0, 0, 2, 0),
                                 [&] { flood->drain(); });
    ASSERT_TRUE(from_other) << "awaited the join from 127.0.0.2";
    // Well under the 10 s handshake time a join held behind the flood would wait, with room for a loaded machine.
    EXPECT_LT(*from_other, 3s) << "the join from another address took " << ms(*from_other) << " ms";

    // The flood's own address gets in once its unanswered connects have given their slots back.
    const auto from_same = join(same, *run.addr, 0x51ac, game::net::SocketAddr::v4(127, 0, 0, 1, 0),
                                [&] { other.update(); flood->drain(); });
    ASSERT_TRUE(from_same) << "awaited the join from the flood's address 127.0.0.1";
    flood->drain();
    EXPECT_EQ(flood->verified(), 4u);

    const std::string log = run.finish();
    EXPECT_GE(lines_with(log, "connections from it are not players yet"), 1u) << log;
    EXPECT_EQ(lines_with(log, "the transport handshake was not answered within the handshake time"), 4u) << log;
    EXPECT_EQ(lines_with(log, "refused: server full"), 0u) << log;
}

TEST(HalfOpenProcess, FinishedHandshakesWithoutHelloLeaveRoomForAPlayerFromAnotherAddress) {
    std::filesystem::remove_all(std::filesystem::path(TZN_TEST_SCRATCH) / "half-open");
    ServerRun run("half-open");
    ASSERT_TRUE(run.addr);
    Player player("late");
    FinishedHandshakeFlood flood(*run.addr, 64, player.channels());
    const auto settle = Clock::now() + 60s;
    while (flood.connected() < 4 && Clock::now() < settle) {
        flood.service();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(flood.connected(), 4u) << "awaited the four handshakes the flood's address may finish";

    const auto took = join(player, *run.addr, 0x51ab, game::net::SocketAddr::v4(127, 0, 0, 2, 0),
                           [&] { flood.service(); });
    ASSERT_TRUE(took) << "awaited the join from 127.0.0.2";
    EXPECT_LT(*took, 3s) << "the join took " << ms(*took) << " ms";
    const std::string log = run.finish();
    EXPECT_GE(lines_with(log, "connections from it are not players yet"), 1u) << log;
}

}  // namespace

}  // namespace server_half_open_process_test
