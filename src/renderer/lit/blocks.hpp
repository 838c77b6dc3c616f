#pragma once
// The view and lights uniform blocks every lit, Part and full-screen shader
// shares (assets/shaders/common/view.glsl), std140. The offsets below are the
// layout's single statement on this side; a GPU test holds them against what
// the GLSL compiler lays out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/device.hpp"

namespace renderer::lit {

inline constexpr std::size_t MAX_DIRECTIONAL_LIGHTS = 2;
inline constexpr std::size_t MAX_CASCADES = 4;
inline constexpr std::size_t MAX_POINT_LIGHTS = 16;
inline constexpr std::size_t MAX_POINT_SHADOWS = 4;

// Fixed texture units of the renderer's own inputs; materials use 0 to 21.
// The texture masks of the first and the second directional light.
inline constexpr std::uint32_t UNIT_LIGHT_MASK_0 = 22;
inline constexpr std::uint32_t UNIT_LIGHT_MASK_1 = 23;
inline constexpr std::uint32_t UNIT_SHADOW_CASCADES = 24;
inline constexpr std::uint32_t UNIT_POINT_SHADOWS = 25;
inline constexpr std::uint32_t UNIT_TRANSMITTANCE = 26;
inline constexpr std::uint32_t UNIT_SKY_VIEW = 27;
inline constexpr std::uint32_t UNIT_AERIAL = 28;
inline constexpr std::uint32_t UNIT_ENVIRONMENT = 29;
inline constexpr std::uint32_t UNIT_AO = 30;
inline constexpr std::uint32_t UNIT_DEPTH_COPY = 31;

namespace view_offsets {
inline constexpr std::size_t VIEW = 0;
inline constexpr std::size_t PROJECTION = 64;
inline constexpr std::size_t VIEW_PROJECTION = 128;
inline constexpr std::size_t CAMERA_POSITION = 192;
inline constexpr std::size_t INVERSE_VIEW = 208;
inline constexpr std::size_t INVERSE_PROJECTION = 272;
inline constexpr std::size_t INVERSE_VIEW_PROJECTION = 336;
inline constexpr std::size_t PREVIOUS_VIEW_PROJECTION = 400;
inline constexpr std::size_t UNJITTERED_VIEW_PROJECTION = 464;
inline constexpr std::size_t VIEWPORT = 528;       // x, y, width, height
inline constexpr std::size_t EXPOSURE = 544;       // EV100, exposure, mip bias, time (wrapped)
inline constexpr std::size_t JITTER = 560;         // jitter in pixels, previous jitter
inline constexpr std::size_t FRAME = 576;          // uvec4: frame number, flags
inline constexpr std::size_t SIZE = 592;
}  // namespace view_offsets

namespace lights_offsets {
inline constexpr std::size_t AMBIENT = 0;  // rgb cd/m², environment intensity
inline constexpr std::size_t COUNTS = 16;  // uvec4: directional, point, environment ready, contact shadow steps
inline constexpr std::size_t DIRECTIONAL = 32;
// One directional light:
inline constexpr std::size_t DIR_DIRECTION = 0;   // towards the light, shadow layer base (-1: none)
inline constexpr std::size_t DIR_COLOR = 16;      // rgb·lux, sun disk angular radius
inline constexpr std::size_t DIR_SHADOW = 32;     // depth bias m, normal bias texels, cascades, texel size
inline constexpr std::size_t DIR_CASCADE_FAR = 48;  // the cascades' far bounds
inline constexpr std::size_t DIR_CASCADE_MATRIX = 64;  // 4 × mat4
inline constexpr std::size_t DIR_DISK = 64 + 4 * 64;     // disk intensity, mask tile size m (0: none), surface share, last cascade far
// The mask's frame: right and up, each with the camera's coordinate along it wrapped into the tile.
inline constexpr std::size_t DIR_MASK_RIGHT = DIR_DISK + 16;
inline constexpr std::size_t DIR_MASK_UP = DIR_MASK_RIGHT + 16;
// Each cascade's normal bias in metres: the shader would work it out from the matrix at every pixel.
inline constexpr std::size_t DIR_CASCADE_NORMAL_OFFSET = DIR_MASK_UP + 16;
inline constexpr std::size_t DIR_STRIDE = DIR_CASCADE_NORMAL_OFFSET + 16;
inline constexpr std::size_t POINT = DIRECTIONAL + MAX_DIRECTIONAL_LIGHTS * DIR_STRIDE;
inline constexpr std::size_t POINT_POSITION = 0;  // xyz, range
inline constexpr std::size_t POINT_COLOR = 16;    // rgb·candela, radius
inline constexpr std::size_t POINT_SHADOW = 32;   // depth bias, normal bias, near, cube index (-1: none)
inline constexpr std::size_t POINT_STRIDE = 48;
// Cube face size; contact shadows' thickness, length and light mask (bit per directional light).
inline constexpr std::size_t POINT_SHADOW_INFO = POINT + MAX_POINT_LIGHTS * POINT_STRIDE;
inline constexpr std::size_t POINT_FACES = POINT_SHADOW_INFO + 16;  // 6 mat4 per shadowed light, +x -x +y -y +z -z
inline constexpr std::size_t ATMOSPHERE = POINT_FACES + MAX_POINT_SHADOWS * 6 * 64;
inline constexpr std::size_t ATM_PLANET = 0;        // bottom radius, top radius, reach, enabled
inline constexpr std::size_t ATM_GROUND = 16;       // ground albedo, sun disk count
inline constexpr std::size_t ATM_TERMS = 32;        // 3 terms × 3 vec4
inline constexpr std::size_t ATM_TERM_STRIDE = 48;  // scattering rgb + falloff, absorption rgb + phase g, shape
inline constexpr std::size_t ATM_TO_LOCAL = 32 + 3 * 48;  // mat4: world to atmosphere space, metres
inline constexpr std::size_t ATM_SIZE = ATM_TO_LOCAL + 64;
inline constexpr std::size_t SIZE = ATMOSPHERE + ATM_SIZE;
}  // namespace lights_offsets

// Whether the fragment stage has the texture units the light masks take (24 or more).
bool light_masks_usable(const DeviceLimits& limits);

// The frame a light's mask lies in, for a unit vector towards the light: right, up.
struct MaskFrame {
    glm::vec3 right;
    glm::vec3 up;
};
MaskFrame mask_frame(const glm::vec3& to_light);
// A coordinate wrapped into [0, size), in double precision (far from the origin f32 would lose
// the texel).
float wrap_into(double x, double size);

// A std140 block being filled: every write names its offset.
class BlockWriter {
public:
    explicit BlockWriter(std::size_t size) : bytes_(size, 0) {}
    void mat4(std::size_t offset, const glm::mat4& m);
    void vec4(std::size_t offset, const glm::vec4& v);
    void uvec4(std::size_t offset, const glm::uvec4& v);
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace renderer::lit
