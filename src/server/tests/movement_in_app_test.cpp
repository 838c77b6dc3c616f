// Movement and the rigid-body world through a whole server in the process, on a flat-coast
// world (land at x >= 0 with its top at y 65, sea up to y 62 beyond it): input batches walk a
// player off the coast into the generated sea, where it swims, rises to the surface and rows a
// boat back to the shore; its body follows a teleport at once and carries a box dropped on it;
// a box dropped in the open falls freely, one physics step a tick.
#include <chrono>
#include <numbers>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "server/movement/bodies.hpp"
#include "server/players/client_session.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tests/move_client.hpp"
#include "server/world/columns.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/movement/step.hpp"

namespace server_movement_in_app_test {

namespace {

namespace wm = game::protocol::world_msg;
namespace mv = voxel_core::movement;
using game::protocol::PlayerInput;
using game::protocol::PlayerState;
using game::replication::FromClient;
using server_test::move_input;

constexpr float YAW_WEST = std::numbers::pi_v<float> / 2.0f;  // faces -x

class MovementInApp : public ::testing::Test {
protected:
    void SetUp() override {
        server::testing::HarnessOptions options;
        options.config.worldgen = game::cli::WorldgenKind::FlatCoast;
        auto started = server::testing::ServerHarness::start(options);
        ASSERT_TRUE(started) << started.error().message;
        h.emplace(std::move(*started));
        a = h->connect_client();
        h->step();
        h->record<wm::WorldMsg>();
        state() = PlayerState{};
        state().pos = {3.5f, 65.001f, 3.5f};
        h->world().send(FromClient<game::protocol::ClientSettings>{a, {2, false, 0}});
        ASSERT_TRUE(load_coast());
    }

    PlayerState& state() {
        const engine::Entity player = h->world().get<server::players::ClientSession>(a)->player;
        return *h->world().get_mut<PlayerState>(player);
    }
    sim::PhysicsWorld& physics() { return h->resource<sim::PhysicsWorld>(); }
    sim::BodyHandle body() { return *h->world().get<server::movement::BodySession>(a)->body_handle; }

    // Steps, acknowledging what arrives, until the chunks of the coast and the sea are loaded.
    bool load_coast() {
        std::uint32_t received = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            h->step();
            for (const auto& m : h->sent<wm::WorldMsg>()) received += std::holds_alternative<wm::Chunk>(m.message.msg);
            h->clear_sent<wm::WorldMsg>();
            h->world().send(FromClient<game::protocol::ChunkAck>{a, {received, 0}});
            const auto& w = h->resource<server::world::World>();
            bool all = true;
            for (const voxel_core::ChunkPos c : {voxel_core::ChunkPos{-1, 1, 0}, {0, 1, 0}, {-1, 2, 0}, {0, 2, 0}})
                all = all && w.chunk_at(c) != nullptr;
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // chunk loads run on worker threads
        }
        return false;
    }

    // n inputs like `in`, one a frame (a frame holds one tick).
    void run(PlayerInput in, int n) {
        for (int i = 0; i < n; ++i) {
            in.seq = ++seq;
            h->world().send(FromClient<game::protocol::InputBatch>{a, {{in}}});
            h->step();
        }
    }

    std::optional<server::testing::ServerHarness> h;
    engine::Entity a;
    std::uint32_t seq = 0;
};

TEST_F(MovementInApp, TheBodyFollowsTeleportsCarriesABoxAndBoxesFallFreely) {
    h->step();
    const sim::Vec3 standing = *physics().position(body());
    EXPECT_EQ(standing, (sim::Vec3{3.5f, 65.001f + 0.9f, 3.5f}));

    // A teleport of 50 m: the body is there after the one tick.
    state().pos.z += 50.0f;
    h->step();
    EXPECT_EQ(*physics().position(body()), (sim::Vec3{3.5f, 65.901f, 53.5f}));
    state().pos.z -= 50.0f;
    h->step();
    EXPECT_EQ(*physics().position(body()), standing);

    sim::BoxBody crate;
    crate.half_extents = {0.25f, 0.25f, 0.25f};
    crate.position = {3.5f, 70.0f, 3.5f};
    const sim::BodyHandle on_player = physics().add_body({1, 0}, crate);
    crate.position = {300.0f, 150.0f, 300.0f};
    const sim::BodyHandle falling = physics().add_body({2, 0}, crate);
    const std::uint64_t steps = physics().step_count();
    for (int i = 0; i < 64; ++i) h->step();
    EXPECT_EQ(physics().step_count(), steps + 64) << "one step a tick";
    EXPECT_NEAR(physics().linear_velocity(falling)->y, -9.81f, 1e-3f);
    for (int i = 0; i < 128; ++i) h->step();
    EXPECT_NEAR(physics().position(on_player)->y, 65.001f + 1.8f + 0.25f, 0.05f) << "it rests on the player's body";
    EXPECT_EQ(state().last_input, 0u) << "no input, no movement";
}

TEST_F(MovementInApp, APlayerWalksIntoTheSeaSwimsToTheSurfaceAndRowsBackToTheShore) {
    run(move_input(1, YAW_WEST), 120);
    EXPECT_LT(state().pos.x, 0.0f);
    EXPECT_TRUE(state().flags & mv::F_SWIMMING);
    run(move_input(0, YAW_WEST, mv::UP), 200);
    EXPECT_TRUE(state().flags & mv::F_SWIMMING);
    EXPECT_NEAR(state().pos.y, 63.0f - 0.6f - 0.001f, 1e-3f) << "up stops at the surface";
    run(move_input(0, YAW_WEST, mv::BOAT), 1);
    ASSERT_TRUE(state().flags & mv::F_IN_BOAT);
    run(move_input(-1, YAW_WEST), 200);
    EXPECT_TRUE(state().flags & mv::F_IN_BOAT);
    EXPECT_FLOAT_EQ(state().pos.x, -0.301f) << "the boat stops at the shore";
    EXPECT_EQ(state().last_input, seq);
    // The body went along.
    EXPECT_NEAR(physics().position(body())->x, -0.301f, 1e-5f);
}

}  // namespace

}  // namespace server_movement_in_app_test
