/*
 * Casts a coarse grid of view rays into the world and keeps the pixels whose hit face is turned to
 * the sun and has a clear path to it. Lighting is decided by geometry alone; the image supplies
 * just the colour, which is packed with a grass flag into one integer.
 */
#include "client/scene_harness/sunlit_samples.hpp"

#include <array>

#include "client/scenes/kit/view_measures.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {

bool is_grass_block(std::uint16_t block) {
    namespace b = voxel_core::blocks;
    return block == b::GRASS || block == b::GRASS_LUSH || block == b::GRASS_DRY;
}

std::vector<SunlitSample> sunlit_samples(std::span<const std::uint8_t> image, std::uint32_t width,
                                         std::uint32_t height, const CaptureCamera& camera, float sun_azimuth_deg,
                                         float sun_elevation_deg, const game::mirror::ClientWorld& world) {
    const glm::vec3 sun = scenes::kit::sun_direction(sun_azimuth_deg, sun_elevation_deg);
    const glm::vec3 eye = camera.translation;
    std::vector<SunlitSample> out;
    // A buffer too short for the stated size yields an empty list, the same result as a view
    // without sunlit faces.
    if (image.size() < std::size_t{width} * height * 4) return out;
    for (const RaySample& r : camera_ray_grid(camera, width, height, SUNLIT_GRID, SUNLIT_VIEW_REACH, world)) {
        const RayHit& hit = r.hit;
        if (!hit.hit) continue;
        const glm::vec3 n(hit.normal);
        if (!(glm::dot(n, sun) > 0.0f)) continue;
        const glm::vec3 base = eye + r.direction * hit.distance + 0.01f * n;
        // Rotating the components of an axis normal gives the face's two in-plane axes: (0, 1, 0)
        // yields (1, 0, 0) and (0, 0, 1).
        const glm::vec3 t1(n.y, n.z, n.x), t2(n.z, n.x, n.y);
        const std::array<glm::vec3, 5> starts{base, base + 0.3f * t1, base - 0.3f * t1, base + 0.3f * t2,
                                              base - 0.3f * t2};
        bool lit = true;
        for (const glm::vec3& p : starts) {
            // One blocked ray rejects the sample, which keeps shadow edges out.
            if (raycast_solid(p, sun, SUNLIT_SHADOW_REACH, world).hit) {
                lit = false;
                break;
            }
        }
        if (!lit) continue;
        const std::uint8_t* px = image.data() + 4 * r.pixel;
        bool grass = false;
        // Side faces of grass blocks stay unflagged.
        if (hit.normal == glm::ivec3(0, 1, 0)) {
            const auto block = world.block_at({hit.cell.x, hit.cell.y, hit.cell.z});
            grass = block && is_grass_block(*block);
        }
        out.push_back(SunlitSample{grass ? 1u : 0u} | SunlitSample{px[0]} << 8 | SunlitSample{px[1]} << 16 |
                      SunlitSample{px[2]} << 24);
    }
    return out;
}

}  // namespace client::scene_harness
