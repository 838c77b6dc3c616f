/*
 * Turns a capture's bytes, its camera and the mirrored world into plain numbers that scene checks
 * can hold against bounds. The pixel measures go through luma_at or sum raw channels, while the
 * ray functions go from pixel_ray to raycast_solid. sky_column_lumas joins the two: rays choose
 * the columns, then pixels are averaged. Nothing is kept between calls. Pixel indices are not
 * checked against the image, so width, height and coordinates must match the buffer passed in.
 */
#include "client/scene_harness/image_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::app::checks";
constexpr double NIGHT_LO = 8.0, NIGHT_HI = 80.0;
constexpr float SKY_RAY_DISTANCE = 256.0f;

// The index counts pixels, not bytes, and the caller keeps it below image.size() / 4.
double luma_at(std::span<const std::uint8_t> image, std::size_t pixel) {
    const std::uint8_t* p = image.data() + pixel * 4;
    return luma(p[0], p[1], p[2]);
}

}  // namespace

double luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (double{LUMA_R} * r + double{LUMA_G} * g + double{LUMA_B} * b) / 255.0;
}

double mean_luma(std::span<const std::uint8_t> image) {
    const std::size_t n = image.size() / 4;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += luma_at(image, i);
    // The divisor is at least 1, so an image without a whole pixel gives 0 / 1 instead of NaN.
    return sum / static_cast<double>(std::max<std::size_t>(n, 1));
}

double band_step(std::span<const std::uint8_t> image, std::uint32_t width,
                 std::span<const std::pair<std::uint32_t, std::uint32_t>> points) {
    if (points.empty()) return 0.0;
    double total = 0.0;
    for (const auto& [x, y] : points) {
        std::array<double, 3> above{}, below{};
        for (std::uint32_t k = 0; k < 4; ++k) {
            // The row is computed unsigned: y = 5 with k = 0 reaches row 0, and a smaller y would
            // wrap to a huge row.
            const std::size_t up = (std::size_t{y - 5 + k} * width + x) * 4;
            const std::size_t down = (std::size_t{y + 1 + k} * width + x) * 4;
            for (int c = 0; c < 3; ++c) {
                above[c] += image[up + c];
                below[c] += image[down + c];
            }
        }
        double step = 0.0;
        // Each sum holds four bytes, so 4 * 255 = 1020 scales it to a mean of 0..1. Sums of 1020
        // above and 510 below give a step of 0.5. The largest channel counts, so a change in one
        // colour is not diluted by the other two.
        for (int c = 0; c < 3; ++c) step = std::max(step, std::fabs(above[c] / 1020.0 - below[c] / 1020.0));
        total += step;
    }
    return total / static_cast<double>(points.size());
}

std::expected<std::array<double, 3>, std::string> image_diff(std::span<const std::uint8_t> a,
                                                             std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return std::unexpected(std::string("images differ in size"));
    std::array<std::uint64_t, 3> sums{};
    const std::size_t n = a.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        // Both bytes are widened to int before subtracting, so 10 against 250 gives 240 whichever
        // image is the darker one.
        for (int c = 0; c < 3; ++c) sums[c] += static_cast<std::uint64_t>(std::abs(int{a[i * 4 + c]} - int{b[i * 4 + c]}));
    }
    const double div = 255.0 * static_cast<double>(std::max<std::size_t>(n, 1));
    return std::array<double, 3>{static_cast<double>(sums[0]) / div, static_cast<double>(sums[1]) / div,
                                 static_cast<double>(sums[2]) / div};
}

double lower_half_local_contrast(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height) {
    constexpr std::uint32_t TILE = 64;
    std::vector<std::uint8_t> scratch(std::size_t{TILE} * TILE * 4);
    double total = 0.0;
    std::size_t tiles = 0;
    // The height test comes first because height - 63 is unsigned and would wrap for a short
    // image. With a height of 200, y0 starts at 100 and must stay under 137, so one row of tiles
    // fits, covering rows 100 to 163.
    for (std::uint32_t y0 = height / 2; height >= TILE && y0 < height - (TILE - 1); y0 += TILE) {
        for (std::uint32_t x0 = 0; x0 + TILE <= width; x0 += TILE) {
            for (std::uint32_t r = 0; r < TILE; ++r) {
                const std::size_t from = (std::size_t{y0 + r} * width + x0) * 4;
                std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), TILE * 4,
                            scratch.begin() + static_cast<std::ptrdiff_t>(std::size_t{r} * TILE * 4));
            }
            double m = 0.0, q = 0.0;
            for (std::size_t i = 0; i < std::size_t{TILE} * TILE; ++i) {
                const double l = luma_at(scratch, i);
                m += l;
                q += l * l;
            }
            m /= TILE * TILE;
            q /= TILE * TILE;
            // The variance is the mean of squares less the squared mean. On a flat tile rounding
            // can push it just below zero, and the clamp keeps sqrt from returning NaN.
            total += std::sqrt(std::max(q - m * m, 0.0));
            ++tiles;
        }
    }
    return total / static_cast<double>(std::max<std::size_t>(tiles, 1));
}

std::expected<void, std::string> night_luma_check(std::span<const std::uint8_t> image) {
    const double m = mean_luma(image) * 255.0;
    engine::log::info(LOG, "scene {}: mean luma {:.1f}/255 ({}..{}/255)", "night", m, NIGHT_LO, NIGHT_HI);
    // Both ends are inclusive, and an empty image fails because its mean is 0.
    if (m >= NIGHT_LO && m <= NIGHT_HI) return {};
    return std::unexpected(fmt::format("night: mean luma {:.1f}/255 not in {}..{}/255", m, NIGHT_LO, NIGHT_HI));
}

glm::vec3 pixel_ray(const CaptureCamera& camera, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height) {
    return scenes::kit::camera_ray(camera.rotation, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, width,
                                   height);
}

RayHit raycast_solid(glm::vec3 origin, glm::vec3 direction, float max_distance, const game::mirror::ClientWorld& world) {
    return scenes::kit::walk_cells(origin, direction, max_distance, [&](glm::ivec3 cell) {
        // A cell without a block value ends the test before the dereference, so the walk goes on
        // through it.
        const auto block = world.block_at({cell.x, cell.y, cell.z});
        return block && voxel_core::block_is_solid(*block);
    });
}

std::vector<RaySample> camera_ray_grid(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t step, float max_distance, const game::mirror::ClientWorld& world) {
    // A step of 0 would divide by zero in the reserve below and keep both loops from advancing.
    if (step == 0) engine::fatal("camera_ray_grid: a step of 0 pixels");
    std::vector<RaySample> out;
    // The divisions round up because pixel 0 is taken too: a width of 5 with step 2 visits x = 0,
    // 2 and 4, which is (5 + 1) / 2 = 3.
    out.reserve(std::size_t{(height + step - 1) / step} * ((width + step - 1) / step));
    for (std::uint32_t y = 0; y < height; y += step) {
        for (std::uint32_t x = 0; x < width; x += step) {
            const glm::vec3 d = glm::normalize(pixel_ray(camera, x, y, width, height));
            out.push_back({x + std::uint64_t{y} * width, d, raycast_solid(camera.translation, d, max_distance, world)});
        }
    }
    return out;
}

double sky_pixel_luma(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    std::array<double, 5> l{};
    for (int k = -2; k <= 2; ++k) {
        // Signed arithmetic lets x - 2 go below zero before the clamp. At x = 0 the five reads are
        // pixels 0, 0, 0, 1 and 2, so the edge pixel counts three times.
        const std::int64_t cx = std::clamp<std::int64_t>(std::int64_t{x} + k, 0, std::int64_t{width} - 1);
        l[static_cast<std::size_t>(k + 2)] = luma_at(image, static_cast<std::size_t>(cx) + std::size_t{y} * width);
    }
    // Only the middle element has to be in place for a median, so a full sort is not needed. Up to
    // two outliers among the five, such as a star, cannot set the result.
    std::nth_element(l.begin(), l.begin() + 2, l.end());
    return l[2];
}

std::vector<std::pair<std::uint32_t, double>> sky_column_lumas(std::uint32_t width, std::uint32_t height, float lo,
                                                               float hi, const CaptureCamera& camera,
                                                               const game::mirror::ClientWorld& world, std::uint32_t x0,
                                                               std::uint32_t x1, std::span<const std::uint8_t> image) {
    std::vector<std::pair<std::uint32_t, double>> out;
    std::vector<std::uint32_t> rows;
    for (std::uint32_t x = x0; x < x1; ++x) {
        rows.clear();
        for (std::uint32_t y = 0; y < height; ++y) {
            const glm::vec3 d = pixel_ray(camera, x, y, width, height);
            // The height part over the length is the sine of the ray's elevation: 0 at the
            // horizon, 0.5 at 30 degrees up. The division is needed because pixel_ray does not
            // normalise.
            const float s = d.y / glm::length(d);
            if (s >= lo && s < hi) rows.push_back(y);
        }
        if (rows.empty()) continue;
        bool open = true;
        for (std::size_t i = 0; i < rows.size() && open; ++i) {
            // Rays are walked for every fourth chosen row and for the last one, which saves most
            // of the walks. Ten rows test indices 0, 4, 8 and 9. A single hit ends the loop and
            // drops the column.
            if (i % 4 != 0 && i + 1 != rows.size()) continue;
            const glm::vec3 d = glm::normalize(pixel_ray(camera, x, rows[i], width, height));
            open = !raycast_solid(camera.translation, d, SKY_RAY_DISTANCE, world).hit;
        }
        if (!open) continue;
        double sum = 0.0;
        // The mean takes in all chosen rows, including those whose own ray was not walked.
        for (const std::uint32_t y : rows) sum += sky_pixel_luma(image, width, x, y);
        out.emplace_back(x, sum / static_cast<double>(rows.size()));
    }
    return out;
}

}  // namespace client::scene_harness
