#pragma once
// The fire quality: the graphics record's fire fields as the fire drawing and the
// chunk material's magma layer read them. Here, below both.
#include <cstdint>

namespace client::visuals {

// Resource.
struct FireQuality {
    float detail = 1.0f;             // thins fire boxes; at a third or less magma glows the cheap way
    std::uint32_t cube_budget = 24000;
    std::uint32_t haze_limit = 8;
    bool haze_on = true;
    friend bool operator==(const FireQuality&, const FireQuality&) = default;
};

}  // namespace client::visuals
