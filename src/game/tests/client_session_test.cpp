// The smaller receivers and senders of the session, the plugin's places and resets, remote
// players and the server clock.
#include <gtest/gtest.h>

#include "engine/state.hpp"
#include "game/client_net/config.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/column_tops.hpp"
#include "game/mirror/far_fires.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/creature.hpp"
#include "game/protocol/debris.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/players.hpp"
#include "game/replication/client.hpp"
#include "game/tests/client_net_harness.hpp"
#include "voxel_core/lod/tile.hpp"

namespace game_client_session_test {

namespace {

namespace mirror = game::mirror;
namespace proto = game::protocol;
using client_net_test::MirrorApp;
using namespace std::chrono_literals;

TEST(ClientNetPluginPlaces, ConfigKeptAndFrameCap) {
    MirrorApp kept([](engine::App& app) { app.insert_resource(game::client_net::ClientNetConfig{100, 6, true}); });
    kept.prepare();
    EXPECT_EQ(kept.res<game::client_net::ClientNetConfig>().view_radius, 6);
    EXPECT_EQ(kept.world().resource<engine::VirtualTime>().max_delta(), 125ms);
    kept.step(1s);
    EXPECT_EQ(kept.world().resource<engine::VirtualTime>().delta, 125ms);
    EXPECT_TRUE(kept.res<game::client_net::InputHistory>().frames[77].fly_mult == 106);
}

TEST(ClientNetPluginPlaces, LeavingConnectedResetsOnce) {
    MirrorApp a;
    a.prepare();
    a.step();
    a.res<mirror::FarFireList>().updated = true;
    a.res<mirror::ObjectFeedback>() = {3, true};
    a.res<mirror::WeatherView>().trailer = 9;
    // A connect that never reaches the connected state resets nothing.
    using game::replication::ClientState;
    a.res<engine::NextState<ClientState>>().set(ClientState::Connecting);
    a.step();
    a.res<engine::NextState<ClientState>>().set(ClientState::Disconnected);
    a.step();
    EXPECT_TRUE(a.res<mirror::FarFireList>().updated);
    a.res<engine::NextState<ClientState>>().set(ClientState::Connected);
    a.step();
    a.res<engine::NextState<ClientState>>().set(ClientState::Disconnected);
    a.step();
    EXPECT_FALSE(a.res<mirror::FarFireList>().updated);
    EXPECT_EQ(a.res<mirror::ObjectFeedback>().seq, 0u);
    EXPECT_EQ(a.res<mirror::WeatherView>().trailer, 0);
}

TEST(ChatAndNames, CleanedCutAndKept) {
    EXPECT_EQ(mirror::clean_chat_text(std::string(300, 'a')).size(), 256u);
    std::string wide(255, 'b');
    wide += "\xC3\xA9";  // a two-byte character across byte 256
    EXPECT_EQ(mirror::clean_chat_text(wide).size(), 255u);
    EXPECT_EQ(mirror::clean_chat_text("a\tb\nc\xC2\x85" "d"), "abcd");
    for (const char* ok : {"a", "Player_1", "x-y"}) EXPECT_TRUE(mirror::player_name_sendable(ok)) << ok;
    for (const char* bad : {"", "abcdefghijklmnopq", "J\xC3\xBCrgen", "a b"}) EXPECT_FALSE(mirror::player_name_sendable(bad));

    MirrorApp a([](engine::App& app) { app.insert_resource(mirror::ChosenName{"Ann"}); });
    a.collect<proto::players::PlayerName>();
    a.prepare();
    for (int i = 0; i < 9; ++i) a.feed(proto::chat::ChatMsg{static_cast<std::uint32_t>(i), "line " + std::to_string(i)});
    a.feed(proto::players::PlayerList{{{1, "old"}}});
    a.feed(proto::players::PlayerList{{{2, "Bea\x07"}}});
    a.step();
    const auto& log = a.res<mirror::ChatLog>().lines;
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log.front().text, "line 1");
    EXPECT_EQ(a.res<mirror::ClientNetStats>().chat_msgs, 9u);
    EXPECT_EQ(a.res<mirror::PlayerNames>().players, (std::vector<mirror::PlayerNameEntry>{{2, "Bea"}}));
    EXPECT_TRUE(a.got<proto::players::PlayerName>().empty());  // not before the welcome
    a.world().insert_resource(mirror::ServerWelcome{});
    a.step();
    a.step();
    EXPECT_EQ(a.got<proto::players::PlayerName>(), (std::vector<proto::players::PlayerName>{{"Ann"}}));
}

TEST(AdminToken, OfferedOnceAfterJoining) {
    MirrorApp a([](engine::App& app) { app.insert_resource(mirror::AdminToken{"secret"}); });
    a.collect<proto::AdminAuth>();
    a.prepare();
    a.step();
    EXPECT_TRUE(a.got<proto::AdminAuth>().empty());
    a.world().insert_resource(game::client_net::PredictedPlayer{});
    a.step();
    a.step();
    EXPECT_EQ(a.got<proto::AdminAuth>().size(), 1u);
    a.feed(proto::AdminStatus{true});
    a.feed(proto::AdminStatus{false});
    a.step();
    EXPECT_FALSE(a.res<mirror::AdminSession>().granted);
}

TEST(LodStoreApply, TilesRemovalsAndRefusals) {
    MirrorApp a;
    a.prepare();
    using proto::lod::LodMsg;
    const auto tile = voxel_core::lod::pack_lod_tile(std::vector<std::uint8_t>(2048, 3), std::nullopt);
    a.feed(LodMsg{proto::lod::Key{2, 5, -3}});               // never stored: fine
    a.feed(LodMsg{proto::lod::Tile{2, 5, -3, 7, tile}});
    a.feed(LodMsg{proto::lod::Tile{2, 5, -3, 8, tile}});     // replaces with its revision
    a.feed(LodMsg{proto::lod::Tile{0, 1, 1, 1, tile}});      // Level(0)
    a.feed(LodMsg{proto::lod::Tile{1, 1, 1, 1, {1, 2}}});    // Length
    a.step();
    const auto& stats = a.res<mirror::ClientNetStats>();
    EXPECT_EQ(stats.lod_msgs, 5u);
    EXPECT_EQ(stats.lod_tiles, 2u);
    EXPECT_EQ(stats.lod_rejected, 2u);
    EXPECT_EQ(stats.lod_bytes, 3 * tile.size() + 2);
    const auto& store = a.res<mirror::LodStore>().tiles;
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store.at(mirror::TileKey{2, 5, -3}).revision, 8);
    EXPECT_EQ(mirror::tile_key_debug({1, 12, -7}), "TileKey { level: 1, x: 12, z: -7 }");
}

// The far meshes and the relief plan again whenever the store counts as changed: only a frame
// that brought far-terrain messages may mark it, a refused one included.
TEST(LodStoreApply, ChangedOnlyByFramesWithMessages) {
    struct Seen {
        std::vector<bool> changed;
    };
    MirrorApp a([](engine::App& app) {
        app.init_resource<Seen>();
        app.add_systems(engine::Last, engine::system("test::lod_store_changed", [](engine::World& w) {
                            const bool changed = w.resource_changed<mirror::LodStore>();
                            w.resource_mut<Seen>().changed.push_back(changed);
                        }));
    });
    a.prepare();
    using proto::lod::LodMsg;
    const auto tile = voxel_core::lod::pack_lod_tile(std::vector<std::uint8_t>(2048, 3), std::nullopt);
    a.feed(LodMsg{proto::lod::Tile{1, 0, 0, 0, tile}});
    a.step();
    a.step();
    a.step();
    a.feed(LodMsg{proto::lod::Tile{1, 1, 1, 0, {1, 2}}});  // refused
    a.step();
    a.step();
    EXPECT_EQ(a.res<Seen>().changed, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(a.res<mirror::ClientNetStats>().lod_msgs, 2u);
}

TEST(ColumnTopsRequests, PendingListAndPacing) {
    mirror::ColumnTops tops;
    std::vector<proto::ColumnXZ> columns;
    for (int i = 0; i < 19; ++i) columns.push_back({i, 0});
    tops.request(columns);
    ASSERT_EQ(tops.pending.size(), 18u);
    EXPECT_EQ(tops.pending.front().x, 1);  // the 19th pushed out the oldest

    const auto all = [](std::int32_t, std::int32_t) { return true; };
    const auto at = [](int ms) { return std::chrono::nanoseconds(std::chrono::milliseconds(ms)); };
    auto first = tops.take_due(at(0), all);
    EXPECT_EQ(first.size(), 9u);
    EXPECT_EQ(first.front().x, 1);
    EXPECT_EQ(tops.take_due(at(16), all).size(), 9u);  // the full bucket allows a second at once
    EXPECT_TRUE(tops.take_due(at(32), all).empty());   // none due before a second has passed
    EXPECT_EQ(tops.take_due(at(1010), all).size(), 9u);  // the first nine, due again
    EXPECT_EQ(tops.requests, 3u);

    // The bucket: two at once from full, then one per 0.5 s.
    mirror::RateBucket bucket{1s, 1s, 0ns, 500ms};
    EXPECT_TRUE(bucket.try_take(at(0)));
    EXPECT_TRUE(bucket.try_take(at(16)));
    EXPECT_FALSE(bucket.try_take(at(32)));
    EXPECT_FALSE(bucket.try_take(at(400)));
    EXPECT_TRUE(bucket.try_take(at(520)));
    EXPECT_FALSE(bucket.try_take(at(600)));
    EXPECT_TRUE(bucket.try_take(at(1020)));
    // Columns that left the mirror are dropped.
    EXPECT_TRUE(tops.take_due(at(5000), [](std::int32_t, std::int32_t) { return false; }).empty());
    EXPECT_TRUE(tops.pending.empty());
}

TEST(FarFires, ListsFadeAndRefusals) {
    MirrorApp a;
    a.prepare();
    using proto::far_fires::FarFire;
    const FarFire good{1, {10, 20, 30}, 2, 2, 2, 9};
    a.feed(proto::far_fires::FarFires{std::vector<FarFire>(17, good)});
    a.feed(proto::far_fires::FarFires{{good, FarFire{1, {1, 2, 3}, 1, 1, 1, 1}, FarFire{2, {1, 300, 3}, 1, 1, 1, 1}}});
    a.step();
    auto& list = a.res<mirror::FarFireList>();
    ASSERT_EQ(list.fires.size(), 1u);
    EXPECT_EQ(list.fires[0].fire.pos.x, 10);
    const double seen = list.fires[0].seen;
    EXPECT_EQ(a.res<mirror::ClientNetStats>().far_fires_rejected, 3u);
    // It leaves and comes back within 2 s: same first sighting.
    a.feed(proto::far_fires::FarFires{});
    a.step(500ms);
    a.feed(proto::far_fires::FarFires{{good}});
    a.step(500ms);
    ASSERT_EQ(list.fires.size(), 1u);
    EXPECT_EQ(list.fires[0].seen, seen);
    // No list for 6 s: everything fades, and is gone 2 s later; nothing is due in between, so
    // the list is left unchanged.
    const double last = list.last_update;
    EXPECT_FALSE(list.expiring(last + 5.9));
    EXPECT_TRUE(list.expiring(last + 6.0)) << "stale: the listed fire ends";
    a.step(6s);
    ASSERT_EQ(list.fires.size(), 1u);
    EXPECT_FALSE(list.expiring(list.fires[0].gone + 1.9));
    EXPECT_TRUE(list.expiring(list.fires[0].gone + 2.0)) << "ended 2 s ago: it goes";
    a.step(2s);
    EXPECT_TRUE(list.fires.empty());
}

TEST(StrikesAndFx, RangesAndCulling) {
    MirrorApp a;
    a.collect<mirror::StrikeSeen>();
    a.collect<mirror::FxEvent>();
    a.prepare();
    a.world().insert_resource(mirror::ServerWelcome{1, {0, 0, 0}, 0});
    const auto strike = [](std::int32_t x, std::int16_t y) {
        proto::weather::Strike s;
        for (int i = 0; i < 4; ++i) s.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (8 * i));
        s.bytes[8] = static_cast<std::uint8_t>(y);
        s.bytes[9] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(y) >> 8);
        return s;
    };
    a.feed(strike(26000, 10));
    a.feed(strike(26001, 10));
    a.feed(strike(5, 500));
    a.step();
    ASSERT_EQ(a.got<mirror::StrikeSeen>().size(), 1u);
    EXPECT_EQ(a.got<mirror::StrikeSeen>()[0].x, 26000);
    EXPECT_EQ(a.res<mirror::ClientNetStats>().weather_dropped, 2u);

    // Second-list effects of kind 0 or 1 are culled past 1600 m (rtt 0) from the own player.
    const engine::Entity own = a.world().spawn(proto::PlayerId{1}, proto::PlayerState{});
    a.step();
    ASSERT_TRUE(a.world().has<mirror::OwnPlayer>(own));
    proto::fx::FxBatch batch;
    batch.first = {{7, 0, 0, {0, 0, 0}}, {3, 1, 2, {5, 5, 5}}};
    batch.second = {{0, 0, 0, {1599, 0, 0}}, {0, 0, 0, {1600, 0, 0}}, {4, 0, 0, {0, 0, 0}}};
    a.feed(batch);
    a.step();
    const auto& s = a.res<mirror::ClientNetStats>();
    EXPECT_EQ(s.fx_unknown, 1u);
    EXPECT_EQ(s.fx_events, 2u);
    EXPECT_EQ(s.fx_culled, 1u);
    EXPECT_EQ(s.fx_ignored, 1u);
    EXPECT_GT(s.fx_bytes, 0u);
    EXPECT_EQ(a.got<mirror::FxEvent>().back(), (mirror::FxEvent{{1599, 0, 0}, 0, 0, 0, true}));
}

TEST(RemotePlayers, BuffersAndTagging) {
    MirrorApp a;
    a.prepare();
    const engine::Entity other = a.world().spawn(proto::PlayerId{2}, proto::PlayerState{});
    a.step();
    EXPECT_FALSE(a.world().has<mirror::RemoteBuffer>(other));  // not before the welcome
    a.world().insert_resource(mirror::ServerWelcome{1, {}, 0});
    const engine::Entity own = a.world().spawn(proto::PlayerId{1}, proto::PlayerState{});
    a.step();
    a.step();
    EXPECT_TRUE(a.world().has<mirror::OwnPlayer>(own));
    EXPECT_FALSE(a.world().has<mirror::RemoteBuffer>(own));
    ASSERT_TRUE(a.world().has<mirror::RemoteBuffer>(other));
    a.step();  // the same state again: still one snapshot
    EXPECT_EQ(a.world().get<mirror::RemoteBuffer>(other)->snapshots.size(), 1u);
    a.world().get_mut<proto::PlayerState>(other)->teleports = 1;
    a.step();
    EXPECT_EQ(a.res<mirror::ClientNetStats>().remote_moves, 0u);
    for (int i = 1; i <= 9; ++i) {
        a.world().get_mut<proto::PlayerState>(other)->pos.x = static_cast<float>(i);
        a.step();
    }
    const auto& snaps = a.world().get<mirror::RemoteBuffer>(other)->snapshots;
    EXPECT_EQ(snaps.size(), 8u);
    EXPECT_EQ(snaps.back().state.pos.x, 9.0f);
    EXPECT_EQ(a.res<mirror::ClientNetStats>().remote_moves, 9u);
}

TEST(ServerClockRule, SmoothJumpAndFollowDown) {
    mirror::ServerClock c;
    c.observe(1000, 0.0);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.offset, 1000.0);
    c.observe(1010, 0.0);  // within 32: a tenth of the difference
    EXPECT_DOUBLE_EQ(c.offset, 1001.0);
    c.observe(1100, 0.0);  // beyond: replaced
    EXPECT_DOUBLE_EQ(c.offset, 1100.0);
    EXPECT_DOUBLE_EQ(c.now_tick, 1100.0);
    c.observe(1090, 0.0);
    EXPECT_DOUBLE_EQ(c.now_tick, 1100.0);  // never down for a small step back
    c.observe(900, 0.0);
    EXPECT_DOUBLE_EQ(c.now_tick, 1100.0);  // a late message of the same server
    c.new_connection();
    c.observe(900, 0.0);
    EXPECT_DOUBLE_EQ(c.now_tick, 900.0);   // the server went back
    c.advance(1.0);
    EXPECT_DOUBLE_EQ(c.now_tick, 932.0);
}

// The replication layer touches its data every frame; only a new update tick may move the
// clock, or a world where nothing spawns holds the estimate (and the day, sun and wind drawn from
// it) at the tick of the last spawn.
TEST(ServerClockRule, FollowsRealTimeWhileTheUpdateTickStandsStill) {
    MirrorApp a;
    a.prepare();
    a.res<game::replication::ClientReplicationData>().last_update_tick = 1000;
    a.step();
    const double start = a.res<mirror::ServerClock>().now_tick;
    for (const auto frame : {16ms, 250ms, 1500ms}) {
        const double before = a.res<mirror::ServerClock>().now_tick;
        for (int i = 0; i < 20; ++i) {
            (void)a.res<game::replication::ClientReplicationData>();  // touched, not changed
            a.step(frame);
        }
        const double expected = 20.0 * 32.0 * std::chrono::duration<double>(frame).count();
        EXPECT_NEAR(a.res<mirror::ServerClock>().now_tick - before, expected, 1.0) << frame.count() << " ms frames";
    }
    // The server went back: met on a new connection.
    using game::replication::ClientState;
    a.res<engine::NextState<ClientState>>().set(ClientState::Connected);
    a.step();
    a.res<engine::NextState<ClientState>>().set(ClientState::Disconnected);
    a.step();
    a.res<game::replication::ClientReplicationData>().last_update_tick = 900;
    a.step();
    EXPECT_LT(a.res<mirror::ServerClock>().now_tick, start);
}

// A reliable update can reach the client seconds after its tick (resent, or queued behind a
// joining client's chunks) while the poses sent since came on time: its tick is not the server
// going back. A server that did go back is met on a new connection.
TEST(ServerClockRule, ALateUpdateDoesNotTakeTheClockBack) {
    MirrorApp a;
    a.prepare();
    using game::replication::ClientState;
    const auto enter = [&](ClientState s) {
        a.res<engine::NextState<ClientState>>().set(s);
        a.step();
    };
    enter(ClientState::Connected);
    namespace pd = proto::debris;
    const engine::Entity body = a.world().spawn(pd::DebrisPose{}, pd::DebrisPoseHistory{});
    const auto pose_at = [&](std::uint32_t tick) {
        const pd::DebrisPose pose{static_cast<std::int32_t>(tick), 0, 0, 0};
        a.world().get_mut<pd::DebrisPoseHistory>(body)->record(tick, pose);
        *a.world().get_mut<pd::DebrisPose>(body) = pose;
    };
    // Poses on time for three seconds, one a tick.
    for (std::uint32_t tick = 1000; tick <= 1096; ++tick) {
        pose_at(tick);
        a.step(std::chrono::microseconds(31250));
    }
    const double before = a.res<mirror::ServerClock>().now_tick;
    ASSERT_NEAR(before, 1096.0, 2.0);
    a.res<game::replication::ClientReplicationData>().last_update_tick = 1000;  // three seconds late
    a.step();
    EXPECT_GE(a.res<mirror::ServerClock>().now_tick, before);
    a.step(1s);
    EXPECT_NEAR(a.res<mirror::ServerClock>().now_tick, before + 32.5, 1.0);

    // A restarted server: a new connection whose ticks start lower.
    enter(ClientState::Disconnected);
    enter(ClientState::Connected);
    a.res<game::replication::ClientReplicationData>().last_update_tick = 200;
    a.step();
    EXPECT_NEAR(a.res<mirror::ServerClock>().now_tick, 200.0, 1.0);
}

TEST(CreatureWatch, InvalidCreaturesAreDespawned) {
    MirrorApp a;
    a.prepare();
    using namespace proto::creature;
    const auto at = [](float x, float z) { return pack_creature_pose(x, 10.0f, z, 0.0f, false); };
    const engine::Entity deer_calf = a.world().spawn(CreatureKind{0, 1}, at(15000.0f, 0.0f));
    const engine::Entity fox_calf = a.world().spawn(CreatureKind{1, 1}, at(0.0f, 0.0f));
    const engine::Entity unknown = a.world().spawn(CreatureKind{2, 0}, at(0.0f, 0.0f));
    const engine::Entity far = a.world().spawn(CreatureKind{0, 0}, at(0.0f, 15000.03125f));
    a.step();
    EXPECT_TRUE(a.world().is_alive(deer_calf));
    EXPECT_FALSE(a.world().is_alive(fox_calf));
    EXPECT_FALSE(a.world().is_alive(unknown));
    EXPECT_FALSE(a.world().is_alive(far));
    EXPECT_EQ(a.res<mirror::ClientNetStats>().creatures_rejected, 3u);
    EXPECT_EQ(a.res<mirror::ClientNetStats>().creatures_new, 1u);
}

}  // namespace

namespace {

mirror::WeatherStep step_record(std::uint32_t step) {
    mirror::WeatherStep r;
    r.step = step;
    return r;
}

TEST(WeatherWindow, OriginStepsAndRefusals) {
    mirror::WeatherView v;
    const mirror::WeatherStep step = step_record(10);
    EXPECT_EQ(v.accept_step(0, 0, step, 10), mirror::BlobRefusal::Window);  // no origin yet
    EXPECT_TRUE(v.set_origin(0, 0));
    EXPECT_FALSE(v.set_origin(0, 0));
    EXPECT_EQ(v.accept_step(0, 0, step_record(13), 10), mirror::BlobRefusal::Ahead);
    EXPECT_EQ(v.accept_step(0, 0, step_record(12), 10), std::nullopt);
    EXPECT_EQ(v.accept_step(0, 0, step_record(11), 10), mirror::BlobRefusal::Order);
    EXPECT_EQ(v.accept_step(0, 0, step_record(12), 10), std::nullopt);  // held already: unchanged
    ASSERT_EQ(v.tiles.size(), 1u);
    EXPECT_EQ(v.tiles[0].steps.size(), 1u);
    for (std::uint32_t s = 13; s <= 16; ++s) v.push_tile_step(0, 0, step_record(s));
    EXPECT_EQ(v.tiles[0].steps.size(), 4u);
    EXPECT_EQ(v.tiles[0].steps.front().step, 13u);  // the fifth pushed out the oldest
    EXPECT_EQ(v.accept_step(3, 0, step, 10), mirror::BlobRefusal::Window);
    v.push_tile_step(2, -2, step);
    EXPECT_TRUE(v.set_origin(-1, 0));  // (2, -2) is now 3 tiles away
    ASSERT_EQ(v.tiles.size(), 1u);
    EXPECT_EQ(v.tiles[0].tx, 0);

    // A packed cell and its blend toward the next step; an absent cell has 12 degrees.
    mirror::WeatherStep a = step_record(20), b = step_record(21);
    const std::size_t cell = (5 * 16 + 3) * 7;  // cell (3, 5) of the tile
    a.cells[cell + 0] = 255;
    a.cells[cell + 3] = static_cast<std::uint8_t>(-8);
    b.cells[cell + 4] = 40;
    v.push_tile_step(0, 0, a);
    v.push_tile_step(0, 0, b);
    const auto c = v.cell_at(3, 5, 20, 0.5f);
    EXPECT_FLOAT_EQ(c.cover, 0.5f);
    EXPECT_FLOAT_EQ(c.temp, -2.0f);
    EXPECT_FLOAT_EQ(c.wind_x, 5.0f);
    EXPECT_FLOAT_EQ(v.cell_at(300, 5, 20, 0.0f).temp, 12.0f);
    EXPECT_EQ(mirror::weather_tile_of(-1.0f), -1);
    EXPECT_EQ(mirror::weather_tile_of(15999.0f), 0);
    EXPECT_EQ(mirror::weather_tile_of(16000.0f), 1);

    proto::weather::ByteLists many{1, std::vector<proto::Bytes>(28, proto::Bytes(20, 0))};
    EXPECT_FALSE(mirror::weather_tiles_acceptable(many));
    many.lists.resize(27);
    EXPECT_TRUE(mirror::weather_tiles_acceptable(many));
    many.lists[3].resize(17);
    EXPECT_FALSE(mirror::weather_tiles_acceptable(many));
}

}  // namespace

namespace {

TEST(StatusReplies, NonceAndRecord) {
    game::status::ServerStatus st;
    st.name = "Vale";
    st.players = 3;
    proto::Bytes d{'T', 'Z', 'S', 'R', 1, 0x78, 0x56, 0x34, 0x12};
    proto::write(d, st);
    const auto r = mirror::parse_status_reply(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->nonce, 0x12345678u);
    EXPECT_EQ(r->status, st);
    EXPECT_FALSE(mirror::parse_status_reply(std::span(d).first(8)));
    EXPECT_FALSE(mirror::parse_status_reply(std::span(d).first(12)));
}

}  // namespace

}  // namespace game_client_session_test
