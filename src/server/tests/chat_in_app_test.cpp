// Chat, teleport requests and admin rights inside the assembled server app.
#include <gtest/gtest.h>

#include <cmath>

#include "game/protocol/chat.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "server/admin/admin_session.hpp"
#include "server/admin/admin_token.hpp"
#include "server/clock/day_clock.hpp"
#include "server/players/client_session.hpp"
#include "server/players/server_stats.hpp"
#include "server/testing/server_harness.hpp"

namespace server_chat_in_app_test {

namespace {

using game::protocol::chat::ChatMsg;
using game::protocol::chat::ChatSend;
using game::replication::FromClient;

// Drives chat and admin messages through a whole started server. A test starts the harness under
// one of the two admin policies, connects clients and steps until they are set up, then puts
// FromClient messages into the world as if they had come from those clients. A further step lets
// the server handle them. Results are read from the recorded outgoing messages, or from session
// components and resources, so record is called before the traffic a test wants to see.
base::Result<server::testing::ServerHarness> start(bool token_policy) {
    server::testing::HarnessOptions options;
    options.config.admin_token_only = token_policy;
    return server::testing::ServerHarness::start(std::move(options));
}

// Keeps the lines whose send mode includes the client, so broadcast and direct lines both count.
// The list grows over the whole test and is not emptied between steps.
std::vector<std::string> lines_to(const server::testing::ServerHarness& h, engine::Entity client) {
    std::vector<std::string> out;
    for (const auto& m : h.sent<ChatMsg>()) {
        if (m.mode.includes(client)) out.push_back(m.message.text);
    }
    return out;
}

TEST(ChatInApp, LinesAndCommandsReachTheirClients) {
    auto started = start(false);
    ASSERT_TRUE(started) << started.error().message;
    auto& h = *started;
    h.record<ChatMsg>();
    const engine::Entity a = h.connect_client();
    const engine::Entity b = h.connect_client();
    h.step(2);
    ASSERT_TRUE(h.world().has<server::players::ClientSession>(a));

    // Both lines are handled in one step: "hello" reaches both clients, while the answer to the
    // unknown command goes to its sender alone, after "hello".
    h.world().send(FromClient<ChatSend>{a, ChatSend{"hello"}});
    h.world().send(FromClient<ChatSend>{b, ChatSend{"/nothing"}});
    h.step();
    EXPECT_EQ(lines_to(h, a), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(lines_to(h, b), (std::vector<std::string>{"hello", "unknown command"}));

    // A sender that left is counted, not heard.
    h.disconnect_client(a);
    // The departure gets a step of its own, so the next line comes from a client that has already
    // left.
    h.step();
    h.world().send(FromClient<ChatSend>{a, ChatSend{"still here?"}});
    h.step();
    EXPECT_EQ(lines_to(h, b).size(), 2u);
    EXPECT_EQ(h.resource<server::players::ServerStats>().unauthorized_messages, 1u);
}

TEST(ChatInApp, TheServersTokenMakesAnAdmin) {
    auto started = start(true);
    ASSERT_TRUE(started) << started.error().message;
    auto& h = *started;
    h.record<game::protocol::AdminStatus>();
    const engine::Entity a = h.connect_client();
    h.step(2);
    // Connecting alone brings no status message; the one counted below is therefore the answer to
    // the token.
    EXPECT_TRUE(h.sent<game::protocol::AdminStatus>().empty());
    const std::string token = h.resource<server::admin::AdminToken>().text;
    h.world().send(FromClient<game::protocol::AdminAuth>{a, game::protocol::AdminAuth{token}});
    h.step();
    ASSERT_EQ(h.sent<game::protocol::AdminStatus>().size(), 1u);
    EXPECT_TRUE(h.sent<game::protocol::AdminStatus>()[0].message.granted);
    // The reply and the right kept on the session must agree, since commands are judged on the
    // server.
    EXPECT_TRUE(h.world().get<server::admin::AdminSession>(a)->admin);
}

// The interface hides the clock tools from a player without the right; a command sent anyway
// is refused by the server, whoever else holds the right.
TEST(ChatInApp, UnderTheTokenPolicyOnlyTheTokenHolderSetsTheClock) {
    auto started = start(true);
    ASSERT_TRUE(started) << started.error().message;
    auto& h = *started;
    const engine::Entity admin = h.connect_client();
    const engine::Entity player = h.connect_client();
    h.step(2);
    h.world().send(FromClient<game::protocol::AdminAuth>{admin, game::protocol::AdminAuth{h.resource<server::admin::AdminToken>().text}});
    h.step();
    ASSERT_TRUE(h.world().get<server::admin::AdminSession>(admin)->admin);
    ASSERT_FALSE(h.world().get<server::admin::AdminSession>(player)->admin);

    namespace cmd = game::protocol::admin;
    // Reads the resource anew at each call, while `before` keeps the value from ahead of the
    // commands.
    const auto day_fraction = [&] { return h.resource<server::clock::DayClock>().day_fraction; };
    const double before = day_fraction();
    h.world().send(FromClient<game::protocol::AdminCmd>{player, game::protocol::AdminCmd{cmd::SetPaused{true}}});
    h.world().send(FromClient<game::protocol::AdminCmd>{player, game::protocol::AdminCmd{cmd::SetTime{0.9f}}});
    h.step();
    EXPECT_FALSE(h.resource<server::clock::DayClock>().paused);
    // The clock is not paused and may move during the step, hence a tolerance instead of equality.
    EXPECT_LT(std::abs(day_fraction() - before), 0.01);
    EXPECT_EQ(h.world().get<server::admin::AdminSession>(player)->admin_refused, 2u);

    // The command just refused now succeeds, so the sender made the difference. Refusals are
    // counted per session: two for the player, none here.
    h.world().send(FromClient<game::protocol::AdminCmd>{admin, game::protocol::AdminCmd{cmd::SetTime{0.9f}}});
    h.step();
    EXPECT_NEAR(day_fraction(), 0.9, 0.01);
    EXPECT_EQ(h.world().get<server::admin::AdminSession>(admin)->admin_refused, 0u);
}

}  // namespace

}  // namespace server_chat_in_app_test
