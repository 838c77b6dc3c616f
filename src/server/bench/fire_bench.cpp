// Fire over a 128 x 128 forest of leaves and logs: one step of 512 visits, burning cells due
// every tick, with the burns and ignitions the visits hand to the break queue counted.
#include <benchmark/benchmark.h>

#include <vector>

#include "server/fire/fire.hpp"
#include "voxel_core/blocks.hpp"

namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockId;
using voxel_core::BlockPos;

constexpr int SIDE = 128;
constexpr int GROUND = 64;

// Trunks of log every fourth column, leaves around them two cells up; a dense, dry forest.
struct Forest final : server::fire::FireWorld {
    std::vector<BlockId> cells = std::vector<BlockId>(SIDE * SIDE * 8, blocks::AIR);
    std::uint64_t breaks = 0;
    Forest() {
        for (int z = 0; z < SIDE; ++z)
            for (int x = 0; x < SIDE; ++x) {
                at(x, 0, z) = blocks::GRASS;
                const bool trunk = x % 4 == 0 && z % 4 == 0;
                for (int y = 1; y < 8; ++y) at(x, y, z) = trunk && y < 6 ? blocks::LOG : (y >= 4 ? blocks::LEAVES : blocks::AIR);
            }
    }
    BlockId& at(int x, int y, int z) { return cells[static_cast<std::size_t>((y * SIDE + z) * SIDE + x)]; }
    std::optional<BlockId> block_at(BlockPos p) const override {
        const int y = p.y - GROUND;
        if (p.x < 0 || p.x >= SIDE || p.z < 0 || p.z >= SIDE || y < 0 || y >= 8) return blocks::AIR;
        return cells[static_cast<std::size_t>((y * SIDE + p.z) * SIDE + p.x)];
    }
    std::uint32_t water_at(BlockPos) const override { return 0; }
    std::optional<server::fire::Rain> rain_at(BlockPos) const override { return std::nullopt; }
    bool far(voxel_core::ChunkPos) const override { return false; }
    void break_block(BlockPos, BlockId, std::uint8_t) override { ++breaks; }
    void douse_effect(BlockPos) override {}
};

void BM_FireStepForest(benchmark::State& state) {
    Forest forest;
    // 1,024 fires in the canopy, every one due this tick: the step visits 512 of them.
    std::vector<voxel_core::schedule::DueItem> due;
    for (int i = 0; i < 1024; ++i) {
        const BlockPos c{(i * 37) % SIDE, GROUND + 5, (i * 91) % SIDE};
        forest.at(c.x, 5, c.z) = blocks::FIRE;
        due.push_back({100, 0, voxel_core::chunk_pos_of(c),
                       static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(c))),
                       static_cast<std::uint8_t>(voxel_core::schedule::DueItemKind::Fire)});
    }
    std::uint64_t tick = 100;
    for (auto _ : state) {
        state.PauseTiming();
        server::fire::Fire fire;
        voxel_core::schedule::Schedule schedule;
        state.ResumeTiming();
        server::fire::fire_step(fire, forest, schedule, {}, due, true, 7, tick++);
        benchmark::DoNotOptimize(fire.visits);
    }
    state.counters["visits"] = 512;
    state.counters["breaks_per_step"] = benchmark::Counter(static_cast<double>(forest.breaks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FireStepForest)->Unit(benchmark::kMicrosecond);

}  // namespace
