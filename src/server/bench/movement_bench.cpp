// The movement tick: apply_player_input for 64 players with 4 inputs queued each, walking on
// a flat world's generated chunks.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/app.hpp"
#include "game/protocol/messages.hpp"
#include "server/admin/admin_session.hpp"
#include "server/movement/input_session.hpp"
#include "server/movement/movement_tick.hpp"
#include "server/players/client_session.hpp"
#include "server/world/chunk_load.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

using game::protocol::PlayerInput;
using game::protocol::PlayerState;
using voxel_core::worldgen::WorldgenKind;

// The spawn grid and the reset window both build on these two: one refill queues 64 * 4 = 256
// inputs.
constexpr int PLAYERS = 64;
constexpr int QUEUED = 4;

// Loads 4 by 8 by 4 chunks, 128 in all. With chunks 32 blocks wide, x and z run from -64 to 63,
// which is the room players have to walk in before they are put back.
server::world::World flat_world() {
    server::world::World w(1, WorldgenKind::Flat, std::make_shared<server::world::WorldgenColumns>());
    for (int cx = -2; cx <= 1; ++cx)
        for (int cy = -2; cy <= 5; ++cy)
            for (int cz = -2; cz <= 1; ++cz) {
                auto g = voxel_core::worldgen::generate_chunk_with_water(1, WorldgenKind::Flat, {cx, cy, cz}, true, {});
                w.insert_chunk({cx, cy, cz}, server::world::generated_chunk_load(std::move(g), true), 1);
            }
    return w;
}

// Scans the column at x = 0, z = 0 downwards and returns the upper face of the first block that
// isn't 0, so a top block at y = 64 gives 65. Positions with no block value are passed over, and 0
// is the answer when nothing is found.
float ground_top(const server::world::World& w) {
    for (int y = voxel_core::MAX_BLOCK_Y; y > voxel_core::MIN_BLOCK_Y; --y)
        if (auto b = w.block_at({0, y, 0}); b && *b != 0) return static_cast<float>(y + 1);
    return 0.0f;
}

void BM_ApplyPlayerInput64x4(benchmark::State& state) {
    engine::App app;
    engine::World& world = app.world();
    world.insert_resource(flat_world());
    world.insert_resource(server::movement::MovementStats{});
    const float top = ground_top(world.resource<server::world::World>());
    // These three vectors run in parallel: index i is the same player in each, and refill relies
    // on that.
    std::vector<engine::Entity> connections;
    std::vector<engine::Entity> players;
    std::vector<PlayerState> starts;
    for (int i = 0; i < PLAYERS; ++i) {
        PlayerState s;
        // An 8 by 8 grid with 14 blocks between neighbours, from -56 to 42 on both axes; i = 9
        // stands at x = -42, z = -42. The extra 0.001 keeps the feet just clear of the ground's
        // face.
        s.pos = {-56.0f + static_cast<float>(i % 8) * 14.0f, top + 0.001f, -56.0f + static_cast<float>(i / 8) * 14.0f};
        s.flags = 1;
        const engine::Entity player = world.spawn(game::protocol::PlayerId{static_cast<std::uint32_t>(i + 1)}, s);
        server::admin::AdminSession admin;
        admin.admin = true;  // as under the policy "all"
        const engine::Entity c =
            world.spawn(server::players::ClientSession{player}, server::movement::InputSession{}, std::move(admin));
        connections.push_back(c);
        players.push_back(player);
        starts.push_back(s);
    }
    // One counter serves all players, so a player's numbers rise but with gaps: the first gets 1
    // to 4, then 257 to 260. Since a refill adds 256, the 4096 window below comes round every 16
    // refills.
    std::uint32_t seq = 0;
    auto refill = [&] {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto* in = world.get_mut<server::movement::InputSession>(connections[i]);
            // Set, not added to, so each iteration starts from the same credit.
            in->input_credit = 3;
            for (int k = 0; k < QUEUED; ++k) {
                PlayerInput p;
                p.seq = ++seq;
                p.forward = 1;
                p.strafe = static_cast<std::int8_t>(k % 2);
                p.yaw = 0.1f * static_cast<float>(i);
                p.buttons = k == 0 ? 1 : 0;
                in->input_queue.push_back(p);
            }
            // Back to the start now and then, so that nobody walks out of the loaded chunks.
            if (seq % 4096 < QUEUED * PLAYERS) *world.get_mut<PlayerState>(players[i]) = starts[i];
        }
    };
    for (auto _ : state) {
        // Refilling is kept out of the measured time, which leaves the single apply_player_input
        // call.
        state.PauseTiming();
        refill();
        state.ResumeTiming();
        server::movement::apply_player_input(world);
    }
    state.counters["inputs"] = PLAYERS * QUEUED;
}
BENCHMARK(BM_ApplyPlayerInput64x4)->Unit(benchmark::kMicrosecond);

}  // namespace
