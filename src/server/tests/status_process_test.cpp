// The real program answers a server-list query on its status port.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/waits.hpp"
#include "game/protocol/status.hpp"
#include "game/protocol/wire.hpp"
#include "platform/udp_socket.hpp"
#include "server/status/status_port.hpp"
#include "server/tests/server_process.hpp"

namespace server_status_process_test {

namespace {

using namespace std::chrono_literals;

// The port of the "status on 127.0.0.1:<port>" line.
std::optional<std::uint16_t> status_port_of(const std::string& err) {
    const std::string marker = "status on 127.0.0.1:";
    const std::size_t at = err.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // std::stoul stops at the first character that is not a digit, so whatever the log holds after
    // the port number does no harm.
    return static_cast<std::uint16_t>(std::stoul(err.substr(at + marker.size())));
}

// The port answers only the exact 256-byte form: magic, version 1, the nonce in bytes 5 to 8 and
// zeros after it.
std::vector<std::uint8_t> query(std::array<std::uint8_t, 4> nonce) {
    std::vector<std::uint8_t> q(server::status::STATUS_QUERY_SIZE, 0);
    q[0] = 'T', q[1] = 'Z', q[2] = 'A', q[3] = 'Q', q[4] = 1;
    std::copy(nonce.begin(), nonce.end(), q.begin() + 5);
    return q;
}

// Sends the query until a datagram comes back or the deadline passes; a query lost before the
// port was ready is sent again every 50 ms.
std::optional<std::vector<std::uint8_t>> ask(platform::UdpSocket& probe, const platform::Ipv4Endpoint& to,
                                             const std::vector<std::uint8_t>& q) {
    std::array<std::uint8_t, 512> buf{};
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // Starting at the current time makes the first pass of the loop send at once.
    auto resend_at = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() >= resend_at) {
            // A send that fails locally ends the attempt early, with the same empty result as a
            // timeout.
            if (!probe.send_to(q, to)) return std::nullopt;
            resend_at = std::chrono::steady_clock::now() + 50ms;
        }
        // An error and an empty read are treated alike, as no answer yet, so the loop goes on
        // until the deadline.
        auto r = probe.recv_from(buf);
        if (r && r->outcome == platform::UdpReceive::Outcome::Datagram) {
            return std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r->size));
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

TEST(StatusProcess, TheRunningServerAnswersAQueryWithItsNonce) {
    const auto world = server_test::fresh_dir("status-port");
    // Both ports are given as 0, so the system chooses them and runs side by side do not clash.
    // The status port can then be learned only from the line the program prints.
    server_test::ServerProcess server({"--world", world.string(), "--bind", "127.0.0.1:0", "--status", "0",
                                       "--server-name", "Status test", "--motd", "hi there", "--stop-on-eof"});
    // The port is parsed from stderr, so the test has to wait for this line before it reads the
    // text.
    ASSERT_TRUE(server.wait_for_stderr("status on 127.0.0.1:", test_waits::LIMIT, [] {}))
        << "the status port's line\n" << server.err();
    const auto port = status_port_of(server.err());
    ASSERT_TRUE(port);

    auto probe = platform::UdpSocket::bind(platform::Ipv4Endpoint::loopback(0));
    ASSERT_TRUE(probe);
    const auto reply = ask(*probe, platform::Ipv4Endpoint::loopback(*port), query({9, 8, 7, 6}));
    // The server is stopped before the reply is judged: closing stdin ends it through
    // --stop-on-eof. Its exit status is then checked even if no reply came, and its whole stderr
    // is at hand for the failure messages.
    server.close_stdin();
    const server_test::Outcome end = server.finish();
    EXPECT_EQ(end.status, 0) << end.err;

    ASSERT_TRUE(reply) << end.err;
    ASSERT_GE(reply->size(), server::status::STATUS_HEADER_SIZE);
    EXPECT_EQ(std::string(reply->begin(), reply->begin() + 4), "TZAS");
    EXPECT_EQ((*reply)[4], 1);
    EXPECT_EQ((std::vector<std::uint8_t>(reply->begin() + 5, reply->begin() + 9)), (std::vector<std::uint8_t>{9, 8, 7, 6}));
    game::protocol::Cursor in{std::span<const std::uint8_t>(*reply).subspan(server::status::STATUS_HEADER_SIZE)};
    const auto info = game::protocol::Codec<game::status::ServerStatus>::get(in);
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(info.name, "Status test");
    EXPECT_EQ(info.motd, "hi there");
    // No client has joined this world, so the count in the record is 0.
    EXPECT_EQ(info.players, 0);
}

TEST(StatusProcess, StatusOffOpensNoPort) {
    const auto world = server_test::fresh_dir("status-off");
    // That a line is missing can only be judged once the program has ended and its stderr is
    // complete. The exit status of 0 rules out that it is missing because the start failed.
    const server_test::Outcome end =
        server_test::run_server({"--world", world.string(), "--bind", "127.0.0.1:0", "--status", "off", "--stop-on-eof"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.err.find("status on"), std::string::npos) << end.err;
}

}  // namespace

}  // namespace server_status_process_test
