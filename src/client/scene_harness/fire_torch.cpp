/*
 * Judges a torch by projecting fixed world regions into the image and measuring luma there, or,
 * for the recorded scene, by how the flame and lantern change over time. torch_checks picks the
 * branch: the recording goes to sequence_checks, a still capture to
 * measure_against_firefx_and_smoke with torch_measures as its callback. A pixel counts as flame
 * when it changed against the firefx shot, and as smoke when it is not flame yet differs from the
 * smoke-off shot. Outcomes go to the sink; a true first field means failure, so a region behind
 * the camera fails instead of passing unseen.
 */
#include "client/scene_harness/fire_torch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scene_harness/fire_smoke.hpp"

namespace client::scene_harness {
namespace {

// World-space box centred on x = z = 0.5. Its top, 67.2, is also WISP_BOTTOM, so the flame and
// wisp regions meet without overlapping in height; move them together.
constexpr WorldBox FLAME_BOX{{0.3f, 66.6f, 0.3f}, {0.7f, 67.2f, 0.7f}};
constexpr float WISP_BOTTOM = 67.2f, WISP_TOP = 68.7f;
constexpr std::size_t MIN_FLAME_PIXELS = 12;
constexpr std::size_t MIN_WISP_PIXELS = 200;
constexpr double MIN_FLAME_LUMA = 200.0;
constexpr double MIN_WISP_SHARE = 0.003;
constexpr std::string_view SEQUENCE_SCENE = "torch-close-seq";
// An IoU of 1 means two identical masks, so this is an upper limit: 70 shared pixels out of 100 in
// the union is the stillest flame accepted.
constexpr double MAX_MOTION_IOU = 0.7;
constexpr std::size_t MIN_GROUP_PIXELS = 8;
constexpr double MIN_PANE_FLICKER = 2.0;
constexpr double MAX_WALL_FLICKER = 0.3;

// The columns (or rows) whose centres c + 0.5 lie in [lo, hi], clipped to [0, n).
std::pair<std::uint32_t, std::uint32_t> centres_within(float lo, float hi, std::uint32_t n) {
    // For [2.0, 5.0] this gives 2 to 4, whose centres are 2.5, 3.5 and 4.5. Clipping happens in
    // double, before the unsigned casts, so a negative edge cannot wrap.
    const double first = std::max(std::ceil(static_cast<double>(lo) - 0.5), 0.0);
    const double last = std::min(std::floor(static_cast<double>(hi) - 0.5), static_cast<double>(n) - 1.0);
    // Written as a negation so that a NaN bound also lands here. The pair {1, 0} is the empty
    // range, as both ends are inclusive.
    if (!(first <= last)) return {1, 0};
    return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

// Calls f with the row-major pixel index, not a byte offset; callers multiply by 4 to reach the
// RGBA bytes.
template <class F>
void each_pixel_in(const FireCheckContext& ctx, glm::vec4 rect, F f) {
    const auto [x0, x1] = centres_within(rect.x, rect.z, ctx.width);
    const auto [y0, y1] = centres_within(rect.y, rect.w, ctx.height);
    if (x0 > x1) return;
    for (std::uint32_t y = y0; y <= y1 && y0 <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x) f(std::size_t{y} * ctx.width + x);
}

// Population standard deviation; -0 for an empty series, so it never reads as a steady one.
double deviation_or_negative_zero(std::span<const double> s) { return s.empty() ? -0.0 : series_deviation(s); }

void sequence_checks(const FireCheckContext& ctx, CheckSink& sink) {
    const auto sequence = take_fire_sequence(ctx.sequences);
    if (!sequence) {
        report_check(sink, "E253 sequence", {true, sequence.error()});
        return;
    }
    // Motion needs the firefx shot to tell flame from background, while the lantern line below
    // uses the recording alone and is reported even when motion fails or is skipped.
    constexpr std::string_view MOTION = "E253 motion";
    if (!skipped_in_arm(ctx, sink, MOTION, "firefx")) {
        const CaptureLoad arm = load_capture(ctx, ctx.scene, "firefx");
        if (loaded(arm) == nullptr) {
            report_capture_problem(sink, MOTION, arm);
        } else if (const auto iou = sequence_flame_iou(**sequence, loaded(arm)->pixels)) {
            report_check(sink, MOTION, at_most("torch flame-mask IoU 0.2 s apart", *iou, MAX_MOTION_IOU));
        } else {
            report_check(sink, MOTION, {true, "no flame pixels"});
        }
    }
    report_check(sink, "E253 lantern", lantern_outcome(**sequence));
}

}  // namespace

std::vector<double> group_series(std::span<const FrameSamples> frames, std::size_t group) {
    std::vector<double> out;
    out.reserve(frames.size());
    // A missing group becomes 0 so the series keeps one entry per frame; such a gap among lit
    // frames raises the deviation.
    for (const FrameSamples& frame : frames) out.push_back(group < frame.group_luma.size() ? frame.group_luma[group] : 0.0);
    return out;
}

CheckOutcome lantern_outcome(const FireSequence& sequence) {
    const std::vector<LitGroup>& groups = sequence.plan->groups;
    std::vector<std::size_t> counts;
    for (const LitGroup& g : groups) counts.push_back(g.pixels.size());
    // The size test must come first, since it guards counts[0] and counts[1].
    if (groups.size() != 2 || counts[0] < MIN_GROUP_PIXELS || counts[1] < MIN_GROUP_PIXELS)
        return {true, fmt::format("pane/wall samples {} < {}", counts, MIN_GROUP_PIXELS)};
    // Lumas run from 0 to 1 and are scaled to 255 for the limits. A pane alternating between 0.50
    // and 0.52 deviates by 0.01, or 2.55, and passes; a wall doing the same would fail its 0.3
    // limit.
    const double pane = 255.0 * deviation_or_negative_zero(group_series(sequence.frames, 0));
    CheckOutcome a = at_least("pane flame luma std /255", pane, MIN_PANE_FLICKER);
    if (a.failed) return a;
    const double wall = 255.0 * deviation_or_negative_zero(group_series(sequence.frames, 1));
    CheckOutcome b = at_most("; lit wall luma std /255", wall, MAX_WALL_FLICKER);
    if (b.failed) return b;
    return {false, a.text + b.text};
}

std::vector<double> box_flame_lumas(const FireCheckContext& ctx, glm::vec4 rect, std::span<const std::uint8_t> flames) {
    std::vector<double> out;
    each_pixel_in(ctx, rect, [&](std::size_t k) {
        if (k < flames.size() && flames[k] != 0) out.push_back(fire_luma(ctx.pixels.data() + 4 * k));
    });
    return out;
}

bool owns_torch_scene(std::string_view scene) { return scene == "torch-close" || scene == SEQUENCE_SCENE; }

void torch_checks(const FireCheckContext& ctx, CheckSink& sink) {
    constexpr std::string_view LABEL = "E253 torch";
    // Must precede the ownership test, which also accepts the sequence scene and would send it to
    // the still measures.
    if (ctx.scene == SEQUENCE_SCENE) {
        sequence_checks(ctx, sink);
        return;
    }
    if (!owns_torch_scene(ctx.scene)) return;
    measure_against_firefx_and_smoke(ctx, sink, LABEL, torch_measures);
}

void torch_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::uint8_t> firefx,
                    std::span<const std::uint8_t> off) {
    constexpr std::string_view LABEL = "E253 torch";
    const auto box = project_box(ctx, FLAME_BOX);
    if (!box) {
        report_check(sink, LABEL, {true, "flame box behind the camera"});
        return;
    }
    // The masks are per pixel and only the two regions are read, so they are made only there.
    const std::size_t pixels = std::min(ctx.pixels.size(), firefx.size()) / 4;
    std::vector<double> lumas;
    each_pixel_in(ctx, *box, [&](std::size_t k) {
        if (k < pixels && is_flame_change(ctx.pixels.data() + 4 * k, firefx.data() + 4 * k)) lumas.push_back(fire_luma(ctx.pixels.data() + 4 * k));
    });
    // Taken before lumas is moved from; the label and percentile are arguments of one call with no
    // fixed order, so the label must not read lumas.size().
    const std::size_t n = lumas.size();
    if (n < MIN_FLAME_PIXELS) {
        report_check(sink, "E253 flame", {true, fmt::format("{} flame pixels in the box < {}", n, MIN_FLAME_PIXELS)});
    } else {
        report_check(sink, "E253 flame",
                     at_least(fmt::format("flame p90 luma /255 ({} px)", n), percentile(std::move(lumas), 0.9) * 255.0, MIN_FLAME_LUMA));
    }
    // Half a metre along the image's right axis, giving a region 1 m wide that turns with the
    // camera. With right = (0, 0, -1) the corners sit at x = 0.5 and z = 1 and 0.
    const glm::vec3 h = 0.5f * view_plane(ctx, glm::vec3(0.0f)).right;
    const std::array<glm::vec3, 4> quad{glm::vec3(0.5f - h.x, WISP_BOTTOM, 0.5f - h.z), glm::vec3(0.5f + h.x, WISP_BOTTOM, 0.5f + h.z),
                                        glm::vec3(0.5f - h.x, WISP_TOP, 0.5f - h.z), glm::vec3(0.5f + h.x, WISP_TOP, 0.5f + h.z)};
    const auto wisp = project_quad(ctx, quad);
    if (!wisp) {
        report_check(sink, "E253 wisp", {true, "wisp region behind the camera"});
        return;
    }
    // smoke_mask's test, pixel by pixel: off the flames, 8/255 of luma from the smoke-off shot.
    const std::size_t smoke_pixels = std::min(pixels, off.size() / 4);
    std::size_t count = 0, smoky = 0;
    each_pixel_in(ctx, *wisp, [&](std::size_t k) {
        // Counted before the bounds test, so pixels without comparison data stay in the
        // denominator and lower the share.
        ++count;
        if (k >= smoke_pixels) return;
        const std::uint8_t* px = ctx.pixels.data() + 4 * k;
        smoky += !is_flame_change(px, firefx.data() + 4 * k) && std::fabs(fire_luma(px) - fire_luma(off.data() + 4 * k)) >= 8.0 / 255.0;
    });
    // Below 200 pixels there is no meaningful share, so NaN stands in for it. At exactly 200, one
    // smoky pixel gives 0.005 and clears the 0.003 limit.
    const double share = count >= MIN_WISP_PIXELS ? static_cast<double>(smoky) / static_cast<double>(count)
                                                  : std::numeric_limits<double>::quiet_NaN();
    report_check(sink, "E253 wisp", at_least(fmt::format("smoke share over the flame ({} px)", count), share, MIN_WISP_SHARE));
}

}  // namespace client::scene_harness
