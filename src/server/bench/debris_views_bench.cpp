// The per-client debris views of one replication tick: 16 clients over 500
// bodies (a third of them moving) scattered round the players, each client
// pruning, capping and revealing within its budget.
#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/hash.hpp"
#include "engine/system.hpp"
#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/server.hpp"
#include "platform/cpu.hpp"
#include "server/creature_net/creature_views.hpp"
#include "server/debris/debris.hpp"
#include "server/debris_net/debris_views.hpp"
#include "server/players/client_session.hpp"
#include "server/streaming/stream_session.hpp"

namespace {

namespace pd = game::protocol::debris;
namespace dn = server::debris_net;

constexpr int CLIENTS = 16;
constexpr int BODIES = 500;

// Gives a repeatable value in [0, 1) for a seed and an index. The shift keeps the top 24 bits of
// the hash, which a float holds exactly, so dividing by 2^24 can never round up to 1. Each
// quantity below has its own seed (1 to 3 for bodies, 4 and 5 for players, 6 for drift), so they
// do not follow one another.
float unit(std::uint64_t seed, std::uint64_t i) {
    return static_cast<float>(base::splitmix64_mix(seed ^ (i * 0x9E3779B97F4A7C15ull)) >> 40) / static_cast<float>(1 << 24);
}

struct Scene {
    engine::World w;
    std::vector<engine::Entity> bodies;
    // Run as a system, so that a body's Debris counts as new only on the first run.
    engine::System views{"server::send_debris", dn::sync_debris_views, {}};

    explicit Scene(std::size_t workers) {
        engine::TaskPoolCounts counts;
        counts.compute = workers;
        w.insert_resource(engine::TaskPools::create(counts));
        w.init_resource<dn::DebrisSnapshot>();
        for (int i = 0; i < BODIES; ++i) {
            server::debris::Debris d;
            // Bodies 0, 3, 6 up to 498 are left unfrozen, 167 of the 500. drift() steps through
            // the same indices, so the two must change together.
            d.frozen = i % 3 != 0;
            // Sizes repeat every 12 bodies, from 1 x 2 x 1 (2 cells) at i = 0 to 4 x 2 x 3 (24
            // cells) at i = 11. The cell vector below has one entry per cell, so its length must
            // follow these sides.
            const std::uint8_t sx = static_cast<std::uint8_t>(1 + i % 4), sy = 2, sz = static_cast<std::uint8_t>(1 + i % 3);
            pd::DebrisShape shape{static_cast<std::uint32_t>(i + 1), 0, sx, sy, sz, {6, 7},
                                  std::vector<std::uint8_t>(std::size_t(sx) * sy * sz, 1), std::nullopt};
            const pd::DebrisPose pose = pd::pack_debris_pose(
                {unit(1, std::uint64_t(i)) * 400.0f - 200.0f, 40.0f + unit(2, std::uint64_t(i)) * 20.0f,
                 unit(3, std::uint64_t(i)) * 400.0f - 200.0f},
                {});
            bodies.push_back(w.spawn(std::move(d), std::move(shape), pose));
        }
        for (int c = 0; c < CLIENTS; ++c) {
            game::protocol::PlayerState state;
            // Players stand within 100 of the origin on x and z, while bodies reach 200, so every
            // player is inside the field with bodies at varied distances.
            state.pos = {unit(4, std::uint64_t(c)) * 200.0f - 100.0f, 50.0f, unit(5, std::uint64_t(c)) * 200.0f - 100.0f};
            const engine::Entity player = w.spawn(state);
            game::replication::ClientVisibility vis;
            // Each client starts with every body hidden, which leaves all the revealing to the
            // system under test.
            for (const engine::Entity b : bodies) vis.set_hidden(b, dn::DEBRIS_HIDDEN_BIT);
            server::streaming::StreamSession stream;
            stream.granted_view_radius = 4;
            w.spawn(server::players::ClientSession{player}, std::move(vis), std::move(stream), dn::DebrisView{},
                    server::creature_net::CreatureView{});
        }
    }

    // The moving bodies drift a little, as tumbling debris does between replication ticks.
    void drift(std::uint64_t tick) {
        for (int i = 0; i < BODIES; i += 3) {
            auto* pose = w.get_mut<pd::DebrisPose>(bodies[std::size_t(i)]);
            // The scaled value truncates to 0..63, so a step is -32..31 packed units; 0.75 gives
            // 48 and so +16. The index tick * BODIES + i differs for each body and tick, so no
            // draw is reused.
            pose->x += static_cast<std::int32_t>(unit(6, tick * BODIES + std::uint64_t(i)) * 64.0f) - 32;
        }
    }
};

void BM_DebrisViews16Clients500Bodies(benchmark::State& state) {
    // The worker count is capped at the processors available. With two processors the run labelled
    // 4 uses 2 workers.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), platform::available_processors());
    Scene scene(workers);
    for (int i = 0; i < 64; ++i) scene.w.run(scene.views);  // fill the views
    std::uint64_t tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.drift(++tick);
        state.ResumeTiming();
        scene.w.run(scene.views);
    }
    std::size_t shown = 0;
    scene.w.query<const dn::DebrisView>().each([&](const dn::DebrisView& v) { shown += v.bodies.size(); });
    state.counters["shown_per_client"] = static_cast<double>(shown) / CLIENTS;
}
BENCHMARK(BM_DebrisViews16Clients500Bodies)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
