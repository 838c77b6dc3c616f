// Movement through the real program on a flat world: a client that sends one input a tick walks,
// jumps, lands and flies as the movement step says, the other client sees it move, walls and
// placed crates stop it 0.001 m short, refused batches change nothing, a spectator never moves
// and a client that stops sending hovers where it is.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "server/tests/move_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/movement/step.hpp"

namespace server_movement_process_test {

namespace {

using namespace std::chrono_literals;
using game::protocol::PlayerInput;
using game::protocol::PlayerState;
using server_test::move_input;
using server_test::MoveClient;
using server_test::ServerProcess;
namespace mv = voxel_core::movement;

constexpr auto LIMIT = test_waits::LIMIT;
constexpr float YAW_NORTH = 0.0f;                          // faces -z
constexpr float YAW_SOUTH = std::numbers::pi_v<float>;     // faces +z
constexpr std::uint32_t IN_FLIGHT = 8;                     // inputs sent but not yet seen applied

class MovementProcess : public ::testing::Test {
protected:
    void start(const std::filesystem::path& world) {
        ::setenv("TZN_LOG", "info,server::movement=debug", 1);
        server_.emplace(ServerProcess({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat",
                                       "--status", "off", "--stop-on-eof"}));
        ::unsetenv("TZN_LOG");
        const auto addr = server_test::listen_address(*server_);
        ASSERT_TRUE(addr) << server_->err();
        ASSERT_TRUE(a.connect(*addr, 1));
        ASSERT_TRUE(b.connect(*addr, 2));
        ASSERT_TRUE(until([&] { return server_test::holds_spawn_area(a) && server_test::holds_spawn_area(b); }))
            << server_->err();
        ASSERT_TRUE(until([&] { return a.own_state() != nullptr && b.state_of(a.player_id()) != nullptr; }));
        start_state = *a.own_state();
    }

    void TearDown() override { server_test::stop_cleanly(server_); }

    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = LIMIT) {
        std::vector<server_test::EditClient*> clients{&a, &b};
        if (c) clients.push_back(&*c);
        return server_test::run_clients(*server_, clients, done, limit);
    }

    // Runs the clients until the server has run at least 320 more ticks, as two more of its
    // clock broadcasts show: a window for something that must not happen, whatever the machine's pace.
    bool until_320_server_ticks() {
        const std::size_t clocks = a.clock_count();
        return until([&] { return a.clock_count() >= clocks + 2; });
    }

    // Sends n inputs like `in`, about one per server tick and never more than a few ahead of
    // what the server applied, repeating the newest four while it waits (inputs travel
    // unreliably), then waits until `a` sees the last one applied.
    bool drive(PlayerInput in, int n) {
        const std::uint32_t last = a.seq() + static_cast<std::uint32_t>(n);
        auto next = std::chrono::steady_clock::now();
        return until([&] {
            const PlayerState* s = a.own_state();
            const std::uint32_t applied = s ? s->last_input : 0;
            if (s != nullptr && applied == last) return true;
            const auto t = std::chrono::steady_clock::now();
            if (t < next) return false;
            if (a.seq() < last && a.seq() - applied < IN_FLIGHT) {
                a.send_input(in);
                next = t + 15625us;
            } else {
                a.resend();
                next = t + 50ms;
            }
            return false;
        });
    }

    const PlayerState& now() { return *a.own_state(); }
    std::string log() const { return server_->err(); }

    std::optional<ServerProcess> server_;
    MoveClient a{"Ann"};
    MoveClient b{"Bea"};
    std::optional<MoveClient> c;
    PlayerState start_state;
    voxel_core::BlockPos spawn_cell;
};

TEST_F(MovementProcess, WalkingJumpingFlyingAndRefusedBatches) {
    start(server_test::fresh_dir("movement-walk"));
    const float x0 = start_state.pos.x;
    const float z0 = start_state.pos.z;

    // 64 inputs of `forward` at yaw 0: 6 m along -z, and the other client sees it.
    ASSERT_TRUE(drive(move_input(1, YAW_NORTH), 64)) << log();
    EXPECT_FLOAT_EQ(now().pos.z, z0 - 6.0f);
    EXPECT_FLOAT_EQ(now().pos.x, x0);
    EXPECT_TRUE(now().flags & mv::F_GROUNDED);
    const float ground = now().pos.y;
    ASSERT_TRUE(until([&] { return b.state_of(a.player_id())->last_input == 64u; })) << log();
    EXPECT_EQ(b.state_of(a.player_id())->pos, now().pos);

    // A jump, and then nothing more: the player hangs where the jump's step left it.
    ASSERT_TRUE(drive(move_input(0, YAW_NORTH, mv::JUMP), 1));
    EXPECT_EQ(now().vel.y, 9.0f);
    EXPECT_FLOAT_EQ(now().pos.y, ground + 9.0f / 64.0f);
    const PlayerState hanging = now();
    ASSERT_TRUE(until_320_server_ticks()) << "two clock broadcasts after the jump\n" << log();
    EXPECT_EQ(now(), hanging) << "a client that stops sending hovers";

    // It lands grounded.
    ASSERT_TRUE(drive(move_input(0, YAW_NORTH), 64));
    EXPECT_TRUE(now().flags & mv::F_GROUNDED);
    EXPECT_FLOAT_EQ(now().pos.y, ground);

    // Flying up rises at 10.9 m/s.
    ASSERT_TRUE(drive(move_input(0, YAW_NORTH, mv::FLY | mv::UP), 10));
    EXPECT_FLOAT_EQ(now().vel.y, 10.9f);
    EXPECT_TRUE(now().flags & mv::F_FLYING);
    EXPECT_NEAR(now().pos.y, ground + 10.0f * 10.9f / 64.0f, 1e-4f);

    // A batch of 9 and a batch with a NaN yaw change nothing. Each goes again until the server
    // has logged both, since inputs travel unreliably.
    const PlayerState before = now();
    std::vector<PlayerInput> nine(9, move_input(1, YAW_NORTH, mv::FLY | mv::UP));
    std::vector<PlayerInput> with_nan(3, move_input(1, YAW_NORTH, mv::FLY | mv::UP));
    for (std::uint32_t i = 0; i < nine.size(); ++i) nine[i].seq = a.seq() + 1 + i;
    for (std::uint32_t i = 0; i < with_nan.size(); ++i) with_nan[i].seq = a.seq() + 1 + i;
    with_nan[1].yaw = std::numeric_limits<float>::quiet_NaN();
    auto again = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] {
        if (std::chrono::steady_clock::now() >= again) {
            a.send_raw(nine);
            a.send_raw(with_nan);
            again += 50ms;
        }
        return log().find("batch of 9 inputs dropped") != std::string::npos &&
               log().find("yaw: nan, pitch") != std::string::npos;
    })) << log();
    ASSERT_TRUE(until_320_server_ticks()) << "two clock broadcasts after the refusals\n" << log();
    EXPECT_EQ(now(), before);
    // Their numbers were never accepted, so the next input follows on from the last good one.
    ASSERT_TRUE(drive(move_input(0, YAW_NORTH, mv::FLY), 1)) << log();
}

TEST_F(MovementProcess, WallsAndCratesStopThePlayerAndSpectatorsNeverMove) {
    const auto world = server_test::fresh_dir("movement-walls");
    // The flat world's spawn does not depend on anything the test changes, so the crate can be
    // placed before the server starts: 3 cells south of the spawn cell, standing on the ground.
    {
        ServerProcess probe({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status",
                             "off", "--stop-on-eof"});
        const auto addr = server_test::listen_address(probe);
        ASSERT_TRUE(addr) << probe.err();
        MoveClient p{"Pat"};
        ASSERT_TRUE(p.connect(*addr, 9));
        ASSERT_TRUE(server_test::run_clients(probe, {&p}, [&] { return p.welcome().has_value(); }, LIMIT));
        spawn_cell = p.feet();
        probe.close_stdin();
        EXPECT_EQ(probe.finish().status, 0);
    }
    {
        std::ofstream out(world / "objects.json");
        out << "{\"format\":1,\"next_id\":2,\"records\":[{\"id\":1,\"kind\":0,\"anchor\":[" << spawn_cell.x << ','
            << spawn_cell.y << ',' << spawn_cell.z + 3 << "],\"rotation\":0,\"state\":0}]}";
    }
    start(world);
    const voxel_core::BlockPos feet = a.feet();
    ASSERT_EQ(feet, spawn_cell);

    // A spectator joins and pushes forward the whole time.
    c.emplace("Cy");
    c->set_spectator(true);
    {
        const auto addr = server_test::listen_address(*server_);
        ASSERT_TRUE(addr);
        ASSERT_TRUE(c->connect(*addr, 3));
    }
    ASSERT_TRUE(until([&] { return c->welcome().has_value() && a.state_of(c->player_id()) != nullptr; })) << log();
    const PlayerState spectator_start = *a.state_of(c->player_id());

    // A brick wall 3 cells north.
    const voxel_core::BlockPos wall{feet.x, feet.y, feet.z - 3};
    a.edit(1, wall, game::protocol::edit::Set{voxel_core::blocks::BRICKS});
    ASSERT_TRUE(until([&] { return !b.changes_of(wall).empty(); })) << log();
    // Inputs travel unreliably and a busy machine may lose a burst, so the spectator keeps
    // pushing, about one input a tick, until the server has dropped one.
    int spectator_inputs = 0;
    auto spectator_next = std::chrono::steady_clock::now();
    auto spectator_pushes = [&] {
        const auto t = std::chrono::steady_clock::now();
        if (spectator_inputs < 2000 && t >= spectator_next) {
            c->send_input(move_input(1, YAW_NORTH, mv::FLY | mv::UP));
            ++spectator_inputs;
            spectator_next = t + 15625us;
        }
    };
    ASSERT_TRUE(drive(move_input(1, YAW_NORTH), 64)) << log();
    spectator_pushes();
    EXPECT_FLOAT_EQ(now().pos.z, static_cast<float>(wall.z + 1) + 0.001f + 0.3f);
    EXPECT_EQ(now().vel.z, 0.0f);

    // The crate (its solid box starts 0.05 inside its cell) stops the walk south.
    ASSERT_TRUE(drive(move_input(1, YAW_SOUTH), 96)) << log();
    EXPECT_NEAR(now().pos.z, static_cast<float>(feet.z + 3) + 0.05f - 0.001f - 0.3f, 1e-5f);
    EXPECT_EQ(now().vel.z, 0.0f);

    ASSERT_TRUE(until([&] {
        spectator_pushes();
        return log().find("input from a spectator dropped") != std::string::npos;
    })) << "no input from the spectator was dropped after " << spectator_inputs << " sent\n"
        << log();
    EXPECT_EQ(*a.state_of(c->player_id()), spectator_start) << "a spectator never moves";
}

}  // namespace

}  // namespace server_movement_process_test
