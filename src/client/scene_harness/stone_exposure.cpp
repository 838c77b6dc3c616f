/*
 * Judges one capture by luma spikes and by a fixed chain of scene checks. The horizon measures are
 * taken first, for any scene, and their column count, step and contrast feed the horizon, band and
 * washed-out checks without a second measurement. After that the scene's name picks the checks,
 * with the caller's hand-overs run at set places between them. A check's name enters `judged_by`
 * before the check runs, so after a failure here the last name is the one that failed.
 */
#include "client/scene_harness/stone_exposure.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client/scene_harness/exposure_checks.hpp"
#include "client/scene_harness/horizon_checks.hpp"
#include "client/scene_harness/relief_checks.hpp"
#include "client/scene_harness/stone_checks.hpp"
#include "client/scenes/kit/view_measures.hpp"

namespace client::scene_harness {
namespace {

namespace kit = scenes::kit;

// Lumas are kept in single precision and compared there: a pixel exactly 40 steps over its
// brightest neighbour then never reads as more, whatever the two levels are.
constexpr float PINHOLE_RISE = 40.0f / 255.0f;
// The bound itself passes: 5 pinholes are accepted and 6 fail.
constexpr std::uint64_t PINHOLES_MAX = 5;

}  // namespace

// Fills a table of lumas first, so that the neighbour search reads stored floats instead of
// converting the same pixel up to nine times.
std::uint64_t pinhole_count(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
    // Without three rows and columns no pixel has eight neighbours.
    if (width < 3 || height < 3) return 0;
    std::vector<float> y(std::size_t{width} * height);
    for (std::uint32_t row = 0; row < height; ++row)
        for (std::uint32_t x = 0; x < width; ++x)
            y[std::size_t{row} * width + x] = static_cast<float>(kit::luma_at(pixels, width, x, row));
    std::uint64_t count = 0;
    for (std::uint32_t row = 1; row + 1 < height; ++row) {
        for (std::uint32_t x = 1; x + 1 < width; ++x) {
            // The brightest neighbour decides, not the mean, so two bright pixels side by side
            // hide each other. A lone grey 91 on a ground of 50 stands 41 steps out and counts; at
            // 90 it does not.
            float around = 0.0f;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0)
                        around = std::max(around, y[static_cast<std::size_t>(row + dy) * width + (x + dx)]);
            if (y[std::size_t{row} * width + x] > around + PINHOLE_RISE) ++count;
        }
    }
    return count;
}

std::optional<std::string> pinhole_check(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                         std::vector<std::string>& info) {
    const std::uint64_t c = pinhole_count(pixels, width, height);
    // Logged before the verdict, so the count is in `info` for a pass as well.
    info.push_back(fmt::format("pinholes {} (max {})", c, PINHOLES_MAX));
    if (c <= PINHOLES_MAX) return std::nullopt;
    return fmt::format("pinholes: {} > {}", c, PINHOLES_MAX);
}

std::optional<std::string> stone_and_exposure_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                                     const game::mirror::ClientWorld& world, std::uint32_t variant_bits,
                                                     const StoneExposureHandOvers& hand_overs,
                                                     std::vector<std::string>& judged_by, std::vector<std::string>& info) {
    const std::string_view name = view.name;
    // An empty hand-over counts as a pass; calling an empty std::function would throw.
    const auto run = [](const HandOver& step) -> std::optional<std::string> { return step ? step() : std::nullopt; };

    // The far landscape of every view.
    const HorizonMeasures horizon = horizon_measures(pixels, view, world);
    info.push_back(horizon_measures_line(name, horizon));
    if (horizon_check_applies(view)) {
        judged_by.emplace_back("horizon");
        if (auto failed = horizon_check(view, horizon.columns.size())) return failed;
    }
    // The band check can only fail with the sun up: a night view is not judged by it.
    if (horizon.columns.size() >= 64 && view.sun_elevation_deg >= 5.0f) {
        // Both limits are inclusive: 64 columns and a sun at exactly 5 degrees are judged.
        judged_by.emplace_back("horizon band");
        if (auto failed = horizon_band_check(view, horizon.columns.size(), horizon.step)) return failed;
    }
    if (name == "ground-level") {
        judged_by.emplace_back("washed out");
        if (auto failed = washed_out_check(view, horizon.contrast)) return failed;
    }

    // The scene's own check by name.
    if (name == "fire") {
        // "fire" takes the handed-in check in place of `exposure_step`; it is not named here
        // because a hand-over adds its own name.
        if (auto failed = run(hand_overs.flame_exposure)) return failed;
    } else if (const auto check = exposure_check_name(name)) {
        judged_by.emplace_back(*check);
        if (auto failed = exposure_step(pixels, view, world, variant_bits, info)) return failed;
    }

    if (name == "ground-level") {
        judged_by.emplace_back("near contrast");
        if (auto failed = near_contrast_check(pixels, view, world, info)) return failed;
    }
    if (name == "horizon") {
        judged_by.emplace_back("fog gradient");
        if (auto failed = fog_gradient_check(pixels, view, world, info)) return failed;
    }

    if (name == "stone-wall" || name == "materials") {
        judged_by.emplace_back("stone crops");
        if (auto failed = stone_crops_step(pixels, view, world, info)) return failed;
    }

    if (auto failed = run(hand_overs.material_looks)) return failed;

    if (is_relief_scene(name)) {
        judged_by.emplace_back("relief shot");
        // A scene for which no shot comes back passes this step without a line. When there is one,
        // its line is logged before its failure is returned.
        if (auto shot = relief_shot_step(pixels, view, world)) {
            info.push_back(std::move(shot->line));
            if (shot->failure) return shot->failure;
        }
    }

    if (auto failed = run(hand_overs.fire_looks)) return failed;

    if (name == "seams" || name == "overview") {
        judged_by.emplace_back("pinholes");
        if (auto failed = pinhole_check(pixels, view.width, view.height, info)) return failed;
    }
    if (name == "steps") {
        judged_by.emplace_back("steps shading");
        if (auto failed = steps_shading_step(pixels, view, world, variant_bits, info)) return failed;
    }
    if (name == "low-angle") {
        judged_by.emplace_back("backlit grass");
        if (auto failed = low_angle_step(pixels, view, world, info)) return failed;
    }
    // None means only that no check failed; which checks judged the capture is told by
    // `judged_by`.
    return std::nullopt;
}

}  // namespace client::scene_harness
