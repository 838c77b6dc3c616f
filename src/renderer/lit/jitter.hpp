#pragma once
// Sub-pixel camera jitter for temporal anti-aliasing.
#include <cstdint>

#include <glm/glm.hpp>

namespace renderer::lit {

inline constexpr std::uint32_t JITTER_PHASES = 8;

// The radical inverse of index in base.
float halton(std::uint32_t index, std::uint32_t base);

// Frame n's offset in pixels, in -0.5..0.5: Halton bases 2 and 3, indices
// 1 to 8 repeating.
glm::vec2 taa_jitter(std::uint64_t frame);

// The projection moved by a jitter in pixels of a width x height target.
glm::mat4 jittered(const glm::mat4& projection, glm::vec2 jitter, std::uint32_t width, std::uint32_t height);

}  // namespace renderer::lit
