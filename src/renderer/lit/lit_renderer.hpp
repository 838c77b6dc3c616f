#pragma once
// The lit renderer: physically based materials, directional shadow
// cascades, the table-method atmosphere and its sky, temporal
// anti-aliasing, bloom and tone mapping, as nodes of the core renderer's
// graph. Cameras named in the lit world draw into a pre-exposed RGBA16F
// target with reversed depth; the post chain ends in the camera's own target.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "renderer/lit/blocks.hpp"
#include "renderer/lit/cascades.hpp"
#include "renderer/lit/material.hpp"
#include "renderer/lit/settings.hpp"
#include "renderer/lit/sky_tables.hpp"
#include "renderer/renderer.hpp"

namespace renderer::lit {

// The objects (indices into the render world's meshes) that cast into one
// cascade of one light, as seen by one camera.
struct CasterList {
    std::uint32_t camera = 0;
    std::uint32_t light = 0;
    std::uint32_t cascade = 0;
    std::vector<std::uint32_t> objects;
};

struct LitOptions {
    std::uint32_t shadow_map_size = 3072;
    std::uint32_t point_shadow_size = 512;
};

// The six views of a point light's cube shadow, +x −x +y −y +z −z, with
// reversed depth from its near plane to its range.
std::array<glm::mat4, 6> point_face_matrices(const glm::vec3& position, float near, float range);

// Exposure of a camera at an EV100: 1 / (1.2 · 2^EV100).
float exposure_of(float ev100);

// The share of a directional light (travelling along `direction`) that reaches surfaces under
// an atmosphere: 1 while the light stands above the planet's horizon, fading to 0 as it sinks
// the first degree below it. Without an atmosphere there is no horizon and the share is 1.
float surface_light_share(const std::optional<Atmosphere>& atmosphere, const glm::vec3& direction);

// Bloom's blend factor for a level of the chain: the intensity plus a
// boost of the low frequencies (bent by the curvature, scaled by 1 − intensity
// so energy is conserved), cut above the high-pass frequency.
float bloom_blend_factor(const Bloom& bloom, float level, float max_level);

// Levels of the bloom chain and the size of its first level for a target.
struct BloomChain {
    std::uint32_t levels = 0;
    std::uint32_t width = 0, height = 0;
};
BloomChain bloom_chain(const Bloom& bloom, std::uint32_t width, std::uint32_t height);

// The pipeline variant a frame draws with when it has no point light and no camera of it marches
// contact shadows or blends a temporal history: a pipeline registered under its name with this
// suffix leaves out all three (the lights' shader code under PBR_NO_POINT_LIGHTS and
// PBR_NO_CONTACT_SHADOWS, the prepass's screen motion, which only the temporal pass reads, under
// PREPASS_NO_MOTION).
inline constexpr const char* QUIET_FRAME_VARIANT = "@quiet";
// Whether the frame's lights and cameras let every camera draw with that variant.
bool quiet_frame(const LitWorld& lit);
// A lit pipeline's variant for such frames.
PipelineDesc quiet_frame_pipeline(PipelineDesc desc);

// The variant a frame draws with when no shadowed directional light has more than two cascades:
// its shaders pick among two (SHADOW_CASCADES 2) rather than all MAX_CASCADES.
inline constexpr const char* TWO_CASCADE_VARIANT = "@two-cascades";
inline constexpr std::size_t TWO_CASCADES = 2;
bool two_cascade_frame(const LitWorld& lit);
// And when the frame has at most one directional light (the day's sun without the moon): its
// shaders leave out the second light's term (DIRECTIONAL_LIGHTS 1).
inline constexpr const char* ONE_LIGHT_VARIANT = "@one-light";
bool one_light_frame(const LitWorld& lit);
// A frame's suffix joins the tags that apply in this order; a pipeline without the whole of it
// draws with the longest leading part of it that it has (Renderer::set_pipeline_variant).
inline constexpr std::array<const char*, 3> FRAME_VARIANT_TAGS = {QUIET_FRAME_VARIANT, TWO_CASCADE_VARIANT, ONE_LIGHT_VARIANT};
std::string frame_variant(const LitWorld& lit);
// Every suffix a frame may draw with, each choice of the tags in their order, "" (the base) first;
// and a lit pipeline's desc for one of them.
std::vector<std::string> frame_variants();
PipelineDesc frame_variant_pipeline(PipelineDesc desc, std::string_view suffix);

// Whether a camera whose far cascades keep for up to `period` frames fits and draws `cascade`
// again in its frame `frame` (LitCamera::far_cascade_period); cascades 0 and 1 always.
bool far_cascade_due(std::size_t cascade, std::uint64_t frame, std::uint32_t period);

// What a lit camera's prepass leaves for the passes after it: a copy of the
// depth (Depth32F, reversed), world normals (RGBA16F), screen motion in uv
// units (RG16F), and the AO texture (R16F, 1 where nothing wrote it) that
// app passes write as an image between "depth_copy" and "opaque".
struct PrepassTextures {
    TextureHandle depth;
    TextureHandle normals;
    TextureHandle motion;
    TextureHandle ao;
};

class LitRenderer {
public:
    LitRenderer(Renderer& renderer, LitOptions options = {});
    ~LitRenderer();
    LitRenderer(const LitRenderer&) = delete;
    LitRenderer& operator=(const LitRenderer&) = delete;

    MaterialId add_material(const LitMaterial& material);

    // One frame of the core renderer with the lit passes; false once rendering stopped.
    bool frame(const std::function<void(RenderWorld&, LitWorld&)>& extract);
    // The lights and settings of the frame being drawn.
    const LitWorld& world() const { return lit_; }
    // Only the extract step, with the lit preparation (cascades, caster lists, blocks).
    void extract(const std::function<void(RenderWorld&, LitWorld&)>& fill);

    // Runs after the caster lists are made and before the shadow passes; it may edit them.
    using CasterHook = std::function<void(std::vector<CasterList>&)>;
    void set_caster_hook(CasterHook hook) { caster_hook_ = std::move(hook); }
    const std::vector<CasterList>& caster_lists() const { return casters_; }

    // The draws of this pipeline, and of its quiet-frame variant, are closed solids drawn with
    // their back faces culled: a face of theirs turned from a light lies behind one turned
    // towards it, so a shadow map holds the same depth without it, and their casters draw their
    // light-facing faces alone. Every other caster draws both faces.
    void set_light_facing_casters(std::string pipeline) { light_facing_names_.push_back(std::move(pipeline)); }

    // Runs after extraction for each camera with environment light; it may clear the flag.
    using EnvironmentHook = std::function<void(std::uint32_t camera, bool& regenerate)>;
    void set_environment_hook(EnvironmentHook hook) { environment_hook_ = std::move(hook); }
    // Whether a camera's environment cube has been made and is lighting.
    bool environment_ready(std::uint32_t camera) const;
    // A camera's environment cube (the sky as its atmosphere makes it, mips filtered), once it
    // has been made, for passes that sample the sky themselves.
    std::optional<TextureHandle> sky_cube(std::uint32_t camera) const;
    // The environment cube among the renderer's texture assets, for materials that bind it:
    // that of the one lit camera whose cube has been made; none when no camera's or several
    // cameras' cubes have. A cube made again (a new size) is a new asset.
    std::optional<TextureId> sky_cube_asset() const;

    struct Counters {
        std::uint64_t transmittance_builds = 0;
        std::uint64_t multiscatter_builds = 0;
        std::uint64_t sky_view_builds = 0;
        std::uint64_t aerial_builds = 0;
        std::uint64_t tonemap_bakes = 0;
        std::uint64_t environment_builds = 0;
        // Directional shadow layers drawn, and kept as they were because the same draws would
        // have made them again.
        std::uint64_t shadow_layers_drawn = 0;
        std::uint64_t shadow_layers_kept = 0;
    };
    const Counters& counters() const { return counters_; }
    // The meshes whose caster bounds are held.
    std::size_t held_mesh_bounds() const { return mesh_bounds_.size(); }

    // For passes plugged into the graph that drew into targets of their own:
    // binds the camera's target, blocks and inputs again.
    void resume(FrameContext& ctx);

    // A lit camera's prepass textures, once it has drawn; none for a camera not lit this frame.
    std::optional<PrepassTextures> prepass(std::uint32_t camera) const;
    // Whether a lit camera's projection is jittered this frame (it has temporal anti-aliasing).
    bool has_jitter(std::uint32_t camera) const;
    // A pass between the depth copy and the colour passes writes every texel of each camera's
    // occlusion texture, or fills it with `clear_ao` in a frame it cannot: the view's own fill
    // with 1 (no occlusion) is then left out.
    void set_ao_writer(bool writes) { ao_writer_ = writes; }
    // Fills the camera's occlusion texture with 1 and binds the camera's target and inputs again.
    void clear_ao(FrameContext& ctx);

    // Where a lit camera's post chain ends (its own target; invalid: the context's framebuffer),
    // for passes drawn over the finished picture.
    struct Output {
        TargetHandle target;
        std::uint32_t width = 0, height = 0;
    };
    std::optional<Output> output(std::uint32_t camera) const;

    // The cascades of a camera's light this frame, for tests and debug views.
    const std::vector<Cascade>* cascades(std::uint32_t camera, std::uint32_t light) const;

private:
    struct Targets {
        std::uint32_t width = 0, height = 0;
        TextureHandle hdr, depth, depth_copy, normals, motion, ao, opaque_copy, opaque_depth;
        TargetHandle main, prepass, ao_fb;
        TextureHandle history[2];
        TargetHandle history_fb[2];
        std::vector<TextureHandle> bloom;
        std::vector<TargetHandle> bloom_fb;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> bloom_sizes;
        // Under SMAA: the tone-mapped picture, its edges, its blend weights and the
        // depth mask of the edge pixels that limits the weights pass.
        TextureHandle ldr, edges, weights, edge_mask;
        TargetHandle ldr_fb, edges_fb, weights_fb;
    };
    struct CameraState {
        Targets targets;
        TargetHandle output;
        std::uint32_t output_width = 0, output_height = 0;
        LitCamera settings;
        bool active = false;
        std::uint64_t frame = 0;
        glm::mat4 previous_view_projection{1.0f};
        glm::vec2 previous_jitter{0.0f};
        bool history_valid = false;
        std::uint32_t history_index = 0;
        TextureHandle sky_view, aerial;
        bool aerial_dirty = false;
        TextureHandle environment;
        TextureId environment_asset;  // the cube as an external texture asset
        std::uint32_t environment_size = 0;
        bool environment_built = false;
        bool environment_now = false;  // regenerated this frame
        bool sky_dirty = false;
        // The sky tables' inputs this frame, and those each table was last made from.
        SkyInputs sky_now;
        FroxelRays rays_now{};
        std::optional<SkyInputs> sky_built;
        std::optional<std::pair<SkyInputs, FroxelRays>> aerial_built;
        std::vector<Cascade> cascades[MAX_DIRECTIONAL_LIGHTS];
        std::size_t view_slot = 0;     // in the view buffer; cascades follow
        std::size_t lights_slot = 0;   // in the lights buffer
        std::size_t params_slot = 0;   // first of its post-pass parameter blocks
        TargetHandle current;          // the prepass target until the depth copy, then the main one
    };

    void fill(RenderWorld& world, const std::function<void(RenderWorld&, LitWorld&)>& extract);
    void prepare_frame(RenderWorld& world);
    void ensure_targets(CameraState& state, std::uint32_t width, std::uint32_t height);
    void free_targets(Targets& t);
    // A depth array of shadow maps and a framebuffer per layer, grown to hold enough layers and
    // made again at a new size.
    struct ShadowLayers {
        TextureHandle texture;
        std::uint32_t layers = 0;
        std::uint32_t size = 0;  // texels a side
        std::vector<TargetHandle> fbs;
    };
    void ensure_layers(ShadowLayers& maps, std::uint32_t layers, std::uint32_t size, const char* what);
    std::vector<Sphere> caster_spheres(const RenderWorld& world);
    std::vector<std::uint8_t> lights_block(const CameraState& state, const glm::vec3& camera_position) const;
    void write_post_params(CameraState& state);
    CameraState* state_of(std::uint32_t camera);
    // Binds the camera's blocks and the renderer's fixed textures, in its main target.
    void rebind_camera(CameraState& state);

    void run_view(FrameContext& ctx, CameraState& state);
    void run_depth_copy(FrameContext& ctx, CameraState& state);
    void run_opaque_copy(FrameContext& ctx, CameraState& state);
    void run_atmosphere_tables(FrameContext& ctx, CameraState& state);
    void run_shadows(FrameContext& ctx, CameraState& state);
    void run_point_shadows(FrameContext& ctx, CameraState& state);
    void run_environment(FrameContext& ctx, CameraState& state);
    // Draws the opaque items of the listed objects into a shadow layer. With `kept`, the layer's
    // record of what it holds: when the draws would be the same as those it records (the same
    // light view, and the same pipeline, mesh, material and model for each caster, with no
    // storage or material written since), the layer keeps its depth and nothing is drawn.
    void draw_casters(FrameContext& ctx, TargetHandle layer, std::uint32_t size, std::size_t view_slot,
                      const std::vector<std::uint32_t>& objects, const glm::mat4& view_projection,
                      std::vector<std::uint8_t>* kept);
    void run_sky(FrameContext& ctx, CameraState& state);
    void run_taa(FrameContext& ctx, CameraState& state);
    void run_bloom(FrameContext& ctx, CameraState& state);
    void run_tonemap(FrameContext& ctx, CameraState& state);
    // The tone-mapping program with its bloom, table and deband steps fixed, and whether it leaves
    // the picture's luma in alpha for SMAA, registered on first use; the general one until it is built.
    const std::string& tonemap_pipeline(bool bloom, bool table, bool deband, bool luma);
    void run_smaa(FrameContext& ctx, CameraState& state);
    // SMAA is asked for and its targets and programs are there: tone mapping writes its input.
    bool smaa_ready(const CameraState& state) const;
    void fullscreen(const char* pipeline, TargetHandle target, std::uint32_t w, std::uint32_t h,
                    std::size_t params_slot);
    TextureHandle scene_color(const CameraState& state) const;

    Renderer& renderer_;
    Device& device_;
    LitOptions options_;
    LitWorld lit_;
    FallbackImages fallback_;
    std::unordered_map<std::uint64_t, bool> casts_;  // by material key: casts shadows
    std::unordered_map<std::uint64_t, bool> transmits_;  // by material key: reads the opaque copy
    bool transmission_this_frame_ = false;
    bool ao_writer_ = false;
    std::map<std::uint32_t, CameraState> cameras_;
    std::vector<CasterList> casters_;
    CasterHook caster_hook_;
    EnvironmentHook environment_hook_;
    Counters counters_;

    // By mesh slot: a slot taken again (a chunk remeshed) replaces its entry, so the table holds
    // no more entries than the slots ever used.
    struct MeshBounds {
        std::uint32_t generation = 0;
        std::uint64_t version = 0;
        Sphere sphere;
    };
    std::unordered_map<std::uint32_t, MeshBounds> mesh_bounds_;
    // This frame's answers per material and per mesh, so the draws do not hash their ids each.
    struct MaterialFlags {
        bool casts = true;
        bool transmits = false;
    };
    FrameTable<MaterialIdTag, MaterialFlags> frame_flags_;
    FrameTable<MeshIdTag, const Sphere*> frame_bounds_;  // null: the mesh is gone
    const MaterialFlags& flags_of(MaterialId material);

    BufferHandle view_buffer_, lights_buffer_, params_buffer_;
    std::size_t view_capacity_ = 0, lights_capacity_ = 0, params_capacity_ = 0;
    std::size_t view_stride_ = 0, lights_stride_ = 0, params_stride_ = 0;
    std::vector<std::uint8_t> view_bytes_, lights_bytes_, params_bytes_;

    std::vector<const DrawItem*> by_object_;      // the opaque draw items by object, in a shadow node
    std::vector<std::string> light_facing_names_;
    std::vector<const PipelineState*> light_facing_;  // their caster states, in a shadow node
    const RenderWorld* world_ = nullptr;          // this frame's, for the casters' models
    std::vector<std::vector<std::uint8_t>> layer_keys_;  // by cascade layer: the draws it holds
    // By cascade layer: the camera and light matrix whose depth it holds, for a kept far cascade.
    std::vector<std::pair<std::uint32_t, glm::mat4>> layer_drawn_;
    std::vector<std::uint8_t> key_scratch_;
    std::vector<Sphere> spheres_;                 // this frame's casters, by object
    std::vector<std::uint32_t> point_shadowed_;   // the point lights with a cube, in cube order
    std::vector<glm::mat4> point_faces_;          // six per cube
    ShadowLayers cascade_maps_, point_maps_;
    std::uint32_t cascade_size_ = 0;  // this frame's directional map size
    TextureHandle transmittance_, multiscatter_;
    std::vector<std::uint8_t> medium_key_;
    TextureHandle tonemap_table_;
    std::array<std::string, 16> tonemap_variants_;  // by luma, bloom, table and deband: registered names
    TextureHandle smaa_area_;  // made with the first SMAA camera
    std::optional<ColorGrading> tonemap_grading_;
    TextureHandle black_cube_;
    SamplerHandle mip_clamp_;
    TextureHandle neutral_shadow_, neutral_color_, neutral_volume_, white_ao_;
    // The directional lights' masks this frame (invalid: none, or not on the GPU), and what an
    // unmasked light's unit holds.
    TextureHandle light_masks_[MAX_DIRECTIONAL_LIGHTS];
    TextureHandle white_mask_;
    SamplerHandle mask_sampler_;
    SamplerHandle linear_clamp_, shadow_sampler_, nearest_clamp_;
};

}  // namespace renderer::lit
