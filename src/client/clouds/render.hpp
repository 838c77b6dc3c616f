#pragma once
// The clouds on screen: per lit view and frame the light cache, a copy of the view's depth and
// the march at the tier's reduced resolution, then a full-screen composite among the
// transparent draws (first under the cloud base, last above it). A view whose pipelines or
// images are not ready draws no clouds. Added by CloudsPlugin.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "client/clouds/params.hpp"
#include "client/clouds/render_records.hpp"
#include "client/clouds/shadow_readback.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"
#include "renderer/handles.hpp"
#include "renderer/lit/settings.hpp"
#include "renderer/renderer.hpp"
#include "renderer/shader_loader.hpp"

namespace renderer::lit {
class LitRenderer;
}

namespace client::clouds {

inline constexpr const char* LIGHT_CACHE_PIPELINE = "cloud light cache";
inline constexpr const char* MARCH_PIPELINE = "clouds";
// The march with the set sun's light over each sample's own horizon (CLOUD_SET_SUN): drawn only
// in frames that have such a sun, since a software rasteriser pays for shader code a branch skips.
inline constexpr const char* MARCH_SET_SUN_PIPELINE = "clouds with the set sun";
// The lowest tier's light cache and march (CLOUD_LOW_TIER), for fewer texel reads a frame: the
// march crosses the layer in four fewer steps and reads each filtered map at one whole mip
// level, the kinds come in one gather, and the cloud edges are eroded by the fine-edge volume's
// mean, not its texels. Its single light step and half-resolution march are coarse beside any
// of these.
inline constexpr const char* LIGHT_CACHE_LOW_PIPELINE = "cloud light cache, low tier";
inline constexpr const char* MARCH_LOW_PIPELINE = "clouds, low tier";
inline constexpr const char* MARCH_SET_SUN_LOW_PIPELINE = "clouds with the set sun, low tier";
// The cloud quality of the lowest tier and below, which take those variants.
inline constexpr std::uint32_t LOW_TIER_QUALITY = 3;
inline constexpr const char* COMPOSITE_PIPELINE = "cloud composite";
inline constexpr const char* SHADOW_PIPELINE = "cloud_shadow";

// Where the cloud shaders find their inputs: the defines every cloud shader is built with.
std::vector<renderer::ShaderDefine> cloud_binding_defines();

// What a view's cloud passes hold between frames.
struct ViewClouds {
    renderer::BufferHandle view_uniform, density_uniform, atmosphere_uniform, light_cache_uniform, atmosphere_fallback;
    renderer::TextureHandle march_rgba, march_r32, depth_copy, light_cache;
    std::array<std::uint32_t, 2> march{0, 0};
    std::array<std::uint32_t, 2> depth_size{0, 0};
    renderer::TextureHandle depth_id;
    std::array<renderer::TextureHandle, 8> images{};  // the density images of this frame
    bool prepared = false;  // this frame's records written, its pipelines and images ready
    bool ready = false;     // the march ran this frame
    bool set_sun = false;   // this frame marches with the set sun's light
    bool low = false;       // this frame's passes take the lowest tier's variants
    std::uint64_t passes = 0;
};

// Whether the lit frame has the march's set sun: its brightest directional light (of the first
// MAX_DIRECTIONAL_LIGHTS) at or under the horizon, which the key light then leaves out.
bool has_set_sun(const std::vector<renderer::lit::DirectionalLight>& lights);

// The pipelines of a frame's light cache and march.
const char* light_cache_pipeline(bool low);
const char* march_pipeline(bool set_sun, bool low);

// What the render side copies from the app each frame.
struct CloudRenderInputs {
    bool present = false;  // the clouds are on
    std::optional<std::uint32_t> seed;
    std::array<renderer::TextureId, 8> images{};  // detail, large, medium, kinds, cover, fine, the occupancies
    CloudParams params;
    std::uint32_t march_divisor = 1;
    float exposure = 1.0f;
    std::shared_ptr<std::atomic<std::uint64_t>> draw_record;
    std::shared_ptr<std::atomic<std::uint64_t>> vram_bytes;
    // The computed shadow map (tiers with one): its frame and image.
    std::optional<CloudShadow> shadow;
    renderer::TextureId shadow_image;
    std::shared_ptr<std::atomic<std::uint64_t>> shadow_progress;
};

struct CloudRenderState {
    CloudRenderInputs in;
    std::map<std::uint32_t, ViewClouds> views;  // by camera index
    renderer::SamplerHandle maps, clamped, nearest, light_cache;
    // The shadow pass: armed once a frame, taken by the first view that runs.
    bool shadow_pending = false;
    renderer::BufferHandle shadow_params, shadow_uniform;
    std::uint64_t shadow_passes = 0;
    // Copies of the shadow map asked for, read after this frame's shadow pass.
    std::shared_ptr<ShadowReadbackQueue> readbacks = std::make_shared<ShadowReadbackQueue>();
};

// Resource: the render side's state, shared with the renderer's hooks (and read by tests).
struct CloudRenderShared {
    std::shared_ptr<CloudRenderState> state = std::make_shared<CloudRenderState>();
};

// The EV100 the march pre-exposes its light at: that of the game camera's view as it is drawn. A
// lit scene's view is drawn at the exposure its sun meters, whatever its camera's own settings
// hold; the game's camera is metered into those settings. None without one game camera.
std::optional<float> cloud_view_ev100(engine::World& w);

// Registers the cloud pipelines on a renderer.
void add_cloud_pipelines(renderer::Renderer& r);
// One view's records for this frame; none when the view draws no clouds this frame.
ViewClouds* prepare_cloud_view(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, CloudRenderState& s);
bool run_light_cache_pass(renderer::FrameContext& ctx, CloudRenderState& s);
bool run_depth_copy(renderer::FrameContext& ctx, CloudRenderState& s);
bool run_march(renderer::FrameContext& ctx, CloudRenderState& s);
// All of one view's passes: light cache, depth copy, march; false when the view draws no clouds this frame.
bool run_cloud_passes(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, CloudRenderState& s);
// This frame's eighth of the shadow map, for the first view that asks.
bool run_cloud_shadow_pass(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, CloudRenderState& s);
// The composite of one view, when its march ran this frame.
bool draw_cloud_composite(renderer::FrameContext& ctx, CloudRenderState& s);

struct CloudsRenderPlugin {
    std::string_view name() const { return "client::clouds::CloudsRenderPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::clouds
