#include "client/scene_harness/fire_flame_series_avx2.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace client::scene_harness::flame_series_detail {

#if defined(__x86_64__)
namespace {

// Eight pixels of four frames at a time, with the one-frame loop's operations or ones shown to
// give its bits; every function here is built for AVX2 with FMA and inlined into the loop.
#define TZN_AVX2 [[gnu::target("avx2,fma"), gnu::always_inline]] inline

// A few thousand pixels' samples of all the frames stay in the near caches while the frames are
// walked four at a time.
constexpr std::size_t BLOCK = 4096;

// The luma weights times 2^24 are whole numbers that sum to 2^24, so 2^24 (R WR + G WG + B WB)
// is a whole number below 2^32: exact in 32-bit lanes and in a double, and the same number
// the one-frame loop adds up in doubles, times 2^24.
constexpr std::uint32_t WR24 = 3566836, WG24 = 11999065, WB24 = 1211315;
static_assert(static_cast<double>(0.2126f) * 16777216.0 == WR24 && static_cast<double>(0.7152f) * 16777216.0 == WG24 &&
              static_cast<double>(0.0722f) * 16777216.0 == WB24 && WR24 + WG24 + WB24 == 16777216u);
constexpr double SCALE = 1.0 / 16777216.0;
constexpr double luma_of(std::uint32_t v) { return static_cast<double>(v) * SCALE / 255.0; }
// The luma rises with the sum, so the bright test is a test of the sum.
constexpr std::uint32_t BRIGHT24 = 150u << 24;
static_assert(luma_of(BRIGHT24) >= 150.0 / 255.0 && luma_of(BRIGHT24 - 1) < 150.0 / 255.0);
constexpr std::uint32_t SIGN = 0x80000000u;

// v / (255 2^24) rounded: q0 is within an ulp of it and one residual step with the rounded
// reciprocal lands on it, for every sum three bytes make (2^24 times the quotient of the luma
// sum by 255, which changes no bits).
TZN_AVX2 __m256d luma(__m256d v) {
    const __m256d inv = _mm256_set1_pd(1.0 / 255.0 * SCALE);
    const __m256d q0 = _mm256_mul_pd(v, inv);
    return _mm256_fmadd_pd(_mm256_fnmadd_pd(q0, _mm256_set1_pd(255.0 * 16777216.0), v), inv, q0);
}

// 2^52 + v in the low word's place, less 2^52: the double of an unsigned 32-bit lane.
TZN_AVX2 __m256d to_double(__m256i lanes64) {
    return _mm256_sub_pd(_mm256_castsi256_pd(lanes64), _mm256_set1_pd(4503599627370496.0));
}

// Two pixels' sums of four frames, [p f0, p f1, q f0, q f1 | p f2, p f3, q f2, q f3]: each
// pixel's four lumas, frame by frame.
TZN_AVX2 void luma_of_pair(__m256i pair, __m256d& p, __m256d& q) {
    const __m256i magic = _mm256_set1_epi32(0x43300000);
    p = luma(to_double(_mm256_unpacklo_epi32(pair, magic)));
    q = luma(to_double(_mm256_unpackhi_epi32(pair, magic)));
}

// A sum's luma differs from the reference by at least 30/255 where the sum is at or above the
// pixel's high bound or below its low end. The luma and its rounded difference from the
// reference rise with the sum, so each bound is where the difference first (or last) passes,
// and the rounded products put it within a unit of the estimate: the sums either side settle it.
TZN_AVX2 __m256d difference(__m256d v, __m256d ref) {
    return _mm256_sub_pd(_mm256_div_pd(_mm256_mul_pd(v, _mm256_set1_pd(SCALE)), _mm256_set1_pd(255.0)), ref);
}

// Whole numbers in 0 ..= 2^32 - 1, less 2^31, fit a signed lane: the unsigned value with its
// sign bit flipped, for signed compares.
TZN_AVX2 __m128i flipped_u32(__m256d v) { return _mm256_cvtpd_epi32(_mm256_sub_pd(v, _mm256_set1_pd(2147483648.0))); }

TZN_AVX2 void change_bounds(const double* ref_luma, std::size_t n, std::uint32_t* high, std::uint32_t* low_end) {
    const __m256d k = _mm256_set1_pd(255.0 * 16777216.0), c30 = _mm256_set1_pd(30.0 / 255.0);
    const __m256d neg_c30 = _mm256_set1_pd(-30.0 / 255.0);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(4294967295.0);
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    for (std::size_t j = 0; j < n; j += 4) {
        const __m256d ref = _mm256_loadu_pd(ref_luma + j);
        // The least sum whose difference is at least +30/255: h - 1 fails, h + 2 passes.
        const __m256d h = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(ref, c30), k));
        const __m256d h_ok = _mm256_cmp_pd(difference(h, ref), c30, _CMP_GE_OQ);
        const __m256d h1_ok = _mm256_cmp_pd(difference(_mm256_add_pd(h, one), ref), c30, _CMP_GE_OQ);
        const __m256d hi = _mm256_blendv_pd(_mm256_blendv_pd(_mm256_add_pd(h, two), _mm256_add_pd(h, one), h1_ok), h, h_ok);
        // One past the greatest sum whose difference is at most -30/255: l - 1 passes, l + 2 fails.
        const __m256d l = _mm256_floor_pd(_mm256_mul_pd(_mm256_sub_pd(ref, c30), k));
        const __m256d l_ok = _mm256_cmp_pd(difference(l, ref), neg_c30, _CMP_LE_OQ);
        const __m256d l1_ok = _mm256_cmp_pd(difference(_mm256_add_pd(l, one), ref), neg_c30, _CMP_LE_OQ);
        const __m256d lo = _mm256_blendv_pd(_mm256_blendv_pd(l, _mm256_add_pd(l, one), l_ok), _mm256_add_pd(l, two), l1_ok);
        // No sum reaches 2^32 - 1 and none is below 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high + j), flipped_u32(_mm256_min_pd(_mm256_max_pd(hi, zero), top)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low_end + j), flipped_u32(_mm256_min_pd(_mm256_max_pd(lo, zero), top)));
    }
}

// Eight consecutive pixels of one frame, read from the four bytes before the first: their red
// and blue bytes, 2^24 times their luma, and that sum with its sign bit flipped for unsigned compares.
struct Weighted24 {
    __m256i r, b, v, vx;
};
TZN_AVX2 Weighted24 weighted24(const std::uint8_t* rgb) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb - 4));
    const __m256i r = _mm256_shuffle_epi8(px, _mm256_setr_epi8(4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1, 0, -1, -1,
                                                               -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1));
    const __m256i g = _mm256_shuffle_epi8(px, _mm256_setr_epi8(5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1, 1, -1, -1,
                                                               -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1));
    const __m256i b = _mm256_shuffle_epi8(px, _mm256_setr_epi8(6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1, 2, -1, -1,
                                                               -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1));
    const __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(WR24)),
                                                        _mm256_mullo_epi32(g, _mm256_set1_epi32(WG24))),
                                       _mm256_mullo_epi32(b, _mm256_set1_epi32(WB24)));
    const __m256i vx = _mm256_xor_si256(v, _mm256_set1_epi32(static_cast<int>(SIGN)));
    return {r, b, v, vx};
}

// Eight consecutive pixels of one frame, read from the four bytes before the first: 2^24 times
// the luma of each that is a flame (bright, warm and changed), else 0, whose luma is +0 and adds
// nothing to a sum that starts at +0.
TZN_AVX2 __m256i flame_luma24(const std::uint8_t* rgb, __m256i high, __m256i low_end) {
    const Weighted24 w = weighted24(rgb);
    const __m256i r = w.r, b = w.b, v = w.v, vx = w.vx;
    const __m256i bright = _mm256_cmpgt_epi32(vx, _mm256_set1_epi32(static_cast<int>((BRIGHT24 - 1) ^ SIGN)));
    const __m256i warm = _mm256_cmpgt_epi32(_mm256_sub_epi32(r, b), _mm256_set1_epi32(39));
    const __m256i unchanged = _mm256_andnot_si256(_mm256_cmpgt_epi32(low_end, vx), _mm256_cmpgt_epi32(high, vx));
    return _mm256_and_si256(v, _mm256_andnot_si256(unchanged, _mm256_and_si256(bright, warm)));
}

// The running sums (and counts) of the current cell stay in registers while its pixels follow
// one another.
template <bool COUNTS>
struct CellRun {
    double* column;
    double* count_column;
    std::size_t stride;
    std::uint16_t cell;
    __m256d acc, n;
};

// A flame's luma is at least 150/255, anything else +0: with counts each lane not zero counts one.
template <bool COUNTS>
TZN_AVX2 void add_to(CellRun<COUNTS>& run, std::uint16_t cell, __m256d v) {
    if (cell != run.cell) {
        _mm256_storeu_pd(run.column + run.cell * run.stride, run.acc);
        if constexpr (COUNTS) _mm256_storeu_pd(run.count_column + run.cell * run.stride, run.n);
        run.cell = cell;
        run.acc = _mm256_loadu_pd(run.column + cell * run.stride);
        if constexpr (COUNTS) run.n = _mm256_loadu_pd(run.count_column + cell * run.stride);
    }
    run.acc = _mm256_add_pd(run.acc, v);
    if constexpr (COUNTS)
        run.n = _mm256_add_pd(run.n, _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_UQ), _mm256_set1_pd(1.0)));
}

// Eight pixels' flame lumas of four frames, one vector a frame, added to their cells: frame-major
// rows of eight pixels become rows of two pixels' four frames.
template <bool COUNTS>
TZN_AVX2 void add_eight_pixels(CellRun<COUNTS>& run, const std::uint16_t* cells, __m256i v0, __m256i v1, __m256i v2, __m256i v3) {
    const __m256i t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpackhi_epi32(v0, v1);
    const __m256i t2 = _mm256_unpacklo_epi32(v2, v3), t3 = _mm256_unpackhi_epi32(v2, v3);
    __m256d y0, y1, y2, y3, y4, y5, y6, y7;
    luma_of_pair(_mm256_permute2x128_si256(t0, t2, 0x20), y0, y1);
    luma_of_pair(_mm256_permute2x128_si256(t1, t3, 0x20), y2, y3);
    luma_of_pair(_mm256_permute2x128_si256(t0, t2, 0x31), y4, y5);
    luma_of_pair(_mm256_permute2x128_si256(t1, t3, 0x31), y6, y7);
    add_to(run, cells[0], y0);
    add_to(run, cells[1], y1);
    add_to(run, cells[2], y2);
    add_to(run, cells[3], y3);
    add_to(run, cells[4], y4);
    add_to(run, cells[5], y5);
    add_to(run, cells[6], y6);
    add_to(run, cells[7], y7);
}

template <bool COUNTS>
[[gnu::target("avx2,fma")]] void add_sums(std::span<const std::uint8_t* const> frames, std::size_t first, std::size_t last,
                                          const std::uint16_t* cell_of, const double* ref_luma, double* sums,
                                          std::size_t stride, double* counts) {
    const std::size_t quads = frames.size() / 4 * 4;
    alignas(32) std::uint32_t high[BLOCK], low_end[BLOCK];
    for (std::size_t begin = first; begin < last; begin += BLOCK) {
        const std::size_t end = std::min(last, begin + BLOCK);
        change_bounds(ref_luma + begin, end - begin, high, low_end);
        for (std::size_t f = 0; f < quads; f += 4) {
            const std::uint8_t* const p0 = frames[f];
            const std::uint8_t* const p1 = frames[f + 1];
            const std::uint8_t* const p2 = frames[f + 2];
            const std::uint8_t* const p3 = frames[f + 3];
            CellRun<COUNTS> run{sums + f, counts + f, stride, cell_of[begin], _mm256_loadu_pd(sums + f + cell_of[begin] * stride),
                                COUNTS ? _mm256_loadu_pd(counts + f + cell_of[begin] * stride) : _mm256_setzero_pd()};
            for (std::size_t j = begin; j < end; j += 8) {
                const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(high + (j - begin)));
                const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_end + (j - begin)));
                const __m256i v0 = flame_luma24(p0 + 3 * j, hi, lo), v1 = flame_luma24(p1 + 3 * j, hi, lo);
                const __m256i v2 = flame_luma24(p2 + 3 * j, hi, lo), v3 = flame_luma24(p3 + 3 * j, hi, lo);
                add_eight_pixels(run, cell_of + j, v0, v1, v2, v3);
            }
            _mm256_storeu_pd(run.column + run.cell * stride, run.acc);
            if constexpr (COUNTS) _mm256_storeu_pd(run.count_column + run.cell * stride, run.n);
        }
    }
}

// One bit a pixel: a pixel is a flame where its masked sum is not zero, a flame's sum being at
// least 150 2^24.
[[gnu::target("avx2,fma")]] void flame_bits(std::span<const std::uint8_t* const> frames, std::size_t first, std::size_t last,
                                            const double* ref_luma, std::uint8_t* const* bits) {
    alignas(32) std::uint32_t high[BLOCK], low_end[BLOCK];
    for (std::size_t begin = first; begin < last; begin += BLOCK) {
        const std::size_t end = std::min(last, begin + BLOCK);
        change_bounds(ref_luma + begin, end - begin, high, low_end);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const std::uint8_t* const rgb = frames[f];
            std::uint8_t* const out = bits[f];
            for (std::size_t j = begin; j < end; j += 8) {
                const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(high + (j - begin)));
                const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_end + (j - begin)));
                const __m256i v = flame_luma24(rgb + 3 * j, hi, lo);
                const __m256i none = _mm256_cmpeq_epi32(v, _mm256_setzero_si256());
                out[j / 8] = static_cast<std::uint8_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(none)) & 0xFF);
            }
        }
    }
}

// Where a pixel's low end is at or below the bright bound, no bright sum is below it, and the
// three tests are one: warm, and the sum at or above the larger of its high bound and the bright
// bound. Bounds flipped as in `change_bounds`.
TZN_AVX2 __m256i flame_luma24_one_bound(const std::uint8_t* rgb, __m256i bound) {
    const Weighted24 w = weighted24(rgb);
    const __m256i r = w.r, b = w.b, v = w.v, vx = w.vx;
    // bound - 1 < vx, that is vx >= bound; the bound is above the bright one, so never the least.
    const __m256i above = _mm256_cmpgt_epi32(vx, _mm256_sub_epi32(bound, _mm256_set1_epi32(1)));
    const __m256i warm = _mm256_cmpgt_epi32(_mm256_sub_epi32(r, b), _mm256_set1_epi32(39));
    return _mm256_and_si256(v, _mm256_and_si256(above, warm));
}

// A quad's eight pixels, as the four vectors of two pixels' four frames `luma_of_pair` takes.
TZN_AVX2 void quad_pairs(const std::uint8_t* const* p, std::size_t j, bool two_sided, const std::uint32_t* high,
                         const std::uint32_t* low_end, const std::uint32_t* bound, __m256i out[4]) {
    __m256i v0, v1, v2, v3;
    if (two_sided) {
        const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));
        const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_end));
        v0 = flame_luma24(p[0] + 3 * j, hi, lo), v1 = flame_luma24(p[1] + 3 * j, hi, lo);
        v2 = flame_luma24(p[2] + 3 * j, hi, lo), v3 = flame_luma24(p[3] + 3 * j, hi, lo);
    } else {
        const __m256i bd = _mm256_load_si256(reinterpret_cast<const __m256i*>(bound));
        v0 = flame_luma24_one_bound(p[0] + 3 * j, bd), v1 = flame_luma24_one_bound(p[1] + 3 * j, bd);
        v2 = flame_luma24_one_bound(p[2] + 3 * j, bd), v3 = flame_luma24_one_bound(p[3] + 3 * j, bd);
    }
    const __m256i t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpackhi_epi32(v0, v1);
    const __m256i t2 = _mm256_unpacklo_epi32(v2, v3), t3 = _mm256_unpackhi_epi32(v2, v3);
    out[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    out[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    out[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    out[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// add_sums<false> with the one-bound test for each eight pixels whose low ends all allow it.
[[gnu::target("avx2,fma")]] void add_sums_bounded(std::span<const std::uint8_t* const> frames, std::size_t first, std::size_t last,
                                                  const std::uint16_t* cell_of, const double* ref_luma, double* sums,
                                                  std::size_t stride) {
    const std::size_t quads = frames.size() / 4 * 4;
    alignas(32) std::uint32_t high[BLOCK], low_end[BLOCK], bound[BLOCK];
    // Per eight pixels: whether one of them has a low end above the bright bound.
    std::uint8_t two_sided[BLOCK / 8];
    const __m256i bright = _mm256_set1_epi32(static_cast<int>(BRIGHT24 ^ SIGN));
    for (std::size_t begin = first; begin < last; begin += BLOCK) {
        const std::size_t end = std::min(last, begin + BLOCK);
        change_bounds(ref_luma + begin, end - begin, high, low_end);
        for (std::size_t i = 0; i < end - begin; i += 8) {
            const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(high + i));
            const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_end + i));
            _mm256_store_si256(reinterpret_cast<__m256i*>(bound + i), _mm256_max_epi32(hi, bright));
            two_sided[i / 8] = static_cast<std::uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(lo, bright))) != 0);
        }
        // Two quads a step: each quad's sums are a chain of additions of their own, so the two
        // chains overlap.
        const std::size_t pairs = frames.size() / 8 * 8;
        for (std::size_t f = 0; f < pairs; f += 8) {
            std::uint16_t cell = cell_of[begin];
            __m256d a0 = _mm256_loadu_pd(sums + f + cell * stride), a1 = _mm256_loadu_pd(sums + f + 4 + cell * stride);
            for (std::size_t j = begin; j < end; j += 8) {
                const std::size_t i = j - begin;
                __m256i q0[4], q1[4];
                quad_pairs(frames.data() + f, j, two_sided[i / 8] != 0, high + i, low_end + i, bound + i, q0);
                quad_pairs(frames.data() + f + 4, j, two_sided[i / 8] != 0, high + i, low_end + i, bound + i, q1);
                for (int k = 0; k < 4; ++k) {
                    __m256d x0, x1, y0, y1;
                    luma_of_pair(q0[k], x0, x1);
                    luma_of_pair(q1[k], y0, y1);
                    const std::uint16_t c0 = cell_of[j + 2 * static_cast<std::size_t>(k)];
                    const std::uint16_t c1 = cell_of[j + 2 * static_cast<std::size_t>(k) + 1];
                    if (c0 != cell) {
                        _mm256_storeu_pd(sums + f + cell * stride, a0), _mm256_storeu_pd(sums + f + 4 + cell * stride, a1);
                        cell = c0;
                        a0 = _mm256_loadu_pd(sums + f + cell * stride), a1 = _mm256_loadu_pd(sums + f + 4 + cell * stride);
                    }
                    a0 = _mm256_add_pd(a0, x0), a1 = _mm256_add_pd(a1, y0);
                    if (c1 != cell) {
                        _mm256_storeu_pd(sums + f + cell * stride, a0), _mm256_storeu_pd(sums + f + 4 + cell * stride, a1);
                        cell = c1;
                        a0 = _mm256_loadu_pd(sums + f + cell * stride), a1 = _mm256_loadu_pd(sums + f + 4 + cell * stride);
                    }
                    a0 = _mm256_add_pd(a0, x1), a1 = _mm256_add_pd(a1, y1);
                }
            }
            _mm256_storeu_pd(sums + f + cell * stride, a0), _mm256_storeu_pd(sums + f + 4 + cell * stride, a1);
        }
        for (std::size_t f = pairs; f < quads; f += 4) {
            const std::uint8_t* const p0 = frames[f];
            const std::uint8_t* const p1 = frames[f + 1];
            const std::uint8_t* const p2 = frames[f + 2];
            const std::uint8_t* const p3 = frames[f + 3];
            CellRun<false> run{sums + f, nullptr, stride, cell_of[begin], _mm256_loadu_pd(sums + f + cell_of[begin] * stride),
                               _mm256_setzero_pd()};
            for (std::size_t j = begin; j < end; j += 8) {
                __m256i v0, v1, v2, v3;
                if (two_sided[(j - begin) / 8] != 0) {
                    const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(high + (j - begin)));
                    const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_end + (j - begin)));
                    v0 = flame_luma24(p0 + 3 * j, hi, lo), v1 = flame_luma24(p1 + 3 * j, hi, lo);
                    v2 = flame_luma24(p2 + 3 * j, hi, lo), v3 = flame_luma24(p3 + 3 * j, hi, lo);
                } else {
                    const __m256i bd = _mm256_load_si256(reinterpret_cast<const __m256i*>(bound + (j - begin)));
                    v0 = flame_luma24_one_bound(p0 + 3 * j, bd), v1 = flame_luma24_one_bound(p1 + 3 * j, bd);
                    v2 = flame_luma24_one_bound(p2 + 3 * j, bd), v3 = flame_luma24_one_bound(p3 + 3 * j, bd);
                }
                add_eight_pixels(run, cell_of + j, v0, v1, v2, v3);
            }
            _mm256_storeu_pd(run.column + run.cell * stride, run.acc);
        }
    }
}

#undef TZN_AVX2

}  // namespace

void add_flame_sums_bounded_avx2(std::span<const std::uint8_t* const> frames, std::size_t begin, std::size_t end,
                                 const std::uint16_t* cell_of, const double* ref_luma, double* sums, std::size_t stride) {
    add_sums_bounded(frames, begin, end, cell_of, ref_luma, sums, stride);
}

void flame_bits_avx2(std::span<const std::uint8_t* const> frames, std::size_t begin, std::size_t end, const double* ref_luma,
                     std::uint8_t* const* bits) {
    flame_bits(frames, begin, end, ref_luma, bits);
}

void add_flame_sums_avx2(std::span<const std::uint8_t* const> frames, std::size_t begin, std::size_t end,
                         const std::uint16_t* cell_of, const double* ref_luma, double* sums, std::size_t stride, double* counts) {
    if (counts != nullptr)
        add_sums<true>(frames, begin, end, cell_of, ref_luma, sums, stride, counts);
    else
        add_sums<false>(frames, begin, end, cell_of, ref_luma, sums, stride, nullptr);
}

bool avx2_supported() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#else
void add_flame_sums_bounded_avx2(std::span<const std::uint8_t* const>, std::size_t, std::size_t, const std::uint16_t*,
                                 const double*, double*, std::size_t) {}

void flame_bits_avx2(std::span<const std::uint8_t* const>, std::size_t, std::size_t, const double*, std::uint8_t* const*) {}

void add_flame_sums_avx2(std::span<const std::uint8_t* const>, std::size_t, std::size_t, const std::uint16_t*, const double*,
                         double*, std::size_t, double*) {}

bool avx2_supported() { return false; }
#endif

}  // namespace client::scene_harness::flame_series_detail
