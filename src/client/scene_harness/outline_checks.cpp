/*
 * Measures the outline round the two target blocks by comparing the capture with a picture of the
 * same scene taken with the outline off. Block corners are projected to the screen, the edges
 * between them are walked step by step, and a ray through the world drops the points that are
 * hidden. The remaining samples serve twice: luminance across them gives the outline's width and
 * darkening, and squares round them are masked out before the rest of the two images is compared.
 * The findings gather in one report, which `target_outline_checks` logs and turns into a failure.
 */
#include "client/scene_harness/outline_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/outline_frames.hpp"
#include "client/scenes/kit/capture.hpp"
#include "engine/log.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view LOG = "client::scenes::looks::outline";
constexpr float CORNER = 0.502f;
// Tangent of 30 degrees, half of the 60 degree vertical field; it must match the camera that made
// the capture, or the projected edges miss the drawn ones.
constexpr float TAN_HALF_FOV = 0.57735026f;
constexpr float VISIBLE_FROM = 0.98f;
constexpr std::size_t MIN_SAMPLES = 50;
constexpr double CHANGED = 0.1;
constexpr double DARK_REFERENCE = 0.001;
constexpr std::int32_t WIDTH_REACH = 4;
constexpr std::int32_t SQUARE_HALF = 4;
constexpr std::uint8_t TAA_LARGEST_BELOW = 24;
// Doubles as a marker: `target_outline_report` compares an error with this text to tell an arm run
// from a picture that could not be loaded.
constexpr std::string_view ARM_RUN = "this run is a --disable outline arm";

// Converting a double outside the int32 range is undefined in C++, so values are clamped first and
// NaN becomes 0.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

bool inside(std::int64_t x, std::int64_t y, std::uint32_t width, std::uint32_t height) {
    return x >= 0 && y >= 0 && x < static_cast<std::int64_t>(width) && y < static_cast<std::int64_t>(height);
}

std::string decimals(double v, int n) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return fmt::format("{:.{}f}", v, n);
}

// Turns a world point into pixel coordinates: the inverse rotation brings it into camera space,
// where `-v.z` is the depth to divide by, so the point must lie in front of the camera. Y is
// flipped because rows count downwards: a camera-space point (0, 0.57735, -1) has ndc_y 1 and
// lands on row 0, in the middle column.
glm::vec2 project(glm::quat rotation, glm::vec3 eye, glm::vec3 corner, std::uint32_t width, std::uint32_t height) {
    const glm::vec3 v = glm::conjugate(rotation) * (corner - eye);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float ndc_x = v.x / (-v.z * TAN_HALF_FOV * w / h);
    const float ndc_y = v.y / (-v.z * TAN_HALF_FOV);
    return {(ndc_x + 1.0f) * 0.5f * w, (1.0f - ndc_y) * 0.5f * h};
}

// Whether the point is seen from the eye: the first solid block on the ray begins at 98 % of
// the way or later. Blocks are walked cell by cell from the eye's own.
bool point_visible(const game::mirror::ClientWorld& world, glm::dvec3 eye, glm::dvec3 point) {
    const glm::dvec3 d = point - eye;
    const double dist = glm::length(d);
    glm::dvec3 dir = d / dist;
    const double again = glm::length(dir);
    // With the eye on the point itself the direction is 0/0, and other non-finite input gives no
    // ray to walk either; such points count as visible.
    if (!std::isfinite(again) || !(again > 0.0) || !std::isfinite(dist) || !std::isfinite(eye.x) ||
        !std::isfinite(eye.y) || !std::isfinite(eye.z))
        return true;
    dir /= again;
    std::array<std::int32_t, 3> cell{};
    glm::dvec3 t_max, t_delta;
    // `t_max` is the distance along the ray to the next cell border on an axis, `t_delta` the
    // distance between borders. With eye 2.25 and direction 0.5 they are (2 + 1 - 2.25) / 0.5 =
    // 1.5 and 2. An axis the ray doesn't move along gets infinity and is not stepped.
    for (int a = 0; a < 3; ++a) {
        const double f = std::floor(eye[a]);
        cell[a] = saturate_i32(f);
        if (dir[a] > 0.0) {
            t_max[a] = (f + 1.0 - eye[a]) / dir[a];
        } else if (dir[a] < 0.0) {
            t_max[a] = (eye[a] - f) / -dir[a];
        } else {
            t_max[a] = std::numeric_limits<double>::infinity();
        }
        t_delta[a] = dir[a] != 0.0 ? 1.0 / std::abs(dir[a]) : std::numeric_limits<double>::infinity();
    }
    double t_enter = 0.0;
    for (;;) {
        int axis = t_max.x > t_max.y ? 1 : 0;
        if (std::min(t_max.x, t_max.y) > t_max.z) axis = 2;
        const std::uint16_t id = world.block_at({cell[0], cell[1], cell[2]}).value_or(0);
        // The first solid cell decides. For a point 10 blocks away, a block entered at 9.8 or
        // later is taken as the one the point lies on, while one entered at 5 hides it. An eye
        // inside a solid block sees nothing, as `t_enter` is still 0.
        if (voxel_core::block_is_solid(id)) return t_enter >= static_cast<double>(VISIBLE_FROM) * dist;
        if (t_max[axis] > dist) return true;
        cell[axis] += dir[axis] > 0.0 ? 1 : -1;
        t_enter = t_max[axis];
        t_max[axis] += t_delta[axis];
    }
}

// The candidate pixels across a sample's edge that lie inside, in order.
template <typename F>
void across(const OutlineEdgeSample& s, std::int32_t reach, std::uint32_t width, std::uint32_t height, F&& fn) {
    for (std::int32_t j = -reach; j <= reach; ++j) {
        const std::int64_t x = std::int64_t{s.x} + std::int64_t{j} * s.dx, y = std::int64_t{s.y} + std::int64_t{j} * s.dy;
        if (inside(x, y, width, height)) fn(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
    }
}

}  // namespace

EdgeWalk walk_projected_edge(glm::vec2 s0, glm::vec2 s1, std::uint32_t width, std::uint32_t height) {
    EdgeWalk walk;
    const float dsx = s1.x - s0.x, dsy = s1.y - s0.y;
    // The walk leaves out two pixels at either end: a length of 10 gives n = 6 and steps at 2/10
    // to 8/10 of the edge. Under 4 px n is negative and there are no steps.
    const float length = std::sqrt(dsx * dsx + dsy * dsy);
    // fmax passes over a NaN length: such an edge gives nothing.
    const std::int32_t n = saturate_i32(std::floor(std::fmax(length - 4.0f, -1.0f)));
    // An end projected to infinity leaves no step at a finite place.
    if (n < 0 || !std::isfinite(length)) return walk;
    const double L = length;
    // Clip the steps to those whose point can fall inside the capture before stepping: a corner
    // just in front of the camera projects billions of pixels away. Two steps of slack on each
    // side cover the rounding; every step visited is still tested on its own.
    double lo = 0.0, hi = static_cast<double>(n);
    const std::array<std::pair<double, double>, 2> axes{{{s0.x, dsx}, {s0.y, dsy}}};
    const std::array<double, 2> sizes{static_cast<double>(width), static_cast<double>(height)};
    for (std::size_t a = 0; a < 2; ++a) {
        const auto [start, span] = axes[a];
        if (span == 0.0) continue;
        // The steps at which the coordinate reaches 0 and the image size, from solving start + (i
        // + 2) / L * span. For a level edge with start -100, span 400 and width 200 they are 98
        // and 298, so steps 96 to 300 are kept.
        const double i0 = (0.0 - start) / span * L - 2.0, i1 = (sizes[a] - start) / span * L - 2.0;
        lo = std::max(lo, std::min(i0, i1) - 2.0);
        hi = std::min(hi, std::max(i0, i1) + 2.0);
    }
    if (!(lo <= hi)) return walk;
    const auto first = static_cast<std::int64_t>(std::ceil(lo)), last = static_cast<std::int64_t>(std::floor(hi));
    for (std::int64_t i = first; i <= last; ++i) {
        ++walk.visited;
        const double t = static_cast<double>(i + 2) / L;
        const double px = s0.x + t * dsx, py = s0.y + t * dsy;
        const std::int32_t x = saturate_i32(std::floor(px)), y = saturate_i32(std::floor(py));
        if (inside(x, y, width, height)) walk.steps.push_back({t, x, y});
    }
    return walk;
}

// Projects the block's edges, walks them and keeps the steps whose world point the eye can see.
// Steps lie one pixel length apart, so on a slanted edge two of them can share a pixel and give
// two samples there.
std::vector<OutlineEdgeSample> outline_edge_samples(const game::mirror::ClientWorld& world, glm::quat rotation,
                                                    glm::vec3 eye, std::uint32_t width, std::uint32_t height,
                                                    std::array<std::int32_t, 3> block) {
    std::vector<OutlineEdgeSample> out;
    const glm::vec3 centre = glm::vec3(block[0], block[1], block[2]) + 0.5f;
    std::array<glm::vec3, 8> corners{};
    for (int c = 0; c < 8; ++c) {
        // Bit `a` of the corner number picks the side on axis `a`: corner 5, binary 101, is high
        // in x and z and low in y.
        for (int a = 0; a < 3; ++a) corners[c][a] = centre[a] + ((c >> a) & 1 ? CORNER : -CORNER);
    }
    const glm::vec3 back = rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    const auto in_front = [&](glm::vec3 p) { return glm::dot(p - eye, back) < 0.0f; };
    for (int a = 0; a < 3; ++a) {
        for (int c = 0; c < 8; ++c) {
            // Starting from the low corner, each edge is met once: four per axis, twelve in all.
            if ((c >> a) & 1) continue;
            const glm::vec3 c0 = corners[c], c1 = corners[c | (1 << a)];
            // Projection divides by depth, so an edge with an end beside or behind the eye is
            // dropped whole.
            if (!in_front(c0) || !in_front(c1)) continue;
            const glm::vec2 s0 = project(rotation, eye, c0, width, height), s1 = project(rotation, eye, c1, width, height);
            const float dsx = s1.x - s0.x, dsy = s1.y - s0.y;
            const float length = std::sqrt(dsx * dsx + dsy * dsy);
            // A mostly vertical edge is crossed along x, any other along y. A slanted edge is thus
            // crossed at an angle and too many pixels are counted, which the weight corrects: an
            // edge spanning 30 by 40 px has length 50 and weight 0.8, so 5 changed pixels count as
            // 4.
            const bool vertical = std::abs(dsx) < std::abs(dsy);
            const double weight = static_cast<double>(std::max(std::abs(dsx), std::abs(dsy)) / length);
            for (const EdgeStep& step : walk_projected_edge(s0, s1, width, height).steps) {
                const glm::dvec3 p = step.t * glm::dvec3(c1) + (1.0 - step.t) * glm::dvec3(c0);
                if (!point_visible(world, glm::dvec3(eye), p)) continue;
                out.push_back({step.x, step.y, vertical ? 1 : 0, vertical ? 0 : 1, weight});
            }
        }
    }
    return out;
}

// The table is filled on the first call, so the channel conversion runs 256 times rather than for
// each pixel read. The index isn't checked against the buffer; the caller must know that the pixel
// exists.
double outline_luma(std::span<const std::uint8_t> pixels, std::size_t index) {
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> t{};
        for (std::size_t b = 0; b < t.size(); ++b) t[b] = linear_channel(static_cast<std::uint8_t>(b));
        return t;
    }();
    const std::size_t at = 4 * index;
    return luminance(linear[pixels[at]], linear[pixels[at + 1]], linear[pixels[at + 2]]);
}

// Both images must hold four bytes per mask entry, as no size is tested here. Alpha takes part
// too: pixels (10, 20, 30, 255) and (12, 15, 30, 255) differ by 5.
MaskedDiff masked_pixel_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                             std::span<const std::uint8_t> mask) {
    MaskedDiff d;
    double sum = 0.0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 1) continue;
        std::uint8_t diff = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int delta = std::abs(int{a[4 * i + k]} - int{b[4 * i + k]});
            diff = std::max(diff, static_cast<std::uint8_t>(delta));
        }
        ++d.compared;
        if (diff > 0) ++d.differ;
        sum += diff;
        d.largest = std::max(d.largest, diff);
    }
    d.mean = d.compared == 0 ? 0.0 : sum / static_cast<double>(d.compared);
    return d;
}

std::vector<std::uint8_t> off_outline_mask(std::span<const OutlineEdgeSample> samples, std::uint32_t width,
                                           std::uint32_t height) {
    std::vector<std::uint8_t> mask(std::size_t{width} * height, 1);
    // With a zero size, `width - 1` or `height - 1` below would wrap round in unsigned arithmetic.
    if (width == 0 || height == 0) return mask;
    for (const OutlineEdgeSample& s : samples) {
        // In a large enough image a sample at (2, 100) clears columns 0 to 6 and rows 96 to 104;
        // squares may overlap, since they write the same 0.
        const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{s.y} - SQUARE_HALF, 0),
                           y1 = std::min<std::int64_t>(std::int64_t{s.y} + SQUARE_HALF, height - 1);
        const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{s.x} - SQUARE_HALF, 0),
                           x1 = std::min<std::int64_t>(std::int64_t{s.x} + SQUARE_HALF, width - 1);
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = 0;
    }
    return mask;
}

void off_outline_verdict(const MaskedDiff& d, OutlineTaa taa, const std::expected<MaskedDiff, std::string>& repeat,
                         OutlineReport& report) {
    // `NoCamera` takes the exact comparison too, since no TAA was recorded.
    if (taa != OutlineTaa::On) {
        const bool pass = d.differ == 0;
        report.lines.push_back({false, fmt::format("scene {}: E316 off-outline {}: {} of {} px differ (max 0)", OUTLINE_SCENE,
                                                   pass ? "PASS" : "FAILED", d.differ, d.compared)});
        if (!pass) report.failures.emplace_back("off-outline");
        return;
    }
    if (!repeat) {
        report.lines.push_back({true, fmt::format("scene {}: E316 off-outline FAILED: no arm repeat to judge TAA by: {}",
                                                  OUTLINE_SCENE, repeat.error())});
        report.failures.push_back(fmt::format("off-outline: no arm repeat ({})", repeat.error()));
        return;
    }
    const MaskedDiff& r = *repeat;
    // The repeat shows how far two runs without the outline drift apart under TAA, and its mean is
    // the allowance. Its largest difference is printed but takes no part in the verdict.
    const bool pass = d.largest < TAA_LARGEST_BELOW && d.mean <= r.mean;
    report.lines.push_back(
        {false, fmt::format("scene {}: E316 off-outline {}: {} of {} px differ, largest {}/255 (< {}), mean {}/255 "
                            "(arm repeat: {} differ, largest {}/255, mean {}/255)",
                            OUTLINE_SCENE, pass ? "PASS" : "FAILED", d.differ, d.compared, d.largest, TAA_LARGEST_BELOW,
                            decimals(d.mean, 4), r.differ, r.largest, decimals(r.mean, 4))});
    if (!pass) report.failures.emplace_back("off-outline");
}

std::expected<renderer::image::Rgba8Image, std::string> load_outline_arm(
    const std::optional<std::filesystem::path>& capture, std::uint32_t width, std::uint32_t height,
    std::string_view arm) {
    if (!capture) return std::unexpected(std::string("not a scene run"));
    const std::string file = fmt::format("{}.png", OUTLINE_SCENE);
    // If either arm's path is the capture's own, this run is producing that picture, and a
    // comparison would set the image against itself.
    for (const std::string_view word : {std::string_view("outline"), std::string_view("outline-repeat")}) {
        if (scenes::kit::preset_capture_path(*capture, file, word) == *capture) return std::unexpected(std::string(ARM_RUN));
    }
    const std::filesystem::path path = scenes::kit::preset_capture_path(*capture, file, arm);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec)
        return std::unexpected(fmt::format("no {} ({})", path.string(), "capture --disable outline into it first"));
    return scenes::kit::load_capture(path, {}, width, height);
}

OutlineReport target_outline_report(std::span<const std::uint8_t> pixels, const SceneView& view,
                                    const game::mirror::ClientWorld& world, const OutlineInputs& inputs,
                                    const OutlineSeqRecord& seq) {
    OutlineReport report;
    const std::uint32_t width = view.width, height = view.height;
    std::expected<renderer::image::Rgba8Image, std::string> off =
        inputs.outline_disabled ? std::unexpected(std::string(ARM_RUN)) : load_outline_arm(inputs.capture, width, height, "outline");
    const double min = height < 1440 ? 1.5 : 2.0;
    // Pixels are read by index below without further tests, so a short buffer must be caught here.
    const bool whole = pixels.size() >= std::size_t{width} * height * 4;
    std::vector<OutlineEdgeSample> all;
    for (const OutlineTarget& target : OUTLINE_TARGETS) {
        const auto samples = outline_edge_samples(world, view.rotation, view.eye, width, height, target.block);
        const std::size_t n = samples.size();
        // Samples are gathered before the early exits, so the mask also covers a target that could
        // not be measured.
        all.insert(all.end(), samples.begin(), samples.end());
        if (n < MIN_SAMPLES) {
            report.failures.push_back(fmt::format("{}: {} visible edge samples < {}", target.name, n, MIN_SAMPLES));
            continue;
        }
        if (!off) {
            report.lines.push_back(
                {true, fmt::format("scene {}: E316 {} SKIPPED: {}", OUTLINE_SCENE, target.name, off.error())});
            continue;
        }
        if (!whole) {
            report.failures.push_back(fmt::format("{}: the capture holds {} of {} bytes", target.name, pixels.size(),
                                                  std::size_t{width} * height * 4));
            continue;
        }
        const std::span<const std::uint8_t> on_px = pixels, off_px = off->pixels;
        std::uint64_t k = 0;
        double s = 0.0, accumulated = 0.0;
        for (const OutlineEdgeSample& sample : samples) {
            std::optional<std::pair<double, double>> kept;  // (Y_on, Y_off)
            // Of the up to three pixels across the edge, keep the one that changed most; on a tie
            // the later one wins.
            across(sample, 1, width, height, [&](std::size_t i) {
                const double on = outline_luma(on_px, i), o = outline_luma(off_px, i);
                if (!kept || !(std::abs(kept->second - kept->first) > std::abs(o - on))) kept = {on, o};
            });
            if (kept && kept->second > DARK_REFERENCE) {
                ++k;
                // Relative darkening: 0.1 with the outline against 0.4 without gives 0.75, while a
                // pixel that got brighter gives a negative share. Reference pixels close to black
                // are left out because of the division.
                s += (kept->second - kept->first) / kept->second;
            }
            std::uint32_t count = 0;
            across(sample, WIDTH_REACH, width, height, [&](std::size_t i) {
                if (std::abs(outline_luma(on_px, i) - outline_luma(off_px, i)) >= CHANGED) ++count;
            });
            // Changed pixels among the nine across the edge, corrected for slant. Two at weight
            // 0.8 add 1.6 px, and the average over the samples is held against the minimum.
            accumulated += count * sample.weight;
        }
        const double measured = accumulated / static_cast<double>(n);
        const bool pass = measured >= min;
        const std::string darkening = k == 0 ? std::string("n/a") : decimals(s / static_cast<double>(k), 3);
        if (!pass) report.failures.push_back(fmt::format("{} width {} < {} px", target.name, decimals(measured, 3), min));
        report.lines.push_back(
            {false, fmt::format("scene {}: E316 {} width {}: {} px (min {} px at {} px tall), darkening {}, over {} edge samples",
                                OUTLINE_SCENE, target.name, pass ? "PASS" : "FAILED", decimals(measured, 3), min, height,
                                darkening, n)});
    }
    // An arm run keeps its lines and failure items in the report, but `judged` stops them from
    // becoming a failure.
    const bool arm_run = !off && off.error() == ARM_RUN;
    report.judged = !arm_run;
    // A judged run never passes on a missing picture: the comparison it needs did not happen.
    if (!off && !arm_run) report.failures.push_back(fmt::format("outline arm SKIPPED: {}", off.error()));
    // With a short capture the targets have already recorded failures, and the comparison would
    // read past its end.
    if (off && whole) {
        const auto mask = off_outline_mask(all, width, height);
        std::expected<MaskedDiff, std::string> repeat = std::unexpected(std::string());
        if (seq.taa == OutlineTaa::On) {
            const auto loaded = load_outline_arm(inputs.capture, width, height, "outline-repeat");
            if (loaded) repeat = masked_pixel_diff(loaded->pixels, off->pixels, mask);
            else repeat = std::unexpected(loaded.error());
        }
        off_outline_verdict(masked_pixel_diff(pixels, off->pixels, mask), seq.taa, repeat, report);
    }
    flicker_check(seq, report);
    if (inputs.gpu_ms) {
        report.lines.push_back({false, fmt::format("scene {}: outline pass GPU {} ms (average, span outline)", OUTLINE_SCENE,
                                                   decimals(*inputs.gpu_ms, 4))});
    } else {
        report.lines.push_back({false, fmt::format("scene {}: outline pass GPU n/a (no timestamp queries)", OUTLINE_SCENE)});
    }
    return report;
}

LookCheck target_outline_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                const game::mirror::ClientWorld& world, const OutlineInputs& inputs) {
    // One copy of the frame record serves the whole evaluation, so frames arriving meanwhile can't
    // change it halfway.
    const OutlineReport report = target_outline_report(pixels, view, world, inputs, outline_seq_snapshot());
    // Logged here, in order, so the warnings sit among the lines they belong with.
    for (const OutlineLine& line : report.lines) {
        if (line.warning) engine::log::warn(LOG, "{}", line.text);
        else engine::log::info(LOG, "{}", line.text);
    }
    LookCheck out;
    if (report.judged && !report.failures.empty())
        out.failure = fmt::format("E316 {}: {}", OUTLINE_SCENE, fmt::join(report.failures, "; "));
    return out;
}

}  // namespace client::scene_harness
