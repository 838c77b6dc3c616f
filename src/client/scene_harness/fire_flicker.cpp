#include "client/scene_harness/fire_flicker.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/scene_harness/fire_flame_series_avx2.hpp"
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
    const auto own = scene_file_path(ctx, "sway");
    if (std::find(ctx.disabled.begin(), ctx.disabled.end(), "firesway") != ctx.disabled.end()) {
        // A firesway arm whose folder is not named after a preset (make scenes' "scenes-firesway")
        // is not found to be one by its path, and is judged: it must still leave its value where
        // the judged run looks for it, though it cannot measure itself against it.
        if (own && !write_own_sway(sink, sequence, *own)) return;
        skipped_in_arm(ctx, sink, SWAY, "firesway");
        return;
    }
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

#if defined(__x86_64__)
#define TZN_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx2,fma"), gnu::always_inline]] inline

bool avx512_supported() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("fma");
    return yes;
}

// 2^24 times the luma weights: whole numbers (see the AVX2 sums), so 2^24 times the luma sum of
// three bytes is exact in a 32-bit lane and in a double.
constexpr std::uint32_t WR24 = 3566836, WG24 = 11999065, WB24 = 1211315;
static_assert(static_cast<double>(0.2126f) * 16777216.0 == WR24 && static_cast<double>(0.7152f) * 16777216.0 == WG24 &&
              static_cast<double>(0.0722f) * 16777216.0 == WB24);

// Sixteen consecutive pixels of one frame: 2^24 times the luma sum of each warm one (R - B >= 40),
// else 0, whose luma is +0 and so never bright.
TZN_AVX512 __m512i warm_luma24(const std::uint8_t* rgb) {
    const __m512i px = _mm512_maskz_loadu_epi8(0x0000FFFFFFFFFFFFull, rgb);
    constexpr __mmask64 LOW_BYTES = 0x1111111111111111ull;
    const __m512i at = _mm512_set_epi32(45, 42, 39, 36, 33, 30, 27, 24, 21, 18, 15, 12, 9, 6, 3, 0);
    const __m512i r = _mm512_maskz_permutexvar_epi8(LOW_BYTES, at, px);
    const __m512i g = _mm512_maskz_permutexvar_epi8(LOW_BYTES, _mm512_add_epi32(at, _mm512_set1_epi32(1)), px);
    const __m512i b = _mm512_maskz_permutexvar_epi8(LOW_BYTES, _mm512_add_epi32(at, _mm512_set1_epi32(2)), px);
    const __m512i v = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(WR24)),
                                                        _mm512_mullo_epi32(g, _mm512_set1_epi32(WG24))),
                                       _mm512_mullo_epi32(b, _mm512_set1_epi32(WB24)));
    return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(_mm512_sub_epi32(r, b), _mm512_set1_epi32(39)), v);
}

// Eight frames' rows of eight pixels become eight pixels' rows of eight frames.
TZN_AVX512 void transpose8(const __m256i* in, __m256i* out) {
    __m256i t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi32(in[2 * k], in[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(in[2 * k], in[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);      // pixels 0 and 4
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);  // 1 and 5
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);  // 2 and 6
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);  // 3 and 7
    }
    for (int p = 0; p < 4; ++p) {
        out[p] = _mm256_permute2x128_si256(u[p], u[4 + p], 0x20);
        out[p + 4] = _mm256_permute2x128_si256(u[p], u[4 + p], 0x31);
    }
}

// For frames [0, 8 floor(frames / 8)) and pixels [0, end), end a multiple of 16 within every such
// frame's samples: each flame's luma and a count of one onto its slot's row (slot-major rows of
// `stride` frames), pixel by pixel in ascending order as the one-frame walk adds them. The luma is
// v / (255 2^24) rounded by the AVX2 sums' residual step, and the flame rule's three tests are
// the one-frame walk's own, on that luma.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx2,fma")]] void add_slot_sums_avx512(
    std::span<const std::uint8_t* const> frames, std::size_t end, const std::uint16_t* slot_of, const double* ref, double* sums,
    double* counts, std::size_t stride) {
    const __m512d inv = _mm512_set1_pd(1.0 / 255.0 / 16777216.0), k255 = _mm512_set1_pd(255.0 * 16777216.0);
    const __m512d bright = _mm512_set1_pd(150.0 / 255.0), changed = _mm512_set1_pd(30.0 / 255.0), one = _mm512_set1_pd(1.0);
    const std::size_t octets = frames.size() / 8 * 8;
    for (std::size_t f = 0; f < octets; f += 8) {
        std::uint16_t slot = end > 0 ? slot_of[0] : 0;
        __m512d acc = _mm512_loadu_pd(sums + slot * stride + f), n = _mm512_loadu_pd(counts + slot * stride + f);
        for (std::size_t j = 0; j < end; j += 16) {
            __m256i lo[8], hi[8];
            for (std::size_t k = 0; k < 8; ++k) {
                const __m512i v = warm_luma24(frames[f + k] + 3 * j);
                lo[k] = _mm512_maskz_extracti64x4_epi64(0xF, v, 0);
                hi[k] = _mm512_maskz_extracti64x4_epi64(0xF, v, 1);  // the masked forms leave no lane undefined
            }
            __m256i px[16];
            transpose8(lo, px);
            transpose8(hi, px + 8);
            for (std::size_t i = 0; i < 16; ++i) {
                if (const std::uint16_t s = slot_of[j + i]; s != slot) {
                    _mm512_storeu_pd(sums + slot * stride + f, acc);
                    _mm512_storeu_pd(counts + slot * stride + f, n);
                    slot = s;
                    acc = _mm512_loadu_pd(sums + slot * stride + f);
                    n = _mm512_loadu_pd(counts + slot * stride + f);
                }
                const __m512d v = _mm512_maskz_cvtepu32_pd(0xFF, px[i]);
                const __m512d q0 = _mm512_mul_pd(v, inv);
                const __m512d y = _mm512_fmadd_pd(_mm512_fnmadd_pd(q0, k255, v), inv, q0);
                const __mmask8 lit = _mm512_cmp_pd_mask(y, bright, _CMP_GE_OQ);
                const __mmask8 flame =
                    _mm512_mask_cmp_pd_mask(lit, _mm512_abs_pd(_mm512_sub_pd(y, _mm512_set1_pd(ref[j + i]))), changed, _CMP_GE_OQ);
                acc = _mm512_mask_add_pd(acc, flame, acc, y);
                n = _mm512_mask_add_pd(n, flame, n, one);
            }
        }
        if (end > 0) {
            _mm512_storeu_pd(sums + slot * stride + f, acc);
            _mm512_storeu_pd(counts + slot * stride + f, n);
        }
    }
}
#undef TZN_AVX512
#else
bool avx512_supported() { return false; }
void add_slot_sums_avx512(std::span<const std::uint8_t* const>, std::size_t, const std::uint16_t*, const double*, double*, double*,
                          std::size_t) {}
#endif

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

bool series_path_available(SeriesPath path) {
    if (path == SeriesPath::Avx2) return flame_series_detail::avx2_supported();
    if (path == SeriesPath::Avx512) return avx512_supported();
    return true;
}

namespace {

// The wide path: every flame pixel given its slot (those of no used group the spare last one),
// the cells' flame sums of fire_flames taking eight pixels of four frames at a time, and the
// pixels it leaves (the first few, the last few, the frames past a multiple of four) one frame
// at a time. Each frame's slot sums still take their pixels in ascending order.
void wide_slot_sums(const FireSequence& sequence, const SeriesLayout& layout, std::span<const double> ref, std::vector<double>& sums,
                    std::vector<std::uint32_t>& counts, bool avx512) {
    const SequencePlan& plan = *sequence.plan;
    const std::size_t frames = sequence.frames.size();
    const std::size_t pixels = std::min(plan.flame_pixels.size(), ref.size());
    std::vector<std::uint16_t> slot_of(pixels, static_cast<std::uint16_t>(layout.slots));
    for (const SeriesLayout::Run& run : layout.runs)
        for (std::uint32_t j = run.begin; j < run.end && j < pixels; ++j) slot_of[j] = static_cast<std::uint16_t>(run.slot);
    // Slot-major rows of frames, as the wide sums lay them out.
    std::vector<double> row_sums((layout.slots + 1) * frames, 0.0), row_counts((layout.slots + 1) * frames, 0.0);
    const auto add_one_frame = [&](std::size_t f, std::size_t from, std::size_t to) {
        const std::vector<std::uint8_t>& rgb = sequence.frames[f].rgb;
        for (std::size_t j = from; j < to; ++j) {
            std::uint32_t n = 0;
            add_pixel(rgb, j, ref[j], row_sums[slot_of[j] * frames + f], n);
            row_counts[slot_of[j] * frames + f] += n;
        }
    };
    std::size_t common = pixels;
    for (const FrameSamples& frame : sequence.frames) common = std::min(common, frame.rgb.size() / 3);
    if (avx512) {
        // Sixteen pixels of eight frames a step from the first pixel; the frames past a multiple
        // of eight and the last few pixels one frame at a time.
        const std::size_t octets = frames / 8 * 8, wide = common / 16 * 16;
        std::vector<const std::uint8_t*> rgb(frames);
        for (std::size_t f = 0; f < frames; ++f) rgb[f] = sequence.frames[f].rgb.data();
        add_slot_sums_avx512(rgb, wide, slot_of.data(), ref.data(), row_sums.data(), row_counts.data(), frames);
        for (std::size_t f = 0; f < frames; ++f) add_one_frame(f, f < octets ? wide : 0, pixels);
    } else {
        // The wide loop reads each eight pixels' bytes from the 4 before them to the 4 after.
        constexpr std::size_t HEAD = 8;
        const std::size_t wide_frames = frames / 4 * 4;
        std::size_t wide_end = 0;
        if (common >= HEAD + 2 + 8 && wide_frames > 0) {
            wide_end = HEAD + (common - 2 - HEAD) / 8 * 8;
            for (std::size_t f = 0; f < wide_frames; ++f) add_one_frame(f, 0, HEAD);
            std::vector<const std::uint8_t*> rgb(frames);
            for (std::size_t f = 0; f < frames; ++f) rgb[f] = sequence.frames[f].rgb.data();
            flame_series_detail::add_flame_sums_avx2(rgb, HEAD, wide_end, slot_of.data(), ref.data(), row_sums.data(), frames,
                                                     row_counts.data());
        }
        for (std::size_t f = 0; f < frames; ++f) add_one_frame(f, f < wide_frames && wide_end > 0 ? wide_end : 0, pixels);
    }
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t slot = 0; slot < layout.slots; ++slot) {
            sums[f * layout.slots + slot] = row_sums[slot * frames + f];
            counts[f * layout.slots + slot] = static_cast<std::uint32_t>(row_counts[slot * frames + f]);
        }
}

}  // namespace

std::vector<std::vector<double>> group_flame_series(const FireSequence& sequence, std::span<const double> reference_luma,
                                                    SeriesPath path) {
    if (path == SeriesPath::Best)
        path = avx512_supported() ? SeriesPath::Avx512 : flame_series_detail::avx2_supported() ? SeriesPath::Avx2 : SeriesPath::Scalar;
    if (path == SeriesPath::Plain || !series_path_available(path)) return plain_flame_series(sequence, reference_luma);
    const SeriesLayout layout = series_layout(*sequence.plan);
    const std::size_t frames = sequence.frames.size();
    std::vector<double> sums(frames * layout.slots, 0.0);
    std::vector<std::uint32_t> counts(frames * layout.slots, 0);
    if (path == SeriesPath::Avx2 || path == SeriesPath::Avx512) {
        wide_slot_sums(sequence, layout, reference_luma, sums, counts, path == SeriesPath::Avx512);
    } else {
        std::vector<FrameSums> all(frames);
        for (std::size_t f = 0; f < frames; ++f)
            all[f] = {&sequence.frames[f], sums.data() + f * layout.slots, counts.data() + f * layout.slots};
        constexpr std::size_t SIDE = 4;
        std::size_t f = 0;
        for (; f + SIDE <= frames; f += SIDE) scalar_block<SIDE>(layout, reference_luma.data(), all.data() + f);
        for (; f < frames; ++f) scalar_block<1>(layout, reference_luma.data(), all.data() + f);
    }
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
