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

// The per-block shift and flip, with k the plane hash's 24 bits.
inline FaceUv tile_shift(std::uint32_t flags, float U, float V, float u, float v, std::uint32_t k) {
    const std::uint32_t columns = (flags >> 8u) & 0xFFu, rows = (flags >> 16u) & 0xFFu;
    const auto iu = static_cast<std::uint32_t>(floor_int(U)), iv = static_cast<std::uint32_t>(floor_int(V));
    constexpr std::uint32_t a = FACE_LCG_A, c = FACE_LCG_C;
    const std::uint32_t x = iu * a + (iv * a + c) * (k * a + c) + c;
    const std::uint32_t y = iv * a + (k * a + c) * x + c;
    const std::uint32_t z = k * a + y * x + c;
    const std::uint32_t p = fold(z) * fold(y) + fold(x);
    const std::uint32_t q = p * fold(z) + fold(y);
    float r = unit(p);
    if (columns != 0) r = static_cast<float>(floor_int(r * static_cast<float>(columns))) / static_cast<float>(columns);
    const float s = rows != 0 ? 0.0f : unit(q);
    const std::uint32_t w = p * q + fold(z);
    // A flip where the hash's fraction is below one half, that is where its top bit is clear:
    // u * -1 is u with its sign bit turned, without a branch the hash would mispredict.
    const std::uint32_t flip = (flags & LAYER_FLAG_FLIP) != 0 ? (~w >> 31u) : 0u;
    const float uf = std::bit_cast<float>(std::bit_cast<std::uint32_t>(u) ^ (flip << 31u));
    return {uf + r, v + s};
}

}  // namespace face_uv_detail

// point: on the face, in world blocks; normal: the face's unit normal; cell: the block's cell;
// scale: the layer's uv scale; flags: the layer's flags.
inline FaceUv block_face_uv(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                            const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags) {
    using namespace face_uv_detail;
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
    const float ou = unit(hu), ov = unit(hv);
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
    const float u = U * scale + ou, v = V * scale + ov;
    // ou * 2^24 is exactly the plane hash's 24 bits.
    if ((flags & LAYER_FLAG_TILED) != 0) return tile_shift(flags, U, V, u, v, hu >> 8u);
    return {u, v};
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
