#pragma once
// The volumetric clouds, as the program's assembly adds them with the sky:
//
//   app.add_plugin(client::clouds::CloudsPlugin{});
//
// The cover follows the command line, the weather or the wind's seed; the
// seed's cloud maps are built on the async compute pool and replace the
// seven map images in one frame; the per-frame shader parameters follow the
// camera, the key light and the drift. The cloud update systems' main-thread
// time goes to the frame trace's cloud span.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "client/clouds/map_images.hpp"
#include "client/clouds/params.hpp"
#include "client/render/draw.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "engine/timed_system.hpp"
#include "renderer/assets.hpp"

namespace client::clouds {

// The cloud update systems, timed together.
inline constexpr engine::SystemSet CLOUD_SYSTEMS{"client::clouds::CloudSystems"};

using SharedCell = std::shared_ptr<std::atomic<std::uint64_t>>;
SharedCell make_cell();

// Seed << 32 | the number of composite draws with that seed, saturating.
struct CloudDrawRecord {
    SharedCell cell = make_cell();
};
// Seed << 32 | the bits of the eight shadow slices computed for it.
struct ShadowPassProgress {
    SharedCell cell = make_cell();
};
// Nanoseconds the cloud systems ran since the last frame's report.
struct CloudSpanTotal {
    SharedCell cell = make_cell();
};

// The three values of the graphics tier.
struct CloudValues {
    std::uint32_t march_divisor = 1;
    std::uint32_t quality = 4;
    std::uint32_t shadow_resolution = 512;
    friend bool operator==(const CloudValues&, const CloudValues&) = default;
};
// The live graphics record's cloud values (the medium tier without one).
CloudValues cloud_values_of(const engine::World& w);

// Resource; exists only with the clouds on.
struct CloudImages {
    std::optional<std::uint32_t> seed;  // the maps now in the images; none draws no clouds
    renderer::TextureId detail;
    renderer::TextureId large;
    renderer::TextureId medium;
    renderer::TextureId large_occupancy;
    renderer::TextureId medium_occupancy;
    renderer::TextureId kinds;
    renderer::TextureId fine;
    renderer::TextureId shadow;
    SharedCell vram_bytes = make_cell();
    CloudValues values;
};

// Resource; exists only with the clouds on.
struct CloudMapTask {
    std::uint32_t ready = 0;
    std::uint32_t seed = 0;
    CloudDrawRecord draw_record;
    engine::Task<MapImages> task;
    CloudValues values;
};

// None: the live graphics record's values at start-up.
void create_cloud_images(engine::World& w, const CloudDrawRecord& record, std::optional<CloudValues> values);
void run_cloud_map_task(engine::World& w);
// The key-light candidates of a lit scene, which draws its sun and moon without light entities.
std::vector<ParamLight> lit_scene_param_lights(const render::LitSceneLight& light);
// The lights are the directional light entities, or the lit scene's when there are none.
void update_cloud_params(engine::World& w);
void publish_cloud_span(engine::World& w);
// The far storms are lit like the clouds: the clouds' key light, sky light and rain streak go
// into the far weather's light each frame they change (nothing without both resources).
void share_cloud_light(engine::World& w);

struct PanoramaPlugin {
    CloudDrawRecord draw_record;
    std::optional<CloudValues> values;
    std::string_view name() const { return "client::clouds::PanoramaPlugin"; }
    void build(engine::App& app) const;
};

struct UniformsPlugin {
    std::string_view name() const { return "client::clouds::UniformsPlugin"; }
    void build(engine::App& app) const;
};

// Without values of its own the plugin takes the tier of the live graphics record at start-up,
// which the visuals insert after the world's render plugins are added.
struct CloudsPlugin {
    std::optional<CloudValues> values;
    std::string_view name() const { return "client::clouds::CloudsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::clouds
