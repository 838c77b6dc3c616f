/*
 * Runs the cloud passes for each camera and joins them to the app and the render graph. An extract
 * hook copies the app's cloud resources into a shared state object, and the graph nodes work from
 * that copy. For each view, preparation has to come first: it writes the uniforms and sets a flag
 * without which the light cache, depth copy and march do nothing. The march then sets a second
 * flag, which the composite needs before it draws. The shadow map belongs to the world rather than
 * to a view, so its pass is armed by the extract hook and disarmed by the first view that can run
 * it. Passes that leave their own bindings behind are followed by a resume of the lit renderer.
 */
#include "client/clouds/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "client/app/render_hooks.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/far_render.hpp"
#include "renderer/camera.hpp"
#include "renderer/lit/blocks.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::clouds {

namespace {

// The binding table: uniform blocks above the renderer's own four, texture and image units of
// the cloud passes. The passes bind them, then hand the camera's own bindings back.
enum Ubo : std::uint32_t { UBO_PARAMS = 4, UBO_VIEW, UBO_ATMOSPHERE, UBO_ATMOSPHERE_TRANSFORM, UBO_LIGHT_CACHE, UBO_SHADOW };
// The first eight units, 0 to 7, follow the order of the density image array, because bind_density
// adds the array index to UNIT_DETAIL. Moving one of them means changing the image list in the
// extract hook and the sampler list in bind_density as well.
enum Unit : std::uint32_t {
    UNIT_DETAIL,
    UNIT_LARGE,
    UNIT_MEDIUM,
    UNIT_KINDS,
    UNIT_COVER,
    UNIT_FINE,
    UNIT_LARGE_OCCUPANCY,
    UNIT_MEDIUM_OCCUPANCY,
    UNIT_LIGHT_CACHE,
    UNIT_VIEW_DEPTH,
    UNIT_MARCH_COLOR,
    UNIT_MARCH_DEPTH,
};
// Indices repeat because the light cache, march and shadow passes each bind their own images just
// before dispatching. Only the march needs two at once.
enum Image : std::uint32_t { IMAGE_LIGHT_CACHE = 0, IMAGE_MARCH_COLOR = 0, IMAGE_MARCH_DEPTH = 1, IMAGE_SHADOW = 0 };

// The span points into the argument and owns nothing. A temporary may be passed only where the
// bytes are used within the same full expression, as the calls to write do.
template <class T>
std::span<const std::uint8_t> bytes_of(const T& v) {
    return {reinterpret_cast<const std::uint8_t*>(&v), sizeof(T)};
}

// The buffer takes its size from the first write, and later writes replace its contents from
// offset 0. Each handle must therefore keep to one record type.
void write(renderer::Device& dev, renderer::BufferHandle& buffer, std::span<const std::uint8_t> bytes) {
    if (!buffer.valid()) buffer = dev.create_buffer({renderer::BufferKind::Uniform, bytes.size(), true}, bytes);
    else dev.update_buffer(buffer, 0, bytes);
}

// Destroys only the handles that were made, so a view that never got its textures can be passed
// too. The final reset also clears the flags, the pass count and the remembered sizes, but the map
// entry itself stays until the caller erases it.
void free_view(renderer::Device& dev, ViewClouds& v) {
    for (renderer::BufferHandle b : {v.view_uniform, v.density_uniform, v.atmosphere_uniform, v.light_cache_uniform,
                                     v.atmosphere_fallback})
        if (b.valid()) dev.destroy_buffer(b);
    for (renderer::TextureHandle t : {v.march_rgba, v.march_r32, v.depth_copy, v.light_cache})
        if (t.valid()) dev.destroy_texture(t);
    v = {};
}

// One descriptor is altered step by step, so each sampler inherits the changes made before it:
// light_cache still repeats, clamped adds the edge clamp, and nearest keeps that clamp with point
// filtering. The validity of maps stands for all four, which are made together.
void ensure_samplers(renderer::Device& dev, CloudRenderState& s) {
    if (s.maps.valid()) return;
    renderer::SamplerDesc d;  // linear, mipmapped, repeat
    s.maps = dev.create_sampler(d);
    d.mipmapped = false;
    d.mip = renderer::Filter::Nearest;
    s.light_cache = dev.create_sampler(d);
    d.wrap = renderer::Wrap::ClampToEdge;
    s.clamped = dev.create_sampler(d);
    d.min = d.mag = renderer::Filter::Nearest;
    s.nearest = dev.create_sampler(d);
}

// The view's textures, made again when the march size or the depth texture changes.
ViewClouds& view_of(renderer::Device& dev, CloudRenderState& s, std::uint32_t camera, std::array<std::uint32_t, 2> march,
                    renderer::TextureHandle depth, std::array<std::uint32_t, 2> depth_size) {
    // The lookup inserts an empty entry for a new camera. Since this is a std::map, the returned
    // reference stays good while other cameras are added, until this entry is erased.
    ViewClouds& v = s.views[camera];
    // The depth handle is part of the key as well as its size, because run_depth_copy later copies
    // from the remembered handle. A replaced depth texture of equal size must still refresh it.
    if (v.march_rgba.valid() && v.march == march && v.depth_id == depth && v.depth_size == depth_size) return v;
    free_view(dev, v);
    using renderer::PixelFormat;
    using renderer::TextureKind;
    v.march = march;
    v.depth_id = depth;
    v.depth_size = depth_size;
    v.march_rgba = dev.create_texture({TextureKind::Tex2D, PixelFormat::Rgba16F, march[0], march[1], 1, 1});
    v.march_r32 = dev.create_texture({TextureKind::Tex2D, PixelFormat::R32F, march[0], march[1], 1, 1});
    v.depth_copy = dev.create_texture({TextureKind::Tex2D, PixelFormat::Depth32F, depth_size[0], depth_size[1], 1, 1});
    v.light_cache = dev.create_texture(
        {TextureKind::Tex3D, PixelFormat::Rgba16F, LIGHT_CACHE_SIZE[0], LIGHT_CACHE_SIZE[1], LIGHT_CACHE_SIZE[2], 1});
    // Two 4x4 float matrices take 2 * 64 = 128 bytes, the range bind_view binds for this block.
    // They are constant, so they are written here with the textures and not every frame.
    const glm::mat4 two[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
    write(dev, v.atmosphere_fallback, bytes_of(two));
    return v;
}

// The eight images of the density group, when all are on the GPU.
std::optional<std::array<renderer::TextureHandle, 8>> density_images(renderer::Renderer& r, const CloudRenderInputs& in) {
    // It is all or nothing: one image without a valid texture gives nullopt, so callers never bind
    // a partial set.
    std::array<renderer::TextureHandle, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] = r.texture_of(in.images[i])).valid()) return std::nullopt;
    return out;
}

// The caller chooses the parameter buffer: view passes give the one moved to their own eye, the
// shadow pass the app's unmoved record. By position, the cover image at index 4 gets the clamped
// sampler and the two occupancy images at 6 and 7 get point sampling.
void bind_density(renderer::Device& dev, const CloudRenderState& s, renderer::BufferHandle params,
                  const std::array<renderer::TextureHandle, 8>& images) {
    dev.bind_uniform_buffer(UBO_PARAMS, params, 0, sizeof(CloudParams));
    const renderer::SamplerHandle samplers[8] = {s.maps, s.maps, s.maps, s.maps, s.clamped, s.maps, s.nearest, s.nearest};
    for (std::uint32_t i = 0; i < 8; ++i) dev.bind_texture(UNIT_DETAIL + i, images[i], samplers[i]);
}

// The light cache texture is left out because the light cache pass, which also calls this, writes
// it as an image. The march and the composite bind it for reading themselves.
void bind_view(renderer::Device& dev, const CloudRenderState& s, const ViewClouds& v) {
    dev.bind_uniform_buffer(UBO_VIEW, v.view_uniform, 0, sizeof(CloudViewUniform));
    dev.bind_uniform_buffer(UBO_ATMOSPHERE, v.atmosphere_uniform, 0, sizeof(CloudAtmosphereUniform));
    dev.bind_uniform_buffer(UBO_ATMOSPHERE_TRANSFORM, v.atmosphere_fallback, 0, 128);
    dev.bind_uniform_buffer(UBO_LIGHT_CACHE, v.light_cache_uniform, 0, sizeof(LightCacheUniform));
    dev.bind_texture(UNIT_VIEW_DEPTH, v.depth_copy, s.nearest);
}

}  // namespace

// The numbers come from the enums above, so shaders and C++ cannot drift apart when a slot moves.
// A new slot needs an entry here before a shader can name it.
std::vector<renderer::ShaderDefine> cloud_binding_defines() {
    const auto n = [](std::uint32_t v) { return std::to_string(v); };
    return {{"CLOUD_UBO_PARAMS", n(UBO_PARAMS)},
            {"CLOUD_UBO_VIEW", n(UBO_VIEW)},
            {"CLOUD_UBO_ATMOSPHERE", n(UBO_ATMOSPHERE)},
            {"CLOUD_UBO_ATMOSPHERE_TRANSFORM", n(UBO_ATMOSPHERE_TRANSFORM)},
            {"CLOUD_UBO_LIGHT_CACHE", n(UBO_LIGHT_CACHE)},
            {"CLOUD_UBO_SHADOW", n(UBO_SHADOW)},
            {"CLOUD_UNIT_DETAIL", n(UNIT_DETAIL)},
            {"CLOUD_UNIT_LARGE", n(UNIT_LARGE)},
            {"CLOUD_UNIT_MEDIUM", n(UNIT_MEDIUM)},
            {"CLOUD_UNIT_KINDS", n(UNIT_KINDS)},
            {"CLOUD_UNIT_COVER", n(UNIT_COVER)},
            {"CLOUD_UNIT_FINE", n(UNIT_FINE)},
            {"CLOUD_UNIT_LARGE_OCCUPANCY", n(UNIT_LARGE_OCCUPANCY)},
            {"CLOUD_UNIT_MEDIUM_OCCUPANCY", n(UNIT_MEDIUM_OCCUPANCY)},
            {"CLOUD_UNIT_LIGHT_CACHE", n(UNIT_LIGHT_CACHE)},
            {"CLOUD_UNIT_VIEW_DEPTH", n(UNIT_VIEW_DEPTH)},
            {"CLOUD_UNIT_MARCH_COLOR", n(UNIT_MARCH_COLOR)},
            {"CLOUD_UNIT_MARCH_DEPTH", n(UNIT_MARCH_DEPTH)},
            {"CLOUD_IMAGE_LIGHT_CACHE", n(IMAGE_LIGHT_CACHE)},
            {"CLOUD_IMAGE_MARCH_COLOR", n(IMAGE_MARCH_COLOR)},
            {"CLOUD_IMAGE_MARCH_DEPTH", n(IMAGE_MARCH_DEPTH)},
            {"CLOUD_IMAGE_SHADOW", n(IMAGE_SHADOW)}};
}

// The variants share their source file and differ only in defines, so an edit to view.comp touches
// four pipelines and one to light_cache.comp touches two.
void add_cloud_pipelines(renderer::Renderer& r) {
    const auto compute = [](const char* file) {
        renderer::PipelineDesc d;
        d.compute = file;
        d.depth_fragment = "";
        d.defines = cloud_binding_defines();
        return d;
    };
    // The descriptor is taken by value, so adding switches to a copy leaves the base for the next
    // variant unchanged. The defines have an empty value and serve only as present or absent.
    const auto with = [](renderer::PipelineDesc d, std::initializer_list<const char*> names) {
        for (const char* n : names) d.defines.push_back({n, ""});
        return d;
    };
    const renderer::PipelineDesc light_cache = compute("clouds/light_cache.comp"), march = compute("clouds/view.comp");
    r.pipelines().add(LIGHT_CACHE_PIPELINE, light_cache);
    r.pipelines().add(LIGHT_CACHE_LOW_PIPELINE, with(light_cache, {"CLOUD_LOW_TIER"}));
    r.pipelines().add(MARCH_PIPELINE, march);
    r.pipelines().add(MARCH_SET_SUN_PIPELINE, with(march, {"CLOUD_SET_SUN"}));
    r.pipelines().add(MARCH_LOW_PIPELINE, with(march, {"CLOUD_LOW_TIER"}));
    r.pipelines().add(MARCH_SET_SUN_LOW_PIPELINE, with(march, {"CLOUD_SET_SUN", "CLOUD_LOW_TIER"}));
    r.pipelines().add(SHADOW_PIPELINE, compute("clouds/shadow.comp"));
    // Over the scene without testing or writing its depth; the colour comes premultiplied.
    renderer::PipelineDesc composite;
    composite.vertex = "lit/fullscreen.vert";
    composite.fragment = "clouds/composite.frag";
    composite.depth_fragment = "";
    composite.defines = cloud_binding_defines();
    composite.state.depth_test = false;
    composite.state.depth_write = false;
    composite.state.cull = renderer::CullMode::None;
    composite.state.blend = renderer::BlendMode::Premultiplied;
    r.pipelines().add(COMPOSITE_PIPELINE, std::move(composite));
}

// Returns null in two different situations. With the clouds off or no seed, the view's GPU objects
// are freed and its entry dropped; when a pipeline, the depth or an image is merely not ready,
// they are kept for a later frame. The pointer returned refers into the views map and lasts until
// that entry is erased.
ViewClouds* prepare_cloud_view(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, CloudRenderState& s) {
    auto view_it = s.views.find(ctx.camera_index);
    // Both flags are cleared before any early return. Otherwise a view that fails to prepare this
    // frame would still pass the checks of the later steps and composite last frame's march.
    if (view_it != s.views.end()) view_it->second.ready = view_it->second.prepared = false;
    const CloudRenderInputs& in = s.in;
    renderer::Device& dev = ctx.device;
    if (!in.present || !in.seed) {
        if (view_it != s.views.end()) {
            free_view(dev, view_it->second);
            s.views.erase(view_it);
        }
        return nullptr;
    }
    const renderer::PipelineCache& cache = ctx.renderer.pipelines();
    // The opaque depth as the prepass laid it down (the colour passes test against it unchanged).
    const auto prepass = lit.prepass(ctx.camera_index);
    const renderer::TextureHandle depth = prepass ? prepass->depth : renderer::TextureHandle{};
    const auto images = density_images(ctx.renderer, in);
    const bool set_sun = has_set_sun(lit.world().directional);
    // The limit itself counts as low: with LOW_TIER_QUALITY at 3, quality 3 takes the low variants
    // and quality 4 the full ones.
    const bool low = in.params.quality <= LOW_TIER_QUALITY;
    // The pipelines are looked up by the same two choices that are stored in the view below. The
    // light cache and march passes dereference the cache's result without a test of their own and
    // rely on this one.
    if (cache.state(light_cache_pipeline(low)) == nullptr || cache.state(march_pipeline(set_sun, low)) == nullptr ||
        !depth.valid() || !images)
        return nullptr;
    ensure_samplers(dev, s);

    const renderer::ExtractedCamera& cam = ctx.camera;
    const auto size = march_size(cam.width, cam.height, in.march_divisor);
    // This may free and rebuild the view, which resets its fields, so the per-frame values and
    // flags are set only after it.
    ViewClouds& v = view_of(dev, s, ctx.camera_index, size, depth, {cam.width, cam.height});

    // This view's records: its camera's matrices and the eye fields moved to it.
    const float aspect = cam.height == 0 ? 1.0f : static_cast<float>(cam.width) / static_cast<float>(cam.height);
    // The aspect ratio falls back to 1 for a camera of zero height, which avoids a division by
    // zero when the projection is built.
    ViewInputs vi;
    vi.world_from_view = glm::inverse(renderer::view_matrix(cam.pose));
    vi.clip_from_view = renderer::projection_matrix(renderer::with_aspect(cam.projection, aspect));
    vi.clip_from_world = vi.clip_from_view * renderer::view_matrix(cam.pose);
    vi.viewport = {0.0f, 0.0f, static_cast<float>(cam.width), static_cast<float>(cam.height)};
    vi.exposure = in.exposure;
    const CloudViewUniform vu = view_uniform(vi, size);
    write(dev, v.view_uniform, bytes_of(vu));
    write(dev, v.density_uniform, bytes_of(view_density_params(in.params, cam.pose.position)));
    // Built from the finished view record, so it has to come after vu. The density record above is
    // also per view, since its eye fields depend on this camera's position.
    write(dev, v.atmosphere_uniform, bytes_of(plain_atmosphere_uniform(vu)));
    write(dev, v.light_cache_uniform, bytes_of(light_cache_uniform(in.params)));
    // The handles are kept so that the light cache and the march of this frame read the same
    // images without another lookup.
    v.images = *images;
    v.set_sun = set_sun;
    v.low = low;
    v.prepared = true;

    // The total covers every view in the map, not only this one. A march texel counts 12 bytes (8
    // for Rgba16F and 4 for R32F), a depth texel 4, and each view adds a fixed 8 MiB. A 960x540
    // march over a 1920x1080 depth gives 6,220,800 + 8,294,400 + 8,388,608 = 22,903,808 bytes.
    std::uint64_t bytes = 0;
    for (const auto& [_, view] : s.views)
        bytes += std::uint64_t{view.march[0]} * view.march[1] * 12 + std::uint64_t{view.depth_size[0]} * view.depth_size[1] * 4 +
                 8'388'608;
    // Relaxed order is enough for a figure that stands alone: readers must not take it as a sign
    // that other data has been written.
    if (in.vram_bytes) in.vram_bytes->store(bytes, std::memory_order_relaxed);
    return &v;
}

// With no lights, or only black ones, no light is chosen and the answer is false. The chosen
// light's direction must not be zero, since it is normalised.
bool has_set_sun(const std::vector<renderer::lit::DirectionalLight>& lights) {
    // As the march's own choice: the brightest by luminance, the first of equals.
    const renderer::lit::DirectionalLight* best = nullptr;
    float luminance = 0.0f;
    // Lights past the cap are ignored even when brighter, so the choice depends on the order of
    // the list.
    for (std::size_t i = 0; i < std::min(lights.size(), renderer::lit::MAX_DIRECTIONAL_LIGHTS); ++i) {
        const glm::vec3 c = lights[i].color * lights[i].illuminance;
        const float y = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
        // The strict comparison keeps the earlier of two equal lights and never picks one of zero
        // luminance. As for the sign below, a light travelling straight down has direction y = -1,
        // which negates to 1 and is not set; one travelling level gives 0 and is.
        if (y > luminance) luminance = y, best = &lights[i];
    }
    // The shader holds the way toward the light; a light travelling level or upward is at or under the horizon.
    return best != nullptr && -glm::normalize(best->direction).y <= 0.0f;
}

const char* light_cache_pipeline(bool low) { return low ? LIGHT_CACHE_LOW_PIPELINE : LIGHT_CACHE_PIPELINE; }

// The preparation check and the march both go through this function, so the pipeline tested is the
// one dispatched. A new variant belongs here and in add_cloud_pipelines.
const char* march_pipeline(bool set_sun, bool low) {
    if (low) return set_sun ? MARCH_SET_SUN_LOW_PIPELINE : MARCH_LOW_PIPELINE;
    return set_sun ? MARCH_SET_SUN_PIPELINE : MARCH_PIPELINE;
}

// Leaves its own bindings in place, so whoever runs it must see that the lit renderer is resumed
// before scene drawing goes on. Here that happens once, after the march.
bool run_light_cache_pass(renderer::FrameContext& ctx, CloudRenderState& s) {
    auto it = s.views.find(ctx.camera_index);
    if (it == s.views.end() || !it->second.prepared) return false;
    ViewClouds& v = it->second;
    renderer::Device& dev = ctx.device;
    bind_density(dev, s, v.density_uniform, v.images);
    bind_view(dev, s, v);
    dev.set_pipeline(*ctx.renderer.pipelines().state(light_cache_pipeline(v.low)));
    dev.bind_image(IMAGE_LIGHT_CACHE, v.light_cache, 0, renderer::ImageAccess::Write);
    dev.dispatch(LIGHT_CACHE_GROUPS[0], LIGHT_CACHE_GROUPS[1], LIGHT_CACHE_GROUPS[2]);
    return true;
}

// Cloud shaders sample this copy and not the texture that the scene's colour passes test against.
// The copy was made with the camera's width and height, which the source is expected to share.
bool run_depth_copy(renderer::FrameContext& ctx, CloudRenderState& s) {
    auto it = s.views.find(ctx.camera_index);
    if (it == s.views.end() || !it->second.prepared) return false;
    ctx.device.copy_texture(it->second.depth_id, it->second.depth_copy);
    return true;
}

// Needs the light cache and the depth copy of this frame to be done, but checks only that the view
// was prepared. The order is up to the caller or the graph.
bool run_march(renderer::FrameContext& ctx, CloudRenderState& s) {
    auto it = s.views.find(ctx.camera_index);
    if (it == s.views.end() || !it->second.prepared) return false;
    ViewClouds& v = it->second;
    renderer::Device& dev = ctx.device;
    // Everything is bound again here, so the march does not depend on what the light cache pass or
    // anything between them left bound.
    bind_density(dev, s, v.density_uniform, v.images);
    bind_view(dev, s, v);
    dev.set_pipeline(*ctx.renderer.pipelines().state(march_pipeline(v.set_sun, v.low)));
    dev.bind_texture(UNIT_LIGHT_CACHE, v.light_cache, s.light_cache);
    dev.bind_image(IMAGE_MARCH_COLOR, v.march_rgba, 0, renderer::ImageAccess::Write);
    dev.bind_image(IMAGE_MARCH_DEPTH, v.march_r32, 0, renderer::ImageAccess::Write);
    const auto groups = march_groups(v.march);
    dev.dispatch(groups[0], groups[1], groups[2]);
    // This is what allows the composite to draw. The pass count beside it starts again from zero
    // whenever the view's textures are rebuilt.
    v.ready = true;
    ++v.passes;
    return true;
}

// The same steps as the graph nodes in build, in one call. The three results can be ignored
// because a successful preparation is the only condition they test, and one resume at the end
// covers them all.
bool run_cloud_passes(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, CloudRenderState& s) {
    if (prepare_cloud_view(ctx, lit, s) == nullptr) return false;
    run_light_cache_pass(ctx, s);
    run_depth_copy(ctx, s);
    run_march(ctx, s);
    lit.resume(ctx);
    return true;
}

// Returns false without touching the bindings or the armed flag when something is not ready, so
// another view in the same frame can still try.
bool run_cloud_shadow_pass(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, CloudRenderState& s) {
    const CloudRenderInputs& in = s.in;
    if (!in.present || !in.shadow || !in.seed || !s.shadow_pending) return false;
    const renderer::PipelineState* pipeline = ctx.renderer.pipelines().state(SHADOW_PIPELINE);
    const auto images = density_images(ctx.renderer, in);
    const renderer::TextureHandle map = ctx.renderer.texture_of(in.shadow_image);
    if (pipeline == nullptr || !images || !map.valid()) return false;
    // The dispatch size comes from the asset's description, as a texture handle carries no size
    // here. Only the width is used to count the groups.
    const auto* data = ctx.renderer.assets().texture(in.shadow_image);
    if (data == nullptr) return false;
    // Disarmed only after every check has passed and before any work, so the slice is written at
    // most once between two extracts.
    s.shadow_pending = false;
    renderer::Device& dev = ctx.device;
    ensure_samplers(dev, s);
    // The main camera's record as the app wrote it: the map is the world's, not a view's.
    write(dev, s.shadow_params, bytes_of(in.params));
    write(dev, s.shadow_uniform, bytes_of(*in.shadow));
    bind_density(dev, s, s.shadow_params, *images);
    dev.bind_uniform_buffer(UBO_SHADOW, s.shadow_uniform, 0, sizeof(CloudShadow));
    dev.set_pipeline(*pipeline);
    dev.bind_image(IMAGE_SHADOW, map, 0, renderer::ImageAccess::Write);
    const auto groups = shadow_groups(data->value.desc.width);
    dev.dispatch(groups[0], groups[1], groups[2]);
    ++s.shadow_passes;
    // Progress is recorded against the seed and the slice just dispatched, after the dispatch has
    // been issued.
    if (in.shadow_progress) record_shadow_slice(*in.shadow_progress, *in.seed, in.shadow->slice);
    lit.resume(ctx);
    return true;
}

// True means that pipeline and bindings were changed and the caller has to resume the lit
// renderer. False means nothing was bound.
bool draw_cloud_composite(renderer::FrameContext& ctx, CloudRenderState& s) {
    auto it = s.views.find(ctx.camera_index);
    if (it == s.views.end() || !it->second.ready || !s.in.seed) return false;
    const renderer::PipelineState* composite = ctx.renderer.pipelines().state(COMPOSITE_PIPELINE);
    // Looked up again instead of using the handles kept in the view, so the draw is skipped if an
    // image has become unavailable since the march.
    const auto images = density_images(ctx.renderer, s.in);
    if (composite == nullptr || !images) return false;
    renderer::Device& dev = ctx.device;
    const ViewClouds& v = it->second;
    dev.set_pipeline(*composite);
    bind_density(dev, s, v.density_uniform, *images);
    bind_view(dev, s, v);
    dev.bind_texture(UNIT_LIGHT_CACHE, v.light_cache, s.light_cache);
    dev.bind_texture(UNIT_MARCH_COLOR, v.march_rgba, s.nearest);
    dev.bind_texture(UNIT_MARCH_DEPTH, v.march_r32, s.nearest);
    // Three vertices make one triangle that covers the whole screen, with no vertex buffer to
    // bind.
    dev.draw_procedural(3);
    if (s.in.draw_record) record_composite_draw(*s.in.draw_record, *s.in.seed);
    return true;
}

namespace {

// Resource: the game camera's exposure, for the march's pre-exposed colour.
struct CloudExposure {
    float value = 1.0f;
};

// Without a usable camera the last exposure stays, which is 1 at the start.
void follow_exposure(engine::World& w) {
    const std::optional<float> ev100 = cloud_view_ev100(w);
    if (!ev100) return;
    // Each step of EV100 halves the exposure: EV 0 gives 1 / 1.2, about 0.833, and EV 1 gives 1 /
    // 2.4, about 0.417.
    const float exposure = 1.0f / (1.2f * std::exp2(*ev100));
    // The resource is opened for writing only when the value differs, so a steady exposure does
    // not touch it every update.
    if (w.resource<CloudExposure>().value != exposure) w.resource_mut<CloudExposure>().value = exposure;
}

}  // namespace

// The lit scene's metered value wins over CameraVisuals, but it needs both a LitView and a
// Transform, as the camera's height enters the metering. If either is missing, the camera's own
// setting is used. A world without a Sun is metered with a default one.
std::optional<float> cloud_view_ev100(engine::World& w) {
    const auto cam = visuals::game_camera(w);
    if (!cam) return std::nullopt;
    const auto* lit = w.get<render::LitView>(*cam);
    const auto* t = w.get<visuals::Transform>(*cam);
    if (lit && t) {
        const auto* sun = w.get_resource<render::Sun>();
        return render::lit_scene_light(sun ? *sun : render::Sun{}, *lit, t->translation.y, render::scene_sky(w)).camera.ev100;
    }
    if (const auto* v = w.get<visuals::CameraVisuals>(*cam)) return v->ev100;
    return std::nullopt;
}

// The hooks hold the state through a shared pointer taken here, so they keep using this object.
// Replacing the CloudRenderShared resource later would not redirect them.
void CloudsRenderPlugin::build(engine::App& app) const {
    app.insert_resource(CloudRenderShared{});
    app.insert_resource(CloudExposure{});
    const std::shared_ptr<CloudRenderState> state = app.world().resource<CloudRenderShared>().state;
    app.add_systems(engine::PostUpdate, engine::system("client::clouds::follow_exposure", follow_exposure));
    app::add_render_setup(app, [](renderer::Renderer& r) { add_cloud_pipelines(r); });
    app::add_extract(app, [state](app::ExtractContext& c) {
        CloudRenderInputs& in = state->in;
        const auto* images = c.world.get_resource<CloudImages>();
        const auto* cover = c.world.get_resource<CloudCover>();
        const auto* params = c.world.get_resource<CloudParams>();
        const auto* task = c.world.get_resource<CloudMapTask>();
        in.present = images && cover && params && task;
        // The other fields keep the values of the last frame that had clouds, so the render side
        // has to test present before it trusts them.
        if (!in.present) return;
        in.seed = images->seed;
        // The order is that of the texture units 0 to 7. The cover map at index 4 comes from
        // CloudCover, the rest from CloudImages.
        in.images = {images->detail, images->large, images->medium, images->kinds, cover->image,
                     images->fine,   images->large_occupancy, images->medium_occupancy};
        in.params = *params;
        in.march_divisor = images->values.march_divisor;
        in.exposure = c.world.resource<CloudExposure>().value;
        in.draw_record = task->draw_record.cell;
        in.vram_bytes = images->vram_bytes;
        const auto* shadow = c.world.get_resource<CloudShadow>();
        in.shadow = shadow ? std::optional<CloudShadow>(*shadow) : std::nullopt;
        in.shadow_image = images->shadow;
        const auto* progress = c.world.get_resource<ShadowPassProgress>();
        in.shadow_progress = progress ? progress->cell : nullptr;
        // Armed again on every extract that has a shadow record, and set to false when there is
        // none.
        state->shadow_pending = in.shadow.has_value();
    });
    // After the transmissive surfaces' copy of the scene and before the transparent draws; the
    // nodes' names are their GPU timing spans.
    app::add_lit_setup(app, [state](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        // Each step is its own node, so that each has its GPU span; a view that is not ready runs none.
        const auto report = [&r](const base::Status& added) {
            // A node that the graph refuses is reported as a render error, and setup goes on to
            // the next one.
            if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "clouds: " + added.error().message});
        };
        using renderer::NodeOrder;
        using renderer::Stage;
        // A view whose cloud inputs are not ready runs none of the steps, and leaves no spans.
        const auto prepared = [state](renderer::FrameContext& ctx) {
            // Reads the flag set by the condition of the cloud_light_cache node, so that condition
            // has to be evaluated first for the same camera.
            const auto it = state->views.find(ctx.camera_index);
            return it != state->views.end() && it->second.prepared;
        };
        // Preparation runs in the condition and not in the body, so a view that cannot be prepared
        // skips the node altogether.
        report(r.graph().add(
            "cloud_light_cache", [state](renderer::FrameContext& ctx) { run_light_cache_pass(ctx, *state); },
            NodeOrder{Stage::Main, {"opaque_copy"}, {"transparent"}},
            [state, &lit](renderer::FrameContext& ctx) { return prepare_cloud_view(ctx, lit, *state) != nullptr; }));
        report(r.graph().add(
            "cloud_depth_copy", [state](renderer::FrameContext& ctx) { run_depth_copy(ctx, *state); },
            NodeOrder{Stage::Main, {"cloud_light_cache"}, {"transparent"}}, prepared));
        report(r.graph().add(
            "clouds",
            [state, &lit](renderer::FrameContext& ctx) {
                // This one resume also serves the light cache and depth copy nodes, which do not
                // resume by themselves.
                if (run_march(ctx, *state)) lit.resume(ctx);
            },
            NodeOrder{Stage::Main, {"cloud_depth_copy"}, {"transparent"}}, prepared));
        // Before the opaque surfaces, which the map is to shade.
        report(r.graph().add(
            "cloud_shadow", [state, &lit](renderer::FrameContext& ctx) { run_cloud_shadow_pass(ctx, lit, *state); },
            NodeOrder{Stage::Main, {"depth_copy"}, {"opaque"}},
            [state](renderer::FrameContext&) { return state->in.present && state->in.shadow && state->shadow_pending; }));
        // A copy asked for is read once this frame's eighth of the map is written.
        report(r.graph().add(
            "cloud_shadow_readback", [state](renderer::FrameContext& ctx) { run_shadow_readbacks(ctx, *state); },
            NodeOrder{Stage::Main, {"cloud_shadow"}, {"opaque"}},
            [state](renderer::FrameContext&) {
                // The slot list is shared through the queue, so even the emptiness test takes its
                // lock. It is released before the node's body runs.
                const std::scoped_lock held(state->readbacks->lock);
                return !state->readbacks->slots.empty();
            }));
        // The composite's place among the transparent draws: first under the cloud base, after all of
        // them at or above it (their sort values lie between the two).
        const auto under = [](renderer::FrameContext& ctx) { return composite_sort_value(ctx.camera.pose.position.y) < 0.0f; };
        // Asks for ready rather than prepared: the composite reads the march's textures, which
        // hold this frame's clouds only once the march has been dispatched.
        const auto marched = [state](renderer::FrameContext& ctx) {
            const auto it = state->views.find(ctx.camera_index);
            return it != state->views.end() && it->second.ready;
        };
        // Both composite nodes share this body. Their conditions are opposites, so a view draws at
        // most one of them: a negative sort value picks the node before the transparent draws,
        // zero or more the one after.
        const auto composite = [state, &lit](renderer::FrameContext& ctx) {
            if (draw_cloud_composite(ctx, *state)) lit.resume(ctx);
        };
        // The far storms' composite lies under the clouds' below 200 m and over them from there
        // up; without the weather or its towers it is not in the graph.
        report(r.graph().add("cloud_composite", composite,
                             NodeOrder{.stage = Stage::Main, .after = {"clouds"}, .before = {"transparent"},
                                       .after_if_present = {std::string(weather::far::FAR_COMPOSITE_NODE)}},
                             [under, marched](renderer::FrameContext& ctx) { return marched(ctx) && under(ctx); }));
        report(r.graph().add("cloud_composite_above", composite,
                             NodeOrder{.stage = Stage::Main, .after = {"transparent"},
                                       .before_if_present = {std::string(weather::far::FAR_COMPOSITE_ABOVE_NODE)}},
                             [under, marched](renderer::FrameContext& ctx) { return marched(ctx) && !under(ctx); }));
    });
}

}  // namespace client::clouds
