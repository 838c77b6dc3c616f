#include "client/materials/block_face_uv_avx2.hpp"

#include <algorithm>
#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace client::materials::face_uv_detail {

#if defined(__x86_64__)
namespace {

// Eight points at a time, one per lane, with the one-point mapping's operations in its order
// (so the same bits). Every function here is built for AVX2 and inlined into the loop.
#define TZN_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

static_assert(sizeof(FacePoint) == 36 && alignof(FacePoint) == 4, "a point is nine words");
static_assert(sizeof(FaceUv) == 8, "a result is two words");

TZN_AVX2 __m256i u32(std::uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }
TZN_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
TZN_AVX2 __m256i mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
TZN_AVX2 __m256i fold(__m256i x) { return _mm256_xor_si256(x, _mm256_srli_epi32(x, 16)); }

TZN_AVX2 __m256 unit(__m256i h) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(h, 8)), _mm256_set1_ps(1.0f / 16777216.0f));
}

TZN_AVX2 __m256i pcg(__m256i x) {
    const __m256i state = add(mul(x, u32(FACE_PCG_MUL)), u32(FACE_PCG_INC));
    const __m256i shift = add(_mm256_srli_epi32(state, 28), u32(4u));
    const __m256i word = mul(_mm256_xor_si256(_mm256_srlv_epi32(state, shift), state), u32(FACE_PCG_WORD));
    return _mm256_xor_si256(_mm256_srli_epi32(word, 22), word);
}

// floor per lane where |x| < 2^31: truncate, and step down where that went up.
TZN_AVX2 __m256i floor_in_range(__m256 x) {
    const __m256i t = _mm256_cvttps_epi32(x);
    return add(t, _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_cvtepi32_ps(t), _CMP_LT_OQ)));
}

// All ones where |x| < 2^31 (so not where x is not a number): where floor_in_range holds.
TZN_AVX2 __m256 in_range(__m256 x) {
    const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(u32(0x7FFFFFFFu)));
    return _mm256_cmp_ps(magnitude, _mm256_set1_ps(2147483648.0f), _CMP_LT_OQ);
}

// Four words of points i and i + 4 at byte offset `at`: the low half holds point i's.
TZN_AVX2 __m256i pair(const char* bytes, int i, int at) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 36 * i + at));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 36 * (i + 4) + at));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Rows to columns in each half.
TZN_AVX2 void transpose(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i ab_lo = _mm256_unpacklo_epi32(a, b), ab_hi = _mm256_unpackhi_epi32(a, b);
    const __m256i cd_lo = _mm256_unpacklo_epi32(c, d), cd_hi = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(ab_lo, cd_lo);
    b = _mm256_unpackhi_epi64(ab_lo, cd_lo);
    c = _mm256_unpacklo_epi64(ab_hi, cd_hi);
    d = _mm256_unpackhi_epi64(ab_hi, cd_hi);
}

struct Layer {
    __m256 scale;
    bool flip;
    std::uint32_t columns, rows;
};

// A block of points goes through the mapping in steps, each over all its groups of eight: one
// group's chain of dependent multiplies is longer than the processor's window of instructions
// in flight, and short steps let it overlap the groups instead.
constexpr std::size_t GROUPS = 16;

struct Block {
    __m256i plane[GROUPS], face[GROUPS], hu[GROUPS], hv[GROUPS], iu[GROUPS], iv[GROUPS];
    __m256i p[GROUPS], q[GROUPS], w[GROUPS];
    __m256 U[GROUPS], V[GROUPS];
};

// The plane index, the face id and the face-local coordinates; false where a point needs the
// general path (a plane out of the integers' range, not a number, or a normal beyond -1..2).
TZN_AVX2 bool face_geometry(const FacePoint* in, Block& b, std::size_t g) {
    // A point is nine words: (x y z nx), (ny nz cx cy) and cz, the last read as the top
    // word of (nz cx cy cz).
    const auto* bytes = reinterpret_cast<const char*>(in);
    __m256i w[4], s[4], t[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = pair(bytes, i, 0);
        s[i] = pair(bytes, i, 16);
        t[i] = pair(bytes, i, 20);
    }
    transpose(w[0], w[1], w[2], w[3]);
    transpose(s[0], s[1], s[2], s[3]);
    const __m256 px = _mm256_castsi256_ps(w[0]), py = _mm256_castsi256_ps(w[1]), pz = _mm256_castsi256_ps(w[2]);
    const __m256i nxi = w[3], nyi = s[0], nzi = s[1], cx = s[2], cy = s[3];
    const __m256i czi = _mm256_unpackhi_epi64(_mm256_unpackhi_epi32(t[0], t[1]), _mm256_unpackhi_epi32(t[2], t[3]));

    const __m256 nx = _mm256_cvtepi32_ps(nxi), ny = _mm256_cvtepi32_ps(nyi), nz = _mm256_cvtepi32_ps(nzi);
    const __m256 along = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(px, nx), _mm256_mul_ps(py, ny)), _mm256_mul_ps(pz, nz));
    const __m256 plane_f = _mm256_add_ps(along, _mm256_set1_ps(0.5f));
    b.plane[g] = floor_in_range(plane_f);
    // With every normal word in -1..2 the face id's float sum (2 ny + nx) + 3 nz is exact, so
    // it is that sum in integers.
    const __m256i one = u32(1u);
    const __m256i small = _mm256_or_si256(_mm256_or_si256(add(nxi, one), add(nyi, one)), add(nzi, one));
    const __m256i normals_small = _mm256_cmpeq_epi32(_mm256_and_si256(small, u32(~3u)), _mm256_setzero_si256());
    b.face[g] = add(add(_mm256_slli_epi32(nyi, 1), nxi), add(_mm256_slli_epi32(nzi, 1), nzi));

    const __m256i window = u32(FACE_WINDOW_MASK);
    const __m256 lx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(_mm256_and_si256(cx, window)));
    const __m256 ly = _mm256_sub_ps(py, _mm256_cvtepi32_ps(_mm256_and_si256(cy, window)));
    const __m256 lz = _mm256_sub_ps(pz, _mm256_cvtepi32_ps(_mm256_and_si256(czi, window)));
    const __m256 minus_ly = _mm256_xor_ps(ly, _mm256_set1_ps(-0.0f));
    const __m256 not_x = _mm256_castsi256_ps(_mm256_cmpeq_epi32(nxi, _mm256_setzero_si256()));
    const __m256 y_face = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(nyi, _mm256_setzero_si256())), not_x);
    // blendv takes the second operand where the mask's top bit is set.
    b.U[g] = _mm256_blendv_ps(lz, lx, not_x);
    b.V[g] = _mm256_blendv_ps(minus_ly, lz, y_face);
    return _mm256_movemask_ps(_mm256_and_ps(in_range(plane_f), _mm256_castsi256_ps(normals_small))) == 0xFF;
}

// The plane hashes, and for tiled layers the block's place in the face plane beside them.
template <bool Tiled>
TZN_AVX2 bool plane_hashes(Block& b, std::size_t g) {
    const __m256i plane = b.plane[g], face = b.face[g];
    b.hu[g] = pcg(_mm256_xor_si256(mul(face, u32(FACE_MIX_A)), mul(plane, u32(FACE_MIX_B))));
    b.hv[g] = pcg(_mm256_xor_si256(mul(plane, u32(FACE_MIX_A)), add(mul(face, u32(FACE_MIX_B)), u32(FACE_MIX_C))));
    if constexpr (Tiled) {
        b.iu[g] = floor_in_range(b.U[g]);
        b.iv[g] = floor_in_range(b.V[g]);
        return _mm256_movemask_ps(_mm256_and_ps(in_range(b.U[g]), in_range(b.V[g]))) == 0xFF;
    }
    return true;
}

// The hash of the per-block variation, with k the plane hash's 24 bits.
TZN_AVX2 void block_hash(Block& b, std::size_t g) {
    const __m256i a = u32(FACE_LCG_A), c = u32(FACE_LCG_C);
    const __m256i k = _mm256_srli_epi32(b.hu[g], 8);
    const __m256i ka = mul(k, a), ka_c = add(ka, c), iva = mul(b.iv[g], a);
    const __m256i x = add(add(mul(b.iu[g], a), mul(add(iva, c), ka_c)), c);
    const __m256i y = add(add(iva, mul(ka_c, x)), c);
    const __m256i z = add(add(ka, mul(y, x)), c);
    const __m256i fz = fold(z), fy = fold(y);
    const __m256i p = add(mul(fz, fy), fold(x));
    const __m256i q = add(mul(p, fz), fy);
    b.p[g] = p;
    b.q[g] = q;
    b.w[g] = add(mul(p, q), fz);
}

template <bool Tiled>
TZN_AVX2 void finish(const Block& b, std::size_t g, const Layer& layer, FaceUv* out) {
    __m256 u = _mm256_add_ps(_mm256_mul_ps(b.U[g], layer.scale), unit(b.hu[g]));
    __m256 v = _mm256_add_ps(_mm256_mul_ps(b.V[g], layer.scale), unit(b.hv[g]));
    if constexpr (Tiled) {
        __m256 r = unit(b.p[g]);
        if (layer.columns != 0) {
            const __m256 columns = _mm256_set1_ps(static_cast<float>(layer.columns));
            // r * columns lies in [0, 256): truncating is the floor.
            r = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(r, columns))), columns);
        }
        const __m256 shift = layer.rows != 0 ? _mm256_setzero_ps() : unit(b.q[g]);
        if (layer.flip) {
            u = _mm256_xor_ps(u, _mm256_castsi256_ps(_mm256_andnot_si256(b.w[g], u32(0x80000000u))));
        }
        u = _mm256_add_ps(u, r);
        v = _mm256_add_ps(v, shift);
    }
    // (u v) pairs of points 0 1 4 5 and 2 3 6 7.
    const __m256 lo = _mm256_unpacklo_ps(u, v), hi = _mm256_unpackhi_ps(u, v);
    auto* words = reinterpret_cast<float*>(out);
    _mm256_storeu_ps(words, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(words + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

template <bool Tiled>
[[gnu::target("avx2")]] std::size_t map_blocks(std::span<const FacePoint> points, float scale, std::uint32_t flags,
                                                std::span<FaceUv> out) {
    const Layer layer{_mm256_set1_ps(scale), (flags & LAYER_FLAG_FLIP) != 0, (flags >> 8u) & 0xFFu,
                      (flags >> 16u) & 0xFFu};
    Block b;
    std::size_t i = 0;
    while (i + 8 <= points.size()) {
        const std::size_t groups = std::min(GROUPS, (points.size() - i) / 8);
        std::uint32_t general = 0;  // the groups for the one-point mapping
        for (std::size_t g = 0; g < groups; ++g) {
            general |= face_geometry(points.data() + i + 8 * g, b, g) ? 0u : 1u << g;
        }
        for (std::size_t g = 0; g < groups; ++g) general |= plane_hashes<Tiled>(b, g) ? 0u : 1u << g;
        if constexpr (Tiled) {
            for (std::size_t g = 0; g < groups; ++g) block_hash(b, g);
        }
        for (std::size_t g = 0; g < groups; ++g) finish<Tiled>(b, g, layer, out.data() + i + 8 * g);
        for (; general != 0; general &= general - 1) {
            const std::size_t first = i + 8 * static_cast<std::size_t>(std::countr_zero(general));
            for (std::size_t j = first; j < first + 8; ++j) out[j] = block_face_uv(points[j], scale, flags);
        }
        i += 8 * groups;
    }
    return i;
}

#undef TZN_AVX2

}  // namespace

std::size_t map_span_avx2(std::span<const FacePoint> points, float scale, std::uint32_t flags, std::span<FaceUv> out) {
    return (flags & LAYER_FLAG_TILED) != 0 ? map_blocks<true>(points, scale, flags, out)
                                           : map_blocks<false>(points, scale, flags, out);
}

bool avx2_supported() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#else
std::size_t map_span_avx2(std::span<const FacePoint>, float, std::uint32_t, std::span<FaceUv>) { return 0; }

bool avx2_supported() { return false; }
#endif

}  // namespace client::materials::face_uv_detail
