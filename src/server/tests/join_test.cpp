// A client that passed the protocol check becomes a player.
#include <gtest/gtest.h>

#include "engine/log.hpp"
#include "engine/query.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/server.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "server/options/options.hpp"
#include "server/players/join.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/world_rules.hpp"

namespace server_join_test {

namespace {

using namespace server::options;
using namespace server::players;
using namespace server::runtime;
using game::replication::ToClients;

// Runs join_new_clients in a bare app with no network connection: connect() spawns an entity that
// carries AuthorizedClient, update() runs one frame and gathers what the join system sent, and the
// tests read the gathered messages.
struct JoinFixture {
    engine::App app;
    // Each cursor keeps its place between updates, so a message that is still stored during the
    // next update is not collected twice.
    engine::MessageCursor welcome_cursor = 0;
    engine::MessageCursor admin_cursor = 0;

    explicit JoinFixture(ServerConfig config) {
        app.add_plugin(game::replication::ReplicationPlugins{});
        app.add_plugin(game::protocol::SharedPlugin{});
        app.insert_resource(std::move(config));
        // A tick above 32 bits: 0x1'0000'0007 is 4294967303, and its low 32 bits are the 7 that
        // the welcome is expected to carry.
        app.insert_resource(SimTick{0x1'0000'0007});
        app.insert_resource(PlayerCounter{});
        app.insert_resource(SpawnPoint{{1.5f, 70.0f, -2.0f}});
        app.insert_resource(server::CloudSeed{0xC10D5EEDu});
        app.add_systems(engine::PreUpdate, engine::system("join", join_new_clients));
    }
    engine::Entity connect() { return app.world().spawn(game::replication::AuthorizedClient{}); }
    // Messages live two updates: collect after each.
    void update() {
        app.update();
        for (const auto& m : app.world().resource<engine::Messages<ToClients<game::protocol::world_msg::WorldMsg>>>().read(welcome_cursor))
            sent_welcomes.push_back(m);
        // Adds the granted flag as 0 or 1, so the sum counts the statuses that grant admin; one
        // with a false flag adds nothing.
        for (const auto& m : app.world().resource<engine::Messages<ToClients<game::protocol::AdminStatus>>>().read(admin_cursor))
            granted += m.message.granted;
    }
    std::vector<ToClients<game::protocol::world_msg::WorldMsg>> welcomes() { return sent_welcomes; }
    std::size_t admin_statuses() { return granted; }
    std::vector<ToClients<game::protocol::world_msg::WorldMsg>> sent_welcomes;
    std::size_t granted = 0;
};

TEST(ClientJoin, NumbersWelcomeAndAdminStatus) {
    server::options::ServerConfig config;
    config.max_view_radius = 1;  // granted as 2
    JoinFixture f(config);
    // Stands before the first update so that the log lines of both joins fall within its lifetime.
    engine::log::Capture capture;
    // The clients connect an update apart, which fixes the order: a takes number 1 and the first
    // welcome, b takes number 2.
    const engine::Entity a = f.connect();
    f.update();
    const engine::Entity b = f.connect();
    f.update();
    f.update();  // nobody new: nothing more

    const auto w = f.welcomes();
    // Stops the test here on a wrong count, since w[0] and w[1] are indexed below.
    ASSERT_EQ(w.size(), 2u);
    const auto& first = std::get<game::protocol::world_msg::Welcome>(w[0].message.msg);
    EXPECT_TRUE(w[0].mode.includes(a));
    EXPECT_FALSE(w[0].mode.includes(b));
    EXPECT_EQ(first.player_id, 1u);
    EXPECT_EQ(first.view_radius, 2);
    EXPECT_EQ(first.tick, 7u);
    EXPECT_EQ(first.spawn, (game::protocol::Vec3{1.5f, 70.0f, -2.0f}));
    // The welcome's status does not count the client that is just joining.
    EXPECT_EQ(first.status.players, 0);
    EXPECT_EQ(first.status.name, "terravell-zint server");
    EXPECT_EQ(first.cloud_seed, 0xC10D5EEDu) << "every client draws the world's clouds";
    EXPECT_EQ(std::get<game::protocol::world_msg::Welcome>(w[1].message.msg).player_id, 2u);
    EXPECT_EQ(f.admin_statuses(), 2u);

    std::vector<std::uint32_t> ids;
    f.app.world().query<const game::protocol::PlayerId, const game::protocol::PlayerState>().each(
        [&](const game::protocol::PlayerId& id, const game::protocol::PlayerState& s) {
            ids.push_back(id.value);
            EXPECT_EQ(s.pos.y, 70.0f);
        });
    // Compares the order too, so the query has to visit the players in the order they joined.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2}));
    int joined = 0;
    // Each text adds at most 1, however often it holds the phrase.
    for (const auto& t : capture.texts()) joined += t.find("joined as player") != std::string::npos;
    EXPECT_EQ(joined, 2);
}

TEST(ClientJoin, TokenPolicySendsNoAdminStatus) {
    server::options::ServerConfig config;
    config.admin_token_only = true;
    // Above the upper bound: 20 is granted as 12, just as 1 is raised to 2 in the test before.
    config.max_view_radius = 20;
    JoinFixture f(config);
    f.connect();
    f.update();
    const auto w = f.welcomes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(std::get<game::protocol::world_msg::Welcome>(w[0].message.msg).view_radius, 12);
    EXPECT_EQ(f.admin_statuses(), 0u);
}

}  // namespace

}  // namespace server_join_test
