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
#include <cstddef>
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
// the face and k, the plane hash's 24 bits. Wrapping arithmetic is a ring, so the steps may be
// regrouped: x = iu a + (iv a + c)(k a + c) + c is A + B k with A and B from the cell alone,
// which leaves one multiply between the plane hash and x instead of two.
struct TileHash {
    std::uint32_t p, q, w;
};
inline TileHash tile_hash(std::uint32_t iu, std::uint32_t iv, std::uint32_t k) {
    constexpr std::uint32_t a = FACE_LCG_A, c = FACE_LCG_C;
    const std::uint32_t t = iv * a + c;
    const std::uint32_t A = iu * a + t * c + c, B = t * a;
    const std::uint32_t K = k * a + c;
    const std::uint32_t x = A + B * k;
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
// Per face (x, y, z, each positive then negative) what the short path applies: the sign bit
// that turns -ly into V on x and z faces, the one that turns the point's coordinate along the
// axis into the dot product on negative faces, and the words the plane index is mixed with, as the
// lanes the hashes take: face id * FACE_MIX_A and face id * FACE_MIX_B + FACE_MIX_C.
struct alignas(16) FaceWords {
    std::uint32_t v_sign[4];
    std::uint32_t along_sign[4];
    std::uint32_t lane[4];
};
inline constexpr std::array<FaceWords, 6> FACE_WORDS = [] {
    std::array<FaceWords, 6> words{};
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t face = (i % 2 == 0 ? 1u : ~0u) * (i / 2 + 1);
        const std::uint32_t v = i / 2 == 1 ? 0u : 0x80000000u, along = i % 2 == 0 ? 0u : 0x80000000u;
        words[i] = {{0, v, 0, 0}, {along, along, along, along}, {face * FACE_MIX_A, 0, face * FACE_MIX_B + FACE_MIX_C, 0}};
    }
    return words;
}();

// The PCG hash of lanes 0 and 2 (lanes 1 and 3 are left over and never read), with the
// baseline's 32 x 32 -> 64 bit multiply of the even lanes. The per-lane shift is two shifts of
// the whole register, each by one lane's count, joined; the fixed 4 of the count goes first, off
// the path of the top nibble.
[[gnu::always_inline]] inline __m128i pcg_even(__m128i x) {
    const auto k = [](std::uint32_t c) { return _mm_set1_epi32(static_cast<int>(c)); };
    const __m128i state = _mm_add_epi32(_mm_mul_epu32(x, k(FACE_PCG_MUL)), k(FACE_PCG_INC));
    const __m128i top = _mm_srli_epi32(state, 28), state4 = _mm_srli_epi32(state, 4);
    const __m128i first = _mm_srl_epi32(state4, _mm_and_si128(top, _mm_setr_epi32(-1, 0, 0, 0)));
    const __m128i third = _mm_srl_epi32(state4, _mm_unpackhi_epi32(top, _mm_setzero_si128()));
    const __m128i shifted = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(third), _MM_SHUFFLE(3, 2, 1, 0)));
    const __m128i word = _mm_mul_epu32(_mm_xor_si128(shifted, state), k(FACE_PCG_WORD));
    return _mm_xor_si128(_mm_srli_epi32(word, 22), word);
}

// (u, v), the low two lanes, as they lie.
[[gnu::always_inline]] inline FaceUv low_pair(__m128 uv) {
    FaceUv out;
    _mm_storel_pi(reinterpret_cast<__m64*>(&out), uv);
    return out;
}

// The short path (see block_face_uv below) with the point's three coordinates in P's low lanes
// and the cell's in C's (their fourth lanes are never read into a result).
[[gnu::always_inline]] inline FaceUv map_face(__m128 P, __m128i C, const std::array<float, 3>& point,
                                              const std::array<std::int32_t, 3>& normal,
                                              const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags) {
    const __m128 local = _mm_sub_ps(P, _mm_cvtepi32_ps(_mm_and_si128(C, _mm_set1_epi32(static_cast<int>(FACE_WINDOW_MASK)))));
    // f: the face's (U, V) from the local coordinates; g: the point's coordinate along the axis in
    // every lane, apart so that its floor and the hashes need not wait for the local coordinates.
    std::int32_t n, others;
    unsigned axis;
    __m128 f, g;
    if (normal[0] != 0) {
        n = normal[0], others = normal[1] | normal[2], axis = 0;
        f = _mm_shuffle_ps(local, local, _MM_SHUFFLE(1, 1, 1, 2)), g = _mm_shuffle_ps(P, P, _MM_SHUFFLE(0, 0, 0, 0));
    } else if (normal[1] != 0) {
        n = normal[1], others = normal[2], axis = 1;
        f = _mm_shuffle_ps(local, local, _MM_SHUFFLE(2, 2, 2, 0)), g = _mm_shuffle_ps(P, P, _MM_SHUFFLE(1, 1, 1, 1));
    } else {
        n = normal[2], others = 0, axis = 2;
        f = _mm_shuffle_ps(local, local, _MM_SHUFFLE(1, 1, 1, 0)), g = _mm_shuffle_ps(P, P, _MM_SHUFFLE(2, 2, 2, 2));
    }
    const FaceWords& face = FACE_WORDS[2 * axis + (static_cast<std::uint32_t>(n) >> 31)];
    const auto load = [](const std::uint32_t* words) { return _mm_load_ps(reinterpret_cast<const float*>(words)); };
    f = _mm_xor_ps(f, load(face.v_sign));
    g = _mm_add_ps(_mm_xor_ps(g, load(face.along_sign)), _mm_set1_ps(0.5f));
    // The floors of U, V and the plane. Truncation gives the integers' least value exactly where
    // |x| >= 2^31 or x is not a number (and at -2^31 itself, which the general path takes as
    // well): there no floor holds, nor do an infinity or not-a-number across the face vanish in
    // the products with 0.
    const __m128i tf = _mm_cvttps_epi32(f), tg = _mm_cvttps_epi32(g);
    const __m128i plane = _mm_add_epi32(tg, _mm_castps_si128(_mm_cmplt_ps(g, _mm_cvtepi32_ps(tg))));
    const int outside = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_unpacklo_epi64(tf, tg), _mm_set1_epi32(INT32_MIN)))) & 7;
    // n is -1 or 1 where n + 1 is 0 or 2.
    const std::int32_t not_unit = others | static_cast<std::int32_t>((static_cast<std::uint32_t>(n) + 1u) & ~2u);
    if ((not_unit | outside) != 0) [[unlikely]] {
        return block_face_uv_general(point, normal, cell, scale, flags);
    }
    const __m128i mix = _mm_setr_epi32(static_cast<int>(FACE_MIX_B), 0, static_cast<int>(FACE_MIX_A), 0);
    const __m128i h = pcg_even(_mm_xor_si128(_mm_mul_epu32(plane, mix), _mm_load_si128(reinterpret_cast<const __m128i*>(face.lane))));  // hu, -, hv, -
    const __m128 offsets = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(h, 8)), _mm_set1_ps(1.0f / 16777216.0f));
    const __m128 uv = _mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(scale)), _mm_shuffle_ps(offsets, offsets, _MM_SHUFFLE(0, 0, 2, 0)));
    if ((flags & LAYER_FLAG_TILED) == 0) return low_pair(uv);
    // The per-block shift and flip, as tile_shift.
    const __m128i floors = _mm_add_epi32(tf, _mm_castps_si128(_mm_cmplt_ps(f, _mm_cvtepi32_ps(tf))));
    const auto iu = static_cast<std::uint32_t>(_mm_cvtsi128_si32(floors));
    const auto iv = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(floors, _MM_SHUFFLE(1, 1, 1, 1))));
    const std::uint32_t k = static_cast<std::uint32_t>(_mm_cvtsi128_si32(h)) >> 8u;
    const auto [p, q, w] = tile_hash(iu, iv, k);
    const __m128i pq = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p)), _mm_cvtsi32_si128(static_cast<int>(q)));
    __m128 shift = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(pq, 8)), _mm_set1_ps(1.0f / 16777216.0f));
    const std::uint32_t columns = (flags >> 8u) & 0xFFu, rows = (flags >> 16u) & 0xFFu;
    // The v shift is 0 where the layer has rows.
    shift = _mm_and_ps(shift, _mm_castsi128_ps(_mm_setr_epi32(-1, rows != 0 ? 0 : -1, 0, 0)));
    if (columns != 0) {
        // r * columns lies in [0, 256): truncating is the floor.
        const float r = _mm_cvtss_f32(shift) * static_cast<float>(columns);
        shift = _mm_move_ss(shift, _mm_set_ss(static_cast<float>(static_cast<std::int32_t>(r)) / static_cast<float>(columns)));
    }
    const std::uint32_t flip = (flags & LAYER_FLAG_FLIP) != 0 ? (~w & 0x80000000u) : 0u;
    return low_pair(_mm_add_ps(_mm_xor_ps(uv, _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(flip)))), shift));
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
// per face. Where the processor has SSE2, U and V and their floors share one register, the
// plane's floor has one of its own (so that the hashes need not wait for the cell's window), and
// the two plane hashes share one. Everything else takes the general path.
inline FaceUv block_face_uv(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                            const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags) {
    using namespace face_uv_detail;
#if defined(__SSE2__)
    const __m128 P = _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(point.data()))), _mm_load_ss(&point[2]));
    const __m128i C = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell.data())), _mm_cvtsi32_si128(cell[2]));
    return map_face(P, C, point, normal, cell, scale, flags);
#else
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

// The same with the point's words read straight from the record: its coordinates and then its
// cell are each one load.
inline FaceUv block_face_uv(const FacePoint& p, float scale, std::uint32_t flags) {
#if defined(__SSE2__)
    static_assert(offsetof(FacePoint, point) == 0 && offsetof(FacePoint, cell) == 24 && sizeof(FacePoint) == 36);
    const auto* bytes = reinterpret_cast<const char*>(&p);
    const __m128 P = _mm_loadu_ps(reinterpret_cast<const float*>(bytes));  // x y z, the normal's x
    const __m128i C = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 20)), 4);  // x y z 0
    return face_uv_detail::map_face(P, C, p.point, p.normal, p.cell, scale, flags);
#else
    return block_face_uv(p.point, p.normal, p.cell, scale, flags);
#endif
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
