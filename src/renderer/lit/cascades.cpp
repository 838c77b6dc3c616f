#include "renderer/lit/cascades.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace renderer::lit {

std::vector<CascadeBounds> cascade_bounds(const CascadeConfig& c) {
    std::vector<CascadeBounds> out;
    if (c.count == 0 || !(c.far > c.near)) return out;
    const float first = std::clamp(c.first_far_bound, c.near, c.far);
    for (std::uint32_t i = 0; i < c.count; ++i) {
        const float far = c.count == 1 ? c.far
                                       : first * std::pow(c.far / first, static_cast<float>(i) /
                                                                               static_cast<float>(c.count - 1));
        const float near = i == 0 ? c.near : (1.0f - c.overlap) * out.back().far;
        out.push_back({near, far});
    }
    return out;
}

glm::mat4 light_view(const glm::vec3& light_direction) {
    const glm::vec3 d = glm::normalize(light_direction);
    const glm::vec3 up = std::abs(d.y) > 0.99f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    return glm::lookAtRH(glm::vec3(0.0f), d, up);
}

std::vector<Cascade> fit_cascades(const std::vector<CascadeBounds>& bounds, const glm::mat4& camera_world,
                                  float fov_y, float aspect, const glm::vec3& light_direction, std::uint32_t map_size,
                                  const std::vector<Sphere>& light_space_casters) {
    const glm::mat4 to_light = light_view(light_direction);
    const glm::mat4 camera_to_light = to_light * camera_world;
    float caster_top = -INFINITY;
    for (const Sphere& s : light_space_casters)
        if (s.radius >= 0.0f) caster_top = std::max(caster_top, s.centre.z + s.radius);
    const float tan_half = std::tan(fov_y * 0.5f);
    std::vector<Cascade> out;
    for (const CascadeBounds& b : bounds) {
        glm::vec3 corners[8];
        int n = 0;
        for (const float d : {b.near, b.far})
            for (const float sx : {-1.0f, 1.0f})
                for (const float sy : {-1.0f, 1.0f})
                    corners[n++] = glm::vec3(camera_to_light * glm::vec4(sx * d * tan_half * aspect, sy * d * tan_half, -d, 1.0f));
        glm::vec3 centre(0.0f);
        for (const glm::vec3& c : corners) centre += c / 8.0f;
        float radius = 0.0f;
        for (const glm::vec3& c : corners) radius = std::max(radius, glm::length(c - centre));
        // A radius in whole centimetres keeps the texel size from flickering.
        radius = std::ceil(radius * 100.0f) / 100.0f;
        const float texel = 2.0f * radius / static_cast<float>(std::max(map_size, 1u));
        centre.x = std::floor(centre.x / texel) * texel;
        centre.y = std::floor(centre.y / texel) * texel;
        const float z_low = centre.z - radius;
        const float z_high = std::max(centre.z + radius, caster_top);
        // Reversed depth: the near-side distance goes in the far argument.
        const glm::mat4 proj = glm::orthoRH_ZO(centre.x - radius, centre.x + radius, centre.y - radius,
                                               centre.y + radius, -z_low, -z_high);
        out.push_back({b, proj * to_light, texel, centre, radius});
    }
    return out;
}

std::vector<std::uint32_t> cascade_casters(const Cascade& cascade, const glm::vec3& light_direction,
                                           const std::vector<Sphere>& casters) {
    return cascade_casters_in_light_space(cascade, to_light_space(light_direction, casters));
}

std::vector<Sphere> to_light_space(const glm::vec3& light_direction, const std::vector<Sphere>& casters) {
    const glm::mat4 to_light = light_view(light_direction);
    std::vector<Sphere> out(casters.size());
    for (std::size_t i = 0; i < casters.size(); ++i)
        out[i] = {glm::vec3(to_light * glm::vec4(casters[i].centre, 1.0f)), casters[i].radius};
    return out;
}

std::vector<std::uint32_t> cascade_casters_in_light_space(const Cascade& cascade, const std::vector<Sphere>& casters) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < casters.size(); ++i) {
        if (casters[i].radius < 0.0f) continue;
        const glm::vec3& p = casters[i].centre;
        const float reach = cascade.radius + casters[i].radius;
        if (std::abs(p.x - cascade.centre.x) > reach || std::abs(p.y - cascade.centre.y) > reach) continue;
        // Behind the slice, seen from the light: it cannot shadow it.
        if (p.z + casters[i].radius < cascade.centre.z - cascade.radius) continue;
        out.push_back(static_cast<std::uint32_t>(i));
    }
    return out;
}

}  // namespace renderer::lit
