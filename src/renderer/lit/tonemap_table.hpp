#pragma once
// The tone-mapping table: colour grading and the tone curve baked into a
// 48³ table over log2 scene colour, so the pass costs one lookup.
//
// The curve, per channel after grading, on x ≥ 0 (pre-exposed linear):
//   t(x) = x · (1 + x / W²) / (1 + x),  W = 8 (the white point),
// then, because a pure per-channel curve bends bright saturated colours
// towards the primaries, each result is pulled towards its luminance by
// the share of the luminance above 0.8. The output is display-linear.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/lit/settings.hpp"

namespace renderer::lit {

inline constexpr std::uint32_t TONEMAP_TABLE_SIZE = 48;
// The table spans scene colours 2^-12 to 2^4.
inline constexpr float TONEMAP_LOG2_LOW = -12.0f;
inline constexpr float TONEMAP_LOG2_HIGH = 4.0f;
inline constexpr float TONEMAP_WHITE = 8.0f;

glm::vec3 tone_curve(glm::vec3 c);
glm::vec3 grade(glm::vec3 c, const ColorGrading& g);

// RGBA half floats, x fastest, for an Rgba16F 3D texture.
std::vector<std::uint8_t> bake_tonemap_table(const ColorGrading& grading);

}  // namespace renderer::lit
