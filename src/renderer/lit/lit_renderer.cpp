/*
 * Lights cameras on top of a core renderer: shadow maps, sky tables, an environment cube, temporal
 * and edge anti-aliasing, bloom and tone mapping run as nodes of the core's render graph. Each
 * frame, fill collects the lights and prepare_frame settles the CPU side: targets, cascades,
 * caster lists, uniform slots and what is stale, uploaded in three shared buffers. The run methods
 * then draw and dispatch from that state, so prepare_frame has to come before the graph.
 * CameraState holds what must outlive a frame, such as targets, history and the inputs the sky
 * tables were built from. Passes that disturb the open pass or its bindings ahead of the core's
 * own draws restore them through rebind_camera.
 */
#include "renderer/lit/lit_renderer.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "renderer/lit/blocks.hpp"
#include "renderer/lit/jitter.hpp"
#include "renderer/lit/smaa.hpp"
#include "renderer/lit/tonemap_table.hpp"

namespace renderer::lit {
namespace {

namespace vo = view_offsets;
namespace lo = lights_offsets;

// Marks a shadow layer that holds no camera's fitted cascade. No lit camera can have this index,
// so the test for keeping a far cascade fails on such a layer.
constexpr std::uint32_t NO_CAMERA = std::numeric_limits<std::uint32_t>::max();
// Two vec4, the pair that the slot helper in write_post_params fills.
constexpr std::size_t PARAMS_BYTES = 32;
// Per camera: TAA, tone mapping, the first and later bloom steps down, then one per step up.
constexpr std::size_t PARAM_TAA = 0, PARAM_TONEMAP = 1, PARAM_BLOOM_FIRST = 2, PARAM_BLOOM_DOWN = 3, PARAM_BLOOM_UP = 4;
// bloom_chain clamps its levels to this, so the steps up, one fewer than the levels, stay below
// PARAM_ENVIRONMENT.
constexpr std::size_t MAX_BLOOM_LEVELS = 10;
// The blocks follow one another: bloom up from 4, environment from 14, SMAA at 22, which makes 23
// blocks a camera.
constexpr std::size_t PARAM_ENVIRONMENT = PARAM_BLOOM_UP + MAX_BLOOM_LEVELS;  // one per cube level
constexpr std::size_t MAX_ENVIRONMENT_LEVELS = 8;
constexpr std::size_t PARAM_SMAA = PARAM_ENVIRONMENT + MAX_ENVIRONMENT_LEVELS;
constexpr std::size_t PARAMS_PER_CAMERA = PARAM_SMAA + 1;

// Levels of an environment cube of a size: down to 8 x 8.
std::uint32_t environment_levels(std::uint32_t size) {
    // A size of 128 gives five levels: 128, 64, 32, 16 and 8. A size below 16 keeps the single
    // full level.
    std::uint32_t levels = 1;
    while ((size >> levels) >= 8 && levels < MAX_ENVIRONMENT_LEVELS) ++levels;
    return levels;
}
// Per camera: its own view, one per cascade, one per point shadow face.
constexpr std::size_t CASCADE_VIEWS = 1;
// The cascades take slots 1 to 8 (two lights of four), the point faces 9 to 32, so a camera owns
// 33 views.
constexpr std::size_t POINT_VIEWS = CASCADE_VIEWS + MAX_DIRECTIONAL_LIGHTS * MAX_CASCADES;
constexpr std::size_t VIEWS_PER_CAMERA = POINT_VIEWS + MAX_POINT_SHADOWS * 6;

// The generation fills the upper half, so a handle that reuses an index under another generation
// gets a key of its own and does not inherit old flags.
template <typename Tag>
std::uint64_t key_of(Handle<Tag> h) {
    return (std::uint64_t{h.generation} << 32) | h.index;
}

// The view block's 592 bytes at an alignment of 256 take 768. An alignment of 0 returns n and
// avoids the division.
std::size_t round_up(std::size_t n, std::size_t a) { return a == 0 ? n : (n + a - 1) / a * a; }

// Rounds up so that a remainder is still covered: 12 texels take two groups of 8.
std::uint32_t groups(std::uint32_t n) { return (n + 7) / 8; }

// Adds an object's raw bytes; the keys built this way are compared byte by byte to find out
// whether anything changed.
void append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Starts with depth and culling off, so a pass that needs the depth test, such as the sky or the
// SMAA mask, switches it on in its copy.
PipelineDesc fullscreen_desc(const char* fragment, BlendMode blend = BlendMode::Opaque) {
    PipelineDesc d;
    d.vertex = "lit/fullscreen.vert";
    d.fragment = fragment;
    d.depth_fragment = "";
    d.state.depth_test = false;
    d.state.depth_write = false;
    d.state.cull = CullMode::None;
    d.state.blend = blend;
    return d;
}

PipelineDesc compute_desc(const char* file) {
    PipelineDesc d;
    d.compute = file;
    d.depth_fragment = "";
    return d;
}

// The local bounding sphere of a mesh's positions (the first attribute, three floats).
Sphere bounds_of(const MeshData& mesh) {
    // The half diagonal reaches the box's corners, so the sphere encloses the mesh without being
    // the tightest one. A mesh without a box gets radius 0 at the origin, which still counts as a
    // caster: a negative radius is what excludes.
    const std::optional<Aabb> box = mesh_aabb(mesh);
    if (!box) return {};
    return {box->center, glm::length(box->half_extents)};
}

}  // namespace

// Lengths are in metres and coefficients per metre. Two terms thin out with height over 8 km and
// 1.2 km, and the ozone is a tent at 25 km. Together they use all three medium slots that
// lights_block writes, so a fourth term would not reach the shaders.
Atmosphere Atmosphere::earth() {
    Atmosphere a;
    MediumTerm rayleigh;
    rayleigh.scale = 8000.0f;
    rayleigh.scattering = {5.802e-6f, 13.558e-6f, 33.1e-6f};
    MediumTerm mie;
    mie.scale = 1200.0f;
    mie.phase = MediumTerm::Phase::HenyeyGreenstein;
    mie.asymmetry = 0.8f;
    mie.scattering = glm::vec3(3.996e-6f);
    mie.absorption = glm::vec3(4.4e-6f);
    MediumTerm ozone;
    ozone.falloff = MediumTerm::Falloff::Tent;
    ozone.centre = 25000.0f;
    ozone.scale = 15000.0f;
    ozone.phase = MediumTerm::Phase::None;
    ozone.absorption = {0.650e-6f, 1.881e-6f, 0.085e-6f};
    a.medium = {rayleigh, mie, ozone};
    return a;
}

std::array<glm::mat4, 6> point_face_matrices(const glm::vec3& p, float near, float range) {
    // The order +x, -x, +y, -y, +z, -z is the index of the cube's layers: run_point_shadows draws
    // face f into layer cube * 6 + f, and the lights block stores the matrices in the same order.
    static constexpr glm::vec3 DIRS[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The two vertical faces take their up along z, since y would be parallel to the view.
    static constexpr glm::vec3 UPS[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
    // A quarter turn of view at aspect 1 makes the six faces meet without gap or overlap. The far
    // plane is at least twice the near one: near 0.1 with range 0.05 uses 0.2, where the range
    // itself would turn the projection inside out.
    const glm::mat4 proj = projection_matrix(Perspective{1.5707964f, 1.0f, near, std::max(range, near * 2.0f)});
    std::array<glm::mat4, 6> out;
    for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = proj * glm::lookAtRH(p, p + DIRS[i], UPS[i]);
    return out;
}

// EV100 0 gives 1 / 1.2, about 0.83, and each further stop halves it.
float exposure_of(float ev100) { return 1.0f / (1.2f * std::exp2(ev100)); }

float surface_light_share(const std::optional<Atmosphere>& atmosphere, const glm::vec3& direction) {
    // Without an atmosphere there is no horizon to set behind, and a zero direction has no
    // elevation; both keep the full light.
    if (!atmosphere || !(glm::length(direction) > 0.0f)) return 1.0f;
    // The planet's up is the atmosphere's own; the sine of the light's elevation against it.
    const glm::vec3 up = glm::normalize(glm::mat3(atmosphere->transform) * glm::vec3(0.0f, 1.0f, 0.0f));
    // The direction runs away from the light, so it is negated to point at it; the sine is then
    // positive above the horizon.
    const float sine = glm::dot(-glm::normalize(direction), up);
    constexpr float ONE_DEGREE = 0.017452406f;  // sin 1°
    // The light fades over the first degree below the horizon: at 0° the share is 1, half a degree
    // below about 0.5, from one degree on 0.
    return std::clamp(1.0f + sine / ONE_DEGREE, 0.0f, 1.0f);
}

float bloom_blend_factor(const Bloom& b, float level, float max_level) {
    // The level's place in the chain from 0 to 1; a chain of one level has max_level 0 and would
    // divide by it.
    const float m = max_level > 0.0f ? level / max_level : 0.0f;
    // The boost is 0 at the finest level and grows to low_frequency_boost at the coarsest. The
    // curvature has to stay below 1 for the exponent to be finite and positive.
    float boost = (1.0f - std::pow(1.0f - m, 1.0f / (1.0f - b.low_frequency_curvature))) * b.low_frequency_boost;
    boost *= 1.0f - b.intensity;
    // Levels up to high_pass_frequency keep their full weight, which then falls to 0 at twice
    // that. With a frequency of 1 no level is reduced, as m does not pass 1.
    const float high_pass = 1.0f - std::clamp((m - b.high_pass_frequency) / b.high_pass_frequency, 0.0f, 1.0f);
    return (b.intensity + boost) * high_pass;
}

BloomChain bloom_chain(const Bloom& b, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t largest = std::max(width, height);
    // An empty chain, with zero levels, is what the callers treat as bloom being off.
    if (largest == 0 || b.max_mip_dimension < 4) return {};
    // The larger side shrinks to max_mip_dimension, and the min keeps a smaller image from being
    // enlarged: 1920 x 1080 under a limit of 512 starts at 512 x 288.
    const float scale = static_cast<float>(std::min(b.max_mip_dimension, largest)) / static_cast<float>(largest);
    BloomChain c;
    c.width = std::max(1u, static_cast<std::uint32_t>(std::lround(static_cast<float>(width) * scale)));
    c.height = std::max(1u, static_cast<std::uint32_t>(std::lround(static_cast<float>(height) * scale)));
    // A limit of 512 has log2 9 and so asks for 8 levels. At 512 x 288 the smallest would be 4 x
    // 2, which the loop below still accepts.
    const auto log2 = static_cast<std::uint32_t>(std::floor(std::log2(static_cast<float>(b.max_mip_dimension))));
    c.levels = std::min<std::uint32_t>(std::max(log2, 2u) - 1, MAX_BLOOM_LEVELS);
    // Levels stop where the smaller side would drop below two pixels.
    while (c.levels > 1 && (std::min(c.width, c.height) >> (c.levels - 1)) < 2) --c.levels;
    return c;
}

// Makes what does not depend on a camera: pipelines, samplers, neutral textures and graph nodes.
// Camera targets, shadow maps and sky tables are created when a frame first needs them.
LitRenderer::LitRenderer(Renderer& renderer, LitOptions options)
    : renderer_(renderer), device_(renderer.device()), options_(options) {
    fallback_ = FallbackImages::add_to(renderer_.assets());
    // A bound uniform range must start at a multiple of the device's alignment, so each block is
    // padded to a stride and slot n begins at n * stride.
    const std::size_t align = std::max<std::size_t>(device_.limits().uniform_offset_alignment, 16);
    view_stride_ = round_up(vo::SIZE, align);
    lights_stride_ = round_up(lo::SIZE, align);
    params_stride_ = round_up(PARAMS_BYTES, align);

    // Pipelines are registered by name here and looked up again in each pass, because one may not
    // be built yet when a frame first wants it.
    PipelineCache& p = renderer_.pipelines();
    p.add("lit/transmittance", compute_desc("lit/transmittance.comp"));
    p.add("lit/multiscatter", compute_desc("lit/multiscatter.comp"));
    p.add("lit/sky_view", compute_desc("lit/sky_view.comp"));
    p.add("lit/aerial", compute_desc("lit/aerial.comp"));
    p.add("lit/environment", compute_desc("lit/environment.comp"));
    p.add("lit/environment_filter", compute_desc("lit/environment_filter.comp"));
    PipelineDesc sky = fullscreen_desc("lit/sky.frag");
    sky.vertex = "lit/sky.vert";
    // Only where depth was left cleared (0, the far plane) passes.
    sky.state.depth_test = true;
    sky.state.depth_compare = CompareOp::GreaterEqual;
    p.add("lit/sky", sky);
    p.add("lit/taa", fullscreen_desc("lit/taa.frag"));
    p.add("lit/bloom_down", fullscreen_desc("lit/bloom_down.frag"));
    // Each step up draws over the result of a step down in the same target, so it has to blend
    // with it and not replace it.
    p.add("lit/bloom_up", fullscreen_desc("lit/bloom_up.frag", BlendMode::Premultiplied));
    p.add("lit/tonemap", fullscreen_desc("lit/tonemap.frag"));
    // The edge pass marks its edge pixels in a depth mask (1 on an edge, 0 elsewhere); the
    // weights pass, at depth 0, runs only where the mask is above it, so the depth test
    // skips the pixels off every edge before their shader runs.
    PipelineDesc edges = fullscreen_desc("lit/smaa_edges.frag");
    // GL writes no depth while the depth test is off, so the test is on with a comparison that
    // passes everywhere.
    edges.state.depth_test = true;
    edges.state.depth_write = true;
    edges.state.depth_compare = CompareOp::Always;
    p.add("lit/smaa_edges", edges);
    PipelineDesc weights = fullscreen_desc("lit/smaa_weights.frag");
    // Depth writing stays off from fullscreen_desc, so the mask in the shared attachment is tested
    // without being changed.
    weights.state.depth_test = true;
    weights.state.depth_compare = CompareOp::Less;
    p.add("lit/smaa_weights", weights);
    p.add("lit/smaa_blend", fullscreen_desc("lit/smaa_blend.frag"));

    SamplerDesc linear;
    linear.mipmapped = false;
    linear.wrap = Wrap::ClampToEdge;
    linear_clamp_ = device_.create_sampler(linear);
    SamplerDesc nearest = linear;
    nearest.min = nearest.mag = Filter::Nearest;
    nearest_clamp_ = device_.create_sampler(nearest);
    SamplerDesc shadow = linear;
    shadow.compare = CompareOp::GreaterEqual;  // lit where the receiver is at least as near the light
    shadow_sampler_ = device_.create_sampler(shadow);

    // Inputs of features that are off read neutral: unshadowed, black, AO 1.
    neutral_shadow_ = device_.create_texture({TextureKind::Tex2DArray, PixelFormat::Depth32F, 1, 1, 1, 1});
    // Depth 0 is the far plane here, and the shadow sampler's comparison passes for a receiver at
    // any depth at or above it.
    device_.upload_texture(neutral_shadow_, {0, 0, std::vector<std::uint8_t>(4, 0)});
    neutral_color_ = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba16F, 1, 1, 1, 1});
    // Eight bytes are one texel of four half floats.
    device_.upload_texture(neutral_color_, {0, 0, std::vector<std::uint8_t>(8, 0)});
    neutral_volume_ = device_.create_texture({TextureKind::Tex3D, PixelFormat::Rgba16F, 1, 1, 1, 1});
    device_.upload_texture(neutral_volume_, {0, 0, std::vector<std::uint8_t>(8, 0)});
    black_cube_ = device_.create_texture({TextureKind::Cube, PixelFormat::Rgba16F, 1, 1, 6, 1});
    for (std::uint32_t face = 0; face < 6; ++face)
        device_.upload_texture(black_cube_, {0, face, std::vector<std::uint8_t>(8, 0)});
    SamplerDesc mips = linear;
    mips.mipmapped = true;
    mip_clamp_ = device_.create_sampler(mips);
    white_ao_ = device_.create_texture({TextureKind::Tex2D, PixelFormat::R16F, 1, 1, 1, 1});
    device_.upload_texture(white_ao_, {0, 0, {0x00, 0x3C}});  // half 1.0
    white_mask_ = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba8, 1, 1, 1, 1});
    device_.upload_texture(white_mask_, {0, 0, {255, 255, 255, 255}});
    SamplerDesc tiled = linear;
    tiled.wrap = Wrap::Repeat;  // a mask repeats over the world
    mask_sampler_ = device_.create_sampler(tiled);

    using Run = void (LitRenderer::*)(FrameContext&, CameraState&);
    using Wants = std::function<bool(const CameraState&)>;
    RenderGraph<FrameContext>& g = renderer_.graph();
    // Wraps a member function as a graph node. The condition turns away a camera without active
    // state, and the run lambda relies on that when it dereferences state_of unchecked.
    auto add = [&](const char* name, Run run, NodeOrder order, Wants wants) {
        const base::Status added = g.add(
            name, [this, run](FrameContext& ctx) { (this->*run)(ctx, *state_of(ctx.camera_index)); }, std::move(order),
            [this, wants](FrameContext& ctx) {
                const CameraState* s = state_of(ctx.camera_index);
                return s != nullptr && wants(*s);
            });
        // The names are ours and the core's nodes exist: a refusal is a programming error.
        assert(added.has_value());
        // The assert is gone from a release build; stopping here keeps a frame from running
        // without one of its passes.
        if (!added) std::abort();
    };
    auto always = [](const CameraState&) { return true; };
    // The two name lists are the nodes to follow and to precede. This one comes first in the
    // prepass stage because it binds the camera's blocks and textures for the nodes after it.
    add("lit_view", &LitRenderer::run_view, {Stage::Prepass, {}, {}}, always);
    // The shadow and environment nodes follow this one; the environment cube is made from the sky
    // table built here.
    add("atmosphere_luts", &LitRenderer::run_atmosphere_tables, {Stage::Prepass, {"lit_view"}, {}},
        [](const CameraState& s) { return s.settings.atmosphere.has_value(); });
    add("shadows_directional", &LitRenderer::run_shadows, {Stage::Prepass, {"atmosphere_luts"}, {}},
        [](const CameraState& s) { return !s.cascades[0].empty() || !s.cascades[1].empty(); });
    add("lightprobe_environment", &LitRenderer::run_environment, {Stage::Prepass, {"atmosphere_luts"}, {}},
        [](const CameraState& s) { return s.environment_now; });
    // The condition is the same for all cameras, as the point lights and their maps are shared by
    // the frame.
    add("shadows_point", &LitRenderer::run_point_shadows, {Stage::Prepass, {"shadows_directional"}, {}},
        [this](const CameraState&) { return !point_shadowed_.empty(); });
    // Wanted for each lit camera even when nothing samples the copy, because this node also moves
    // drawing from the prepass target to the scene colour.
    add("depth_copy", &LitRenderer::run_depth_copy, {Stage::Main, {"depth_prepass"}, {"opaque"}}, always);
    add("sky", &LitRenderer::run_sky, {Stage::Main, {"opaque"}, {"transparent"}},
        [](const CameraState& s) { return s.settings.atmosphere.has_value(); });
    // Follows the sky so that the copy, which transmissive surfaces look through, already contains
    // it. Without a transmissive mesh in the frame both copies are saved.
    add("opaque_copy", &LitRenderer::run_opaque_copy, {Stage::Main, {"sky"}, {"transmissive", "transparent"}},
        [this](const CameraState&) { return transmission_this_frame_; });
    add("taa", &LitRenderer::run_taa, {Stage::EarlyPost, {}, {}},
        [](const CameraState& s) { return s.settings.taa.has_value(); });
    add("bloom", &LitRenderer::run_bloom, {Stage::Post, {}, {}},
        [](const CameraState& s) { return s.settings.bloom.has_value() && !s.targets.bloom.empty(); });
    add("tonemap", &LitRenderer::run_tonemap, {Stage::Post, {"bloom"}, {}}, always);
    // Works on the tone-mapped image that run_tonemap leaves in the intermediate target; the two
    // agree on that through smaa_ready.
    add("smaa", &LitRenderer::run_smaa, {Stage::Post, {"tonemap"}, {}},
        [this](const CameraState& s) { return smaa_ready(s); });
}

// Opens a lit camera's work in the graph, with its prepass target current and its blocks bound.
void LitRenderer::run_view(FrameContext&, CameraState& s) {
    // AO reads 1 wherever no pass writes it.
    if (!ao_writer_) {
        // A pass with a clear colour and no draws is enough to fill the texture.
        device_.begin_pass({s.targets.ao_fb, s.targets.width, s.targets.height, std::array<float, 4>{1, 1, 1, 1}, std::nullopt});
        device_.end_pass();
    }
    rebind_camera(s);
}

// Does on request what run_view does when there is no AO writer, then reopens the camera's pass,
// which the clear has ended. A camera that is not lit this frame is left alone.
void LitRenderer::clear_ao(FrameContext& ctx) {
    CameraState* s = state_of(ctx.camera_index);
    if (s == nullptr || !s->targets.ao_fb.valid()) return;
    device_.begin_pass({s->targets.ao_fb, s->targets.width, s->targets.height, std::array<float, 4>{1, 1, 1, 1}, std::nullopt});
    device_.end_pass();
    rebind_camera(*s);
}

void LitRenderer::run_depth_copy(FrameContext&, CameraState& s) {
    // Shaders sample the copy because the depth itself stays attached to the scene colour's
    // framebuffer while the colour passes draw.
    device_.copy_texture(s.targets.depth, s.targets.depth_copy);
    // The colour passes draw into the scene colour over the prepass's depth.
    s.current = s.targets.main;
    // Clears colour and leaves depth as it is: the prepass depth is what the colour passes test
    // against. `current` is set first, since rebind_camera picks both the target and the AO
    // texture by it.
    device_.begin_pass({s.targets.main, s.targets.width, s.targets.height, std::array<float, 4>{0, 0, 0, 0}, std::nullopt});
    rebind_camera(s);
}

void LitRenderer::run_opaque_copy(FrameContext&, CameraState& s) {
    // Transmissive surfaces read what stands behind them; they may not read the colour they draw into.
    device_.copy_texture(s.targets.hdr, s.targets.opaque_copy);
    device_.bind_texture(UNIT_OPAQUE_COPY, s.targets.opaque_copy, linear_clamp_);
    device_.copy_texture(s.targets.depth, s.targets.opaque_depth);
    // Nearest, unlike the colour: filtering across an edge would give a depth that belongs to
    // neither surface.
    device_.bind_texture(UNIT_OPAQUE_DEPTH, s.targets.opaque_depth, nearest_clamp_);
}

// Puts the camera's pass and bindings back after work that replaced them; for a camera that is not
// lit this frame it does nothing.
void LitRenderer::resume(FrameContext& ctx) {
    if (CameraState* s = state_of(ctx.camera_index)) rebind_camera(*s);
}

std::optional<PrepassTextures> LitRenderer::prepass(std::uint32_t camera) const {
    // A camera lit in an earlier frame keeps its targets, but no lit pass runs for it now: a pass
    // that took them would draw with another frame's view into targets nothing reads.
    auto it = cameras_.find(camera);
    if (it == cameras_.end() || !it->second.active || !it->second.targets.depth_copy.valid()) return std::nullopt;
    const Targets& t = it->second.targets;
    return PrepassTextures{t.depth_copy, t.normals, t.motion, t.ao};
}

// prepare_frame replaces the camera's target with the prepass one, so the target first asked for
// has to be read from here.
std::optional<LitRenderer::Output> LitRenderer::output(std::uint32_t camera) const {
    auto it = cameras_.find(camera);
    if (it == cameras_.end() || !it->second.active) return std::nullopt;
    return Output{it->second.output, it->second.output_width, it->second.output_height};
}

LitRenderer::~LitRenderer() {
    for (auto& [_, s] : cameras_) {
        free_targets(s.targets);
        // The asset names the cube as an external texture, so its entry goes before the texture it
        // refers to.
        if (s.environment_asset.valid()) renderer_.assets().remove_texture(s.environment_asset);
        device_.destroy_texture(s.sky_view);
        device_.destroy_texture(s.aerial);
        device_.destroy_texture(s.environment);
    }
    // Framebuffers go before the layered texture that they attach.
    for (const ShadowLayers* maps : {&cascade_maps_, &point_maps_}) {
        for (TargetHandle fb : maps->fbs) device_.destroy_render_target(fb);
        device_.destroy_texture(maps->texture);
    }
    for (TextureHandle t : {black_cube_, transmittance_, multiscatter_, tonemap_table_, smaa_area_, neutral_shadow_,
                            neutral_color_, neutral_volume_, white_ao_, white_mask_})
        device_.destroy_texture(t);
    for (BufferHandle b : {view_buffer_, lights_buffer_, params_buffer_}) device_.destroy_buffer(b);
}

// Registers the material and remembers whether it casts and transmits, which flags_of reads back
// for each frame's meshes.
MaterialId LitRenderer::add_material(const LitMaterial& m) {
    const std::string name = lit_pipeline_name(m);
    // Materials with the same pipeline name share one pipeline. It is added when the cache has
    // neither a built state nor an error under that name, so a failed one is not added again with
    // each material.
    if (renderer_.pipelines().status(name) == PipelineStatus::NotReady && renderer_.pipelines().state(name) == nullptr &&
        renderer_.pipelines().error(name) == nullptr)
        renderer_.pipelines().add(name, lit_pipeline_desc(m));
    const MaterialId id = renderer_.assets().add_material(to_material(m, fallback_));
    // A blended material casts no shadow even when its cast_shadows is set.
    casts_[key_of(id)] = m.cast_shadows && m.alpha != AlphaMode::Blend;
    transmits_[key_of(id)] = m.transmission > 0.0f;
    return id;
}

bool LitRenderer::has_jitter(std::uint32_t camera) const {
    auto it = cameras_.find(camera);
    return it != cameras_.end() && it->second.active && it->second.settings.taa.has_value();
}

// Does not ask whether the camera is active: a cube once built still counts while its camera is
// not being lit.
bool LitRenderer::environment_ready(std::uint32_t camera) const {
    auto it = cameras_.find(camera);
    return it != cameras_.end() && it->second.environment_built;
}

std::optional<TextureHandle> LitRenderer::sky_cube(std::uint32_t camera) const {
    auto it = cameras_.find(camera);
    if (it == cameras_.end() || !it->second.environment_built || !it->second.environment.valid()) return std::nullopt;
    return it->second.environment;
}

// Answers when exactly one active camera has a built cube; with two there would be no telling
// which is meant, so the result is empty.
std::optional<TextureId> LitRenderer::sky_cube_asset() const {
    std::optional<TextureId> found;
    for (const auto& [_, s] : cameras_) {
        if (!s.active || !s.environment_built || !s.environment_asset.valid()) continue;
        if (found) return std::nullopt;
        found = s.environment_asset;
    }
    return found;
}

// Null for an unknown camera or a light beyond the limit; an empty list means that the light has
// no cascades there. The next prepare_frame replaces what the pointer shows.
const std::vector<Cascade>* LitRenderer::cascades(std::uint32_t camera, std::uint32_t light) const {
    auto it = cameras_.find(camera);
    if (it == cameras_.end() || light >= MAX_DIRECTIONAL_LIGHTS) return nullptr;
    return &it->second.cascades[light];
}

// A camera lit earlier but not this frame counts as absent, so no pass runs on settings and slots
// left from another frame.
LitRenderer::CameraState* LitRenderer::state_of(std::uint32_t camera) {
    auto it = cameras_.find(camera);
    return it == cameras_.end() || !it->second.active ? nullptr : &it->second;
}

bool LitRenderer::frame(const std::function<void(RenderWorld&, LitWorld&)>& extract) {
    return renderer_.frame([&](RenderWorld& world) { fill(world, extract); });
}

void LitRenderer::extract(const std::function<void(RenderWorld&, LitWorld&)>& extract) {
    renderer_.extract([&](RenderWorld& world) { fill(world, extract); });
}

// The lights are cleared first or they would pile up from frame to frame. The caller's extraction
// comes next, because prepare_frame reads both worlds and redirects the cameras found there.
void LitRenderer::fill(RenderWorld& world, const std::function<void(RenderWorld&, LitWorld&)>& extract) {
    lit_.clear();
    extract(world, lit_);
    prepare_frame(world);
}

void LitRenderer::free_targets(Targets& t) {
    for (TargetHandle fb : {t.main, t.prepass, t.ao_fb, t.history_fb[0], t.history_fb[1], t.ldr_fb, t.edges_fb, t.weights_fb})
        device_.destroy_render_target(fb);
    for (TargetHandle fb : t.bloom_fb) device_.destroy_render_target(fb);
    for (TextureHandle tex : {t.hdr, t.depth, t.depth_copy, t.normals, t.motion, t.ao, t.opaque_copy, t.opaque_depth,
                              t.history[0], t.history[1], t.ldr, t.edges, t.weights, t.edge_mask})
        device_.destroy_texture(tex);
    for (TextureHandle tex : t.bloom) device_.destroy_texture(tex);
    // Back to default values, so the size and validity checks in ensure_targets see that nothing
    // is there.
    t = {};
}

// Keeps a camera's textures while they match its size and settings and otherwise makes the whole
// set again. It reads s.settings, so those must be assigned first.
void LitRenderer::ensure_targets(CameraState& s, std::uint32_t w, std::uint32_t h) {
    Targets& t = s.targets;
    const bool want_taa = s.settings.taa.has_value();
    const bool want_smaa = s.settings.smaa.has_value();
    const BloomChain chain = s.settings.bloom ? bloom_chain(*s.settings.bloom, w, h) : BloomChain{};
    // Compares what exists with what is asked for: TAA shows in the history textures, SMAA in the
    // LDR texture, bloom in its level count and first size. A change in bloom strength alone
    // therefore rebuilds nothing.
    const bool fits = t.width == w && t.height == h && t.history[0].valid() == want_taa && t.ldr.valid() == want_smaa &&
                      t.bloom.size() == chain.levels &&
                      (chain.levels == 0 || t.bloom_sizes.front() == std::pair{chain.width, chain.height});
    if (fits) return;
    free_targets(t);
    // New history textures hold no earlier image; the TAA block tells the shader so through this
    // flag.
    s.history_valid = false;
    t.width = w;
    t.height = h;
    t.hdr = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba16F, w, h, 1, 1});
    t.depth = device_.create_texture({TextureKind::Tex2D, PixelFormat::Depth32F, w, h, 1, 1});
    t.depth_copy = device_.create_texture({TextureKind::Tex2D, PixelFormat::Depth32F, w, h, 1, 1});
    // A refused framebuffer is reported and leaves an invalid handle in its place, so the rest of
    // the set is still made.
    auto fb = [&](FramebufferDesc d) {
        auto r = device_.create_framebuffer(d);
        if (!r) {
            renderer_.report_error({RenderErrorKind::Internal, "lit target: " + r.error().message});
            return TargetHandle{};
        }
        return *r;
    };
    t.normals = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba16F, w, h, 1, 1});
    t.motion = device_.create_texture({TextureKind::Tex2D, PixelFormat::RG16F, w, h, 1, 1});
    t.ao = device_.create_texture({TextureKind::Tex2D, PixelFormat::R16F, w, h, 1, 1});
    t.opaque_copy = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba16F, w, h, 1, 1});
    t.opaque_depth = device_.create_texture({TextureKind::Tex2D, PixelFormat::Depth32F, w, h, 1, 1});
    // The scene colour and the prepass attach the same depth texture, which lets the colour passes
    // test against what the prepass laid down.
    t.main = fb({{{t.hdr}}, Attachment{t.depth}});
    t.prepass = fb({{{t.normals}, {t.motion}}, Attachment{t.depth}});
    t.ao_fb = fb({{{t.ao}}, std::nullopt});
    if (want_taa)
        for (int i = 0; i < 2; ++i) {
            // Two, because a pass may not sample the texture it draws into: one holds the last
            // result while the other is written.
            t.history[i] = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba16F, w, h, 1, 1});
            t.history_fb[i] = fb({{{t.history[i]}}, std::nullopt});
        }
    if (want_smaa) {
        t.ldr = device_.create_texture({TextureKind::Tex2D, PixelFormat::Srgba8, w, h, 1, 1});
        t.edges = device_.create_texture({TextureKind::Tex2D, PixelFormat::RG16F, w, h, 1, 1});
        t.weights = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba8, w, h, 1, 1});
        t.ldr_fb = fb({{{t.ldr}}, std::nullopt});
        // Attached to both framebuffers below: the edge pass writes the mask and the weights pass
        // tests it.
        t.edge_mask = device_.create_texture({TextureKind::Tex2D, PixelFormat::Depth32F, w, h, 1, 1});
        t.edges_fb = fb({{{t.edges}}, Attachment{t.edge_mask}});
        t.weights_fb = fb({{{t.weights}}, Attachment{t.edge_mask}});
        // One table serves all cameras; it is not among the targets and so survives their being
        // made again.
        if (!smaa_area_.valid()) {
            // Our own table of line coverages, for the longest reach any preset searches.
            SmaaAreaTable table = smaa_area_table(SMAA_MAX_REACH);
            smaa_area_ = device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba8, table.side, table.side, 1, 1});
            device_.upload_texture(smaa_area_, {0, 0, std::move(table.rgba)});
        }
    }
    for (std::uint32_t i = 0; i < chain.levels; ++i) {
        // Halves per level but keeps at least one texel: 512 x 288, 256 x 144, 128 x 72 and so on.
        const std::uint32_t lw = std::max(chain.width >> i, 1u), lh = std::max(chain.height >> i, 1u);
        t.bloom.push_back(device_.create_texture({TextureKind::Tex2D, PixelFormat::Rgba16F, lw, lh, 1, 1}));
        t.bloom_fb.push_back(fb({{{t.bloom.back()}}, std::nullopt}));
        t.bloom_sizes.emplace_back(lw, lh);
    }
}

// Makes a layered depth texture with one framebuffer per layer. It grows when more layers are
// asked for and does not shrink; any rebuild loses the depth of every layer.
void LitRenderer::ensure_layers(ShadowLayers& maps, std::uint32_t layers, std::uint32_t size, const char* what) {
    if (layers <= maps.layers && size == maps.size) return;
    // A new size keeps the layer count, so a light coming and going does not make them again.
    layers = std::max(layers, maps.layers);
    for (TargetHandle fb : maps.fbs) device_.destroy_render_target(fb);
    maps.fbs.clear();
    device_.destroy_texture(maps.texture);
    maps.texture = device_.create_texture({TextureKind::Tex2DArray, PixelFormat::Depth32F, size, size, layers, 1});
    // Cascade layers may be kept from one frame to the next, so their records must go with the old
    // texture, or an empty layer would pass for a drawn one. Point shadow layers are redrawn and
    // have no records.
    if (&maps == &cascade_maps_) {  // the new layers hold nothing yet
        layer_keys_.clear();
        layer_drawn_.clear();
    }
    maps.layers = layers;
    maps.size = size;
    for (std::uint32_t i = 0; i < layers; ++i) {
        auto r = device_.create_framebuffer({{}, Attachment{maps.texture, 0, i}});
        if (!r) renderer_.report_error({RenderErrorKind::Internal, std::string(what) + ": " + r.error().message});
        // A failed layer still takes its place, which keeps the index equal to the layer number;
        // draw_casters passes over the invalid handle.
        maps.fbs.push_back(r ? *r : TargetHandle{});
    }
}

// Looks a material up once a frame and answers later meshes from frame_flags_. Materials made by
// add_material have recorded flags; others keep the default for casting.
const LitRenderer::MaterialFlags& LitRenderer::flags_of(MaterialId material) {
    if (const MaterialFlags* f = frame_flags_.find(material)) return *f;
    MaterialFlags f;
    if (auto cast = casts_.find(key_of(material)); cast != casts_.end()) f.casts = cast->second;
    if (auto t = transmits_.find(key_of(material)); t != transmits_.end()) {
        f.transmits = t->second;
    } else if (const Material* app = renderer_.assets().material(material)) {
        // A material the application registered itself has no entry, so its phase tells whether it
        // transmits.
        f.transmits = app->phase == Phase::Transmissive;
    }
    return frame_flags_.put(material, f);
}

// Gives one sphere per mesh at the mesh's own index, because the caster lists name objects by that
// index. A mesh that casts nothing therefore stays in place with radius -1 and is not left out.
std::vector<Sphere> LitRenderer::caster_spheres(const RenderWorld& world) {
    std::vector<Sphere> out(world.meshes.size(), Sphere{glm::vec3(0.0f), -1.0f});
    for (std::size_t i = 0; i < world.meshes.size(); ++i) {
        const ExtractedMesh& m = world.meshes[i];
        if (!m.casts_shadows || !flags_of(m.material).casts) continue;
        // The longest axis of the model matrix, so the scaled sphere still encloses a mesh
        // stretched unevenly: scales of 1, 3 and 2 use 3.
        const float scale = std::max({glm::length(glm::vec3(m.model[0])), glm::length(glm::vec3(m.model[1])),
                                      glm::length(glm::vec3(m.model[2]))});
        // Bounds carried by the mesh instance take the place of those measured from the mesh
        // asset.
        if (m.frozen_bounds) {
            out[i] = {glm::vec3(m.model * glm::vec4(m.frozen_bounds->center, 1.0f)), glm::length(m.frozen_bounds->half_extents) * scale};
            continue;
        }
        // Two caches work here. frame_bounds_ spares repeated meshes the asset lookup within a
        // frame, and mesh_bounds_ keeps measured spheres across frames until the generation or
        // version changes. The first holds pointers into the second, so entries there must not
        // move during the loop.
        const Sphere* const* bounds = frame_bounds_.find(m.mesh);
        if (bounds == nullptr) {
            const Sphere* sphere = nullptr;
            if (const auto* mesh = renderer_.assets().mesh(m.mesh)) {
                MeshBounds& b = mesh_bounds_[m.mesh.index];
                if (b.generation != m.mesh.generation || b.version != mesh->version)
                    b = {m.mesh.generation, mesh->version, bounds_of(mesh->value)};
                sphere = &b.sphere;
            }
            bounds = &frame_bounds_.put(m.mesh, sphere);
        }
        // The mesh is not in the assets: its sphere keeps radius -1, and the null pointer is
        // cached so that the lookup is not repeated this frame.
        if (*bounds == nullptr) continue;
        out[i] = {glm::vec3(m.model * glm::vec4((*bounds)->centre, 1.0f)), (*bounds)->radius * scale};
    }
    return out;
}

// Builds one camera's lights block. It reads the camera's cascades, its environment flags and the
// frame's point shadow lists, so prepare_frame settles those before calling it.
std::vector<std::uint8_t> LitRenderer::lights_block(const CameraState& s, const glm::vec3& camera_position) const {
    // The block starts as zeros, so a feature whose values are not written below reads as off.
    BlockWriter w(lo::SIZE);
    // The frame that builds the cube already counts, as the environment pass runs before the
    // colour passes that read it.
    const bool environment = s.settings.environment && (s.environment_built || s.environment_now);
    w.vec4(lo::AMBIENT, glm::vec4(lit_.ambient, environment ? s.settings.environment->intensity : 0.0f));
    // Lights beyond the limits are dropped in list order, so the first ones win.
    const auto dirs = static_cast<std::uint32_t>(std::min(lit_.directional.size(), MAX_DIRECTIONAL_LIGHTS));
    const auto pts = static_cast<std::uint32_t>(std::min(lit_.points.size(), MAX_POINT_LIGHTS));
    const auto& contact = s.settings.contact_shadows;
    const std::uint32_t steps = contact ? contact->steps : 0u;
    w.uvec4(lo::COUNTS, {dirs, pts, environment ? 1u : 0u, steps});
    float contact_mask = 0.0f;
    // Light 0 adds 1 and light 1 adds 2, so both together give 3; whole numbers this small are
    // exact in a float.
    for (std::uint32_t i = 0; i < dirs; ++i)
        if (lit_.directional[i].contact_shadows) contact_mask += static_cast<float>(1u << i);
    for (std::uint32_t i = 0; i < dirs; ++i) {
        const DirectionalLight& d = lit_.directional[i];
        const std::size_t at = lo::DIRECTIONAL + i * lo::DIR_STRIDE;
        const std::vector<Cascade>& cascades = s.cascades[i];
        // Each light owns four layers whether it uses them or not: light 1 starts at layer 4. A
        // base of -1 means no shadow.
        const float layer = cascades.empty() ? -1.0f : static_cast<float>(i * MAX_CASCADES);
        // The light's direction is the way it travels; the shader gets the way towards it.
        w.vec4(at + lo::DIR_DIRECTION, glm::vec4(-glm::normalize(d.direction), layer));
        w.vec4(at + lo::DIR_COLOR, glm::vec4(d.color * d.illuminance, d.disk_radius));
        // A masked light: the tile's size and its frame, placed by the camera's coordinates so the
        // shader works near the eye. An unmasked light keeps size 0 and samples nothing.
        float mask_size = 0.0f;
        if (d.mask && light_masks_[i].valid() && d.mask->half_extent > 0.0f) {
            // The tile spans the extent both ways: 2 m makes a tile of 4 m.
            mask_size = 2.0f * d.mask->half_extent;
            const glm::vec3 to_light = -glm::normalize(d.direction);
            const MaskFrame f = mask_frame(to_light);
            // Taken in double before wrapping: a camera at 1003 m along an axis with a 4 m tile
            // lands at 3, and single precision would blur that fraction far from the origin.
            const glm::dvec3 c(camera_position);
            w.vec4(at + lo::DIR_MASK_RIGHT, glm::vec4(f.right, wrap_into(glm::dot(c, glm::dvec3(f.right)), mask_size)));
            w.vec4(at + lo::DIR_MASK_UP, glm::vec4(f.up, wrap_into(glm::dot(c, glm::dvec3(f.up)), mask_size)));
        }
        // The sun below the horizon still lights the air (the atmosphere passes take its colour
        // as it is) but no surface: the ground stands between.
        // The shadow's hand-over to the relief map ends at the last cascade's far bound.
        const float last_far = cascades.empty() ? 0.0f : cascades.back().bounds.far;
        w.vec4(at + lo::DIR_DISK,
               glm::vec4(d.disk_intensity, mask_size, surface_light_share(s.settings.atmosphere, d.direction), last_far));
        if (!cascades.empty()) {
            // `shadows` can be dereferenced because prepare_frame fits cascades for a light that
            // has it set and leaves the list empty otherwise. The last value is the map's side in
            // texels.
            w.vec4(at + lo::DIR_SHADOW, {d.shadows->depth_bias, d.shadows->normal_bias,
                                         static_cast<float>(cascades.size()), static_cast<float>(cascade_size_)});
            glm::vec4 far(0.0f), normal_offset(0.0f);
            for (std::size_t c = 0; c < std::min(cascades.size(), MAX_CASCADES); ++c) {
                far[static_cast<int>(c)] = cascades[c].bounds.far;
                w.mat4(at + lo::DIR_CASCADE_MATRIX + c * 64, cascades[c].view_projection);
                // Texels to metres: a bias of 1.5 texels at 0.02 m each gives 0.03 m.
                normal_offset[static_cast<int>(c)] =
                    d.shadows->normal_bias * cascade_texel_width(cascades[c].view_projection, cascade_size_);
            }
            w.vec4(at + lo::DIR_CASCADE_FAR, far);
            w.vec4(at + lo::DIR_CASCADE_NORMAL_OFFSET, normal_offset);
        }
    }
    for (std::uint32_t i = 0; i < pts; ++i) {
        const PointLight& p = lit_.points[i];
        const std::size_t at = lo::POINT + i * lo::POINT_STRIDE;
        // Lumens over the whole sphere: candela = lumens / 4π.
        constexpr float FOUR_PI = 12.566371f;
        w.vec4(at + lo::POINT_POSITION, glm::vec4(p.position, p.range));
        // A lamp of 1256.6 lumens becomes 100 candela.
        w.vec4(at + lo::POINT_COLOR, glm::vec4(p.color * (p.intensity / FOUR_PI), p.radius));
        // The shadow index is the light's place among the shadowed ones and not its light index:
        // if lights 0 and 2 cast, light 2 reads cube 1.
        const auto cube = std::find(point_shadowed_.begin(), point_shadowed_.end(), i);
        if (cube == point_shadowed_.end()) {
            w.vec4(at + lo::POINT_SHADOW, {0.0f, 0.0f, 0.0f, -1.0f});
            continue;
        }
        w.vec4(at + lo::POINT_SHADOW, {p.shadows->depth_bias, p.shadows->normal_bias, p.shadows->near,
                                       static_cast<float>(cube - point_shadowed_.begin())});
    }
    // The mask is zeroed along with the steps, so no light asks for contact shadows that would
    // take none.
    w.vec4(lo::POINT_SHADOW_INFO, {static_cast<float>(options_.point_shadow_size), contact ? contact->thickness : 0.0f,
                                   contact ? contact->length : 0.0f, steps > 0 ? contact_mask : 0.0f});
    // At most four lights of six faces each, as prepare_frame stops adding shadowed lights at
    // MAX_POINT_SHADOWS.
    for (std::size_t f = 0; f < point_faces_.size(); ++f) w.mat4(lo::POINT_FACES + f * 64, point_faces_[f]);
    if (const auto& a = s.settings.atmosphere) {
        const std::size_t at = lo::ATMOSPHERE;
        // The last value switches the atmosphere on; without one the zero the block began with
        // stays.
        w.vec4(at + lo::ATM_PLANET, {a->bottom_radius, a->top_radius, a->reach, 1.0f});
        w.vec4(at + lo::ATM_GROUND, glm::vec4(a->ground_albedo, 0.0f));
        for (std::size_t t = 0; t < std::min<std::size_t>(a->medium.size(), 3); ++t) {
            const MediumTerm& m = a->medium[t];
            const std::size_t tat = at + lo::ATM_TERMS + t * lo::ATM_TERM_STRIDE;
            const bool tent = m.falloff == MediumTerm::Falloff::Tent;
            // An exponential term stores the reciprocal of its scale, 8000 m as 0.000125, with a
            // floor of 1 m against division by zero. A tent stores 0 here and gives its centre and
            // scale in the third vector.
            w.vec4(tat, glm::vec4(m.scattering, tent ? 0.0f : 1.0f / std::max(m.scale, 1.0f)));
            w.vec4(tat + 16, glm::vec4(m.absorption, m.asymmetry));
            w.vec4(tat + 32, {tent ? 1.0f : 0.0f, m.centre, m.scale, static_cast<float>(m.phase)});
        }
        // The setting places the planet in the world; the shader needs the way back, from world to
        // planet.
        w.mat4(at + lo::ATM_TO_LOCAL, glm::inverse(a->transform));
    }
    // The writer is about to go away, so its buffer is handed over and not copied.
    return std::move(w.bytes());
}

// Fills the camera's small blocks for the fullscreen passes. prepare_frame must already have set
// params_slot and grown params_bytes_ to include them, as the slot helper writes straight into
// that memory.
void LitRenderer::write_post_params(CameraState& s) {
    auto slot = [&](std::size_t i, glm::vec4 a, glm::vec4 b = glm::vec4(0.0f)) {
        BlockWriter w(PARAMS_BYTES);
        w.vec4(0, a);
        w.vec4(16, b);
        std::memcpy(params_bytes_.data() + (s.params_slot + i) * params_stride_, w.bytes().data(), PARAMS_BYTES);
    };
    // Tells the TAA pass whether there is an earlier image to blend with.
    slot(PARAM_TAA, {s.history_valid ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f});
    if (s.environment_size > 0) {
        const std::uint32_t levels = environment_levels(s.environment_size);
        // Each level's block holds its place in the chain: five levels get 0, 0.25, 0.5, 0.75 and
        // 1. A single level gets 0, since it would divide by zero.
        for (std::uint32_t i = 0; i < levels; ++i)
            slot(PARAM_ENVIRONMENT + i, {levels > 1 ? float(i) / float(levels - 1) : 0.0f, float(s.environment_size), 0.0f, 0.0f});
    }
    float bloom0 = 0.0f;
    if (const auto& b = s.settings.bloom; b && !s.targets.bloom.empty()) {
        const auto levels = static_cast<float>(s.targets.bloom.size());
        const float knee = b->threshold * 0.5f;
        // The third value sets the first step down apart from the later ones, which carry 0 there.
        slot(PARAM_BLOOM_FIRST, {b->threshold, knee, 1.0f, 0.0f});
        slot(PARAM_BLOOM_DOWN, {b->threshold, knee, 0.0f, 0.0f});
        // Step i reads level i + 1 and blends it onto level i, so it takes the factor of the level
        // it reads, and there is one step fewer than levels.
        for (std::size_t i = 0; i + 1 < s.targets.bloom.size(); ++i)
            slot(PARAM_BLOOM_UP + i, {0.0f, 0.0f, 0.0f, bloom_blend_factor(*b, static_cast<float>(i + 1), levels - 1.0f)});
        // The finest level is not blended by a step up; the tone mapping pass adds it to the scene
        // with this factor. Without bloom it stays 0.
        bloom0 = bloom_blend_factor(*b, 0.0f, levels - 1.0f);
    }
    if (const auto& smaa = s.settings.smaa) {
        const SmaaParameters p = smaa_parameters(smaa->preset);
        slot(PARAM_SMAA, {p.threshold, static_cast<float>(p.reach), p.corner_rounding, 0.0f});
    }
    slot(PARAM_TONEMAP, {bloom0, s.settings.tonemap ? 1.0f : 0.0f, s.settings.tonemap && s.settings.tonemap->deband ? 1.0f : 0.0f,
                         TONEMAP_LOG2_LOW},
         {TONEMAP_LOG2_HIGH, smaa_ready(s) ? 1.0f : 0.0f, 0.0f, 0.0f});
}

// Decides whether a cascade is redrawn this frame. The two nearest are due each frame, and so are
// all of them with a period of 0 or 1.
bool far_cascade_due(std::size_t cascade, std::uint64_t frame, std::uint32_t period) {
    if (cascade < 2 || period <= 1) return true;
    // Cascade 2 on even frames, cascade 3 on odd ones, so the two never share a frame.
    const std::uint64_t every = cascade == 2 || period < 4 ? 2 : 4;
    return (frame + (cascade == 2 ? 0 : 1)) % every == 0;
}

// One pipeline variant serves the whole frame, so a single point light or one camera with contact
// shadows or TAA is enough to need the full shaders.
bool quiet_frame(const LitWorld& lit) {
    return lit.points.empty() && std::none_of(lit.cameras.begin(), lit.cameras.end(), [](const LitCamera& c) {
               return (c.contact_shadows && c.contact_shadows->steps > 0) || c.taa.has_value();
           });
}

// These defines belong to the conditions quiet_frame tests, with motion dropped because TAA is
// absent; a change to one side needs the same on the other.
PipelineDesc quiet_frame_pipeline(PipelineDesc desc) {
    desc.defines.push_back({"PBR_NO_POINT_LIGHTS", ""});
    desc.defines.push_back({"PBR_NO_CONTACT_SHADOWS", ""});
    desc.defines.push_back({"PREPASS_NO_MOTION", ""});
    return desc;
}

bool two_cascade_frame(const LitWorld& lit) {
    // Lights past the limit are not drawn, so their cascade counts do not matter. A frame without
    // directional lights passes too.
    const std::size_t lights = std::min(lit.directional.size(), MAX_DIRECTIONAL_LIGHTS);
    return std::all_of(lit.directional.begin(), lit.directional.begin() + static_cast<std::ptrdiff_t>(lights),
                       [](const DirectionalLight& d) { return !d.shadows || d.shadows->cascades.count <= TWO_CASCADES; });
}

bool one_light_frame(const LitWorld& lit) { return lit.directional.size() <= 1; }

// The tags are joined in a fixed order, and the result is looked up as a name. frame_variants has
// to yield the same strings, so both must keep one order.
std::string frame_variant(const LitWorld& lit) {
    std::string suffix = quiet_frame(lit) ? QUIET_FRAME_VARIANT : "";
    if (two_cascade_frame(lit)) suffix += TWO_CASCADE_VARIANT;
    if (one_light_frame(lit)) suffix += ONE_LIGHT_VARIANT;
    return suffix;
}

// Lists every combination of tags, with the empty suffix first.
std::vector<std::string> frame_variants() {
    std::vector<std::string> out;
    // Each bit of the choice takes one tag: with three tags, choice 5 is binary 101 and joins tags
    // 0 and 2.
    for (std::size_t choice = 0; choice < (std::size_t{1} << FRAME_VARIANT_TAGS.size()); ++choice) {
        std::string suffix;
        for (std::size_t t = 0; t < FRAME_VARIANT_TAGS.size(); ++t)
            if ((choice >> t) & 1u) suffix += FRAME_VARIANT_TAGS[t];
        out.push_back(std::move(suffix));
    }
    return out;
}

PipelineDesc frame_variant_pipeline(PipelineDesc desc, std::string_view suffix) {
    // No tag is a part of another, so each is found as itself.
    if (suffix.find(QUIET_FRAME_VARIANT) != std::string_view::npos) desc = quiet_frame_pipeline(std::move(desc));
    if (suffix.find(TWO_CASCADE_VARIANT) != std::string_view::npos)
        desc.defines.push_back({"SHADOW_CASCADES", std::to_string(TWO_CASCADES)});
    if (suffix.find(ONE_LIGHT_VARIANT) != std::string_view::npos) desc.defines.push_back({"DIRECTIONAL_LIGHTS", "1"});
    return desc;
}

// Settles a frame on the CPU before any pass runs. Shared things come first: variant, casters,
// point lights and shadow map size. Then each lit camera gets its targets, cascades and uniform
// slots, and the filled buffers are uploaded once. Within a camera the order matters, as later
// blocks read what earlier steps decided.
void LitRenderer::prepare_frame(RenderWorld& world) {
    world_ = &world;
    renderer_.set_pipeline_variant(frame_variant(lit_));
    // The cameras lit this frame are switched on again below. The others keep their textures but
    // are passed over by the graph nodes.
    for (auto& [_, s] : cameras_) s.active = false;
    // Both caches answer for one frame, since materials and meshes can change between frames.
    frame_flags_.next_frame();
    frame_bounds_.next_frame();
    spheres_ = caster_spheres(world);
    transmission_this_frame_ = std::any_of(world.meshes.begin(), world.meshes.end(),
                                           [&](const ExtractedMesh& m) { return flags_of(m.material).transmits; });
    const std::vector<Sphere>& spheres = spheres_;
    casters_.clear();
    point_shadowed_.clear();
    point_faces_.clear();
    for (std::uint32_t i = 0; i < std::min(lit_.points.size(), MAX_POINT_LIGHTS); ++i) {
        const PointLight& p = lit_.points[i];
        // The first four lights that cast get a cube; later ones still shine, without a shadow.
        if (!p.shadows || point_shadowed_.size() == MAX_POINT_SHADOWS) continue;
        point_shadowed_.push_back(i);
        // Appended in step with point_shadowed_, so the faces of cube k start at 6 * k.
        for (const glm::mat4& m : point_face_matrices(p.position, p.shadows->near, p.range)) point_faces_.push_back(m);
    }
    if (!point_shadowed_.empty())
        ensure_layers(point_maps_, static_cast<std::uint32_t>(point_shadowed_.size() * 6), options_.point_shadow_size,
                      "point shadow map");

    // Runs over both slots and not just the lights present, so the mask of a light that is gone is
    // cleared.
    for (std::size_t li = 0; li < MAX_DIRECTIONAL_LIGHTS; ++li) {
        const bool masked = li < lit_.directional.size() && lit_.directional[li].mask;
        light_masks_[li] = masked ? renderer_.texture_of(lit_.directional[li].mask->image) : TextureHandle{};
    }

    std::size_t views = 0, lights = 0, params = 0;
    std::uint32_t shadow_layers = 0;
    // Layers are counted up to the last light that casts, because a light's layers start at its
    // index times four: if light 1 alone casts, there are still 8.
    for (std::size_t li = 0; li < std::min(lit_.directional.size(), MAX_DIRECTIONAL_LIGHTS); ++li)
        if (lit_.directional[li].shadows) shadow_layers = static_cast<std::uint32_t>((li + 1) * MAX_CASCADES);
    // The frame's size, within what every GL 4.5 device can make.
    constexpr std::uint32_t MAX_SHADOW_MAP_SIZE = 16384;
    // A size given for the frame goes before the one in the options.
    cascade_size_ = std::min(lit_.shadow_map_size > 0 ? lit_.shadow_map_size : options_.shadow_map_size, MAX_SHADOW_MAP_SIZE);
    if (shadow_layers > 0) ensure_layers(cascade_maps_, shadow_layers, cascade_size_, "shadow map");

    for (const LitCamera& lc : lit_.cameras) {
        if (lc.camera >= world.cameras.size()) continue;
        ExtractedCamera& cam = world.cameras[lc.camera];
        // A camera with no pixels (a window with a zero side) has nothing to light, and targets
        // of no texels cannot be made: it draws as the core's camera, which covers nothing.
        if (cam.width == 0 || cam.height == 0) continue;
        CameraState& s = cameras_[lc.camera];
        // Read before the settings are replaced, as it is about the previous frame.
        const bool had_taa = s.settings.taa.has_value();
        s.settings = lc;
        s.active = true;
        // History is dropped when TAA is off, asks for a reset or has just been switched on; what
        // is stored would then be an old image or none.
        if (!lc.taa || lc.taa->reset || !had_taa) s.history_valid = false;
        ensure_targets(s, cam.width, cam.height);
        // The caller's target is kept for the last pass, and the core is sent to the prepass
        // target in its place.
        s.output = cam.target;
        s.output_width = cam.width;
        s.output_height = cam.height;
        cam.target = s.targets.prepass;
        s.current = s.targets.prepass;
        cam.clear_color = std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f};

        const float aspect = cam.height == 0 ? 1.0f : static_cast<float>(cam.width) / static_cast<float>(cam.height);
        const Projection projection = with_aspect(cam.projection, aspect);
        const glm::mat4 view = view_matrix(cam.pose);
        const glm::mat4 unjittered = projection_matrix(projection);
        // The offset follows the camera's own frame count, so each camera runs through the whole
        // pattern whatever the others do.
        const glm::vec2 jitter = lc.taa ? taa_jitter(s.frame) : glm::vec2(0.0f);
        const glm::mat4 proj = jittered(unjittered, jitter, cam.width, cam.height);
        const glm::mat4 vp = proj * view;
        const glm::mat4 unjittered_vp = unjittered * view;
        // Without history the previous matrix is made equal to this one, so the camera contributes
        // no motion.
        if (!s.history_valid) s.previous_view_projection = unjittered_vp;

        // Cascades follow the camera; they need a perspective to slice.
        const auto* perspective = std::get_if<Perspective>(&projection);
        // Cameras share the cascade layers, so a layer can stay over to the next frame when one
        // camera alone is lit.
        const bool staggered = lc.far_cascade_period > 1 && lit_.cameras.size() == 1;
        for (std::size_t li = 0; li < MAX_DIRECTIONAL_LIGHTS; ++li) {
            // Moved out before clearing: a far cascade that is not due is put back from here.
            std::vector<Cascade> previous = std::move(s.cascades[li]);
            s.cascades[li].clear();
            // Leaving the list empty is how the rest of the code knows that there are no cascades;
            // an orthographic camera ends here too.
            if (li >= lit_.directional.size() || !lit_.directional[li].shadows || perspective == nullptr) continue;
            const DirectionalLight& d = lit_.directional[li];
            const auto bounds = cascade_bounds(d.shadows->cascades);
            const std::vector<Sphere> in_light = to_light_space(d.direction, spheres);
            s.cascades[li] = fit_cascades(bounds, glm::inverse(view), perspective->fov_y, aspect, d.direction,
                                          cascade_size_, in_light);
            for (std::size_t c = 0; c < s.cascades[li].size(); ++c) {
                const std::size_t layer = li * MAX_CASCADES + c;
                // A cascade is kept if it is not due and its layer really holds it: last drawn for
                // this camera, with exactly the earlier matrix, and between the same bounds.
                // run_shadows writes that record, so a cascade fitted but not drawn fails the
                // comparison and is drawn now.
                if (staggered && !far_cascade_due(c, s.frame, lc.far_cascade_period) && c < previous.size() &&
                    layer < layer_drawn_.size() && layer_drawn_[layer].first == lc.camera &&
                    layer_drawn_[layer].second == previous[c].view_projection &&
                    previous[c].bounds.near == s.cascades[li][c].bounds.near &&
                    previous[c].bounds.far == s.cascades[li][c].bounds.far) {
                    // Kept: the layer's depth and the matrix it was drawn with; no draws this frame.
                    s.cascades[li][c] = previous[c];
                    continue;
                }
                // Kept cascades get no list, and run_shadows draws from the lists alone.
                CasterList list{lc.camera, static_cast<std::uint32_t>(li), static_cast<std::uint32_t>(c), {}};
                list.objects = cascade_casters_in_light_space(s.cascades[li][c], in_light);
                casters_.push_back(std::move(list));
            }
        }

        // The camera's first view in the shared buffer; a second camera starts at 33.
        s.view_slot = views;
        views += VIEWS_PER_CAMERA;
        // Growing fills the new bytes with zeros, so slots of absent cascades and faces hold no
        // leftovers.
        view_bytes_.resize(views * view_stride_);
        BlockWriter vw(vo::SIZE);
        vw.mat4(vo::VIEW, view);
        vw.mat4(vo::PROJECTION, proj);
        vw.mat4(vo::VIEW_PROJECTION, vp);
        vw.vec4(vo::CAMERA_POSITION, glm::vec4(cam.pose.position, 1.0f));
        vw.mat4(vo::INVERSE_VIEW, glm::inverse(view));
        vw.mat4(vo::INVERSE_PROJECTION, glm::inverse(proj));
        vw.mat4(vo::INVERSE_VIEW_PROJECTION, glm::inverse(vp));
        // This matrix and the next are both without jitter, so comparing them gives real movement
        // and not the sub-pixel shift.
        vw.mat4(vo::PREVIOUS_VIEW_PROJECTION, s.previous_view_projection);
        vw.mat4(vo::UNJITTERED_VIEW_PROJECTION, unjittered_vp);
        vw.vec4(vo::VIEWPORT, {0.0f, 0.0f, static_cast<float>(cam.width), static_cast<float>(cam.height)});
        // With TAA the mip bias is -1, which picks sharper texture levels for the accumulation to
        // smooth. Time wraps each hour, because a float loses fine steps as it grows.
        vw.vec4(vo::EXPOSURE, {lc.ev100, exposure_of(lc.ev100), lc.taa ? -1.0f : 0.0f, std::fmod(lit_.time, 3600.0f)});
        vw.vec4(vo::JITTER, glm::vec4(jitter, s.previous_jitter));
        vw.uvec4(vo::FRAME, {static_cast<std::uint32_t>(s.frame), 0u, 0u, 0u});
        std::memcpy(view_bytes_.data() + s.view_slot * view_stride_, vw.bytes().data(), vo::SIZE);
        // A light's view fills just the matrices and the exposure; the rest of its block stays
        // zero.
        auto shadow_view = [&](std::size_t slot, const glm::mat4& m) {
            BlockWriter cw(vo::SIZE);
            cw.mat4(vo::VIEW_PROJECTION, m);
            cw.mat4(vo::INVERSE_VIEW_PROJECTION, glm::inverse(m));
            cw.vec4(vo::EXPOSURE, {lc.ev100, exposure_of(lc.ev100), 0.0f, 0.0f});
            std::memcpy(view_bytes_.data() + (s.view_slot + slot) * view_stride_, cw.bytes().data(), vo::SIZE);
        };
        // Cascade 2 of light 1 lands in slot 1 + 4 + 2 = 7, the sum run_shadows forms again from
        // its layer number.
        for (std::size_t li = 0; li < MAX_DIRECTIONAL_LIGHTS; ++li)
            for (std::size_t c = 0; c < s.cascades[li].size(); ++c)
                shadow_view(CASCADE_VIEWS + li * MAX_CASCADES + c, s.cascades[li][c].view_projection);
        for (std::size_t f = 0; f < point_faces_.size(); ++f) shadow_view(POINT_VIEWS + f, point_faces_[f]);

        // The environment cube: made from the atmosphere in frames whose flag is set.
        s.environment_now = false;
        if (lc.environment && lc.atmosphere) {
            bool regenerate = lc.environment->regenerate;
            if (environment_hook_) environment_hook_(lc.camera, regenerate);
            const std::uint32_t size = lc.environment->size;
            // A texture's size is fixed, so another size means a new cube, a new asset entry and a
            // build whatever the flag says.
            if (s.environment_size != size) {
                device_.destroy_texture(s.environment);
                const TextureDesc desc{TextureKind::Cube, PixelFormat::Rgba16F, size, size, 6, environment_levels(size)};
                s.environment = device_.create_texture(desc);
                s.environment_size = size;
                s.environment_built = false;
                if (s.environment_asset.valid()) renderer_.assets().remove_texture(s.environment_asset);
                TextureData asset;
                asset.desc = desc;
                // The asset refers to the cube without owning pixel data, which gives it a
                // TextureId like any other texture.
                asset.external = s.environment;
                s.environment_asset = renderer_.assets().add_texture(std::move(asset));
            }
            const PipelineCache& pc = renderer_.pipelines();
            // Waits for the pipelines because run_environment uses two of them unchecked and reads
            // the table the third one makes.
            s.environment_now = (regenerate || !s.environment_built) && pc.state("lit/environment") != nullptr &&
                                pc.state("lit/environment_filter") != nullptr && pc.state("lit/sky_view") != nullptr;
        }

        // Comes after the cascades and environment_now, as lights_block reads both.
        s.lights_slot = lights++;
        lights_bytes_.resize(lights * lights_stride_);
        const std::vector<std::uint8_t> lb = lights_block(s, cam.pose.position);
        std::memcpy(lights_bytes_.data() + s.lights_slot * lights_stride_, lb.data(), lb.size());

        // The sky-view table and the aerial volume are made from the lights, the medium and the
        // eye, and the volume from the view's turn too: made again once one of them moved far
        // enough to show.
        if (lc.atmosphere) {
            s.sky_now = sky_inputs(*lc.atmosphere, lit_.directional, MAX_DIRECTIONAL_LIGHTS, cam.pose.position);
            s.rays_now = froxel_rays(*lc.atmosphere, projection, cam.pose.rotation);
        }
        // Nothing built yet counts as stale. run_atmosphere_tables can still set these flags
        // itself when the medium has changed.
        s.sky_dirty = lc.atmosphere && (!s.sky_built || sky_table_stale(*s.sky_built, s.sky_now));
        s.aerial_dirty = lc.atmosphere && (!s.aerial_built || sky_table_stale(s.aerial_built->first, s.sky_now) ||
                                           froxels_stale(s.aerial_built->second, s.rays_now));

        // The buffer is grown before the call that writes into it.
        s.params_slot = params;
        params += PARAMS_PER_CAMERA;
        params_bytes_.resize(params * params_stride_);
        write_post_params(s);

        // Stored after this frame's block was written, so the block carried the last frame's
        // values and the next one will carry these.
        s.previous_view_projection = unjittered_vp;
        s.previous_jitter = jitter;
        // Moves on both the jitter pattern and the turn of the far cascades.
        ++s.frame;
    }
    // Runs before any shadow pass reads the lists, so a change the hook makes to them takes effect
    // this frame.
    if (caster_hook_) caster_hook_(casters_);

    // Sends a whole frame's blocks in one update. A buffer that is too small is replaced by one of
    // at least twice the capacity, so a slowly growing camera count does not remake it each time.
    // No lit cameras means no bytes and no upload.
    auto upload = [&](BufferHandle& b, std::size_t& capacity, const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty()) return;
        if (!b.valid() || bytes.size() > capacity) {
            device_.destroy_buffer(b);
            capacity = std::max(bytes.size(), capacity * 2);
            b = device_.create_buffer({BufferKind::Uniform, capacity, true}, {});
        }
        device_.update_buffer(b, 0, bytes);
    };
    upload(view_buffer_, view_capacity_, view_bytes_);
    upload(lights_buffer_, lights_capacity_, lights_bytes_);
    upload(params_buffer_, params_capacity_, params_bytes_);
    // Emptied so that the next frame's growth starts from zeroed memory; the vectors keep their
    // capacity.
    view_bytes_.clear();
    lights_bytes_.clear();
    params_bytes_.clear();

    // One table serves every camera: the first graded camera's grading wins, and the table is
    // baked again only when that grading changed. Another camera's grading is not baked, or
    // two gradings would take the table in turns, one bake a frame.
    // A camera skipped this frame (none to draw, or no pixels) grades nothing.
    const auto graded = std::find_if(lit_.cameras.begin(), lit_.cameras.end(), [&world](const LitCamera& lc) {
        return lc.tonemap.has_value() && lc.camera < world.cameras.size() && world.cameras[lc.camera].width != 0 &&
               world.cameras[lc.camera].height != 0;
    });
    if (graded != lit_.cameras.end() && !(tonemap_grading_ && *tonemap_grading_ == graded->tonemap->grading)) {
        if (!tonemap_table_.valid())
            tonemap_table_ = device_.create_texture({TextureKind::Tex3D, PixelFormat::Rgba16F, TONEMAP_TABLE_SIZE,
                                                     TONEMAP_TABLE_SIZE, TONEMAP_TABLE_SIZE, 1});
        device_.upload_texture(tonemap_table_, {0, 0, bake_tonemap_table(graded->tonemap->grading)});
        // Remembered so that later frames with the same grading skip the bake.
        tonemap_grading_ = graded->tonemap->grading;
        ++counters_.tonemap_bakes;
    }
}

// Reopens the camera's current target without clearing and binds its blocks and all shared
// textures. Features that are off or not built yet get neutral textures, so shaders can sample
// each unit without asking. What a pass bound to these units before is replaced.
void LitRenderer::rebind_camera(CameraState& s) {
    device_.begin_pass({s.current, s.targets.width, s.targets.height, std::nullopt, std::nullopt});
    device_.bind_uniform_buffer(VIEW_BINDING, view_buffer_, s.view_slot * view_stride_, vo::SIZE);
    device_.bind_uniform_buffer(FRAME_BINDING, lights_buffer_, s.lights_slot * lights_stride_, lo::SIZE);
    const bool shadows = !s.cascades[0].empty() || !s.cascades[1].empty();
    device_.bind_texture(UNIT_SHADOW_CASCADES, shadows ? cascade_maps_.texture : neutral_shadow_, shadow_sampler_);
    device_.bind_texture(UNIT_POINT_SHADOWS, point_shadowed_.empty() ? neutral_shadow_ : point_maps_.texture, shadow_sampler_);
    // The tables do not exist until their first build; until then a camera with an atmosphere
    // reads black.
    const bool sky = s.settings.atmosphere.has_value() && transmittance_.valid() && s.sky_view.valid();
    device_.bind_texture(UNIT_TRANSMITTANCE, sky ? transmittance_ : neutral_color_, linear_clamp_);
    device_.bind_texture(UNIT_SKY_VIEW, sky ? s.sky_view : neutral_color_, linear_clamp_);
    device_.bind_texture(UNIT_AERIAL, sky && s.aerial.valid() ? s.aerial : neutral_volume_, linear_clamp_);
    const bool environment = s.settings.environment && (s.environment_built || s.environment_now);
    device_.bind_texture(UNIT_ENVIRONMENT, environment ? s.environment : black_cube_, mip_clamp_);
    // The AO texture is written between the prepass and the colour passes; only those read it.
    const bool colour_passes = s.current == s.targets.main;
    device_.bind_texture(UNIT_AO, colour_passes ? s.targets.ao : white_ao_, linear_clamp_);
    device_.bind_texture(UNIT_DEPTH_COPY, s.targets.depth_copy, nearest_clamp_);
    for (std::uint32_t i = 0; i < MAX_DIRECTIONAL_LIGHTS; ++i)
        device_.bind_texture(UNIT_LIGHT_MASK_0 + i, light_masks_[i].valid() ? light_masks_[i] : white_mask_, mask_sampler_);
}

// Rebuilds as little as possible. A new medium remakes everything, a moved light or eye the sky
// table and the aerial volume, and a turned view the volume alone. The order is fixed, as multiple
// scattering reads the transmittance and the other two read both.
void LitRenderer::run_atmosphere_tables(FrameContext&, CameraState& s) {
    const PipelineCache& p = renderer_.pipelines();
    const PipelineState* transmittance = p.state("lit/transmittance");
    const PipelineState* multiscatter = p.state("lit/multiscatter");
    const PipelineState* sky_view = p.state("lit/sky_view");
    const PipelineState* aerial = p.state("lit/aerial");
    // Nothing has been bound yet, so returning needs no rebinding. The tables are still unbuilt or
    // stale next frame, which brings the work back.
    if (!aerial || !transmittance || !multiscatter || !sky_view) return;
    std::vector<std::uint8_t> medium_key;
    {
        // The key leaves out reach and the planet's transform, so a change in those alone does not
        // remake the two medium tables.
        BlockWriter w(lo::ATM_TO_LOCAL);
        const Atmosphere& a = *s.settings.atmosphere;
        w.vec4(0, {a.bottom_radius, a.top_radius, 0.0f, 0.0f});
        w.vec4(16, glm::vec4(a.ground_albedo, 0.0f));
        medium_key = std::move(w.bytes());
        // Each term goes in whole, so a change in any field, or in the number of terms, changes
        // the key.
        for (const MediumTerm& m : a.medium) append(medium_key, &m, sizeof(m));
    }
    if (medium_key != medium_key_ || !transmittance_.valid()) {
        if (!transmittance_.valid()) {
            transmittance_ = device_.create_texture(
                {TextureKind::Tex2D, PixelFormat::Rgba16F, TRANSMITTANCE_SIZE[0], TRANSMITTANCE_SIZE[1], 1, 1});
            multiscatter_ = device_.create_texture(
                {TextureKind::Tex2D, PixelFormat::Rgba16F, MULTISCATTER_SIZE, MULTISCATTER_SIZE, 1, 1});
        }
        device_.set_pipeline(*transmittance);
        device_.bind_image(0, transmittance_, 0, ImageAccess::Write);
        device_.dispatch(groups(TRANSMITTANCE_SIZE[0]), groups(TRANSMITTANCE_SIZE[1]), 1);
        device_.set_pipeline(*multiscatter);
        // Samples the table that the dispatch before it has just written.
        device_.bind_texture(UNIT_TRANSMITTANCE, transmittance_, linear_clamp_);
        device_.bind_image(0, multiscatter_, 0, ImageAccess::Write);
        device_.dispatch(groups(MULTISCATTER_SIZE), groups(MULTISCATTER_SIZE), 1);
        medium_key_ = medium_key;
        ++counters_.transmittance_builds;
        ++counters_.multiscatter_builds;
        s.sky_dirty = true;
        // Every other camera's sky table is stale now too.
        for (auto& [_, other] : cameras_)
            if (&other != &s) {
                other.sky_built.reset();
                other.aerial_built.reset();
            }
        s.aerial_dirty = true;
    }
    if (s.sky_dirty || !s.sky_view.valid()) {
        if (!s.sky_view.valid())
            s.sky_view = device_.create_texture(
                {TextureKind::Tex2D, PixelFormat::Rgba16F, SKY_VIEW_SIZE[0], SKY_VIEW_SIZE[1], 1, 1});
        device_.set_pipeline(*sky_view);
        device_.bind_texture(UNIT_TRANSMITTANCE, transmittance_, linear_clamp_);
        device_.bind_texture(0, multiscatter_, linear_clamp_);
        device_.bind_image(0, s.sky_view, 0, ImageAccess::Write);
        device_.dispatch(groups(SKY_VIEW_SIZE[0]), groups(SKY_VIEW_SIZE[1]), 1);
        ++counters_.sky_view_builds;
        s.sky_dirty = false;
        // Records the inputs, which later frames compare with their own to decide whether the
        // table is stale.
        s.sky_built = s.sky_now;
    }
    if (s.aerial_dirty || !s.aerial.valid()) {
        if (!s.aerial.valid())
            s.aerial = device_.create_texture(
                {TextureKind::Tex3D, PixelFormat::Rgba16F, AERIAL_SIZE, AERIAL_SIZE, AERIAL_SIZE, 1});
        device_.set_pipeline(*aerial);
        device_.bind_texture(UNIT_TRANSMITTANCE, transmittance_, linear_clamp_);
        device_.bind_texture(0, multiscatter_, linear_clamp_);
        device_.bind_image(0, s.aerial, 0, ImageAccess::Write);
        // Groups of four a side, rounded up, as the volume is split along all three axes: a side
        // of 32 would take 8.
        const std::uint32_t g = (AERIAL_SIZE + 3) / 4;
        device_.dispatch(g, g, g);
        ++counters_.aerial_builds;
        s.aerial_dirty = false;
        s.aerial_built = std::pair{s.sky_now, s.rays_now};
    }
    // The builds changed units 0 and the transmittance, and tables that were missing when the
    // camera was first bound now replace the neutral ones.
    rebind_camera(s);
}

// Draws a list of objects into one shadow layer, depth alone. With `kept` given, the draws are
// described in a key and skipped if the layer was last drawn from the same one; null means draw
// regardless.
void LitRenderer::draw_casters(FrameContext& ctx, TargetHandle layer, std::uint32_t size, std::size_t view_slot,
                               const std::vector<std::uint32_t>& objects, const glm::mat4& view_projection,
                               std::vector<std::uint8_t>* kept) {
    if (!layer.valid()) return;
    // Draw items by object index: each opaque item of the prepass casts, drawn by its depth-alone pipeline.
    if (by_object_.empty()) {
        // Built for the first layer of a pass and reused for the others. It points into this
        // context's items, which is why both shadow passes clear it before they start.
        for (const DrawItem& item : ctx.casters) {
            // An item without a depth pipeline casts nothing, and its object stays null in the
            // table.
            if (item.depth == nullptr) continue;
            if (by_object_.size() <= item.object) by_object_.resize(item.object + 1, nullptr);
            by_object_[item.object] = &item;
        }
        // Collects the pipelines marked as closed solids in every frame variant, so the test below
        // is a comparison of pointers.
        light_facing_.clear();
        for (const std::string& name : light_facing_names_)
            for (const std::string& suffix : frame_variants())
                if (const PipelineState* state = renderer_.pipelines().caster_state(name + suffix)) light_facing_.push_back(state);
    }
    auto drawn = [&](std::uint32_t object) { return object < by_object_.size() && by_object_[object] != nullptr; };
    // A pipeline made for casting goes first; the prepass one stands in when there is none.
    auto state_of_item = [](const DrawItem& item) { return item.caster != nullptr ? item.caster : item.depth; };
    if (kept != nullptr) {
        // A CPU rasteriser spends most of a frame on these draws; a still camera under a still
        // light would redraw the same depth every frame.
        key_scratch_.clear();
        // Covers changes in content that leave handles and matrices the same, such as a mesh
        // edited in place.
        const std::uint64_t changes = renderer_.content_changes();
        append(key_scratch_, &layer, sizeof layer);
        append(key_scratch_, &size, sizeof size);
        append(key_scratch_, &changes, sizeof changes);
        append(key_scratch_, &view_projection, sizeof view_projection);
        for (std::uint32_t object : objects) {
            if (!drawn(object)) continue;
            const DrawItem& item = *by_object_[object];
            const PipelineState* state = state_of_item(item);
            append(key_scratch_, &state, sizeof state);
            // Both the pointer and the program go in: a pipeline rebuilt at the same address would
            // otherwise look unchanged.
            append(key_scratch_, &state->program, sizeof state->program);
            append(key_scratch_, &item.mesh, sizeof item.mesh);
            append(key_scratch_, &item.material, sizeof item.material);
            append(key_scratch_, &world_->meshes[item.object].model, sizeof(glm::mat4));
        }
        // The same key means the same draws, so the depth already in the layer is right and the
        // pass is not opened, which would clear it.
        if (*kept == key_scratch_) {
            ++counters_.shadow_layers_kept;
            return;
        }
        // Swapping keeps both buffers' memory in use and avoids a copy.
        kept->swap(key_scratch_);
    }
    ++counters_.shadow_layers_drawn;
    // Depth is cleared to 0, the far plane in reversed depth, and there is no colour to clear.
    device_.begin_pass({layer, size, size, std::nullopt, 0.0f});
    device_.bind_uniform_buffer(VIEW_BINDING, view_buffer_, view_slot * view_stride_, vo::SIZE);
    for (std::uint32_t object : objects) {
        if (!drawn(object)) continue;
        const DrawItem& item = *by_object_[object];
        // A copy, so the culling set below does not leak into the cached pipeline.
        PipelineState state = *state_of_item(item);
        // Both faces cast: thin and open meshes shadow too. A closed solid's faces turned from
        // the light would only be rasterised and lose every depth test; a software rasteriser
        // spent near half its shadow pass on them.
        const bool closed = std::find(light_facing_.begin(), light_facing_.end(), state_of_item(item)) != light_facing_.end();
        state.cull = closed ? CullMode::Back : CullMode::None;
        renderer_.draw_item(item, state);
    }
    device_.end_pass();
}

// Draws the sky into level 0 of the cube and then fills the smaller levels from it, all in
// compute. The pipelines were checked when prepare_frame set environment_now.
void LitRenderer::run_environment(FrameContext&, CameraState& s) {
    if (!s.sky_view.valid()) return;
    const std::uint32_t size = s.environment_size;
    device_.set_pipeline(*renderer_.pipelines().state("lit/environment"));
    device_.bind_texture(UNIT_TRANSMITTANCE, transmittance_, linear_clamp_);
    device_.bind_texture(UNIT_SKY_VIEW, s.sky_view, linear_clamp_);
    device_.bind_image(0, s.environment, 0, ImageAccess::Write);
    // One layer of groups per cube face.
    device_.dispatch(groups(size), groups(size), 6);
    device_.set_pipeline(*renderer_.pipelines().state("lit/environment_filter"));
    device_.bind_texture(0, s.environment, mip_clamp_);
    for (std::uint32_t level = 1; level < environment_levels(size); ++level) {
        // The block gives the filter this level's place in the chain; level 0 is the unfiltered
        // sky and is not processed.
        device_.bind_uniform_buffer(MATERIAL_BINDING, params_buffer_,
                                    (s.params_slot + PARAM_ENVIRONMENT + level) * params_stride_, PARAMS_BYTES);
        device_.bind_image(0, s.environment, level, ImageAccess::Write);
        device_.dispatch(groups(std::max(size >> level, 1u)), groups(std::max(size >> level, 1u)), 6);
    }
    // From now on the cube counts as ready and is made again when asked for or resized.
    s.environment_built = true;
    ++counters_.environment_builds;
    rebind_camera(s);
}

// Draws this camera's cascade lists, each into its own layer, and records what each layer now
// holds.
void LitRenderer::run_shadows(FrameContext& ctx, CameraState& s) {
    by_object_.clear();
    for (const CasterList& list : casters_) {
        if (list.camera != ctx.camera_index) continue;
        // The same numbering as in prepare_frame: cascade 2 of light 1 is layer 6.
        const std::uint32_t layer = list.light * MAX_CASCADES + list.cascade;
        if (layer >= cascade_maps_.fbs.size()) continue;
        if (layer_keys_.size() < cascade_maps_.fbs.size()) layer_keys_.resize(cascade_maps_.fbs.size());
        // A list the hook made for a cascade the light does not have is drawn every frame.
        const bool fitted = list.cascade < s.cascades[list.light].size();
        // An emptied key cannot match, so the next fitted cascade in this layer is drawn and not
        // mistaken for what the hook put there.
        if (!fitted) layer_keys_[layer].clear();
        if (layer_drawn_.size() < cascade_maps_.fbs.size()) layer_drawn_.resize(cascade_maps_.fbs.size(), {NO_CAMERA, glm::mat4(0.0f)});
        // prepare_frame reads this record next frame to decide whether a far cascade may stay.
        layer_drawn_[layer] = {fitted ? ctx.camera_index : NO_CAMERA,
                               fitted ? s.cascades[list.light][list.cascade].view_projection : glm::mat4(0.0f)};
        // The slot follows from the layer, since the views were written in the order of the
        // layers.
        draw_casters(ctx, cascade_maps_.fbs[layer], cascade_maps_.size, s.view_slot + CASCADE_VIEWS + layer, list.objects,
                     fitted ? s.cascades[list.light][list.cascade].view_projection : glm::mat4(1.0f),
                     fitted ? &layer_keys_[layer] : nullptr);
    }
    rebind_camera(s);
}

// Draws six faces for each shadowed point light. No key is passed, so these maps are drawn anew
// each time.
void LitRenderer::run_point_shadows(FrameContext& ctx, CameraState& s) {
    by_object_.clear();
    for (std::size_t cube = 0; cube < point_shadowed_.size(); ++cube) {
        const PointLight& p = lit_.points[point_shadowed_[cube]];
        // One list serves all six faces: objects whose sphere comes within the light's range. At
        // range 10, a caster of radius 3 is kept at distance 12 and left out at 13.
        std::vector<std::uint32_t> objects;
        for (std::size_t i = 0; i < spheres_.size(); ++i)
            if (spheres_[i].radius >= 0.0f && glm::length(spheres_[i].centre - p.position) < p.range + spheres_[i].radius)
                objects.push_back(static_cast<std::uint32_t>(i));
        for (std::size_t f = 0; f < 6; ++f) {
            const std::size_t layer = cube * 6 + f;
            if (layer >= point_maps_.fbs.size()) continue;
            draw_casters(ctx, point_maps_.fbs[layer], options_.point_shadow_size, s.view_slot + POINT_VIEWS + layer, objects,
                         point_faces_[layer], nullptr);
        }
    }
    rebind_camera(s);
}

// Draws into the pass already open on the scene colour; rebind_camera has bound the sky table, so
// nothing more is needed. Without a table or pipeline the cleared colour stays.
void LitRenderer::run_sky(FrameContext&, CameraState& s) {
    const PipelineState* sky = renderer_.pipelines().state("lit/sky");
    if (sky == nullptr || !s.sky_view.valid()) return;
    device_.set_pipeline(*sky);
    device_.draw_procedural(3);
}

// With TAA the scene is the history texture last written; run_taa flips the index after drawing,
// so later passes find the new image here.
TextureHandle LitRenderer::scene_color(const CameraState& s) const {
    return s.settings.taa && s.targets.history[0].valid() ? s.targets.history[s.history_index] : s.targets.hdr;
}

// Draws one triangle over a target in a pass of its own. The caller binds the textures first, and
// a pipeline that is not built yet leaves the target as it was.
void LitRenderer::fullscreen(const char* pipeline, TargetHandle target, std::uint32_t w, std::uint32_t h,
                             std::size_t params_slot) {
    const PipelineState* state = renderer_.pipelines().state(pipeline);
    if (state == nullptr) return;
    device_.begin_pass({target, w, h, std::nullopt, std::nullopt});
    device_.set_pipeline(*state);
    device_.bind_uniform_buffer(MATERIAL_BINDING, params_buffer_, params_slot * params_stride_, PARAMS_BYTES);
    device_.draw_procedural(3);
    device_.end_pass();
}

void LitRenderer::run_taa(FrameContext&, CameraState& s) {
    if (!s.targets.history[0].valid() || renderer_.pipelines().state("lit/taa") == nullptr) return;
    // Flips between 0 and 1, so the pass reads the last result and writes the other texture.
    const std::uint32_t next = s.history_index ^ 1u;
    device_.bind_texture(0, s.targets.hdr, linear_clamp_);
    device_.bind_texture(1, s.targets.history[s.history_index], linear_clamp_);
    device_.bind_texture(2, s.targets.depth_copy, nearest_clamp_);
    device_.bind_texture(3, s.targets.motion, nearest_clamp_);
    fullscreen("lit/taa", s.targets.history_fb[next], s.targets.width, s.targets.height, s.params_slot + PARAM_TAA);
    s.history_index = next;
    // Takes effect next frame, as this frame's block was written before the pass ran.
    s.history_valid = true;
}

// Shrinks the scene level by level, then blends each level back onto the next larger one. The
// result is left in level 0 for run_tonemap.
void LitRenderer::run_bloom(FrameContext&, CameraState& s) {
    const Targets& t = s.targets;
    const PipelineState* down = renderer_.pipelines().state("lit/bloom_down");
    const PipelineState* up = renderer_.pipelines().state("lit/bloom_up");
    if (down == nullptr || up == nullptr) return;
    TextureHandle source = scene_color(s);
    // The first step reads the scene itself, and each later one the level just made.
    for (std::size_t i = 0; i < t.bloom.size(); ++i) {
        device_.bind_texture(0, source, linear_clamp_);
        fullscreen("lit/bloom_down", t.bloom_fb[i], t.bloom_sizes[i].first, t.bloom_sizes[i].second,
                   s.params_slot + (i == 0 ? PARAM_BLOOM_FIRST : PARAM_BLOOM_DOWN));
        source = t.bloom[i];
    }
    // Starts from the smallest level; a chain of one does no steps. The node's condition
    // guarantees at least one level, without which size() - 1 would wrap around.
    for (std::size_t i = t.bloom.size() - 1; i > 0; --i) {
        device_.bind_texture(0, t.bloom[i], linear_clamp_);
        fullscreen("lit/bloom_up", t.bloom_fb[i - 1], t.bloom_sizes[i - 1].first, t.bloom_sizes[i - 1].second,
                   s.params_slot + PARAM_BLOOM_UP + (i - 1));
    }
}

// Returns the name of a tone mapping pipeline specialised for these switches, registering it the
// first time the combination is asked for.
const std::string& LitRenderer::tonemap_pipeline(bool bloom, bool table, bool deband, bool luma) {
    // One bit per switch: bloom with table but neither deband nor luma is 4 + 2 = 6, named
    // lit/tonemap/6.
    const std::size_t key = (luma ? 8u : 0u) | (bloom ? 4u : 0u) | (table ? 2u : 0u) | (deband ? 1u : 0u);
    std::string& name = tonemap_variants_[key];
    if (name.empty()) {
        name = "lit/tonemap/" + std::to_string(key);
        PipelineDesc d = fullscreen_desc("lit/tonemap.frag");
        // Bloom keeps a check in the shader, since its factor can be 0 even when the setting is
        // on.
        d.defines = {{"BLOOM_ON", bloom ? "(tonemap.x > 0.0)" : "false"},
                     {"TABLE_ON", table ? "true" : "false"},
                     {"DEBAND_ON", deband ? "true" : "false"},
                     {"LUMA_ALPHA", luma ? "true" : "false"}};
        renderer_.pipelines().add(name, std::move(d));
    }
    // Until the variant is built, the pass that reads its steps from the uniform block draws the same.
    static const std::string general = "lit/tonemap";
    return renderer_.pipelines().state(name) != nullptr ? name : general;
}

// Turns the scene colour into the displayed image, either straight into the camera's target or
// into the intermediate one that SMAA reads.
void LitRenderer::run_tonemap(FrameContext&, CameraState& s) {
    device_.bind_texture(0, scene_color(s), linear_clamp_);
    const bool bloom = s.settings.bloom && !s.targets.bloom.empty();
    device_.bind_texture(1, bloom ? s.targets.bloom.front() : neutral_color_, linear_clamp_);
    device_.bind_texture(2, s.settings.tonemap && tonemap_table_.valid() ? tonemap_table_ : neutral_volume_, linear_clamp_);
    const bool smaa = smaa_ready(s);
    // The pointer stays good because the name returned is a reference to a stored string and not a
    // temporary.
    const char* pipeline =
        tonemap_pipeline(bloom, s.settings.tonemap.has_value(), s.settings.tonemap && s.settings.tonemap->deband, smaa).c_str();
    if (smaa) {
        fullscreen(pipeline, s.targets.ldr_fb, s.targets.width, s.targets.height, s.params_slot + PARAM_TONEMAP);
        return;  // SMAA writes the camera's target
    }
    fullscreen(pipeline, s.output, s.output_width, s.output_height, s.params_slot + PARAM_TONEMAP);
    // The core closes the camera's pass after the graph: leave one open on the camera's own target.
    device_.begin_pass({s.output, s.output_width, s.output_height, std::nullopt, std::nullopt});
}

// The tone mapping target, its parameters and the SMAA node's condition all depend on this one
// answer. If they disagreed, the image could end in the intermediate target with nothing to carry
// it to the camera's own.
bool LitRenderer::smaa_ready(const CameraState& s) const {
    const PipelineCache& p = renderer_.pipelines();
    return s.settings.smaa && s.targets.ldr.valid() && p.state("lit/smaa_edges") != nullptr &&
           p.state("lit/smaa_weights") != nullptr && p.state("lit/smaa_blend") != nullptr;
}

// Three passes: find edges, work out blending weights along them, then blend the image into the
// camera's target.
void LitRenderer::run_smaa(FrameContext&, CameraState& s) {
    const Targets& t = s.targets;
    const std::size_t params = s.params_slot + PARAM_SMAA;
    const PipelineCache& p = renderer_.pipelines();
    device_.bind_texture(0, t.ldr, nearest_clamp_);
    // Clears the mask and leaves the colour alone; the pass covers the whole target.
    device_.begin_pass({t.edges_fb, t.width, t.height, std::nullopt, 0.0f});
    device_.set_pipeline(*p.state("lit/smaa_edges"));
    device_.bind_uniform_buffer(MATERIAL_BINDING, params_buffer_, params * params_stride_, PARAMS_BYTES);
    device_.draw_procedural(3);
    device_.end_pass();
    // Off the edges the weights stay 0: the blend pass reads its neighbours' weights.
    device_.bind_texture(0, t.edges, nearest_clamp_);
    device_.bind_texture(1, smaa_area_, nearest_clamp_);
    // The reverse of the pass before: colour is cleared and depth is kept, as it holds the mask
    // being tested.
    device_.begin_pass({t.weights_fb, t.width, t.height, std::array<float, 4>{0, 0, 0, 0}, std::nullopt});
    device_.set_pipeline(*p.state("lit/smaa_weights"));
    device_.bind_uniform_buffer(MATERIAL_BINDING, params_buffer_, params * params_stride_, PARAMS_BYTES);
    device_.draw_procedural(3);
    device_.end_pass();
    // The image is bound again with linear filtering, where the edge pass read exact pixels.
    device_.bind_texture(0, t.ldr, linear_clamp_);
    device_.bind_texture(1, t.weights, nearest_clamp_);
    fullscreen("lit/smaa_blend", s.output, s.output_width, s.output_height, params);
    // As in run_tonemap, a pass is left open on the camera's own target for the core to close.
    device_.begin_pass({s.output, s.output_width, s.output_height, std::nullopt, std::nullopt});
}

}  // namespace renderer::lit
