/*
 * Makes the star records from a seeded generator, turns them into one mesh of quads, and works out
 * the fades and the uniform of the night sky. Records from generate_stars suit build_star_mesh,
 * which asks star_basis for the plane of each quad. The fades are pure functions of their
 * arguments and share no state.
 */
#include "client/sky/stars.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace client::sky {

float star_unit(base::SplitMix64& rng) { return static_cast<float>(rng.next() >> 40) * 0x1p-24f; }

std::vector<StarRecord> generate_stars() {
    std::vector<StarRecord> out;
    out.reserve(STAR_COUNT);
    base::SplitMix64 rng(STAR_SEED);
    for (std::size_t i = 0; i < RANDOM_STARS; ++i) {
        // Three draws a star, in this order: one draw more or less would change every later star.
        const float u1 = star_unit(rng), u2 = star_unit(rng), u3 = star_unit(rng);
        // A uniform height with a uniform angle spreads the stars evenly over the sphere, without
        // crowding at the poles.
        const float y = 2.0f * u1 - 1.0f;
        const float phi = 6.2831855f * u2;
        const float r = std::sqrt(std::max(1.0f - y * y, 0.0f));
        // u3 stays below 1, so the logarithm is finite. u3 = 0 gives 6.5, the faintest, and u3 =
        // 0.5 about 5.93; the floor of 1 caps the brightness near 0.398.
        const float magnitude = std::max(std::log10(1.0f - u3) / 0.527f + 6.5f, 1.0f);
        out.push_back({{std::cos(phi) * r, y, std::sin(phi) * r}, std::pow(10.0f, -0.4f * magnitude)});
    }
    out.push_back({{0.35982436f, -0.89398777f, 0.26704359f}, 0.0067753079f});
    out.push_back({{0.15141878f, 0.029968143f, 0.98801535f}, 0.0047145756f});
    return out;
}

std::array<glm::vec3, 2> star_basis(const glm::vec3& n) {
    const float s = std::copysign(1.0f, n.z);
    // s carries the sign of n.z, so s + n.z is at least 1 in size and the division holds even at
    // n.z = -1.
    const float a = -1.0f / (s + n.z);
    const float b = n.x * n.y * a;
    return {glm::vec3(1.0f + s * n.x * n.x * a, s * b, -s * n.x), glm::vec3(b, s + n.y * n.y * a, -n.y)};
}

renderer::MeshData build_star_mesh(const std::vector<StarRecord>& stars, float radius) {
    using renderer::VertexFormat;
    renderer::MeshData mesh;
    mesh.layout = {STAR_VERTEX_BYTES,
                   {{0, VertexFormat::Float3, 0}, {1, VertexFormat::Float3, 12}, {3, VertexFormat::Float4, 24}}};
    mesh.vertices.resize(stars.size() * 4 * STAR_VERTEX_BYTES);
    mesh.indices.reserve(stars.size() * 6);
    // Scaled with the radius, so a star looks equally large on any sphere.
    const float q = STAR_HALF_ANGLE * radius;
    constexpr float CORNERS[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    std::uint8_t* at = mesh.vertices.data();
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const glm::vec3 n = stars[i].direction;
        const auto [t1, t2] = star_basis(n);
        const glm::vec3 normal = -n;
        const float w = stars[i].brightness;
        const float colour[4] = {w, w, w, 1.0f};
        for (const auto& c : CORNERS) {
            const glm::vec3 p = radius * n + q * (t1 * c[0] + t2 * c[1]);
            std::memcpy(at, &p[0], 12);
            std::memcpy(at + 12, &normal[0], 12);
            std::memcpy(at + 24, colour, 16);
            at += STAR_VERTEX_BYTES;
        }
        // Star 1 starts at vertex 4 and adds the triangles 4, 5, 6 and 4, 6, 7.
        const auto k = static_cast<std::uint32_t>(i * 4);
        for (const std::uint32_t d : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(k + d);
    }
    return mesh;
}

float smoothstep01(float x) { return x * x * (3.0f - 2.0f * x); }

float night_share(float elevation_deg) { return smoothstep01(std::clamp((elevation_deg + 6.0f) / -6.0f, 0.0f, 1.0f)); }

float cloud_fade(std::optional<float> cover, bool cloud_override) {
    if (!cover || cloud_override) return 1.0f;
    // Cover 0.65 gives 1, 0.8 gives 0.5 and 0.95 gives 0.
    return 1.0f - smoothstep01(std::clamp((*cover - 0.65f) / 0.3f, 0.0f, 1.0f));
}

float moon_disk_intensity(float elevation_deg, float fade) {
    return smoothstep01(std::clamp((elevation_deg + 1.0f) / -5.0f, 0.0f, 1.0f)) * fade;
}

glm::vec4 star_uniform(float elevation_deg, float fade, std::optional<float> camera_y) {
    const float e = night_share(elevation_deg) * 2.54e-6f / 2.1137068e-6f * fade;
    const float h = camera_y ? std::max(*camera_y, 0.0f) : 0.0f;
    return {e, 0.46944f * std::exp(h / -1200.0f), h, 0.0f};
}

}  // namespace client::sky
