/*
 * Fills the uniform records that the cloud passes read and works out the small per-view numbers
 * around them. The functions hold no state of their own; only the two record_ functions write,
 * into an atomic cell the caller passes. The array march_size returns is the one march_groups and
 * view_uniform take, and plain_atmosphere_uniform needs a finished CloudViewUniform because it
 * inverts that record's matrix.
 */
#include "client/clouds/render_records.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace client::clouds {

namespace {

constexpr float DEG = 0.017453292f;
constexpr float CLOUD_BASE = 200.0f;

// Rounds up by testing the remainder, since n + d - 1 could overflow; d must not be 0.
std::uint32_t ceil_div(std::uint32_t n, std::uint32_t d) { return n / d + (n % d != 0 ? 1u : 0u); }

float wrap_tile_f64(double a) {
    double r = std::fmod(a, 1024.0);
    if (r < 0.0) r += 1024.0;
    return static_cast<float>(r);
}

}  // namespace

float wrap_tile(float a) {
    float r = std::fmod(a, 1024.0f);
    if (r < 0.0f) r += 1024.0f;
    return r;
}

CloudParams view_density_params(const CloudParams& p, glm::vec3 c) {
    CloudParams out = p;
    out.eye_tile = {wrap_tile(c.x), c.y, wrap_tile(c.z), 0.0f};
    const glm::vec4 cs = p.cover_source;
    // The offset shifts by as much as the eye does: eye 100, offset 10 and a camera at 130 give
    // 40.
    float x = c.x + cs.x - p.eye.x, z = c.z + cs.y - p.eye.z;
    // The seed mode addresses a repeating field; the weather texture is not repeating.
    if (cs.w == 0.0f) {
        x = wrap_tile(x);
        z = wrap_tile(z);
    }
    out.cover_source = {x, z, cs.z, cs.w};
    out.eye = {c, 0.0f};
    return out;
}

LightCacheUniform light_cache_uniform(const CloudParams& p) {
    LightCacheUniform u;
    u.light_dir = {glm::vec3(p.light_dir), 1.0f};
    u.steps[2] = p.quality > 2 ? p.quality - 2 : 0;
    return u;
}

std::array<std::uint32_t, 2> march_size(std::uint32_t width, std::uint32_t height, std::uint32_t divisor) {
    const std::uint32_t d = std::max(divisor, 1u);
    return {std::max(1u, ceil_div(width, d)), std::max(1u, ceil_div(height, d))};
}

std::array<std::uint32_t, 3> march_groups(std::array<std::uint32_t, 2> size) {
    return {ceil_div(size[0], 8), ceil_div(size[1], 8), 1};
}

// Both divisions truncate, so the eighth is exact for multiples of 64: 512 gives 64 x 8 groups.
std::array<std::uint32_t, 3> shadow_groups(std::uint32_t resolution) { return {resolution / 8, resolution / 64, 1}; }

float composite_sort_value(float camera_height) {
    return camera_height < CLOUD_BASE ? std::bit_cast<float>(0xFEFFFFFFu) : std::bit_cast<float>(0x7F7FFFFFu);
}

CloudViewUniform view_uniform(const ViewInputs& in, std::array<std::uint32_t, 2> march) {
    CloudViewUniform u;
    const glm::vec3 c(in.world_from_view[3]);
    glm::mat4 proj = in.clip_from_view;
    if (in.jitter) {
        glm::vec2 offset = *in.jitter * glm::vec2(2.0f, -2.0f) / glm::vec2(in.viewport.z, in.viewport.w);
        if (proj[3][3] == 1.0f) offset *= glm::vec2(proj[0][0], proj[1][1]) * 0.5f;
        // Added to the column that view z multiplies, the offset grows with depth and the
        // perspective divide cancels that, so near and far points shift alike.
        proj[2][0] += offset.x;
        proj[2][1] += offset.y;
    }
    if (in.clip_from_world && !in.jitter) {
        glm::mat4 m = *in.clip_from_world;
        // Replacing the translation column by the camera's clip position makes m accept offsets
        // from the camera. The jitter is only in proj, so a jittered view takes the other branch.
        m[3] = *in.clip_from_world * glm::vec4(c, 1.0f);
        u.world_from_clip = glm::inverse(m);
    } else {
        u.world_from_clip = glm::mat4(glm::mat3(in.world_from_view)) * glm::inverse(proj);
    }
    u.camera = c;
    u.exposure = in.exposure;
    u.viewport = in.viewport;
    u.march_width = march[0];
    u.march_height = march[1];
    return u;
}

CloudAtmosphereUniform plain_atmosphere_uniform(const CloudViewUniform& view) {
    CloudAtmosphereUniform a;
    a.clip_from_world = glm::inverse(view.world_from_clip);
    return a;
}

void record_composite_draw(std::atomic<std::uint64_t>& cell, std::uint32_t seed) {
    const std::uint64_t v = cell.load(std::memory_order_acquire);
    std::uint64_t count = 1;
    // Without the cap, one more draw at 0xFFFFFFFF would carry into the seed half.
    if ((v >> 32) == seed) count = std::min<std::uint64_t>((v & 0xFFFFFFFFu) + 1, 0xFFFFFFFFu);
    cell.store((std::uint64_t{seed} << 32) | count, std::memory_order_release);
}

void record_shadow_slice(std::atomic<std::uint64_t>& cell, std::uint32_t seed, std::uint32_t slice) {
    const std::uint64_t bit = std::uint64_t{1} << (slice & 7u);
    const std::uint64_t v = cell.load(std::memory_order_acquire);
    if ((v >> 32) == seed) cell.fetch_or(bit, std::memory_order_acq_rel);
    else cell.store((std::uint64_t{seed} << 32) | bit, std::memory_order_release);
}

CloudShadow shadow_basis(const ShadowLight& light, glm::vec3 camera, std::uint32_t slice) {
    float az = light.azimuth_deg, el = light.elevation_deg;
    const bool moon = el <= -1.0f;
    if (moon) {
        // The moon stands opposite the sun: a sun at azimuth 300, elevation -10 becomes a light at
        // 120, 10.
        az = std::fmod(az + 180.0f, 360.0f);
        if (az < 0.0f) az += 360.0f;
        el = -el;
    }
    const float a = az * DEG, e = el * DEG;
    // d is the way the light travels: at elevation 0, azimuth 0 puts the light towards -z and 90
    // towards +x.
    const glm::vec3 d(-std::sin(a) * std::cos(e), -std::sin(e), std::cos(a) * std::cos(e));
    CloudShadow s;
    s.to_light = -d;
    const glm::vec3 cross = glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), s.to_light);
    // The same test as ray_tile_uv, so the CPU and the shadow pass agree on a vertical light.
    s.right = glm::dot(cross, cross) > 1e-12f ? glm::normalize(cross) : glm::vec3(0.0f, 0.0f, -1.0f);
    s.up = glm::cross(s.to_light, s.right);
    const glm::dvec3 c(camera);
    // Projected and wrapped in double, so only a value within the tile is narrowed to float.
    s.tile_origin = {wrap_tile_f64(glm::dot(c, glm::dvec3(s.right))), wrap_tile_f64(glm::dot(c, glm::dvec3(s.up)))};
    s.land_share = (moon ? light.moon_land_share : light.sun_land_share).value_or(1.0f);
    s.slice = slice % 8u;
    return s;
}

std::uint8_t flat_shadow_byte(float land_share) {
    const float w = std::round(std::clamp(land_share, 0.0f, 1.0f) * 255.0f);
    const auto b = static_cast<std::uint8_t>(std::clamp(w, 0.0f, 255.0f));
    return b == 0 ? std::uint8_t{1} : b;
}

}  // namespace client::clouds
