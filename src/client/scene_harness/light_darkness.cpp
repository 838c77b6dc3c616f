/*
 * Judges a cave capture in three steps that share one list of failures: the dark crops, the
 * torch-lit surfaces, then the camera's light level with the noon and midnight comparison. The
 * dark step marks crop samples in a half-resolution mask and measures that mask on the bloom-off
 * view, so the mapping from pixel to cell and the one back must agree on the layout. The torch
 * step has to run before the comparison, which reuses its floor and wall figures. Measured figures
 * go to the info lines whether they pass or not.
 */
#include "client/scene_harness/light_darkness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/light_blades.hpp"
#include "client/scene_harness/light_lantern_off.hpp"

namespace client::scene_harness {
namespace {

// Counts half-resolution cells in the dark check but crop samples in the torch check.
constexpr std::uint64_t MIN_SAMPLES = 100;
constexpr std::uint8_t CAMERA_LEVEL = 12;

float front_distance(const CropSample& s, glm::vec3 point) { return glm::length(glm::vec3(s.front()) - point); }

void bloom_off_darkness(const LightCheckContext& ctx, std::vector<std::string>& info, std::vector<std::string>& failures) {
    auto free = cube_free_samples(ctx, info);
    if (!free) {
        failures.push_back(free.error());
        return;
    }
    // Stays false outside "light-cave", so a noon run logs its captured luma but is not failed on
    // it.
    bool flag = false;
    if (ctx.scene == "light-cave") {
        BloomFlag& f = bloom_flag();
        const std::lock_guard hold(f.lock);
        flag = f.bloom;
    }
    const std::uint32_t hw = ctx.width / 2, hh = ctx.height / 2;
    for (const std::string_view name : {std::string_view("dark-chamber"), std::string_view("sealed-side")}) {
        const LightCrop* crop = find_crop(ctx.crops, name);
        if (crop == nullptr) {
            failures.push_back(fmt::format("a: no {} crop", name));
            continue;
        }
        // Several samples can fall into one cell and mark it once, so the cell count may be lower
        // than the accepted count.
        std::vector<std::uint16_t> mask(std::size_t{hw} * hh, 0);
        std::uint64_t lit = 0, accepted = 0;
        double captured_sum = 0.0;
        for (const CropSample& s : free->samples) {
            if (!crop->predicate(s)) continue;
            // A sample with no sky value counts as lit too: only a known sky level of 0 together
            // with block light 0 is dark.
            if (!(s.block_light == 0 && s.sky && *s.sky == 0)) ++lit;
            const std::uint32_t cell = half_cell_index(s.pixel, ctx.width);
            if (cell >= mask.size()) std::abort();
            mask[cell] = 1;
            captured_sum += pixel_luma(ctx.image, s.pixel);
            ++accepted;
        }
        // The mask comes from the samples the fire cubes leave free, but the luma is read from the
        // bloom-off view, so glow spread by bloom cannot brighten a dark crop.
        const LevelStats level = cave_level_samples(*free->bloom_off, ctx.width, hw, mask);
        const double captured = accepted ? captured_sum / static_cast<double>(accepted) : 0.0;
        info.push_back(fmt::format("scene {}: E93 a {} bloom-off luma {:.2f} (<= 2) cluster {} px (< 64) samples {} lit {}; "
                                   "captured luma {:.2f} (<= {}: {})",
                                   ctx.scene, name, level.mean * 255.0, level.cluster, level.samples, lit, captured, 3, flag));
        if (lit > 0) failures.push_back(fmt::format("a: {}: {} samples with sky or block light", name, lit));
        std::string why;
        // The sample count is tested first because an empty mask yields mean 0 and cluster 0,
        // which would pass as perfectly dark. Only the first reason that applies is reported. The
        // cluster grows in steps of 4 pixels: 15 joined cells give 60 and pass, 16 give 64 and
        // fail.
        if (level.samples < MIN_SAMPLES)
            why = fmt::format("{} level-0 samples < {}", level.samples, MIN_SAMPLES);
        else if (level.mean > 2.0 / 255.0)
            why = fmt::format("level-0 mean luma {:.2f}/255 > {}/255", level.mean * 255.0, 2);
        else if (level.cluster > 63)
            why = fmt::format("level-0 cluster of {} px brighter than {}/255 (max {} px)", level.cluster, 16, 64);
        if (!why.empty()) failures.push_back(fmt::format("a: {} on the bloom-off view: {}", name, why));
        if (flag && captured > 3.0) failures.push_back(fmt::format("a: {} captured luma {:.2f}", name, captured));
    }
}

struct TorchLit {
    CropStats floor, wall;
};

TorchLit torch_lit(const LightCheckContext& ctx, std::vector<std::string>& info, std::vector<std::string>& failures) {
    TorchLit t{crop_stats(ctx, ctx.image, "torch-floor-4m"), crop_stats(ctx, ctx.image, "torch-wall")};
    std::uint64_t clipped = 0;
    if (const LightCrop* floor = find_crop(ctx.crops, "torch-floor-4m")) {
        for (const CropSample& s : ctx.samples) {
            if (!floor->predicate(s)) continue;
            pixel_luma(ctx.image, s.pixel);  // bounds
            const std::uint8_t* p = ctx.image.data() + 4 * s.pixel;
            if (p[0] >= 250 || p[1] >= 250 || p[2] >= 250) ++clipped;
        }
    }
    // The floor of 1 on the divisor keeps an empty crop from dividing by zero; the sample minimum
    // below fails that crop anyway. With 1000 samples, 20 clipped ones give 0.02 and pass, 21
    // fail.
    const double fraction = static_cast<double>(clipped) / static_cast<double>(std::max<std::uint64_t>(t.floor.samples, 1));
    info.push_back(fmt::format("scene {}: E93 b floor luma {:.1f} samples {} clipped {:.4f}; wall luma {:.1f} samples {}",
                               ctx.scene, t.floor.luma, t.floor.samples, fraction, t.wall.luma, t.wall.samples));
    const struct {
        const char* what;
        const CropStats& stats;
        double lo, hi;
    } bands[] = {{"floor", t.floor, 60.0, 200.0}, {"wall", t.wall, 70.0, 200.0}};
    for (const auto& b : bands) {
        const bool inside = b.stats.luma >= b.lo && b.stats.luma <= b.hi;  // NaN is outside
        if (b.stats.samples < MIN_SAMPLES || !inside)
            failures.push_back(
                fmt::format("b: torch-lit {} luma {:.1f} not in {}..{} ({} samples)", b.what, b.stats.luma, b.lo, b.hi, b.stats.samples));
    }
    if (fraction > 0.02) failures.push_back(fmt::format("b: {:.4f} of the torch-lit floor clipped", fraction));
    return t;
}

void camera_and_noon(const LightCheckContext& ctx, const TorchLit& noon, std::vector<std::string>& info,
                     std::vector<std::string>& failures) {
    info.push_back(fmt::format("scene {}: E93 d camera block level {} (>= {})", ctx.scene, ctx.camera_block_light, CAMERA_LEVEL));
    if (ctx.camera_block_light < CAMERA_LEVEL) failures.push_back(fmt::format("d: camera block level {}", ctx.camera_block_light));
    if (ctx.scene != "light-cave-noon") return;
    // The midnight run is this run's companion.
    std::filesystem::path midnight = ctx.capture_path;
    // Only the file name changes, so the midnight capture must lie in the same folder as this one.
    midnight.replace_filename("light-cave.png");
    const auto image = companion_capture(ctx, midnight, "light-cave", "E93 d", "d", info, failures);
    // The companion lookup has already recorded the failure, so returning here does not pass the
    // run.
    if (!image) return;
    const struct {
        const char* what;
        double noon, midnight;
    } rows[] = {{"floor", noon.floor.luma, crop_stats(ctx, *image, "torch-floor-4m").luma},
                {"wall", noon.wall.luma, crop_stats(ctx, *image, "torch-wall").luma}};
    for (const auto& r : rows) {
        const double difference = std::fabs(r.noon - r.midnight);
        info.push_back(fmt::format("scene {}: E93 d {} noon {:.1f} midnight {:.1f} difference {:.1f} (<= {}; {})", ctx.scene, r.what,
                                   r.noon, r.midnight, difference, 2, midnight.string()));
        // Negated so that a NaN difference fails as well.
        if (!(difference <= 2.0)) failures.push_back(fmt::format("d: {} noon {:.1f} midnight {:.1f}", r.what, r.noon, r.midnight));
    }
}

}  // namespace

// Example with width 8: pixel 27 is row 3, column 3, so its cell is (3 / 2) * 4 + 3 / 2 = 5.
std::uint32_t half_cell_index(std::uint64_t p, std::uint32_t width) {
    if (width == 0) std::abort();
    const auto q = static_cast<std::uint32_t>(p);
    return ((q / width) / 2) * (width / 2) + (q % width) / 2;
}

LevelStats cave_level_samples(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t half_width,
                              std::span<const std::uint16_t> mask) {
    LevelStats out;
    // Kept apart from the mask, since the groups are formed from bright cells only: a dark marked
    // cell separates two groups just as an unmarked one does.
    std::vector<std::uint8_t> bright(mask.size(), 0);
    double sum = 0.0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 1) continue;
        if (half_width == 0) std::abort();
        // The way back from cell to pixel: with width 8 and half width 4, cell 5 is row 1, column
        // 1, which gives 2 * 8 + 2 = 18, the top-left pixel of the block that holds pixel 27.
        const std::uint64_t pixel = std::uint64_t{2 * (i / half_width)} * width + 2 * (i % half_width);
        const double luma = pixel_luma(image, pixel) / 255.0;
        sum += luma;
        ++out.samples;
        bright[i] = luma > 16.0 / 255.0;
    }
    out.mean = sum / static_cast<double>(std::max<std::uint64_t>(out.samples, 1));
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < bright.size(); ++i) {
        if (bright[i] != 1) continue;
        const std::uint64_t cells = take_four_connected(bright, half_width, i, stack);
        // Each cell stands for 2 x 2 pixels, hence the factor 4. The largest group counts, not the
        // sum, so scattered bright cells do not add up.
        out.cluster = std::max(out.cluster, 4 * cells);
    }
    return out;
}

bool NearOpeningSample::operator()(const CropSample& s) const { return front_distance(s, point) <= 4.0f; }

// Samples between 4 and 20 blocks from the same point match neither this predicate nor the near
// one.
bool DeepSample::operator()(const CropSample& s) const { return front_distance(s, point) >= 20.0f; }

// The cheap rejections come before the walk over the emitters. `values` must have the capture's
// half-resolution layout, as a cell beyond its end stops the program. A value equal to the
// threshold is rejected, and so is NaN. With no emitters nothing matches. An offset of (3, 2, 1)
// is about 3.74 blocks and accepted; (3, 3, 0) is about 4.24 and rejected.
bool NearEmitterSample::operator()(const CropSample& s) const {
    if (s.kind == CropHit::Block && is_light_block(s.block)) return false;
    if (s.block_light == 0) return false;
    const std::uint32_t cell = half_cell_index(s.pixel, width);
    if (cell >= values.size()) std::abort();
    if (!(values[cell] > threshold)) return false;
    const glm::vec3 at(s.front());
    return std::any_of(emitters.begin(), emitters.end(), [&](glm::ivec3 e) { return glm::length(glm::vec3(e) - at) <= 4.0f; });
}

// The steps do not stop at the first failure, so one result can name several, joined by "; ".
std::optional<std::string> dark_light_checks(const LightCheckContext& ctx, std::vector<std::string>& info) {
    if (ctx.scene == "light-night-nolantern") return lantern_off_checks(ctx, blade_views(), info);
    if (ctx.scene != "light-cave" && ctx.scene != "light-cave-noon") return std::nullopt;
    std::vector<std::string> failures;
    bloom_off_darkness(ctx, info, failures);
    const TorchLit noon = torch_lit(ctx, info, failures);
    camera_and_noon(ctx, noon, info, failures);
    if (failures.empty()) return std::nullopt;
    return fmt::format("{}: {}", ctx.scene, fmt::join(failures, "; "));
}

}  // namespace client::scene_harness
