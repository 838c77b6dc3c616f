/*
 * Judges the far landscape of an outdoor capture: how terrain meets the sky, how much contrast the
 * lower half keeps, and how brightness changes with distance. Camera rays through the scene world
 * and its far tiles pick the silhouette columns, near tiles and fog samples, and the image is then
 * read at those places. horizon_measures gathers the silhouette and lower-half numbers, which the
 * smaller checks take as plain arguments and turn into a failure text or nothing. The near-ground
 * and fog checks cast their own rays and add their info line before judging, so the numbers are
 * there on failure too.
 */
#include "client/scene_harness/horizon_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/image_metrics.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/check_text.hpp"
#include "client/scenes/kit/view_measures.hpp"

namespace client::scene_harness {
namespace {

namespace kit = scenes::kit;

// The silhouette search reaches this far past the fog; the fogged rows themselves must lie at
// the fog distance or beyond.
constexpr float SILHOUETTE_BEYOND_FOG_M = 1024.0f;
constexpr std::uint32_t EDGE_ROWS = 4;
constexpr std::size_t MIN_COLUMNS = 64;
constexpr double STEP_MAX = 0.01568627451;  // 4/255
constexpr double STEP_MAX_255 = 4.0;
constexpr float BAND_SUN_MIN_DEG = 5.0f;
// Far tiles stand in for the ground beyond the chunks, whose contrast is lower.
constexpr double WASHED_OUT_WITH_FAR = 0.04282352941;  // 10.92/255
constexpr double WASHED_OUT_WITHOUT = 0.04705882353;   // 12/255
constexpr float NEAR_M = 30.0f;
constexpr std::uint32_t TILE = 64;
constexpr float FOG_NEAR_M = 40.0f;
constexpr std::size_t FOG_BANDS = 5;
constexpr std::uint32_t FOG_STEP_PX = 8;
constexpr std::uint64_t FOG_MIN_SAMPLES = 50;

struct ParentContrast {
    std::uint32_t height;
    double contrast;
};
// The far-terrain pass's own contrast as it was measured at these capture heights.
constexpr std::array<ParentContrast, 2> PARENT_CONTRAST{{{1440, 0.03882352941176471}, {1080, 0.04371764705882353}}};
// Used for a capture height the table lacks; it equals the 1440 row, 9.9/255.
constexpr double PARENT_FALLBACK = 9.9 / 255.0;

glm::vec3 unit_ray(const SceneView& view, float px, float py) {
    return glm::normalize(kit::camera_ray(view.rotation, px, py, view.width, view.height));
}

kit::TerrainReach reach_at(const SceneView& view, const game::mirror::ClientWorld& world, float px, float py, float reach) {
    return kit::terrain_distance(view.eye, unit_ray(view, px, py), reach, world, view.far_tiles);
}

}  // namespace

// A binary search per column finds the silhouette row with a few rays instead of one per row. It
// relies on a column being sky above and terrain below, without gaps. With 8 rows and terrain from
// row 5, row 4 misses and lo becomes 5, row 6 hits and hi becomes 6, then row 5 hits with lo equal
// to mid, so the result is 5.
std::vector<SilhouetteColumn> fogged_silhouette_columns(const SceneView& view, const game::mirror::ClientWorld& world) {
    std::vector<SilhouetteColumn> out;
    const std::uint32_t h = view.height;
    if (h == 0) return out;
    const float fog = view.fog_distance;
    const float reach = fog + SILHOUETTE_BEYOND_FOG_M;
    for (std::uint32_t x = 0; x < view.width; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        std::uint32_t lo = 0, hi = h;
        for (;;) {
            const std::uint32_t mid = (lo + hi) / 2;
            if (reach_at(view, world, px, static_cast<float>(mid) + 0.5f, reach).terrain) {
                if (lo >= mid) break;
                hi = mid;
            } else {
                lo = mid + 1;
                if (lo >= hi) break;
            }
        }
        const std::uint32_t r = lo;
        // A column without terrain ends with r equal to h and is dropped here. At height 720, rows
        // 5 to 715 stay, which also keeps the row probed below inside the image.
        if (r <= EDGE_ROWS || std::uint64_t{r} + EDGE_ROWS >= h) continue;
        const kit::TerrainReach below = reach_at(view, world, px, static_cast<float>(r + EDGE_ROWS) + 0.5f, reach);
        if (below.terrain && below.distance >= static_cast<double>(fog)) out.push_back({x, r});
    }
    return out;
}

HorizonMeasures horizon_measures(std::span<const std::uint8_t> pixels, const SceneView& view,
                                 const game::mirror::ClientWorld& world) {
    HorizonMeasures m;
    m.columns = fogged_silhouette_columns(view, world);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> points;
    points.reserve(m.columns.size());
    for (const SilhouetteColumn& c : m.columns) points.emplace_back(c.x, c.r);
    m.step = band_step(pixels, view.width, points);
    m.contrast = kit::lower_half_local_contrast(pixels, view.width, view.height);
    return m;
}

std::string horizon_measures_line(std::string_view scene, const HorizonMeasures& m) {
    return fmt::format(
        "scene {}: horizon step {:.2f}/255 (max {:.0f}/255) over {} fogged-silhouette columns; lower-half local contrast "
        "{:.2f}/255",
        scene, m.step * 255.0, STEP_MAX_255, m.columns.size(), m.contrast * 255.0);
}

bool horizon_check_applies(const SceneView& view) {
    return (view.far_tiles == nullptr && view.fixture_kind == 0) || view.name == "horizon";
}

std::optional<std::string> horizon_check(const SceneView& view, std::size_t columns) {
    if (!horizon_check_applies(view) || columns >= MIN_COLUMNS) return std::nullopt;
    return fmt::format("horizon check: {} fogged-silhouette columns < {}", columns, MIN_COLUMNS);
}

std::optional<std::string> horizon_band_check(const SceneView& view, std::size_t columns, double step) {
    // The negated comparisons let a NaN step or sun height skip the check instead of failing it.
    // Too few columns is left to horizon_check, for the views it applies to.
    if (columns < MIN_COLUMNS || !(step > STEP_MAX) || !(view.sun_elevation_deg >= BAND_SUN_MIN_DEG)) return std::nullopt;
    return fmt::format("horizon band: step {:.2f}/255 > {:.0f}/255", step * 255.0, STEP_MAX_255);
}

std::optional<std::string> washed_out_check(const SceneView& view, double contrast) {
    // A contrast of 0.045, about 11.5/255, passes with far tiles (bound 10.92/255) and fails
    // without them (bound 12/255).
    const double bound = view.far_tiles != nullptr ? WASHED_OUT_WITH_FAR : WASHED_OUT_WITHOUT;
    if (!(contrast < bound)) return std::nullopt;
    return fmt::format("washed out: lower-half local contrast {:.2f}/255 < {:.2f}/255", contrast * 255.0, bound * 255.0);
}

std::optional<std::string> near_contrast_check(std::span<const std::uint8_t> pixels, const SceneView& view,
                                               const game::mirror::ClientWorld& world, std::vector<std::string>& info) {
    double total = 0.0;
    std::size_t near = 0;
    for (const glm::uvec2 corner : kit::lower_half_tiles(view.width, view.height)) {
        bool all = true;
        // One corner that misses near ground drops the whole tile, so tiles partly of sky or
        // distance do not shift the mean. These corners only aim rays; no pixel is read at them.
        for (const glm::uvec2 at : {corner, corner + glm::uvec2(TILE, 0), corner + glm::uvec2(0, TILE), corner + glm::uvec2(TILE)}) {
            const kit::TerrainReach r =
                reach_at(view, world, static_cast<float>(at.x), static_cast<float>(at.y), NEAR_M);
            if (!r.terrain || !(r.distance <= static_cast<double>(NEAR_M))) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        total += kit::tile_contrast(pixels, view.width, corner);
        ++near;
    }
    const double c = kit::mean_of(total, near);
    std::uint32_t key = 0;
    double parent = PARENT_FALLBACK;
    for (const ParentContrast& p : PARENT_CONTRAST) {
        if (p.height == view.height) key = p.height, parent = p.contrast;
    }
    info.push_back(fmt::format("scene {}: near contrast (≤ {} m) {:.3f}/255 over {} tiles; parent {:.3f}/255 (keyed by height "
                               "{}, 0 = fallback)",
                               view.name, NEAR_M, c * 255.0, near, parent * 255.0, key));
    // The mean must be strictly above the reference, and a view with no qualifying tile fails as
    // well.
    if (near > 0 && c > parent) return std::nullopt;
    return fmt::format("near contrast: {:.3f}/255 over {} tiles not above the parent's {:.3f}/255", c * 255.0, near,
                       parent * 255.0);
}

std::optional<std::string> fog_gradient_check(std::span<const std::uint8_t> pixels, const SceneView& view,
                                              const game::mirror::ClientWorld& world, std::vector<std::string>& info) {
    const float fog = view.fog_distance;
    // With fog at 240 m each band is 40 m wide, and terrain at 130 m falls in band 2. Fog at 40 m
    // or nearer gives width 0; every sample is then skipped and the check fails on band 0's count.
    const double width = std::max(static_cast<double>(fog) - FOG_NEAR_M, 0.0) / static_cast<double>(FOG_BANDS);
    std::array<double, FOG_BANDS> sums{};
    std::array<std::uint64_t, FOG_BANDS> counts{};
    for (std::uint32_t y = 0; y < view.height; y += FOG_STEP_PX) {
        for (std::uint32_t x = 0; x < view.width; x += FOG_STEP_PX) {
            const kit::TerrainReach r =
                reach_at(view, world, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, fog);
            if (!r.terrain || !(width > 0.0) || r.distance < FOG_NEAR_M || !(r.distance < static_cast<double>(fog)))
                continue;
            // Rounding in the division could give exactly 5 for a distance just short of the fog;
            // the cap keeps the index inside the arrays.
            const auto band = std::min<std::size_t>(static_cast<std::size_t>(std::floor((r.distance - FOG_NEAR_M) / width)),
                                                    FOG_BANDS - 1);
            sums[band] += kit::luma_at(pixels, view.width, x, y);
            ++counts[band];
        }
    }
    std::array<double, FOG_BANDS> means{};
    std::vector<std::string> pairs, rounded;
    for (std::size_t i = 0; i < FOG_BANDS; ++i) {
        means[i] = kit::mean_of(sums[i], counts[i]);
        // Rounded to tenths for the texts only: a mean of 0.5 becomes 1275 / 10 = 127.5. The order
        // test uses the unrounded means.
        const std::string value = kit::record_number(std::round(means[i] * 2550.0) / 10.0);
        pairs.push_back(fmt::format("({}, {})", value, counts[i]));
        rounded.push_back(value);
    }
    info.push_back(fmt::format("scene {}: fog gradient (luma/255, samples) over {} bands {}..{} m: [{}]", view.name, FOG_BANDS,
                               FOG_NEAR_M, fog, fmt::join(pairs, ", ")));
    // Counts are judged before order, because a mean over a few pixels could fake or break a
    // trend.
    for (std::size_t i = 0; i < FOG_BANDS; ++i) {
        if (counts[i] < FOG_MIN_SAMPLES)
            return fmt::format("fog gradient: band {} has {} samples < {}", i, counts[i], FOG_MIN_SAMPLES);
    }
    // Either direction passes, and equal neighbouring bands do not break the order.
    const bool rising = std::ranges::is_sorted(means);
    const bool falling = std::ranges::is_sorted(means, std::ranges::greater{});
    if (rising || falling) return std::nullopt;
    return fmt::format("fog gradient: band lumas not monotone: [{}]/255", fmt::join(rounded, ", "));
}

}  // namespace client::scene_harness
