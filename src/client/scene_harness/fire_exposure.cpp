/*
 * Walks a view ray for every second pixel of every second row, keeps the luma of those that end on
 * a fire block, then judges brightness and clipping from that one sample set. The verdict carries
 * a failure, a measured line, or both.
 */
#include "client/scene_harness/fire_exposure.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr float REACH = 64.0f;
constexpr std::size_t MIN_SAMPLES = 200;
constexpr double MIN_P90 = 220.0 / 255.0;
constexpr double MAX_CLIPPED = 0.1;

}  // namespace

ExposureVerdict fire_exposure_check(const FireCheckContext& ctx) {
    ExposureVerdict v;
    std::vector<double> lumas;
    std::size_t clipped = 0;
    const glm::vec3 eye = ctx.camera.translation;
    const bool finite = std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z);
    // A null world or a non-finite eye skips the loop, which ends in the too-few-samples failure
    // below.
    for (std::uint32_t y = 0; finite && ctx.world && y < ctx.height; y += 2) {
        for (std::uint32_t x = 0; x < ctx.width; x += 2) {
            bool fire = false;
            // Each known cell overwrites `fire`, so a solid block in front of the flames leaves it
            // false; a cell without a block id is passed over.
            scenes::kit::walk_cells(eye, view_ray(ctx, x, y), REACH, [&](glm::ivec3 c) {
                const auto id = ctx.world->block_at({c.x, c.y, c.z});
                if (!id) return false;
                fire = *id == voxel_core::blocks::FIRE;
                return fire || voxel_core::block_is_solid(*id);
            });
            if (!fire) continue;
            const std::uint8_t* px = ctx.pixels.data() + 4 * (std::size_t{y} * ctx.width + x);
            lumas.push_back(fire_luma(px));
            if (px[0] == 255 || px[1] == 255 || px[2] == 255) ++clipped;
        }
    }
    const std::size_t n = lumas.size();
    if (n < MIN_SAMPLES) {
        v.failure = fmt::format("{}: {} flame samples < {}", ctx.scene, n, MIN_SAMPLES);
        return v;
    }
    std::sort(lumas.begin(), lumas.end());
    // Nearest rank: 205 samples give ceil(184.5) = 185, so index 184. The early return above keeps
    // n from being 0 here.
    const double p = lumas[std::min(static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(n))), n) - 1];
    const double c = static_cast<double>(clipped) / static_cast<double>(n);
    v.line = fmt::format("scene {}: flame {:.0f}th-percentile luma {:.1f}/255 (min {:.0f}/255), clipped {:.1f} % (max {:.0f} %) over {} samples",
                         ctx.scene, 90.0, p * 255.0, 220.0, c * 100.0, MAX_CLIPPED * 100.0, n);
    // Dimness is tested first, so a frame both dim and clipped reports only the dimness.
    if (p < MIN_P90) {
        v.failure = fmt::format("dim flames: {:.0f}th-percentile luma {:.1f}/255 < {:.0f}/255", 90.0, p * 255.0, 220.0);
    } else if (c > MAX_CLIPPED) {
        v.failure = fmt::format("clipped flames: {:.1f} % with a channel at 255 > {:.0f} %", c * 100.0, MAX_CLIPPED * 100.0);
    }
    return v;
}

}  // namespace client::scene_harness
