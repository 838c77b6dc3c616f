#pragma once
// A status port of the test's own on loopback for the server list's queries,
// and the reply datagrams it sends.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/frontend/server_list.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/status.hpp"
#include "game/protocol/wire.hpp"
#include "platform/udp_socket.hpp"

namespace client::frontend::testing {

inline game::status::ServerStatus status_of(std::string name) {
    return {game::protocol::PROTOCOL_REVISION, "0.1.21", std::move(name), "hello", "terrain-v5", 0, 3, 16};
}

inline std::vector<std::uint8_t> reply_bytes(std::uint32_t id, const game::status::ServerStatus& s) {
    std::vector<std::uint8_t> d{'T', 'Z', 'A', 'S', 1};
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    game::protocol::Bytes body;
    game::protocol::Writer w(body);
    game::protocol::Codec<game::status::ServerStatus>::put(w, s);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// A status port of the test's own: it reads the queries that reached it and
// answers the ones the test picks.
struct Responder {
    platform::UdpSocket socket = std::move(*platform::UdpSocket::bind_ip(platform::IpEndpoint::v4({127, 0, 0, 1}, 0)));
    std::uint16_t port = socket.local_ip_endpoint()->port;

    struct Query {
        std::uint32_t id;
        platform::IpEndpoint from;
    };
    // What has arrived, waiting up to 50 ms for the first.
    std::vector<Query> take() { return read(50); }
    // What has arrived, without waiting.
    std::vector<Query> poll() { return read(0); }
    std::vector<Query> read(int wait_ms) {
        std::vector<Query> out;
        std::array<std::uint8_t, 512> buf{};
        for (int waited = 0;;) {
            auto got = socket.recv_from_ip(buf);
            if (!got || got->first.outcome == platform::UdpReceive::Outcome::WouldBlock) {
                if (!out.empty() || waited >= wait_ms) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++waited;
                continue;
            }
            EXPECT_EQ(got->first.size, 256u);
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 5, std::begin({'T', 'Z', 'A', 'Q', '\1'})));
            const std::uint32_t id = std::uint32_t{buf[5]} | std::uint32_t{buf[6]} << 8 | std::uint32_t{buf[7]} << 16 |
                                     std::uint32_t{buf[8]} << 24;
            out.push_back({id, got->second});
        }
        return out;
    }
    void answer(const Query& q, const game::status::ServerStatus& s) {
        ASSERT_TRUE(socket.send_to_ip(reply_bytes(q.id, s), q.from));
    }
    // The game address whose status port this is.
    ServerEntry entry(std::string name) const { return {std::move(name), "127.0.0.1:" + std::to_string(port - 1)}; }
};

}  // namespace client::frontend::testing
