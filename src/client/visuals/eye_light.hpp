#pragma once
// Resource: the light at the camera's eye as the light state found it (the camera's block-light
// sample, the sky share and enclosure at the viewer), for the camera's automatic exposure.
#include <array>
#include <cstdint>

namespace client::visuals {

struct EyeLight {
    float sky_share = 1.0f;                // 1 in open sky
    std::array<std::uint8_t, 3> levels{};  // block light red, green, blue, 0..15
    float block_lux = 0.0f;                // luminance of their light colour
    bool colour = false;                   // a chunk around the camera holds block light
    bool sealed = false;                   // shut off from every sky-lit part around
};

}  // namespace client::visuals
