#pragma once
// Where a point on a block face falls in its layer's texture, as the chunk shader maps it
// (common/block_face_uv.glsl, bit for bit): each face plane has its own random offset,
// and tiled layers shift and flip each block. The checks that compare captures with
// layer textures call it.
//
// The one-point mapping is inline so that a caller's loop keeps it in registers; the span
// form maps four points at a time, one per vector lane (eight where the processor has AVX2),
// and gives the same bits.
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "base/numeric.hpp"
#include "client/materials/block_face_constants.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace client::materials {

struct FaceUv {
    float u = 0.0f;
    float v = 0.0f;
    friend bool operator==(const FaceUv&, const FaceUv&) = default;
};

// One point to map: on the face, in world blocks; the face's unit normal; the block's cell.
struct FacePoint {
    std::array<float, 3> point;
    std::array<std::int32_t, 3> normal;
    std::array<std::int32_t, 3> cell;
};

namespace face_uv_detail {

inline std::uint32_t pcg(std::uint32_t x) {
    const std::uint32_t state = x * FACE_PCG_MUL + FACE_PCG_INC;
    const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * FACE_PCG_WORD;
    return (word >> 22u) ^ word;
}

// The top 24 bits as a fraction in [0, 1).
inline float unit(std::uint32_t h) { return static_cast<float>(h >> 8u) * (1.0f / 16777216.0f); }

inline std::uint32_t fold(std::uint32_t x) { return x ^ (x >> 16u); }

// floor(x) as a saturating integer (not-a-number gives 0) without a library call or a branch
// on the sign: the usual range truncates and steps down where that went up; only the rest
// takes the general path.
inline std::int32_t floor_int(float x) {
    if (x > -2147483648.0f && x < 2147483648.0f) [[likely]] {
        const auto t = static_cast<std::int32_t>(x);
        return t - static_cast<std::int32_t>(static_cast<float>(t) > x);
    }
    return base::saturating_cast<std::int32_t>(x);
}

// The block's hash words for its shift (p, q) and flip (w), from the block's cell (iu, iv) on
// the face and k, the plane hash's 24 bits. The steps share their products (iv a + c and
// k a + c each appear twice), which wrapping arithmetic allows.
struct TileHash {
    std::uint32_t p, q, w;
};
inline TileHash tile_hash(std::uint32_t iu, std::uint32_t iv, std::uint32_t k) {
    constexpr std::uint32_t a = FACE_LCG_A, c = FACE_LCG_C;
    const std::uint32_t K = k * a + c, t = iv * a + c;
    const std::uint32_t x = iu * a + t * K + c;
    const std::uint32_t y = K * x + t;
    const std::uint32_t z = y * x + K;
    const std::uint32_t fz = fold(z), fy = fold(y);
    const std::uint32_t p = fz * fy + fold(x);
    const std::uint32_t q = p * fz + fy;
    return {p, q, p * q + fz};
}

// The per-block shift and flip, with k the plane hash's 24 bits.
inline FaceUv tile_shift(std::uint32_t flags, float U, float V, float u, float v, std::uint32_t k) {
    const auto [p, q, w] =
        tile_hash(static_cast<std::uint32_t>(floor_int(U)), static_cast<std::uint32_t>(floor_int(V)), k);
    float r = unit(p);
    const std::uint32_t columns = (flags >> 8u) & 0xFFu, rows = (flags >> 16u) & 0xFFu;
    // r * columns lies in [0, 256): truncating is the floor.
    if (columns != 0) [[unlikely]] {
        r = static_cast<float>(static_cast<std::int32_t>(r * static_cast<float>(columns))) / static_cast<float>(columns);
    }
    const float s = rows != 0 ? 0.0f : unit(q);
    // A flip where the hash's fraction is below one half, that is where its top bit is clear:
    // u * -1 is u with its sign bit turned, without a branch the hash would mispredict.
    const std::uint32_t flip = (flags & LAYER_FLAG_FLIP) != 0 ? (~w & 0x80000000u) : 0u;
    const float uf = std::bit_cast<float>(std::bit_cast<std::uint32_t>(u) ^ flip);
    return {uf + r, v + s};
}

// Any normal and any point, the mapping's every step as written: where the inline form's
// shortcuts do not hold.
[[gnu::cold]] FaceUv block_face_uv_general(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                                           const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags);

#if defined(__SSE2__)
// Per face (x, y, z, each positive then negative) the words the plane index is mixed with, as
// the lanes the hashes take: face id * FACE_MIX_A and face id * FACE_MIX_B + FACE_MIX_C.
struct alignas(16) FaceWords {
    std::uint32_t lane[4];
};
inline constexpr std::array<FaceWords, 6> FACE_WORDS = [] {
    std::array<FaceWords, 6> words{};
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t face = (i % 2 == 0 ? 1u : ~0u) * (i / 2 + 1);
        words[i] = {{face * FACE_MIX_A, 0, face * FACE_MIX_B + FACE_MIX_C, 0}};
    }
    return words;
}();

// The PCG hash of lanes 0 and 2 (lanes 1 and 3 are left over and never read), with the
// baseline's 32 x 32 -> 64 bit multiply of the even lanes. The per-lane shift is two shifts of
// the whole register, each by one lane's count, joined.
[[gnu::always_inline]] inline __m128i pcg_even(__m128i x) {
    const auto k = [](std::uint32_t c) { return _mm_set1_epi32(static_cast<int>(c)); };
    const __m128i state = _mm_add_epi32(_mm_mul_epu32(x, k(FACE_PCG_MUL)), k(FACE_PCG_INC));
    const __m128i count = _mm_add_epi32(_mm_srli_epi32(state, 28), k(4u));
    const __m128i first = _mm_srl_epi32(state, _mm_and_si128(count, _mm_setr_epi32(-1, 0, 0, 0)));
    const __m128i third = _mm_srl_epi32(state, _mm_unpackhi_epi32(count, _mm_setzero_si128()));
    const __m128i shifted = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(third), _MM_SHUFFLE(3, 2, 1, 0)));
    const __m128i word = _mm_mul_epu32(_mm_xor_si128(shifted, state), k(FACE_PCG_WORD));
    return _mm_xor_si128(_mm_srli_epi32(word, 22), word);
}

[[gnu::always_inline]] inline FaceUv low_pair(__m128 uv) {
    return {_mm_cvtss_f32(uv), _mm_cvtss_f32(_mm_shuffle_ps(uv, uv, _MM_SHUFFLE(1, 1, 1, 1)))};
}
#endif

}  // namespace face_uv_detail

// point: on the face, in world blocks; normal: the face's unit normal; cell: the block's cell;
// scale: the layer's uv scale; flags: the layer's flags.
//
// A unit axis normal and finite coordinates across it (every face a caller meets) take a short
// path with the same bits: the dot product is the point's one coordinate along the axis, its
// sign turned for a negative normal (the products with 0 add only zeros, and the sign of a zero
// sum is lost in the + 0.5), and the face id's products with the mixing constants are fixed
// per face. Where the processor has SSE2 the floors of the plane and of (U, V) share one
// register, and so do the two plane hashes. Everything else takes the general path.
inline FaceUv block_face_uv(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                            const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags) {
    using namespace face_uv_detail;
    const auto local = [&](int i) {
        return point[i] - static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(cell[i]) & FACE_WINDOW_MASK));
    };
    std::int32_t n, others;
    unsigned axis;
    float along, U, V;
    if (normal[0] != 0) {
        n = normal[0], others = normal[1] | normal[2], axis = 0;
        along = point[0], U = local(2), V = -local(1);
    } else if (normal[1] != 0) {
        n = normal[1], others = normal[2], axis = 1;
        along = point[1], U = local(0), V = local(2);
    } else {
        n = normal[2], others = 0, axis = 2;
        along = point[2], U = local(0), V = -local(1);
    }
    // n is -1 or 1 where n + 1 is 0 or 2.
    const bool unit_axis = (others | static_cast<std::int32_t>((static_cast<std::uint32_t>(n) + 1u) & ~2u)) == 0;
    const std::uint32_t negative = static_cast<std::uint32_t>(n >> 31);  // all ones for -1
    along = std::bit_cast<float>(std::bit_cast<std::uint32_t>(along) ^ (negative << 31u));
#if defined(__SSE2__)
    // U, V and the plane's floor side by side: each must lie in the integers' range, so neither
    // an infinity nor not-a-number across the face (where the products with 0 would not vanish).
    const __m128 f = _mm_setr_ps(U, V, along + 0.5f, 0.0f);
    const __m128i t = _mm_cvttps_epi32(f);
    const __m128i floors = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(f, _mm_cvtepi32_ps(t))));
    const __m128 inside =
        _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), f), _mm_set1_ps(2147483648.0f));
    if (!unit_axis || (_mm_movemask_ps(inside) & 7) != 7) [[unlikely]] {
        return block_face_uv_general(point, normal, cell, scale, flags);
    }
    const __m128i words = _mm_load_si128(reinterpret_cast<const __m128i*>(&FACE_WORDS[2 * axis + (negative & 1u)]));
    const __m128i mix = _mm_setr_epi32(static_cast<int>(FACE_MIX_B), 0, static_cast<int>(FACE_MIX_A), 0);
    const __m128i plane = _mm_shuffle_epi32(floors, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i h = pcg_even(_mm_xor_si128(_mm_mul_epu32(plane, mix), words));  // hu, -, hv, -
    const __m128 offsets = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(h, 8)), _mm_set1_ps(1.0f / 16777216.0f));
    const __m128 uv = _mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(scale)), _mm_shuffle_ps(offsets, offsets, _MM_SHUFFLE(0, 0, 2, 0)));
    if ((flags & LAYER_FLAG_TILED) == 0) return low_pair(uv);
    // The per-block shift and flip, as tile_shift.
    const auto iu = static_cast<std::uint32_t>(_mm_cvtsi128_si32(floors));
    const auto iv = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(floors, _MM_SHUFFLE(1, 1, 1, 1))));
    const std::uint32_t k = static_cast<std::uint32_t>(_mm_cvtsi128_si32(h)) >> 8u;
    const auto [p, q, w] = tile_hash(iu, iv, k);
    const __m128i pq = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p)), _mm_cvtsi32_si128(static_cast<int>(q)));
    __m128 shift = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(pq, 8)), _mm_set1_ps(1.0f / 16777216.0f));
    const std::uint32_t columns = (flags >> 8u) & 0xFFu, rows = (flags >> 16u) & 0xFFu;
    // The v shift is 0 where the layer has rows.
    shift = _mm_and_ps(shift, _mm_castsi128_ps(_mm_setr_epi32(-1, rows != 0 ? 0 : -1, 0, 0)));
    if (columns != 0) [[unlikely]] {
        const float r = _mm_cvtss_f32(shift) * static_cast<float>(columns);
        shift = _mm_move_ss(shift, _mm_set_ss(static_cast<float>(static_cast<std::int32_t>(r)) / static_cast<float>(columns)));
    }
    const std::uint32_t flip = (flags & LAYER_FLAG_FLIP) != 0 ? (~w & 0x80000000u) : 0u;
    return low_pair(_mm_add_ps(_mm_xor_ps(uv, _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(flip)))), shift));
#else
    // x - x is 0 only for a finite x: across the face the products with 0 must vanish.
    const float across_a = axis == 0 ? point[1] : point[0], across_b = axis == 2 ? point[1] : point[2];
    if (!unit_axis || !((across_a - across_a) + (across_b - across_b) == 0.0f)) [[unlikely]] {
        return block_face_uv_general(point, normal, cell, scale, flags);
    }
    const auto plane = static_cast<std::uint32_t>(floor_int(along + 0.5f));
    const std::uint32_t face = (static_cast<std::uint32_t>(axis + 1u) ^ negative) - negative;
    const std::uint32_t hu = pcg((face * FACE_MIX_A) ^ (plane * FACE_MIX_B));
    const std::uint32_t hv = pcg((plane * FACE_MIX_A) ^ (face * FACE_MIX_B + FACE_MIX_C));
    const float u = U * scale + unit(hu), v = V * scale + unit(hv);
    // The u offset times 2^24 is exactly the plane hash's 24 bits.
    if ((flags & LAYER_FLAG_TILED) != 0) return tile_shift(flags, U, V, u, v, hu >> 8u);
    return {u, v};
#endif
}

inline FaceUv block_face_uv(const FacePoint& p, float scale, std::uint32_t flags) {
    return block_face_uv(p.point, p.normal, p.cell, scale, flags);
}

// The span form's vector loops: the widest this processor runs, or one named (so that a test or a
// benchmark can check each on a processor that has both). Naming one the processor lacks stops the
// program with a message.
enum class SpanPath { widest, sse2, avx2 };

// Whether the span form can take that loop here (the widest always can).
bool span_path_available(SpanPath path);

// Every point of one layer: out[i] = block_face_uv(points[i], scale, flags), bit for bit.
// out holds as many entries as points.
void block_face_uv(std::span<const FacePoint> points, float scale, std::uint32_t flags, std::span<FaceUv> out,
                   SpanPath path = SpanPath::widest);

// The per-block shift and flip of a tiled layer: (U, V) the face-local coordinates, (u, v) the
// texture coordinates before it, plane_u_offset the face plane's u offset.
FaceUv tile_variation(std::uint32_t flags, float U, float V, float u, float v, float plane_u_offset);

}  // namespace client::materials
