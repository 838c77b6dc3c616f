// Connections that finish the transport handshake and never say hello cannot keep a real player
// out of the real program: one address gets a few waiting slots, the rest are refused at once.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game/net/enet_support.hpp"
#include "game/net/handshake.hpp"
#include "game/net/server_net_plugin.hpp"
#include "game/protocol/world_msg.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using server_test::ServerProcess;

// Transport connections from 127.0.0.1 that are serviced (so the transport handshake completes
// and its keep-alives are answered) but never send the hello.
class HalfOpenFlood {
public:
    HalfOpenFlood(const game::net::SocketAddr& server, std::size_t count, std::size_t channels) {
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
    ~HalfOpenFlood() {
        // They vanish without a word, as such peers do.
        for (ENetHost* h : hosts_) enet_host_destroy(h);
    }
    HalfOpenFlood(const HalfOpenFlood&) = delete;
    HalfOpenFlood& operator=(const HalfOpenFlood&) = delete;

    void service() {
        ENetEvent ev;
        for (ENetHost* h : hosts_) {
            while (enet_host_service(h, &ev, 0) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT) ++connected_;
                if (ev.type == ENET_EVENT_TYPE_DISCONNECT) ++refused_;
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
            }
        }
    }
    std::size_t connected() const { return connected_; }
    std::size_t refused() const { return refused_; }

private:
    std::vector<ENetHost*> hosts_;
    std::size_t connected_ = 0;
    std::size_t refused_ = 0;
};

class Player : public server_test::PlayerClient {
public:
    Player() : PlayerClient("late", 2) {}
    std::size_t frames() const { return frame_count(); }
    std::size_t channels() {
        return game::net::build_connection_config(client_.world()).transport_channel_count();
    }
};

TEST(HalfOpenProcess, AFloodFromOneAddressLeavesRoomForAPlayerFromAnother) {
    const auto world = std::filesystem::path(TZN_TEST_SCRATCH) / "half-open";
    std::filesystem::remove_all(world);
    const auto report = world.string() + "-metrics.json";
    ServerProcess server({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status",
                          "off", "--stop-on-eof", "--metrics-out", report});
    const auto addr = server_test::listen_address(server);
    ASSERT_TRUE(addr);

    Player player;
    HalfOpenFlood flood(*addr, 64, player.channels());
    // Every one of them reaches the transport; all but the few an address may hold are refused.
    const auto settle = std::chrono::steady_clock::now() + 3s;
    while (flood.refused() < 60 && std::chrono::steady_clock::now() < settle) {
        flood.service();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(flood.refused(), 60u);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.connect(*addr, 0x51ab, game::net::SocketAddr::v4(127, 0, 0, 2, 0)));
    while (player.frames() == 0 && std::chrono::steady_clock::now() - start < 5s) {
        player.update();
        flood.service();
        std::this_thread::sleep_for(1ms);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(player.frames(), 0u);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    server.close_stdin();
    EXPECT_EQ(server.finish().status, 0);
    const auto doc = server_test::read_report(report);
    const auto* refused = doc.at_pointer("/errors/refused_connections/pending_per_address");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(*refused, base::json::Value(60u));
}

}  // namespace
