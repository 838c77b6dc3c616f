#include "client/materials/block_face_uv.hpp"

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

std::int32_t floor_int(float x) { return base::saturating_cast<std::int32_t>(std::floor(x)); }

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
    const auto k = base::saturating_cast<std::uint32_t>(plane_u_offset * 16777216.0f);
    constexpr std::uint32_t a = FACE_LCG_A, c = FACE_LCG_C;
    const std::uint32_t x = iu * a + (iv * a + c) * (k * a + c) + c;
    const std::uint32_t y = iv * a + (k * a + c) * x + c;
    const std::uint32_t z = k * a + y * x + c;
    const std::uint32_t p = fold(z) * fold(y) + fold(x);
    const std::uint32_t q = p * fold(z) + fold(y);
    float r = unit(p);
    if (columns != 0) r = std::floor(r * static_cast<float>(columns)) / static_cast<float>(columns);
    const float s = rows != 0 ? 0.0f : unit(q);
    const std::uint32_t w = p * q + fold(z);
    const float f = (flags & LAYER_FLAG_FLIP) != 0 && unit(w) < 0.5f ? -1.0f : 1.0f;
    return {u * f + r, v + s};
}

FaceUv block_face_uv(const std::array<float, 3>& point, const std::array<std::int32_t, 3>& normal,
                     const std::array<std::int32_t, 3>& cell, float scale, std::uint32_t flags) {
    const float nx = static_cast<float>(normal[0]), ny = static_cast<float>(normal[1]),
                nz = static_cast<float>(normal[2]);
    const float along = (point[0] * nx + point[1] * ny) + point[2] * nz;
    const auto plane = static_cast<std::uint32_t>(floor_int(along + 0.5f));
    const float face_f = (2.0f * ny + nx) + 3.0f * nz;
    const auto face = static_cast<std::uint32_t>(base::saturating_cast<std::int32_t>(std::round(face_f)));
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
