// Foliage on the CPU: the chunk mesh job on a flat grass chunk with and without its blades,
// the blade generation alone (beside a memcpy of the mesh bytes it makes), and a steady frame
// of the streaming and the material pushes with 1,000 chunks in range.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "client/foliage/blades.hpp"
#include "client/foliage/foliage.hpp"
#include "client/foliage/material.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/wind/wind.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace {

using namespace client::foliage;
using client::render::ChunkPos;

// Dirt up to y 9 under a grass floor at y 10: about 2,300 blades.
std::shared_ptr<const voxel_core::Chunk> grass_chunk() {
    auto c = std::make_shared<voxel_core::Chunk>();
    // Eleven layers of 1,024 cells are written; the cells above y 10 stay as a new chunk has them.
    for (std::uint32_t y = 0; y <= 10; ++y)
        for (std::uint32_t z = 0; z < 32; ++z)
            for (std::uint32_t x = 0; x < 32; ++x)
                voxel_core::chunk_set_block(*c, voxel_core::cell_index(x, y, z),
                                            y == 10 ? voxel_core::blocks::GRASS : voxel_core::blocks::DIRT);
    return c;
}

// The two job benchmarks share this input and differ only in `foliage`, which stays null for the
// run without blades.
client::render::ChunkMeshInput job_input(bool foliage) {
    client::render::ChunkMeshInput in;
    in.chunk = grass_chunk();
    in.pos = {0, 0, 0};
    if (foliage)
        in.foliage = std::make_shared<const FoliageJobInputs>(
            BladeInputs{std::make_shared<const FoliageVariants>(build_foliage_variants(nullptr)), {}, {}, {}});
    return in;
}

void mesh_job(benchmark::State& state, bool foliage) {
    // The input is built once before the loop, so filling the chunk and building the variants stay
    // out of the time.
    const client::render::ChunkMeshInput in = job_input(foliage);
    std::uint64_t blades = 0;
    for (auto _ : state) {
        client::render::ChunkMeshOutput out = client::render::run_chunk_mesh_job(in);
        // A job without a foliage mesh counts as 0 blades; otherwise the counter keeps the figure
        // of the last iteration, which is the same input each time.
        blades = out.foliage.mesh ? out.foliage.mesh->blades : 0;
        benchmark::DoNotOptimize(out.mesh);
    }
    state.counters["blades"] = static_cast<double>(blades);
}

void BM_ChunkMeshJobFlatGrassWithFoliage(benchmark::State& state) { mesh_job(state, true); }
BENCHMARK(BM_ChunkMeshJobFlatGrassWithFoliage)->Unit(benchmark::kMicrosecond);

void BM_ChunkMeshJobFlatGrassWithoutFoliage(benchmark::State& state) { mesh_job(state, false); }
BENCHMARK(BM_ChunkMeshJobFlatGrassWithoutFoliage)->Unit(benchmark::kMicrosecond);

// The grass chunk with its face mesh already made, so that the blade benchmarks start from
// finished faces and time none of the meshing. The chunk is declared before the buffers, and the
// constructor body meshes it once both exist.
struct Faces {
    std::shared_ptr<const voxel_core::Chunk> chunk = grass_chunk();
    voxel_core::mesh::MeshBuffers buffers;
    Faces() {
        std::array<std::uint32_t, 1024> scratch{};
        // All six neighbour pointers are null: the section is meshed on its own. The scratch holds
        // 1,024 entries, one for each cell of a 32 by 32 slice.
        voxel_core::mesh::mesh_chunk_section(*chunk, {0, 0, 0}, std::array<const voxel_core::Chunk*, 6>{}, scratch, buffers);
    }
};

// Times both halves of the generation together: growing the blade lists from the faces, then
// packing them into a mesh. The lists live outside the loop, so a pass can reuse the storage of
// the one before it.
void BM_GrowBladesFlatGrass(benchmark::State& state) {
    const Faces f;
    const BladeInputs in{std::make_shared<const FoliageVariants>(build_foliage_variants(nullptr)), {}, {}, {}};
    const client::render::FoliageFaces faces{*f.chunk, nullptr, {0, 0, 0}, f.buffers};
    BladeLists lists;
    for (auto _ : state) {
        grow_blades(in, faces, lists);
        std::optional<client::render::FoliageMesh> mesh = build_foliage_mesh(lists);
        benchmark::DoNotOptimize(mesh);
    }
    // Blades a second; the closing figure is this over 1000, blades a millisecond.
    state.counters["blades"] = benchmark::Counter(static_cast<double>(lists.blades()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GrowBladesFlatGrass)->Unit(benchmark::kMicrosecond);

// The floor: copying the bytes of the mesh the generation makes.
void BM_GrowBladesMemcpyFloor(benchmark::State& state) {
    // The blades are grown once here, off the clock, only to learn how many bytes their mesh
    // takes.
    const Faces f;
    const BladeInputs in{std::make_shared<const FoliageVariants>(build_foliage_variants(nullptr)), {}, {}, {}};
    BladeLists lists;
    grow_blades(in, {*f.chunk, nullptr, {0, 0, 0}, f.buffers}, lists);
    // The size is the vertices at FOLIAGE_VERTEX_BYTES each plus two bytes an index. The contents
    // are plain filler, as only the amount copied matters.
    const std::vector<std::uint8_t> from(lists.vertices.size() * FOLIAGE_VERTEX_BYTES + lists.indices.size() * 2, 1);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        // Together with the line above, this makes the compiler treat the copied bytes as read, so
        // it can't drop the memcpy.
        benchmark::ClobberMemory();
    }
    // The same kind of rate as the generation reports, with the same blade count, so the two
    // figures can be compared directly.
    state.counters["blades"] = benchmark::Counter(static_cast<double>(lists.blades()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GrowBladesMemcpyFloor)->Unit(benchmark::kMicrosecond);

// A frame of stream_foliage_chunks and the two pushes with every chunk in range done and none
// changed: 1,000 mirrored chunks, each with a foliage entity.
void BM_StreamFoliage1000Chunks(benchmark::State& state) {
    // The app's MeshAssets keeps a pointer to this store, so it is declared before the app and
    // destroyed after it.
    renderer::RenderAssets assets;
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{{1, 1, 1}});
    app.insert_resource(game::mirror::ClientWorld{});
    app.add_plugin(client::render::ChunkRenderPlugin{});
    app.insert_resource(client::render::MeshAssets{&assets});
    app.insert_resource(client::render::ChunkMaterial{assets.add_material({})});
    app.insert_resource(client::render::WaterMaterial{assets.add_material({})});
    const float radius = 200.0f;
    app.add_plugin(FoliagePlugin{radius});
    app.finish();
    app.cleanup();
    // The only full update, run while the mirror is still empty. From here on the loop calls the
    // three functions directly, so no other system adds to the time or changes what is set up
    // below.
    app.update();
    engine::World& w = app.world();
    const glm::vec3 eye(16.0f, 48.0f, 16.0f);
    w.spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{eye});
    // A fixed wind: with no further app updates nothing advances it, so pushes after the first
    // meet the same values.
    w.insert_resource(client::wind::Wind{0.0, 0x5EEDC10D, glm::vec3(-6.3335009f, 0.0f, 2.9521561f), false});
    auto& mirror = w.resource_mut<game::mirror::ClientWorld>();
    Foliage& f = w.resource_mut<Foliage>();
    // One empty chunk stands behind every mirror entry. Its blocks don't matter, because each
    // position is also marked done.
    const auto empty = std::make_shared<const voxel_core::Chunk>();
    std::size_t chunks = 0;
    // At most 8 x 17 x 17 = 2,312 positions are tried. The limit stands in all three loop
    // conditions so that reaching it ends the whole nest, and the `chunks` counter tells how many
    // really lay within the radius.
    for (std::int32_t y = -2; y <= 5 && chunks < 1000; ++y)
        for (std::int32_t z = -8; z <= 8 && chunks < 1000; ++z)
            for (std::int32_t x = -8; x <= 8 && chunks < 1000; ++x) {
                const ChunkPos c{x, y, z};
                if (chunk_distance(c, eye) > radius) continue;
                mirror.insert_chunk(c, empty);
                // The mirror entry, the done mark and the spawned entry must all name the same
                // chunk; together they present it as finished, with nothing left to mesh.
                f.done.insert(c);
                const engine::Entity e = w.spawn(client::visuals::Visibility{true});
                // The entry's point is the chunk's middle: chunk (1, 1, 0) gives (48, 48, 16). Its
                // range is the radius plus RANGE_MARGIN.
                f.spawned.emplace(c, FoliageEntry{e, 1, glm::vec3(c.x, c.y, c.z) * 32.0f + 16.0f, radius + RANGE_MARGIN});
                ++chunks;
            }
    // The first pushes write the wind and the light clock; the steady frames after them nothing.
    push_foliage_wind(w);
    push_foliage_light(w);
    // Read after the first pushes, so that `material_writes` counts only the writes made inside
    // the loop. It is a total over the run, not a figure for each frame.
    const std::uint64_t before = assets.material_entry(f.material)->version;
    for (auto _ : state) {
        stream_foliage_chunks(w);
        push_foliage_wind(w);
        push_foliage_light(w);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["material_writes"] = static_cast<double>(assets.material_entry(f.material)->version - before);
}
BENCHMARK(BM_StreamFoliage1000Chunks)->Unit(benchmark::kMicrosecond);

}  // namespace
