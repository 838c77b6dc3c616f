#include <benchmark/benchmark.h>

#include "voxel_core/mesh/face_mesher.hpp"
#include "voxel_core/tests/mesh_bench_chunks.hpp"

namespace {

using namespace voxel_core::mesh;
using namespace voxel_core::testing;

void run_mesh(benchmark::State& state, const std::shared_ptr<TestChunk>& chunk,
              const std::array<std::shared_ptr<TestChunk>, 6>& nb) {
    const ChunkView view = chunk->view();
    std::array<ChunkView, 6> nb_views{};
    FaceNeighbours nbp{};
    for (unsigned f = 0; f < 6; ++f) {
        if (nb[f]) {
            nb_views[f] = nb[f]->view();
            nbp[f] = &nb_views[f];
        }
    }
    std::array<std::uint32_t, 1024> scratch{};
    FaceMeshBuffers out;
    for (auto _ : state) {
        mesh_chunk_section(view, {3, 0, -2}, nbp, scratch, out);
        benchmark::DoNotOptimize(out.positions.data());
    }
    state.counters["quads"] = static_cast<double>(out.positions.size() / 4);
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MeshTerrainChunk(benchmark::State& state) {
    std::array<std::shared_ptr<TestChunk>, 6> nb{make_chunk(terrain_ids(4, -2, 16)), make_chunk(terrain_ids(2, -2, 16)),
                                                 uniform_chunk(0), uniform_chunk(1),
                                                 make_chunk(terrain_ids(3, -1, 16)), make_chunk(terrain_ids(3, -3, 16))};
    run_mesh(state, make_chunk(terrain_ids(3, -2, 16)), nb);
}
void BM_MeshCaveChunk(benchmark::State& state) {
    std::array<std::shared_ptr<TestChunk>, 6> nb{};
    for (unsigned f = 0; f < 6; ++f) nb[f] = make_chunk(cave_ids(100 + f));
    run_mesh(state, make_chunk(cave_ids(7)), nb);
}
void BM_MeshCheckerboard(benchmark::State& state) { run_mesh(state, make_chunk(checkerboard_ids()), {}); }
void BM_MeshFullChunk(benchmark::State& state) { run_mesh(state, uniform_chunk(1), {}); }
void BM_MeshEmptyChunk(benchmark::State& state) { run_mesh(state, uniform_chunk(0), {}); }

BENCHMARK(BM_MeshTerrainChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshCaveChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshCheckerboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshFullChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshEmptyChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
