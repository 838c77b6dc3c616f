#include "client/materials/block_face_uv.hpp"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "client/materials/block_face_constants.hpp"

namespace client::materials {
namespace {

constexpr float TWO_POW_MINUS_24 = 1.0f / 16777216.0f;

std::uint32_t pcg(std::uint32_t x) {
    const std::uint32_t state = x * FACE_PCG_MUL + FACE_PCG_INC;
    const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * FACE_PCG_WORD;
    return (word >> 22u) ^ word;
}

// The top 24 bits as a fraction in [0, 1).
float unit(std::uint32_t h) { return static_cast<float>(h >> 8u) * TWO_POW_MINUS_24; }

std::uint32_t fold(std::uint32_t x) { return x ^ (x >> 16u); }

// floor(x) as a saturating integer (not-a-number gives 0) without a library call: the usual
// range truncates and steps down below zero; only the rest takes the general path.
std::int32_t floor_int(float x) {
    if (x > -2147483648.0f && x < 2147483648.0f) {
        const auto t = static_cast<std::int32_t>(x);
        return static_cast<float>(t) > x ? t - 1 : t;
    }
    return base::saturating_cast<std::int32_t>(x);
}

// roundf (halves away from zero) as a saturating integer, likewise.
std::int32_t round_int(float x) {
    if (x > -2147483648.0f && x < 2147483648.0f) {
        const auto t = static_cast<std::int32_t>(x);
        const float rest = x - static_cast<float>(t);
        return rest >= 0.5f ? t + 1 : (rest <= -0.5f ? t - 1 : t);
    }
    return base::saturating_cast<std::int32_t>(x);
}

}  // namespace

std::string block_face_constants_glsl() {
    std::string text =
        "// Written by the shader_constants tool from client/materials/block_face_constants.hpp; edit that instead.\n";
    for (const auto& c : BLOCK_FACE_CONSTANTS) text += fmt::format("const uint {} = 0x{:08X}u;\n", c.name, c.value);
    return text;
}

FaceUv tile_variation(std::uint32_t flags, float U, float V, float u, float v, float plane_u_offset) {
    const std::uint32_t columns = (flags >> 8u) & 0xFFu, rows = (flags >> 16u) & 0xFFu;
    const auto iu = static_cast<std::uint32_t>(floor_int(U)), iv = static_cast<std::uint32_t>(floor_int(V));
    const float k_f = plane_u_offset * 16777216.0f;
    // The plane hash's 24 bits again: an exact, non-negative whole number for any offset of block_face_uv.
    const auto k = k_f >= 0.0f && k_f < 4294967296.0f ? static_cast<std::uint32_t>(k_f) : base::saturating_cast<std::uint32_t>(k_f);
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

FaceUv block_face_uv(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                     const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags) {
    const float nx = static_cast<float>(normal[0]), ny = static_cast<float>(normal[1]),
                nz = static_cast<float>(normal[2]);
    const float along = (point[0] * nx + point[1] * ny) + point[2] * nz;
    const auto plane = static_cast<std::uint32_t>(floor_int(along + 0.5f));
    const float face_f = (2.0f * ny + nx) + 3.0f * nz;
    const auto face = static_cast<std::uint32_t>(round_int(face_f));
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
    if ((flags & LAYER_FLAG_TILED) != 0) return tile_variation(flags, U, V, u, v, ou);
    return {u, v};
}

}  // namespace client::materials
