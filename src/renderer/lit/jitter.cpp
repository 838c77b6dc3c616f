#include "renderer/lit/jitter.hpp"

namespace renderer::lit {

float halton(std::uint32_t index, std::uint32_t base) {
    float f = 1.0f, r = 0.0f;
    for (std::uint32_t i = index; i > 0; i /= base) {
        f /= static_cast<float>(base);
        r += f * static_cast<float>(i % base);
    }
    return r;
}

glm::vec2 taa_jitter(std::uint64_t frame) {
    const auto i = static_cast<std::uint32_t>(frame % JITTER_PHASES) + 1;
    return {halton(i, 2) - 0.5f, halton(i, 3) - 0.5f};
}

glm::mat4 jittered(const glm::mat4& projection, glm::vec2 jitter, std::uint32_t width, std::uint32_t height) {
    // A shift of 2/size in normalised device coordinates is one pixel; x' = x + t·w
    // holds for perspective and orthographic projections alike.
    glm::mat4 shift(1.0f);
    shift[3][0] = 2.0f * jitter.x / static_cast<float>(width == 0 ? 1 : width);
    shift[3][1] = 2.0f * jitter.y / static_cast<float>(height == 0 ? 1 : height);
    return shift * projection;
}

}  // namespace renderer::lit
