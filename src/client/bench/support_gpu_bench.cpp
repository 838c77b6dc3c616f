// The support view's GPU time: the lit frame of a small built scene on llvmpipe (EGL
// surfaceless) at 1280 x 720 with the view closed and open (the translucent shell over a brick
// wall and a floating slab, the scene dimmed and the terrain tinted). The difference of the two
// is what the view costs the GPU. Report only: there is no goal.
#include <benchmark/benchmark.h>

#include <thread>

#include "client/app/render_hooks.hpp"
#include "client/bench/lit_frame.hpp"
#include "client/hud/support_view.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/support_draw/support_overlay.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/column_tops.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "voxel_core/blocks.hpp"

namespace {

constexpr std::uint32_t W = 1280, H = 720;
// Outside the built chunk and above both structures, whose highest block is at y = 20; the view
// looks down on them towards (16, 12, 16).
const glm::vec3 EYE{-6.0f, 22.0f, -6.0f};

namespace blocks = voxel_core::blocks;
namespace sv = client::hud::support_view;

// Nine layers of ground, stone up to y = 7 and grass at y = 8, with the brickwork only when asked
// for. The grass height must agree with the column heights given to ColumnTops below.
voxel_core::Chunk ground_with_structures(bool built) {
    voxel_core::Chunk c;
    const auto set = [&](int x, int y, int z, voxel_core::BlockId b) {
        voxel_core::chunk_set_block(c, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)}, b);
    };
    for (int y = 0; y <= 8; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) set(x, y, z, y == 8 ? blocks::GRASS : blocks::STONE);
    if (!built) return c;
    // 24 blocks wide and 12 high, standing directly on the grass.
    for (int x = 4; x < 28; ++x)
        for (int y = 9; y < 21; ++y) set(x, y, 16, blocks::BRICKS);  // a wall on the grass
    // 12 by 8 blocks at y = 18, with nine empty cells beneath it and a gap to the wall at z = 16,
    // so nothing holds it up.
    for (int x = 8; x < 20; ++x)
        for (int z = 4; z < 12; ++z) set(x, 18, z, blocks::BRICKS);  // a slab hanging on nothing
    return c;
}

// Argument: 1 with the support view open.
void BM_SupportViewGpuFrame(benchmark::State& state) {
    std::string why;
    const auto gpu = client::bench::make_lit_gpu(W, H, why);
    // Without a usable GPU context the benchmark is skipped with the reason, not timed.
    if (!gpu) return state.SkipWithError(why.c_str());
    renderer::Renderer& r = *gpu->r;
    renderer::lit::LitRenderer& lit = *gpu->lit;

    engine::App app;
    client::bench::add_lit_terrain(app);
    app.add_plugin(client::support_draw::SupportOverlayPlugin{});
    app.insert_resource(sv::SupportView{});
    app.insert_resource(client::ui::Overlays{});
    // The chain fixes the order within an update, so the dimming follows the view's own update in
    // the same frame.
    app.add_systems(engine::Update, engine::chain(engine::system("collect", sv::collect_support_mesh),
                                                  engine::system("update", sv::update_support_view),
                                                  engine::system("dim", sv::dim_for_support_view)));
    client::visuals::Transform eye;
    eye.translation = EYE;
    app.world().spawn(client::visuals::ChunkViewer{}, eye, client::visuals::CameraVisuals{});
    // The hooks are run after the plugins have been added and before prepare(), the general ones
    // ahead of the lit ones.
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().setup) setup(r);
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().lit_setup) setup(r, lit);
    if (!app.prepare()) return state.SkipWithError("the app did not prepare");
    auto& mirror = app.world().resource_mut<game::mirror::ClientWorld>();
    game::mirror::ColumnTops tops;
    voxel_core::tops::ColumnHeights heights;
    // The y of the grass layer, the same for all nine columns; the wall and slab are not counted
    // in.
    heights.fill(8);
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            tops.insert(x, z, heights);
            for (int y = -1; y <= 1; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                // Solid stone below, ground in the middle and air above: 27 chunks, of which only
                // the one at the origin carries the structures.
                voxel_core::Chunk c = y < 0    ? voxel_core::Chunk(blocks::STONE)
                                      : y == 0 ? ground_with_structures(x == 0 && z == 0)
                                               : voxel_core::Chunk();
                mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(c));
                // Each chunk is announced as loaded before the first update, so the systems that
                // read these events meet the whole scene at once.
                app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
            }
        }
    app.world().insert_resource(std::move(tops));
    const auto frame = [&] {
        app.update();
        lit.frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            client::bench::add_lit_view(rw, l, EYE, {16.0f, 12.0f, 16.0f}, gpu->target, W, H);
            // The image lookup answers with an empty handle, since this scene supplies no window
            // images.
            client::app::ExtractContext c{app.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            for (const auto& fn : app.world().resource<client::app::RenderHooks>().extract) fn(c);
        });
        // Waits until the GPU is done, so a frame's time includes the drawing and not just its
        // submission. Work on llvmpipe's own threads shows in the real time, not in the main
        // thread's CPU time.
        gpu->device->finish();
    };
    // Draws until the terrain is meshed, for at most 600 frames. The test counts only from i = 31,
    // because the queues can also look empty before meshing has begun.
    for (int i = 0; i < 600; ++i) {
        frame();
        const auto& m = app.world().resource<client::render::ChunkMeshing>();
        if (i > 30 && m.pending_chunk_meshes() == 0 && m.jobs.empty()) break;
    }
    if (state.range(0) != 0) {
        app.world().resource_mut<client::ui::Overlays>().kinds.push_back(sv::OVERLAY_KIND);
        // The shell is awaited for up to 600 frames; the 2 ms sleep gives background work time to
        // finish between them.
        for (int i = 0; i < 600 && app.world().resource<sv::SupportView>().meshes_built == 0; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Without a shell the open case would time nearly the same picture as the closed one, so
        // it is reported as an error.
        if (app.world().resource<sv::SupportView>().meshes_built == 0) return state.SkipWithError("no support shell");
        // Three more frames off the clock, so that first-use work for the new shell stays out of
        // the measurement.
        for (int i = 0; i < 3; ++i) frame();
    }
    for (auto _ : state) frame();
    // Checked after the loop, so an error in any frame marks the whole run as failed.
    if (gpu->failed) state.SkipWithError("render errors");
    gpu->device->destroy_render_target(gpu->target);
}
BENCHMARK(BM_SupportViewGpuFrame)->Arg(0)->Arg(1)->ArgName("support")->Unit(benchmark::kMillisecond);

}  // namespace
