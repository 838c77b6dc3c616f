// The support search around one removed block of a 10,000-block structure, and a radius-14 blast
// in stone.
#include <benchmark/benchmark.h>

#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/structure/blast.hpp"
#include "voxel_core/structure/groups.hpp"
#include "voxel_core/structure/support.hpp"

namespace {

namespace st = voxel_core::structure;
namespace blocks = voxel_core::blocks;
using voxel_core::BlockId;
using voxel_core::BlockPos;

// A dense box of cells from (-64, -64, -64) to (63, 191, 63); terrain at 0 and below is stone.
class DenseWorld final : public st::SupportWorld, public st::BlastWorld {
public:
    DenseWorld() : cells_(128 * 256 * 128, blocks::AIR) {}
    std::optional<BlockId> loaded_block_at(BlockPos p) const override {
        const auto i = index(p);
        if (!i) return std::nullopt;
        return p.y <= terrain ? blocks::STONE : cells_[*i];
    }
    std::int32_t column_height(std::int32_t, std::int32_t) const override { return terrain; }
    std::uint32_t fluid_mass_at(BlockPos) const override { return 0; }
    void set(BlockPos p, BlockId b) { cells_[*index(p)] = b; }

    std::int32_t terrain = 0;

private:
    static std::optional<std::size_t> index(BlockPos p) {
        if (p.x < -64 || p.x > 63 || p.z < -64 || p.z > 63 || p.y < -64 || p.y > 191) return std::nullopt;
        return static_cast<std::size_t>((p.x + 64) + 128 * ((p.z + 64) + 128 * (p.y + 64)));
    }
    std::vector<BlockId> cells_;
};

// A hollow tower of 10,000 blocks standing on the ground with one foot block removed: the
// search around the hole, as an edit starts it.
void BM_SupportSearchPerEdit10k(benchmark::State& state) {
    DenseWorld w;
    std::size_t blocks_placed = 0;
    for (std::int32_t y = 1; blocks_placed < 10000; ++y)
        for (std::int32_t x = -13; x <= 13 && blocks_placed < 10000; ++x)
            for (std::int32_t z = -13; z <= 13 && blocks_placed < 10000; ++z) {
                const bool wall = x == -13 || x == 13 || z == -13 || z == 13;
                if (!wall) continue;
                w.set({x, y, z}, blocks::STONE);
                ++blocks_placed;
            }
    w.set({-13, 1, -13}, blocks::AIR);
    st::SupportGrid grid;
    std::uint64_t marked = 0;
    for (auto _ : state) {
        st::reset(grid, {{-13, 2, -13}, {-12, 1, -13}, {-13, 1, -12}});
        benchmark::DoNotOptimize(st::support_probe(grid, w, 16384));
        marked = grid.visited();
    }
    state.counters["marked"] = static_cast<double>(marked);
}
BENCHMARK(BM_SupportSearchPerEdit10k)->Unit(benchmark::kMicrosecond);

// The worst case of the same structure: cut loose at the bottom, every block is marked.
void BM_SupportSearchDetached10k(benchmark::State& state) {
    DenseWorld w;
    w.terrain = -60;
    for (std::int32_t x = -49; x <= 50; ++x)
        for (std::int32_t z = -49; z <= 50; ++z) w.set({x, 10, z}, blocks::STONE);
    st::SupportGrid grid;
    for (auto _ : state) {
        st::reset(grid, {{0, 10, 0}});
        benchmark::DoNotOptimize(st::support_probe(grid, w, 1u << 20));
        benchmark::DoNotOptimize(st::collect_unsupported_groups(grid));
    }
    state.counters["marked"] = static_cast<double>(grid.visited());
}
BENCHMARK(BM_SupportSearchDetached10k)->Unit(benchmark::kMicrosecond);

void BM_BlastRadius14InStone(benchmark::State& state) {
    DenseWorld w;
    w.terrain = 100;
    const BlockPos centre{0, 40, 0};
    const st::JobRunner in_order = [](std::size_t n, const std::function<void(std::size_t)>& job) {
        for (std::size_t k = 0; k < n; ++k) job(k);
    };
    std::size_t broken = 0;
    std::uint64_t tick = 0;
    for (auto _ : state) {
        const st::BlastOutcome out = st::compute_blast(w, centre, 2, 42, ++tick, in_order);
        broken = out.breaks.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["cells"] = static_cast<double>(broken);
}
BENCHMARK(BM_BlastRadius14InStone)->Unit(benchmark::kMicrosecond);

}  // namespace
