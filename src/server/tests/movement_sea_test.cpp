// Movement in the generated sea of a flat-coast world (land at x >= 0 with its top at y 65, sea
// from its floor at 53 up to 62 at x < 0), read through the server's world view: a player who
// walks off the coast swims, holding up stops at the surface, and a boat rowed back stops at the
// shore.
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include "game/protocol/messages.hpp"
#include "server/movement/input_session.hpp"
#include "server/movement/intake.hpp"
#include "server/movement/movement_tick.hpp"
#include "server/movement/server_move_world.hpp"
#include "server/tests/move_client.hpp"
#include "server/world/chunk_load.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/movement/step.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

using game::protocol::PlayerInput;
using game::protocol::PlayerState;
namespace mv = voxel_core::movement;
using server_test::move_input;
using voxel_core::worldgen::WorldgenKind;

constexpr std::uint64_t SEED = 42;
constexpr float YAW_WEST = std::numbers::pi_v<float> / 2.0f;  // faces -x

server::world::World coast_world() {
    server::world::World w(SEED, WorldgenKind::FlatCoast, std::make_shared<server::world::WorldgenColumns>());
    for (int cx = -2; cx <= 1; ++cx)
        for (int cy = 1; cy <= 2; ++cy)
            for (int cz = -1; cz <= 0; ++cz) {
                auto generated = voxel_core::worldgen::generate_chunk_with_water(SEED, WorldgenKind::FlatCoast,
                                                                                 {cx, cy, cz}, true, {});
                w.insert_chunk({cx, cy, cz}, server::world::generated_chunk_load(std::move(generated), true), 1);
            }
    return w;
}

struct Player {
    server::movement::InputSession session;
    server::movement::MovementStats stats;
    PlayerState state;
    std::uint32_t seq = 0;

    // n inputs, one tick each.
    void run(const mv::MoveWorld& world, PlayerInput in, int n) {
        for (int i = 0; i < n; ++i) {
            in.seq = ++seq;
            server::movement::take_input_batch(session, std::vector<PlayerInput>{in}, {}, engine::Entity{1, 1});
            if (auto next = server::movement::movement_tick(session, &state, world, stats)) state = *next;
        }
    }
};

TEST(MovementSea, WalkingIntoTheSeaSwimsAndABoatStopsAtTheShore) {
    const server::world::World world = coast_world();
    const server::movement::ServerMoveWorld view(world, nullptr);
    // The generated sea reads as full water with no current; the land beside it reads dry.
    EXPECT_EQ(view.water_at({-5, 62, 3}).level, 15);
    EXPECT_EQ(view.water_at({-5, 63, 3}).level, 0);
    EXPECT_EQ(view.water_at({5, 62, 3}).level, 0);
    EXPECT_TRUE(view.solid_at({-5, 52, 3}));
    EXPECT_FALSE(view.solid_at({-5, 53, 3}));
    EXPECT_TRUE(view.solid_at({0, 64, 3}));
    EXPECT_TRUE(view.solid_at({-5, 53, 40})) << "unloaded chunks are solid";
    EXPECT_FALSE(view.solid_at({-5, 200, 3})) << "above the world is empty";

    Player p;
    p.state.pos = {3.5f, 65.001f, 3.5f};
    p.state.flags = mv::F_GROUNDED;
    p.run(view, move_input(0, YAW_WEST), 4);
    const float land = p.state.pos.y;
    ASSERT_TRUE(p.state.flags & mv::F_GROUNDED) << land;

    // Off the coast and down into the water.
    p.run(view, move_input(1, YAW_WEST), 120);
    EXPECT_LT(p.state.pos.x, 0.0f);
    EXPECT_TRUE(p.state.flags & mv::F_SWIMMING);
    // Holding up: the rise ends with y + 0.6 inside the top water cell.
    p.run(view, move_input(0, YAW_WEST, mv::UP), 200);
    EXPECT_TRUE(p.state.flags & mv::F_SWIMMING);
    EXPECT_NEAR(p.state.pos.y, 63.0f - 0.6f - 0.001f, 1e-3f);

    // Board and row east, back toward the coast: the boat stops at the last water cell.
    p.run(view, move_input(0, YAW_WEST, mv::BOAT), 1);
    ASSERT_TRUE(p.state.flags & mv::F_IN_BOAT);
    p.run(view, move_input(-1, YAW_WEST), 200);
    EXPECT_TRUE(p.state.flags & mv::F_IN_BOAT);
    EXPECT_FLOAT_EQ(p.state.pos.x, 0.0f - 0.001f - 0.3f);
    EXPECT_EQ(p.state.vel.x, 0.0f);
    EXPECT_GT(p.stats.boat_ticks, 190u);
}

}  // namespace
