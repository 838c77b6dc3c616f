#pragma once
// The measures the stone crops and the steps shading stand on: which pixels show the front face
// of a block of one kind standing on the same kind, the high-frequency content and the glint share
// of a masked region, and the steps capture's shading verdict over its lighting classes. Plain
// functions; images are RGBA8, top row first, and a mask holds one byte a pixel (1 selects it).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "client/scene_harness/image_metrics.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {

inline constexpr float FACE_MASK_REACH = 48.0f;

// True when the ray through pixel (x, y) meets its first solid cell within 48 m through that cell's
// +z face, and the cell and the one below it both hold `block`. The bottom row of a wall that stands
// on other ground is never selected, so the crop shows stone lit and textured as stone.
bool block_face_mask(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                     const game::mirror::ClientWorld& world, voxel_core::BlockId block, std::uint32_t x, std::uint32_t y);

// The share of masked pixels brighter than twice the mask's median luma (lumas 0..255, the median
// found in eighths of a level); none for an empty mask.
std::optional<double> glint_fraction(std::span<const std::uint8_t> image, std::span<const std::uint8_t> mask);

struct HighFrequency {
    bool valid = false;
    double ratio = 0.0;
};
// The root mean square of the 8-neighbour Laplacian of luma (0..255) over the pixels whose whole
// 3 x 3 neighbourhood is masked, over the mask's mean luma; not valid without such a pixel or with
// a mean of 0.
HighFrequency high_frequency_ratio(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> mask);

// One lighting class of a steps capture: mean luma and channels (0..1) and its pixel count.
struct ShadeRegion {
    double luma = 0.0, r = 0.0, g = 0.0, b = 0.0;
    std::uint64_t count = 0;
};

inline constexpr std::uint64_t STEPS_MIN_SAMPLES = 400;
inline constexpr double STEPS_AO_MAX = 0.85;
inline constexpr double STEPS_SHADOW_MIN = 0.25;
inline constexpr double STEPS_HUE_MAX = 160.0;

// The HSV hue in degrees, [0, 360); 0 for a grey.
double shade_hue(double r, double g, double b);

// Regions in the order step base in shadow, step base in sun (not read), open ground in shadow,
// open ground in sun, side faces in shadow. None: the shading passes; else the first failure.
std::optional<std::string> steps_shading_verdict(std::span<const ShadeRegion, 5> regions, double min_face_ratio);

}  // namespace client::scene_harness
