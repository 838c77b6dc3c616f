// Admin rights over the network with the real program: what a player who is not an admin sends
// changes nothing, whatever its game shows, and what an admin sets is kept across a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/tests/waits.hpp"
#include "platform/fd.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"

namespace server_admin_process_test {

namespace {

using namespace std::chrono_literals;
using game::protocol::AdminAuth;
using game::protocol::AdminCmd;
using game::protocol::AdminStatus;
using game::protocol::world_msg::Clock;
using server_test::ServerProcess;
namespace cmd = game::protocol::admin;

class AdminClient : public server_test::PlayerClient {
public:
    AdminClient() : PlayerClient("admin-test", 2) {}
    template <typename T>
    void send(T message) {
        client_.send(std::move(message));
    }
    const std::vector<AdminStatus>& statuses() const { return client_.received<AdminStatus>(); }
    // The last clock the server sent, the one of the join included.
    std::optional<Clock> clock() const {
        std::optional<Clock> last;
        for (const auto& m : messages())
            if (const auto* c = std::get_if<Clock>(&m.msg)) last = *c;
        return last;
    }
};

struct Server {
    ServerProcess process;
    game::net::SocketAddr address{};

    explicit Server(const std::filesystem::path& world)
        : process({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status", "off",
                   "--admin-policy", "token", "--stop-on-eof"}) {
        const auto addr = server_test::listen_address(process);
        EXPECT_TRUE(addr) << process.err();
        if (addr) address = *addr;
    }

    // Updates the client until `done` holds or the time is up.
    template <typename Done>
    bool pump(AdminClient& client, Done&& done) {
        const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < until) {
            client.update();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool join(AdminClient& client, std::uint64_t id) {
        return client.connect(address, id) && pump(client, [&] { return client.welcome() && client.clock(); });
    }

    server_test::Outcome stop() {
        process.close_stdin();
        return process.finish();
    }
};

void send_clock_commands(AdminClient& client) {
    client.send(AdminCmd{cmd::SetDayLength{120.0f}});
    client.send(AdminCmd{cmd::SetPaused{true}});
    client.send(AdminCmd{cmd::SetTime{0.75f}});
}

TEST(AdminProcess, ANonAdminsCommandsChangeNothingAndAnAdminsClockIsKeptAcrossARestart) {
    const auto world = server_test::fresh_dir("admin-rights");
    {
        Server server(world);
        AdminClient player;
        ASSERT_TRUE(server.join(player, 31)) << server.process.err();
        const Clock joined = *player.clock();
        // The commands before the one answered message of the session: once its answer is in,
        // the server has judged them (the channel keeps their order, the handlers run in one update).
        send_clock_commands(player);
        player.send(AdminAuth{std::string(64, '0')});
        ASSERT_TRUE(server.pump(player, [&] { return !player.statuses().empty(); })) << server.process.err();
        EXPECT_FALSE(player.statuses()[0].granted);
        const auto r = server.stop();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("admin SetDayLength"), std::string::npos) << r.err;
        EXPECT_EQ(joined.paused, 0);
    }
    const auto admin_token = platform::read_file(world / "admin.token");
    ASSERT_TRUE(admin_token);
    {
        Server server(world);
        AdminClient player;
        ASSERT_TRUE(server.join(player, 32)) << server.process.err();
        EXPECT_EQ(player.clock()->day_len_s, 3600.0f) << "a non-admin's day length was kept";
        EXPECT_EQ(player.clock()->paused, 0) << "a non-admin's pause was kept";

        player.send(AdminAuth{*admin_token});
        ASSERT_TRUE(server.pump(player, [&] { return !player.statuses().empty(); })) << server.process.err();
        EXPECT_TRUE(player.statuses()[0].granted);
        send_clock_commands(player);
        ASSERT_TRUE(server.pump(player, [&] { return player.clock()->paused == 1 && player.clock()->day_len_s == 120.0f; }))
            << server.process.err();
        const auto r = server.stop();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    {
        Server server(world);
        AdminClient player;
        ASSERT_TRUE(server.join(player, 33)) << server.process.err();
        const Clock kept = *player.clock();
        EXPECT_EQ(kept.day_len_s, 120.0f);
        EXPECT_EQ(kept.paused, 1);
        EXPECT_NEAR(kept.day_fraction, 0.75f, 1e-3f);
        EXPECT_EQ(server.stop().status, 0);
    }
}

}  // namespace

}  // namespace server_admin_process_test
