#pragma once
// The horizon skirt's composite: for cameras higher than the skirt's least
// height, one full-screen triangle at the far plane, drawn before every
// transparent item, lays the sky's horizon haze over the open background
// below the horizon, where the atmosphere alone would show its bare planet
// ground beyond the ring's outer edge.
#include <array>
#include <cstdint>
#include <string_view>

#include <glm/glm.hpp>

#include "engine/app.hpp"

namespace client::sky {

struct SkirtSettings;

inline constexpr const char* SKIRT_COMPOSITE_PIPELINE = "sky/horizon_skirt_composite";
inline constexpr std::size_t SKIRT_COMPOSITE_BYTES = 32;

// A view takes the composite when its camera stands higher than bounds.z (192 m); a camera
// at exactly that height, or at a height that is not a number, does not.
bool skirt_composite_eligible(const glm::vec4& bounds, float camera_y);

// The 32-byte uniform: the fade vector, then (fog distance, 1, 0, dual) with dual 1 when the
// device offers dual-source blending.
std::array<std::uint8_t, SKIRT_COMPOSITE_BYTES> skirt_composite_uniform(const SkirtSettings& s, bool dual_source);

struct SkirtCompositePlugin {
    std::string_view name() const { return "client::sky::SkirtCompositePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
