#pragma once
// The pixels of a capture that show a surface the sun lights directly, on a grid of every 8th
// column and row: the exposure checks judge the colour of exactly those, so a shadowed or
// back-facing surface never drags a brightness bound either way.
#include <cstdint>
#include <span>
#include <vector>

#include "client/scene_harness/image_metrics.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

// Bit 0 the grass-top flag, bits 8..15 R, 16..23 G, 24..31 B of the sampled pixel.
using SunlitSample = std::uint32_t;

inline constexpr std::uint32_t SUNLIT_GRID = 8;
inline constexpr float SUNLIT_VIEW_REACH = 128.0f, SUNLIT_SHADOW_REACH = 64.0f;

inline bool sunlit_grass(SunlitSample s) { return (s & 1u) != 0; }
inline std::uint8_t sunlit_channel(SunlitSample s, unsigned channel) {
    return static_cast<std::uint8_t>(s >> (8u + 8u * channel));
}

// The top face of grass, lush grass or dry grass.
bool is_grass_block(std::uint16_t block);

// In grid order, rows outer. A sample needs its view ray to enter a face turned toward the sun
// within 128 blocks, and its five shadow rays (from the hit lifted 0.01 off the face, and from
// four points 0.3 aside in the face's plane) to stay clear for 64.
std::vector<SunlitSample> sunlit_samples(std::span<const std::uint8_t> image, std::uint32_t width,
                                         std::uint32_t height, const CaptureCamera& camera, float sun_azimuth_deg,
                                         float sun_elevation_deg, const game::mirror::ClientWorld& world);

}  // namespace client::scene_harness
