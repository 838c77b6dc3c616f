/*
 * Judges one captured frame of a light scene and reports the first check that fails, along with
 * lines of measured values. light_scene_checks casts a grid of samples, floods them with light
 * levels, measures the named crops, and packs it all into a LightCheckContext that each check
 * reads. The E92 checks here also compare the capture with two extra views, one without bloom and
 * one without fire cubes, to leave out samples the cubes cover. Scenes outside the table are
 * passed to the terrain-v5 spot checks. The loaders and crop lookups take the same context so that
 * other checks can share them.
 */
#include "client/scene_harness/light_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/numeric.hpp"
#include "client/scene_harness/light_darkness.hpp"
#include "client/scene_harness/light_debris.hpp"
#include "client/scene_harness/light_glow.hpp"
#include "client/scene_harness/light_pool.hpp"
#include "client/scene_harness/light_props.hpp"
#include "client/scene_harness/light_rings.hpp"
#include "client/scene_harness/v5_verdict.hpp"
#include "client/scenes/kit/capture.hpp"
#include "client/scenes/kit/check_text.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client::scene_harness {
namespace {

namespace wg = voxel_core::worldgen;

// A name in this table is what makes a scene a light scene, and its variant picks the fixtures and
// crops. Several names share one variant, so checks that differ between them must compare the
// scene name.
constexpr LightSceneRow ROWS[] = {
    {"light-cave", wg::LIGHT_CAVE},
    {"light-cave-leak", wg::LIGHT_CAVE_LEAK},
    {"light-cave-noon", wg::LIGHT_CAVE},
    {"light-night", wg::LIGHT_NIGHT},
    {"light-night-flicker", wg::LIGHT_NIGHT},
    {"light-night-nolantern", wg::LIGHT_NIGHT_NO_POOL_LANTERN},
    {"light-day", wg::LIGHT_NIGHT},
    {"light-debris", wg::LIGHT_DEBRIS},
    {"light-night-top", wg::LIGHT_NIGHT},
};

// An inclusive minimum. Below it a light level is left out of the curve and an emitter goes
// unjudged, while a named crop fails its check.
constexpr std::uint64_t MIN_SAMPLES = 100;
// A channel of the fire-cube-free view may differ by this much from the bloom-off view and the
// sample still counts as uncovered.
constexpr int PATCH_TOLERANCE = 7;
// Both limits apply to the same sealed samples. The captured view gets the higher one because its
// bloom can spread light over surfaces that receive none.
constexpr double SEALED_DARK_LUMA = 1.7;
constexpr double SEALED_CAPTURED_LUMA = 3.0;

double frame_mean_luma(std::span<const std::uint8_t> image) {
    double sum = 0.0;
    const std::size_t n = image.size() / 4;
    for (std::size_t i = 0; i < n; ++i) sum += byte_luma(image.data() + 4 * i);
    return n ? sum / static_cast<double>(n) : 0.0;
}

// Every pixel of the 5 x 5 patch about `pixel` (clipped) within the tolerance in R, G and B.
bool patch_agrees(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t width, std::uint64_t pixel) {
    // The row count comes from the shorter buffer, so the loops below stay inside both images.
    const std::size_t rows = std::min(a.size(), b.size()) / (std::size_t{width} * 4);
    // Signed coordinates let the patch start below zero before it is clipped: a pixel in column 1
    // gives columns 0 to 3.
    const auto px = static_cast<std::int64_t>(pixel % width), py = static_cast<std::int64_t>(pixel / width);
    for (std::int64_t y = std::max<std::int64_t>(py - 2, 0); y <= std::min<std::int64_t>(py + 2, static_cast<std::int64_t>(rows) - 1); ++y)
        for (std::int64_t x = std::max<std::int64_t>(px - 2, 0); x <= std::min<std::int64_t>(px + 2, std::int64_t{width} - 1); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
            // A difference of 7 passes and 8 fails, and one channel of one pixel is enough to
            // reject the patch.
            for (std::size_t c = 0; c < 3; ++c)
                if (std::abs(int{a[at + c]} - int{b[at + c]}) > PATCH_TOLERANCE) return false;
        }
    return true;
}

// Light blocks are left out because their own brightness says nothing about the light falling on a
// surface.
bool surface_sample(const CropSample& s) { return s.kind == CropHit::Block && !is_light_block(s.block); }
bool lit_sample(const CropSample& s) { return surface_sample(s) && s.block_light > 0; }

// Sorts the kept surface samples into one bin per block light level, then requires the mean luma
// to rise with the level and the brightest level to stand well above darkness.
void level_curve(const LightCheckContext& ctx, std::span<const CropSample> kept, std::vector<std::string>& info,
                 std::vector<std::string>& failures) {
    std::array<double, 16> sum{};
    std::array<std::uint64_t, 16> count{};
    for (const CropSample& s : kept) {
        // The level indexes the 16 bins, so anything above 15 must be dropped first.
        if (!surface_sample(s) || s.block_light > 15) continue;
        sum[s.block_light] += byte_luma(ctx.image.data() + 4 * s.pixel);
        ++count[s.block_light];
    }
    std::vector<std::pair<unsigned, double>> curve;
    for (unsigned level = 0; level < 16; ++level) {
        const double mean = count[level] ? sum[level] / static_cast<double>(count[level]) : 0.0;
        info.push_back(fmt::format("scene {}: E92 a level {} luma {:.1f} samples {}", ctx.scene, level, mean, count[level]));
        // Sparse levels are logged but skipped, so neighbours in the curve need not be consecutive
        // levels: with too few samples at 4 to 6, level 3 is compared straight with level 7.
        if (count[level] >= MIN_SAMPLES) curve.emplace_back(level, mean);
    }
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const auto [lo, lo_luma] = curve[i - 1];
        const auto [hi, hi_luma] = curve[i];
        // A fall of up to 1.0 between neighbours is tolerated: 50.0 followed by 49.0 passes,
        // followed by 48.9 it fails.
        if (lo_luma - 1.0 > hi_luma)
            failures.push_back(fmt::format("a: level {} luma {:.1f} < level {} {:.1f}", hi, hi_luma, lo, lo_luma));
    }
    const std::optional<std::pair<unsigned, double>> top = curve.empty() ? std::nullopt : std::optional(curve.back());
    // The base exists only when level 0 itself has enough samples; the lowest level present does
    // not stand in for it.
    const std::optional<double> base =
        !curve.empty() && curve.front().first == 0 ? std::optional(curve.front().second) : std::nullopt;
    // A missing top or base fails like a weak one. With a base of 5.0, a top at level 12 or higher
    // needs at least 45.0.
    if (!(top && base && top->first >= 12 && top->second >= *base + 40.0)) {
        const std::string t = top ? fmt::format("Some(({}, {}))", top->first, scenes::kit::record_number(top->second)) : "None";
        const std::string b = base ? fmt::format("Some({})", scenes::kit::record_number(*base)) : "None";
        failures.push_back(fmt::format("a: top level {} vs level 0 {}", t, b));
    }
}

// Two separate tests on the captured image: the mean luma of the named wall crop, and the share of
// clipped pixels among all lit samples of the frame, not just those on the wall.
void lantern_wall(const LightCheckContext& ctx, std::vector<std::string>& info, std::vector<std::string>& failures) {
    const CropStats wall = crop_stats(ctx, ctx.image, "lantern-wall");
    const double lower = ctx.scene == "light-night" ? 48.0 : 90.0, upper = 200.0;
    std::uint64_t lit = 0, clipped = 0;
    for (const CropSample& s : ctx.samples) {
        if (!lit_sample(s)) continue;
        ++lit;
        const std::uint8_t* p = ctx.image.data() + 4 * s.pixel;
        // One channel at 250 or more counts as clipped, since a saturated channel already shifts
        // the colour.
        if (p[0] >= 250 || p[1] >= 250 || p[2] >= 250) ++clipped;
    }
    const double fraction = static_cast<double>(clipped) / static_cast<double>(std::max<std::uint64_t>(lit, 1));
    info.push_back(fmt::format("scene {}: E92 b lantern-wall luma {:.1f} samples {} clipped {:.4f} of {}", ctx.scene, wall.luma,
                               wall.samples, fraction, lit));
    if (wall.samples < MIN_SAMPLES || wall.luma < lower || wall.luma > upper)
        failures.push_back(fmt::format("b: lantern wall luma {:.1f} ({} samples)", wall.luma, wall.samples));
    // Two percent is still allowed: of 1000 lit samples, 20 clipped ones pass and 21 fail.
    if (fraction > 0.02) failures.push_back(fmt::format("b: {:.4f} of lit pixels clipped", fraction));
}

// Checks that surfaces near warm emitters look warm and that the glow crystal crop looks blue.
// Each emitter scans all samples again, so a surface close to two emitters counts for both.
void warm_lights(const LightCheckContext& ctx, std::uint8_t variant, std::vector<std::string>& info,
                 std::vector<std::string>& failures) {
    const bool cave = ctx.scene == "light-cave";
    for (const std::uint16_t block : {voxel_core::blocks::MAGMA, voxel_core::blocks::TORCH, voxel_core::blocks::LANTERN}) {
        bool counted = false, enough = false;
        for (const wg::LightEmitter& e : wg::light_emitters(variant)) {
            if (e.block != block) continue;
            const glm::ivec3 c(e.cell.x, e.cell.y, e.cell.z);
            double r = 0.0, g = 0.0, b = 0.0;
            std::uint64_t n = 0;
            for (const CropSample& s : ctx.samples) {
                if (!lit_sample(s)) continue;
                const glm::vec3 d(s.front() - c);
                // The distance runs between cells: an offset of (2, 2, 2) is about 3.46 and
                // counts, (3, 3, 0) is about 4.24 and does not.
                if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > 4.0f) continue;
                const std::uint8_t* p = ctx.image.data() + 4 * s.pixel;
                r += p[0];
                g += p[1];
                b += p[2];
                ++n;
            }
            const double div = static_cast<double>(std::max<std::uint64_t>(n, 1));
            r /= div;
            g /= div;
            b /= div;
            info.push_back(fmt::format("scene {}: E92 c {} rgb {:.1f} {:.1f} {:.1f} samples {}", ctx.scene, e.name, r, g, b, n));
            // In the cave these three emitters are logged but not judged. Skipping them before
            // `counted` is set also keeps them from raising the missing-samples failure below.
            if (cave && (e.name == "magma" || e.name == "lantern" || e.name == "pocket-torch")) continue;
            counted = true;
            if (n < MIN_SAMPLES) continue;
            enough = true;
            // Magma must be clearly red: with blue at 80 it needs red of at least 120. Torches and
            // lanterns only need red not below green or blue.
            const bool warm = block == voxel_core::blocks::MAGMA ? r >= g && r >= 1.5 * b : r >= g && r >= b;
            if (!warm) failures.push_back(fmt::format("c: {} rgb {:.1f} {:.1f} {:.1f}", e.name, r, g, b));
        }
        // One well-sampled emitter per block type is enough. A type with no judged emitter in this
        // variant raises nothing.
        if (counted && !enough) failures.push_back(fmt::format("c: no BlockState({}) with {} samples", block, MIN_SAMPLES));
    }
    const std::string_view crop = cave ? "glow-crystal-ring-1m" : "glow-crystal-wall";
    const double bound = cave ? 1.2 : 1.1;
    const CropStats glow = crop_stats(ctx, ctx.image, crop);
    // The floor avoids dividing by zero when the crop has no red. The ratio is only for the text;
    // the verdict below multiplies instead.
    const double ratio = glow.b / std::max(glow.r, 0.000000001);
    const std::string line = fmt::format("{} rgb {:.1f} {:.1f} {:.1f} B/R {:.3f} samples {}", crop, glow.r, glow.g, glow.b,
                                         ratio, glow.samples);
    info.push_back(fmt::format("scene {}: E92 c {}", ctx.scene, line));
    if (glow.samples < MIN_SAMPLES || glow.b < bound * glow.r) failures.push_back(fmt::format("c: {}", line));
}

// One measurement serves two opposite expectations: the leak scene must show light in the chamber,
// which proves the test can detect it, and the ordinary cave must not.
void sealed_side(const LightCheckContext& ctx, const CubeFree& free, bool leak, std::vector<std::string>& info,
                 std::vector<std::string>& failures) {
    const LightCrop* crop = find_crop(ctx.crops, "sealed-side");
    if (crop == nullptr) {
        failures.push_back(leak ? "E92 d probe: the side chamber shows no leak" : "d: no sealed-side crop");
        return;
    }
    const std::vector<std::uint8_t>& dark = *free.bloom_off;
    std::uint64_t n = 0;
    double dark_sum = 0.0, captured_sum = 0.0;
    unsigned top = 0;
    // These samples have already lost those touched by fire cubes, and both views are read at the
    // same pixels, so the two means are comparable.
    for (const CropSample& s : free.samples) {
        if (!crop->predicate(s)) continue;
        dark_sum += byte_luma(dark.data() + 4 * s.pixel);
        captured_sum += byte_luma(ctx.image.data() + 4 * s.pixel);
        top = std::max<unsigned>(top, s.block_light);
        ++n;
    }
    const double dn = static_cast<double>(std::max<std::uint64_t>(n, 1));
    const double dark_luma = n ? dark_sum / dn : 0.0, captured_luma = n ? captured_sum / dn : 0.0;
    const std::string line =
        fmt::format("sealed side luma {:.1f} on the bloom-off view (<= {}) captured {:.1f} (<= {}) samples {} max level {}",
                    dark_luma, SEALED_DARK_LUMA, captured_luma, SEALED_CAPTURED_LUMA, n, top);
    info.push_back(fmt::format("scene {}: E92 d {}", ctx.scene, line));
    // Dark and leaked are not opposites. Too few samples make both false, so either scene fails.
    // With 150 samples at level 0, dark luma 1.5 and captured 3.5, the chamber is not dark enough,
    // yet no leak is shown either.
    const bool is_dark = n >= MIN_SAMPLES && top == 0 && dark_luma <= SEALED_DARK_LUMA && captured_luma <= SEALED_CAPTURED_LUMA;
    const bool leaked = n >= MIN_SAMPLES && (top > 0 || dark_luma > SEALED_DARK_LUMA);
    if (leak && !leaked) failures.push_back("E92 d probe: the side chamber shows no leak");
    if (!leak && !is_dark) failures.push_back(fmt::format("d: {}", line));
}

}  // namespace

std::span<const LightSceneRow> light_scene_rows() { return ROWS; }

std::optional<std::uint8_t> light_scene_variant(std::string_view scene) {
    for (const LightSceneRow& row : ROWS)
        if (row.name == scene) return row.variant;
    return std::nullopt;
}

bool is_light_scene(std::string_view scene) { return light_scene_variant(scene).has_value(); }

std::optional<std::string_view> light_arm_of_run(const std::filesystem::path& capture,
                                                 std::span<const std::string_view> disabled) {
    // A disabled word is the arm when applying it to this capture's own path changes nothing,
    // meaning the name already carries it. The first match wins.
    for (const std::string_view word : disabled)
        if (scenes::kit::preset_capture_path(capture, capture.filename().string(), word) == capture) return word;
    return std::nullopt;
}

std::filesystem::path bloom_shot_path(const std::filesystem::path& capture, unsigned slot) {
    std::filesystem::path p = capture;
    // Only the last extension is replaced and the dot is supplied: light-cave.png becomes
    // light-cave.bloom-off.png beside it.
    p.replace_extension(slot == 0 ? "bloom-off.png" : "cube-free.png");
    return p;
}

BloomFlag& bloom_flag() {
    static BloomFlag flag;
    return flag;
}

BloomViews load_bloom_views(const std::filesystem::path& capture, std::uint32_t width, std::uint32_t height) {
    BloomViews views;
    for (unsigned slot = 0; slot < 2; ++slot) {
        auto image = scenes::kit::load_capture(bloom_shot_path(capture, slot), "", width, height);
        // A view that cannot be loaded just stays empty here; bloom_probe and cube_free_samples
        // turn the gap into a failure when a check needs it.
        if (!image) continue;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(image->pixels));
        (slot == 0 ? views.bloom_off : views.cube_free) = std::move(bytes);
    }
    return views;
}

CropStats crop_stats(const LightCheckContext& ctx, std::span<const std::uint8_t> image, std::string_view name) {
    const LightCrop* crop = find_crop(ctx.crops, name);
    return crop ? measure_crop(*crop, ctx.samples, image) : CropStats{};
}

const LightCrop* find_crop(std::span<const LightCrop> crops, std::string_view name) {
    const auto it = std::find_if(crops.begin(), crops.end(), [&](const LightCrop& c) { return c.name == name; });
    // The pointer leads into the caller's crops, so it is valid only while they live and are not
    // moved.
    return it == crops.end() ? nullptr : &*it;
}

double pixel_luma(std::span<const std::uint8_t> image, std::uint64_t pixel) {
    // With 8 bytes, pixel 1 ends at offset 7 and passes, while pixel 2 gives 11 and stops the
    // program.
    if (4 * pixel + 3 > image.size()) std::abort();  // the samples come from this image's grid
    return byte_luma(image.data() + 4 * pixel);
}

std::expected<std::vector<std::uint8_t>, std::string> load_matching_capture(const LightCheckContext& ctx,
                                                                          const std::filesystem::path& path) {
    auto image = renderer::image::load_png(path);
    if (!image) {
        return std::unexpected(
            fmt::format("{} (capture its scene into the same --out-dir first, same preset and size)", image.error()));
    }
    // Samples address pixels as x + y * width, so an image of another size would be read at the
    // wrong places even where the index still fits.
    if (image->width != ctx.width || image->height != ctx.height) {
        return std::unexpected(fmt::format("{}: [{}, {}] != [{}, {}]", path.string(), image->width, image->height, ctx.width,
                                           ctx.height));
    }
    return std::move(image->pixels);
}

// On an empty result the failure has already been added to the list, so a caller only has to stop.
// A missing file is also logged as skipped, whereas an unreadable or wrongly sized one appears
// only among the failures.
std::optional<std::vector<std::uint8_t>> companion_capture(const LightCheckContext& ctx, const std::filesystem::path& path,
                                                           std::string_view companion, std::string_view shown, std::string_view failed,
                                                           std::vector<std::string>& info, std::vector<std::string>& failures) {
    std::error_code ec;
    // The error_code overload does not throw on a file system error; such a path is treated as
    // absent.
    if (!std::filesystem::exists(path, ec)) {
        const std::string why = fmt::format("no {} (capture {} into it first)", path.string(), companion);
        info.push_back(fmt::format("scene {}: {} SKIPPED: {}", ctx.scene, shown, why));
        failures.push_back(fmt::format("{} SKIPPED: {}", failed, why));
        return std::nullopt;
    }
    auto image = load_matching_capture(ctx, path);
    if (!image) {
        failures.push_back(fmt::format("{}: {}", failed, image.error()));
        return std::nullopt;
    }
    return std::move(*image);
}

// Accepts the bloom-off view only if its mean luma is close to the capture's. Without this a black
// shot would pass the sealed chamber's darkness test.
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string> bloom_probe(const LightCheckContext& ctx,
                                                                                       std::vector<std::string>& info) {
    const auto& off = ctx.bloom.bloom_off;
    if (!off || off->size() != ctx.image.size()) return std::unexpected(std::string("bloom probe: no bloom-off view"));
    const double off_luma = frame_mean_luma(*off), captured = frame_mean_luma(ctx.image);
    // The floor keeps the division finite. A view at 45 against a capture at 50 gives 0.9 and
    // passes; two black frames give 0 and are refused.
    const double ratio = off_luma / std::max(captured, 1e-9);
    info.push_back(fmt::format("scene {}: bloom probe frame mean luma {:.2f} captured {:.2f} ratio {:.3f} (>= {})", ctx.scene,
                               off_luma, captured, ratio, 0.9));
    if (ratio < 0.9) {
        return std::unexpected(
            fmt::format("bloom probe: bloom-off view frame mean luma {:.2f} under {} x the captured {:.2f}", off_luma, 0.9, captured));
    }
    return off;
}

// Compares the two extra views around each sample and keeps those where they agree, so what
// remains is surface that no fire cube covers. The bloom-off view is checked first because it is
// the reference for that comparison.
std::expected<CubeFree, std::string> cube_free_samples(const LightCheckContext& ctx, std::vector<std::string>& info) {
    auto off = bloom_probe(ctx, info);
    if (!off) return std::unexpected(off.error());
    const auto& free = ctx.bloom.cube_free;
    if (!free || free->size() != (*off)->size()) return std::unexpected(std::string("bloom probe: no cube-free view"));
    // The result shares ownership of the bloom-off bytes, so they stay valid along with the
    // samples.
    CubeFree out{*off, {}};
    out.samples.reserve(ctx.samples.size());
    for (const CropSample& s : ctx.samples)
        if (patch_agrees(**off, *free, ctx.width, s.pixel)) out.samples.push_back(s);
    info.push_back(fmt::format("scene {}: bloom probe fire cubes cover {} of {} samples", ctx.scene,
                               ctx.samples.size() - out.samples.size(), ctx.samples.size()));
    return out;
}

// Collects failures from all its parts and joins them into one text, so a run shows everything
// wrong at once. An empty result means either a pass or a scene these checks do not cover.
std::optional<std::string> e92_checks(const LightCheckContext& ctx, std::vector<std::string>& info) {
    const bool leak = ctx.scene == "light-cave-leak";
    const bool cave = ctx.scene == "light-cave";
    if (!leak && !cave && ctx.scene != "light-night") return std::nullopt;
    std::vector<std::string> failures;
    auto free = cube_free_samples(ctx, info);
    // A failed probe does not stop the rest: the wall and warm light checks use the context's own
    // samples, and only the level curve and the sealed side are skipped.
    if (!free) failures.push_back(free.error());
    // The dereference holds because the three scene names let through above all have a row in the
    // table; renaming one there would break it.
    const std::uint8_t variant = *light_scene_variant(ctx.scene);
    if (!leak) {
        if (free) level_curve(ctx, free->samples, info, failures);
        lantern_wall(ctx, info, failures);
        warm_lights(ctx, variant, info, failures);
    }
    if ((leak || cave) && free) sealed_side(ctx, *free, leak, info, failures);
    if (failures.empty()) return std::nullopt;
    return fmt::format("{}: {}", ctx.scene, fmt::join(failures, "; "));
}

LightCheckResult light_scene_checks(const LightRunInputs& run, const game::mirror::ClientWorld& world,
                                    std::optional<BloomViews> bloom) {
    LightCheckResult out;
    const auto variant = light_scene_variant(run.scene);
    if (!variant) {
        // Every other scene goes on, as it came, to the terrain-v5 spot checks.
        const SpotCapture spot{run.scene, run.image, run.width, run.height, run.capture_path, run.camera, &world};
        out.failure = v5_spot_checks(spot, out.info);
        return out;
    }
    // The debris scene's rays meet the body its start-up placed before the blocks behind it.
    const std::optional<DebrisBox> debris = *variant == wg::LIGHT_DEBRIS ? std::optional(light_debris_box()) : std::nullopt;
    std::vector<CropSample> samples = light_crop_grid(world, run.camera, run.width, run.height, debris ? &*debris : nullptr);
    const bool cave = *variant == wg::LIGHT_CAVE || *variant == wg::LIGHT_CAVE_LEAK;
    // The flood must follow the grid that creates the samples and precede the crops and checks,
    // which read block_light.
    light_crop_flood(world, samples, cave);
    std::uint8_t camera_light = 0;
    if (cave) {
        const glm::vec3 t = run.camera.translation;
        // Floor is needed for negative positions: -0.5 lies in cell -1, while a plain cast would
        // give 0.
        const glm::ivec3 cell(base::saturating_cast<std::int32_t>(std::floor(t.x)),
                              base::saturating_cast<std::int32_t>(std::floor(t.y)),
                              base::saturating_cast<std::int32_t>(std::floor(t.z)));
        LightFloodScratch flood;
        // The camera's block level goes on to the checks through the context and stays 0 outside
        // the cave variants; the sky level is only logged.
        camera_light = flood_block_light(world, cell, true, flood);
        SkyLightWorkspace sky;
        const auto level = compute_sky_light(sky, world, cell);
        out.info.push_back(fmt::format("scene {}: camera block level {} sky level {}", run.scene, camera_light,
                                       level ? fmt::format("{}", *level) : std::string("n/a")));
    }
    const std::vector<LightCrop> crops = light_crops(*variant);
    for (const LightCrop& crop : crops) out.info.push_back(crop_line(run.scene, crop.name, measure_crop(crop, samples, run.image)));
    LightCheckContext ctx;
    ctx.scene = run.scene;
    ctx.image = run.image;
    ctx.samples = samples;
    ctx.crops = crops;
    ctx.capture_path = run.capture_path;
    ctx.width = run.width;
    ctx.height = run.height;
    ctx.camera = run.camera;
    ctx.world = &world;
    ctx.camera_block_light = camera_light;
    // Splits the word with the lowest byte first: 0x04030201 becomes 1, 2, 3, 4.
    for (unsigned i = 0; i < 4; ++i) ctx.variant_bits[i] = static_cast<std::uint8_t>(run.variant_word >> (8 * i));
    // Views handed in are used even if their slots are empty; the files next to the capture are
    // read only when none were passed.
    ctx.bloom = bloom ? std::move(*bloom) : load_bloom_views(run.capture_path, run.width, run.height);
    // In their fixed order; the first failure decides.
    for (const auto check : {&e92_checks, &glow_checks, &dark_light_checks, &torch_prop_checks, &pool_probe_checks, &torch_ring_checks}) {
        // Each check appends its own lines as it runs, so after a failure the info holds nothing
        // from the checks behind it.
        out.failure = check(ctx, out.info);
        if (out.failure) break;
    }
    return out;
}

}  // namespace client::scene_harness
