// The sea's revert pass over 4 due keys on the flat coast, checked in full: once when the four
// touching sea chunks revert as one (their materialisation is outside the timing) and once when the last cell of
// each differs, so that every cell is compared and nothing reverts. Beside it, the bare compare
// of the same four chunks' cells against a copy (memcmp), the floor of the check.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/bodies/sea_revert.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"

namespace {

namespace sf = server::fluids;
using voxel_core::ChunkPos;
using voxel_core::worldgen::WorldgenKind;

constexpr std::uint64_t SEED = 42;
const ChunkPos SEAS[4] = {{-4, 1, 0}, {-3, 1, 0}, {-2, 1, 0}, {-1, 1, 0}};

struct Coast {
    server::world::World world{SEED, WorldgenKind::FlatCoast, std::make_shared<server::world::WorldgenColumns>()};
    sf::FluidSim fluid;
    Coast() { server_test::insert_generated_chunks(world, SEAS[0], SEAS[3]); }
    void materialise() {
        fluid.tick = 0;
        for (const ChunkPos k : SEAS) (void)sf::sea_room(fluid, world, k);
        // At rest, as the cell step leaves them once their water settled.
        for (auto& [k, chunk] : fluid.cells.chunks) chunk.activity.reset();
        fluid.tick = sf::REVERT_QUIET_TICKS;
    }
};

void counters(benchmark::State& state) {
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

void BM_SeaRevertFourKeysReverting(benchmark::State& state) {
    Coast c;
    for (auto _ : state) {
        state.PauseTiming();
        c.materialise();
        state.ResumeTiming();
        sf::sea_revert(c.fluid, c.world, false, nullptr);
        benchmark::DoNotOptimize(c.fluid.bodies.reverted);
        state.PauseTiming();
        c.fluid.bodies.resend_chunks.clear();
        state.ResumeTiming();
    }
    if (c.fluid.bodies.reverted != 4 * static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("not reverted");
    counters(state);
}
BENCHMARK(BM_SeaRevertFourKeysReverting)->Unit(benchmark::kMicrosecond);

void BM_SeaRevertFourKeysLastCellDiffers(benchmark::State& state) {
    Coast c;
    c.materialise();
    for (const ChunkPos k : SEAS) c.fluid.cells.find_chunk(k)->make_dense()[voxel_core::CHUNK_CELLS - 1] = 1;
    for (auto _ : state) {
        for (const ChunkPos k : SEAS) sf::revert_reschedule(c.fluid.bodies, sf::RevertKey::sea(k), 0);
        sf::sea_revert(c.fluid, c.world, false, nullptr);
    }
    if (c.fluid.bodies.reverted != 0) state.SkipWithError("reverted");
    counters(state);
}
BENCHMARK(BM_SeaRevertFourKeysLastCellDiffers)->Unit(benchmark::kMicrosecond);

void BM_SeaRevertFloorMemcmp(benchmark::State& state) {
    Coast c;
    c.materialise();
    std::vector<std::vector<std::uint16_t>> copies;
    for (const ChunkPos k : SEAS) copies.push_back(c.fluid.cells.find_chunk(k)->store.dense);
    for (auto _ : state) {
        int same = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            same += std::memcmp(c.fluid.cells.find_chunk(SEAS[i])->store.dense.data(), copies[i].data(),
                                copies[i].size() * sizeof(std::uint16_t)) == 0;
        }
        benchmark::DoNotOptimize(same);
    }
    counters(state);
}
BENCHMARK(BM_SeaRevertFloorMemcmp)->Unit(benchmark::kMicrosecond);

}  // namespace
