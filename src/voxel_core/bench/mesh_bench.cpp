/*
 * Times mesh_chunk_section on terrain, cave, checkerboard, full and empty chunks, and beside them
 * a plain copy of the terrain mesh. Chunks and neighbours are built before the timed loop;
 * run_mesh turns them into views and meshes the same input repeatedly into one output. The copy
 * benchmark meshes once and then times only the copying, so its figure is comparable with the
 * terrain one.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "voxel_core/mesh/face_mesher.hpp"
#include "voxel_core/tests/mesh_bench_chunks.hpp"

namespace {

using namespace voxel_core::mesh;
using namespace voxel_core::testing;

void run_mesh(benchmark::State& state, const std::shared_ptr<TestChunk>& chunk,
              const std::array<std::shared_ptr<TestChunk>, 6>& nb) {
    const ChunkView view = chunk->view();
    // nbp points into this array, so it has to live as long as the loop below. A null neighbour
    // leaves its nbp entry as initialised.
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
    // kIsRate divides by the measured time. One iteration meshes one chunk, so 5000 iterations in
    // half a second read as 10000.
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Slots follow the mesher's face order around terrain (3, -2): x + 1, x - 1, an empty and a full
// chunk, z + 1, z - 1.
std::array<std::shared_ptr<TestChunk>, 6> terrain_neighbours() {
    return {make_chunk(terrain_ids(4, -2, 16)), make_chunk(terrain_ids(2, -2, 16)), uniform_chunk(0), uniform_chunk(1),
            make_chunk(terrain_ids(3, -1, 16)), make_chunk(terrain_ids(3, -3, 16))};
}

void BM_MeshTerrainChunk(benchmark::State& state) {
    run_mesh(state, make_chunk(terrain_ids(3, -2, 16)), terrain_neighbours());
}
// Floor: copying the five lists the terrain chunk's mesh fills.
void BM_MeshTerrainChunkCopyFloor(benchmark::State& state) {
    const auto chunk = make_chunk(terrain_ids(3, -2, 16));
    const auto nb = terrain_neighbours();
    std::array<ChunkView, 6> nb_views{};
    FaceNeighbours nbp{};
    for (unsigned f = 0; f < 6; ++f) {
        nb_views[f] = nb[f]->view();
        nbp[f] = &nb_views[f];
    }
    std::array<std::uint32_t, 1024> scratch{};
    FaceMeshBuffers mesh;
    mesh_chunk_section(chunk->view(), {3, 0, -2}, nbp, scratch, mesh);
    // Copying the whole mesh gives each list its final size, so the loop writes into ready storage
    // and times no allocation.
    FaceMeshBuffers copy = mesh;
    for (auto _ : state) {
        // The factors are bytes per element and must follow the element types: 100 quads have 400
        // positions, so 4800 bytes.
        std::memcpy(copy.positions.data(), mesh.positions.data(), mesh.positions.size() * 12);
        std::memcpy(copy.normals.data(), mesh.normals.data(), mesh.normals.size() * 12);
        std::memcpy(copy.uvs.data(), mesh.uvs.data(), mesh.uvs.size() * 8);
        std::memcpy(copy.uv1.data(), mesh.uv1.data(), mesh.uv1.size() * 8);
        std::memcpy(copy.indices.data(), mesh.indices.data(), mesh.indices.size() * 4);
        benchmark::DoNotOptimize(copy.positions.data());
    }
    state.counters["quads"] = static_cast<double>(mesh.positions.size() / 4);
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
BENCHMARK(BM_MeshTerrainChunkCopyFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshCaveChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshCheckerboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshFullChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshEmptyChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
