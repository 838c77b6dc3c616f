#pragma once
// The capture camera's rays: a pinhole with a vertical field of view of 60 degrees, square pixels,
// looking along -Z of its frame with y up. Single precision, as the checks and the toy renderer
// both take them.
#include <cstdint>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace client::scenes::kit {

inline constexpr float TAN_30 = 0.57735026f;

// The world direction (not normalised) through the image position (px, py) of a W x H capture; the
// centre of pixel (x, y) is (x + 0.5, y + 0.5).
inline glm::vec3 camera_ray(const glm::quat& rotation, float px, float py, std::uint32_t width, std::uint32_t height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float a = (2.0f * px / w - 1.0f) * TAN_30 * w / h;
    const float b = (1.0f - 2.0f * py / h) * TAN_30;
    return rotation * glm::vec3(a, b, -1.0f);
}

}  // namespace client::scenes::kit
