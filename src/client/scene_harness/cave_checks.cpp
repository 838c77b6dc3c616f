/*
 * Turns a capture of a deep cave and the mirrored world into a verdict on how dark its pixels are
 * where no sky light reaches. The camera and world give a half-resolution grid of sky-light
 * levels, that grid is thinned to cells surrounded by their own level, and the image is then read
 * at the top-left pixel of each surviving cell. The grid carries no size of its own, so each step
 * has to halve width and height the same way. Log lines are appended before any limit is tested,
 * so a failing capture still reports its figures.
 */
#include "client/scene_harness/cave_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/light_darkness.hpp"
#include "client/scene_harness/light_model.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr float CAVE_RAY_REACH = 256.0f;
// One slot for each sky-light level from 0 to 15; a sample with a higher level is skipped before
// it can index the per-level arrays.
constexpr std::size_t LEVELS = 16;

// One decimal in /255 units, halves away from zero.
double tenth(double v) { return std::round(v * 2550.0) / 10.0; }
// Used for the blue over red ratios, which are plain numbers and so are not scaled to /255 as in
// tenth: 1.237 becomes 1.24.
double hundredth(double v) { return std::round(v * 100.0) / 100.0; }

// A whole number still shows it is a fraction: 0.0, 1.5.
std::string decimal(double v) {
    std::string s = fmt::format("{}", v);
    // Text with an exponent is left alone, and so are "inf" and "nan", which hold no digit: 2
    // becomes "2.0", while 1e+20 stays as it is.
    if (s.find_first_of(".eE") == std::string::npos && s.find_first_of("0123456789") != std::string::npos) s += ".0";
    return s;
}

}  // namespace

bool is_deep_cave_scene(std::string_view scene) { return scene.size() >= 10 && scene.starts_with("cave-deep-"); }

// Casts one ray per cell and asks for the sky level of the cell the ray came through just before
// the surface. A cell keeps has_level 0 when its ray meets nothing in reach, ends in water, starts
// inside a solid cell or gets no level from the search. An odd last column or row of pixels has no
// cell.
std::vector<LevelSample> cave_level_grid(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                                         const game::mirror::ClientWorld& world) {
    const std::uint32_t cols = width / 2, rows = height / 2;
    std::vector<LevelSample> grid(std::size_t{cols} * rows);
    SkyLightWorkspace sky;
    LightRayCells cells(world);  // keeps the chunk under the walk
    std::unordered_map<std::uint64_t, std::optional<std::uint8_t>> levels;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            const glm::vec3 d = pixel_ray(camera, 2 * c, 2 * r, width, height);
            bool water = false;
            // Water stops the walk as well: the surface under it is not what the pixel shows.
            const RayHit hit = scenes::kit::walk_cells(camera.translation, d, CAVE_RAY_REACH, [&](glm::ivec3 cell) {
                const std::uint16_t block = cells.block(cell);
                // A chunk not mirrored stops the walk below the world's top, as the world reads it.
                if (!cells.cursor.chunk) return game::mirror::world_solid_at(world, {cell.x, cell.y, cell.z});
                if (voxel_core::block_is_solid(block)) return true;
                water = cells.fluid(cell) != 0;
                return water;
            });
            // A zero normal means the walk entered through no face, so there is no open cell in
            // front to take a level from.
            if (!hit.hit || water || hit.normal == glm::ivec3(0)) continue;
            // Neighbouring pixels mostly show the same cells: each cell's level is searched once.
            const glm::ivec3 front = hit.cell + hit.normal;
            // Packs the three coordinates into 21 bits each. Masking keeps negatives distinct, so
            // -1 becomes 0x1FFFFF. Two cells would share a key only if they lay a multiple of
            // 2097152 apart on an axis, far more than rays of 256 from one camera can span.
            const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(front.x) & 0x1FFFFFu} << 42) |
                                      (std::uint64_t{static_cast<std::uint32_t>(front.y) & 0x1FFFFFu} << 21) |
                                      (static_cast<std::uint32_t>(front.z) & 0x1FFFFFu);
            auto known = levels.find(key);
            // An empty result is stored too, so a cell without a level is not searched again for
            // the next pixel.
            if (known == levels.end()) known = levels.emplace(key, compute_sky_light(sky, world, front)).first;
            const std::optional<std::uint8_t> level = known->second;
            if (!level) continue;
            grid[std::size_t{r} * cols + c] = {1, *level};
        }
    }
    return grid;
}

// Drops cells at the edge of a patch, where a pixel may blend two levels. A grid that does not
// match cols x rows gives back a list of the same length with no levels, which the verdict then
// fails for want of samples.
std::vector<LevelSample> interior_levels(std::span<const LevelSample> grid, std::uint32_t cols, std::uint32_t rows) {
    std::vector<LevelSample> out(grid.size());
    if (grid.size() != std::size_t{cols} * rows) return out;
    // Written as r + 1 < rows because rows - 1 would wrap round for an empty grid. Results go to a
    // separate list, so a removed cell still counts as a neighbour for the next.
    for (std::uint32_t r = 1; r + 1 < rows; ++r) {
        for (std::uint32_t c = 1; c + 1 < cols; ++c) {
            const std::size_t i = std::size_t{r} * cols + c;
            const LevelSample s = grid[i];
            if (!s.has_level) continue;
            const auto same = [&](std::size_t n) { return grid[n].has_level && grid[n].level == s.level; };
            if (same(i - 1) && same(i + 1) && same(i - cols) && same(i + cols)) out[i] = s;
        }
    }
    return out;
}

std::optional<std::string> cave_level_verdict(std::string_view scene, std::span<const std::uint8_t> image,
                                              std::uint32_t width, std::uint32_t height,
                                              std::span<const LevelSample> filtered, std::vector<std::string>& info) {
    const std::uint32_t cols = width / 2;
    // Past this test every pixel index below lies inside the image. A width under 2 gives no
    // columns, hence no cells, so the division by cols is never reached.
    if (image.size() < 4ull * width * height || filtered.size() != std::size_t{cols} * (height / 2))
        return fmt::format("cave levels: image of {} bytes or grid of {} cells does not fit {} x {}", image.size(),
                           filtered.size(), width, height);
    std::array<std::uint64_t, LEVELS> count{};
    std::array<double, LEVELS> luma_sum{}, red{}, green{}, blue{};
    std::vector<std::uint16_t> level0(filtered.size(), 0);
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        const LevelSample s = filtered[i];
        if (!s.has_level || s.level >= LEVELS) continue;
        // Grid index to byte offset: with width 8 there are 4 columns, so cell 6 is row 1, column
        // 2, which is pixel row 2, column 4, index 20 and byte 80.
        const std::size_t p = 4 * (2 * (i / cols) * std::size_t{width} + 2 * (i % cols));
        ++count[s.level];
        luma_sum[s.level] += luma(image[p], image[p + 1], image[p + 2]);
        red[s.level] += image[p] / 255.0;
        green[s.level] += image[p + 1] / 255.0;
        blue[s.level] += image[p + 2] / 255.0;
        if (s.level == 0) level0[i] = 1;
    }
    constexpr double TINY = std::numeric_limits<double>::min();
    std::vector<std::string> means, ratios;
    std::uint64_t low_count = 0, mid_count = 0;
    double low_luma = 0.0, mid_red = 0.0, mid_blue = 0.0;
    for (std::size_t k = 0; k < LEVELS; ++k) {
        means.push_back(count[k] >= CAVE_MIN_SAMPLES ? fmt::format("Some({})", decimal(tenth(luma_sum[k] / count[k]))) : "None");
        // The smallest positive normal double stands in for a red sum of zero: a level without
        // samples prints 0.0 instead of dividing by zero.
        ratios.push_back(decimal(hundredth(blue[k] / std::max(red[k], TINY))));
        // These two bands overlap and serve the log only: levels 0 to 3 feed the low mean, levels
        // 0 to 5 the blue over red ratio.
        if (k <= 3) low_count += count[k], low_luma += luma_sum[k];
        if (k <= 5) mid_count += count[k], mid_red += red[k], mid_blue += blue[k];
    }
    info.push_back(fmt::format("scene {}: level samples {}; mean luma per level (/255) [{}]; B/R per level [{}]; levels <= {} {} "
                               "samples {:.2f}/255; levels <= {} {} samples B/R {:.3f}",
                               scene, count, fmt::join(means, ", "), fmt::join(ratios, ", "), 3, low_count,
                               low_luma / static_cast<double>(std::max<std::uint64_t>(low_count, 1)) * 255.0, 5, mid_count,
                               mid_blue / std::max(mid_red, TINY)));
    const LevelStats s = cave_level_samples(image, width, cols, level0);
    info.push_back(fmt::format("scene {}: level 0: {} samples, mean luma {:.2f}/255 (max {}), largest cluster > {}/255 {} px (max {})",
                               scene, s.samples, s.mean * 255.0, CAVE_LEVEL0_MAX_LUMA * 255.0, CAVE_CLUSTER_LUMA, s.cluster,
                               CAVE_CLUSTER_MAX_PX));
    // The count is tested first, since a mean over a handful of pixels says little. A mean of
    // exactly 2/255 passes, whereas a cluster of exactly 64 pixels fails and one of 63 passes.
    if (s.samples < CAVE_MIN_SAMPLES) return fmt::format("{} level-0 samples < {}", s.samples, CAVE_MIN_SAMPLES);
    if (s.mean > CAVE_LEVEL0_MAX_LUMA)
        return fmt::format("level-0 mean luma {:.2f}/255 > {}/255", s.mean * 255.0, CAVE_LEVEL0_MAX_LUMA * 255.0);
    if (s.cluster >= CAVE_CLUSTER_MAX_PX)
        return fmt::format("level-0 cluster of {} px brighter than {}/255 (max {} px)", s.cluster, CAVE_CLUSTER_LUMA,
                           CAVE_CLUSTER_MAX_PX);
    return std::nullopt;
}

std::optional<std::string> cave_checks(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                       std::uint32_t height, const CaptureCamera& camera,
                                       const game::mirror::ClientWorld& world, std::vector<std::string>& info) {
    if (!is_deep_cave_scene(scene)) return std::nullopt;
    const std::vector<LevelSample> grid = cave_level_grid(camera, width, height, world);
    return cave_level_verdict(scene, image, width, height, interior_levels(grid, width / 2, height / 2), info);
}

}  // namespace client::scene_harness
