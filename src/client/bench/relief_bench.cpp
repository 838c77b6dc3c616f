// The relief map's main-thread work a frame at its budgets: four complete chunk columns of
// generated terrain and four far tiles turned into height uploads (beside it the bare surface
// scan of the same four columns), and the render side applying a frame's uploads and choosing
// its dispatch on the null back end.
#include <benchmark/benchmark.h>

#include "client/bench/generated_terrain.hpp"
#include "client/light/sky.hpp"
#include "client/lod/relief_heights.hpp"
#include "client/lod/relief_render.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/visuals/scene.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/null_device.hpp"

namespace {

using namespace client::lod;
using client::bench::generated_terrain;

voxel_core::lod::LodTile hill_tile() {
    voxel_core::lod::LodTile t;
    for (std::size_t i = 0; i < 1024; ++i) t.planes[i] = static_cast<std::uint8_t>(100 + (i % 32) + (i / 32) / 4);
    return t;
}

struct Frame {
    engine::World world;
    std::vector<voxel_core::lod::LodTileKey> tiles;
    Frame() {
        world.insert_resource(generated_terrain(2));
        game::mirror::LodStore store;
        for (std::int32_t tx = -4; tx < 4; ++tx)
            for (std::int32_t tz = -4; tz < 4; ++tz) {
                store.tiles[{2, tx, tz}] = game::mirror::StoredTile{hill_tile(), 0};
                tiles.push_back({tx, tz, 2});
            }
        world.insert_resource(std::move(store));
        ReliefHeights h;
        h.side = 512;
        world.insert_resource(std::move(h));
        world.spawn(client::visuals::ChunkViewer{}, client::visuals::Transform{glm::vec3(5.0f, 80.0f, 5.0f)});
        update_relief(world);  // places the window
    }
    // Four columns and four tiles waiting, as after a window move.
    void queue() {
        ReliefHeights& h = world.resource_mut<ReliefHeights>();
        for (std::int32_t x = -2; x < 2; ++x) h.dirty_columns.insert({x, 0});
        for (std::size_t i = 0; i < 4; ++i) {
            h.baked_tiles.erase(tiles[i]);
            h.lod_queue.push_back(tiles[i]);
        }
    }
};

void BM_UpdateReliefFrame(benchmark::State& state) {
    Frame f;
    std::size_t uploads = 0;
    for (auto _ : state) {
        f.queue();
        update_relief(f.world);
        uploads = f.world.resource<ReliefHeights>().uploads.size();
        benchmark::DoNotOptimize(uploads);
    }
    state.counters["uploads"] = static_cast<double>(uploads);
}
BENCHMARK(BM_UpdateReliefFrame)->Unit(benchmark::kMicrosecond);

// The floor: the solid-mask surface scan of the same four columns, nothing else.
void BM_ReliefColumnScanFloor(benchmark::State& state) {
    const game::mirror::ClientWorld w = generated_terrain(2);
    for (auto _ : state)
        for (std::int32_t x = -2; x < 2; ++x) {
            const auto chunks = client::light::column_chunks(w, {x, 0});
            auto heights = client::light::column_heights(*chunks);
            benchmark::DoNotOptimize(heights);
        }
}
BENCHMARK(BM_ReliefColumnScanFloor)->Unit(benchmark::kMicrosecond);

// The render side of a frame with a window move's strip and four columns' and tiles' uploads.
void BM_PrepareReliefRender(benchmark::State& state) {
    renderer::NullDevice dev;
    const auto heights = dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::R16UI, 512, 512, 1, 1});
    const auto relief = dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::RG8, 512, 512, 1, 1});
    ReliefHeights h;
    h.side = 512;
    (void)move_relief_window(h, 0, 0);
    h.dirty_rects = {{256, -256, 320, 256}};
    for (int i = 0; i < 4; ++i) (void)queue_height_upload(h, {8 * i, 0, 8 * i + 8, 8});
    for (int i = 0; i < 4; ++i) (void)queue_height_upload(h, {32 * i, 32, 32 * i + 32, 64});
    ReliefRender r;
    for (auto _ : state) {
        extract_relief(r, h, glm::vec3(0.0f), std::pair(150.0f, 30.0f));
        prepare_relief_render(r, dev, heights, relief, true);
        benchmark::DoNotOptimize(r.pending);
        r.pending.reset();
    }
}
BENCHMARK(BM_PrepareReliefRender)->Unit(benchmark::kMicrosecond);

}  // namespace
