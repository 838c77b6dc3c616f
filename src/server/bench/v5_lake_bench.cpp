// One lake of the default world (terrain-v5, seed 42, the lake the channel digs find) opened by a
// dig: its table job (the basin's shape and the volume table of every chunk it covers), then the
// dug chunk laid from its generated water with the tables ready, as the opener does once the job
// is in. Beside them, the floor: the same chunk's cells written by a plain copy.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/tests/v5_water.hpp"
#include "server/world/columns.hpp"

namespace {

namespace sf = server::fluids;
using voxel_core::worldgen::WorldgenKind;

void counters(benchmark::State& state) {
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// The world walked out to the lake once, for every benchmark of the run.
struct V5Lake {
    server::world::World world{42, WorldgenKind::TerrainV5, std::make_shared<server::world::WorldgenColumns>()};
    std::optional<server_test::V5Channel> channel = server_test::v5_lake_channel(world);
};

V5Lake& v5_lake() {
    static V5Lake lake;
    return lake;
}

// The lake's tables built and applied, as the table job and its apply do.
bool lake_tables(sf::FluidSim& fluid, V5Lake& lake) {
    (void)sf::lake_tables_request(fluid.table_jobs, fluid.rivers, fluid.bodies, fluid.tick, lake.world,
                                  lake.channel->water_chunk);
    sf::table_jobs_apply(fluid.table_jobs, fluid.bodies, fluid.reaches, fluid.cells, lake.world,
                         std::numeric_limits<std::uint64_t>::max());
    return fluid.bodies.lakes.lakes.contains(lake.channel->lake);
}

void BM_V5LakeTables(benchmark::State& state) {
    V5Lake& lake = v5_lake();
    if (!lake.channel) {
        state.SkipWithError("no terrain-v5 lake with a bank to lower ground near the origin");
        return;
    }
    std::size_t chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fluid = std::make_unique<sf::FluidSim>();
        state.ResumeTiming();
        if (!lake_tables(*fluid, lake)) {
            state.SkipWithError("the lake was not registered");
            break;
        }
        state.PauseTiming();
        chunks = fluid->bodies.lakes.lakes.at(lake.channel->lake).chunk_tables.size();
        fluid.reset();
        state.ResumeTiming();
    }
    state.counters["lake_chunks"] = static_cast<double>(chunks);
    counters(state);
}
BENCHMARK(BM_V5LakeTables)->Unit(benchmark::kMicrosecond);

void BM_V5LakeChunkOpened(benchmark::State& state) {
    V5Lake& lake = v5_lake();
    if (!lake.channel) {
        state.SkipWithError("no terrain-v5 lake with a bank to lower ground near the origin");
        return;
    }
    // The tables once; each run starts from a copy of the registered lakes.
    sf::FluidSim ready;
    if (!lake_tables(ready, lake)) {
        state.SkipWithError("the lake was not registered");
        return;
    }
    std::int64_t mass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fluid = std::make_unique<sf::FluidSim>();
        fluid->bodies.lakes = ready.bodies.lakes;
        state.ResumeTiming();
        if (!sf::sea_room(*fluid, lake.world, lake.channel->water_chunk)) {
            state.SkipWithError("the lake's chunk did not open");
            break;
        }
        state.PauseTiming();
        mass = fluid->cells.total_mass();
        fluid.reset();
        state.ResumeTiming();
    }
    state.counters["mass"] = static_cast<double>(mass);
    counters(state);
}
BENCHMARK(BM_V5LakeChunkOpened)->Unit(benchmark::kMicrosecond);

// The floor under laying the chunk: its 32768 cells copied into place.
void BM_V5LakeChunkCopyFloor(benchmark::State& state) {
    const std::vector<std::uint16_t> cells(voxel_core::CHUNK_CELLS, 4096);
    std::vector<std::uint16_t> out(voxel_core::CHUNK_CELLS);
    for (auto _ : state) {
        std::memcpy(out.data(), cells.data(), sizeof(std::uint16_t) * cells.size());
        benchmark::ClobberMemory();
    }
    counters(state);
}
BENCHMARK(BM_V5LakeChunkCopyFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
