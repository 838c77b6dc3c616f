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
// their flames), each fire cell's slot, and (asked for) the flame pixels cut into runs of one
// slot, pixels of no used group left out.
struct SeriesLayout {
    static constexpr std::uint32_t NONE = UINT32_MAX;
    std::vector<std::size_t> group_slot;  // per used group
    std::size_t slots = 0;
    std::vector<std::uint32_t> cell_slot;  // NONE for a cell of no used group
    struct Run {
        std::uint32_t begin = 0, end = 0, slot = 0;
    };
    std::vector<Run> runs;
};

SeriesLayout series_layout(const SequencePlan& plan, bool runs) {
    SeriesLayout layout;
    std::vector<glm::ivec3> keys;
    for (const LitGroup& group : plan.groups) {
        if (group.pixels.size() < MIN_GROUP_PIXELS) continue;
        const auto at = std::find(keys.begin(), keys.end(), group.key);
        layout.group_slot.push_back(static_cast<std::size_t>(at - keys.begin()));
        if (at == keys.end()) keys.push_back(group.key);
    }
    layout.slots = keys.size();
    constexpr std::uint32_t NONE = SeriesLayout::NONE;
    // Each cell's slot, found once rather than for each of its pixels.
    std::vector<std::uint32_t>& cell_slot = layout.cell_slot;
    cell_slot.assign(plan.fire_cells.size(), NONE);
    for (std::size_t c = 0; c < plan.fire_cells.size(); ++c) {
        const auto at = std::find(keys.begin(), keys.end(), region_of(plan.fire_cells[c]));
        if (at != keys.end()) cell_slot[c] = static_cast<std::uint32_t>(at - keys.begin());
    }
    if (!runs) return layout;
    std::uint32_t open = NONE;
    for (std::size_t j = 0; j < plan.flame_pixels.size(); ++j) {
        const std::uint16_t c = plan.flame_cell_index[j];
        const std::uint32_t slot = c < cell_slot.size() ? cell_slot[c] : NONE;
        if (slot != open && slot != NONE)
            layout.runs.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(j), slot});
        if (slot != NONE) layout.runs.back().end = static_cast<std::uint32_t>(j + 1);
        open = slot;
    }
    return layout;
}

#if defined(__x86_64__)
#define TZN_AVX512_TARGET gnu::target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx2,fma")
#define TZN_AVX512 [[TZN_AVX512_TARGET, gnu::always_inline]] inline

bool avx512_supported() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("fma");
    return yes;
}

// 2^24 times the luma weights are whole numbers that sum to 2^24, so 2^24 times a pixel's luma
// sum is a whole number v of at most K = 255 2^24, exact in a 32-bit lane and in a double, and
// the pixel's luma is v / K rounded.
constexpr std::uint32_t WR24 = 3566836, WG24 = 11999065, WB24 = 1211315;
static_assert(static_cast<double>(0.2126f) * 16777216.0 == WR24 && static_cast<double>(0.7152f) * 16777216.0 == WG24 &&
              static_cast<double>(0.0722f) * 16777216.0 == WB24 && WR24 + WG24 + WB24 == 16777216u);
constexpr double K24 = 255.0 * 16777216.0;
// The luma rises with v, so the bright test is a test of v.
constexpr std::uint32_t BRIGHT24 = 150u << 24;
static_assert(static_cast<double>(BRIGHT24) / K24 >= 150.0 / 255.0 && static_cast<double>(BRIGHT24 - 1) / K24 < 150.0 / 255.0);
constexpr double CHANGED = 30.0 / 255.0;
// A few thousand pixels' bounds stay in the first cache while every frame walks them.
constexpr std::size_t BLOCK = 4096;
// How far ahead of the bytes at hand each frame's bytes are asked for: many frames are read side
// by side, more streams than the processor follows on its own.
constexpr std::size_t PREFETCH = 768;

// 1 / K rounded and the rounded rest: v (hi + lo) is within 2^-104 of v / K relatively, while
// v / K (v a whole number below 2^32) is never a midpoint between doubles and lies at least
// 2^-62 of itself from one; so v hi + (v lo), rounded once, is v / K rounded, which is the luma.
struct LumaScale {
    __m512d hi, lo;
};
TZN_AVX512 LumaScale luma_scale() {
    const double hi = 1.0 / K24;
    return {_mm512_set1_pd(hi), _mm512_set1_pd(std::fma(-hi, K24, 1.0) / K24)};
}
TZN_AVX512 __m512d luma_of_sums(__m512d v, const LumaScale& s) { return _mm512_fmadd_pd(v, s.hi, _mm512_mul_pd(v, s.lo)); }
TZN_AVX512 __m512d difference(__m512d v, __m512d ref, const LumaScale& s) { return _mm512_sub_pd(luma_of_sums(v, s), ref); }

// The flame rule as bounds on v, for pixels [0, n) (n a multiple of eight) of a block: a warm
// pixel is a flame where v >= bound, or where v - BRIGHT24 is below low_span (unsigned). The
// luma and its rounded difference from the reference rise with v, and the estimate's rounding
// puts each place where the difference passes 30/255 within a unit of it: the sums beside it
// settle where. True where some pixel's low span is not empty.
TZN_AVX512 bool flame_bounds(const double* ref_luma, std::size_t n, const LumaScale& s, std::uint32_t* bound, std::uint32_t* low_span) {
    const __m512d k = _mm512_set1_pd(K24), c = _mm512_set1_pd(CHANGED), neg_c = _mm512_set1_pd(-CHANGED);
    const __m512d zero = _mm512_setzero_pd(), top = _mm512_set1_pd(4294967295.0), one = _mm512_set1_pd(1.0);
    const __m256i bright = _mm256_set1_epi32(static_cast<int>(BRIGHT24));
    __m256i any_low = _mm256_setzero_si256();
    for (std::size_t j = 0; j < n; j += 8) {
        const __m512d ref = _mm512_loadu_pd(ref_luma + j);
        // The least v whose difference is at least +30/255: h, h + 1 or h + 2.
        const __m512d h = _mm512_maskz_roundscale_pd(0xFF, _mm512_mul_pd(_mm512_add_pd(ref, c), k), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __mmask8 h_ok = _mm512_cmp_pd_mask(difference(h, ref, s), c, _CMP_GE_OQ);
        const __mmask8 h1_ok = _mm512_cmp_pd_mask(difference(_mm512_add_pd(h, one), ref, s), c, _CMP_GE_OQ);
        __m512d up = _mm512_add_pd(h, _mm512_set1_pd(2.0));
        up = _mm512_mask_add_pd(up, h1_ok, h, one);
        up = _mm512_mask_mov_pd(up, h_ok, h);
        // One past the greatest v whose difference is at most -30/255: l, l + 1 or l + 2.
        const __m512d l = _mm512_maskz_roundscale_pd(0xFF, _mm512_mul_pd(_mm512_sub_pd(ref, c), k), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __mmask8 l_ok = _mm512_cmp_pd_mask(difference(l, ref, s), neg_c, _CMP_LE_OQ);
        const __mmask8 l1_ok = _mm512_cmp_pd_mask(difference(_mm512_add_pd(l, one), ref, s), neg_c, _CMP_LE_OQ);
        __m512d down = l;
        down = _mm512_mask_add_pd(down, l_ok, l, one);
        down = _mm512_mask_add_pd(down, l1_ok, l, _mm512_set1_pd(2.0));
        // No v reaches 2^32 - 1 and none is below 0.
        const __m256i up32 = _mm512_maskz_cvtpd_epu32(0xFF, _mm512_maskz_min_pd(0xFF, _mm512_maskz_max_pd(0xFF, up, zero), top));
        const __m256i down32 = _mm512_maskz_cvtpd_epu32(0xFF, _mm512_maskz_min_pd(0xFF, _mm512_maskz_max_pd(0xFF, down, zero), top));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bound + j), _mm256_max_epu32(up32, bright));
        const __m256i width = _mm256_sub_epi32(_mm256_max_epu32(down32, bright), bright);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low_span + j), width);
        any_low = _mm256_or_si256(any_low, width);
    }
    return !_mm256_testz_si256(any_low, any_low);
}

// Eight frames' rows of sixteen values become sixteen pixels' rows of eight frames, each value
// widened to 64 bits (for the conversion to doubles): pairs of frames interleaved, then quads,
// then each pixel's two quads drawn together with the upper halves left zero (the masked forms
// leave no lane undefined).
TZN_AVX512 void transpose16x8(const __m512i* in, __m512i* out) {
    __m512i t[8], u[4], w[4];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm512_maskz_unpacklo_epi32(0xFFFF, in[2 * k], in[2 * k + 1]);
        t[2 * k + 1] = _mm512_maskz_unpackhi_epi32(0xFFFF, in[2 * k], in[2 * k + 1]);
    }
    // Per 128-bit lane q, pixel 4 q + i's frames 0 to 3 in u[i], 4 to 7 in w[i].
    u[0] = _mm512_maskz_unpacklo_epi64(0xFF, t[0], t[2]), u[1] = _mm512_maskz_unpackhi_epi64(0xFF, t[0], t[2]);
    u[2] = _mm512_maskz_unpacklo_epi64(0xFF, t[1], t[3]), u[3] = _mm512_maskz_unpackhi_epi64(0xFF, t[1], t[3]);
    w[0] = _mm512_maskz_unpacklo_epi64(0xFF, t[4], t[6]), w[1] = _mm512_maskz_unpackhi_epi64(0xFF, t[4], t[6]);
    w[2] = _mm512_maskz_unpacklo_epi64(0xFF, t[5], t[7]), w[3] = _mm512_maskz_unpackhi_epi64(0xFF, t[5], t[7]);
    for (int q = 0; q < 4; ++q) {
        const int a = 4 * q, b = 16 + 4 * q;
        const __m512i at = _mm512_set_epi32(0, b + 3, 0, b + 2, 0, b + 1, 0, b, 0, a + 3, 0, a + 2, 0, a + 1, 0, a);
        for (int i = 0; i < 4; ++i) out[4 * q + i] = _mm512_maskz_permutex2var_epi32(0x5555, u[i], at, w[i]);
    }
}

// The first 48 bytes of `px`, sixteen pixels: their red and blue bytes and v.
struct Weighted24 {
    __m512i r, b, v;
};
TZN_AVX512 Weighted24 weighted24(__m512i px) {
    constexpr __mmask64 LOW_BYTES = 0x1111111111111111ull;
    const __m512i at = _mm512_set_epi32(45, 42, 39, 36, 33, 30, 27, 24, 21, 18, 15, 12, 9, 6, 3, 0);
    const __m512i r = _mm512_maskz_permutexvar_epi8(LOW_BYTES, at, px);
    const __m512i g = _mm512_maskz_permutexvar_epi8(LOW_BYTES, _mm512_add_epi32(at, _mm512_set1_epi32(1)), px);
    const __m512i b = _mm512_maskz_permutexvar_epi8(LOW_BYTES, _mm512_add_epi32(at, _mm512_set1_epi32(2)), px);
    const __m512i v = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(WR24)),
                                                        _mm512_mullo_epi32(g, _mm512_set1_epi32(WG24))),
                                       _mm512_mullo_epi32(b, _mm512_set1_epi32(WB24)));
    return {r, b, v};
}

template <bool TWO_SIDED>
TZN_AVX512 __m512i flame_sums(const std::uint8_t* rgb, __m512i bound, __m512i low_span, __mmask16& flames) {
    const auto [r, b, v] = weighted24(_mm512_loadu_si512(rgb));
    const __mmask16 warm = _mm512_cmpgt_epi32_mask(_mm512_sub_epi32(r, b), _mm512_set1_epi32(39));
    __mmask16 m = _mm512_mask_cmpge_epu32_mask(warm, v, bound);
    if constexpr (TWO_SIDED)
        m = _kor_mask16(m, _mm512_mask_cmplt_epu32_mask(warm, _mm512_sub_epi32(v, _mm512_set1_epi32(static_cast<int>(BRIGHT24))), low_span));
    flames = m;
    return _mm512_maskz_mov_epi32(m, v);
}

// A block's sixteen pixels of one slot, as a mask of which.
struct Segment {
    std::uint16_t slot, pixels;
};

// The per-pixel tables of one block of pixels, made once for every frame.
struct BlockTables {
    const std::uint32_t* bound;
    const std::uint32_t* low_span;
    const bool* two_sided;     // per sixteen pixels: whether one has a low span
    const std::uint16_t* seg_at;  // per sixteen pixels: its segments [seg_at[i], seg_at[i + 1])
    const Segment* segments;
};

// Sixteen pixels from j (the block's i-th sixteen) of C octets of frames: their flames counted
// onto each octet's columns of counts, and their masked sums as pixels' rows of frames.
template <std::size_t C, bool TWO_SIDED>
TZN_AVX512 void flame_rows(const std::uint8_t* const* frames, std::size_t j, std::size_t i, const BlockTables& t, std::uint32_t* counts,
                           std::size_t stride, __m512i (*px)[16]) {
    const std::size_t first = t.seg_at[i], last = t.seg_at[i + 1];
    const __m512i bd = _mm512_load_si512(t.bound + 16 * i);
    const __m512i span = _mm512_load_si512(t.low_span + 16 * i);
    for (std::size_t c = 0; c < C; ++c) {
        __m512i rows[8];
        unsigned flames[8];
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint8_t* const rgb = frames[8 * c + k] + 3 * j;
            _mm_prefetch(reinterpret_cast<const char*>(rgb + PREFETCH), _MM_HINT_T0);
            __mmask16 m;
            rows[k] = flame_sums<TWO_SIDED>(rgb, bd, span, m);
            flames[k] = _cvtmask16_u32(m);
        }
        if (last == first + 1) {
            std::uint32_t* const column = counts + t.segments[first].slot * stride + 8 * c;
            for (std::size_t k = 0; k < 8; ++k) column[k] += static_cast<std::uint32_t>(__builtin_popcount(flames[k]));
        } else {
            for (std::size_t g = first; g < last; ++g) {
                std::uint32_t* const column = counts + t.segments[g].slot * stride + 8 * c;
                for (std::size_t k = 0; k < 8; ++k)
                    column[k] += static_cast<std::uint32_t>(__builtin_popcount(flames[k] & t.segments[g].pixels));
            }
        }
        transpose16x8(rows, px[c]);
    }
}

// Pixels [begin, end) of C octets of frames (8 C frames from `frames`, their rows of sums and
// counts from column 0 of `sums` and `counts`). Each octet's sums are one chain of additions in
// pixel order; C of them overlap, as one alone waits on each addition before the next.
template <std::size_t C>
TZN_AVX512 void add_octets(const std::uint8_t* const* frames, std::size_t begin, std::size_t end, const std::uint16_t* slot_of,
                           const BlockTables& t, const LumaScale& scale, double* sums, std::uint32_t* counts, std::size_t stride) {
    std::uint16_t slot = slot_of[begin];
    __m512d acc[C];
    for (std::size_t c = 0; c < C; ++c) acc[c] = _mm512_loadu_pd(sums + slot * stride + 8 * c);
    for (std::size_t j = begin; j < end; j += 16) {
        const std::size_t i = (j - begin) / 16;
        __m512i px[C][16];
        if (t.two_sided[i])
            flame_rows<C, true>(frames, j, i, t, counts, stride, px);
        else
            flame_rows<C, false>(frames, j, i, t, counts, stride, px);
        for (std::size_t p = 0; p < 16; ++p) {
            if (const std::uint16_t s = slot_of[j + p]; s != slot) {
                for (std::size_t c = 0; c < C; ++c) _mm512_storeu_pd(sums + slot * stride + 8 * c, acc[c]);
                slot = s;
                for (std::size_t c = 0; c < C; ++c) acc[c] = _mm512_loadu_pd(sums + slot * stride + 8 * c);
            }
            for (std::size_t c = 0; c < C; ++c) acc[c] = _mm512_add_pd(acc[c], luma_of_sums(_mm512_maskz_cvtepu64_pd(0xFF, px[c][p]), scale));
        }
    }
    for (std::size_t c = 0; c < C; ++c) _mm512_storeu_pd(sums + slot * stride + 8 * c, acc[c]);
}

// For frames [0, 8 floor(frames / 8)) and pixels [0, end), end a multiple of 16 within every such
// frame's samples: each flame's luma onto its slot's row of sums and a count of one onto its row
// of counts (slot-major rows of `stride` frames), pixel by pixel in ascending order as the
// one-frame walk adds them.
[[TZN_AVX512_TARGET]] void add_slot_sums_avx512(std::span<const std::uint8_t* const> frames, std::size_t end, const std::uint16_t* slot_of,
                                                const double* ref, double* sums, std::uint32_t* counts, std::size_t stride) {
    const LumaScale scale = luma_scale();
    const std::size_t octets = frames.size() / 8 * 8;
    alignas(64) std::uint32_t bound[BLOCK], low_span[BLOCK];
    bool two_sided[BLOCK / 16];
    std::uint16_t seg_at[BLOCK / 16 + 1];
    Segment segments[BLOCK];
    const BlockTables tables{bound, low_span, two_sided, seg_at, segments};
    for (std::size_t begin = 0; begin < end; begin += BLOCK) {
        const std::size_t block_end = std::min(end, begin + BLOCK);
        const bool any_low = flame_bounds(ref + begin, block_end - begin, scale, bound, low_span);
        std::uint16_t used = 0;
        for (std::size_t j = begin; j < block_end; j += 16) {
            const std::size_t i = (j - begin) / 16;
            const __m512i span = _mm512_load_si512(low_span + (j - begin));
            two_sided[i] = any_low && _mm512_test_epi32_mask(span, span) != 0;
            seg_at[i] = used;
            const __m256i slots = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slot_of + j));
            std::uint32_t left = 0xFFFF;
            while (left != 0) {
                const std::uint16_t slot = slot_of[j + static_cast<std::size_t>(__builtin_ctz(left))];
                const std::uint32_t of = _mm256_cmpeq_epi16_mask(slots, _mm256_set1_epi16(static_cast<std::int16_t>(slot)));
                segments[used++] = {slot, static_cast<std::uint16_t>(of)};
                left &= ~of;
            }
        }
        seg_at[(block_end - begin) / 16] = used;
        std::size_t f = 0;
        for (; f + 24 <= octets; f += 24)
            add_octets<3>(frames.data() + f, begin, block_end, slot_of, tables, scale, sums + f, counts + f, stride);
        for (; f < octets; f += 8)
            add_octets<1>(frames.data() + f, begin, block_end, slot_of, tables, scale, sums + f, counts + f, stride);
    }
}

// The lumas the wide sums take, of sixteen pixels at a time.
[[TZN_AVX512_TARGET]] void wide_lumas_avx512(std::span<const std::uint8_t> rgb, std::span<double> lumas) {
    const LumaScale scale = luma_scale();
    for (std::size_t j = 0; j < lumas.size(); j += 16) {
        const std::size_t n = std::min<std::size_t>(16, lumas.size() - j);
        const __m512i v = weighted24(_mm512_maskz_loadu_epi8((1ull << (3 * n)) - 1, rgb.data() + 3 * j)).v;
        const __m512d lo = luma_of_sums(_mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 0)), scale);
        const __m512d hi = luma_of_sums(_mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 1)), scale);
        _mm512_mask_storeu_pd(lumas.data() + j, static_cast<__mmask8>((1u << std::min<std::size_t>(n, 8)) - 1), lo);
        if (n > 8) _mm512_mask_storeu_pd(lumas.data() + j + 8, static_cast<__mmask8>((1u << (n - 8)) - 1), hi);
    }
}

// The reference's luma at each flame pixel, sixteen pixels gathered at a time.
[[TZN_AVX512_TARGET]] void reference_lumas_avx512(std::span<const std::uint32_t> at, const std::uint8_t* rgba, double* lumas) {
    const LumaScale scale = luma_scale();
    const __m512i byte = _mm512_set1_epi32(0xFF);
    for (std::size_t j = 0; j < at.size(); j += 16) {
        const std::size_t n = std::min<std::size_t>(16, at.size() - j);
        const __mmask16 in = static_cast<__mmask16>((1u << n) - 1);
        const __m512i index = _mm512_maskz_loadu_epi32(in, at.data() + j);
        const __m512i px = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), in, index, rgba, 4);
        const __m512i r = _mm512_and_si512(px, byte), g = _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, px, 8), byte);
        const __m512i b = _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, px, 16), byte);
        const __m512i v = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(WR24)),
                                                            _mm512_mullo_epi32(g, _mm512_set1_epi32(WG24))),
                                           _mm512_mullo_epi32(b, _mm512_set1_epi32(WB24)));
        const __m512d lo = luma_of_sums(_mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 0)), scale);
        const __m512d hi = luma_of_sums(_mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 1)), scale);
        _mm512_mask_storeu_pd(lumas + j, static_cast<__mmask8>(in), lo);
        _mm512_mask_storeu_pd(lumas + j + 8, static_cast<__mmask8>(in >> 8), hi);
    }
}
#undef TZN_AVX512
#undef TZN_AVX512_TARGET
#else
bool avx512_supported() { return false; }
void wide_lumas_avx512(std::span<const std::uint8_t>, std::span<double>) {}
void reference_lumas_avx512(std::span<const std::uint32_t>, const std::uint8_t*, double*) {}
void add_slot_sums_avx512(std::span<const std::uint8_t* const>, std::size_t, const std::uint16_t*, const double*, double*, std::uint32_t*,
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

bool flicker_detail::wide_lumas(std::span<const std::uint8_t> rgb, std::span<double> lumas) {
    if (!avx512_supported() || rgb.size() < 3 * lumas.size()) return false;
    wide_lumas_avx512(rgb, lumas);
    return true;
}

bool flicker_detail::slot_sums(std::span<const std::uint8_t* const> frames, std::size_t end, const std::uint16_t* slot_of, const double* ref,
                               double* sums, std::uint32_t* counts, std::size_t stride) {
    if (!avx512_supported()) return false;
    add_slot_sums_avx512(frames, end, slot_of, ref, sums, counts, stride);
    return true;
}

std::vector<double> flicker_detail::reference_lumas(const SequencePlan& plan, std::span<const std::uint8_t> reference) {
    if (!avx512_supported()) return flame_reference_luma(plan, reference);
    std::vector<double> luma(plan.flame_pixels.size());
    reference_lumas_avx512(plan.flame_pixels, reference.data(), luma.data());
    return luma;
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
    std::vector<std::uint16_t> slot_of(pixels);
    for (std::size_t j = 0; j < pixels; ++j) {
        const std::uint16_t c = plan.flame_cell_index[j];
        const std::uint32_t slot = c < layout.cell_slot.size() ? layout.cell_slot[c] : SeriesLayout::NONE;
        slot_of[j] = static_cast<std::uint16_t>(slot == SeriesLayout::NONE ? layout.slots : slot);
    }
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
        // Each sixteen pixels' 48 bytes are read as 64, so the wide pixels stop 6 short of the end.
        const std::size_t octets = frames / 8 * 8, wide = common >= 6 ? (common - 6) / 16 * 16 : 0;
        std::vector<const std::uint8_t*> rgb(frames);
        for (std::size_t f = 0; f < frames; ++f) rgb[f] = sequence.frames[f].rgb.data();
        std::vector<std::uint32_t> wide_counts((layout.slots + 1) * frames, 0);
        add_slot_sums_avx512(rgb, wide, slot_of.data(), ref.data(), row_sums.data(), wide_counts.data(), frames);
        for (std::size_t k = 0; k < wide_counts.size(); ++k) row_counts[k] += wide_counts[k];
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
    const bool wide = path == SeriesPath::Avx2 || path == SeriesPath::Avx512;
    const SeriesLayout layout = series_layout(*sequence.plan, !wide);
    const std::size_t frames = sequence.frames.size();
    std::vector<double> sums(frames * layout.slots, 0.0);
    std::vector<std::uint32_t> counts(frames * layout.slots, 0);
    if (wide) {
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
    const std::vector<double> ref = flicker_detail::reference_lumas(plan, reference);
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

namespace {

// Each frame's mean probe luma, its lumas summed in order; eight frames side by side, so their
// chains of additions overlap.
std::vector<double> probe_levels(const FireSequence& sequence) {
    const std::size_t frames = sequence.frames.size();
    std::vector<double> level(frames, 0.0);
    constexpr std::size_t SIDE = 8;
    for (std::size_t f = 0; f < frames; f += SIDE) {
        const std::size_t side = std::min(SIDE, frames - f);
        std::size_t common = SIZE_MAX;
        for (std::size_t k = 0; k < side; ++k) common = std::min(common, sequence.frames[f + k].probe_luma.size());
        double sum[SIDE] = {};
        if (side == SIDE) {
            const float* luma[SIDE];
            for (std::size_t k = 0; k < SIDE; ++k) luma[k] = sequence.frames[f + k].probe_luma.data();
            for (std::size_t p = 0; p < common; ++p)
                for (std::size_t k = 0; k < SIDE; ++k) sum[k] += luma[k][p];
        } else {
            common = 0;
        }
        for (std::size_t k = 0; k < side; ++k) {
            const std::vector<float>& luma = sequence.frames[f + k].probe_luma;
            for (std::size_t p = common; p < luma.size(); ++p) sum[k] += luma[p];
            level[f + k] = luma.empty() ? 0.0 : sum[k] / static_cast<double>(luma.size());
        }
    }
    return level;
}

// A block of probes at a time, so their frame-normalised lumas, kept between the two passes,
// stay in the near caches.
constexpr std::size_t PROBE_BLOCK = 256;

// Each probe's deviation over the frames of its luma over the frame's level (`by`), all probes
// side by side: each probe's sums still run in frame order, as series_deviation's do.
[[gnu::always_inline]] inline void probe_deviations_body(const FireSequence& sequence, const double* by, double* deviation,
                                                         double* normalised) {
    const std::size_t probes = sequence.plan->probe_pixels.size(), frames = sequence.frames.size();
    for (std::size_t p0 = 0; p0 < probes; p0 += PROBE_BLOCK) {
        const std::size_t n = std::min(PROBE_BLOCK, probes - p0);
        double mean[PROBE_BLOCK] = {}, var[PROBE_BLOCK] = {};
        for (std::size_t f = 0; f < frames; ++f) {
            const std::vector<float>& luma = sequence.frames[f].probe_luma;
            const double b = by[f];
            double* const row = normalised + f * PROBE_BLOCK;
            if (luma.size() >= p0 + n) {
                const float* const l = luma.data() + p0;
                for (std::size_t p = 0; p < n; ++p) row[p] = l[p] / b;
            } else {
                for (std::size_t p = 0; p < n; ++p) row[p] = (p0 + p < luma.size() ? luma[p0 + p] : 0.0) / b;
            }
            for (std::size_t p = 0; p < n; ++p) mean[p] += row[p];
        }
        for (std::size_t p = 0; p < n; ++p) mean[p] /= static_cast<double>(std::max<std::size_t>(frames, 1));
        for (std::size_t f = 0; f < frames; ++f) {
            const double* const row = normalised + f * PROBE_BLOCK;
            for (std::size_t p = 0; p < n; ++p) {
                const double d = row[p] - mean[p];
                var[p] += d * d;
            }
        }
        for (std::size_t p = 0; p < n; ++p) deviation[p0 + p] = std::sqrt(var[p] / static_cast<double>(frames));
    }
}

void probe_deviations(const FireSequence& sequence, const double* by, double* deviation, double* normalised) {
    probe_deviations_body(sequence, by, deviation, normalised);
}

#if defined(__x86_64__)
// The same operations, element by element, on wider vectors: the same bits.
[[gnu::target("avx2")]] void probe_deviations_avx2(const FireSequence& sequence, const double* by, double* deviation,
                                                   double* normalised) {
    probe_deviations_body(sequence, by, deviation, normalised);
}
#endif

}  // namespace

double probe_sway(const FireSequence& sequence) {
    const std::size_t probes = sequence.plan->probe_pixels.size(), frames = sequence.frames.size();
    const std::vector<double> level = probe_levels(sequence);
    std::vector<double> by(frames);
    for (std::size_t f = 0; f < frames; ++f) by[f] = std::max(level[f], 1e-6);
    std::vector<double> deviation(probes, 0.0), normalised(frames * PROBE_BLOCK);
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        probe_deviations_avx2(sequence, by.data(), deviation.data(), normalised.data());
    else
#endif
        probe_deviations(sequence, by.data(), deviation.data(), normalised.data());
    double deviations = 0.0;
    for (std::size_t p = 0; p < probes && frames > 0; ++p) deviations += deviation[p];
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
