/*
 * Runs four compute passes per lit camera that turn the prepass depth and normals into ambient
 * occlusion. The plugin's build makes one shared state and hands it to its callbacks: the extract
 * callback sets the on switch, a system in the Last stage picks the settings, and the "ssao" graph
 * node reads both in run. There, prepare_half_ao_textures brings the camera's own uniform and
 * textures up to date before the dispatches. If the chain can't run for a camera, run clears the
 * occlusion instead, so the colour passes still find a filled texture.
 */
#include "client/light/half_ao.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/visuals/profile.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/live.hpp"
#include "engine/stages.hpp"
#include "renderer/renderer.hpp"

namespace client::light {
namespace {

constexpr std::uint32_t UNIFORM_BINDING = 4;
// The first pass binds one image unit per level, units 1 to 4, so this count also fixes that
// pass's bindings.
constexpr std::uint32_t DEPTH_LEVELS = 4;

bool same(float a, float b) { return a == b; }  // NaN differs

// Held by shared pointer in the world resource and in the callbacks, so they all see the same
// object.
struct Shared {
    // Keyed by camera index; an entry appears the first time run gets past its early checks for
    // that camera. HalfAoStats points straight at this map, so it must stay in place.
    std::map<std::uint32_t, HalfAoView> views;
    AoSettings base;      // the plugin's own
    AoSettings settings;  // as the main camera's record asks this frame
    bool on = true;
    // Made on the first run that needs them and shared by all views; only pyramid reads across mip
    // levels.
    renderer::SamplerHandle nearest, pyramid;
};

struct SharedRes {
    std::shared_ptr<Shared> state = std::make_shared<Shared>();
};

// Division rounded up, so a partly covered group still runs: 17 texels in groups of 8 give 24 / 8
// = 3, and 0 gives 0.
std::uint32_t groups(std::uint32_t n, std::uint32_t size) { return (n + size - 1) / size; }

// Leaves the uniform and its buffer alone, so a view that grows back only needs new textures. The
// reset makes a second call do nothing.
void free_textures(renderer::Device& device, HalfAoView& v) {
    if (!v.textures) return;
    for (renderer::TextureHandle t : {v.textures->depth, v.textures->noisy, v.textures->edges, v.textures->ao})
        device.destroy_texture(t);
    v.textures.reset();
}

// The chain writes the whole occlusion texture, so the lit view leaves it unfilled: a frame that
// does not run the chain fills it with 1 itself.
void run(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, Shared& s) {
    const auto prepass = lit.prepass(ctx.camera_index);
    if (!s.on || !prepass || !prepass->normals.valid() || !prepass->ao.valid()) return lit.clear_ao(ctx);
    renderer::PipelineCache& cache = ctx.renderer.pipelines();
    std::array<const renderer::PipelineState*, 4> p{};
    // All four pipelines are checked before the first dispatch, so the chain never runs in part.
    for (std::size_t i = 0; i < p.size(); ++i)
        if ((p[i] = cache.state(HALF_AO_PIPELINES[i])) == nullptr) return lit.clear_ao(ctx);
    renderer::Device& dev = ctx.device;
    HalfAoView& view = s.views[ctx.camera_index];
    // A jittered view turns its sampling pattern each frame, so its history blends more directions.
    prepare_half_ao_textures(view, dev, ctx.camera.width, ctx.camera.height, s.settings, lit.has_jitter(ctx.camera_index));
    if (!view.textures) return lit.clear_ao(ctx);
    if (!s.nearest.valid()) {
        renderer::SamplerDesc d;
        d.min = d.mag = d.mip = renderer::Filter::Nearest;
        d.mipmapped = false;
        d.wrap = renderer::Wrap::ClampToEdge;
        s.nearest = dev.create_sampler(d);
        d.mipmapped = true;
        s.pyramid = dev.create_sampler(d);
    }
    const HalfAoTextures& t = *view.textures;
    const auto g = half_ao_dispatches(ctx.camera.width, ctx.camera.height);
    using renderer::ImageAccess;
    // Bound once; the four passes share it.
    dev.bind_uniform_buffer(UNIFORM_BINDING, view.buffer, 0, 16);
    dev.set_pipeline(*p[0]);
    dev.bind_texture(0, prepass->depth, s.nearest);
    for (std::uint32_t level = 0; level < DEPTH_LEVELS; ++level) dev.bind_image(1 + level, t.depth, level, ImageAccess::Write);
    dev.dispatch(g[0][0], g[0][1], 1);
    dev.set_pipeline(*p[1]);
    dev.bind_texture(0, t.depth, s.pyramid);
    dev.bind_texture(1, prepass->normals, s.nearest);
    dev.bind_image(2, t.noisy, 0, ImageAccess::Write);
    dev.bind_image(3, t.edges, 0, ImageAccess::Write);
    dev.dispatch(g[1][0], g[1][1], 1);
    dev.set_pipeline(*p[2]);
    // The blur reads noisy and writes the separate ao texture, so a texel's neighbours are still
    // unblurred when they are read.
    dev.bind_image(0, t.noisy, 0, ImageAccess::Read);
    dev.bind_image(1, t.edges, 0, ImageAccess::Read);
    dev.bind_image(2, t.ao, 0, ImageAccess::Write);
    dev.dispatch(g[2][0], g[2][1], 1);
    dev.set_pipeline(*p[3]);
    // Here the full-size depth meets the half-size depth and occlusion, and the output is the lit
    // renderer's own texture.
    dev.bind_texture(0, prepass->depth, s.nearest);
    dev.bind_texture(1, t.depth, s.pyramid);
    dev.bind_texture(2, t.ao, s.nearest);
    dev.bind_image(0, prepass->ao, 0, ImageAccess::Write);
    dev.dispatch(g[3][0], g[3][1], 1);
    ++view.runs;
    // The colour passes go on in the camera's target with its inputs bound again.
    lit.resume(ctx);
}

// With a LiveVisuals resource the LitView components are not looked at; without it, the first view
// that states a quality decides. If neither gives one, the base settings hold.
AoSettings settings_asked(engine::World& w, const AoSettings& base) {
    std::optional<visuals::SsaoQuality> q;
    if (const auto* live = w.get_resource<visuals::LiveVisuals>()) {
        q = visuals::ssao_for(live->live, visuals::parts_of(w));
    } else {
        w.each<const render::LitView>([&](engine::Entity, const render::LitView& v) {
            if (!q) q = v.ssao;
        });
    }
    return q ? ao_settings_for(q->level, q->slices, q->samples, base) : base;
}

}  // namespace

std::array<float, 2> quality_samples(const AoSettings& s) {
    switch (s.quality) {
        case AoQuality::Low: return {1.0f, 2.0f};
        case AoQuality::Medium: return {2.0f, 2.0f};
        case AoQuality::High: return {3.0f, 3.0f};
        case AoQuality::Ultra: return {9.0f, 3.0f};
        case AoQuality::Custom: return {static_cast<float>(s.custom_slices), static_cast<float>(s.custom_samples)};
    }
    // Reached only by a value outside the enumerators; it gives the same as High.
    return {3.0f, 3.0f};
}

AoSettings ao_settings_for(std::uint32_t level, std::uint32_t slices, std::uint32_t samples, const AoSettings& base) {
    AoSettings asked = base;
    // Relies on the enumerator order: 0 to 3 are Low to Ultra, and 4 or more becomes Custom.
    asked.quality = level < 4 ? static_cast<AoQuality>(level) : AoQuality::Custom;
    asked.custom_slices = slices;
    asked.custom_samples = samples;
    const auto [s0, t0] = quality_samples(base);
    const auto [s1, t1] = quality_samples(asked);
    // Cost is slices times samples per side. With a High base (3 x 3 = 9), level 0 costs 1 x 2 = 2
    // and is taken, while level 3 costs 9 x 3 = 27 and returns base. Equal cost is taken.
    return s1 * t1 <= s0 * t0 ? asked : base;
}

// Four values of 4 bytes, packed without gaps at offsets 0, 4, 8 and 12; the shader's block must
// keep this order.
std::array<std::uint8_t, 16> encode_half_ao_uniform(const HalfAoUniform& u) {
    std::array<std::uint8_t, 16> out{};
    std::memcpy(&out[0], &u.slice_count, 4);
    std::memcpy(&out[4], &u.samples_per_side, 4);
    std::memcpy(&out[8], &u.object_thickness, 4);
    std::memcpy(&out[12], &u.temporal, 4);
    return out;
}

std::array<std::array<std::uint32_t, 2>, 4> half_ao_dispatches(std::uint32_t width, std::uint32_t height) {
    // Halves rounded up, as in half_ao_size. For 1920 x 1080 the half size is 960 x 540, and the
    // passes get 60 x 34, 120 x 68, 60 x 34 and 120 x 68 groups.
    const std::uint32_t w = width - width / 2, v = height - height / 2;
    const std::array<std::uint32_t, 2> half{groups(w, 8), groups(v, 8)}, blocks{groups(w, 16), groups(v, 16)};
    return {{blocks, half, blocks, {groups(width, 16), groups(height, 16)}}};
}

std::optional<std::array<std::uint32_t, 2>> half_ao_size(std::uint32_t width, std::uint32_t height) {
    const std::array<std::uint32_t, 2> half{width - width / 2, height - height / 2};
    // A side of 8 is the least that holds four mip levels (8, 4, 2, 1). A 15 x 15 view halves to 8
    // and passes; 14 x 14 halves to 7 and gets none.
    if (std::max(half[0], half[1]) < 8) return std::nullopt;
    return half;
}

void prepare_half_ao_textures(HalfAoView& view, renderer::Device& device, std::uint32_t width, std::uint32_t height,
                              const AoSettings& settings, bool temporal) {
    const auto half = half_ao_size(width, height);
    if (!half) {
        free_textures(device, view);
        return;
    }
    const auto [slices, samples] = quality_samples(settings);
    const HalfAoUniform u{slices, samples, settings.object_thickness, temporal ? 1u : 0u};
    // Compares with the values last written, so an unchanged view costs no buffer write. A NaN
    // never equals itself and would be written each time.
    const bool changed = !view.uniform || !same(view.uniform->slice_count, u.slice_count) ||
                         !same(view.uniform->samples_per_side, u.samples_per_side) ||
                         !same(view.uniform->object_thickness, u.object_thickness) || view.uniform->temporal != u.temporal;
    if (changed) {
        view.uniform = u;
        const auto bytes = encode_half_ao_uniform(u);
        if (!view.buffer.valid()) view.buffer = device.create_buffer({renderer::BufferKind::Uniform, 16, true}, bytes);
        else device.update_buffer(view.buffer, 0, bytes);
        ++view.uniform_writes;
    }
    // Comes after the uniform, so a change of quality alone takes effect without remaking
    // textures.
    if (view.textures && view.textures->width == (*half)[0] && view.textures->height == (*half)[1]) return;
    free_textures(device, view);
    const auto make = [&](renderer::PixelFormat f, std::uint32_t levels) {
        return device.create_texture({renderer::TextureKind::Tex2D, f, (*half)[0], (*half)[1], 1, levels});
    };
    view.textures = HalfAoTextures{make(renderer::PixelFormat::R16F, DEPTH_LEVELS), make(renderer::PixelFormat::R16F, 1),
                                   make(renderer::PixelFormat::R32UI, 1), make(renderer::PixelFormat::R16F, 1), (*half)[0],
                                   (*half)[1]};
}

void HalfAoPlugin::build(engine::App& app) const {
    app.insert_resource(SharedRes{});
    const std::shared_ptr<Shared> state = app.world().resource<SharedRes>().state;
    state->base = state->settings = settings;
    // Points into the state that SharedRes keeps alive.
    app.insert_resource(HalfAoStats{&state->views});
    app::add_render_setup(app, [](renderer::Renderer& r) {
        static constexpr std::array<const char*, 4> ENTRIES{"ENTRY_DOWNSAMPLE", "ENTRY_GTAO", "ENTRY_DENOISE",
                                                            "ENTRY_UPSAMPLE"};
        for (std::size_t i = 0; i < ENTRIES.size(); ++i) {
            renderer::PipelineDesc d;
            d.compute = "half_ao.glsl";
            // One shader source serves all four passes; the define picks the entry. ENTRIES must
            // keep the order of HALF_AO_PIPELINES, since run pairs pipelines and dispatches by
            // index.
            d.defines = {{ENTRIES[i], ""}};
            r.pipelines().add(HALF_AO_PIPELINES[i], std::move(d));
        }
    });
    app::add_extract(app, [state](app::ExtractContext& ctx) {
        const auto* switches = ctx.world.get_resource<visuals::FeatureSwitches>();
        // Without a FeatureSwitches resource the pass stays on.
        state->on = switches == nullptr || switches->is_on(visuals::Feature::Ssao);
    });
    // The quality the record in force asks, as the game camera's follows it, or the lit view's
    // of an app without the game's camera; before the frame is extracted and drawn.
    app.add_systems(engine::Last, engine::system("light::half_ao_quality", [state](engine::World& w) {
                                      // Starts from base each frame, so a lowered quality does not
                                      // stick once the request goes away.
                                      state->settings = settings_asked(w, state->base);
                                  }).before_if_present(frame_order::PRESENT_FRAME));
    // Between the prepass (and its depth copy) and the colour passes that read the occlusion; the
    // node's name is its GPU timing span.
    app::add_lit_setup(app, [state](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto added = r.graph().add(
            "ssao", [state, &lit](renderer::FrameContext& ctx) { run(ctx, lit, *state); },
            renderer::NodeOrder{renderer::Stage::Main, {"depth_copy"}, {"opaque"}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "half_ao: " + added.error().message});
        else lit.set_ao_writer(true);
    });
}

}  // namespace client::light
