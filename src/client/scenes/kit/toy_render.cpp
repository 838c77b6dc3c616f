/*
 * Casts the checks' camera ray through each pixel, row by row from the top, and stores the colour
 * the shade callback returns for it as four bytes.
 */
#include "client/scenes/kit/toy_render.hpp"

#include "client/scenes/kit/camera_ray.hpp"

namespace client::scenes::kit {

std::vector<std::uint8_t> toy_render(const glm::quat& rotation, std::uint32_t width, std::uint32_t height,
                                     const ToyShade& shade) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The half-pixel offset aims at the pixel's centre, so pixel (0, 0) is sampled at
            // (0.5, 0.5).
            const glm::vec3 d = glm::normalize(
                camera_ray(rotation, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, width, height));
            const auto rgb = shade(d, x, y);
            std::uint8_t* p = out.data() + (std::size_t{y} * width + x) * 4;
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
            p[3] = 255;
        }
    }
    return out;
}

}  // namespace client::scenes::kit
