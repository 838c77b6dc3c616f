// Far terrain from the real program: a client asking for a 4096 m horizon with view radius 8 on
// a terrain-v5 world gets its tiles nearest first, none inside its chunk view, within the
// unacknowledged window, and the metrics report carries the "lod" section.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cmath>
#include <limits>
#include <map>

#include "base/json/reader.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/players.hpp"
#include "game/server_net_plugin.hpp"
#include "server/players/client_session.hpp"
#include "server/players/name_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/lod/build.hpp"

namespace server_lod_process_test {

namespace {

using namespace std::chrono_literals;
using server_test::listen_address;
using server_test::ServerProcess;
using voxel_core::lod::LodTileKey;

// Shared by the viewer's own view radius and the plan the tests compute for comparison. The two
// must agree, or tiles the server rightly sends would be counted as outside the plan.
constexpr std::uint8_t RADIUS = 8;
constexpr std::uint16_t HORIZON = 4096;

class FarViewer : public server_test::PlayerClient {
public:
    // The horizon is set in the constructor, so it is in place before a test calls connect.
    explicit FarViewer(std::string name = "Far") : PlayerClient(std::move(name), RADIUS) { set_lod_horizon(HORIZON); }
    // Keeps tile messages only and drops unloads, in the order the client received them. Each call
    // copies the tile data, so the test takes one last copy after its waiting loop and checks
    // that.
    std::vector<game::protocol::lod::Tile> tiles() const {
        std::vector<game::protocol::lod::Tile> out;
        for (const auto& m : client_.received<game::protocol::lod::LodMsg>())
            if (const auto* t = std::get_if<game::protocol::lod::Tile>(&m.msg)) out.push_back(*t);
        return out;
    }
};

TEST(LodProcess, TilesArriveNearestFirstOutsideTheChunkViewWithinTheWindow) {
    const auto world = server_test::fresh_dir("lod-process");
    const auto out = world / "m.json";
    std::optional<ServerProcess> p;
    // Port 0 lets the system pick a free port, which is why the address is read back from the
    // running process. The seed 4141 is used again below to rebuild each tile for comparison.
    p.emplace(std::vector<std::string>{"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "terrain-v5", "--seed", "4141",
                                       "--status", "off", "--stop-on-eof", "--metrics-out", out.string()});
    const auto addr = listen_address(*p);
    ASSERT_TRUE(addr) << p->err();
    FarViewer viewer;
    ASSERT_TRUE(viewer.connect(*addr, 7));
    constexpr std::size_t ENOUGH = 200;
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    // The client has to be updated for messages to arrive, so the loop pumps it until 200 tiles
    // are in or two minutes have passed. The wait in the body asks for more output lines than can
    // ever come, which makes it a pause of about 1 ms.
    while (std::chrono::steady_clock::now() < give_up && viewer.tiles().size() < ENOUGH) {
        viewer.update();
        (void)p->wait_for_stdout_lines(std::numeric_limits<std::size_t>::max(), 1ms);
    }
    const auto tiles = viewer.tiles();
    ASSERT_GE(tiles.size(), ENOUGH) << p->err();
    const auto welcome = viewer.welcome();
    ASSERT_TRUE(welcome);
    // Floor before the cast: a bare cast rounds towards zero and would put a spawn at -0.5 in
    // block 0 instead of block -1.
    const auto cx = static_cast<std::int32_t>(std::floor(welcome->spawn.x));
    const auto cz = static_cast<std::int32_t>(std::floor(welcome->spawn.z));
    const std::vector<LodTileKey> plan = voxel_core::lod::lod_wanted_keys(cx, cz, HORIZON, RADIUS);
    std::map<std::tuple<int, int, int>, std::size_t> rank;
    // Maps each planned key to its place in the nearest-first order. The tile received at index i
    // may have a rank of at most i + 15, so the first one to arrive may be any of the plan's first
    // sixteen.
    for (std::size_t i = 0; i < plan.size(); ++i) rank[{plan[i].level, plan[i].tx, plan[i].tz}] = i;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto& t = tiles[i];
        EXPECT_EQ(t.c, 0);
        // A failed lookup has to end the test, because the iterator is dereferenced right after
        // the check.
        const auto it = rank.find({t.level, t.tx, t.tz});
        ASSERT_NE(it, rank.end()) << "a tile outside the plan: " << int(t.level) << "," << t.tx << "," << t.tz;
        // Nearest first: a tile waits only for the few tasks building nearer ones.
        EXPECT_LT(it->second, i + 16) << "tile " << i;
        EXPECT_TRUE(voxel_core::lod::decode_lod_tile_body(t.level, t.data).has_value());
        const LodTileKey key{t.tx, t.tz, t.level};
        // Rebuilds the tile here from the seed and key and compares the packed bytes, so an effect
        // of arrival order, caching or task timing on the content would show.
        EXPECT_EQ(t.data, voxel_core::lod::build_packed_lod_tile(4141, 7, key)) << "a tile depends on the generator and key alone";
        if (t.level == 1) {
            // No level-1 tile lies wholly inside the chunk view.
            bool outside = false;
            // A level-1 tile covers two by two chunks: the low bit of q picks the chunk along x,
            // the high bit the one along z. One chunk beyond the circle is enough. With the spawn
            // in chunk 0,0, tile 3,0 has a chunk at 7,1, and 49 + 1 is more than 49, so it passes;
            // tile 1,1 reaches only 3,3, which gives 18, and would fail.
            for (int q = 0; q < 4; ++q) {
                // The shift rounds down for negative blocks, so block -1 lies in chunk -1, where a
                // division by 32 would give 0. The 64-bit type keeps the doubling and the squares
                // from overflowing.
                const std::int64_t u = 2 * std::int64_t{t.tx} + (q & 1) - (cx >> 5);
                const std::int64_t v = 2 * std::int64_t{t.tz} + (q >> 1) - (cz >> 5);
                outside = outside || u * u + v * v > (RADIUS - 1) * (RADIUS - 1);
            }
            EXPECT_TRUE(outside) << t.tx << "," << t.tz;
        }
    }
    // Stop first, read second: the report file is opened only once the process has ended with
    // status 0.
    const auto r = server_test::stop_cleanly(p);
    ASSERT_EQ(r.status, 0) << r.err;
    const base::json::Value doc = server_test::read_report(out);
    const base::json::Value* lod = doc.find("lod");
    ASSERT_NE(lod, nullptr);
    // The exact size together with the nine names below means that a key added to the section
    // fails the test just as a missing one does.
    EXPECT_EQ(lod->size(), 9u);
    for (const char* key : {"bytes", "tiles_sent", "unloads", "sessions", "unacked_max", "cache_hits", "computed",
                            "cached", "tasks_max"})
        EXPECT_NE(lod->find(key), nullptr) << key;
    // A lower bound only, since the server may have sent tiles that the client had not yet
    // received when the loop ended.
    EXPECT_GE(*lod->find("tiles_sent")->as_u64(), ENOUGH);
    EXPECT_LE(*lod->find("unacked_max")->as_u64(), 262'144u);
    // The lower limit matters as much as the upper one: a peak that was not recorded would stay 0
    // and pass the window check.
    EXPECT_GT(*lod->find("unacked_max")->as_u64(), 0u);
    EXPECT_LE(*lod->find("tasks_max")->as_u64(), 4u);
}

}  // namespace

namespace {

// A viewer that chats, for the teleport.
class TeleportViewer : public FarViewer {
public:
    // The base constructor has already set the 4096 m horizon; this body runs after it and
    // replaces the value, still before connect.
    TeleportViewer(std::string name, std::uint16_t horizon) : FarViewer(std::move(name)) { set_lod_horizon(horizon); }
    void say(std::string text) { client_.send(game::protocol::chat::ChatSend{std::move(text)}); }
    // Searches the whole chat history for an exact match, so a line that arrived several updates
    // ago still counts.
    bool heard(const std::string& line) const {
        const auto& lines = client_.received<game::protocol::chat::ChatMsg>();
        return std::ranges::any_of(lines, [&](const auto& m) { return m.text == line; });
    }
    // Looks at the newest player list alone, so a name that appeared only in an older list is not
    // reported. Before the first list arrives the answer is false.
    bool lists(const std::string& name) const {
        const auto& lists = client_.received<game::protocol::players::PlayerList>();
        return !lists.empty() && std::ranges::any_of(lists.back().players, [&](const auto& e) { return e.name == name; });
    }
    const std::vector<game::protocol::lod::LodMsg>& lod() const {
        return client_.received<game::protocol::lod::LodMsg>();
    }
};

using KeySet = voxel_core::lod::LodKeySet;

// Gives loads and unloads one key type. The fields are named one by one because the orders differ:
// the unload message starts with the level, LodTileKey ends with it.
LodTileKey key_of(const game::protocol::lod::LodMsg& m) {
    if (const auto* t = std::get_if<game::protocol::lod::Tile>(&m.msg)) return {t->tx, t->tz, t->level};
    const auto& k = std::get<game::protocol::lod::Key>(m.msg);
    return {k.tx, k.tz, k.level};
}

// What the client holds after the first n far-terrain messages.
KeySet held_after(const std::vector<game::protocol::lod::LodMsg>& msgs, std::size_t n) {
    // Replays the messages from an empty set. n is exclusive and must not exceed the message
    // count, so passing the index of an unload gives what was held just before it.
    KeySet held;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::holds_alternative<game::protocol::lod::Tile>(msgs[i].msg)) held.insert(key_of(msgs[i]));
        else held.erase(key_of(msgs[i]));
    }
    return held;
}

// The program cannot yet place two players apart, so the server runs in the test's process and
// the test stands the answering player 200 blocks east, as walking there would.
TEST(LodTeleport, AfterAnAcceptedTeleportOldTilesGoOnlyAsTheUnloadRuleAllows) {
    server::testing::HarnessOptions options;
    options.with_net = true;
    auto started = server::testing::ServerHarness::start(options);
    ASSERT_TRUE(started) << started.error().message;
    server::testing::ServerHarness& h = *started;
    constexpr std::uint16_t SMALL_HORIZON = 1000;  // level-1 tiles to 640, level 2 beyond
    TeleportViewer ann("Ann", SMALL_HORIZON);
    TeleportViewer bea("Bea", SMALL_HORIZON);
    const auto addr = h.world().resource<game::net::ListenAddr>().addr;
    ASSERT_TRUE(ann.connect(addr, 1));
    ASSERT_TRUE(bea.connect(addr, 2));
    auto next_tick = std::chrono::steady_clock::now();
    // Drives both clients and the server from this one thread. The condition is checked before the
    // step, so one that already holds costs no tick, and between calls the world stands still,
    // which lets the test read and change it directly. Returns false after 60 s.
    const auto until = [&](const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < give_up) {
            ann.update();
            bea.update();
            if (done()) return true;
            std::this_thread::sleep_until(next_tick);
            // Counted from now and not from the previous deadline, so a slow step is not followed
            // by a burst of ticks catching up.
            next_tick = std::chrono::steady_clock::now() +
                        server::runtime::tick_step(server::runtime::SERVER_TICKS_PER_SECOND);
            h.step();
        }
        return false;
    };
    // Goes from the session with this name to its player entity. An unknown name gives the zero
    // position, so callers wait until both players are listed.
    const auto position = [&](const std::string& name) {
        game::protocol::Vec3 pos{};
        h.world().each<const server::players::ClientSession, const server::players::NameSession>(
            [&](const server::players::ClientSession& s, const server::players::NameSession& n) {
                if (n.name == name) pos = h.world().get<game::protocol::PlayerState>(s.player)->pos;
            });
        return pos;
    };
    const auto plan_at = [&](game::protocol::Vec3 p) {
        const auto keys = voxel_core::lod::lod_wanted_keys(static_cast<std::int32_t>(std::floor(p.x)),
                                                           static_cast<std::int32_t>(std::floor(p.z)), SMALL_HORIZON,
                                                           RADIUS);
        return KeySet(keys.begin(), keys.end());
    };
    ASSERT_TRUE(until([&] { return ann.lists("Bea") && bea.lists("Ann"); }));
    const KeySet home = plan_at(position("Ann"));
    // Set equality demands the complete plan and nothing beyond it, so the teleport starts from a
    // settled client.
    ASSERT_TRUE(until([&] { return held_after(ann.lod(), ann.lod().size()) == home; }));

    h.world().each<const server::players::ClientSession, const server::players::NameSession>(
        [&](const server::players::ClientSession& s, const server::players::NameSession& n) {
            // 200 blocks is well past the 64 at which a session's plan falls due for renewal, so
            // Ann's arrival must change her plan.
            if (n.name == "Bea") h.world().get_mut<game::protocol::PlayerState>(s.player)->pos.x += 200.0f;
        });
    // Index of the first message after the teleport. No update has run since the wait above, so
    // the first `before` messages leave exactly the home set.
    const std::size_t before = ann.lod().size();
    ann.say("/tpa Bea");
    ASSERT_TRUE(until([&] { return bea.heard("Ann wants to teleport to you: /tpaccept or /tpdeny"); }));
    bea.say("/tpaccept");
    ASSERT_TRUE(until([&] { return ann.heard("teleported to Bea"); }));
    // Computed after the confirmation, when Ann's position is already the new one.
    const KeySet away = plan_at(position("Ann"));
    ASSERT_TRUE(until([&] { return held_after(ann.lod(), ann.lod().size()) == away; }))
        << ann.lod().size() - before << " messages since the teleport";

    // Every unload since the teleport was allowed by the rule over what the client held then.
    std::size_t unloads = 0;
    std::size_t held_back = 0;
    const auto& msgs = ann.lod();
    for (std::size_t i = before; i < msgs.size(); ++i) {
        if (!std::holds_alternative<game::protocol::lod::Key>(msgs[i].msg)) continue;
        ++unloads;
        const LodTileKey k = key_of(msgs[i]);
        EXPECT_FALSE(away.contains(k));
        EXPECT_TRUE(voxel_core::lod::can_unload_lod_tile(k, away, held_after(msgs, i))) << i;
        // Asks the same question with only the tiles held at the teleport. A refusal here, where
        // the line above allows the unload, means that the tile had to wait for something sent
        // since.
        held_back += !voxel_core::lod::can_unload_lod_tile(k, away, held_after(msgs, before));
    }
    // Without these two checks the loop could pass having seen no unload, or only ones that were
    // allowed from the start.
    EXPECT_GT(unloads, 0u);
    EXPECT_GT(held_back, 0u) << "some old tiles had to wait for their replacements";
}

}  // namespace

}  // namespace server_lod_process_test
