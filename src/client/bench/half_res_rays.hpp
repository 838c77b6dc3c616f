#pragma once
// The capture camera's rays through every second pixel of every second row, row by row, as the
// light and cave checks cast them: the benchmarks' bare walks go over the same rays.
#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "client/scenes/kit/camera_ray.hpp"

namespace client_bench {

template <class PerRay>
void for_each_half_res_ray(const glm::quat& rotation, std::uint32_t width, std::uint32_t height, PerRay&& per_ray) {
    for (std::uint32_t j = 0; j < height / 2; ++j)
        for (std::uint32_t i = 0; i < width / 2; ++i)
            per_ray(client::scenes::kit::camera_ray(rotation, static_cast<float>(2 * i) + 0.5f, static_cast<float>(2 * j) + 0.5f,
                                                    width, height));
}

}  // namespace client_bench
