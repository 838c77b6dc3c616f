// The reservoir ghost step over a terrain-v5 scene of river and lake water: the generated chunks
// around the first chunk column with river pieces are loaded, and 64 or 512 of their chunks are
// materialised (rivers, and the sea beside them); every iteration steps the cells (outside the
// timing) and times the step's second half, the apply and the water-body passes after it. A
// steady tick follows a few warm-up ticks, so most chunks have settled as they would in play.
// Beside it, `river_current_field` of one chunk column on terrain-v5 and flat-river, the flow
// cache answering from a held chunk column, and the river currents of the materialised scene
// published as current frames.
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "server/fluids/state/currents.hpp"
#include "server/fluids/state/flow_cache.hpp"
#include "server/fluids/rivers/river_currents.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/current_field.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace {

namespace sf = server::fluids;
namespace wg = voxel_core::worldgen;
using voxel_core::ChunkPos;

constexpr std::uint64_t SEED = 42;

void counters(benchmark::State& state) {
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// The first chunk column, walking out from the origin ring by ring, whose table lists river
// pieces.
std::pair<std::int32_t, std::int32_t> river_column() {
    for (std::int32_t ring = 0; ring < 64; ++ring) {
        for (std::int32_t cx = -ring; cx <= ring; ++cx) {
            for (std::int32_t cz = -ring; cz <= ring; ++cz) {
                if (std::max(std::abs(cx), std::abs(cz)) != ring) continue;
                const auto t = wg::reach_table(SEED, wg::WorldgenKind::TerrainV5, cx, cz);
                if (t && !t->pieces.empty()) return {cx, cz};
            }
        }
    }
    return {0, 0};
}

struct Scene {
    server::world::World world{SEED, wg::WorldgenKind::TerrainV5, std::make_shared<server::world::WorldgenColumns>()};
    sf::FluidSim fluid;
    std::uint64_t materialised = 0;
    std::uint64_t rivers = 0;

    // Loads boxes of chunks around the river column, larger each round, and materialises their
    // generated water until `target` chunks hold it.
    explicit Scene(std::uint64_t target) {
        const auto [cx, cz] = river_column();
        std::int32_t loaded = -1;
        for (std::int32_t half = 2; half <= 24 && materialised < target; half += 2) {
            for (std::int32_t x = cx - half; x <= cx + half; ++x) {
                for (std::int32_t z = cz - half; z <= cz + half; ++z) {
                    if (std::max(std::abs(x - cx), std::abs(z - cz)) <= loaded) continue;
                    server_test::insert_generated_chunks(world, {x, 0, z}, {x, 3, z});
                }
            }
            loaded = half;
            for (std::int32_t x = cx - half; x <= cx + half && materialised < target; ++x) {
                for (std::int32_t z = cz - half; z <= cz + half && materialised < target; ++z) {
                    for (std::int32_t y = 0; y <= 3 && materialised < target; ++y) {
                        const ChunkPos k{x, y, z};
                        if (sf::unmaterialised_water_kind(fluid.cells, world, k) == sf::Unmaterialised::None) continue;
                        if (sf::sea_room(fluid, world, k)) ++materialised;
                    }
                }
            }
        }
        rivers = fluid.rivers.chunks;
    }
};

const std::vector<std::uint32_t> LABELS{0};
const sf::RegionView REGIONS{false, 0, LABELS};
const sf::SimLevelOf LEVEL_ZERO = [](ChunkPos) { return sf::SimLevel{}; };
const sf::InSimRange EVERYWHERE = [](ChunkPos) { return true; };

void BM_ReservoirGhostStepRiversAndLakes(benchmark::State& state) {
    Scene scene(static_cast<std::uint64_t>(state.range(0)));
    if (scene.materialised < static_cast<std::uint64_t>(state.range(0))) {
        state.SkipWithError("the scene holds fewer chunks of generated water");
        return;
    }
    const sf::ServerFluidChunks view(scene.world);
    sf::FluidSim& fluid = scene.fluid;
    for (int t = 0; t < 8; ++t) {
        sf::fluid_tick(fluid, view, REGIONS, LEVEL_ZERO, nullptr, &scene.world);
        sf::water_body_passes(fluid, scene.world, EVERYWHERE, nullptr);
    }
    std::uint64_t stepped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)sf::fluid_prepare(fluid, view, REGIONS, LEVEL_ZERO, &scene.world);
        sf::StepJobs jobs =
            sf::start_cell_steps(sf::CellStepView{fluid.step, fluid.cells, fluid.tiles, fluid.schedule, fluid.solver}, nullptr);
        state.ResumeTiming();
        sf::finish_fluid_tick(fluid, jobs, nullptr);
        sf::water_body_passes(fluid, scene.world, EVERYWHERE, nullptr);
        stepped += fluid.step.chunk_jobs_last;
    }
    if (sf::mass_error(fluid) != 0) state.SkipWithError("mass made or lost");
    state.counters["materialised"] = static_cast<double>(scene.materialised);
    state.counters["river_chunks"] = static_cast<double>(scene.rivers);
    state.counters["sea_chunks"] = static_cast<double>(fluid.sea_chunks.size());
    state.counters["lakes_ready"] = static_cast<double>(fluid.bodies.lakes.lakes.size());
    state.counters["stepped"] = benchmark::Counter(static_cast<double>(stepped), benchmark::Counter::kAvgIterations);
    counters(state);
}
BENCHMARK(BM_ReservoirGhostStepRiversAndLakes)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_RiverCurrentFieldOneChunkColumn(benchmark::State& state) {
    const auto kind = state.range(0) == 0 ? wg::WorldgenKind::TerrainV5 : wg::WorldgenKind::FlatRiver;
    const auto [cx, cz] = kind == wg::WorldgenKind::TerrainV5 ? river_column() : std::pair<std::int32_t, std::int32_t>{4, 4};
    for (auto _ : state) benchmark::DoNotOptimize(voxel_core::fluid::river_current_field(SEED, kind, cx, cz));
    state.SetLabel(kind == wg::WorldgenKind::TerrainV5 ? "terrain-v5" : "flat-river");
    counters(state);
}
BENCHMARK(BM_RiverCurrentFieldOneChunkColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RiverFlowCacheHeldColumn(benchmark::State& state) {
    sf::RiverFlowCache cache;
    const auto [cx, cz] = river_column();
    (void)cache.river_flow_at(SEED, wg::WorldgenKind::TerrainV5, 32 * cx, 32 * cz);  // the one miss
    std::int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.river_flow_at(SEED, wg::WorldgenKind::TerrainV5, 32 * cx + (i & 31), 32 * cz + ((i >> 5) & 31)));
        ++i;
    }
    counters(state);
}
BENCHMARK(BM_RiverFlowCacheHeldColumn)->Unit(benchmark::kNanosecond);

// The river columns of the scene's materialised river chunks and a current build pass over them
// (the flow cache warm after the first iteration, as in play).
void BM_RiverCurrentsPublished(benchmark::State& state) {
    Scene scene(static_cast<std::uint64_t>(state.range(0)));
    sf::FluidSim& fluid = scene.fluid;
    std::uint64_t chunks = 0;
    for (auto _ : state) {
        const std::vector<sf::ChunkCurrents> rivers =
            sf::river_currents(fluid.rivers.flow_cache, fluid.generated_chunks, fluid.cells, fluid.tiles, scene.world);
        sf::build_current_frames(fluid.wire.currents, fluid.tiles, rivers);
        chunks = rivers.size();
    }
    state.counters["river_chunks"] = static_cast<double>(scene.rivers);
    state.counters["chunks_with_current"] = static_cast<double>(chunks);
    counters(state);
}
BENCHMARK(BM_RiverCurrentsPublished)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
