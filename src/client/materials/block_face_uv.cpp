#include "client/materials/block_face_uv.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "client/materials/block_face_uv_avx2.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace client::materials {
namespace {

#if defined(__SSE2__)
// Four points at a time, one per lane, with the one-point mapping's operations in its order
// (so the same bits) and the baseline instruction set only: no 32-bit lane multiply and no
// per-lane shift, so both are built from the 32 x 32 -> 64 bit multiply of the even lanes.

static_assert(sizeof(FacePoint) == 36 && alignof(FacePoint) == 4, "four points are nine words of 16 bytes");
static_assert(sizeof(FaceUv) == 8, "four results are two words of 16 bytes");

__m128i u32(std::uint32_t k) { return _mm_set1_epi32(static_cast<int>(k)); }

__m128 unit4(__m128i h) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(h, 8)), _mm_set1_ps(1.0f / 16777216.0f));
}

__m128i fold4(__m128i x) { return _mm_xor_si128(x, _mm_srli_epi32(x, 16)); }

// The hashes run two points a register: each 64-bit half holds one point's word in its low 32
// bits (the high 32 are left over and never read), so a 32-bit multiply is one even-lane multiply.
struct Halves {
    __m128i even, odd;
};

Halves halves(__m128i x) { return {x, _mm_srli_epi64(x, 32)}; }

__m128i joined(Halves h) {
    return _mm_or_si128(_mm_and_si128(h.even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(h.odd, 32));
}

__m128i mul2(__m128i a, __m128i b) { return _mm_mul_epu32(a, b); }

__m128i pcg2(__m128i x) {
    const __m128i state = _mm_add_epi32(mul2(x, u32(FACE_PCG_MUL)), u32(FACE_PCG_INC));
    // state >> (4 + top nibble) is the high word of state * 2^(28 - top nibble); the power
    // of two is built as a float (its exponent field 127 + 28 - top nibble) and converted.
    const __m128i nibble = _mm_and_si128(_mm_srli_epi32(state, 28 - 23), u32(0xFu << 23));
    const __m128i power = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_sub_epi32(u32((127u + 28u) << 23), nibble)));
    const __m128i shifted = _mm_srli_epi64(mul2(state, power), 32);
    const __m128i word = mul2(_mm_xor_si128(shifted, state), u32(FACE_PCG_WORD));
    return _mm_xor_si128(_mm_srli_epi32(word, 22), word);
}

// The plane hashes (hu, hv) of one half.
void plane_hashes2(__m128i plane, __m128i face, __m128i& hu, __m128i& hv) {
    hu = pcg2(_mm_xor_si128(mul2(face, u32(FACE_MIX_A)), mul2(plane, u32(FACE_MIX_B))));
    hv = pcg2(_mm_xor_si128(mul2(plane, u32(FACE_MIX_A)), _mm_add_epi32(mul2(face, u32(FACE_MIX_B)), u32(FACE_MIX_C))));
}

// The per-block words (p, q, w) of one half, with k the plane hash's 24 bits.
void block_hash2(__m128i iu, __m128i iv, __m128i k, __m128i& p, __m128i& q, __m128i& w) {
    const __m128i a = u32(FACE_LCG_A), c = u32(FACE_LCG_C);
    const __m128i ka = mul2(k, a), ka_c = _mm_add_epi32(ka, c), iva = mul2(iv, a);
    const __m128i x = _mm_add_epi32(_mm_add_epi32(mul2(iu, a), mul2(_mm_add_epi32(iva, c), ka_c)), c);
    const __m128i y = _mm_add_epi32(_mm_add_epi32(iva, mul2(ka_c, x)), c);
    const __m128i z = _mm_add_epi32(_mm_add_epi32(ka, mul2(y, x)), c);
    const __m128i fz = fold4(z), fy = fold4(y);
    p = _mm_add_epi32(mul2(fz, fy), fold4(x));
    q = _mm_add_epi32(mul2(p, fz), fy);
    w = _mm_add_epi32(mul2(p, q), fz);
}

// floor per lane where |x| < 2^31: truncate, and step down where that went up.
__m128i floor_in_range(__m128 x) {
    const __m128i t = _mm_cvttps_epi32(x);
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(x, _mm_cvtepi32_ps(t))));
}

// All ones where |x| < 2^31 (so not where x is not a number): where floor_in_range holds.
__m128 in_range(__m128 x) {
    return _mm_cmplt_ps(_mm_and_ps(x, _mm_castsi128_ps(u32(0x7FFFFFFFu))), _mm_set1_ps(2147483648.0f));
}

__m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

void transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
    const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab_lo, cd_lo);
    b = _mm_unpackhi_epi64(ab_lo, cd_lo);
    c = _mm_unpacklo_epi64(ab_hi, cd_hi);
    d = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

struct Layer {
    __m128 scale;
    bool flip;
    std::uint32_t columns, rows;
};

// A block of points goes through the mapping in steps, each over all its groups of four: one
// group's chain of dependent multiplies is longer than the processor's window of instructions
// in flight, and short steps let it overlap the groups instead.
constexpr std::size_t GROUPS = 16;

struct Block {
    __m128i plane[GROUPS], face[GROUPS], hu[GROUPS], hv[GROUPS], iu[GROUPS], iv[GROUPS];
    __m128i p[GROUPS], q[GROUPS], w[GROUPS];
    __m128 U[GROUPS], V[GROUPS];
};

// The plane index, the face id and the face-local coordinates; false where a point needs the
// general path (a plane out of the integers' range, not a number, or a normal beyond -1..2).
[[gnu::always_inline]] inline bool face_geometry(const FacePoint* in, Block& b, std::size_t g) {
    // Four points are nine words: per point (x y z nx), (ny nz cx cy) and cz, turned into lanes.
    const auto* bytes = reinterpret_cast<const char*>(in);
    __m128i w[4], s[4], cz[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 36 * i));
        s[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 36 * i + 16));
        cz[i] = _mm_cvtsi32_si128(in[i].cell[2]);
    }
    transpose(w[0], w[1], w[2], w[3]);
    transpose(s[0], s[1], s[2], s[3]);
    const __m128 px = _mm_castsi128_ps(w[0]), py = _mm_castsi128_ps(w[1]), pz = _mm_castsi128_ps(w[2]);
    const __m128i nxi = w[3], nyi = s[0], nzi = s[1], cx = s[2], cy = s[3];
    const __m128i czi = _mm_unpacklo_epi64(_mm_unpacklo_epi32(cz[0], cz[1]), _mm_unpacklo_epi32(cz[2], cz[3]));

    const __m128 nx = _mm_cvtepi32_ps(nxi), ny = _mm_cvtepi32_ps(nyi), nz = _mm_cvtepi32_ps(nzi);
    const __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, nx), _mm_mul_ps(py, ny)), _mm_mul_ps(pz, nz));
    const __m128 plane_f = _mm_add_ps(along, _mm_set1_ps(0.5f));
    b.plane[g] = floor_in_range(plane_f);
    // With every normal word in -1..2 the face id's float sum (2 ny + nx) + 3 nz is exact, so
    // it is that sum in integers.
    const __m128i one = u32(1u);
    const __m128i small = _mm_or_si128(_mm_or_si128(_mm_add_epi32(nxi, one), _mm_add_epi32(nyi, one)), _mm_add_epi32(nzi, one));
    const __m128i normals_small = _mm_cmpeq_epi32(_mm_and_si128(small, u32(~3u)), _mm_setzero_si128());
    b.face[g] = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(nyi, 1), nxi), _mm_add_epi32(_mm_slli_epi32(nzi, 1), nzi));

    const __m128i window = u32(FACE_WINDOW_MASK);
    const __m128 lx = _mm_sub_ps(px, _mm_cvtepi32_ps(_mm_and_si128(cx, window)));
    const __m128 ly = _mm_sub_ps(py, _mm_cvtepi32_ps(_mm_and_si128(cy, window)));
    const __m128 lz = _mm_sub_ps(pz, _mm_cvtepi32_ps(_mm_and_si128(czi, window)));
    const __m128 minus_ly = _mm_xor_ps(ly, _mm_set1_ps(-0.0f));
    const __m128 not_x = _mm_castsi128_ps(_mm_cmpeq_epi32(nxi, _mm_setzero_si128()));
    const __m128 y_face = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(nyi, _mm_setzero_si128())), not_x);
    b.U[g] = select(not_x, lx, lz);
    b.V[g] = select(y_face, lz, minus_ly);
    return _mm_movemask_ps(_mm_and_ps(in_range(plane_f), _mm_castsi128_ps(normals_small))) == 0xF;
}

// The plane hashes, and for tiled layers the block's place in the face plane beside them.
template <bool Tiled>
bool plane_hashes(Block& b, std::size_t g) {
    const Halves plane = halves(b.plane[g]), face = halves(b.face[g]);
    Halves hu, hv;
    plane_hashes2(plane.even, face.even, hu.even, hv.even);
    plane_hashes2(plane.odd, face.odd, hu.odd, hv.odd);
    b.hu[g] = joined(hu);
    b.hv[g] = joined(hv);
    if constexpr (Tiled) {
        b.iu[g] = floor_in_range(b.U[g]);
        b.iv[g] = floor_in_range(b.V[g]);
        return _mm_movemask_ps(_mm_and_ps(in_range(b.U[g]), in_range(b.V[g]))) == 0xF;
    }
    return true;
}

// The hash of the per-block variation.
void block_hash(Block& b, std::size_t g) {
    const Halves iu = halves(b.iu[g]), iv = halves(b.iv[g]), k = halves(_mm_srli_epi32(b.hu[g], 8));
    Halves p, q, w;
    block_hash2(iu.even, iv.even, k.even, p.even, q.even, w.even);
    block_hash2(iu.odd, iv.odd, k.odd, p.odd, q.odd, w.odd);
    b.p[g] = joined(p);
    b.q[g] = joined(q);
    b.w[g] = joined(w);
}

template <bool Tiled>
void finish(const Block& b, std::size_t g, const Layer& layer, FaceUv* out) {
    __m128 u = _mm_add_ps(_mm_mul_ps(b.U[g], layer.scale), unit4(b.hu[g]));
    __m128 v = _mm_add_ps(_mm_mul_ps(b.V[g], layer.scale), unit4(b.hv[g]));
    if constexpr (Tiled) {
        __m128 r = unit4(b.p[g]);
        if (layer.columns != 0) {
            const __m128 columns = _mm_set1_ps(static_cast<float>(layer.columns));
            // r * columns lies in [0, 256): truncating is the floor.
            r = _mm_div_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(r, columns))), columns);
        }
        const __m128 shift = layer.rows != 0 ? _mm_setzero_ps() : unit4(b.q[g]);
        if (layer.flip) {
            u = _mm_xor_ps(u, _mm_castsi128_ps(_mm_andnot_si128(b.w[g], u32(0x80000000u))));
        }
        u = _mm_add_ps(u, r);
        v = _mm_add_ps(v, shift);
    }
    _mm_storeu_ps(reinterpret_cast<float*>(out), _mm_unpacklo_ps(u, v));
    _mm_storeu_ps(reinterpret_cast<float*>(out + 2), _mm_unpackhi_ps(u, v));
}

template <bool Tiled>
std::size_t map_blocks(std::span<const FacePoint> points, float scale, std::uint32_t flags, std::span<FaceUv> out) {
    const Layer layer{_mm_set1_ps(scale), (flags & LAYER_FLAG_FLIP) != 0, (flags >> 8u) & 0xFFu,
                      (flags >> 16u) & 0xFFu};
    Block b;
    std::size_t i = 0;
    while (i + 4 <= points.size()) {
        const std::size_t groups = std::min(GROUPS, (points.size() - i) / 4);
        std::uint32_t general = 0;  // the groups for the one-point mapping
        for (std::size_t g = 0; g < groups; ++g) {
            general |= face_geometry(points.data() + i + 4 * g, b, g) ? 0u : 1u << g;
        }
        for (std::size_t g = 0; g < groups; ++g) general |= plane_hashes<Tiled>(b, g) ? 0u : 1u << g;
        if constexpr (Tiled) {
            for (std::size_t g = 0; g < groups; ++g) block_hash(b, g);
        }
        for (std::size_t g = 0; g < groups; ++g) finish<Tiled>(b, g, layer, out.data() + i + 4 * g);
        for (; general != 0; general &= general - 1) {
            const std::size_t first = i + 4 * static_cast<std::size_t>(std::countr_zero(general));
            for (std::size_t j = first; j < first + 4; ++j) out[j] = block_face_uv(points[j], scale, flags);
        }
        i += 4 * groups;
    }
    return i;
}
#endif

}  // namespace

namespace face_uv_detail {

FaceUv block_face_uv_general(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                             const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags) {
    const float nx = static_cast<float>(normal[0]), ny = static_cast<float>(normal[1]),
                nz = static_cast<float>(normal[2]);
    const float along = (point[0] * nx + point[1] * ny) + point[2] * nz;
    const auto plane = static_cast<std::uint32_t>(floor_int(along + 0.5f));
    // Sums of whole numbers stay whole in floats (past 2^24 every float is whole), so rounding
    // the face id changes nothing: converting it is enough.
    const float face_f = (2.0f * ny + nx) + 3.0f * nz;
    const auto face = static_cast<std::uint32_t>(floor_int(face_f));
    const std::uint32_t hu = pcg((face * FACE_MIX_A) ^ (plane * FACE_MIX_B));
    const std::uint32_t hv = pcg((plane * FACE_MIX_A) ^ (face * FACE_MIX_B + FACE_MIX_C));
    std::array<float, 3> local{};
    for (int i = 0; i < 3; ++i) {
        const auto origin = static_cast<std::int32_t>(static_cast<std::uint32_t>(cell[i]) & FACE_WINDOW_MASK);
        local[i] = point[i] - static_cast<float>(origin);
    }
    float U, V;
    if (normal[0] != 0) {
        U = local[2], V = -local[1];
    } else if (normal[1] != 0) {
        U = local[0], V = local[2];
    } else {
        U = local[0], V = -local[1];
    }
    const float u = U * scale + unit(hu), v = V * scale + unit(hv);
    if ((flags & LAYER_FLAG_TILED) != 0) return tile_shift(flags, U, V, u, v, hu >> 8u);
    return {u, v};
}

}  // namespace face_uv_detail

std::string block_face_constants_glsl() {
    std::string text =
        "// Written by the shader_constants tool from client/materials/block_face_constants.hpp; edit that instead.\n";
    for (const auto& c : BLOCK_FACE_CONSTANTS) text += fmt::format("const uint {} = 0x{:08X}u;\n", c.name, c.value);
    return text;
}

FaceUv tile_variation(std::uint32_t flags, float U, float V, float u, float v, float plane_u_offset) {
    const float k_f = plane_u_offset * 16777216.0f;
    // The plane hash's 24 bits again: an exact, non-negative whole number for any offset of block_face_uv.
    const auto k = k_f >= 0.0f && k_f < 4294967296.0f ? static_cast<std::uint32_t>(k_f) : base::saturating_cast<std::uint32_t>(k_f);
    return face_uv_detail::tile_shift(flags, U, V, u, v, k);
}

bool span_path_available(SpanPath path) {
    switch (path) {
        case SpanPath::widest: return true;
        case SpanPath::sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case SpanPath::avx2: return face_uv_detail::avx2_supported();
    }
    return false;
}

void block_face_uv(std::span<const FacePoint> points, float scale, std::uint32_t flags, std::span<FaceUv> out,
                   SpanPath path) {
    if (out.size() != points.size()) {
        std::fprintf(stderr, "block_face_uv: %zu points but room for %zu results\n", points.size(), out.size());
        std::abort();
    }
    if (!span_path_available(path)) {
        std::fprintf(stderr, "block_face_uv: this processor lacks the %s loop\n", path == SpanPath::sse2 ? "SSE2" : "AVX2");
        std::abort();
    }
    if (path == SpanPath::widest) path = face_uv_detail::avx2_supported() ? SpanPath::avx2 : SpanPath::sse2;
    std::size_t done = 0;
    if (path == SpanPath::avx2) {
        done = face_uv_detail::map_span_avx2(points, scale, flags, out);
    } else {
#if defined(__SSE2__)
        done = (flags & LAYER_FLAG_TILED) != 0 ? map_blocks<true>(points, scale, flags, out)
                                               : map_blocks<false>(points, scale, flags, out);
#endif
    }
    for (std::size_t i = done; i < points.size(); ++i) out[i] = block_face_uv(points[i], scale, flags);
}

}  // namespace client::materials
