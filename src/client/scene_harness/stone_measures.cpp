/*
 * Turns pixels and a byte mask into the numbers the stone crops and the steps shading are judged
 * by. `block_face_mask` decides by a ray into the world whether a pixel belongs to a crop; the
 * glint and high-frequency measures then read the image only where the mask holds 1, on one luma
 * scale of 0 to 255. The steps verdict works on finished region means and touches no pixels.
 * Nothing is kept between calls.
 */
#include "client/scene_harness/stone_measures.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/terrain_cast.hpp"
#include "client/scenes/kit/view_measures.hpp"

namespace client::scene_harness {
namespace {

// `pixel` counts pixels, not bytes; the factor 4 steps over RGBA, and alpha is not read.
double luma_255(std::span<const std::uint8_t> image, std::size_t pixel) {
    return scenes::kit::luma_of(image[4 * pixel], image[4 * pixel + 1], image[4 * pixel + 2]) * 255.0;
}

}  // namespace

bool block_face_mask(const CaptureCamera& camera, std::uint32_t width, std::uint32_t height,
                     const game::mirror::ClientWorld& world, voxel_core::BlockId block, std::uint32_t x, std::uint32_t y) {
    // The half added to both coordinates sends the ray through the pixel's centre instead of its
    // corner.
    const glm::vec3 d = scenes::kit::camera_ray(camera.rotation, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, width, height);
    const RayHit hit = scenes::kit::world_ray_cast(camera.translation, d, FACE_MASK_REACH, world);
    // A start cell that is solid has a zero normal, so it never counts as entered from in front.
    if (!hit.hit || hit.normal != glm::ivec3(0, 0, 1)) return false;
    // Both cells must match, so a wall of one row on other ground selects nothing: its cells have
    // a different block below them.
    const auto here = world.block_at({hit.cell.x, hit.cell.y, hit.cell.z});
    const auto below = world.block_at({hit.cell.x, hit.cell.y - 1, hit.cell.z});
    return here == block && below == block;
}

// Works in two passes: a histogram gives the median, then the masked pixels are compared with
// twice that value. `image` must hold four bytes for each mask entry.
std::optional<double> glint_fraction(std::span<const std::uint8_t> image, std::span<const std::uint8_t> mask) {
    constexpr std::size_t BINS = 2041;  // eighths of a level; the last holds 255
    std::array<std::uint64_t, BINS> bins{};
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 1) continue;
        // A luma of 100.3 gives 802.4 and lands in bin 802. The clamp keeps rounding at the top
        // end from indexing past the last bin.
        const double bin = std::clamp(std::floor(8.0 * luma_255(image, i)), 0.0, static_cast<double>(BINS - 1));
        ++bins[static_cast<std::size_t>(bin)];
        ++n;
    }
    // Leaves before the division by `n`.
    if (n == 0) return std::nullopt;
    std::size_t median = 0;
    for (std::uint64_t running = 0; median < BINS; ++median) {
        running += bins[median];
        // Stops at the first bin where at least half the pixels are reached, so an even count
        // takes the lower median. The total reaches `n` by the last bin, which keeps `median`
        // below BINS.
        if (2 * running >= n) break;
    }
    // The bin's middle stands for the median: bin 802 gives 100.3125 and a threshold of 200.625.
    // From bin 1020 up the threshold passes 255, so a bright region reports no glint.
    const double threshold = 2.0 * (static_cast<double>(median) + 0.5) / 8.0;
    std::uint64_t above = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 1 && luma_255(image, i) > threshold) ++above;
    }
    return static_cast<double>(above) / static_cast<double>(n);
}

HighFrequency high_frequency_ratio(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> mask) {
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 1) continue;
        sum += luma_255(image, i);
        ++count;
    }
    // The mean covers the whole mask, including edge pixels that the Laplacian below leaves out.
    const double mean = scenes::kit::mean_of(sum, count);
    double d2 = 0.0;
    std::uint64_t k = 0;
    if (width >= 3 && height >= 3) {
        const auto at = [&](std::uint32_t x, std::uint32_t y) { return std::size_t{x} + std::size_t{y} * width; };
        for (std::uint32_t y = 1; y + 1 < height; ++y) {
            for (std::uint32_t x = 1; x + 1 < width; ++x) {
                bool inside = true;
                double ring = 0.0;
                // One unmasked neighbour drops the pixel, so the contrast between the stone and
                // what lies behind its outline does not count as texture.
                for (std::uint32_t yy = y - 1; yy <= y + 1 && inside; ++yy) {
                    for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx) {
                        if (mask[at(xx, yy)] != 1) {
                            inside = false;
                            break;
                        }
                        if (xx != x || yy != y) ring += luma_255(image, at(xx, yy));
                    }
                }
                if (!inside) continue;
                // A flat patch gives 0; a pixel 10 levels above eight equal neighbours gives -80
                // and adds 6400.
                const double d = ring - 8.0 * luma_255(image, at(x, y));
                d2 += d * d;
                ++k;
            }
        }
    }
    // The negated test also refuses a mean that is not a number.
    if (!(mean > 0.0) || k == 0) return {};
    // Dividing by the mean cancels overall brightness: doubling all lumas leaves the ratio
    // unchanged.
    return {true, std::sqrt(d2 / static_cast<double>(k)) / mean};
}

double shade_hue(double r, double g, double b) {
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    const double delta = hi - lo;
    // A grey has no hue, and the divisions below need a spread above 0.
    if (!(delta > 0.0)) return 0.0;
    double h = 0.0;
    if (hi == r)
        h = (g - b) / delta;
    else if (hi == g)
        h = (b - r) / delta + 2.0;
    else
        h = (r - g) / delta + 4.0;
    // std::fmod keeps the sign, so reds leaning to blue come out negative: (0.4, 0.2, 0.3) gives
    // -30 and becomes 330.
    double hue = std::fmod(60.0 * h, 360.0);
    if (hue < 0.0) hue += 360.0;
    return hue;
}

std::optional<std::string> steps_shading_verdict(std::span<const ShadeRegion, 5> regions, double min_face_ratio) {
    static constexpr std::array<std::pair<std::size_t, const char*>, 4> COUNTED{{
        {0, "step base in shadow"},
        {2, "open ground in shadow"},
        {3, "open ground in sun"},
        {4, "side faces in shadow"},
    }};
    // The counts are tested before any ratio, so a class with too few pixels is reported as such
    // and not as a shading failure.
    for (const auto& [index, name] : COUNTED) {
        if (regions[index].count < STEPS_MIN_SAMPLES)
            return fmt::format("steps: {} samples of {} < {}", regions[index].count, name, STEPS_MIN_SAMPLES);
    }
    const ShadeRegion &base = regions[0], &shade = regions[2], &sun = regions[3], &faces = regions[4];
    // Plain divisions: a ratio that is not a number passes every ratio test.
    if (const double ao = base.luma / shade.luma; ao > STEPS_AO_MAX)
        return fmt::format("no ambient occlusion: step base in shadow / open ground in shadow {:.3f} > {}", ao, STEPS_AO_MAX);
    if (const double dark = shade.luma / sun.luma; dark < STEPS_SHADOW_MIN)
        return fmt::format("near-black shadows: open ground in shadow / in sun {:.3f} < {}", dark, STEPS_SHADOW_MIN);
    if (const double lit = faces.luma / sun.luma; lit < min_face_ratio)
        return fmt::format("near-black faces: side faces in shadow / open ground in sun {:.3f} < {}", lit, min_face_ratio);
    // Equal green and blue fail too.
    if (shade.g <= shade.b)
        return fmt::format("blue shade: open ground in shadow has G {:.1f}/255 <= B {:.1f}/255", shade.g * 255.0, shade.b * 255.0);
    // With G above B the hue stays below 180, so this bound catches shades between 160 and 180.
    // (0.2, 0.4, 0.3) has hue 150 and passes.
    if (const double hue = shade_hue(shade.r, shade.g, shade.b); hue > STEPS_HUE_MAX)
        return fmt::format("blue-green shade: open ground in shadow hue {:.1f}\u00b0 > {}\u00b0 (RGB {:.1f}, {:.1f}, {:.1f}/255)", hue,
                           STEPS_HUE_MAX, shade.r * 255.0, shade.g * 255.0, shade.b * 255.0);
    return std::nullopt;
}

}  // namespace client::scene_harness
