/*
 * Finds the pixels of the capture that show a torch's flame or post and judges how bright they
 * are. For each pixel a ray is tested against all torch props, the nearest hit is kept, and a walk
 * through the block grid drops it if a solid block stands in front. The surviving lumas are
 * gathered by torch and part, then reduced to a 90th percentile for the flame and a mean for the
 * post. A torch with too few pixels of either part is logged but not judged, and a scene where no
 * torch could be judged fails.
 */
#include "client/scene_harness/light_props.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/light_model.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client::scene_harness {
namespace {

namespace wg = voxel_core::worldgen;

// Fewer pixels of either part than this give a torch no verdict.
constexpr std::size_t MIN_PIXELS = 12;
constexpr double MIN_FLAME_P90 = 200.0, MIN_POST_MEAN = 20.0;

// The slab test: the entry distance when the ray meets the box ahead of its origin.
std::optional<float> box_entry(glm::vec3 o, glm::vec3 d, glm::vec3 lo, glm::vec3 hi) {
    // The interval starts unbounded, and each axis can only narrow it.
    float enter = -std::numeric_limits<float>::infinity(), exit = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to this pair of faces never crosses them, so it either lies between them
        // or misses. Dividing would give infinities or, on a face, a NaN.
        if (d[a] == 0.0f) {
            if (o[a] < lo[a] || o[a] > hi[a]) return std::nullopt;
            continue;
        }
        float t0 = (lo[a] - o[a]) / d[a], t1 = (hi[a] - o[a]) / d[a];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        exit = std::min(exit, t1);
    }
    // The first test rejects slabs that don't overlap, the second a box at or behind the origin.
    // From inside the box the entry distance is negative, which callers must clamp.
    if (!(exit >= enter) || !(exit > 0.0f)) return std::nullopt;
    return enter;
}

struct TorchPixels {
    std::string_view name;
    glm::ivec3 cell;
    std::vector<double> flame, post;
};

}  // namespace

std::optional<PropHit> torch_prop_hit(glm::vec3 origin, glm::vec3 direction, std::size_t torch, glm::ivec3 cell) {
    const glm::vec3 c(cell);
    // This box encloses both parts, so most rays that miss the torch cost one test instead of two.
    if (!box_entry(origin, direction, c, c + glm::vec3(1.0f, 1.2f, 1.0f))) return std::nullopt;
    const auto flame = box_entry(origin, direction, c + glm::vec3(0.3f, 0.6f, 0.3f), c + glm::vec3(0.7f, 1.2f, 0.7f));
    const auto post = box_entry(origin, direction, c + glm::vec3(0.4375f, 0.0f, 0.4375f), c + glm::vec3(0.5625f, 0.6f, 0.5625f));
    const auto at = [](std::optional<float> t) { return std::max(*t, 0.0f); };
    // Flame and post touch at height 0.6. An origin inside both on that plane gives 0 for each,
    // and the strict comparison then picks the post.
    if (flame && (!post || at(post) > at(flame))) return PropHit{torch, PropPart::Flame, at(flame)};
    if (post) return PropHit{torch, PropPart::Post, at(post)};
    return std::nullopt;
}

std::optional<std::string> torch_prop_checks(const LightCheckContext& ctx, std::vector<std::string>& info) {
    if (ctx.scene != "light-night") return std::nullopt;
    if (ctx.world == nullptr) std::abort();  // the driver always hands its scene world
    std::vector<TorchPixels> torches;
    for (const wg::LightEmitter& e : wg::light_emitters(wg::LIGHT_NIGHT))
        if (e.block == voxel_core::blocks::TORCH) torches.push_back({e.name, {e.cell.x, e.cell.y, e.cell.z}, {}, {}});
    LightRayCells cells(*ctx.world);
    const glm::vec3 origin = ctx.camera.translation;
    const auto hides = [&](glm::ivec3 c) { return voxel_core::block_is_solid(cells.block(c)); };
    for (std::uint32_t y = 0; y < ctx.height; ++y)
        for (std::uint32_t x = 0; x < ctx.width; ++x) {
            // The half offsets aim through the pixel's centre, and the unit length makes hit
            // distances count in blocks.
            const glm::vec3 d = glm::normalize(scenes::kit::camera_ray(ctx.camera.rotation, static_cast<float>(x) + 0.5f,
                                                                       static_cast<float>(y) + 0.5f, ctx.width, ctx.height));
            std::optional<PropHit> nearest;
            for (std::size_t i = 0; i < torches.size(); ++i) {
                const auto hit = torch_prop_hit(origin, d, i, torches[i].cell);
                // Strictly nearer, so of two torches at equal distance the earlier one in the list
                // keeps the pixel.
                if (hit && (!nearest || hit->distance < nearest->distance)) nearest = hit;
            }
            if (!nearest) continue;
            // A zero or non-finite ray or distance walks nothing: the pixel counts as visible.
            if (scenes::kit::walk_cells(origin, d, nearest->distance, hides).hit) continue;
            // Widened before multiplying, so the pixel index is computed in 64 bits.
            const double luma = pixel_luma(ctx.image, std::uint64_t{y} * ctx.width + x);
            TorchPixels& t = torches[nearest->torch];
            (nearest->part == PropPart::Flame ? t.flame : t.post).push_back(luma);
        }
    std::vector<std::string> failures;
    bool judged = false;
    for (TorchPixels& t : torches) {
        std::sort(t.flame.begin(), t.flame.end());
        const std::size_t n = t.flame.size();
        // With 12 flame pixels, (108 + 9) / 10 is 11, so index 10, the 11th smallest, is taken.
        // Needs the sorted order from above.
        const double p90 = n ? t.flame[(9 * n + 9) / 10 - 1] : 0.0;  // index ceil(0.9 n) - 1
        double sum = 0.0;
        for (const double l : t.post) sum += l;
        // No post pixels gives 0 / 1, a mean of 0 for the log.
        const double post = sum / static_cast<double>(std::max<std::size_t>(t.post.size(), 1));
        info.push_back(fmt::format("scene {}: E96 prop {} flame p90 {:.1f} post mean {:.1f} pixels {}/{}", ctx.scene, t.name, p90,
                                   post, n, t.post.size()));
        if (n < MIN_PIXELS || t.post.size() < MIN_PIXELS) continue;
        judged = true;
        if (!(p90 >= MIN_FLAME_P90)) failures.push_back(fmt::format("E96 prop {} flame p90 {:.1f} < {}", t.name, p90, MIN_FLAME_P90));
        if (!(post >= MIN_POST_MEAN)) failures.push_back(fmt::format("E96 prop {} post mean {:.1f} < {}", t.name, post, MIN_POST_MEAN));
    }
    // Without this a view that shows no torch properly would pass.
    if (!judged) failures.push_back(fmt::format("E96 prop: no torch with {} flame and post pixels", MIN_PIXELS));
    if (failures.empty()) return std::nullopt;
    return fmt::format("{}: {}", ctx.scene, fmt::join(failures, "; "));
}

}  // namespace client::scene_harness
