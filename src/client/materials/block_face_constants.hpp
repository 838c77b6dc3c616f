#pragma once
// The integer constants of the block face mapping. The chunk shader's copy,
// assets/shaders/common/block_face_constants.glsl, is written from this table by the
// shader_constants tool, so the processor and the shader hash the same way.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace client::materials {

// The PCG hash of the face planes.
inline constexpr std::uint32_t FACE_PCG_MUL = 747796405u;
inline constexpr std::uint32_t FACE_PCG_INC = 2891336453u;
inline constexpr std::uint32_t FACE_PCG_WORD = 277803737u;
// Mix the face id and plane index before hashing.
inline constexpr std::uint32_t FACE_MIX_A = 0xE336BEB9u;
inline constexpr std::uint32_t FACE_MIX_B = 0x5F356495u;
inline constexpr std::uint32_t FACE_MIX_C = 0x9A75C013u;
// The per-block shift and flip of tiled layers: the classic linear congruential step.
inline constexpr std::uint32_t FACE_LCG_A = 1664525u;
inline constexpr std::uint32_t FACE_LCG_C = 1013904223u;
// Face-local coordinates are taken from 2048-block windows, so floats keep their precision far out.
inline constexpr std::uint32_t FACE_WINDOW_MASK = 0xFFFFF800u;
// Layer flag bits the mapping reads.
inline constexpr std::uint32_t LAYER_FLAG_TILED = 0x40u;
inline constexpr std::uint32_t LAYER_FLAG_FLIP = 0x80u;

struct ShaderConstant {
    std::string_view name;
    std::uint32_t value;
};

inline constexpr std::array<ShaderConstant, 11> BLOCK_FACE_CONSTANTS{{
    {"FACE_PCG_MUL", FACE_PCG_MUL},
    {"FACE_PCG_INC", FACE_PCG_INC},
    {"FACE_PCG_WORD", FACE_PCG_WORD},
    {"FACE_MIX_A", FACE_MIX_A},
    {"FACE_MIX_B", FACE_MIX_B},
    {"FACE_MIX_C", FACE_MIX_C},
    {"FACE_LCG_A", FACE_LCG_A},
    {"FACE_LCG_C", FACE_LCG_C},
    {"FACE_WINDOW_MASK", FACE_WINDOW_MASK},
    {"LAYER_FLAG_TILED", LAYER_FLAG_TILED},
    {"LAYER_FLAG_FLIP", LAYER_FLAG_FLIP},
}};

// The text of common/block_face_constants.glsl.
std::string block_face_constants_glsl();

}  // namespace client::materials
