#pragma once
// The relief map's value of one texel, computed on the CPU from a copy of the height map: its
// sun visibility (a march towards the sun) and its sky visibility (marches in eight
// directions). The GPU map is checked against it texel by texel.
#include <cstdint>
#include <span>

#include <glm/glm.hpp>

namespace client::lod {

// The window of the torus-addressed height map, in texels (4 blocks each).
struct ReliefWindow {
    std::int32_t origin_x = 0;
    std::int32_t origin_z = 0;
    std::int32_t side = 0;
};

struct ReliefHeight {
    bool known = false;
    float height = 0.0f;
};

// A height of 0, or a texel outside the centred window test, is unknown.
ReliefHeight relief_height_at(std::span<const std::uint16_t> heights, const ReliefWindow& w, std::int32_t x,
                              std::int32_t z);

struct ReliefTexel {
    float sun = 1.0f;
    float sky = 1.0f;
};

// `towards_sun` points at the sun.
ReliefTexel horizon_angle_cpu(std::span<const std::uint16_t> heights, const ReliefWindow& w, std::int32_t x,
                              std::int32_t z, glm::vec3 towards_sun);

}  // namespace client::lod
