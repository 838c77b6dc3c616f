/*
 * Checks on finished captures of water scenes, plus the camera motion of the pan scene. The image
 * checks reduce RGBA pixels to a few figures and compare them with limits, returning an empty
 * result on a pass and a text on a failure. The pan works in two stages: pan_step drives the
 * camera while the run settles and asks for a static shot on the way, and pan_diff_check later
 * loads that file and compares it with the final capture. pan_pose and pan_draws must agree on the
 * frame of that shot.
 */
#include "client/scene_harness/water_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/app/capture_target.hpp"
#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scenes/kit/capture.hpp"
#include "engine/log.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/image/png.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG_PAN = "client::scenes::pan";
constexpr std::string_view LOG_RIVERS = "client::scenes::rivers";
constexpr std::string_view LOG_SEAM = "client::scenes::edge_seam";
constexpr double FOAM_LUMA = 0.75;
constexpr double FOAM_SATURATION = 0.15;
// Settled frames of the pan after its static shot: four at home, then a sweep of 120 half-degrees.
constexpr std::uint32_t PAN_FRAMES = 156;

struct PanRegion {
    std::string_view name;
    FractionRegion region;
};
constexpr std::array PAN_REGIONS{PanRegion{"water", {0.5f, 0.35f, 0.95f, 0.85f}},
                                 PanRegion{"foliage", {0.0f, 0.75f, 0.45f, 1.0f}}};

struct FoamRow {
    std::string_view scene, region;
    float x0, y0, x1, y1;
};
constexpr std::array FOAM_ROWS{FoamRow{"lake", "still-lake", 0.3f, 0.45f, 0.7f, 0.8f},
                               FoamRow{"river_lake", "still-lake", 0.3f, 0.55f, 0.7f, 0.8f}};

// Saturating truncation of a non-negative scaled corner.
std::uint32_t to_pixel(float v) {
    // Written as a negation so that NaN gives 0 along with zero and negative values.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return fmt::format("[{}, {}]", w, h); }

}  // namespace

// Corners may come in either order. Fractions 0.25 to 0.75 of width 640 become 160 to 480, and
// foam_fraction reads the upper corner as exclusive.
PixelRect fraction_rect(float fx0, float fy0, float fx1, float fy1, std::uint32_t width, std::uint32_t height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const std::uint32_t xa = to_pixel(fx0 * w), xb = to_pixel(fx1 * w);
    const std::uint32_t ya = to_pixel(fy0 * h), yb = to_pixel(fy1 * h);
    return {std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
}

// The rectangle is clipped to the image first, and the share is taken over the clipped area; a
// rectangle with nothing left gives 0.
double foam_fraction(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, PixelRect rect) {
    const std::uint32_t x1 = std::min(rect.x1, width), y1 = std::min(rect.y1, height);
    if (rect.x0 >= x1 || rect.y0 >= y1) return 0.0;
    std::uint64_t foam = 0;
    for (std::uint32_t y = rect.y0; y < y1; ++y) {
        for (std::uint32_t x = rect.x0; x < x1; ++x) {
            const std::uint8_t* p = image.data() + (std::size_t{y} * width + x) * 4;
            if (luma(p[0], p[1], p[2]) < FOAM_LUMA) continue;
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            // Saturation is (hi - lo) / hi: 250, 245, 240 gives 0.04 and passes, 250, 230, 200
            // gives 0.2 and does not.
            if (hi == 0 || static_cast<double>(hi - lo) / hi <= FOAM_SATURATION) ++foam;
        }
    }
    const double area = static_cast<double>(x1 - rect.x0) * static_cast<double>(y1 - rect.y0);
    return static_cast<double>(foam) / area;
}

// Compares the strongest row-to-row change near the bottom with the typical change above it. The
// maximum lets a single bad row show, while the median keeps a few strong edges higher up from
// raising the reference.
std::optional<RowStepStats> bottom_row_step_stats(std::span<const std::uint8_t> image, std::uint32_t width,
                                                  std::uint32_t height) {
    // At least one step must lie above the bottom band, or the median would have no element to
    // read.
    if (height <= SEAM_BOTTOM_ROWS + 1 || width == 0) return std::nullopt;
    std::vector<double> lumas(std::size_t{width} * height);
    for (std::size_t i = 0; i < lumas.size(); ++i) lumas[i] = luma(image[i * 4], image[i * 4 + 1], image[i * 4 + 2]);
    // steps[j] lies between rows j and j + 1.
    std::vector<double> steps(height - 1);
    for (std::uint32_t j = 0; j + 1 < height; ++j) {
        const double* a = lumas.data() + std::size_t{j} * width;
        const double* b = a + width;
        double sum = 0.0;
        for (std::uint32_t x = 0; x < width; ++x) sum += std::abs(a[x] - b[x]);
        steps[j] = sum / width;
    }
    // The bottom band is the last 64 steps (between the bottom 65 rows); every step before is "above".
    const std::size_t above = height - SEAM_BOTTOM_ROWS - 1;
    RowStepStats stats;
    // A height of 720 has 719 steps; steps 0 to 654 lie above and 655 to 718 form the band.
    stats.bottom_max = *std::max_element(steps.begin() + static_cast<std::ptrdiff_t>(above), steps.end());
    std::vector<double> upper(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(above));
    const auto mid = upper.begin() + static_cast<std::ptrdiff_t>(upper.size() / 2);
    std::nth_element(upper.begin(), mid, upper.end());
    stats.median_above = *mid;
    return stats;
}

// Returns the worst of the three channel means on a 0 to 1 scale, so a shift in one colour is not
// diluted by the others: means of 0.01, 0.02 and 0 give 0.02. Both buffers must cover width *
// height pixels.
double mean_channel_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::uint32_t width,
                               std::uint32_t height, std::optional<FractionRegion> region) {
    float lx = 0.0f, hx = 0.0f, ly = 0.0f, hy = 0.0f;
    if (region) {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        lx = std::min(region->x0 * w, region->x1 * w);
        hx = std::max(region->x0 * w, region->x1 * w);
        ly = std::min(region->y0 * h, region->y1 * h);
        hy = std::max(region->y0 * h, region->y1 * h);
    }
    std::array<std::uint64_t, 3> sums{};
    std::uint64_t m = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Pixels are tested by their centre. A region starting at 0.5 of a height of 100 takes row
        // 50 (50.5) and leaves row 49 (49.5).
        const float cy = static_cast<float>(y) + 0.5f;
        if (region && (cy < ly || cy > hy)) continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const float cx = static_cast<float>(x) + 0.5f;
            if (region && (cx < lx || cx > hx)) continue;
            const std::size_t i = (std::size_t{y} * width + x) * 4;
            for (std::size_t c = 0; c < 3; ++c) sums[c] += static_cast<std::uint64_t>(std::abs(int{a[i + c]} - int{b[i + c]}));
            ++m;
        }
    }
    // A region that covers no pixel centre divides by 1 and gives a difference of 0.
    const double denom = 255.0 * static_cast<double>(std::max<std::uint64_t>(m, 1));
    double worst = 0.0;
    for (const std::uint64_t s : sums) worst = std::max(worst, static_cast<double>(s) / denom);
    return worst;
}

std::expected<void, std::string> pan_diff_check(std::string_view scene, std::span<const std::uint8_t> capture,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::filesystem::path& capture_path) {
    if (scene != "pan") return {};
    const std::filesystem::path static_path = static_capture_path(capture_path);
    const auto still = scenes::kit::load_capture(static_path, {});
    if (!still) return std::unexpected(still.error());
    if (still->width != width || still->height != height) {
        return std::unexpected(fmt::format("{}: size {} != {}", static_path.string(), size_text(still->width, still->height),
                                           size_text(width, height)));
    }
    // The whole image and the regions are all measured before returning, so the error lists each
    // one over its limit. The regions catch local changes that the full average can hide.
    std::vector<std::string> items;
    const double all = mean_channel_difference(capture, still->pixels, width, height, std::nullopt);
    engine::log::info(LOG_PAN, "scene {}: pan diff all {:.5f} (max {})", scene, all, PAN_ALL_MAX);
    if (all > PAN_ALL_MAX) items.push_back(fmt::format("all {:.5f} > {}", all, PAN_ALL_MAX));
    for (const PanRegion& r : PAN_REGIONS) {
        const double d = mean_channel_difference(capture, still->pixels, width, height, r.region);
        engine::log::info(LOG_PAN, "scene {}: pan diff {} {:.5f} (max {})", scene, r.name, d, PAN_REGION_MAX);
        if (d > PAN_REGION_MAX) items.push_back(fmt::format("{} {:.5f} > {}", r.name, d, PAN_REGION_MAX));
    }
    if (!items.empty()) return std::unexpected(fmt::format("pan diff: {}", fmt::join(items, ", ")));
    return {};
}

bool foam_applies(std::string_view scene) {
    return std::ranges::any_of(FOAM_ROWS, [&](const FoamRow& row) { return row.scene == scene; });
}

// A scene without a row passes with nothing logged. A share equal to the limit passes too, and the
// first row over it ends the check.
std::expected<void, std::string> foam_check(std::string_view scene, std::span<const std::uint8_t> image,
                                            std::uint32_t width, std::uint32_t height) {
    for (const FoamRow& row : FOAM_ROWS) {
        if (row.scene != scene) continue;
        const PixelRect rect = fraction_rect(row.x0, row.y0, row.x1, row.y1, width, height);
        const double share = foam_fraction(image, width, height, rect);
        engine::log::info(LOG_RIVERS, "scene {}: foam {} {:.4f} (max {}) in [{}, {}]..[{}, {}]", scene, row.region, share,
                          FOAM_MAX, rect.x0, rect.y0, rect.x1, rect.y1);
        if (share > FOAM_MAX) return std::unexpected(fmt::format("foam in {}: {:.4f} > {}", row.region, share, FOAM_MAX));
    }
    return {};
}

std::expected<void, std::string> water_edge_seam_check(std::span<const std::uint8_t> image, std::uint32_t width,
                                                       std::uint32_t height, double ratio) {
    const auto stats = bottom_row_step_stats(image, width, height);
    if (!stats) return std::unexpected(std::string("edge_seam: image too short"));
    const double b = stats->bottom_max, m = stats->median_above;
    engine::log::info(LOG_SEAM, "edge_seam: bottom {} rows max step {:.3f}/255, median above {:.3f}/255, ratio {:.2f} (max {})",
                      SEAM_BOTTOM_ROWS, b * 255.0, m * 255.0, b / std::max(m, std::numeric_limits<double>::min()), ratio);
    // Multiplying avoids a division by the median, which may be zero: a flat band then passes and
    // a band with any step fails. A median of 0.4/255 with ratio 25 allows steps up to 10/255.
    if (b > ratio * m) {
        return std::unexpected(
            fmt::format("edge_seam: bottom row step {:.3f}/255 > {} x median {:.3f}/255", b * 255.0, ratio, m * 255.0));
    }
    return {};
}

std::optional<double> edge_seam_ratio(std::string_view scene) {
    if (scene == "lake" || scene == "coast" || scene == "shoreline") return 25.0;
    if (scene == "underwater") return 50.0;
    return std::nullopt;
}

// With 200 settle frames the static shot falls on v = 44, the camera stays home through 47, holds
// 60 degrees from 48 to 80, then turns back half a degree per frame to reach 0 at 200. Ending at 0
// brings it back to the static shot's pose, which is what makes the two images comparable.
PanPose pan_pose(std::uint32_t counter, std::uint32_t settle_frames) {
    const std::int64_t v = std::int64_t{counter} + 1, r = settle_frames;
    const std::int64_t w = std::max<std::int64_t>(r - PAN_FRAMES, 0);
    PanPose pose;
    if (v >= w + 4) pose.yaw_deg = static_cast<float>(std::min<std::int64_t>(std::max<std::int64_t>(r - v, 0), 120)) * 0.5f;
    // With 156 settle frames or fewer w is 0, and since v starts at 1 no static shot is taken.
    pose.static_shot = v == w;
    return pose;
}

// True in two windows, each opened lead frames early: the end of settling and the static shot.
// With 200 settle frames and a lead of 8 those are 36 to 44 and from 192 on.
bool pan_draws(std::uint32_t settled, std::uint32_t settle_frames, std::uint32_t lead) {
    if (std::uint64_t{settled} + lead >= settle_frames) return true;
    if (settle_frames <= PAN_FRAMES) return false;
    // The static shot is taken on the frame that brings the count to R - 156.
    const std::uint32_t shot = settle_frames - PAN_FRAMES;
    return settled <= shot && std::uint64_t{settled} + lead >= shot;
}

// The pose is rebuilt from the run's own camera on each call instead of being added to the last
// one, so no rounding error builds up over the sweep.
void pan_step(engine::World& w, engine::Entity camera) {
    const SceneRun& run = w.resource<SceneRun>();
    if (run.phase != ScenePhase::Settling) return;
    const PanPose pose = pan_pose(run.counter, run.settle_frames);
    const renderer::hierarchy::Transform want{
        run.camera.translation,
        glm::angleAxis(glm::radians(pose.yaw_deg), glm::vec3(0.0f, 1.0f, 0.0f)) * run.camera.rotation, run.camera.scale};
    if (auto* t = w.get_mut<renderer::hierarchy::Transform>(camera); t && *t != want) *t = want;
    if (!pose.static_shot) return;
    const std::filesystem::path path = static_capture_path(run.capture_path);
    engine::log::info(LOG_PAN, "scene {}: static shot {}", run.row ? run.row->name : std::string_view("?"), path.string());
    app::capture_request_target(w, w.resource<app::CaptureTarget>(), path);
}

}  // namespace client::scene_harness
