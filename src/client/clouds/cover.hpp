#pragma once
// The cloud cover: how much of the sky is clouded, the cover image the cloud
// shaders read and the clouds' optical depth. A fixed --cloud-cover beats the
// weather, the weather (the camera's region arrived and its texture built)
// beats the base coverage of the wind's seed; clouds switched off hold 0.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <glm/glm.hpp>

#include "client/clouds/maps.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "renderer/assets.hpp"

namespace client::clouds {

inline constexpr std::uint8_t START_COVER_BYTE = 115;
inline constexpr float START_COVER = 0.45f;
inline constexpr float SEED_TAU = 27.0f;
// Weather texture cells within this many metres of the camera count for the weather cover.
inline constexpr float WEATHER_REACH_M = 2548.0f;

// Resource.
struct CloudCover {
    renderer::TextureId image;
    float cover = START_COVER;
};

// Resource.
struct CoverField {
    std::optional<CoverImage> result;
    std::optional<renderer::TextureId> pending;  // the seed image, parked while the weather texture shows
    engine::Task<CoverImage> task;
};

// Resource.
struct CoverFrame {
    bool valid = false;
    glm::vec2 origin{0.0f};
    float cover = 0.0f;
};

// Resource.
struct CloudTau {
    float value = SEED_TAU;
};

// Resource: the cover given on the command line (scenes and benchmarks); absent otherwise.
struct FixedCloudCover {
    float value = 0.0f;
};

// round(c * 255), halves away from zero, clamped.
std::uint8_t cover_byte(float c);
// Replaces the cover's image by a 1 x 1 image of c and sets the cover to c.
void make_cover_image(CloudCover& cover, renderer::RenderAssets& assets, float c);

// The largest first byte over the texture cells within 2548 m of the camera, 255 for cells past
// the data and for an empty window.
std::uint8_t weather_cover_near(std::span<const std::uint8_t> texture, glm::vec2 origin, glm::vec2 camera);

// The clouds count as on without a switch record.
bool clouds_enabled(engine::World& w);

void create_cloud_cover(engine::World& w);
void clear_cloud_cover(engine::World& w);
void apply_fixed_cover(engine::World& w);
void follow_weather_cover(engine::World& w);
void run_cover_task(engine::World& w);
// The cover and optical depth into visuals::SkyCover, which the lights are balanced under.
void publish_sky_cover(engine::World& w);

struct CoverPlugin {
    std::string_view name() const { return "client::clouds::CoverPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::clouds
