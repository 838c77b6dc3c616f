/*
 * Turns a scene row into a camera pose and a pair of sun angles into a direction. scene_camera
 * works out a spawn offset for the relative terrain kind, sets eye and target on their ground
 * through placed, then takes the rotation from look_to.
 */
#include "client/scene_harness/scene_camera.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/worldgen/spawn.hpp"

namespace client::scene_harness {
namespace {

constexpr float DEG = 0.017453292f;

std::int32_t floor_i32(float v) {
    // Casting NaN or an out-of-range float to an integer is undefined, so NaN becomes 0 and the
    // rest saturates.
    return std::isnan(v) ? 0 : base::saturating_cast<std::int32_t>(std::floor(v));
}

glm::vec3 placed(glm::vec3 p, std::uint8_t kind, std::uint64_t seed, std::int32_t sx, std::int32_t sz) {
    if (sx != 0 || sz != 0) {
        p.x += static_cast<float>(sx);
        p.z += static_cast<float>(sz);
    }
    const std::int32_t top = fixture_column_top(kind, seed, floor_i32(p.x), floor_i32(p.z));
    // The row's height counts from the top face of the column's highest block: with a top of 63, a
    // row y of 1.5 becomes 65.5.
    p.y += static_cast<float>(top + 1);
    return p;
}

}  // namespace

glm::quat look_to(glm::vec3 direction) {
    const glm::vec3 back = -glm::normalize(direction);
    // The direction must be neither zero nor vertical, or this cross product has no length to
    // normalise.
    const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), back));
    const glm::vec3 up = glm::cross(back, right);
    return glm::quat_cast(glm::mat3(right, up, back));
}

CameraTransform scene_camera(const SceneRow& row, std::uint64_t seed) {
    const std::uint8_t kind = row.fixture.kind;
    std::int32_t sx = 0, sz = 0;
    if (kind == FIXTURE_V5_RELATIVE) {
        const auto spawn = voxel_core::worldgen::find_spawn_point(seed, voxel_core::worldgen::WorldgenKind::TerrainV5);
        sx = floor_i32(spawn.x);
        sz = floor_i32(spawn.z);
    }
    glm::vec3 eye = row.eye, target = row.target;
    const bool absolute = kind == FIXTURE_V5_ABSOLUTE || row.name.starts_with("cloud-world-");
    if (!absolute) {
        eye = placed(eye, kind, seed, sx, sz);
        target = placed(target, kind, seed, sx, sz);
    }
    return {eye, look_to(target - eye), glm::vec3(1.0f)};
}

glm::vec3 scene_sun_direction(float azimuth_deg, float elevation_deg) {
    const float a = azimuth_deg * DEG, e = elevation_deg * DEG;
    return {std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)};
}

}  // namespace client::scene_harness
