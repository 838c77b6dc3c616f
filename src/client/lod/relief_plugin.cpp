/*
 * Wires the relief map into the app and the renderer. At startup the feature switch is applied and
 * the relief texture made; each update then refreshes the heights and copies the window into the
 * chunk materials. Extraction hands heights, camera and sun to a ReliefShared object, which a
 * render graph node consumes before the main pass. That object is held by shared pointer, so the
 * closures registered in build all work on the same state. A side of 0 means off, and the
 * per-frame systems do not run.
 */
#include "client/lod/relief_plugin.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/spans/frame_spans.hpp"
#include "client/app/render_hooks.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/lod/relief_heights.hpp"
#include "client/lod/relief_readback.hpp"
#include "client/lod/relief_render.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/sun.hpp"
#include "engine/commands.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "renderer/renderer.hpp"

namespace client::lod {
namespace {

constexpr glm::vec4 RELIEF_BLEND{4.0f, 224.0f, 256.0f, 0.0f};

// The render side's state, shared by the extract step and the pass (which outlive no system).
struct ReliefShared {
    ReliefRender render;
    // Stays an invalid handle until setup_render creates the texture, which readbacks rely on to
    // tell that there is nothing to read.
    renderer::TextureHandle heights;
    std::optional<renderer::TextureId> relief;
    bool fresh = false;  // extracted and not yet prepared this frame
    // Created with the state, so that the resource given to the main world and the render node
    // refer to one queue.
    std::shared_ptr<ReliefReadbackQueue> readbacks = std::make_shared<ReliefReadbackQueue>();
};

struct ReliefSharedRes {
    std::shared_ptr<ReliefShared> state = std::make_shared<ReliefShared>();
};

// Zeroing the side makes relief_enabled false and create_relief_images return early. Without
// ReliefImages the extract step does nothing either, so the compute pass stays idle. Both
// resources must already exist.
void turn_off(engine::World& w) {
    w.resource_mut<ReliefHeights>() = ReliefHeights{};
    w.resource_mut<ReliefMapSide>().side = 0;
}

// The window holds origin x, origin z and side, with a zero in the fourth place. The blend is
// constant, so a window move is what makes these parameters differ.
render::ReliefParams wanted_params(const ReliefHeights& h) {
    return {{h.origin_x, h.origin_z, static_cast<std::int32_t>(h.side), 0}, RELIEF_BLEND};
}

bool same(const render::ReliefParams& a, const render::ReliefParams& b) { return a.window == b.window && a.blend == b.blend; }

// Writes the relief fields into one instance's uniforms and texture list, leaving the rest
// (clock and sky stamps written in place by other features) as it is.
void write_relief(renderer::RenderAssets& assets, renderer::MaterialId id, const render::ReliefParams& p,
                  renderer::TextureId relief, const std::vector<renderer::BindingAssignment>& table) {
    renderer::Material* m = assets.edit_material(id);
    // Needs room for 32 bytes at the offset: 16 for the window and 16 for the blend. A missing
    // material or a shorter block is left untouched.
    if (m == nullptr || m->uniforms.size() < render::chunk_block::RELIEF_PARAMS + 32) return;
    std::memcpy(m->uniforms.data() + render::chunk_block::RELIEF_PARAMS, p.window.data(), 16);
    std::memcpy(m->uniforms.data() + render::chunk_block::RELIEF_PARAMS + 16, &p.blend[0], 16);
    // Textures are listed by unit, so the binding is first translated through the table. The loop
    // replaces the texture of an existing entry and adds none.
    const auto unit = renderer::binding_point(table, render::chunk_bindings::RELIEF, renderer::BindingKind::Texture);
    if (!unit) return;
    for (renderer::MaterialTexture& t : m->textures)
        if (t.unit == *unit) t.texture = relief;
}

void relief_frame(renderer::Renderer& r, ReliefShared& s) {
    // Runs once per extraction: the flag is cleared before the work, so a frame that brought no
    // new extract does not repeat the pass on old data. The second test guards the dereference
    // below.
    if (!s.fresh || !s.relief) return;
    s.fresh = false;
    const renderer::TextureHandle relief = r.texture_of(*s.relief);
    const renderer::PipelineState* ao = r.pipelines().state(RELIEF_AO_PIPELINE);
    const renderer::PipelineState* sun = r.pipelines().state(RELIEF_SUN_PIPELINE);
    prepare_relief_render(s.render, r.device(), s.heights, relief, true);
    run_relief_pass(s.render, r.device(), s.heights, relief, ao, sun);
}

void setup_render(renderer::Renderer& r, const std::shared_ptr<ReliefShared>& state, std::uint32_t side) {
    // Leaves without pipelines, height texture or graph node when the format cannot be used as an
    // image; create_relief_images makes the same test and turns the feature off in the main world.
    if (!renderer::image_format(renderer::PixelFormat::RG8)) return;
    // Both pipelines compile the same shader source and differ in the one entry define.
    for (const auto& [name, entry] : {std::pair(RELIEF_AO_PIPELINE, "ENTRY_AO"), std::pair(RELIEF_SUN_PIPELINE, "ENTRY_SUN")}) {
        renderer::PipelineDesc d;
        d.compute = "relief.glsl";
        d.defines = {{entry, ""}};
        r.pipelines().add(name, std::move(d));
    }
    // One unsigned 16-bit integer per texel, matching the upload texels; the image is as wide as
    // the window, so torus positions are its texel coordinates.
    state->heights =
        r.device().create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::R16UI, side, side, 1, 1});
    // Before the main pass, once a frame whatever the number of cameras.
    const auto added = r.graph().add(
        "relief",
        [state, &r](renderer::FrameContext&) {
            // The pass comes first so that a readback sees this frame's result. Readbacks are
            // served even when relief_frame returns early, so requests still complete, with empty
            // bytes if the relief texture is not there yet.
            relief_frame(r, *state);
            serve_relief_readbacks(r.device(), *state->readbacks, state->heights,
                                   state->relief ? r.texture_of(*state->relief) : renderer::TextureHandle{});
        },
        renderer::NodeOrder{renderer::Stage::Prepass, {}, {}});
    if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "relief: " + added.error().message});
}

}  // namespace

bool relief_enabled(const engine::World& world) {
    const auto* h = world.get_resource<ReliefHeights>();
    return h != nullptr && h->side != 0;
}

void apply_relief_switch(engine::World& world) {
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    // Without a FeatureSwitches resource the relief stays on; it takes an explicit off to disable
    // it.
    if (switches != nullptr && !switches->is_on(visuals::Feature::Relief)) turn_off(world);
}

void create_relief_images(engine::World& world) {
    const std::uint32_t side = world.resource<ReliefHeights>().side;
    // The side is 0 here if apply_relief_switch has just turned the feature off, which is why that
    // system is chained before this one.
    if (side == 0) return;
    render::MeshAssets* store = world.get_resource_mut<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    // GL 4.5 has read-write rg8 images everywhere; the check stays for other back ends.
    if (!renderer::image_format(renderer::PixelFormat::RG8)) {
        engine::log::warn("relief", "the adapter cannot read and write RG8Unorm storage; far relief off");
        turn_off(world);
        return;
    }
    renderer::TextureData data;
    data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::RG8, side, side, 1, 1};
    // Two bytes per texel, so a side of 128 takes 32768 bytes. 0xFF in both channels means full
    // sun and full sky, so terrain is not darkened before the pass has written anything.
    data.uploads.push_back({0, 0, std::vector<std::uint8_t>(std::size_t{side} * side * 2, 0xFF)});
    data.render_only = true;
    world.commands().insert_resource(ReliefImages{store->assets->add_texture(std::move(data))});
}

void sync_relief_material(engine::World& world) {
    const auto* images = world.get_resource<ReliefImages>();
    auto* state = world.get_resource_mut<render::ChunkMaterialState>();
    render::MeshAssets* store = world.get_resource_mut<render::MeshAssets>();
    if (images == nullptr || state == nullptr || store == nullptr || store->assets == nullptr) return;
    // Read after the height upkeep in the same update, so the materials get the window that this
    // frame's uploads were made for.
    const render::ReliefParams want = wanted_params(world.resource<ReliefHeights>());
    const auto sync = [&](render::ChunkExt& ext, const renderer::MaterialId* id) {
        // The copy in ext records what was last written, so a window that stays put costs no
        // material edit. Without an instance ext is left alone, and the difference is still seen
        // once there is one.
        if (id == nullptr || (ext.relief == images->relief && same(ext.relief_params, want))) return;
        ext.relief = images->relief;
        ext.relief_params = want;
        write_relief(*store->assets, *id, want, images->relief, state->bindings);
    };
    const auto* block = world.get_resource<render::ChunkMaterial>();
    const auto* water = world.get_resource<render::WaterMaterial>();
    // Block and water are separate material instances with their own recorded copies, so either
    // can appear later than the other and still be brought up to date.
    sync(state->block, block ? &block->handle : nullptr);
    sync(state->water, water ? &water->handle : nullptr);
}

// The height upkeep with its run time in the frame trace's relief slot.
static void timed_update_relief(engine::World& world) {
    const auto start = std::chrono::steady_clock::now();
    update_relief(world);
    // Covers the whole call, including frames that return early for want of a camera, and
    // overwrites the previous value. The resource must exist, which build sees to.
    world.resource_mut<spans::FrameSpans>().spans[spans::SPAN_RELIEF] = std::chrono::steady_clock::now() - start;
}

void ReliefPlugin::build(engine::App& app) const {
    // A bad side stops the program at once. The torus relies on a power of two: 8-texel columns
    // then divide the side evenly, and a column's upload does not cross the seam.
    if (!app::valid_relief_side(side)) {
        std::fprintf(stderr, "relief map side %u: a power of two >= 128, or 0\n", side);
        std::abort();
    }
    ReliefHeights heights;
    heights.side = side;
    app.insert_resource(std::move(heights));
    app.insert_resource(ReliefMapSide{side});
    // Both resources are inserted before this return, so code that reads the side finds 0 rather
    // than a missing resource.
    if (side == 0) return;
    using engine::system;
    app.world().init_resource<spans::FrameSpans>();
    app.add_systems(engine::Startup, engine::chain(system("client::lod::apply_relief_switch", apply_relief_switch),
                                                   system("client::lod::create_relief_images", create_relief_images)));
    // Heights before material, as the second system reads the origin the first may have moved. The
    // condition is a run-time one because the startup switch can zero the side after these systems
    // were added.
    app.add_systems(engine::Update, engine::chain(system(std::string(UPDATE_RELIEF), timed_update_relief),
                                                  system(std::string(SYNC_RELIEF_MATERIAL), sync_relief_material))
                                        .after_if_present(std::string(COLLECT_SHOWN_LOD))
                                        .run_if(relief_enabled));
    app.insert_resource(ReliefSharedRes{});
    const std::shared_ptr<ReliefShared> state = app.world().resource<ReliefSharedRes>().state;
    app.insert_resource(ReliefReadbacks{state->readbacks});
    // A local copy lets the setup closure capture the number by value instead of the plugin
    // object.
    const std::uint32_t s = side;
    app::add_render_setup(app, [state, s](renderer::Renderer& r) { setup_render(r, state, s); });
    app::add_extract(app, [state](app::ExtractContext& ctx) {
        const auto* h = ctx.world.get_resource<ReliefHeights>();
        const auto* images = ctx.world.get_resource<ReliefImages>();
        // Until the relief texture exists nothing is extracted and fresh stays false, so the graph
        // node skips its pass.
        if (h == nullptr || images == nullptr) return;
        std::optional<std::pair<float, float>> sun;
        if (const auto* a = ctx.world.get_resource<visuals::SunAngles>()) sun = std::pair(a->azimuth_deg, a->elevation_deg);
        extract_relief(state->render, *h, h->camera, sun);
        state->relief = images->relief;
        state->fresh = true;
    });
}

}  // namespace client::lod
