/*
 * Splits a camera's view range into overlapping slices, gives each an orthographic light
 * projection and finds the spheres that can shadow it. The bounds feed fit_cascades, and the
 * centre, radius and footprint it stores are what the cull tests against. The fit and the cull
 * compare positions in the space of light_view, so both need spheres transformed with the same
 * light direction. The light looks along -z there, so a larger z is nearer the light.
 */
#include "renderer/lit/cascades.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace renderer::lit {

std::vector<CascadeBounds> cascade_bounds(const CascadeConfig& c) {
    std::vector<CascadeBounds> out;
    // The negated comparison turns away a NaN bound as well as an empty range.
    if (c.count == 0 || !(c.far > c.near)) return out;
    const float first = std::clamp(c.first_far_bound, c.near, c.far);
    for (std::uint32_t i = 0; i < c.count; ++i) {
        // With first 10, far 80 and four cascades the bounds are 10, 20, 40 and 80. A single
        // cascade takes far directly, which also avoids dividing by count - 1 = 0.
        const float far = c.count == 1 ? c.far
                                       : first * std::pow(c.far / first, static_cast<float>(i) /
                                                                               static_cast<float>(c.count - 1));
        // An overlap of 0.2 after a far bound of 10 starts the next slice at 8, so both cover 8 to
        // 10.
        const float near = i == 0 ? c.near : (1.0f - c.overlap) * out.back().far;
        out.push_back({near, far});
    }
    return out;
}

namespace {

// How far, in texels, a shaded point's lookup may lie outside the slice: the normal offset
// (under two texels) and the filter's neighbouring texel, with room to spare.
constexpr float FOOTPRINT_MARGIN_TEXELS = 4.0f;

// Twice the signed area of the triangle o, a, b: positive when the path turns left at a.
float cross2(glm::vec2 o, glm::vec2 a, glm::vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// The convex hull of up to eight points, counter-clockwise (Andrew's monotone chain).
std::uint32_t convex_hull(std::array<glm::vec2, 8> p, std::array<glm::vec2, 8>& out) {
    std::sort(p.begin(), p.end(), [](glm::vec2 a, glm::vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::array<glm::vec2, 16> h{};
    std::size_t k = 0;
    // The lower chain: points that do not make a left turn are popped, which drops collinear and
    // repeated points too.
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross2(h[k - 2], h[k - 1], p[i]) <= 0.0f) --k;
        h[k++] = p[i];
    }
    // The upper chain walks back from the last point but one; the limit `lower` keeps it from
    // popping the finished lower chain.
    for (std::size_t i = p.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross2(h[k - 2], h[k - 1], p[i]) <= 0.0f) --k;
        h[k++] = p[i];
    }
    const std::size_t n = k > 0 ? k - 1 : 0;  // the last point repeats the first
    // A degenerate outline returns 0, which the cull reads as no footprint.
    if (n < 3 || n > out.size()) return 0;
    std::copy_n(h.begin(), n, out.begin());
    return static_cast<std::uint32_t>(n);
}

// False when a disc lies wholly beyond one edge of a counter-clockwise convex polygon by more than `margin`.
bool disc_near_polygon(glm::vec2 c, float r, const std::array<glm::vec2, 8>& poly, std::uint32_t n, float margin) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const glm::vec2 a = poly[i], b = poly[(i + 1) % n];
        const glm::vec2 edge = b - a;
        const float length = glm::length(edge);
        if (!(length > 0.0f)) continue;
        // The inside of a counter-clockwise polygon lies left of each edge, so the right-hand
        // normal points out: edge (1, 0) gives (0, -1).
        const glm::vec2 outward(edge.y / length, -edge.x / length);
        if (glm::dot(c - a, outward) > r + margin) return false;
    }
    return true;
}

}  // namespace

glm::mat4 light_view(const glm::vec3& light_direction) {
    const glm::vec3 d = glm::normalize(light_direction);
    // An up vector parallel to the view direction would leave lookAt without a right axis, so
    // lights within about 8° of vertical take z.
    const glm::vec3 up = std::abs(d.y) > 0.99f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    return glm::lookAtRH(glm::vec3(0.0f), d, up);
}

float cascade_texel_width(const glm::mat4& view_projection, std::uint32_t map_size) {
    // glm stores columns, so the first row is gathered across three of them. A 40 m slice has row
    // length 0.05; over 2048 texels that gives about 0.0195 m.
    const float row = glm::length(glm::vec3(view_projection[0][0], view_projection[1][0], view_projection[2][0]));
    return row > 0.0f ? 2.0f / (row * static_cast<float>(map_size)) : 0.0f;
}

std::vector<Cascade> fit_cascades(const std::vector<CascadeBounds>& bounds, const glm::mat4& camera_world,
                                  float fov_y, float aspect, const glm::vec3& light_direction, std::uint32_t map_size,
                                  const std::vector<Sphere>& light_space_casters) {
    const glm::mat4 to_light = light_view(light_direction);
    const glm::mat4 camera_to_light = to_light * camera_world;
    // With no casters this leaves the depth range at the slice's own sphere.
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
        // The sphere's size depends on the slice's shape and not on where the camera faces, so
        // turning does not rescale the map.
        glm::vec3 centre(0.0f);
        for (const glm::vec3& c : corners) centre += c / 8.0f;
        float radius = 0.0f;
        for (const glm::vec3& c : corners) radius = std::max(radius, glm::length(c - centre));
        // A radius in whole centimetres keeps the texel size from flickering.
        radius = std::ceil(radius * 100.0f) / 100.0f;
        const float texel = 2.0f * radius / static_cast<float>(std::max(map_size, 1u));
        // With a texel of 0.02, a centre at 1.234 moves to 1.22; shadow edges would crawl with the
        // camera otherwise.
        centre.x = std::floor(centre.x / texel) * texel;
        centre.y = std::floor(centre.y / texel) * texel;
        const float z_low = centre.z - radius;
        const float z_high = std::max(centre.z + radius, caster_top);
        // Reversed depth: the near-side distance goes in the far argument.
        const glm::mat4 proj = glm::orthoRH_ZO(centre.x - radius, centre.x + radius, centre.y - radius,
                                               centre.y + radius, -z_low, -z_high);
        Cascade cascade{b, proj * to_light, texel, centre, radius};
        std::array<glm::vec2, 8> flat;
        for (std::size_t i = 0; i < 8; ++i) flat[i] = glm::vec2(corners[i]);
        cascade.footprint_size = convex_hull(flat, cascade.footprint);
        out.push_back(cascade);
    }
    return out;
}

std::vector<std::uint32_t> cascade_casters(const Cascade& cascade, const glm::vec3& light_direction,
                                           const std::vector<Sphere>& casters) {
    return cascade_casters_in_light_space(cascade, to_light_space(light_direction, casters));
}

std::vector<Sphere> to_light_space(const glm::vec3& light_direction, const std::vector<Sphere>& casters) {
    const glm::mat4 to_light = light_view(light_direction);
    // light_view only rotates, so radii carry over unchanged, the negative marks included.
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
        // Per axis, the box's half side widened by the caster's radius.
        const float reach = cascade.radius + casters[i].radius;
        if (std::abs(p.x - cascade.centre.x) > reach || std::abs(p.y - cascade.centre.y) > reach) continue;
        // Behind the slice, seen from the light: it cannot shadow it.
        if (p.z + casters[i].radius < cascade.centre.z - cascade.radius) continue;
        // Beside the slice: its shadow falls on nothing the cascade shades.
        if (cascade.footprint_size >= 3 &&
            !disc_near_polygon(glm::vec2(p), casters[i].radius, cascade.footprint, cascade.footprint_size,
                               FOOTPRINT_MARGIN_TEXELS * cascade.texel_size))
            continue;
        out.push_back(static_cast<std::uint32_t>(i));
    }
    return out;
}

}  // namespace renderer::lit
