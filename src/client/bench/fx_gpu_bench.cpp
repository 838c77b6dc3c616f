// The GPU frame of the effects through the lit renderer on llvmpipe (EGL surfaceless) at
// 1280 x 720: a sand field alone, and the same field with 1,024 chips in the air, every particle
// slot alive (32 x 128 dust and 32 x 80 sparks, 6,656) and 512 marks pressed into the sand.
// Report only: there is no goal.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/bench/lit_frame.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/fx/fx_plugin.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/fx/particles/particles.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "voxel_core/blocks.hpp"

namespace {

using namespace client::fx;
namespace blocks = voxel_core::blocks;

// Both the size make_lit_gpu is given and the size of the view in each frame, so the target and
// the view agree.
constexpr std::uint32_t W = 1280, H = 720;
// The sand's top face is at y = 10 (cells 0 to 9), so the eye hangs 7 blocks over it and looks
// down along +z, falling 7 over 14 blocks to AT.
constexpr glm::vec3 EYE{16.0f, 17.0f, 0.0f};
constexpr glm::vec3 AT{16.0f, 10.0f, 14.0f};

// Sand up to y = 9 over nine chunk columns, stone below, air above.
void sand_field(engine::World& w) {
    auto& mirror = w.resource_mut<game::mirror::ClientWorld>();
    for (std::int32_t x = -1; x <= 1; ++x)
        for (std::int32_t z = -1; z <= 1; ++z)
            for (std::int32_t y = -1; y <= 1; ++y) {
                // The layers below and above stay uniform; only y = 0 is edited cell by cell.
                voxel_core::Chunk c = y < 0 ? voxel_core::Chunk(blocks::STONE) : voxel_core::Chunk(blocks::AIR);
                if (y == 0)
                    for (int ly = 0; ly < 10; ++ly)
                        for (int lz = 0; lz < 32; ++lz)
                            for (int lx = 0; lx < 32; ++lx)
                                voxel_core::chunk_set_block(c, voxel_core::LocalPos{std::uint8_t(lx), std::uint8_t(ly), std::uint8_t(lz)},
                                                            blocks::SAND);
                mirror.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(std::move(c)));
                w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, {x, y, z}, 0});
            }
}

// Every effect at its most: the chips frozen in the air, the particles made to live on.
void fill_effects(engine::World& w, const std::function<void()>& frame) {
    const Emitters& emitters = w.resource<Emitters>();
    for (std::uint32_t e = 0; e < EMITTERS_PER_KIND; ++e) {
        // 128 dust and 80 embers for each of 32 emitters give 4,096 + 2,560 = 6,656 particles.
        fire_emitter(w, emitters.dust[e], {2.0f + float(e), 10.5f, 16.0f + float(e % 4)}, 1.0f, 128.0f);
        fire_emitter(w, emitters.embers[e], {2.0f + float(e), 12.0f, 10.0f + float(e % 4)}, 1.0f, 80.0f);
    }
    frame();
    for (ParticlePool& p : w.resource_mut<ParticleSim>().pools) {
        for (float& life : p.life) life = 1.0e6f;
        // Kept as the reciprocal of the new life: 1.0e6 * 1.0e-6 = 1.
        for (float& inv : p.inv_life) inv = 1.0e-6f;
    }
    Fragments& f = w.resource_mut<Fragments>();
    for (int g = 0; g < 4; ++g) {
        std::vector<BreakRecord> group;
        // Break positions lie two blocks apart, 10 along x and 5 along z, one layer per group: i =
        // 37 gives x = 8 + 7 * 2 = 22 and z = 6 + 3 * 2 = 12. The lowest layer, y = 12, is clear
        // of the sand.
        for (int i = 0; i < 50; ++i) group.push_back({{8 + (i % 10) * 2, 12 + g, 6 + (i / 10) * 2}, -255, blocks::STONE});
        spawn_fragments(f, group);
    }
    for (Fragment& fr : f.ring) fr.life = 1.0e6f;
    // Goes in after the frame above, so that the bursts are not started under the freeze.
    w.insert_resource(EffectsFrozen{});
    Marks& marks = w.resource_mut<Marks>();
    // The count matches the 512 given to MarksPlugin. The marks form a 32 x 16 grid, each in the
    // middle of its ground cell: i = 70 gives x = 6.5, z = 4.5 and ground {6, 9, 4}, where 9 is
    // the top sand layer.
    for (int i = 0; i < 512; ++i) {
        Mark m;
        m.x = 0.5f + float(i % 32);
        m.z = 2.5f + float(i / 32);
        m.ground = {i % 32, 9, 2 + i / 32};
        m.ground_id = blocks::SAND;
        m.kind = static_cast<std::uint8_t>(i % 3);
        m.surface = SURFACE_SAND;
        marks.put(m);
    }
}

// Argument: 1 with the effects, 0 for the field alone.
void BM_FxGpuFrame(benchmark::State& state) {
    std::string why;
    const auto gpu = client::bench::make_lit_gpu(W, H, why);
    if (!gpu) return state.SkipWithError(why.c_str());
    renderer::Renderer& r = *gpu->r;
    renderer::lit::LitRenderer& lit = *gpu->lit;

    engine::App app;
    client::bench::add_lit_terrain(app);
    app.add_plugin(client::light::LightPlugin{});
    app.add_plugin(client::light::SkyPlugin{});
    app.add_plugin(FxPlugin{});
    app.add_plugin(MarksPlugin{512});
    client::visuals::Transform eye;
    eye.translation = EYE;
    // Shares EYE with the drawn view, so the viewer entity and the camera stay in one place.
    app.world().spawn(client::visuals::ChunkViewer{}, eye);
    // Runs after the last add_plugin, so that hooks added by any of the plugins are included, and
    // before prepare().
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().setup) setup(r);
    for (const auto& setup : app.world().resource<client::app::RenderHooks>().lit_setup) setup(r, lit);
    if (!app.prepare()) return state.SkipWithError("the app did not prepare");
    sand_field(app.world());
    const auto frame = [&] {
        app.update();
        lit.frame([&](renderer::RenderWorld& rw, renderer::lit::LitWorld& l) {
            client::bench::add_lit_view(rw, l, EYE, AT, gpu->target, W, H);
            // No UI images are drawn here, so every image lookup answers with an empty target
            // handle.
            client::app::ExtractContext c{app.world(), rw, [](client::app::ImageHandle) { return renderer::TargetHandle{}; }};
            for (const auto& fn : app.world().resource<client::app::RenderHooks>().extract) fn(c);
        });
        // Waits for the device to complete the submitted work, so the measured time covers the
        // rendering and not just the submission.
        gpu->device->finish();
    };
    // Until the meshes are in and the effects' pool and emitters are made.
    for (int i = 0; i < 600; ++i) {
        frame();
        const auto& m = app.world().resource<client::render::ChunkMeshing>();
        // The first 31 frames can't end the wait, because empty queues that early may only mean
        // that meshing has not begun.
        if (i > 30 && m.pending_chunk_meshes() == 0 && m.jobs.empty() && app.world().has_resource<FragmentSlots>() &&
            app.world().has_resource<Emitters>())
            break;
    }
    if (!app.world().has_resource<FragmentSlots>() || !app.world().has_resource<Emitters>())
        return state.SkipWithError("the effects were never built");
    if (state.range(0) != 0) fill_effects(app.world(), frame);
    // Untimed frames, so the first pass over the newly filled effects stays out of the
    // measurement.
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
    const ParticleSim& sim = app.world().resource<ParticleSim>();
    // The counters are taken after the timed loop, so they show what was still present at the end
    // of the run, not what was requested.
    state.counters["particles"] = static_cast<double>(sim.pools[0].live + sim.pools[1].live);
    std::size_t chips = 0;
    for (const Fragment& fr : app.world().resource<Fragments>().ring) chips += fr.alive() ? 1 : 0;
    state.counters["chips"] = static_cast<double>(chips);
    std::size_t marks = 0;
    for (const Mark& m : app.world().resource<Marks>().slots) marks += m.used() ? 1 : 0;
    state.counters["marks"] = static_cast<double>(marks);
    if (gpu->failed) state.SkipWithError("render errors");
    gpu->device->destroy_render_target(gpu->target);
}
// The library may call the function several times while it settles on an iteration count, and each
// call builds the app and field anew outside the timed loop.
BENCHMARK(BM_FxGpuFrame)->Arg(0)->Arg(1)->ArgName("effects")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
