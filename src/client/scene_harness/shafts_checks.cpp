/*
 * Judges light shafts by comparing a fixed rectangle of the capture with the same rectangle of an
 * earlier shot taken while the shafts were held back. Setup deletes any old off shot and, where
 * one is planned, inserts the hold and a system that requests the shot shortly before settling
 * ends, then lifts the hold. The later check finds that shot through the path derived from the
 * capture's, measures both images and applies the scene's rules. Lumas are compared as fractions
 * and multiplied by 255 only for the texts.
 */
#include "client/scene_harness/shafts_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/app/capture_target.hpp"
#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scenes/kit/capture.hpp"
#include "client/sky/shafts.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"

namespace client::scene_harness {
namespace {

// floor(f * size) as an unsigned pixel index, saturated (negative and NaN give 0), before clamping.
std::uint32_t raw_px(float f, std::uint32_t size) {
    const float p = std::floor(f * static_cast<float>(size));
    // Written as a negated comparison so that NaN lands here as well. Together with the next test
    // it keeps the cast in range, since converting an out-of-range float to an integer is
    // undefined.
    if (!(p > 0.0f)) return 0;
    if (p >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(p);
}

// Half-open pixel ranges: `x1` and `y1` are the first column and row outside, and equal ends mean
// empty.
struct PixelRect {
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool rows() const { return y0 < y1; }
    bool columns() const { return x0 < x1; }
};

// Turns fractions of the image into pixels: 0.43 to 0.57 of a 1920 pixel width gives 825 and 1094,
// so columns 825 to 1093 are read.
PixelRect pixel_rect(std::uint32_t width, std::uint32_t height, BeamRect beam) {
    PixelRect r;
    r.x0 = std::min(width, raw_px(beam.x0, width));
    r.x1 = std::min(width, raw_px(beam.x1, width));
    // The first row is compared unclamped, so a rectangle starting at or past the last row has none.
    r.y0 = raw_px(beam.y0, height);
    r.y1 = std::min(height, raw_px(beam.y1, height));
    // Collapses an inverted range to an empty one, so that `y1 - y0` cannot wrap. Columns are not
    // collapsed; code that subtracts them has to ask `columns()` first.
    if (r.y0 >= r.y1) r.y0 = r.y1;
    return r;
}

// Has to pass before `luma_of` is used, which indexes without a bounds check. The product is taken
// in `size_t` so that large dimensions do not wrap at 32 bits.
bool holds(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height) {
    return image.size() / 4 >= std::size_t{width} * height;
}

double luma_of(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.data() + (std::size_t{y} * width + x) * 4;
    return luma(p[0], p[1], p[2]);
}

std::string size_text(std::uint32_t width, std::uint32_t height) { return fmt::format("[{}, {}]", width, height); }

constexpr std::string_view LOG_SHAFTS = "client::scenes::shafts";

// Once, in the post-update stage after the shafts have read the hold for this frame: the off shot,
// then the hold goes, so the shafts draw from the next frame on.
struct ShaftsOffShot {
    // Kept inside the system object across frames, so that the shot is requested once even if the
    // due test were to hold again.
    bool done = false;
    void operator()(engine::World& w) {
        if (done || !w.has_resource<sky::ShaftsHeld>()) return;
        const SceneRun& run = w.resource<SceneRun>();
        if (!shafts_off_shot_due(run.phase == ScenePhase::Settling, run.counter, run.settle_frames)) return;
        done = true;
        // `shafts_check` derives its reference path with the same function; the two must stay in
        // step or the shot is not found.
        const std::filesystem::path path = off_capture_path(run.capture_path);
        engine::log::info(LOG_SHAFTS, "scene {}: shafts-off shot {}", run.row ? run.row->name : std::string_view("?"),
                          path.string());
        app::capture_request_target(w, w.resource<app::CaptureTarget>(), path);
        w.commands().remove_resource<sky::ShaftsHeld>();
    }
};

}  // namespace

// Besides giving the rectangle and rules, an empty result is how the other functions recognise a
// scene that has no shafts check.
std::optional<ShaftsScene> shafts_scene(std::string_view scene) {
    if (scene == "shafts") return ShaftsScene{{0.43f, 0.41f, 0.57f, 0.58f}, ShaftsRules::Hall};
    if (scene == "shafts-forest") return ShaftsScene{{0.2f, 0.3f, 0.8f, 0.6f}, ShaftsRules::Grove};
    return std::nullopt;
}

// Averages each row, then returns the mean of the rows and the largest jump between neighbours.
// Row means 0.20, 0.25 and 0.22 give a step of 0.05. No rows or too small an image gives a default
// result.
RowStats region_row_stats(std::span<const std::uint8_t> image, std::uint32_t width, std::uint32_t height, BeamRect beam) {
    const PixelRect r = pixel_rect(width, height, beam);
    if (!r.rows() || !holds(image, width, height)) return {};
    // With no columns the divisor becomes 1, so each row averages 0 instead of dividing by zero.
    const double n = r.columns() ? static_cast<double>(r.x1 - r.x0) : 1.0;
    RowStats out;
    double sum = 0.0;
    double previous = 0.0;
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        double row = 0.0;
        for (std::uint32_t x = r.x0; x < r.x1; ++x) row += luma_of(image, width, x, y);
        row /= n;
        // The first row has no predecessor; compared with the initial 0 its whole luma would count
        // as a step.
        if (y > r.y0) out.step = std::max(out.step, std::abs(row - previous));
        previous = row;
        sum += row;
    }
    out.mean = sum / static_cast<double>(r.y1 - r.y0);
    return out;
}

// Standard deviation, over the columns, of each column's mean difference from the reference. An
// even brightening gives 0, while separate beams give a spread: column differences of 0.02 and
// 0.04 give 0.01. Empty regions or short images return 0, which the grove rule then compares with
// its minimum.
double beam_structure(std::span<const std::uint8_t> capture, std::span<const std::uint8_t> reference,
                      std::uint32_t width, std::uint32_t height, BeamRect beam) {
    const PixelRect r = pixel_rect(width, height, beam);
    if (!r.rows() || !r.columns() || !holds(capture, width, height) || !holds(reference, width, height)) return 0.0;
    const double rows = static_cast<double>(r.y1 - r.y0);
    const double n = static_cast<double>(r.x1 - r.x0);
    double sum = 0.0, squares = 0.0;
    for (std::uint32_t x = r.x0; x < r.x1; ++x) {
        double d = 0.0;
        for (std::uint32_t y = r.y0; y < r.y1; ++y) d += luma_of(capture, width, x, y) - luma_of(reference, width, x, y);
        d /= rows;
        sum += d;
        squares += d * d;
    }
    const double mean = sum / n;
    // Rounding can push the variance of a flat region slightly below zero, and the square root
    // would then be NaN.
    return std::sqrt(std::max(squares / n - mean * mean, 0.0));
}

std::optional<std::string> shafts_hall_verdict(double beam, double row_step, double reference) {
    std::vector<std::string> texts;
    // The floor keeps a black or nearly black reference from dividing by zero or inflating the
    // gain.
    const double gain = beam / std::max(reference, SHAFTS_LUMA_FLOOR);
    if (gain < SHAFTS_GAIN_MIN) texts.push_back(fmt::format("beam gain {:.3f} < {}", gain, SHAFTS_GAIN_MIN));
    // The printed limit is a literal separate from the constant tested, so a change to one needs
    // the other. The same holds for the structure and lift texts below.
    if (row_step > SHAFTS_ROW_STEP_MAX) texts.push_back(fmt::format("row step {:.2f}/255 > {:.0f}/255", 255.0 * row_step, 4.0));
    if (texts.empty()) return std::nullopt;
    return fmt::format("shafts: {}", fmt::join(texts, ", "));
}

std::optional<std::string> shafts_verdict(ShaftsRules rules, double beam, double row_step, double reference,
                                          double structure) {
    // The grove is judged on structure alone; gain, row step and lift are ignored for it.
    if (rules == ShaftsRules::Grove) {
        if (structure < SHAFTS_STRUCTURE_MIN)
            return fmt::format("shafts: beam structure {:.2f}/255 < {:.1f}/255", 255.0 * structure, 1.5);
        return std::nullopt;
    }
    std::optional<std::string> verdict = shafts_hall_verdict(beam, row_step, reference);
    std::optional<std::string> lift;
    // Lift is an absolute difference, which a ratio cannot replace: a beam of 0.02 over a
    // reference of 0.01 is doubled but lifted by only 2.55/255.
    if (beam - reference < SHAFTS_LIFT_MIN)
        lift = fmt::format("shafts: beam lift {:.2f}/255 < {:.0f}/255", 255.0 * (beam - reference), 5.0);
    if (verdict && lift) return *verdict + "; " + *lift;
    return verdict ? verdict : lift;
}

ShaftsResult shafts_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                          std::uint32_t height, const std::filesystem::path& capture) {
    ShaftsResult out;
    const std::optional<ShaftsScene> shafts = shafts_scene(scene);
    if (!shafts) return out;
    const RowStats beam = region_row_stats(image, width, height, shafts->beam);
    const std::filesystem::path reference_path = off_capture_path(capture);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(reference_path, ec);
    // Without an off shot there is nothing to compare with, so the capture's own numbers are
    // logged and no failure is set. A file that exists but cannot be loaded does fail, just below.
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        out.info.push_back(fmt::format("scene {}: beam luma {:.2f}/255 row step {:.2f}/255 (no shafts on this preset)",
                                       scene, 255.0 * beam.mean, 255.0 * beam.step));
        return out;
    }
    auto reference = scenes::kit::load_capture(reference_path, "");
    if (!reference) {
        out.failure = std::move(reference.error());
        return out;
    }
    // Both images are indexed with the capture's width and height from here on, so a reference of
    // another size would compare unrelated pixels.
    if (reference->width != width || reference->height != height) {
        out.failure = fmt::format("{}: size {} != {}", reference_path.string(), size_text(reference->width, reference->height),
                                  size_text(width, height));
        return out;
    }
    const RowStats off = region_row_stats(reference->pixels, width, height, shafts->beam);
    const double structure = beam_structure(image, reference->pixels, width, height, shafts->beam);
    // Logged before the verdict and with every measure, so a failed run still shows its numbers,
    // including those its rules do not use.
    out.info.push_back(fmt::format(
        "scene {}: beam luma {:.2f}/255 off {:.2f}/255 gain {:.3f} (min {}) row step {:.2f}/255 off {:.2f}/255 "
        "(max {:.0f}/255) lift {:.2f}/255 (min {:.0f}/255, hall) structure {:.2f}/255 (min {:.1f}/255, grove)",
        scene, 255.0 * beam.mean, 255.0 * off.mean, beam.mean / std::max(off.mean, SHAFTS_LUMA_FLOOR), SHAFTS_GAIN_MIN,
        255.0 * beam.step, 255.0 * off.step, 4.0, 255.0 * (beam.mean - off.mean), 5.0, 255.0 * structure, 1.5));
    out.failure = shafts_verdict(shafts->rules, beam.mean, beam.step, off.mean, structure);
    return out;
}

bool shafts_off_shot_planned(std::string_view scene, std::string_view preset) {
    return shafts_scene(scene).has_value() && preset == "high";
}

bool shafts_off_shot_due(bool settling, std::uint32_t settled, std::uint32_t settle_frames) {
    // The size test comes first because the subtraction is unsigned: a settle count shorter than
    // the lead would wrap. Such a run gets no off shot.
    return settling && settle_frames >= SHAFTS_OFF_SHOT_AHEAD && settled == settle_frames - SHAFTS_OFF_SHOT_AHEAD;
}

bool shafts_off_shot_draws(std::uint32_t settled, std::uint32_t settle_frames, std::uint32_t lead) {
    if (settle_frames < SHAFTS_OFF_SHOT_AHEAD) return false;
    // The runner's count reaches one past the shot's in the shot's own frame.
    const std::uint32_t shot = settle_frames - SHAFTS_OFF_SHOT_AHEAD + 1;
    // True from `lead` counts before the shot up to the shot itself: for a shot at 50 and a lead
    // of 3, counts 47 to 50. The sum is widened so that a large lead cannot wrap.
    return settled <= shot && std::uint64_t{settled} + lead >= shot;
}

void add_shafts_scene(engine::App& app, std::string_view scene, std::string_view preset, bool shafts,
                      const std::filesystem::path& capture) {
    if (!shafts_scene(scene)) return;
    // An off shot left by an earlier run must not stand in for this one's.
    std::error_code ignored;
    // Done before the preset is looked at, so a run that plans no off shot also starts without one
    // and `shafts_check` takes its path without a reference. The error is dropped because the file
    // is often simply absent.
    std::filesystem::remove(off_capture_path(capture), ignored);
    app.add_plugin(sky::ShaftsPlugin{shafts});
    if (!shafts_off_shot_planned(scene, preset)) return;
    app.insert_resource(sky::ShaftsHeld{});
    // Ordered before the runner's step so that the shot reads the settled count as the previous
    // frame left it, the offset `shafts_off_shot_draws` allows for.
    auto shot = engine::system("client::scenes::shafts::shafts_off_shot", ShaftsOffShot{})
                    .before("client::scenes::app::run_scene_checks");
    // The ordering against the volume update is added only when shafts are on; the hold and the
    // shot are set up either way.
    if (shafts) shot = std::move(shot).after("client::sky::update_shaft_volume");
    app.add_systems(engine::PostUpdate, std::move(shot));
}

}  // namespace client::scene_harness
