#include "client/scene_harness/fire_flame_series_avx2.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace client::scene_harness::flame_series_detail {

#if defined(__x86_64__)
namespace {

#define TZN_AVX2 [[gnu::target("avx2,fma"), gnu::always_inline]] inline

// A few hundred pixels' samples of all the frames stay in the near caches while the frames are
// walked four at a time.
constexpr std::size_t BLOCK = 1024;

// The weights are single-precision values, so R WR + G WG + B WB is exact in a double (its bits
// span 2^8 down to 2^-27) however it is added up. The quotient by 255 is the rounded one: q0 is
// within an ulp of it and one residual step with the rounded reciprocal lands on it, for every
// sum three bytes make.
TZN_AVX2 __m256d luma(__m128i r, __m128i g, __m128i b) {
    const __m256d s = _mm256_fmadd_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(static_cast<double>(0.0722f)),
                                      _mm256_fmadd_pd(_mm256_cvtepi32_pd(g), _mm256_set1_pd(static_cast<double>(0.7152f)),
                                                      _mm256_mul_pd(_mm256_cvtepi32_pd(r), _mm256_set1_pd(static_cast<double>(0.2126f)))));
    const __m256d inv = _mm256_set1_pd(1.0 / 255.0);
    const __m256d q0 = _mm256_mul_pd(s, inv);
    return _mm256_fmadd_pd(_mm256_fnmadd_pd(q0, _mm256_set1_pd(255.0), s), inv, q0);
}

// Four consecutive pixels of one frame: the luma of each that is a flame against its reference,
// else +0 (which adds nothing to a sum that starts at +0).
TZN_AVX2 __m256d flame_luma(const std::uint8_t* rgb, __m256d ref) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    const __m128i r = _mm_shuffle_epi8(px, _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1));
    const __m128i g = _mm_shuffle_epi8(px, _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1));
    const __m128i b = _mm_shuffle_epi8(px, _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1));
    const __m128i warm = _mm_cmpgt_epi32(_mm_sub_epi32(r, b), _mm_set1_epi32(39));
    const __m256d y = luma(r, g, b);
    const __m256d bright = _mm256_cmp_pd(y, _mm256_set1_pd(150.0 / 255.0), _CMP_GE_OQ);
    const __m256d d = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(y, ref));
    const __m256d changed = _mm256_cmp_pd(d, _mm256_set1_pd(30.0 / 255.0), _CMP_GE_OQ);
    const __m256d flame = _mm256_and_pd(_mm256_and_pd(bright, changed), _mm256_castsi256_pd(_mm256_cvtepi32_epi64(warm)));
    return _mm256_and_pd(flame, y);
}

// Rows of four frames of four pixels become each pixel's four frames.
TZN_AVX2 void transpose(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d ab_lo = _mm256_unpacklo_pd(a, b), ab_hi = _mm256_unpackhi_pd(a, b);
    const __m256d cd_lo = _mm256_unpacklo_pd(c, d), cd_hi = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x20);
    b = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x20);
    c = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x31);
    d = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x31);
}

// The running sums of the current cell stay in a register while its pixels follow one another.
struct CellRun {
    double* column;
    std::size_t stride;
    std::uint16_t cell;
    __m256d acc;
};

TZN_AVX2 void add_to(CellRun& run, std::uint16_t cell, __m256d v) {
    if (cell != run.cell) {
        _mm256_storeu_pd(run.column + run.cell * run.stride, run.acc);
        run.cell = cell;
        run.acc = _mm256_loadu_pd(run.column + cell * run.stride);
    }
    run.acc = _mm256_add_pd(run.acc, v);
}

[[gnu::target("avx2,fma")]] void add_sums(std::span<const std::uint8_t* const> frames, std::size_t pixels,
                                          const std::uint16_t* cell_of, const double* ref_luma, double* sums,
                                          std::size_t stride) {
    const std::size_t quads = frames.size() / 4 * 4;
    for (std::size_t begin = 0; begin < pixels; begin += BLOCK) {
        const std::size_t end = std::min(pixels, begin + BLOCK);
        for (std::size_t f = 0; f < quads; f += 4) {
            const std::uint8_t* const p0 = frames[f];
            const std::uint8_t* const p1 = frames[f + 1];
            const std::uint8_t* const p2 = frames[f + 2];
            const std::uint8_t* const p3 = frames[f + 3];
            CellRun run{sums + f, stride, cell_of[begin], _mm256_loadu_pd(sums + f + cell_of[begin] * stride)};
            for (std::size_t j = begin; j < end; j += 4) {
                const __m256d ref = _mm256_loadu_pd(ref_luma + j);
                __m256d a = flame_luma(p0 + 3 * j, ref);
                __m256d b = flame_luma(p1 + 3 * j, ref);
                __m256d c = flame_luma(p2 + 3 * j, ref);
                __m256d d = flame_luma(p3 + 3 * j, ref);
                transpose(a, b, c, d);
                add_to(run, cell_of[j], a);
                add_to(run, cell_of[j + 1], b);
                add_to(run, cell_of[j + 2], c);
                add_to(run, cell_of[j + 3], d);
            }
            _mm256_storeu_pd(run.column + run.cell * stride, run.acc);
        }
    }
}

#undef TZN_AVX2

}  // namespace

void add_flame_sums_avx2(std::span<const std::uint8_t* const> frames, std::size_t pixels, const std::uint16_t* cell_of,
                         const double* ref_luma, double* sums, std::size_t stride) {
    add_sums(frames, pixels, cell_of, ref_luma, sums, stride);
}

bool avx2_supported() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#else
void add_flame_sums_avx2(std::span<const std::uint8_t* const>, std::size_t, const std::uint16_t*, const double*, double*,
                         std::size_t) {}

bool avx2_supported() { return false; }
#endif

}  // namespace client::scene_harness::flame_series_detail
