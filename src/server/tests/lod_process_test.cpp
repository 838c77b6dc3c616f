// Far terrain from the real program: a client asking for a 4096 m horizon with view radius 8 on
// a terrain-v5 world gets its tiles nearest first, none inside its chunk view, within the
// unacknowledged window, and the metrics report carries the "lod" section.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "base/json/reader.hpp"
#include "game/protocol/lod.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/lod/build.hpp"

namespace {

using namespace std::chrono_literals;
using server_test::listen_address;
using server_test::ServerProcess;
using voxel_core::lod::LodTileKey;

constexpr std::uint8_t RADIUS = 8;
constexpr std::uint16_t HORIZON = 4096;

class FarViewer : public server_test::PlayerClient {
public:
    FarViewer() : PlayerClient("Far", RADIUS) { set_lod_horizon(HORIZON); }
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
    p.emplace(std::vector<std::string>{"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "terrain-v5", "--seed", "4141",
                                       "--status", "off", "--stop-on-eof", "--metrics-out", out.string()});
    const auto addr = listen_address(*p);
    ASSERT_TRUE(addr) << p->err();
    FarViewer viewer;
    ASSERT_TRUE(viewer.connect(*addr, 7));
    constexpr std::size_t ENOUGH = 200;
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < give_up && viewer.tiles().size() < ENOUGH) {
        viewer.update();
        (void)p->wait_for_stdout_lines(std::numeric_limits<std::size_t>::max(), 1ms);
    }
    const auto tiles = viewer.tiles();
    ASSERT_GE(tiles.size(), ENOUGH) << p->err();
    const auto welcome = viewer.welcome();
    ASSERT_TRUE(welcome);
    const auto cx = static_cast<std::int32_t>(std::floor(welcome->spawn.x));
    const auto cz = static_cast<std::int32_t>(std::floor(welcome->spawn.z));
    const std::vector<LodTileKey> plan = voxel_core::lod::lod_wanted_keys(cx, cz, HORIZON, RADIUS);
    std::map<std::tuple<int, int, int>, std::size_t> rank;
    for (std::size_t i = 0; i < plan.size(); ++i) rank[{plan[i].level, plan[i].tx, plan[i].tz}] = i;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto& t = tiles[i];
        EXPECT_EQ(t.c, 0);
        const auto it = rank.find({t.level, t.tx, t.tz});
        ASSERT_NE(it, rank.end()) << "a tile outside the plan: " << int(t.level) << "," << t.tx << "," << t.tz;
        // Nearest first: a tile waits only for the few tasks building nearer ones.
        EXPECT_LT(it->second, i + 16) << "tile " << i;
        EXPECT_TRUE(voxel_core::lod::decode_lod_tile_body(t.level, t.data).has_value());
        const LodTileKey key{t.tx, t.tz, t.level};
        EXPECT_EQ(t.data, voxel_core::lod::build_packed_lod_tile(4141, 7, key)) << "a tile depends on the generator and key alone";
        if (t.level == 1) {
            // No level-1 tile lies wholly inside the chunk view.
            bool outside = false;
            for (int q = 0; q < 4; ++q) {
                const std::int64_t u = 2 * std::int64_t{t.tx} + (q & 1) - (cx >> 5);
                const std::int64_t v = 2 * std::int64_t{t.tz} + (q >> 1) - (cz >> 5);
                outside = outside || u * u + v * v > (RADIUS - 1) * (RADIUS - 1);
            }
            EXPECT_TRUE(outside) << t.tx << "," << t.tz;
        }
    }
    const auto r = server_test::stop_cleanly(p);
    ASSERT_EQ(r.status, 0) << r.err;
    const base::json::Value doc = server_test::read_report(out);
    const base::json::Value* lod = doc.find("lod");
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->size(), 9u);
    for (const char* key : {"bytes", "tiles_sent", "unloads", "sessions", "unacked_max", "cache_hits", "computed",
                            "cached", "tasks_max"})
        EXPECT_NE(lod->find(key), nullptr) << key;
    EXPECT_GE(*lod->find("tiles_sent")->as_u64(), ENOUGH);
    EXPECT_LE(*lod->find("unacked_max")->as_u64(), 262'144u);
    EXPECT_GT(*lod->find("unacked_max")->as_u64(), 0u);
    EXPECT_LE(*lod->find("tasks_max")->as_u64(), 4u);
}

}  // namespace
