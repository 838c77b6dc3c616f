// Chunk mesh jobs on the async pool (terrain-v5) beside the bare mesher, where
// a job's time goes, the main-thread cost of applying 24 finished meshes, the
// water mesh job, and the block material preparation cold and from the bake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "client/materials/select.hpp"
#include "client/render/chunk_job.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/cow.hpp"
#include "platform/asset_root.hpp"
#include "platform/cpu.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/null_device.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/mesh/face_mesher.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

using namespace client::render;
using voxel_core::ChunkPos;

// Layers -2..2 of 6 x 6 terrain-v5 chunk columns; the inner 4 x 4 are meshed.
const game::mirror::ClientWorld& terrain() {
    static const game::mirror::ClientWorld world = [] {
        game::mirror::ClientWorld w;
        for (int x = -1; x <= 4; ++x)
            for (int z = -1; z <= 4; ++z)
                for (int y = -2; y <= 3; ++y)
                    w.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(
                                                  42, voxel_core::worldgen::WorldgenKind::TerrainV5, {x, y, z})));
        return w;
    }();
    return world;
}

std::vector<ChunkMeshInput> terrain_inputs() {
    std::vector<ChunkMeshInput> out;
    for (int x = 0; x < 4; ++x)
        for (int z = 0; z < 4; ++z)
            for (int y = -2; y <= 2; ++y) out.push_back(chunk_mesh_input(terrain(), {x, y, z}, true));
    return out;
}

// One thread's mesher scratch for the bare runs on the pool, as the job keeps its own.
struct BareScratch {
    voxel_core::mesh::MeshBuffers buffers;
    std::array<std::uint32_t, 1024> mask{};
};

void bare_mesh(const ChunkMeshInput& in) {
    thread_local BareScratch s;
    std::array<const voxel_core::Chunk*, 6> nb{};
    for (unsigned f = 0; f < 6; ++f) nb[f] = in.neighbours[f].get();
    voxel_core::mesh::mesh_chunk_section(*in.chunk, in.pos, nb, s.mask, s.buffers);
    benchmark::DoNotOptimize(s.buffers.positions.data());
}

// Chunks a second of `passes` rounds over the inputs on the pool, each chunk through `fn`.
template <class Fn>
double pool_rate(engine::TaskPool& pool, const std::vector<ChunkMeshInput>& inputs, std::size_t passes, Fn fn) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<engine::Task<int>> tasks;
    tasks.reserve(inputs.size() * passes);
    for (std::size_t pass = 0; pass < passes; ++pass)
        for (const ChunkMeshInput& in : inputs) tasks.push_back(pool.spawn([&in, &fn] { return fn(in), 0; }));
    for (auto& t : tasks) t.wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return double(inputs.size() * passes) / took.count();
}

// Chunks a second through the job body, spread over `workers` threads of the pool. Each round
// queues the chunks eight times over, so the figure is the sustained rate rather than the
// start and tail of one short burst. Beside it, the bare face mesher on the same chunks, the
// same pool and the same number of workers: the floor the job body adds to.
void BM_ChunkMeshJobs(benchmark::State& state) {
    constexpr std::size_t PASSES = 8;
    const auto workers = static_cast<std::size_t>(state.range(0));
    const std::vector<ChunkMeshInput> inputs = terrain_inputs();
    engine::TaskPool pool("bench", workers);
    std::size_t vertices = 0;
    double bare = 0.0;
    std::size_t bare_runs = 0;
    for (auto _ : state) {
        std::vector<engine::Task<ChunkMeshOutput>> tasks;
        tasks.reserve(inputs.size() * PASSES);
        for (std::size_t pass = 0; pass < PASSES; ++pass)
            for (const ChunkMeshInput& in : inputs) tasks.push_back(pool.spawn([&in] { return run_chunk_mesh_job(in); }));
        vertices = 0;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            const ChunkMeshOutput out = tasks[i].wait();
            if (out.mesh && i < inputs.size()) vertices += out.mesh->mesh.vertices.size() / 40;
        }
        state.PauseTiming();
        bare += pool_rate(pool, inputs, PASSES, bare_mesh);
        ++bare_runs;
        state.ResumeTiming();
    }
    state.counters["chunks_per_s"] =
        benchmark::Counter(double(state.iterations() * inputs.size() * PASSES), benchmark::Counter::kIsRate);
    if (bare_runs != 0) state.counters["bare_mesher_chunks_per_s"] = bare / double(bare_runs);
    state.counters["vertices"] = double(vertices);
    state.counters["affinity_cpus"] = double(platform::available_processors());
}
BENCHMARK(BM_ChunkMeshJobs)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The job body on the calling thread alone: the one-worker figure without the pool.
void BM_ChunkMeshJobBody(benchmark::State& state) {
    const std::vector<ChunkMeshInput> inputs = terrain_inputs();
    for (auto _ : state)
        for (const ChunkMeshInput& in : inputs) benchmark::DoNotOptimize(run_chunk_mesh_job(in));
    state.counters["chunks_per_s"] =
        benchmark::Counter(double(state.iterations() * inputs.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChunkMeshJobBody)->Unit(benchmark::kMillisecond);

// Where the time of a job that grows foliage goes (it keeps the five lists, which the foliage
// reads), on the calling thread, in microseconds a chunk: the face mesher, the bounds over its
// positions, and the triangle mesh built from the buffers (the vertex list allocated and
// interleaved, the indices narrowed), the last freed as the renderer would. A job without foliage
// has the mesher write the mesh's vertices and bounds itself (BM_ChunkMeshJobBody).
void BM_ChunkMeshJobStages(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::vector<ChunkMeshInput> inputs = terrain_inputs();
    voxel_core::mesh::MeshBuffers buffers;
    std::array<std::uint32_t, 1024> mask{};
    std::chrono::duration<double, std::micro> mesher{0}, bounds{0}, build{0};
    for (auto _ : state) {
        for (const ChunkMeshInput& in : inputs) {
            std::array<const voxel_core::Chunk*, 6> nb{};
            for (unsigned f = 0; f < 6; ++f) nb[f] = in.neighbours[f].get();
            const auto t0 = Clock::now();
            voxel_core::mesh::mesh_chunk_section(*in.chunk, in.pos, nb, mask, buffers);
            const auto t1 = Clock::now();
            glm::vec3 lo(0.0f), hi(0.0f);
            if (!buffers.positions.empty()) lo = hi = glm::vec3(buffers.positions[0][0], buffers.positions[0][1], buffers.positions[0][2]);
            for (const auto& p : buffers.positions) {
                lo = glm::min(lo, glm::vec3(p[0], p[1], p[2]));
                hi = glm::max(hi, glm::vec3(p[0], p[1], p[2]));
            }
            benchmark::DoNotOptimize(lo);
            benchmark::DoNotOptimize(hi);
            const auto t2 = Clock::now();
            if (!buffers.indices.empty()) benchmark::DoNotOptimize(build_triangle_mesh(buffers));
            const auto t3 = Clock::now();
            mesher += t1 - t0;
            bounds += t2 - t1;
            build += t3 - t2;
        }
    }
    const double chunks = double(state.iterations() * inputs.size());
    state.counters["mesher_us"] = mesher.count() / chunks;
    state.counters["bounds_us"] = bounds.count() / chunks;
    state.counters["build_us"] = build.count() / chunks;
}
BENCHMARK(BM_ChunkMeshJobStages)->Unit(benchmark::kMillisecond);

// The bare face mesher on the same chunks, one thread: the job's overhead beside it.
void BM_FaceMesherAlone(benchmark::State& state) {
    const std::vector<ChunkMeshInput> inputs = terrain_inputs();
    voxel_core::mesh::MeshBuffers buffers;
    std::array<std::uint32_t, 1024> mask{};
    for (auto _ : state) {
        for (const ChunkMeshInput& in : inputs) {
            std::array<const voxel_core::Chunk*, 6> nb{};
            for (unsigned f = 0; f < 6; ++f) nb[f] = in.neighbours[f].get();
            voxel_core::mesh::mesh_chunk_section(*in.chunk, in.pos, nb, mask, buffers);
            benchmark::DoNotOptimize(buffers.positions.data());
        }
    }
    state.counters["chunks_per_s"] =
        benchmark::Counter(double(state.iterations() * inputs.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FaceMesherAlone)->Unit(benchmark::kMillisecond);

// Main-thread time of one apply_chunk_meshes run that takes 24 finished meshes
// (new entities), and of the renderer's prepare that uploads them, on the given back end.
void run_apply(benchmark::State& state, renderer::Device& device) {
    const std::vector<ChunkMeshInput> inputs = terrain_inputs();
    std::vector<std::pair<ChunkPos, ChunkMeshOutput>> outputs;
    for (const ChunkMeshInput& in : inputs) {
        ChunkMeshOutput out = run_chunk_mesh_job(in);
        if (out.mesh) outputs.emplace_back(in.pos, std::move(out));
        if (outputs.size() == MAX_MESH_WRITES) break;
    }
    renderer::Renderer r(device, renderer::ShaderLoader(std::filesystem::path(".")));
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{{1, 1, 1}});
    app.insert_resource(terrain());
    app.add_plugin(ChunkRenderPlugin{});
    app.insert_resource(MeshAssets{&r.assets()});
    app.insert_resource(ChunkMaterial{r.assets().add_material({})});
    engine::TaskPool done("done", 1);
    double upload_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ChunkMeshing& m = app.world().resource_mut<ChunkMeshing>();
        for (const auto& [p, o] : outputs) {
            m.jobs.push_back({p, done.spawn([copy = o] { return copy; })});
        }
        for (auto& j : m.jobs)
            while (!j.task.is_finished()) std::this_thread::yield();
        state.ResumeTiming();
        apply_chunk_meshes(app.world());
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        r.extract([&](renderer::RenderWorld& rw) {
            app.world().apply_commands();
            app.world().each<const MeshDraw, const Transform>([&](engine::Entity, const MeshDraw& d, const Transform& t) {
                rw.meshes.push_back({d.mesh, d.material, transform_matrix(t), std::nullopt});
            });
        });
        r.prepare();
        upload_ns += double((std::chrono::steady_clock::now() - t0).count());
        state.counters["written"] = double(m.mesh_entities.size());
        // Forget the entities, so the next run spawns them again.
        m.jobs.clear();
        m.in_flight.clear();
        m.dirty.clear();
        for (const auto& [p, e] : m.mesh_entities) retire_mesh_entity(app.world(), e);
        m.mesh_entities.clear();
        app.world().apply_commands();
        state.ResumeTiming();
    }
    state.counters["prepare_upload_us"] = upload_ns / 1000.0 / double(state.iterations());
}

void BM_ApplyChunkMeshes(benchmark::State& state) {
    renderer::NullDevice device;
    run_apply(state, device);
}
BENCHMARK(BM_ApplyChunkMeshes)->Unit(benchmark::kMicrosecond);

// The same on llvmpipe through EGL surfaceless, where the prepare step really uploads.
void BM_ApplyChunkMeshesLlvmpipe(benchmark::State& state) {
    auto ctx = renderer::gl::EglSurfacelessContext::create({});
    if (!ctx) return state.SkipWithError("no EGL context");
    auto device = renderer::gl::GlDevice::create({});
    if (!device) return state.SkipWithError("no GL device");
    run_apply(state, **device);
}
BENCHMARK(BM_ApplyChunkMeshesLlvmpipe)->Unit(benchmark::kMicrosecond);

// The water mesh job for a lake (still, full layers) and a river (a sloped, flowing channel).
void run_water(benchmark::State& state, bool river) {
    game::mirror::ClientWorld world;
    for (int i = 0; i < 27; ++i) world.insert_chunk(neighbour_pos({0, 0, 0}, i), std::make_shared<const voxel_core::Chunk>());
    for (int i = 0; i < 27; ++i) {
        const ChunkPos p = neighbour_pos({0, 0, 0}, i);
        game::mirror::LevelArray levels{};
        for (int y = 0; y < 12; ++y)
            for (int z = 0; z < 32; ++z)
                for (int x = 0; x < 32; ++x) {
                    const bool in_channel = !river || (z >= 10 && z < 22);
                    const int surface = river ? 10 - (x + p.x * 32 + 64) / 16 % 4 : 10;
                    if (in_channel && y <= surface) levels[std::size_t(y * 1024 + z * 32 + x)] = river ? std::uint8_t(4 + x % 11) : 15;
                }
        if (p.y == 0) world.levels[p] = game::mirror::share_value<game::mirror::LevelArray>(levels);
        if (river) world.currents[p].fill(0x0A);
    }
    for (auto _ : state) {
        WaterJobInput in = water_job_input(world, {0, 0, 0});
        benchmark::DoNotOptimize(water_mesh_job(in));
    }
    state.counters["chunks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_WaterMeshJobLake(benchmark::State& state) { run_water(state, false); }
void BM_WaterMeshJobRiver(benchmark::State& state) { run_water(state, true); }
BENCHMARK(BM_WaterMeshJobLake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaterMeshJobRiver)->Unit(benchmark::kMicrosecond);

// The block material preparation's CPU side: from the JPEG sources (cold: decode, mip, build)
// and from the BC7 bake. Skipped without the generated assets.
void run_prep(benchmark::State& state, bool bake) {
    const std::filesystem::path root = platform::asset_root();
    if (!std::filesystem::exists(root / "blocks") || (bake && !std::filesystem::exists(root / "baked"))) {
        state.SkipWithError("no generated block textures (set TZN_ASSET_ROOT)");
        return;
    }
    client::materials::MaterialPrepTimes sum;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto arrays = client::materials::select_material_arrays(root, {}, bake, 4);
        if (!arrays) {
            state.SkipWithError(arrays.error().c_str());
            return;
        }
        sum.decode += arrays->decode_time;
        sum.mip += arrays->mip_time;
        sum.total += std::chrono::steady_clock::now() - start;
    }
    const double n = double(state.iterations());
    state.counters["decode_ms"] = sum.decode.count() * 1000 / n;
    state.counters["mip_ms"] = sum.mip.count() * 1000 / n;
    state.counters["build_ms"] = std::max(0.0, (sum.total - sum.decode - sum.mip).count() * 1000 / n);
    state.counters["total_ms"] = sum.total.count() * 1000 / n;
}
void BM_MaterialPrepFromSources(benchmark::State& state) { run_prep(state, false); }
void BM_MaterialPrepFromBake(benchmark::State& state) { run_prep(state, true); }
BENCHMARK(BM_MaterialPrepFromSources)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MaterialPrepFromBake)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
