/*
 * Draws light scattered in a fog volume around the game camera, added over the lit scene. The
 * world side spawns the volume at Startup, gives cameras their march in Update, moves the volume
 * and adds or removes its fog in PostUpdate, and packs a record into the shared ShaftsFrame in
 * Last. The render side uploads that frame's records when its first view is drawn, using the
 * serial to tell new from old, and then draws the view whose camera index matches. With the
 * plugin's switch off none of this is installed.
 */
#include "client/sky/shafts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/light/sky.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/sky/material_light.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sun.hpp"
#include "engine/stages.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/pipeline_cache.hpp"
#include "renderer/renderer.hpp"

namespace client::sky {

// At a land share of 1, an elevation of 6 degrees or less gives 1, 8 degrees gives 4.5 (s is 0.5,
// its smoothstep 0.5) and 10 degrees or more gives 8. The land share scales the whole, so 0 gives
// no light.
float shafts_intensity(float elevation_deg, float land_share) {
    const float s = std::clamp((elevation_deg - 6.0f) * 0.25f, 0.0f, 1.0f);
    return (1.0f + 7.0f * s * s * (3.0f - 2.0f * s)) * land_share;
}

// Missing values lean toward showing: no elevation counts as 90 degrees and no sky factor counts
// as open sky. The comparison is written as a negation so that an elevation that is not a number
// turns the shafts off.
bool shafts_on(bool under_water, std::optional<float> elevation_deg, std::optional<float> sky_factor, bool held) {
    const float e = elevation_deg.value_or(90.0f);
    if (under_water || !(e > -1.0f) || held) return false;
    return !sky_factor || *sky_factor > 0.0f;
}

std::array<std::uint8_t, SHAFTS_RECORD_BYTES> shafts_record(const glm::mat4& volume, const ShaftFog& fog, const ShaftsMarch& march) {
    std::array<std::uint8_t, SHAFTS_RECORD_BYTES> out{};
    // Takes world positions into the volume's own space. The volume's scale must not be 0 on any
    // axis, or there is no inverse.
    const glm::mat4 inverse = glm::inverse(volume);
    std::memcpy(out.data(), &inverse[0][0], 64);
    // With the default fog this is (0.1 + 0.9) * 0.0003912, or 0.0003912 per metre.
    const float extinction = (fog.absorption + fog.scattering) * fog.density;
    // Half the space diagonal of the volume: the light's path to its middle.
    const float half_diagonal = glm::length(0.5f * (glm::vec3(volume[0]) + glm::vec3(volume[1]) + glm::vec3(volume[2])));
    const glm::vec3 scatter = fog.colour * fog.tint * fog.density * fog.scattering * std::exp(-extinction * half_diagonal) * fog.intensity;
    std::memcpy(out.data() + 64, &scatter[0], 12);
    std::memcpy(out.data() + 76, &extinction, 4);
    std::memcpy(out.data() + 80, &fog.asymmetry, 4);
    std::memcpy(out.data() + 84, &march.factor, 4);
    // The step count is copied as an unsigned integer, not turned into a float as its neighbours
    // are; the shader has to read it as one. Bytes 92 to 95 stay zero.
    std::memcpy(out.data() + 88, &march.steps, 4);
    return out;
}

// With an alignment of 256, three records start at 0, 256 and 512 and the buffer ends at 608,
// because the last one is not padded. No records give empty offsets and bytes.
ShaftsUniforms pack_shafts_records(const std::vector<std::array<std::uint8_t, SHAFTS_RECORD_BYTES>>& records,
                                   std::uint32_t alignment) {
    ShaftsUniforms u;
    // An alignment of 0 counts as 1, which keeps the division below valid and the stride at 96.
    const std::size_t a = std::max<std::size_t>(alignment, 1);
    u.stride = (SHAFTS_RECORD_BYTES + a - 1) / a * a;
    u.offsets.reserve(records.size());
    u.bytes.reserve(records.empty() ? 0 : (records.size() - 1) * u.stride + SHAFTS_RECORD_BYTES);
    for (const auto& r : records) {
        u.offsets.push_back(static_cast<std::uint32_t>(u.bytes.size()));
        u.bytes.insert(u.bytes.end(), r.begin(), r.end());
        // Pads up to the next record's start, so that the size read as its offset is a multiple of
        // the stride.
        if (u.offsets.size() < records.size()) u.bytes.resize(u.offsets.back() + u.stride, 0);
    }
    return u;
}

namespace {

// A view the pass draws: its camera's index in the render world and its record.
struct ShaftsView {
    std::uint32_t camera = 0;
    std::array<std::uint8_t, SHAFTS_RECORD_BYTES> record{};
};

// What the pass draws this frame, filled at the end of the frame's main-world update.
struct ShaftsFrame {
    // Raised before each collection, so the first collected frame is 1 and differs from the 0 that
    // ShaftsGpu::packed starts with.
    std::uint64_t serial = 0;
    std::vector<ShaftsView> views;
};
struct ShaftsShared {
    std::shared_ptr<ShaftsFrame> frame = std::make_shared<ShaftsFrame>();
};

// The records of the frame `packed`, written once for all its views by the first view drawn.
struct ShaftsGpu {
    renderer::BufferHandle uniforms;
    std::size_t capacity = 0;
    std::uint64_t packed = 0;
    // Index for index the same order as ShaftsFrame::views; run_shafts relies on it.
    std::vector<std::uint32_t> offsets;
};

renderer::PipelineDesc shafts_pipeline() {
    return renderer::blended_pass("lit/fullscreen.vert", "sky/shafts.frag", renderer::BlendMode::Additive);
}

// The volume starts without fog, so it draws nothing until update_shaft_volume adds some.
void spawn_shaft_volume(engine::World& w) {
    visuals::Transform t;
    t.scale = glm::vec3(64.0f);
    w.spawn(ShaftVolume{}, t);
}

void mark_shaft_views(engine::World& w) {
    // Gathered first and changed afterwards, so no component is added while the query is walking
    // the entities. Cameras that already have a march are passed over and keep their values.
    std::vector<engine::Entity> cameras;
    w.query<const visuals::ChunkViewer>().without<ShaftsMarch>().each(
        [&](engine::Entity e, const visuals::ChunkViewer&) { cameras.push_back(e); });
    for (const engine::Entity e : cameras) w.insert(e, ShaftsMarch{});
}

void update_shaft_volume(engine::World& w) {
    std::vector<engine::Entity> volumes;
    w.query<const ShaftVolume>().each([&](engine::Entity e, const ShaftVolume&) { volumes.push_back(e); });
    const auto cam = visuals::game_camera(w);
    const visuals::Transform* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    // Works with exactly one volume. With none, several, or no camera transform it leaves
    // everything as it was, fog included.
    if (volumes.size() != 1 || eye == nullptr) return;
    const glm::vec3 at = eye->translation;
    visuals::Transform* t = w.get_mut<visuals::Transform>(volumes[0]);
    if (t == nullptr) return;
    if (!(t->translation == at)) t->translation = at;
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    const auto* angles = w.get_resource<visuals::SunAngles>();
    const auto* sky = w.get_resource<light::SkyLight>();
    const bool on = shafts_on(world != nullptr && water_column_at(*world, at).has_value(),
                              angles ? std::optional(angles->elevation_deg) : std::nullopt,
                              sky ? std::optional(sky->viewer_sky) : std::nullopt, w.has_resource<ShaftsHeld>());
    ShaftFog* fog = w.get_mut<ShaftFog>(volumes[0]);
    if (!on) {
        // Taking the fog away is the off switch: collect_shafts asks for ShaftFog in its query and
        // then finds no volume.
        if (fog != nullptr) w.remove<ShaftFog>(volumes[0]);
        return;
    }
    const auto* share = w.get_resource<visuals::SunLandShare>();
    const float intensity = shafts_intensity(angles ? angles->elevation_deg : 90.0f, share ? share->value : 1.0f);
    // Fresh fog starts from the defaults. Fog already there has only its intensity updated, so
    // other values set on it last until the shafts next go off.
    if (fog == nullptr) {
        ShaftFog f;
        f.intensity = intensity;
        w.insert(volumes[0], f);
    } else if (fog->intensity != intensity) {
        fog->intensity = intensity;
    }
}

void collect_shafts(engine::World& w) {
    ShaftsFrame& frame = *w.resource<ShaftsShared>().frame;
    // The serial moves on and the views are emptied before the early return, so a frame without a
    // marked camera draws nothing and cannot reuse the last one's records.
    ++frame.serial;
    frame.views.clear();
    // The views are the cameras the renderer draws: the visuals extract the game camera, first.
    const auto cam = visuals::game_camera(w);
    const ShaftsMarch* march = cam ? w.get<ShaftsMarch>(*cam) : nullptr;
    if (march == nullptr) return;
    w.query<const ShaftVolume, const visuals::Transform, const ShaftFog>().each(
        [&](const ShaftVolume&, const visuals::Transform& t, const ShaftFog& fog) {
            // Takes the first volume with fog and ignores others. The 0 is the camera index that
            // run_shafts compares with the context's.
            if (frame.views.empty()) frame.views.push_back({0, shafts_record(render::transform_matrix(t), fog, *march)});
        });
}

void upload_records(renderer::Device& dev, const ShaftsFrame& frame, ShaftsGpu& gpu) {
    // Marked as packed before the empty case returns, so a frame without views is not packed again
    // for every view.
    gpu.packed = frame.serial;
    std::vector<std::array<std::uint8_t, SHAFTS_RECORD_BYTES>> records;
    records.reserve(frame.views.size());
    for (const ShaftsView& v : frame.views) records.push_back(v.record);
    ShaftsUniforms u = pack_shafts_records(records, dev.limits().uniform_offset_alignment);
    gpu.offsets = std::move(u.offsets);
    if (u.bytes.empty()) return;
    // The buffer only grows; a smaller frame reuses it.
    if (u.bytes.size() > gpu.capacity) {
        if (gpu.uniforms.valid()) dev.destroy_buffer(gpu.uniforms);
        gpu.uniforms = dev.create_buffer({renderer::BufferKind::Uniform, u.bytes.size(), true}, {});
        gpu.capacity = u.bytes.size();
    }
    dev.update_buffer(gpu.uniforms, 0, u.bytes);
}

void run_shafts(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, const ShaftsFrame& frame, ShaftsGpu& gpu) {
    const renderer::PipelineState* state = ctx.renderer.pipelines().state(SHAFTS_PIPELINE);
    if (state == nullptr || !lit.prepass(ctx.camera_index)) return;
    renderer::Device& dev = ctx.device;
    // The first view of a frame uploads for all of them, and later views find the serials equal.
    if (gpu.packed != frame.serial) upload_records(dev, frame, gpu);
    std::optional<std::uint32_t> offset;
    for (std::size_t i = 0; i < frame.views.size(); ++i)
        if (frame.views[i].camera == ctx.camera_index) offset = gpu.offsets[i];
    // Has to come before the resume, which opens the pass that end_pass closes below.
    if (!offset) return;
    // Back in the camera's lit target with its view, lights, shadow maps and depth copy bound.
    lit.resume(ctx);
    dev.set_pipeline(*state);
    dev.bind_uniform_buffer(renderer::MATERIAL_BINDING, gpu.uniforms, *offset, SHAFTS_RECORD_BYTES);
    // Three vertices without a vertex buffer: one triangle that covers the whole view.
    dev.draw_procedural(3);
    dev.end_pass();
}

}  // namespace

void ShaftsPlugin::build(engine::App& app) const {
    // Leaves before ShaftsShared exists, which is fine because the system that reads it is not
    // added either.
    if (!shafts) return;
    app.insert_resource(ShaftsShared{});
    const std::shared_ptr<ShaftsFrame> frame = app.world().resource<ShaftsShared>().frame;
    // Held by the render node's closure alone, out of the world's reach; only the ShaftsFrame is
    // shared by both sides.
    const auto gpu = std::make_shared<ShaftsGpu>();
    app::add_render_setup(app, [](renderer::Renderer& r) { r.pipelines().add(SHAFTS_PIPELINE, shafts_pipeline()); });
    // After the scene's own passes and before the post chain, over the lit colour.
    app::add_lit_setup(app, [frame, gpu](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto added = r.graph().add(
            "shafts", [frame, gpu, &lit](renderer::FrameContext& ctx) { run_shafts(ctx, lit, *frame, *gpu); },
            renderer::NodeOrder{renderer::Stage::Main, {"transparent"}, {}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "shafts: " + added.error().message});
    });
    app.add_systems(engine::Startup, engine::system("client::sky::spawn_shaft_volume", spawn_shaft_volume));
    app.add_systems(engine::Update, engine::system("client::sky::mark_shaft_views", mark_shaft_views));
    app.add_systems(engine::PostUpdate, engine::system("client::sky::update_shaft_volume", update_shaft_volume));
    app.add_systems(engine::Last, engine::system("client::sky::collect_shafts", collect_shafts)
                                      .before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::sky
