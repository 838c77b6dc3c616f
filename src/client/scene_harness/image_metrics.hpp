#pragma once
// The measurements the scene checks share: luma over stored bytes (no linearisation; f32
// weights, f64 sums), mean luma, the band step, the lower half's local contrast, the night
// luma bound, and the camera rays of a capture walked through the mirrored chunks. Images are
// RGBA8, top row first; alpha is ignored.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/scenes/kit/grid_walk.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

inline constexpr float LUMA_R = 0.2126f, LUMA_G = 0.7152f, LUMA_B = 0.0722f;
// The capture's vertical field of view is 60 degrees.
inline constexpr float TAN_HALF_FOV = 0.57735026f;

// 0..1 from the stored channel values.
double luma(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Over whole pixels; 0 for an empty image.
double mean_luma(std::span<const std::uint8_t> image);

// Mean over the points of the largest channel step between the four rows above (y-5..y-2)
// and the four below (y+1..y+4); points keep 5 <= y and y + 4 < H.
double band_step(std::span<const std::uint8_t> image, std::uint32_t width,
                 std::span<const std::pair<std::uint32_t, std::uint32_t>> points);

// Mean absolute difference of R, G and B, each 0..1; unequal lengths are refused.
std::expected<std::array<double, 3>, std::string> image_diff(std::span<const std::uint8_t> a,
                                                             std::span<const std::uint8_t> b);

// Mean standard deviation of luma over the whole 64 x 64 tiles of the lower half; 0 when none fits.
double lower_half_local_contrast(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height);

// The "night" scene's mean luma within 8..80/255; logs its line either way.
std::expected<void, std::string> night_luma_check(std::span<const std::uint8_t> image);

struct CaptureCamera {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 translation{0.0f};
};

// The world direction through the centre of pixel (x, y), not normalised; -Z forward, y up.
glm::vec3 pixel_ray(const CaptureCamera& camera, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height);

using RayHit = scenes::kit::RayHit;

// A grid walk through the mirrored chunks: unloaded chunks and non-solid blocks let it pass.
RayHit raycast_solid(glm::vec3 origin, glm::vec3 direction, float max_distance, const game::mirror::ClientWorld& world);

struct RaySample {
    std::uint64_t pixel = 0;  // x + y * W
    glm::vec3 direction{0.0f};
    RayHit hit;
};

// Every step-th pixel of every step-th row, rows outer; step >= 1.
std::vector<RaySample> camera_ray_grid(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t step, float max_distance, const game::mirror::ClientWorld& world);

// The median luma of the five pixels x-2..x+2 of row y, clamped to the image.
double sky_pixel_luma(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t x, std::uint32_t y);

// Per column of [x0, x1): the mean sky luma of the rows whose ray rises with a sine in
// [lo, hi), for columns whose sampled rays reach open sky within 256 blocks.
std::vector<std::pair<std::uint32_t, double>> sky_column_lumas(std::uint32_t width, std::uint32_t height, float lo,
                                                               float hi, const CaptureCamera& camera,
                                                               const game::mirror::ClientWorld& world, std::uint32_t x0,
                                                               std::uint32_t x1, std::span<const std::uint8_t> image);

}  // namespace client::scene_harness
