// The cannon and the wrecking ball in the real program on the flat world: a player facing a
// planks wall fires a cannon ball through it while the other client sees the ball's shape and
// its moving poses, and a second shot at once is refused as over the tool's cap; then the player
// hangs a wrecking ball under a stone arm and its swing breaks the planks wall in its path.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/players/join.hpp"
#include "base/tests/waits.hpp"
#include "server/tests/edit_client.hpp"
#include "server/tests/saving_fixture.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"

namespace server_cannon_process_test {

namespace {

using namespace std::chrono_literals;
namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
using server_test::EditClient;
using server_test::floor_of;
using server_test::ServerProcess;
using voxel_core::BlockPos;

// The player faces -z. The cannon wall stands 5 ahead; the wrecking ball hangs from the end of a
// stone arm 3 to the right and swings towards -z into its own wall.
struct Layout {
    BlockPos s;
    std::vector<BlockPos> cannon_wall() const {
        std::vector<BlockPos> out;
        for (std::int32_t x = -1; x <= 1; ++x)
            for (std::int32_t y = 0; y <= 2; ++y) out.push_back({s.x + x, s.y + y, s.z - 5});
        return out;
    }
    BlockPos anchor() const { return {s.x + 3, s.y + 7, s.z - 2}; }
    std::vector<BlockPos> wreck_wall() const {
        std::vector<BlockPos> out;
        for (std::int32_t x = 2; x <= 4; ++x)
            for (std::int32_t y = 0; y <= 2; ++y) out.push_back({s.x + x, s.y + y, s.z - 3});
        return out;
    }
};

Layout prepare_world(const std::filesystem::path& folder) {
    saving_test::ServerHarness h = saving_test::start_on(folder, false);
    const Layout l{floor_of(h.resource<server::players::SpawnPoint>().pos)};
    for (const BlockPos& p : l.cannon_wall()) saving_test::edit_block(h, p, blocks::PLANKS);
    for (const BlockPos& p : l.wreck_wall()) saving_test::edit_block(h, p, blocks::PLANKS);
    const BlockPos a = l.anchor();
    for (std::int32_t y = l.s.y; y <= a.y; ++y) saving_test::edit_block(h, {a.x + 4, y, a.z}, blocks::STONE);
    for (std::int32_t x = a.x; x < a.x + 4; ++x) saving_test::edit_block(h, {x, a.y, a.z}, blocks::STONE);
    EXPECT_FALSE(saving_test::shut_down(h).is_error());
    return l;
}

bool holds(const std::vector<std::uint16_t>& changes, std::uint16_t block) {
    return std::find(changes.begin(), changes.end(), block) != changes.end();
}

std::size_t broken(EditClient& c, const std::vector<BlockPos>& wall) {
    std::size_t n = 0;
    for (const BlockPos& p : wall) n += holds(c.changes_of(p), blocks::AIR) ? 1 : 0;
    return n;
}

bool refused_with(const std::string& err, std::uint32_t seq, const std::string& reason) {
    const std::string mark = "EditRequest { seq: " + std::to_string(seq) + ", ";
    const std::size_t at = err.find(mark);
    return at != std::string::npos && err.substr(at, err.find('\n', at) - at).ends_with(" rejected: " + reason);
}

TEST(CannonProcess, ACannonBallBreaksThePlanksWallAndAWreckingBallSwingsIntoAnother) {
    const auto base = server_test::fresh_dir("cannon-" + std::to_string(::getpid()));
    const Layout l = prepare_world(base / "world");
    ::setenv("TZN_LOG", "info,server::edits=debug", 1);
    std::optional<ServerProcess> server;
    server.emplace(std::vector<std::string>{"--world", (base / "world").string(), "--bind", "127.0.0.1:0", "--status",
                                            "off", "--stop-on-eof"});
    ::unsetenv("TZN_LOG");
    const auto addr = server_test::listen_address(*server);
    ASSERT_TRUE(addr) << server->err();
    EditClient a{"Ann"};
    EditClient b{"Bea"};
    ASSERT_TRUE(a.connect(*addr, 1));
    ASSERT_TRUE(b.connect(*addr, 2));
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return server_test::run_clients(*server, {&a, &b}, done, limit);
    };
    const auto ready = [&](const EditClient& c) {
        return server_test::holds_spawn_area(c) && c.holds(voxel_core::chunk_pos_of(l.anchor())) &&
               c.holds(voxel_core::chunk_pos_of(l.cannon_wall().front()));
    };
    ASSERT_TRUE(until([&] { return ready(a) && ready(b); }, test_waits::LIMIT)) << server->err();

    // Two shots at once: the first flies, the second is within the 32-tick cooldown.
    a.edit(1, l.cannon_wall()[4], edit::Cannon{});
    a.edit(2, l.cannon_wall()[4], edit::Cannon{});
    std::set<std::int32_t> ball_z;
    bool ball_kind = false;
    const auto watch_ball = [&] {
        for (const auto& [id, body] : b.debris())
            if (body.first.kind == 1) {
                ball_kind = true;
                ball_z.insert(body.second.z);
            }
    };
    ASSERT_TRUE(until(
        [&] {
            watch_ball();
            return broken(b, l.cannon_wall()) > 0;
        },
        test_waits::LIMIT))
        << server->err();
    EXPECT_TRUE(until(
        [&] {
            watch_ball();
            return ball_z.size() >= 3;
        },
        test_waits::LIMIT));
    EXPECT_TRUE(ball_kind) << "the other client holds the cannon ball's shape";
    EXPECT_GE(ball_z.size(), 3u) << "and its poses as it flies";
    // The ball's row (eye height) breaks; the row at the feet is below its path.
    EXPECT_TRUE(holds(b.changes_of({l.s.x, l.s.y + 1, l.s.z - 5}), blocks::AIR));
    EXPECT_FALSE(holds(b.changes_of({l.s.x, l.s.y, l.s.z - 5}), blocks::AIR));
    EXPECT_TRUE(until([&] { return refused_with(server->err(), 2, "ToolCap"); }, test_waits::LIMIT)) << server->err();

    a.edit(3, l.anchor(), edit::Wreck{});
    std::size_t wrecks = 0;
    EXPECT_TRUE(until(
        [&] {
            for (const auto& [id, body] : b.debris())
                if (body.first.kind == 2 && body.first.at == l.anchor()) wrecks = 1;
            return wrecks == 1 && broken(b, l.wreck_wall()) > 0;
        },
        test_waits::LIMIT))
        << server->err();
    EXPECT_EQ(wrecks, 1u) << "the other client holds the wrecking ball, hung at its anchor";
    EXPECT_GT(broken(b, l.wreck_wall()), 0u) << "its swing breaks the wall";
    EXPECT_FALSE(refused_with(server->err(), 3, "ToolTarget")) << server->err();
    (void)server_test::stop_cleanly(server);
}

}  // namespace

}  // namespace server_cannon_process_test
