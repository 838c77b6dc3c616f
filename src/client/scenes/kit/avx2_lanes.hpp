#pragma once
// What the checks' eight-ray walks share: whether the processor has AVX2 (the walks keep a scalar
// path for those without), and the moves between lanes and arrays they make on every step.
#if defined(__x86_64__)
#include <cmath>
#include <cstdint>
#include <limits>

#include <immintrin.h>

#include <glm/glm.hpp>

#include "client/scenes/kit/grid_walk.hpp"

namespace client::scenes::kit {

inline bool ray_setup_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_i(const std::int32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store_i(std::int32_t* p, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}
// All ones in the lanes whose bit is set; made in registers, since eight ints written one by one
// and read back as a vector stall the read.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lane_mask(int bits) {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bit), bit);
}

// Eight packed vec3s as their x, y and z lanes. Three loads and moves between lanes: written
// apart into arrays and read back as vectors, each read waited for the writes to land.
[[gnu::target("avx2"), gnu::always_inline]] inline void load_xyz8(const glm::vec3* v, __m256& x, __m256& y, __m256& z) {
    static_assert(sizeof(glm::vec3) == 3 * sizeof(float));
    const float* f = &v[0].x;
    // m0 = x0 y0 z0 x1 y1 z1 x2 y2, m1 = z2 x3 y3 z3 x4 y4 z4 x5, m2 = y5 z5 x6 y6 z6 x7 y7 z7.
    const __m256 m0 = _mm256_loadu_ps(f), m1 = _mm256_loadu_ps(f + 8), m2 = _mm256_loadu_ps(f + 16);
    x = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0b10010010), m2, 0b00100100),
                                 _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    y = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0b00100100), m2, 0b01001001),
                                 _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    z = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(m0, m1, 0b01001001), m2, 0b10010010),
                                 _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// start_walk of eight rays from one origin, lane by lane the same operations (IEEE square roots,
// divisions, products and sums are rounded alike in any width): per axis and lane the unit
// direction, the distance to the next boundary and between boundaries, and the origin's cell,
// which all share. The lanes whose walk starts, a bit each; the others' values mean nothing.
[[gnu::target("avx2")]] inline int start_eight(glm::vec3 origin, const glm::vec3* directions, float limit, float (&d)[3][8],
                                               float (&next)[3][8], float (&delta)[3][8], std::int32_t (&cell)[3]) {
    __m256 x, y, z;
    load_xyz8(directions, x, y, z);
    const __m256 len2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
    const __m256 len = _mm256_sqrt_ps(len2);
    const bool shared_ok = std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z) && std::isfinite(limit);
    const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(len2, _mm256_setzero_ps(), _CMP_GT_OQ),
                                    _mm256_cmp_ps(len, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ));
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int a = 0; a < 3; ++a) {
        cell[a] = floor_cell(origin[a]);
        const __m256 da = _mm256_div_ps(a == 0 ? x : a == 1 ? y : z, len);
        // Heading up the distance to the next boundary is (cell + 1 - origin) / d, heading down
        // (origin - cell) / -d: either is its numerator over |d|, one division.
        const __m256 pos = _mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_GT_OQ), neg = _mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_LT_OQ);
        const __m256 size = _mm256_andnot_ps(sign, da);
        const __m256 towards = _mm256_blendv_ps(_mm256_set1_ps(origin[a] - static_cast<float>(cell[a])),
                                                _mm256_set1_ps(static_cast<float>(cell[a]) + 1.0f - origin[a]), pos);
        const __m256 n = _mm256_blendv_ps(inf, _mm256_div_ps(towards, size), _mm256_or_ps(pos, neg));
        const __m256 nonzero = _mm256_cmp_ps(da, _mm256_setzero_ps(), _CMP_NEQ_UQ);
        const __m256 dl = _mm256_blendv_ps(inf, _mm256_div_ps(_mm256_set1_ps(1.0f), size), nonzero);
        _mm256_store_ps(d[a], da);
        _mm256_store_ps(next[a], n);
        _mm256_store_ps(delta[a], dl);
    }
    return shared_ok ? _mm256_movemask_ps(ok) : 0;
}

}  // namespace client::scenes::kit
#endif
