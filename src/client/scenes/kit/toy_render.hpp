#pragma once
// A toy renderer for the checks' tests: it colours every pixel of a W x H capture from the ray the
// checks themselves cast through its centre, so a test builds the picture a check expects (or one
// with the fault it must catch) from the same camera, without a GPU.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace client::scenes::kit {

using ToyShade = std::function<std::array<std::uint8_t, 3>(glm::vec3 unit_direction, std::uint32_t x, std::uint32_t y)>;

// RGBA8, top row first, alpha 255.
std::vector<std::uint8_t> toy_render(const glm::quat& rotation, std::uint32_t width, std::uint32_t height,
                                     const ToyShade& shade);

}  // namespace client::scenes::kit
