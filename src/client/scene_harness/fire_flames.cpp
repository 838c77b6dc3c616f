/*
 * Turns pairs of captures, one with fire effects and one drawn without, into pass or fail lines on
 * how the flames look. A scene's name picks one check: top cover against side cover, the spread of
 * flame-top heights, or motion and desync over a recorded sequence. The stills build a change mask
 * from the two images, then use pixel counts or rays into the world. The sequence measures share
 * one reference luma per flame pixel and take a wide path where one is available, with scalar
 * loops for the edges. Those paths must give the same bits, so the order of additions is part of
 * the contract.
 */
#include "client/scene_harness/fire_flames.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "client/scene_harness/fire_flame_series_avx2.hpp"
#include "client/scene_harness/fire_flicker.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/camera_ray.hpp"

namespace client::scene_harness {
namespace {

// Longest reach given to the ray cast for each flame pixel in the tops check.
constexpr float RAY_LIMIT = 96.0f;
// A cell with fewer sampled heights gives no top. Sampling takes one pixel in four, so 8 heights
// stand for roughly 32 flame pixels.
constexpr std::size_t MIN_TOP_HEIGHTS = 8;
constexpr std::size_t MIN_TOP_CELLS = 5;
// Standard deviation over mean. Tops of 0.6, 0.7, 0.8, 0.9 and 1.0 have mean 0.8 and deviation
// 0.141, so 0.177 clears it.
constexpr double MIN_TOP_CV = 0.15;
constexpr double MIN_COVER_RATIO = 0.4;
constexpr double MAX_MOTION_IOU = 0.6;
constexpr std::size_t MIN_ACTIVE_CELLS = 10;
constexpr double MIN_SERIES_DEVIATION = 2.0 / 255.0;
constexpr double MAX_DESYNC_R = 0.5;
// The seed the scene runs are made with.
constexpr std::uint64_t SCENE_SEED = 42;

// Hash for cells as map keys. Casting to unsigned makes negative coordinates wrap in a defined
// way, and multiplying between the xors makes the order of x, y and z count: (1,0,0) and (0,1,0)
// hash differently. Collisions cost time but not correctness, since the map still compares the
// keys.
struct CellKey {
    std::size_t operator()(glm::ivec3 c) const noexcept {
        std::uint64_t h = static_cast<std::uint32_t>(c.x);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(c.y);
        h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(c.z);
        return static_cast<std::size_t>(h);
    }
};

// A capture against its arm compares the flames with themselves.
bool firefx_arm(const FireCheckContext& ctx, CheckSink& sink, std::string_view label) {
    return skipped_in_arm(ctx, sink, label, "firefx");
}

std::size_t mask_count(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const auto mask = flame_change_mask(a, b);
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
}

// Flame pixels per burning cell, in square metres at the cells' distance.
double cover_per_cell(std::size_t flame_pixels, glm::vec3 eye, glm::vec3 centroid, std::uint32_t height, std::size_t cells) {
    // Pixels per metre at the centroid's distance, where the view is 2 * distance * tan 30 metres
    // high. At height 1080 and distance 10 that is about 93.5, so a square metre covers some 8750
    // pixels. The eye must not sit on the centroid, and the cell count must not be zero.
    const float ppm = static_cast<float>(height) / (2.0f * glm::length(centroid - eye) * scenes::kit::TAN_30);
    return static_cast<double>(flame_pixels) / (static_cast<double>(ppm) * ppm * static_cast<double>(cells));
}

void volume_check(const FireCheckContext& ctx, CheckSink& sink) {
    constexpr std::string_view LABEL = "E246 volume";
    if (firefx_arm(ctx, sink, LABEL)) return;
    // The top view with flames is the context's own image, so three captures remain to be loaded.
    // All are checked before any is dereferenced, and the first that fails ends the check with its
    // own problem report.
    const CaptureLoad top_arm = load_capture(ctx, "fire-top", "firefx");
    const CaptureLoad side = load_capture(ctx, "fire");
    const CaptureLoad side_arm = load_capture(ctx, "fire", "firefx");
    for (const CaptureLoad* load : {&top_arm, &side, &side_arm}) {
        if (loaded(*load) == nullptr) {
            report_capture_problem(sink, LABEL, *load);
            return;
        }
    }
    const auto fire_row = scene_row_by_name("fire");
    if (!fire_row) {
        // In an outcome, true marks a failure: a missing scene fails the check and does not skip
        // it.
        report_check(sink, LABEL, {true, "no fire scene"});
        return;
    }
    const std::vector<glm::ivec3> cells = ctx.world ? fire_cells(*ctx.world) : std::vector<glm::ivec3>{};
    // Kept at 1 or more so that the division per cell stays defined without a world or burning
    // cells.
    const std::size_t n = std::max<std::size_t>(cells.size(), 1);
    glm::vec3 centroid(0.0f);
    for (const glm::ivec3 c : cells) centroid += glm::vec3(c) + 0.5f;
    if (!cells.empty()) centroid /= static_cast<float>(cells.size());
    const std::size_t side_pixels = mask_count(loaded(side)->pixels, loaded(side_arm)->pixels);
    // Without side flames there is nothing to hold the top view to: that is no volume either.
    if (side_pixels == 0) {
        report_check(sink, LABEL, {true, "no side flame pixels"});
        return;
    }
    const double top = cover_per_cell(mask_count(ctx.pixels, loaded(top_arm)->pixels), ctx.camera.translation, centroid, ctx.height, n);
    // The context's camera belongs to the top view, so the side eye is rebuilt from the fire
    // scene's own row, with the seed its capture was made with.
    const glm::vec3 side_eye = scene_camera(*fire_row->row, SCENE_SEED).translation;
    const double sides = cover_per_cell(side_pixels, side_eye, centroid, ctx.height, n);
    // Height and cell count are the same on both sides and cancel out, which leaves flame pixels
    // times squared distance. At equal distances, 4000 top pixels against 8000 side pixels give
    // 0.5, which passes.
    const double ratio = top / std::max(sides, std::numeric_limits<double>::min());
    if (ratio >= MIN_COVER_RATIO) {
        report_check(sink, LABEL,
                     {false, fmt::format("top/side flame cover per cell {:.3f} ({:.3f}/{:.3f}; min {})", ratio, top, sides, MIN_COVER_RATIO)});
    } else {
        report_check(sink, LABEL, {true, fmt::format("flames: top/side cover {:.3f} < {} (cards, not a volume)", ratio, MIN_COVER_RATIO)});
    }
}

void tops_check(const FireCheckContext& ctx, CheckSink& sink) {
    constexpr std::string_view LABEL = "E247 flame tops";
    if (firefx_arm(ctx, sink, LABEL)) return;
    const CaptureLoad arm = load_capture(ctx, "fire-night", "firefx");
    if (loaded(arm) == nullptr) {
        report_capture_problem(sink, LABEL, arm);
        return;
    }
    const std::vector<std::uint8_t> mask = flame_change_mask(ctx.pixels, loaded(arm)->pixels);
    std::unordered_map<glm::ivec3, std::vector<double>, CellKey> heights;
    // Without a world the loop does not run, so the check ends in the failure for too few cells
    // and no null world is dereferenced.
    for (std::uint32_t y = 0; y < ctx.height && ctx.world; y += 2) {
        for (std::uint32_t x = 0; x < ctx.width; x += 2) {
            if (mask[std::size_t{y} * ctx.width + x] == 0) continue;
            const BlockRayHit hit = cast_block_ray(*ctx.world, ctx.camera.translation, view_ray(ctx, x, y), true, RAY_LIMIT);
            // A changed pixel counts towards a cell when its ray ends on a burning one; glow on
            // other surfaces is dropped here.
            if (hit.kind != BlockRayKind::Burning) continue;
            // Height above the cell's floor, so cells at different levels compare: a hit at y 64.8
            // in a cell at y 64 gives 0.8.
            heights[hit.fire_cell].push_back(static_cast<double>(hit.point.y) - hit.fire_cell.y);
        }
    }
    std::vector<double> tops;
    // The 95th percentile stands for the top so that a few stray high pixels do not set it. The
    // lists are moved from, so the map must not be read after this loop.
    for (auto& [cell, list] : heights)
        if (list.size() >= MIN_TOP_HEIGHTS) tops.push_back(percentile(std::move(list), 0.95));
    if (tops.size() < MIN_TOP_CELLS) {
        report_check(sink, LABEL, {true, fmt::format("{} cells with flames < {}", tops.size(), MIN_TOP_CELLS)});
        return;
    }
    double mean = 0.0, var = 0.0;
    for (const double t : tops) mean += t;
    mean /= static_cast<double>(tops.size());
    for (const double t : tops) var += (t - mean) * (t - mean);
    const double cv = std::sqrt(var / static_cast<double>(tops.size())) / std::max(mean, std::numeric_limits<double>::min());
    report_check(sink, LABEL, at_least(fmt::format("per-cell flame-top CV over {} cells", tops.size()), cv, MIN_TOP_CV));
}

// Each cell's row of frame sums over its pixel count.
std::vector<std::vector<double>> normalised_series(const std::vector<double>& sums, const std::vector<double>& per_cell, std::size_t cells,
                                                   std::size_t frames) {
    std::vector<std::vector<double>> series(cells);
    // Stops before the spare last row, which drops the pixels that name no cell. A cell without
    // pixels gets a row of zeros, which the desync line later counts as flat.
    for (std::size_t c = 0; c < cells; ++c) {
        series[c].reserve(frames);
        for (std::size_t f = 0; f < frames; ++f) series[c].push_back(per_cell[c] > 0.0 ? sums[c * frames + f] / per_cell[c] : 0.0);
    }
    return series;
}

}  // namespace

std::vector<std::vector<double>> cell_flame_series(const FireSequence& sequence, std::span<const std::uint8_t> reference,
                                                   CellSeriesPath path) {
    // The temporary luma vector lives until the full call returns, so the span over it stays valid
    // throughout.
    return cell_flame_series(sequence, std::span<const double>(flame_reference_luma(*sequence.plan, reference)), path);
}

// Tries the widest loop, then the four-lane one, then plain code, each finishing with
// add_one_frame for what the wide loop left out. `ref_luma` must hold a value for each pixel
// counted below; its length is not checked here.
std::vector<std::vector<double>> cell_flame_series(const FireSequence& sequence, std::span<const double> ref_luma, CellSeriesPath path) {
    const SequencePlan& plan = *sequence.plan;
    const std::size_t cells = plan.fire_cells.size();
    const std::size_t pixels = std::min(plan.flame_pixels.size(), plan.flame_cell_index.size());
    const std::size_t frames = sequence.frames.size();
    std::vector<double> per_cell(cells + 1, 0.0);
    // A pixel naming no cell adds to the spare last sum.
    std::vector<std::uint16_t> cell_of(pixels);
    for (std::size_t j = 0; j < pixels; ++j) {
        cell_of[j] = plan.flame_cell_index[j] < cells ? plan.flame_cell_index[j] : static_cast<std::uint16_t>(cells);
        // Counted over the plan's pixels, not a frame's, so a frame with fewer samples is still
        // divided by the full count.
        per_cell[cell_of[j]] += 1.0;
    }
    // One row of frames per cell; each (cell, frame) sum takes its pixels in ascending order.
    std::vector<double> sums((cells + 1) * frames, 0.0);
    // The shortest frame bounds the wide loops, as they read all their frames at the same pixel.
    // What longer frames hold beyond that is added one frame at a time.
    std::size_t common = pixels;
    for (const FrameSamples& frame : sequence.frames) common = std::min(common, frame.rgb.size() / 3);
    const auto add_one_frame = [&](std::size_t f, std::size_t from, std::size_t to) {
        const std::uint8_t* rgb = sequence.frames[f].rgb.data();
        for (std::size_t j = from; j < to; ++j) {
            const std::uint8_t* px = rgb + 3 * j;
            const double y = fire_luma(px);
            // The flag multiplies instead of branching: a pixel that is no flame adds zero and
            // leaves the sum as it was.
            sums[cell_of[j] * frames + f] += y * flame_change_flag(px, y, ref_luma[j]);
        }
    };
    // The wide loop reads each eight pixels' 24 bytes from the 4 before them to the 4 after, so
    // the first eight pixels, and the last few, are added one frame at a time.
    std::vector<const std::uint8_t*> frame_bytes(frames);
    for (std::size_t f = 0; f < frames; ++f) frame_bytes[f] = sequence.frames[f].rgb.data();
    if (path == CellSeriesPath::widest) {
        // Sixteen pixels' 48 bytes are read as 64, so the wide pixels stop 6 short of the end; the
        // flicker line's slot sums, a cell to a slot (their counts are not wanted here).
        const std::size_t octets = frames / 8 * 8, wide = common >= 6 ? (common - 6) / 16 * 16 : 0;
        std::vector<std::uint32_t> counts(sums.size(), 0);
        // When this returns false the code below starts over on the same sums, so it relies on
        // them still being zero.
        if (octets > 0 && wide > 0 && flicker_detail::slot_sums(frame_bytes, wide, cell_of.data(), ref_luma.data(), sums.data(), counts.data(), frames)) {
            for (std::size_t f = 0; f < frames; ++f) {
                const std::size_t n = std::min(pixels, sequence.frames[f].rgb.size() / 3);
                // Frames in full groups of eight go on from `wide`; the rest start at pixel 0. Of
                // 21 frames, the last five are summed here entirely.
                add_one_frame(f, f < octets ? wide : 0, n);
            }
            return normalised_series(sums, per_cell, cells, frames);
        }
    }
    constexpr std::size_t HEAD = 8;
    // Zero means that the wide loop did not run, and the last loop then takes every frame from its
    // first pixel.
    std::size_t wide_end = 0;
    const std::size_t wide_frames = frames / 4 * 4;
    if (path != CellSeriesPath::scalar && flame_series_detail::avx2_supported() && common >= HEAD + 2 + 8 && wide_frames > 0) {
        // With 100 common pixels this is 96: the last read ends at byte 292 of 300. The two pixels
        // held back cover the 4 bytes read past the end.
        wide_end = HEAD + (common - 2 - HEAD) / 8 * 8;
        // The head has to go in before the wide loop. Floating-point sums depend on their order,
        // and adding these pixels later could change the last bits.
        for (std::size_t f = 0; f < wide_frames; ++f) add_one_frame(f, 0, HEAD);
        flame_series_detail::add_flame_sums_bounded_avx2(frame_bytes, HEAD, wide_end, cell_of.data(), ref_luma.data(), sums.data(), frames);
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t n = std::min(pixels, sequence.frames[f].rgb.size() / 3);
        add_one_frame(f, f < wide_frames && wide_end > 0 ? wide_end : 0, n);
    }
    return normalised_series(sums, per_cell, cells, frames);
}

std::optional<double> flame_motion_iou(const FireSequence& sequence, std::span<const std::uint8_t> reference, CellSeriesPath path) {
    return flame_motion_iou(sequence, std::span<const double>(flame_reference_luma(*sequence.plan, reference)), path);
}

std::optional<double> flame_motion_iou(const FireSequence& sequence, std::span<const double> ref, CellSeriesPath path) {
    // Every twelfth frame is kept and compared with the one kept before it, so 60 frames give
    // frames 0, 12, 24, 36 and 48 and four pairs.
    constexpr std::size_t APART = 12;
    std::vector<const std::uint8_t*> rgb;
    std::vector<std::size_t> sizes;
    for (std::size_t f = 0; f < sequence.frames.size(); f += APART) {
        rgb.push_back(sequence.frames[f].rgb.data());
        sizes.push_back(std::min(ref.size(), sequence.frames[f].rgb.size() / 3));
    }
    // One bit a pixel, 64 to a word, so a pair's overlap is a few thousand population counts.
    const std::size_t words = (ref.size() + 63) / 64;
    std::vector<std::uint64_t> bits(words * rgb.size(), 0);
    std::vector<std::uint8_t*> bytes(rgb.size());
    // The wide test writes bytes while the counts read 64-bit words, which agree on a
    // little-endian processor. Pixel 77 is bit 5 of byte 9, and that is bit 13 of word 1.
    for (std::size_t m = 0; m < rgb.size(); ++m) bytes[m] = reinterpret_cast<std::uint8_t*>(bits.data() + m * words);
    const auto set_plainly = [&](std::size_t m, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const std::uint8_t* px = rgb[m] + 3 * k;
            bits[m * words + k / 64] |= static_cast<std::uint64_t>(flame_change_flag(px, fire_luma(px), ref[k])) << (k % 64);
        }
    };
    // The wide test reads each eight pixels' 24 bytes from the 4 before them to the 4 after, as
    // the cells' sums do.
    constexpr std::size_t HEAD = 8;
    const std::size_t common = sizes.empty() ? 0 : *std::min_element(sizes.begin(), sizes.end());
    std::size_t wide_end = 0;
    if (path != CellSeriesPath::scalar && flame_series_detail::avx2_supported() && common >= HEAD + 2 + 8) {
        // Both ends are multiples of eight, so the wide test fills whole bytes and shares none
        // with the pixels that set_plainly adds around it.
        wide_end = HEAD + (common - 2 - HEAD) / 8 * 8;
        flame_series_detail::flame_bits_avx2(rgb, HEAD, wide_end, ref.data(), bytes.data());
    }
    for (std::size_t m = 0; m < rgb.size(); ++m) {
        set_plainly(m, 0, wide_end > 0 ? HEAD : 0);
        set_plainly(m, wide_end > 0 ? wide_end : 0, sizes[m]);
    }
    double sum = 0.0;
    std::size_t ratios = 0;
    for (std::size_t m = 1; m < rgb.size(); ++m) {
        const std::uint64_t* a = bits.data() + (m - 1) * words;
        const std::uint64_t* b = bits.data() + m * words;
        // Pixels that just one of the two frames holds are left out of both counts.
        const std::size_t n = std::min(sizes[m - 1], sizes[m]);
        std::size_t both = 0, either = 0;
        for (std::size_t w = 0; w < n / 64; ++w) {
            both += static_cast<std::size_t>(std::popcount(a[w] & b[w]));
            either += static_cast<std::size_t>(std::popcount(a[w] | b[w]));
        }
        // With n = 130, two whole words are counted and `keep` is binary 11 for the last two
        // pixels. The test is needed because at a multiple of 64 the word n / 64 can lie past this
        // mask's end.
        if (n % 64 != 0) {
            const std::uint64_t keep = (std::uint64_t{1} << (n % 64)) - 1;
            both += static_cast<std::size_t>(std::popcount(a[n / 64] & b[n / 64] & keep));
            either += static_cast<std::size_t>(std::popcount((a[n / 64] | b[n / 64]) & keep));
        }
        // Two masks without flames have no ratio. Counting the pair as 0 or 1 would pull the mean,
        // so it is skipped.
        if (either == 0) continue;
        sum += static_cast<double>(both) / static_cast<double>(either);
        ++ratios;
    }
    // Reached with fewer than two kept frames as well as with no flames; the caller reports either
    // as a failure.
    if (ratios == 0) return std::nullopt;
    return sum / static_cast<double>(ratios);
}

// Near-constant series are set aside first, since their correlation would be noise or undefined,
// and their number goes into the message. The pointers refer into `series`, which must outlive
// them.
CheckOutcome desync_outcome(const std::vector<std::vector<double>>& series) {
    std::vector<const std::vector<double>*> active;
    for (const auto& s : series)
        if (!s.empty() && series_deviation(s) >= MIN_SERIES_DEVIATION) active.push_back(&s);
    const std::size_t flat = series.size() - active.size();
    if (active.size() < MIN_ACTIVE_CELLS)
        return {true, fmt::format("{} cell series (flat_series {}) < {}", active.size(), flat, MIN_ACTIVE_CELLS)};
    std::vector<double> rs;
    // Each unordered pair once: 10 active cells give 45. Pairs for which no correlation comes back
    // are left out of the median.
    for (std::size_t i = 0; i < active.size(); ++i)
        for (std::size_t j = i + 1; j < active.size(); ++j)
            if (const auto r = series_pearson(*active[i], *active[j])) rs.push_back(*r);
    // With no correlation at all the median is taken as 1.0, fully in step, so the check fails
    // instead of passing on no evidence.
    const double median = rs.empty() ? 1.0 : percentile(std::move(rs), 0.5);
    return at_most(fmt::format("median pairwise r over {} cells (flat_series {})", active.size(), flat), median, MAX_DESYNC_R);
}

namespace {

void motion_checks(const FireCheckContext& ctx, CheckSink& sink) {
    constexpr std::string_view LABEL = "E246 motion, desync";
    if (firefx_arm(ctx, sink, LABEL)) return;
    const auto sequence = take_fire_sequence(ctx.sequences);
    if (!sequence) {
        // Problems before the measures are reported once under the joint label; after that, motion
        // and desync each report their own line, whatever the other's result.
        report_check(sink, LABEL, {true, sequence.error()});
        return;
    }
    const CaptureLoad arm = load_capture(ctx, "fire-night-seq", "firefx");
    if (loaded(arm) == nullptr) {
        report_capture_problem(sink, LABEL, arm);
        return;
    }
    // Both measures test the same pixels against the same reference lumas.
    const std::vector<double> reference = flame_reference_luma(*(*sequence)->plan, loaded(arm)->pixels);
    if (const auto iou = flame_motion_iou(**sequence, std::span<const double>(reference))) {
        report_check(sink, "E246 motion", at_most("mean flame-mask IoU of frames 0.2 s apart", *iou, MAX_MOTION_IOU));
    } else {
        report_check(sink, "E246 motion", {true, "no flame pixels in the sequence"});
    }
    report_check(sink, "E246 desync", desync_outcome(cell_flame_series(**sequence, std::span<const double>(reference))));
}

}  // namespace

// Must name the same scenes as the dispatch in flame_checks: one listed here alone would be
// claimed but yield no report.
bool owns_flame_scene(std::string_view scene) {
    return scene == "fire-top" || scene == "fire-night" || scene == "fire-night-seq";
}

void flame_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene == "fire-top") volume_check(ctx, sink);
    if (ctx.scene == "fire-night") tops_check(ctx, sink);
    if (ctx.scene == "fire-night-seq") motion_checks(ctx, sink);
}

}  // namespace client::scene_harness
