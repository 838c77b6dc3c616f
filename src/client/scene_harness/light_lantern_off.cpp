/*
 * Checks a capture taken without the pool lantern in two independent ways. The water check
 * averages the same pixels here and in the companion capture with the lantern, and asks for a
 * clear gain. The grass check works within one scene: it finds blade pixels by comparing two probe
 * views, then sets the mean near a torch against the mean in the dark. lantern_off_checks runs
 * both and joins their failures.
 */
#include "client/scene_harness/light_lantern_off.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scenes/kit/camera_ray.hpp"

namespace client::scene_harness {
namespace {

constexpr std::uint64_t MIN_SAMPLES = 100;
constexpr double MIN_RATIO = 1.5;

// Entry and exit distances of the ray through the unit box of `cell`; entry > exit when it misses.
std::pair<float, float> box_span(glm::vec3 o, glm::vec3 d, glm::ivec3 cell) {
    // Narrows the interval of ray parameters axis by axis to the part inside the box. These are
    // true distances only if `d` has unit length, as the caller ensures. From (-2, 0.5, 0.5) along
    // +x, the cell at the origin gives 2 and 3.
    float enter = -std::numeric_limits<float>::infinity(), exit = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        const float lo = static_cast<float>(cell[a]), hi = lo + 1.0f;
        if (d[a] == 0.0f) {
            // A ray parallel to this axis's sides never crosses them: outside them it misses,
            // reported as entry 1 > exit 0, and inside them the axis sets no limit. Handling it
            // here also avoids dividing by zero.
            if (o[a] < lo || o[a] > hi) return {1.0f, 0.0f};
            continue;
        }
        float t0 = (lo - o[a]) / d[a], t1 = (hi - o[a]) / d[a];
        // A negative direction meets the high side first, so the two crossings are put in order.
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        exit = std::min(exit, t1);
    }
    return {enter, exit};
}

void water(const LightCheckContext& ctx, std::vector<std::string>& info, std::vector<std::string>& failures) {
    const LightCrop* crop = find_crop(ctx.crops, "water-near-lantern");
    if (crop == nullptr) {
        failures.push_back("E94 water: no water-near-lantern crop");
        return;
    }
    // In the companion capture the lantern would cover some of these pixels, and its own bright
    // faces would then count as lit water.
    const std::vector<CropSample> samples = samples_clear_of_block(ctx.samples, *crop, ctx, POOL_LANTERN_CELL);
    const std::uint64_t n = samples.size();
    // The lantern's own run is this run's companion.
    std::filesystem::path lit = ctx.capture_path;
    // The companion is looked for in this capture's directory, so both scenes must write to the
    // same place.
    lit.replace_filename("light-night.png");
    const auto with_image = companion_capture(ctx, lit, "light-night", "E94 water", "E94 water", info, failures);
    if (!with_image) return;
    double without = 0.0, with = 0.0;
    for (const CropSample& s : samples) {
        // The same pixel index is read in both images, so the comparison holds only if both
        // captures share camera and size.
        without += pixel_luma(ctx.image, s.pixel);
        with += pixel_luma(*with_image, s.pixel);
    }
    const double div = static_cast<double>(std::max<std::uint64_t>(n, 1));
    without /= div;
    with /= div;
    const double ratio = with / std::max(without, 1e-9);
    info.push_back(fmt::format("scene {}: E94 water luma {:.1f} with the lantern ({}) {:.1f} without ratio {:.2f} (>= {}) samples {}",
                               ctx.scene, with, lit.string(), without, ratio, MIN_RATIO, n));
    if (n < MIN_SAMPLES || !(ratio >= MIN_RATIO)) failures.push_back(fmt::format("E94 water: ratio {:.2f} ({} samples)", ratio, n));
}

// `pixels` counts the positions examined, `blades` those found to show a blade; `luma` is the
// blades' mean on the 0..255 scale.
struct BladeMeasure {
    std::uint64_t blades = 0, pixels = 0;
    double luma = 0.0;
};

BladeMeasure blades_of(const LightCheckContext& ctx, std::string_view name, std::span<const std::uint8_t> bladed,
                       std::span<const std::uint8_t> blade_free) {
    const LightCrop* crop = find_crop(ctx.crops, name);
    // A missing crop yields zero counts, which grass turns into a failure through MIN_SAMPLES.
    if (crop == nullptr) return {};
    std::vector<std::uint64_t> pixels;
    for (const CropSample& s : ctx.samples) {
        if (!crop->predicate(s)) continue;
        const std::uint64_t p = s.pixel, w = ctx.width;
        // Widens a sample to the 2x2 square it starts: pixel 18 at width 8 adds 18, 19, 26 and 27.
        // Squares reaching below the image are cut off by blade_pixel_lumas.
        pixels.insert(pixels.end(), {p, p + 1, p + w, p + w + 1});
    }
    const std::vector<double> lumas = blade_pixel_lumas(pixels, bladed, blade_free);
    BladeMeasure m{lumas.size(), pixels.size(), 0.0};
    double sum = 0.0;
    for (const double l : lumas) sum += l;
    if (!lumas.empty()) m.luma = sum / static_cast<double>(lumas.size()) * 255.0;
    return m;
}

void grass(const LightCheckContext& ctx, const BladeViews& views, std::vector<std::string>& info,
           std::vector<std::string>& failures) {
    // The samples index pixels of the capture, so a view of another size would be read at the
    // wrong places.
    const auto usable = [&](const auto& v) { return v && v->size() == ctx.image.size(); };
    if (!usable(views.blade_free) || !usable(views.bladed)) {
        failures.push_back("blade probe: no blade-free and bladed views");
        return;
    }
    const BladeMeasure near = blades_of(ctx, "grass-near-torch", *views.bladed, *views.blade_free);
    const BladeMeasure unlit = blades_of(ctx, "grass-unlit", *views.bladed, *views.blade_free);
    const double ratio = near.luma / std::max(unlit.luma, 1e-9);
    info.push_back(fmt::format("scene {}: E94 blades beside the torch luma {:.1f} ({} of {} px) unlit {:.1f} ({} of {}) ratio {:.2f} (>= {})",
                               ctx.scene, near.luma, near.blades, near.pixels, unlit.luma, unlit.blades, unlit.pixels, ratio,
                               MIN_RATIO));
    // Both crops need enough blade pixels; without the second count, an unlit crop with no blades
    // would have luma 0 and a huge ratio.
    if (near.blades < MIN_SAMPLES || unlit.blades < MIN_SAMPLES || !(ratio >= MIN_RATIO))
        failures.push_back(fmt::format("E94 grass: blade ratio {:.2f} ({} and {} px)", ratio, near.blades, unlit.blades));
}

}  // namespace

std::vector<CropSample> samples_clear_of_block(std::span<const CropSample> samples, const LightCrop& crop,
                                               const LightCheckContext& ctx, glm::ivec3 cell) {
    std::vector<CropSample> out;
    const glm::vec3 origin = ctx.camera.translation;
    for (const CropSample& s : samples) {
        if (!crop.predicate(s)) continue;
        const auto col = static_cast<float>(s.pixel % ctx.width), row = static_cast<float>(s.pixel / ctx.width);
        // The ray runs through the pixel's centre and is normalized so that box_span's values can
        // be compared with `to_front`, a length in blocks.
        const glm::vec3 d =
            glm::normalize(scenes::kit::camera_ray(ctx.camera.rotation, col + 0.5f, row + 0.5f, ctx.width, ctx.height));
        const auto [enter, exit] = box_span(origin, d, cell);
        const float to_front = glm::length(glm::vec3(s.front()) + glm::vec3(0.5f) - origin);
        // Kept when the ray misses the box, the box lies behind the camera, or the front cell's
        // centre is no farther than the box's entry. With the box from 6.2 to 7.0, a sample at 5.8
        // stays and one at 9 goes.
        if (exit < enter || exit <= 0.0f || to_front <= enter) out.push_back(s);
    }
    return out;
}

std::vector<double> blade_pixel_lumas(std::span<const std::uint64_t> pixels, std::span<const std::uint8_t> bladed,
                                      std::span<const std::uint8_t> blade_free) {
    std::vector<double> out;
    for (const std::uint64_t p : pixels) {
        if (p >= bladed.size() / 4) continue;
        // A pixel outside the bladed view is skipped, but one that only the blade-free view lacks
        // means the views do not match, and the program stops.
        if (4 * p + 3 > blade_free.size()) std::abort();
        const std::uint8_t* a = bladed.data() + 4 * p;
        const std::uint8_t* b = blade_free.data() + 4 * p;
        bool differs = false;
        // A difference of 1 in a channel is taken as noise: 100 against 101 is ground, 100 against
        // 102 a blade. Alpha is ignored.
        for (int c = 0; c < 3; ++c) differs = differs || std::abs(int{a[c]} - int{b[c]}) > 1;
        if (differs) out.push_back(byte_luma(a) / 255.0);
    }
    return out;
}

std::optional<std::string> lantern_off_checks(const LightCheckContext& ctx, const BladeViews& blades,
                                              std::vector<std::string>& info) {
    std::vector<std::string> failures;
    water(ctx, info, failures);
    grass(ctx, blades, info, failures);
    if (failures.empty()) return std::nullopt;
    return fmt::format("{}: {}", ctx.scene, fmt::join(failures, "; "));
}

}  // namespace client::scene_harness
