// Far tiles: building one from terrain-v5 beside the generator's own column sampling of the same
// grid (the floor the builder stands on), and meshing flat, hilly and canopy tiles beside a copy
// of the vertex bytes they make.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "voxel_core/lod/build.hpp"
#include "voxel_core/lod/mesher.hpp"
#include "voxel_core/worldgen/v5.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace {

using namespace voxel_core;
using lod::LodTileKey;

// Shared by the builder and generator benchmarks, so that both work on the same world.
constexpr std::uint64_t SEED = 42;

// Picks a tile from a 13 by 13 patch at the level in the first argument. Callers keep i in 0..168:
// 0 gives tile (7, -3), 14 gives (8, -2) and 168 gives (19, 9).
LodTileKey key_of(const benchmark::State& state, std::int32_t i) {
    const auto level = static_cast<std::uint8_t>(state.range(0));
    return LodTileKey{7 + i % 13, -3 + i / 13, level};
}

void BM_BuildLodTileV5(benchmark::State& state) {
    std::int32_t i = 0;
    for (auto _ : state) {
        auto tile = lod::build_lod_tile(SEED, 7, key_of(state, i++ % 169));
        benchmark::DoNotOptimize(tile.planes.data());
    }
}
BENCHMARK(BM_BuildLodTileV5)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The generator's part alone: the 1024 column samples and the tree marks of the same grid.
void BM_GeneratorGridV5(benchmark::State& state) {
    std::int32_t i = 0;
    for (auto _ : state) {
        const LodTileKey k = key_of(state, i++ % 169);
        const std::int32_t step = 1 << k.level;
        const auto edge = static_cast<std::int32_t>(lod::lod_tile_size(k.level));
        // Samples sit half a step in from the tile's edge, in the middle of their cells: at level
        // 4 the step is 16, so the first is 8 in.
        const std::int32_t x0 = k.tx * edge + step / 2, z0 = k.tz * edge + step / 2;
        auto trees = worldgen::v5::v5_far_trees(7, SEED, x0, z0, 32, 32, step);
        auto cols = worldgen::column_sample_grid(SEED, worldgen::WorldgenKind::TerrainV5, x0, z0, 32, 32, step);
        benchmark::DoNotOptimize(trees.data());
        benchmark::DoNotOptimize(cols.data());
    }
}
BENCHMARK(BM_GeneratorGridV5)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

lod::LodTile shaped_tile(int shape) {
    lod::LodTile t;
    for (std::size_t i = 0; i < lod::LOD_LAYER_BYTES; ++i) {
        const double x = double(i % 32), z = double(i / 32);
        std::uint8_t h = 130;
        std::uint8_t id = 3;
        // The waves add at most 12 + 9 = 21 either way, so heights stay within 109..151, or 158
        // with the canopy's 7, and fit a byte.
        if (shape >= 1) h = static_cast<std::uint8_t>(130 + 12 * std::sin(x * 0.35) + 9 * std::cos(z * 0.27));
        // Raises two cells in five. The multiplier leaves remainder 1 when divided by 5, so with a
        // 64-bit size_t this equals i % 5 < 2: cells 0, 1, 5 and 6 are raised, and the pattern
        // shifts from row to row.
        if (shape == 2 && (i * 2654435761u) % 5 < 2) {
            h = static_cast<std::uint8_t>(h + 7);
            id = lod::LEAVES_ID;
        }
        // Two planes lie end to end, heights first and then ids.
        t.planes[i] = h;
        t.planes[lod::LOD_LAYER_BYTES + i] = id;
    }
    return t;
}

// Indexed by the benchmark argument, so the order must match the shape numbers in shaped_tile.
const char* SHAPES[] = {"flat", "hilly", "canopy"};

void BM_MeshLodTile(benchmark::State& state) {
    const lod::LodTile tile = shaped_tile(static_cast<int>(state.range(0)));
    lod::LodMeshScratch scratch;
    lod::LodMeshData ground, water;
    std::size_t quads = 0;
    for (auto _ : state) {
        lod::mesh_lod_tile(tile, {3, 4, 2}, 0, scratch, ground, water);
        // Four vertices make a quad; water is left out of the count.
        quads = ground.positions.size() / 4;
        benchmark::DoNotOptimize(ground.positions.data());
    }
    state.SetLabel(std::string(SHAPES[state.range(0)]) + ", " + std::to_string(quads) + " quads");
}
BENCHMARK(BM_MeshLodTile)->DenseRange(0, 2);

// Floor: copying the vertex lists the mesher fills.
void BM_MeshLodTileCopyFloor(benchmark::State& state) {
    const lod::LodTile tile = shaped_tile(static_cast<int>(state.range(0)));
    lod::LodMeshScratch scratch;
    lod::LodMeshData ground, water;
    lod::mesh_lod_tile(tile, {3, 4, 2}, 0, scratch, ground, water);
    // Gives each destination list its full size, which the memcpy calls rely on because they
    // cannot grow it.
    lod::LodMeshData copy = ground;
    for (auto _ : state) {
        // The factors 12, 8 and 4 are bytes per element and must follow the element types of the
        // lists.
        std::memcpy(copy.positions.data(), ground.positions.data(), ground.positions.size() * 12);
        std::memcpy(copy.normals.data(), ground.normals.data(), ground.normals.size() * 12);
        std::memcpy(copy.uvs.data(), ground.uvs.data(), ground.uvs.size() * 8);
        std::memcpy(copy.uv1.data(), ground.uv1.data(), ground.uv1.size() * 8);
        std::memcpy(copy.indices.data(), ground.indices.data(), ground.indices.size() * 4);
        benchmark::DoNotOptimize(copy.positions.data());
    }
    state.SetLabel(SHAPES[state.range(0)]);
}
BENCHMARK(BM_MeshLodTileCopyFloor)->DenseRange(0, 2);

}  // namespace
