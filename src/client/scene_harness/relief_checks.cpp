/*
 * Measures two things on a captured RGBA image: how much contrast distant terrain shows, and how
 * far brightness jumps where the ground's depth crosses RELIEF_FAR_DEPTH. Both choose their pixels
 * by geometry, not colour, through terrain_ray_depth, which follows a pixel's ray through the
 * block world and then over the far height tiles. relief_shot_step joins the results into one
 * report line. Its failure text depends only on having enough tiles and columns to measure; the
 * contrast and the seam step are reported without being judged.
 */
#include "client/scene_harness/relief_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "client/lod/height.hpp"
#include "client/scene_harness/capture_files.hpp"
#include "client/scenes/kit/check_text.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr float BLOCK_WALK_M = 640.0f;
// 1280 steps of 4 m carry the far march 5120 m from the eye.
constexpr int FAR_STEPS = 1280;
constexpr float FAR_STEP_M = 4.0f;
constexpr float FAR_CEILING = 192.0f;
constexpr float SEA_TOP = 63.0f;
constexpr std::uint32_t SEAM_FIRST_COLUMN = 8, SEAM_COLUMN_STEP = 16, SEAM_COARSE_ROWS = 16;
constexpr std::uint32_t SEAM_ROWS = 24;
constexpr float SEAM_WINDOW_DEPTH = 64.0f, SEAM_RISE = 0.5f;
constexpr std::uint32_t MIN_SHOT_TILES = 200;
// Columns are sampled at x = 8, 24, 40 and so on, so 16 of them need an image at least 249 pixels
// wide, even if none is rejected.
constexpr std::uint64_t MIN_SEAM_COLUMNS = 16;

double luma_of(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    // No bounds check: x and y must lie inside the image. Widening y first keeps the offset out of
    // 32-bit arithmetic.
    const std::uint8_t* p = image.data() + (std::size_t{y} * width + x) * 4;
    return luma(p[0], p[1], p[2]);
}

// The block walk can stop on a cell for its fluid level alone, so a stop on one of these ids
// counts as no terrain.
bool passes_through(std::uint16_t block) { return block == 0 || block == 26 || block == 30; }

}  // namespace

bool is_relief_scene(std::string_view scene) { return scene == "overlook" || scene == "overlook-flat"; }

TerrainHit terrain_ray_depth(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height, std::uint32_t px,
                             std::uint32_t py, const TerrainRayWorld& world) {
    const glm::vec3 ray = pixel_ray(camera, px, py, width, height);
    const float len = glm::length(ray);
    const glm::vec3 d = ray / len;
    const glm::vec3 forward = camera.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    // Cosine between the ray and the view direction. It turns a distance along the ray into depth
    // along the camera axis: 400 m at a cosine of 0.8 is a depth of 320.
    const float along = glm::dot(d, forward);
    const glm::vec3 eye = camera.translation;
    const bool walk = len > 0.0f && std::isfinite(len) && std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z);
    if (walk) {
        // The walk stops at solid blocks and at water; only a stop on a block that is drawn solid is terrain.
        std::optional<std::uint16_t> stopped_on;
        const scenes::kit::RayHit stop = scenes::kit::walk_cells(eye, d, BLOCK_WALK_M, [&](glm::ivec3 cell) {
            // Without a block world the walk never stops, and the far tiles alone decide.
            if (world.world == nullptr) return false;
            const std::optional<std::uint16_t> block = world.world->block_at({cell.x, cell.y, cell.z});
            if ((block && voxel_core::block_is_solid(*block)) || world.world->fluid_level({cell.x, cell.y, cell.z}) != 0) {
                stopped_on = block;
                return true;
            }
            return false;
        });
        // Any stop among the blocks settles the answer, even as a miss: water close by hides
        // whatever the far tiles hold behind it.
        if (stop.hit) {
            if (!stopped_on || passes_through(*stopped_on)) return {};
            return {true, stop.distance * along};
        }
    }
    if (world.far == nullptr) return {};
    lod::LodHeightCursor cursor{world.far, std::nullopt, nullptr};
    // The march starts again near the eye, not where the block walk ended. A hit is reported at
    // the first step below the surface, so depth is coarse: from height 100, falling 0.1 per metre
    // towards ground at 70, the hit comes at k = 304.
    for (int j = 1; j <= FAR_STEPS; ++j) {
        const float k = FAR_STEP_M * static_cast<float>(j);
        const float y = eye.y + d.y * k;
        // A level or rising ray at this height cannot come down again, so the march ends early.
        if (d.y >= 0.0f && y >= FAR_CEILING) return {};
        const std::optional<float> h = lod::lod_surface_height(cursor, scenes::kit::floor_cell(eye.x + d.x * k),
                                                               scenes::kit::floor_cell(eye.z + d.z * k));
        // Places without a known height are stepped over. A surface no higher than 63 is taken as
        // sea: it ends the march, but as a miss.
        if (h && *h > y) {
            if (*h > SEA_TOP) return {true, k * along};
            return {};
        }
    }
    return {};
}

std::vector<FarTile> relief_tiles(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t first_row, std::uint32_t end_row, std::uint32_t columns,
                                  const TerrainRayWorld& world) {
    std::vector<FarTile> out;
    for (std::uint32_t ty = first_row; ty < end_row; ++ty) {
        for (std::uint32_t tx = 0; tx < columns; ++tx) {
            const std::uint32_t x0 = RELIEF_TILE_PX * tx, y0 = RELIEF_TILE_PX * ty;
            // The ray through the tile's centre decides for the whole tile, so a tile on a skyline
            // may still hold some sky or nearer ground.
            const TerrainHit hit =
                terrain_ray_depth(camera, width, height, x0 + RELIEF_TILE_PX / 2, y0 + RELIEF_TILE_PX / 2, world);
            if (hit.hit && hit.depth >= RELIEF_FAR_DEPTH) out.push_back({x0, y0, x0 + RELIEF_TILE_PX, y0 + RELIEF_TILE_PX});
        }
    }
    return out;
}

std::vector<FarTile> far_terrain_tiles(std::uint32_t width, std::uint32_t height, const CaptureCamera& camera,
                                       const TerrainRayWorld& world) {
    // The integer divisions drop partial tiles at the right and bottom edges, so every tile lies
    // wholly inside the image.
    return relief_tiles(camera, width, height, 0, height / RELIEF_TILE_PX, width / RELIEF_TILE_PX, world);
}

std::optional<double> median_tile_contrast(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                           std::span<const FarTile> tiles) {
    if (tiles.empty()) return std::nullopt;
    std::vector<double> v;
    v.reserve(tiles.size());
    for (const FarTile& t : tiles) {
        const std::vector<std::uint8_t> crop = rect_pixels(image, width, height, t.x0, t.y0, t.x1, t.y1);
        const std::size_t n = crop.size() / 4;
        double sum = 0.0, sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double l = luma(crop[4 * i], crop[4 * i + 1], crop[4 * i + 2]);
            sum += l;
            sq += l * l;
        }
        // An empty crop counts as zero contrast instead of dividing by zero.
        if (n == 0) {
            v.push_back(0.0);
            continue;
        }
        const double mean = sum / static_cast<double>(n);
        // Standard deviation of the tile's luma. Rounding can leave the variance of a flat tile
        // slightly below zero; the clamp avoids a NaN, which would also upset the sort.
        v.push_back(std::sqrt(std::max(sq / static_cast<double>(n) - mean * mean, 0.0)));
    }
    std::ranges::sort(v);
    const std::size_t n = v.size();
    // Covers odd and even counts alike: 5 values use v[2] twice, 4 values average v[1] and v[2].
    return (v[(n - 1) / 2] + v[n / 2]) / 2.0;
}

SeamMeasure cascade_end_seam(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                             const CaptureCamera& camera, const TerrainRayWorld& world) {
    std::array<double, SEAM_ROWS> far{}, near{};
    std::uint64_t n = 0;
    if (height == 0) return {};
    const auto depth_at = [&](std::uint32_t x, std::uint32_t y) { return terrain_ray_depth(camera, width, height, x, y, world); };
    for (std::uint32_t x = SEAM_FIRST_COLUMN; x < width; x += SEAM_COLUMN_STEP) {
        const TerrainHit bottom = depth_at(x, height - 1);
        if (!bottom.hit) continue;
        // r becomes the lowest row on the far side. If the bottom row is already far, r stays at
        // height - 1 and the bounds test below drops the column.
        std::uint32_t r = height - 1;
        if (bottom.depth < RELIEF_FAR_DEPTH) {
            // Coarse steps of 16 rows up to the first row that reaches 256, then row by row back down from the last nearer one.
            std::uint32_t nearer = height - 1;
            std::optional<std::uint32_t> coarse;
            bool usable = true;
            while (usable && !coarse) {
                // Stops before the unsigned subtraction could wrap; a column that never reaches
                // the far depth ends here.
                if (nearer < SEAM_COARSE_ROWS) {
                    usable = false;
                    break;
                }
                const std::uint32_t row = nearer - SEAM_COARSE_ROWS;
                const TerrainHit h = depth_at(x, row);
                if (!h.hit) {
                    usable = false;
                } else if (h.depth >= RELIEF_FAR_DEPTH) {
                    coarse = row;
                } else {
                    nearer = row;
                }
            }
            if (!usable) continue;
            r = *coarse;
            // With nearer = 500 and coarse = 484, rows 499 to 485 are tried and the first far one
            // becomes r; if none is far, r stays 484. A miss also stops the search, and the window
            // test then rejects the column.
            for (std::uint32_t row = nearer - 1; row > *coarse; --row) {
                const TerrainHit h = depth_at(x, row);
                if (!h.hit || h.depth >= RELIEF_FAR_DEPTH) {
                    r = row;
                    break;
                }
            }
        }
        // The window spans rows r - 23 to r + 24. The first test keeps its top from wrapping below
        // zero, the second keeps its bottom inside the image.
        if (r < SEAM_ROWS - 1 || r + SEAM_ROWS + 1 > height) continue;
        // The ground must recede upwards through the whole window, near the cascade end, with no silhouette across it.
        bool window = true;
        float nearest = 0.0f;
        for (std::uint32_t row = r - (SEAM_ROWS - 1); row <= r + SEAM_ROWS && window; ++row) {
            const TerrainHit h = depth_at(x, row);
            const bool first = row == r - (SEAM_ROWS - 1);
            // Going down the image, depth may exceed the smallest value so far by at most 0.5.
            // Comparing with that minimum, not the previous row, keeps small rises from adding up.
            window = h.hit && std::fabs(h.depth - RELIEF_FAR_DEPTH) <= SEAM_WINDOW_DEPTH && (first || h.depth <= nearest + SEAM_RISE);
            nearest = first ? h.depth : std::min(nearest, h.depth);
        }
        if (!window) continue;
        // On both sides l grows downwards: far[23] is row r and near[0] is the row just below it.
        for (std::uint32_t l = 0; l < SEAM_ROWS; ++l) {
            far[l] += luma_of(image, width, x, r - (SEAM_ROWS - 1) + l);
            near[l] += luma_of(image, width, x, r + 1 + l);
        }
        ++n;
    }
    if (n == 0) return {};
    double mf = 0.0, mn = 0.0;
    for (std::uint32_t l = 0; l < SEAM_ROWS; ++l) {
        far[l] /= static_cast<double>(n);
        near[l] /= static_cast<double>(n);
        mf += far[l];
        mn += near[l];
    }
    mf /= SEAM_ROWS;
    mn /= SEAM_ROWS;
    double sf = 0.0, sn = 0.0;
    for (std::uint32_t l = 0; l < SEAM_ROWS; ++l) {
        // 11.5 is the mean of 0 to 23, so the rows are centred and each sum is a least-squares
        // slope before division.
        const double c = static_cast<double>(l) - 11.5;
        sf += c * (far[l] - mf);
        sn += c * (near[l] - mn);
    }
    // One slope for both sides: 2300 is twice the sum of (l - 11.5)^2 over the 24 rows.
    const double s = (sf + sn) / 2300.0;
    // The means sit at offsets 11.5 and 35.5 from the window's top row, so this removes the 24
    // rows of ordinary gradient between them. With a slope of 0.001 per row and no seam, the means
    // differ by 0.024 and the step is 0. A positive step means the near side is brighter.
    return {true, (mn - 35.5 * s) - (mf - 11.5 * s), n};
}

std::string cascade_seam_line(const SeamMeasure& seam) {
    return fmt::format("cascade-end seam {} over {} columns (max \u00b1{})", seam.found ? scenes::kit::on_255(seam.step, 2) : "n/a",
                       seam.found ? seam.columns : 0, scenes::kit::on_255(CASCADE_SEAM_BOUND, 2));
}

std::optional<ReliefShot> relief_shot_step(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                           std::uint32_t height, const CaptureCamera& camera, const TerrainRayWorld& world) {
    if (!is_relief_scene(scene)) return std::nullopt;
    const std::vector<FarTile> tiles = far_terrain_tiles(width, height, camera, world);
    const std::optional<double> contrast = median_tile_contrast(image, width, height, tiles);
    const SeamMeasure seam = cascade_end_seam(image, width, height, camera, world);
    const std::uint64_t columns = seam.found ? seam.columns : 0;
    ReliefShot out;
    out.line = fmt::format("scene {}: E242 shot relief_contrast {} over {} tiles (min {}); {}", scene,
                           contrast ? scenes::kit::on_255(*contrast, 2) : "n/a", tiles.size(), MIN_SHOT_TILES,
                           cascade_seam_line(seam));
    // Too small a sample is a failure, since the printed figures would then say little.
    if (columns < MIN_SEAM_COLUMNS || tiles.size() < MIN_SHOT_TILES)
        out.failure = fmt::format("E242 {}: {} terrain tiles past {} m (min {}), {} seam columns (min {})", scene, tiles.size(),
                                  256, MIN_SHOT_TILES, columns, MIN_SEAM_COLUMNS);
    return out;
}

std::optional<ReliefShot> relief_shot_step(std::span<const std::uint8_t> image, const SceneView& view,
                                           const game::mirror::ClientWorld& world) {
    return relief_shot_step(view.name, image, view.width, view.height, {view.rotation, view.eye}, {&world, view.far_tiles});
}

}  // namespace client::scene_harness
