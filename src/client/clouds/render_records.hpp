#pragma once
// The uniform records of the cloud passes, laid out as the std140 blocks the
// cloud shaders read, and the small rules of the per-view work: the march
// size and its groups, the composite's place among the transparent draws,
// the draw and shadow-progress cells and the shadow tile's frame.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "client/clouds/params.hpp"

namespace client::clouds {

struct CloudViewUniform {
    glm::mat4 world_from_clip{1.0f};  // camera-relative: clip to world offsets from the camera
    glm::vec3 camera{0.0f};
    float exposure = 1.0f;
    glm::vec4 viewport{0.0f};  // x, y, width, height in pixels
    std::uint32_t march_width = 0;
    std::uint32_t march_height = 0;
    std::uint32_t zero[2] = {0, 0};
};
static_assert(sizeof(CloudViewUniform) == 112);
static_assert(offsetof(CloudViewUniform, camera) == 64);
static_assert(offsetof(CloudViewUniform, exposure) == 76);
static_assert(offsetof(CloudViewUniform, viewport) == 80);
static_assert(offsetof(CloudViewUniform, march_width) == 96);

struct CloudAtmosphereUniform {
    glm::mat4 clip_from_world{1.0f};  // camera-relative
    glm::mat4 atmosphere{1.0f};
    glm::vec4 radii{0.0f};       // bottom, top, the camera's radius, aerial distance limit
    glm::vec4 up_scaled{0.0f};   // the camera's up times its radius, dual-source flag
};
static_assert(sizeof(CloudAtmosphereUniform) == 160);
static_assert(offsetof(CloudAtmosphereUniform, atmosphere) == 64);
static_assert(offsetof(CloudAtmosphereUniform, radii) == 128);
static_assert(offsetof(CloudAtmosphereUniform, up_scaled) == 144);

struct LightCacheUniform {
    glm::vec4 volume{0.0f, 0.0f, 200.0f, 32.0f};  // origin x, z, base height, height span
    glm::vec4 light_dir{0.0f};                     // towards the key light, 1
    std::uint32_t steps[4] = {0, 1, 0, 0};         // 0, 1, the light steps, 0
};
static_assert(sizeof(LightCacheUniform) == 48);
static_assert(offsetof(LightCacheUniform, light_dir) == 16);
static_assert(offsetof(LightCacheUniform, steps) == 32);

// The cloud shadow tile's frame across the key light.
struct CloudShadow {
    glm::vec3 right{0.0f};
    float pad_right = 0.0f;
    glm::vec3 up{0.0f};
    float pad_up = 0.0f;
    glm::vec3 to_light{0.0f};
    float land_share = 0.0f;
    glm::vec2 tile_origin{0.0f};
    float pad_origin[2] = {0.0f, 0.0f};
    std::uint32_t slice = 0;
    std::uint32_t zero[3] = {0, 0, 0};
    friend bool operator==(const CloudShadow&, const CloudShadow&) = default;
};
static_assert(sizeof(CloudShadow) == 80);
static_assert(offsetof(CloudShadow, up) == 16);
static_assert(offsetof(CloudShadow, to_light) == 32);
static_assert(offsetof(CloudShadow, land_share) == 44);
static_assert(offsetof(CloudShadow, tile_origin) == 48);
static_assert(offsetof(CloudShadow, slice) == 64);

// a mod 1024 brought into [0, 1024), in f32.
float wrap_tile(float a);

// The parameter record with the eye fields moved to a view's camera c.
CloudParams view_density_params(const CloudParams& p, glm::vec3 c);
LightCacheUniform light_cache_uniform(const CloudParams& p);

// max(1, ceil(n / d)) each way, a divisor of 0 counting as 1.
std::array<std::uint32_t, 2> march_size(std::uint32_t width, std::uint32_t height, std::uint32_t divisor);
// Workgroups of 8 x 8 over the march.
std::array<std::uint32_t, 3> march_groups(std::array<std::uint32_t, 2> size);
// Workgroups of 8 x 8 columns over the light cache, each invocation filling its column's layers.
inline constexpr std::array<std::uint32_t, 3> LIGHT_CACHE_GROUPS{32, 32, 1};
inline constexpr std::uint32_t LIGHT_CACHE_SIZE[3] = {256, 256, 16};
// The shadow pass's groups for a map of width r: one eighth of its texels.
std::array<std::uint32_t, 3> shadow_groups(std::uint32_t resolution);

// Under the cloud base the composite goes before every transparent draw, else after all
// (a height that is not a number counts as above).
float composite_sort_value(float camera_height);

struct ViewInputs {
    glm::mat4 world_from_view{1.0f};  // its translation is the camera position
    glm::mat4 clip_from_view{1.0f};
    std::optional<glm::mat4> clip_from_world;
    glm::vec4 viewport{0.0f};
    std::optional<glm::vec2> jitter;  // pixels
    float exposure = 1.0f;
};
CloudViewUniform view_uniform(const ViewInputs& in, std::array<std::uint32_t, 2> march);
// Without the renderer's atmosphere record: the inverse of the view's matrix and an identity.
CloudAtmosphereUniform plain_atmosphere_uniform(const CloudViewUniform& view);

// seed << 32 | a saturating count of the draws with that seed.
void record_composite_draw(std::atomic<std::uint64_t>& cell, std::uint32_t seed);
// seed << 32 | the slices computed for it; a new seed starts over from this slice.
void record_shadow_slice(std::atomic<std::uint64_t>& cell, std::uint32_t seed, std::uint32_t slice);

struct ShadowLight {
    float azimuth_deg = 0.0f;
    float elevation_deg = 0.0f;
    std::optional<float> sun_land_share;
    std::optional<float> moon_land_share;
};
// The tile frame along the key light (the moon's below -1 degree of sun), the camera's place in
// it and the slice, as the shadow pass reads them.
CloudShadow shadow_basis(const ShadowLight& light, glm::vec3 camera, std::uint32_t slice);
// The flat shadow texel's first byte for a land share: round(l * 255), never 0.
std::uint8_t flat_shadow_byte(float land_share);

}  // namespace client::clouds
