#pragma once
// The rules the outdoor checks share, fixed once so every family reads a capture alike: the
// horizontal length of a view ray and the terrain distance it reaches, the sun's direction from
// the scene row's angles, luma over stored bytes, the clipped-pixel rule, the lower half's 64 x 64
// tiles and their contrast, means, and the two percentiles. Captures are RGBA8, top row first;
// alpha is never read. Pixel rays are `camera_ray` (camera_ray.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "game/mirror/client_world.hpp"
#include "game/mirror/lod_store.hpp"

namespace client::scenes::kit {

// The luma weights as 32-bit floats, widened: sums over them are 64-bit.
inline constexpr double LUMA_WEIGHT_R = static_cast<double>(0.2126f);
inline constexpr double LUMA_WEIGHT_G = static_cast<double>(0.7152f);
inline constexpr double LUMA_WEIGHT_B = static_cast<double>(0.0722f);

// Y in 0..1 of stored 8-bit values, no transfer curve undone.
inline double luma_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (LUMA_WEIGHT_R * r + LUMA_WEIGHT_G * g + LUMA_WEIGHT_B * b) / 255.0;
}
// Of pixel (x, y) of a capture `width` wide.
inline double luma_at(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * 4;
    return luma_of(p[0], p[1], p[2]);
}

// A channel of 250 or more.
inline bool clipped(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r > 249 || g > 249 || b > 249; }

// sqrt(dx^2 + dz^2) of a unit direction, at least 1e-6 so a straight-down ray still gets a finite cast.
float horizontal_length(glm::vec3 unit);

// Toward the sun: azimuth 0 looks to -z, 90 to +x; elevation 90 is straight up.
glm::vec3 sun_direction(float azimuth_deg, float elevation_deg);

struct TerrainReach {
    bool terrain = false;  // false: the ray sees sky
    double distance = 0.0;  // horizontal, metres; set when it reaches terrain
};

// Where a ray from `eye` along the unit `direction` meets terrain within `reach` metres
// horizontally: the terrain cast's hit, else the plane y = 0 when the ray falls and meets it
// within 32000 m (the distance then may exceed `reach`), else sky.
TerrainReach terrain_distance(glm::vec3 eye, glm::vec3 direction, float reach, const game::mirror::ClientWorld& world,
                              const game::mirror::LodStore* far_tiles);

// The whole 64 x 64 tiles of the lower half: top-left corners (64 i, H/2 + 64 j), i < W/64,
// H/2 + 64 j + 64 <= H, rows outer.
std::vector<glm::uvec2> lower_half_tiles(std::uint32_t width, std::uint32_t height);

// Population standard deviation of Y over the 4096 pixels of the tile at `corner`.
double tile_contrast(std::span<const std::uint8_t> pixels, std::uint32_t width, glm::uvec2 corner);

// Mean tile contrast over the lower half's tiles; 0 when none fits.
double lower_half_local_contrast(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);

// sum / max(n, 1).
inline double mean_of(double sum, std::uint64_t n) { return sum / static_cast<double>(n > 0 ? n : 1); }

// The smallest max(R, G, B) whose cumulative count reaches max(ceil(0.99 n), 1); none for no sample.
std::optional<std::uint8_t> percentile99_channel(std::span<const std::array<std::uint8_t, 3>> samples);

// The lumas sorted ascending, at index min(ceil(0.9 n), n) - 1; none for no sample.
std::optional<double> percentile90_luma(std::vector<double> lumas);

}  // namespace client::scenes::kit
