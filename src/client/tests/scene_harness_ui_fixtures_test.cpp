/*
 * Pins the made-up players, worlds, servers and notes that stand in for live data in the interface
 * scenes. Players are checked twice: chosen ids against exact values, then the whole id range
 * against bounds and unique names. Worlds, servers and notes are compared field by field, with
 * sizes asserted before anything is indexed.
 */
#include <gtest/gtest.h>

#include <set>
#include <variant>

#include "client/scene_harness/ui_fixtures.hpp"

namespace client::scene_harness::scene_harness_ui_fixtures_test {
namespace {

TEST(UiFixtures, PanelPlayersFollowTheirTableAndTheirRules) {
    // From id 7 the rows fit distance 12 + (id - 7) * 97.3 wrapped at 3400, and ping 18 + (id - 7)
    // * 37 wrapped at 260. Id 19 gives 12 + 1167.6 = 1179.6 blocks and 18 + 444 - 260 = 202 ms.
    // Names repeat after 12 ids with a number added: 7 is "dato", 19 "dato2", 55 "dato5".
    const struct {
        std::uint32_t id;
        std::string_view name;
        float distance;
        std::uint16_t ping;
    } cases[] = {
        {1, "player", 0.0f, 1},     {2, "mari", 42.0f, 38},   {6, "ana", 2900.0f, 97},
        {7, "dato", 12.0f, 18},     {8, "eka", 109.3f, 55},   {18, "zura", 1082.3f, 165},
        {19, "dato2", 1179.6f, 202}, {55, "dato5", 1282.4f, 234}, {64, "tamar5", 2158.1f, 47},
    };
    for (const auto& c : cases) {
        const FakePlayer p = fake_player(c.id);
        EXPECT_EQ(p.name, c.name) << c.id;
        // The table gives one decimal, so half of its last digit is allowed.
        EXPECT_NEAR(p.distance, c.distance, 0.05f) << c.id;
        EXPECT_EQ(p.ping, c.ping) << c.id;
    }
    // Every name distinct, every other player within 12 .. 3412 blocks and 18 .. 277 ms.
    std::set<std::string> names;
    for (std::uint32_t id = 1; id <= PANEL_PLAYERS; ++id) {
        const FakePlayer p = fake_player(id);
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        // Ids below 7 don't follow the ranges: player 1 has distance 0 and ping 1.
        if (id < 7) continue;
        EXPECT_GE(p.distance, 12.0f);
        EXPECT_LT(p.distance, 3412.0f);
        EXPECT_GE(p.ping, 18u);
        EXPECT_LE(p.ping, 277u);
    }
}

TEST(UiFixtures, WorldsAndServersAreTheFixedOnes) {
    const auto worlds = fake_worlds("/assets/fixture");
    ASSERT_EQ(worlds.size(), 4u);
    EXPECT_EQ(worlds[0].folder, std::filesystem::path("/assets/fixture/Harbor Town"));
    EXPECT_EQ(worlds[0].thumbnail, std::filesystem::path("/assets/fixture/Harbor Town/thumb.jpg"));
    EXPECT_EQ(worlds[2].name, "Forest Camp");
    EXPECT_FALSE(worlds[2].thumbnail);
    // 93600 seconds is 26 hours before the fixed time.
    EXPECT_EQ(worlds[1].last_played_s, 1791036000u - 93600u);
    EXPECT_EQ(worlds[3].size, 120u * 1048576u + 314572u);

    const FakeServers servers = fake_servers();
    ASSERT_EQ(servers.entries.size(), 4u);
    ASSERT_EQ(servers.rows.size(), 4u);
    EXPECT_EQ(servers.entries[1].addr, "192.0.2.20:24650");
    EXPECT_EQ(servers.entries[2].addr, "192.0.2.7:24660");
    // Row 2 holds no Reply, so the protocol lambda must not be called with 2: std::get would
    // throw.
    EXPECT_TRUE(std::holds_alternative<frontend::NoReply>(servers.rows[2]));
    // One server runs another protocol than the rest.
    const auto protocol = [&](std::size_t i) { return std::get<frontend::Reply>(servers.rows[i]).reply.protocol; };
    EXPECT_EQ(protocol(0), protocol(1));
    EXPECT_NE(protocol(3), protocol(0));
    EXPECT_EQ(std::get<frontend::Reply>(servers.rows[1]).ping_ms, 142u);

    const frontend::Notes notes = whats_new_fixture();
    EXPECT_EQ(notes.title, "Install & update");
    ASSERT_EQ(notes.bullets.size(), 3u);
    EXPECT_EQ(notes.bullets[2], "Your worlds and settings live in %APPDATA%\\terravell-zint");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_ui_fixtures_test
