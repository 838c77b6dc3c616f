#include "client/scene_harness/fire_flicker.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include <immintrin.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "client/scenes/kit/capture.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"

namespace client::scene_harness {
namespace {

constexpr std::string_view SCENE = "fire-night-seq";
constexpr std::string_view FLICKER = "E251 flicker";
constexpr std::string_view SWAY = "E251 sway";
constexpr std::size_t MIN_GROUP_PIXELS = 50;
constexpr std::size_t MIN_ACTIVE_GROUPS = 2;
constexpr double MIN_SERIES_DEVIATION = 2.0 / 255.0;
constexpr double MIN_R_OWN = 0.5;
constexpr double MAX_R_OTHER = 0.3;
constexpr std::size_t MIN_PROBE_PIXELS = 50;
// The probe takes every other pixel of every other row: 50 of them stand for 200 of the image.
constexpr std::size_t PROBE_CROP_TEXT_PIXELS = 200;
constexpr double MIN_SWAY = 1.0 / 255.0;
constexpr double MIN_SWAY_OVER_ARM = 1.5;

glm::ivec3 region_of(glm::ivec3 c) { return {c.x >> 2, c.y >> 2, c.z >> 2}; }

struct GroupRecord {
    std::vector<double> flames, walls;
};

std::string trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// This run's sway into its side file; a line for anything that stops it.
std::optional<double> write_own_sway(CheckSink& sink, const FireSequence& sequence, const std::filesystem::path& own) {
    if (sequence.plan->probe_pixels.size() < MIN_PROBE_PIXELS) {
        report_check(sink, SWAY, {true, fmt::format("post-shadow crop under {} px", PROBE_CROP_TEXT_PIXELS)});
        return std::nullopt;
    }
    const double sway = probe_sway(sequence);
    if (const base::Status written = platform::atomic_write(own, sway_text(sway), platform::Durability::Fast); !written) {
        report_check(sink, SWAY, {true, fmt::format("{}: {}", own.string(), written.error().message)});
        return std::nullopt;
    }
    return sway;
}

void sway_check(const FireCheckContext& ctx, CheckSink& sink, const FireSequence& sequence) {
    if (ctx.switches[2] == 0) return;
    if (skipped_in_arm(ctx, sink, SWAY, "firesway")) return;
    const auto own = scene_file_path(ctx, "sway");
    const auto arm = scene_file_path(ctx, "sway", "firesway");
    if (!own || !arm) {
        report_capture_problem(sink, SWAY, CaptureMissing{"not a scene run"});
        return;
    }
    const auto sway = write_own_sway(sink, sequence, *own);
    if (!sway) return;
    const auto text = platform::read_file(*arm);
    if (!text) {
        report_capture_problem(sink, SWAY,
                               CaptureMissing{fmt::format("no {} ({})", arm->string(), "capture fire-night-seq with --disable firesway first")});
        return;
    }
    const std::string number = trimmed(*text);
    double arm_sway = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), arm_sway);
    if (ec != std::errc() || end != number.data() + number.size() || number.empty()) {
        report_check(sink, SWAY, {true, fmt::format("{}: not a number: '{}'", arm->string(), number)});
        return;
    }
    report_check(sink, SWAY, sway_outcome(*sway, arm_sway));
}

// The groups the flicker line uses, each given the slot of its key (groups of one key share
// their flames), and the flame pixels cut into runs of one slot, pixels of no used group left out.
struct SeriesLayout {
    std::vector<std::size_t> group_slot;  // per used group
    std::size_t slots = 0;
    struct Run {
        std::uint32_t begin = 0, end = 0, slot = 0;
    };
    std::vector<Run> runs;
};

SeriesLayout series_layout(const SequencePlan& plan) {
    SeriesLayout layout;
    std::vector<glm::ivec3> keys;
    for (const LitGroup& group : plan.groups) {
        if (group.pixels.size() < MIN_GROUP_PIXELS) continue;
        const auto at = std::find(keys.begin(), keys.end(), group.key);
        layout.group_slot.push_back(static_cast<std::size_t>(at - keys.begin()));
        if (at == keys.end()) keys.push_back(group.key);
    }
    layout.slots = keys.size();
    constexpr std::uint32_t NONE = UINT32_MAX;
    std::uint32_t open = NONE;
    for (std::size_t j = 0; j < plan.flame_pixels.size(); ++j) {
        const std::uint16_t c = plan.flame_cell_index[j];
        std::uint32_t slot = NONE;
        if (c < plan.fire_cells.size()) {
            const auto at = std::find(keys.begin(), keys.end(), region_of(plan.fire_cells[c]));
            if (at != keys.end()) slot = static_cast<std::uint32_t>(at - keys.begin());
        }
        if (slot != open && slot != NONE)
            layout.runs.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(j), slot});
        if (slot != NONE) layout.runs.back().end = static_cast<std::uint32_t>(j + 1);
        open = slot;
    }
    return layout;
}

// The sums and counts of one frame's flame pixels per slot.
struct FrameSums {
    const FrameSamples* frame = nullptr;
    double* sum = nullptr;
    std::uint32_t* count = nullptr;
};

// One pixel of one frame, as the plain walk takes it.
inline void add_pixel(const std::vector<std::uint8_t>& rgb, std::size_t j, double ref, double& sum, std::uint32_t& count) {
    if (3 * j + 2 >= rgb.size()) return;
    const std::uint8_t* px = rgb.data() + 3 * j;
    const double y = fire_luma(px);
    const int flame = flame_change_flag(px, y, ref);
    sum += y * flame;
    count += static_cast<std::uint32_t>(flame);
}

// F frames side by side: each frame's sums run in pixel order, as in the plain walk, while the F
// chains of additions overlap.
template <std::size_t F>
void scalar_block(const SeriesLayout& layout, const double* ref, const FrameSums* frames) {
    for (const SeriesLayout::Run& run : layout.runs) {
        double s[F];
        std::uint32_t n[F];
        for (std::size_t f = 0; f < F; ++f) s[f] = frames[f].sum[run.slot], n[f] = frames[f].count[run.slot];
        for (std::size_t j = run.begin; j < run.end; ++j)
            for (std::size_t f = 0; f < F; ++f) add_pixel(frames[f].frame->rgb, j, ref[j], s[f], n[f]);
        for (std::size_t f = 0; f < F; ++f) frames[f].sum[run.slot] = s[f], frames[f].count[run.slot] = n[f];
    }
}

// The luma's products and sums are exact in doubles, so fusing them changes nothing; the quotient
// by 255 is the reciprocal's product corrected once by its exact remainder, which rounds as the
// division does for every colour (luma_by_reciprocal, held to fire_luma over all of them).
[[gnu::target("avx2,fma")]] inline void avx2_pixels(const std::uint8_t* rgb, const double* ref, double& s, std::uint32_t& n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    const __m128i r = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1));
    const __m128i g = _mm_shuffle_epi8(bytes, _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1));
    const __m128i b = _mm_shuffle_epi8(bytes, _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1));
    constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;
    const __m256d num = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(r), _mm256_set1_pd(WR)),
                                                    _mm256_mul_pd(_mm256_cvtepi32_pd(g), _mm256_set1_pd(WG))),
                                      _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(WB)));
    const __m256d q = _mm256_mul_pd(num, _mm256_set1_pd(1.0 / 255.0));
    const __m256d y = _mm256_fmadd_pd(_mm256_fnmadd_pd(q, _mm256_set1_pd(255.0), num), _mm256_set1_pd(1.0 / 255.0), q);
    const __m256d warm = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(_mm_sub_epi32(r, b), _mm_set1_epi32(39))));
    const __m256d bright = _mm256_cmp_pd(y, _mm256_set1_pd(150.0 / 255.0), _CMP_GE_OQ);
    const __m256d d = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(y, _mm256_loadu_pd(ref)));
    const __m256d changed = _mm256_cmp_pd(d, _mm256_set1_pd(30.0 / 255.0), _CMP_GE_OQ);
    const __m256d flame = _mm256_and_pd(_mm256_and_pd(warm, bright), changed);
    // y times a flag of 1 or 0 is y or +0, and adding +0 leaves the sum as it was.
    const __m256d add = _mm256_and_pd(y, flame);
    const __m128d lo = _mm256_castpd256_pd128(add), hi = _mm256_extractf128_pd(add, 1);
    s += _mm_cvtsd_f64(lo);
    s += _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
    s += _mm_cvtsd_f64(hi);
    s += _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
    n += static_cast<std::uint32_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(flame))));
}

template <std::size_t F>
[[gnu::target("avx2,fma")]] void avx2_block(const SeriesLayout& layout, const double* ref, const FrameSums* frames) {
    // Four pixels load 16 bytes: the last few pixels of the shortest frame go one by one.
    std::size_t vector_end = SIZE_MAX;
    for (std::size_t f = 0; f < F; ++f) {
        const std::size_t size = frames[f].frame->rgb.size();
        vector_end = std::min(vector_end, size < 16 ? 0 : (size - 16) / 3 + 1);  // 3 j + 16 <= size
    }
    for (const SeriesLayout::Run& run : layout.runs) {
        double s[F];
        std::uint32_t n[F];
        for (std::size_t f = 0; f < F; ++f) s[f] = frames[f].sum[run.slot], n[f] = frames[f].count[run.slot];
        std::size_t j = run.begin;
        for (; j + 4 <= run.end && j < vector_end; j += 4)
            for (std::size_t f = 0; f < F; ++f) avx2_pixels(frames[f].frame->rgb.data() + 3 * j, ref + j, s[f], n[f]);
        for (; j < run.end; ++j)
            for (std::size_t f = 0; f < F; ++f) add_pixel(frames[f].frame->rgb, j, ref[j], s[f], n[f]);
        for (std::size_t f = 0; f < F; ++f) frames[f].sum[run.slot] = s[f], frames[f].count[run.slot] = n[f];
    }
}

bool has_avx2_fma() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

std::vector<std::vector<double>> plain_flame_series(const FireSequence& sequence, std::span<const double> ref) {
    const SequencePlan& plan = *sequence.plan;
    std::vector<std::vector<double>> series;
    for (const LitGroup& group : plan.groups) {
        if (group.pixels.size() < MIN_GROUP_PIXELS) continue;
        std::vector<std::size_t> own;
        for (std::size_t j = 0; j < plan.flame_pixels.size(); ++j) {
            const std::uint16_t c = plan.flame_cell_index[j];
            if (c < plan.fire_cells.size() && region_of(plan.fire_cells[c]) == group.key) own.push_back(j);
        }
        std::vector<double> flames;
        double last = 0.0;
        for (const FrameSamples& frame : sequence.frames) {
            double sum = 0.0;
            std::uint32_t n = 0;
            for (const std::size_t j : own) add_pixel(frame.rgb, j, ref[j], sum, n);
            // A frame without flames in the group keeps the group's last value.
            if (n > 0) last = sum / static_cast<double>(n);
            flames.push_back(last);
        }
        series.push_back(std::move(flames));
    }
    return series;
}

}  // namespace

bool owns_flicker_scene(std::string_view scene) { return scene == SCENE; }

std::optional<std::filesystem::path> scene_file_path(const FireCheckContext& ctx, std::string_view extension,
                                                     std::optional<std::string_view> arm) {
    if (!ctx.capture_path) return std::nullopt;
    return scenes::kit::preset_capture_path(*ctx.capture_path, fmt::format("{}.{}", ctx.scene, extension), arm);
}

double luma_by_reciprocal(const std::uint8_t* px) {
    constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;
    const double num = px[0] * WR + px[1] * WG + px[2] * WB;
    const double q = num * (1.0 / 255.0);
    return std::fma(std::fma(-q, 255.0, num), 1.0 / 255.0, q);
}

bool series_path_available(SeriesPath path) { return path != SeriesPath::Avx2 || has_avx2_fma(); }

std::vector<std::vector<double>> group_flame_series(const FireSequence& sequence, std::span<const double> reference_luma,
                                                    SeriesPath path) {
    if (path == SeriesPath::Best) path = has_avx2_fma() ? SeriesPath::Avx2 : SeriesPath::Scalar;
    if (path == SeriesPath::Plain || !series_path_available(path)) return plain_flame_series(sequence, reference_luma);
    const SeriesLayout layout = series_layout(*sequence.plan);
    const std::size_t frames = sequence.frames.size();
    std::vector<double> sums(frames * layout.slots, 0.0);
    std::vector<std::uint32_t> counts(frames * layout.slots, 0);
    std::vector<FrameSums> all(frames);
    for (std::size_t f = 0; f < frames; ++f) all[f] = {&sequence.frames[f], sums.data() + f * layout.slots, counts.data() + f * layout.slots};
    constexpr std::size_t SIDE = 4;
    const bool avx2 = path == SeriesPath::Avx2;
    std::size_t f = 0;
    for (; f + SIDE <= frames; f += SIDE)
        avx2 ? avx2_block<SIDE>(layout, reference_luma.data(), all.data() + f) : scalar_block<SIDE>(layout, reference_luma.data(), all.data() + f);
    for (; f < frames; ++f)
        avx2 ? avx2_block<1>(layout, reference_luma.data(), all.data() + f) : scalar_block<1>(layout, reference_luma.data(), all.data() + f);
    std::vector<std::vector<double>> series;
    for (const std::size_t slot : layout.group_slot) {
        std::vector<double> flames;
        flames.reserve(frames);
        double last = 0.0;
        for (std::size_t k = 0; k < frames; ++k) {
            if (const std::uint32_t n = counts[k * layout.slots + slot]; n > 0) last = sums[k * layout.slots + slot] / static_cast<double>(n);
            flames.push_back(last);
        }
        series.push_back(std::move(flames));
    }
    return series;
}

CheckOutcome flicker_outcome(const FireSequence& sequence, std::span<const std::uint8_t> reference) {
    const SequencePlan& plan = *sequence.plan;
    const std::vector<double> ref = flame_reference_luma(plan, reference);
    std::vector<std::vector<double>> flames = group_flame_series(sequence, ref);
    std::vector<GroupRecord> records;
    std::size_t used = 0;
    for (std::size_t i = 0; i < plan.groups.size(); ++i) {
        if (plan.groups[i].pixels.size() < MIN_GROUP_PIXELS) continue;
        GroupRecord record;
        record.flames = std::move(flames[used++]);
        for (const FrameSamples& frame : sequence.frames) record.walls.push_back(i < frame.group_luma.size() ? frame.group_luma[i] : 0.0);
        records.push_back(std::move(record));
    }
    std::vector<const GroupRecord*> active;
    for (const GroupRecord& r : records) {
        if (!r.flames.empty() && !r.walls.empty() && series_deviation(r.flames) >= MIN_SERIES_DEVIATION &&
            series_deviation(r.walls) >= MIN_SERIES_DEVIATION)
            active.push_back(&r);
    }
    const std::size_t flat = records.size() - active.size();
    if (active.size() < MIN_ACTIVE_GROUPS)
        return {true, fmt::format("{} clusters ({} flat) < {}", active.size(), flat, MIN_ACTIVE_GROUPS)};
    bool failed = false;
    std::vector<std::string> entries;
    for (std::size_t k = 0; k < active.size(); ++k) {
        const double own = series_pearson(active[k]->flames, active[k]->walls).value_or(0.0);
        const double other = series_pearson(active[k]->flames, active[(k + 1) % active.size()]->walls).value_or(0.0);
        if (!(own >= MIN_R_OWN) || !(other <= MAX_R_OTHER)) failed = true;
        entries.push_back(fmt::format("{:.2f}/{:.2f}", own, other));
    }
    return {failed, fmt::format("r own/other wall per cluster [{}] (min {}, max {}; {} flat)", fmt::join(entries, ", "), MIN_R_OWN,
                                MAX_R_OTHER, flat)};
}

double probe_sway(const FireSequence& sequence) {
    const std::size_t probes = sequence.plan->probe_pixels.size();
    std::vector<double> level;
    level.reserve(sequence.frames.size());
    for (const FrameSamples& frame : sequence.frames) {
        double sum = 0.0;
        for (const float v : frame.probe_luma) sum += v;
        level.push_back(frame.probe_luma.empty() ? 0.0 : sum / static_cast<double>(frame.probe_luma.size()));
    }
    // Each probe's deviation over the frames, all probes side by side: every frame's lumas are read
    // in a row, and each probe's sums still run in frame order as series_deviation's do.
    const std::size_t frames = sequence.frames.size();
    std::vector<double> mean(probes, 0.0), var(probes, 0.0);
    const auto normalised = [&](std::size_t f, std::size_t p) {
        const auto& luma = sequence.frames[f].probe_luma;
        return (p < luma.size() ? luma[p] : 0.0) / std::max(level[f], 1e-6);
    };
    for (std::size_t f = 0; f < frames; ++f) {
        const std::vector<float>& luma = sequence.frames[f].probe_luma;
        const double by = std::max(level[f], 1e-6);
        if (luma.size() >= probes) {
            for (std::size_t p = 0; p < probes; ++p) mean[p] += luma[p] / by;
        } else {
            for (std::size_t p = 0; p < probes; ++p) mean[p] += normalised(f, p);
        }
    }
    for (double& m : mean) m /= static_cast<double>(std::max<std::size_t>(frames, 1));
    for (std::size_t f = 0; f < frames; ++f) {
        const std::vector<float>& luma = sequence.frames[f].probe_luma;
        const double by = std::max(level[f], 1e-6);
        if (luma.size() >= probes) {
            for (std::size_t p = 0; p < probes; ++p) {
                const double d = luma[p] / by - mean[p];
                var[p] += d * d;
            }
        } else {
            for (std::size_t p = 0; p < probes; ++p) {
                const double d = normalised(f, p) - mean[p];
                var[p] += d * d;
            }
        }
    }
    double deviations = 0.0;
    for (std::size_t p = 0; p < probes && frames > 0; ++p) deviations += std::sqrt(var[p] / static_cast<double>(frames));
    double mean_level = 0.0;
    for (const double m : level) mean_level += m;
    mean_level /= static_cast<double>(std::max<std::size_t>(level.size(), 1));
    return deviations / static_cast<double>(std::max<std::size_t>(probes, 1)) * mean_level;
}

std::string sway_text(double sway) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, sway, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

CheckOutcome sway_outcome(double own, double arm) {
    return {!(own >= MIN_SWAY) || !(own >= MIN_SWAY_OVER_ARM * arm),
            fmt::format("post-shadow sway {:.3f}/255, firesway arm {:.3f}/255 (min {:.1f}/255 and {} x)", own * 255.0, arm * 255.0,
                        MIN_SWAY * 255.0, MIN_SWAY_OVER_ARM)};
}

void flicker_checks(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene != SCENE) return;
    const auto sequence = take_fire_sequence(ctx.sequences);
    if (!sequence) {
        report_check(sink, FLICKER, {true, sequence.error()});
        return;
    }
    if (!skipped_in_arm(ctx, sink, FLICKER, "firefx")) {
        const CaptureLoad arm = load_capture(ctx, SCENE, "firefx");
        if (const auto* reference = loaded(arm)) {
            report_check(sink, FLICKER, flicker_outcome(**sequence, reference->pixels));
        } else {
            report_capture_problem(sink, FLICKER, arm);
        }
    }
    sway_check(ctx, sink, **sequence);
}

void flicker_arm_files(const FireCheckContext& ctx, CheckSink& sink) {
    if (ctx.scene != SCENE || ctx.switches[2] == 0) return;
    const auto own = scene_file_path(ctx, "sway");
    if (!own) return;
    const auto sequence = take_fire_sequence(ctx.sequences);
    if (!sequence) {
        report_check(sink, SWAY, {true, sequence.error()});
        return;
    }
    if (const auto sway = write_own_sway(sink, **sequence, *own))
        report_check(sink, SWAY, {false, fmt::format("post-shadow sway {:.3f}/255 written to {}", *sway * 255.0, own->string())});
}

}  // namespace client::scene_harness
