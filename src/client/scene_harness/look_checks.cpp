/*
 * Judges a material look scene's capture, choosing the check family by scene name and working out
 * the colours family here. For colours, the patches' blocks are verified first, because the
 * measurement relies on their fixed positions. Each downward pixel ray is then met with the
 * patches' top plane, and pixels well inside a patch add their linear colour to its sums. The
 * means become luminance ratios and the dirt's hue and saturation, which are held against the
 * limits below; everything out of range is joined into one failure.
 */
#include "client/scene_harness/look_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/contact_checks.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "client/scene_harness/walls_checks.hpp"
#include "client/scene_harness/outline_checks.hpp"
#include "client/scene_harness/outline_frames.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

// Applied to planks and bricks over stone bricks; the ratios over grass are only logged.
constexpr double RATIO_MIN = 0.6, RATIO_MAX = 1.1;
constexpr double HUE_MIN = 25.0, HUE_MAX = 40.0;
constexpr double SAT_MAX = 0.3;
constexpr std::uint64_t MIN_PATCH_PIXELS = 300;
constexpr double PATCH_TOP_Y = 65.0;
constexpr double LIFT = 0.7;
constexpr double HALF_SQUARE = 0.65;
// Hits within a tenth of a block's border are dropped: x = 5.95 has fraction 0.95 and is skipped.
constexpr double EDGE_MIN = 0.1, EDGE_MAX = 0.9;
// Indices into COLOUR_PATCHES, so they must follow that table's order.
constexpr std::size_t GRASS = 0, SAND = 1, RED_SAND = 2, GRAVEL = 3, DIRT = 4, PLANKS = 5, BRICKS = 6,
                      STONE_BRICKS = 7;

// Fixed decimals; not-a-number and infinities spelled as the logs expect them.
std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return fmt::format("{:.{}f}", v, decimals);
}

// Not-a-number fails both comparisons and so counts as outside; a 0/0 ratio from empty patches is
// therefore reported.
bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

struct Patch {
    std::uint64_t count = 0;
    double r = 0.0, g = 0.0, b = 0.0;
    // Dividing by at least 1 gives an empty patch a mean of 0.
    double mean_r() const { return r / static_cast<double>(std::max<std::uint64_t>(count, 1)); }
    double mean_g() const { return g / static_cast<double>(std::max<std::uint64_t>(count, 1)); }
    double mean_b() const { return b / static_cast<double>(std::max<std::uint64_t>(count, 1)); }
    double y() const { return luminance(mean_r(), mean_g(), mean_b()); }
};

// Patches stand in rows of five, 3 apart. For k = 7 the centre is x = 0, z = 1, so the square
// spans -0.65 to 0.65 in x and 0.35 to 1.65 in z.
bool in_square(std::size_t k, double x, double z) {
    const double cx = 3.0 * static_cast<double>(k % 5) - 6.0, cz = 3.0 * static_cast<double>(k / 5) - 2.0;
    return x >= cx - HALF_SQUARE && x <= cx + HALF_SQUARE && z >= cz - HALF_SQUARE && z <= cz + HALF_SQUARE;
}

// Rounding down keeps negative coordinates in step with the block grid: -0.25 gives 0.75.
double fraction(double v) { return v - std::floor(v); }

}  // namespace

// Colours are averaged in linear light, as means of encoded bytes would be skewed. Bytes 0 to 10
// take the straight segment, since 10/255 is about 0.039 and 11/255 about 0.043.
double linear_channel(std::uint8_t byte) {
    const double c = static_cast<double>(byte) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(double r, double g, double b) {
    // The weights are single-precision values widened to double; plain double literals would shift
    // the last digits of the results.
    return static_cast<double>(0.2126f) * r + static_cast<double>(0.7152f) * g + static_cast<double>(0.0722f) * b;
}

glm::dvec3 scene_pixel_ray(const SceneView& view, std::uint32_t column, std::uint32_t row) {
    // The tangent of 30 degrees, half the vertical view. At 1920x1080, column 0 gives x of about
    // -1.026 before rotation, and row 0 lies at the top with positive y.
    const double t = static_cast<double>(0.57735026f);
    const double w = view.width, h = view.height;
    const glm::dvec3 d{((static_cast<double>(column) + 0.5) * 2.0 / w - 1.0) * t * w / h,
                       (1.0 - (static_cast<double>(row) + 0.5) * 2.0 / h) * t, -1.0};
    const glm::dvec3 q{view.rotation.x, view.rotation.y, view.rotation.z};
    const double qw = view.rotation.w;
    // Rotates d by the quaternion directly, which holds only for a unit quaternion.
    return d + 2.0 * qw * glm::cross(q, d) + 2.0 * glm::cross(q, glm::cross(q, d));
}

std::vector<std::string_view> misplaced_colour_patches(const game::mirror::ClientWorld& world) {
    std::vector<std::string_view> out;
    for (std::size_t k = 0; k < COLOUR_PATCHES.size(); ++k) {
        const auto id = voxel_core::block_id_by_name(COLOUR_PATCHES[k]);
        // An unknown block name is an error in the table, not in the scene, so it stops the run
        // instead of failing the check.
        if (!id) engine::fatal("a block of the table");
        for (const auto& p : colour_patch_cells(k)) {
            const auto at = world.block_at(p);
            if (!at || *at != *id) {
                out.push_back(COLOUR_PATCHES[k]);
                // One bad cell is enough, and leaving here lists each patch once.
                break;
            }
        }
    }
    return out;
}

LookCheck colours_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                         const game::mirror::ClientWorld& world) {
    LookCheck out;
    if (const auto missing = misplaced_colour_patches(world); !missing.empty()) {
        out.failure = fmt::format("E315 {}: patches not placed: {}", view.name, fmt::join(missing, ", "));
        return out;
    }
    std::array<Patch, COLOUR_PATCHES.size()> patches{};
    const std::size_t n = pixels.size() / 4;
    const glm::dvec3 eye = view.eye;
    // The width test guards the remainder and division below against zero.
    for (std::size_t i = 0; i < n && view.width > 0; ++i) {
        const auto column = static_cast<std::uint32_t>(i % view.width), row = static_cast<std::uint32_t>(i / view.width);
        const glm::dvec3 dir = scene_pixel_ray(view, column, row);
        // Level and upward rays never meet the ground ahead; the negated form drops not-a-number
        // as well.
        if (!(dir.y < 0.0)) continue;
        const double t = (PATCH_TOP_Y - eye.y) / dir.y;
        const double hx = eye.x + t * dir.x, hz = eye.z + t * dir.z;
        if (!in_range(fraction(hx), EDGE_MIN, EDGE_MAX) || !in_range(fraction(hz), EDGE_MIN, EDGE_MAX)) continue;
        // The point where the same ray is 0.7 above the plane. With dir.y = -0.5 the factor is
        // -1.4, a step back towards the eye. Requiring both points inside the square keeps the ray
        // over the patch for that whole stretch.
        const double lx = hx + dir.x * (LIFT / dir.y), lz = hz + dir.z * (LIFT / dir.y);
        for (std::size_t k = 0; k < patches.size(); ++k) {
            if (!in_square(k, hx, hz) || !in_square(k, lx, lz)) continue;
            Patch& p = patches[k];
            ++p.count;
            p.r += linear_channel(pixels[4 * i]);
            p.g += linear_channel(pixels[4 * i + 1]);
            p.b += linear_channel(pixels[4 * i + 2]);
            // The squares are 1.3 wide and 3 apart, so no hit can belong to a second patch.
            break;
        }
    }

    const double grass = patches[GRASS].y(), stone_bricks = patches[STONE_BRICKS].y();
    const double sand_ratio = patches[SAND].y() / grass, red_sand_ratio = patches[RED_SAND].y() / grass,
                 gravel_ratio = patches[GRAVEL].y() / grass;
    const double planks_ratio = patches[PLANKS].y() / stone_bricks, bricks_ratio = patches[BRICKS].y() / stone_bricks;

    // A plain 2.2 power, not the inverse of linear_channel; the hue and saturation limits apply to
    // values encoded this way.
    const double r = std::pow(patches[DIRT].mean_r(), 1.0 / 2.2), g = std::pow(patches[DIRT].mean_g(), 1.0 / 2.2),
                 b = std::pow(patches[DIRT].mean_b(), 1.0 / 2.2);
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), delta = hi - lo;
    // Hue in degrees from the largest channel: 0.5, 0.45, 0.4 gives delta 0.1, hue 30 and
    // saturation 0.2, within both limits. A pure grey keeps hue 0 and so fails the hue range.
    double hue = 0.0;
    if (delta > 0.0) {
        if (hi == r) {
            hue = 60.0 * ((g - b) / delta);
        } else if (hi == g) {
            hue = 60.0 * ((b - r) / delta + 2.0);
        } else {
            hue = 60.0 * ((r - g) / delta + 4.0);
        }
        hue = std::fmod(hue, 360.0);
        // Red as the largest channel with blue above green gives a negative angle.
        if (hue < 0.0) hue += 360.0;
    }
    const double sat = hi > 0.0 ? delta / hi : 0.0;

    std::vector<std::string> per_patch;
    for (std::size_t k = 0; k < patches.size(); ++k) {
        per_patch.push_back(fmt::format("{} {}/{}", COLOUR_PATCHES[k], fixed(patches[k].y(), 4), patches[k].count));
    }
    // Added before judging, so the measured values are logged for a failing capture too.
    out.info.push_back(fmt::format(
        "scene {}: E315 sand/grass {} red_sand/grass {} gravel/grass {} (informative) planks/stone_bricks {} "
        "bricks/stone_bricks {} (in {}..={}) dirt hue {} (in {:.1f}..={:.1f}) sat {} (max {}); patch Y/px {}",
        view.name, fixed(sand_ratio, 3), fixed(red_sand_ratio, 3), fixed(gravel_ratio, 3), fixed(planks_ratio, 3),
        fixed(bricks_ratio, 3), RATIO_MIN, RATIO_MAX, fixed(hue, 1), HUE_MIN, HUE_MAX, fixed(sat, 3), SAT_MAX,
        fmt::join(per_patch, " ")));

    std::vector<std::string> failures;
    const std::string ratio_range = fmt::format("{}..={}", RATIO_MIN, RATIO_MAX);
    for (const auto& [k, ratio] : {std::pair{PLANKS, planks_ratio}, std::pair{BRICKS, bricks_ratio}}) {
        if (!in_range(ratio, RATIO_MIN, RATIO_MAX))
            failures.push_back(fmt::format("{}/stone_bricks {} outside {}", COLOUR_PATCHES[k], fixed(ratio, 3), ratio_range));
    }
    if (!in_range(hue, HUE_MIN, HUE_MAX))
        failures.push_back(fmt::format("dirt hue {} outside {:.1f}..={:.1f}", fixed(hue, 1), HUE_MIN, HUE_MAX));
    if (!(sat <= SAT_MAX)) failures.push_back(fmt::format("dirt sat {} > {}", fixed(sat, 3), SAT_MAX));
    // Every patch needs enough pixels, including those whose ratios are only informative.
    for (std::size_t k = 0; k < patches.size(); ++k) {
        if (patches[k].count < MIN_PATCH_PIXELS)
            failures.push_back(fmt::format("patch {}: {} px < {}", COLOUR_PATCHES[k], patches[k].count, MIN_PATCH_PIXELS));
    }
    if (!failures.empty()) out.failure = fmt::format("E315 {}: {}", view.name, fmt::join(failures, "; "));
    return out;
}

// Must name the same scenes as the branches of material_look_checks.
bool is_material_look_scene(std::string_view name) {
    return name == "colours" || name == "walls" || name == "contact" || name == OUTLINE_SCENE;
}

LookCheck material_look_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                               const game::mirror::ClientWorld& world) {
    if (view.name == "colours") return colours_checks(pixels, view, world);
    // These log their lines as they go.
    LookReport report;
    if (view.name == "walls") return {{}, walls_checks(pixels, view, world, report)};
    if (view.name == "contact") return {{}, contact_checks(pixels, view, world, report)};
    if (view.name == OUTLINE_SCENE) {
        // Tells the outline checks whether this run switched the outline off with a --disable
        // word.
        const bool off = std::find(view.disabled.begin(), view.disabled.end(), "outline") != view.disabled.end();
        return target_outline_checks(pixels, view, world, {view.capture, off, outline_gpu_average()});
    }
    // An empty result has no failure and so reads as passed.
    return {};
}

}  // namespace client::scene_harness
