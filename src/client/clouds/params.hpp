#pragma once
// The per-frame parameters of the cloud shaders, laid out exactly as the
// 160-byte uniform block (std140) they read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <glm/glm.hpp>

namespace client::clouds {

// Resource: smooth volumes (0) or moving 1 m cells (1).
enum class CloudStyle : std::uint32_t { Smooth = 0, Blocky = 1 };

// Resource; 160 zero bytes until the first maps arrive.
struct CloudParams {
    glm::vec4 eye_tile{0.0f};       // wrap(x), y, wrap(z), 0
    glm::vec4 light_dir{0.0f};      // towards the key light
    glm::vec4 light_color{0.0f};    // key light colour x share
    glm::vec4 sky_ambient{0.0f};    // rgb, share
    glm::vec4 detail_scroll{0.0f};  // 32 * frac(t / 4000), 0, 0, 0
    std::uint32_t style = 0;
    std::uint32_t reserved[2] = {0, 0};
    std::uint32_t quality = 0;
    glm::vec4 drift{0.0f};         // coarse x, z, fine x, z, each wrapped
    glm::vec4 cover_source{0.0f};  // weather: offset in the texture, cover, 1/32000; seed: field x, z, cover, 0
    glm::vec4 fine_wind{0.0f};     // z: the rain streak at the camera, as the wet surfaces have it
    glm::vec4 eye{0.0f};
    friend bool operator==(const CloudParams&, const CloudParams&) = default;
};
static_assert(sizeof(CloudParams) == 160);
static_assert(offsetof(CloudParams, style) == 80);
static_assert(offsetof(CloudParams, quality) == 92);
static_assert(offsetof(CloudParams, drift) == 96);
static_assert(offsetof(CloudParams, cover_source) == 112);
static_assert(offsetof(CloudParams, fine_wind) == 128);
static_assert(offsetof(CloudParams, eye) == 144);

inline constexpr float WEATHER_COVER_SCALE = 1.0f / 32000.0f;

// One directional light as the key-light choice sees it.
struct ParamLight {
    glm::vec3 color{1.0f};  // linear
    float illuminance = 0.0f;
    bool moon = false;
};

struct ParamInputs {
    float azimuth_deg = 0.0f;
    float elevation_deg = 0.0f;
    float sky_share = 1.0f;
    std::span<const ParamLight> lights;
    glm::dvec3 camera{0.0};
    double time = 0.0;  // the wind's clock, s
    std::uint32_t seed = 0;
    CloudStyle style = CloudStyle::Smooth;
    std::uint32_t quality = 0;
    float cover = 0.0f;
    // The weather texture's corner and the largest weather cover near the camera, when valid.
    std::optional<glm::vec2> weather_origin;
    float weather_cover = 0.0f;
    float rain_streak = 0.0f;  // the wet surfaces' streak of the weather at the camera
};

CloudParams compute_cloud_params(const ParamInputs& in);

}  // namespace client::clouds
