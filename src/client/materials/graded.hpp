#pragma once
// Graded layers: brightness, saturation and hue turns of one slot's albedo.
#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "client/materials/layer_sources.hpp"

namespace client::materials::prepare {

struct GradedLayer {
    std::string_view name;
    float value = 1.0f;
    float saturation = 1.0f;
    float hue_degrees = 0.0f;
};

inline constexpr std::array<GradedLayer, 6> GRADED_LAYERS{{
    {"dirt", 0.994f, 0.385f, 19.4f},
    {"sand", 0.28f, 1.0f, 0.0f},
    {"red_sand", 0.486f, 0.85f, 0.0f},
    {"gravel", 0.413f, 1.0f, 0.0f},
    {"planks", 0.496f, 0.677f, 0.0f},
    {"bricks", 0.691f, 0.632f, 0.0f},
}};

// A new albedo for the entry's slot; "a graded layer" when the name is no slot.
std::expected<Texels, std::string> grade_layer(const std::vector<Texels>& albedo, const GradedLayer& grade);

}  // namespace client::materials::prepare
