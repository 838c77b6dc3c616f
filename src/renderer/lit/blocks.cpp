/*
 * Copies glm values byte for byte into std140 blocks at given offsets, and holds small helpers
 * that place a light's mask in the world.
 */
#include "renderer/lit/blocks.hpp"

#include <cassert>
#include <cmath>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

namespace renderer::lit {

bool light_masks_usable(const DeviceLimits& limits) { return limits.max_texture_units > UNIT_LIGHT_MASK_1; }

MaskFrame mask_frame(const glm::vec3& to_light) {
    // A light straight overhead makes this product vanish; right then falls back to -Z, as
    // normalising a zero vector would give NaN.
    const glm::vec3 c = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), to_light);
    MaskFrame f;
    f.right = glm::dot(c, c) > 1e-12f ? glm::normalize(c) : glm::vec3(0.0f, 0.0f, -1.0f);
    f.up = glm::cross(to_light, f.right);
    return f;
}

float wrap_into(double x, double size) {
    // fmod keeps the sign of x: -1 in a tile of 4 gives -1, then 3.
    double r = std::fmod(x, size);
    if (r < 0.0) r += size;
    return static_cast<float>(r);
}

void BlockWriter::mat4(std::size_t offset, const glm::mat4& m) {
    assert(offset + 64 <= bytes_.size());
    std::memcpy(bytes_.data() + offset, glm::value_ptr(m), 64);
}

void BlockWriter::vec4(std::size_t offset, const glm::vec4& v) {
    assert(offset + 16 <= bytes_.size());
    std::memcpy(bytes_.data() + offset, glm::value_ptr(v), 16);
}

void BlockWriter::uvec4(std::size_t offset, const glm::uvec4& v) {
    assert(offset + 16 <= bytes_.size());
    std::memcpy(bytes_.data() + offset, glm::value_ptr(v), 16);
}

}  // namespace renderer::lit
