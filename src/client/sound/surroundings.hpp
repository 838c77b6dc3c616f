#pragma once
// What the sound sources read of features that sit above the sound in the include order (the
// sky light at the viewer, the wind): their plugins' feeder copies it here each frame, and a
// field stays empty where the feature is not in the app.
#include <cstdint>
#include <optional>

#include "client/sound/commands.hpp"

namespace client::sound {

// Resource.
struct Surroundings {
    std::optional<std::uint8_t> sky_level;  // the sky light at the viewer's block, 0..15
    struct WindIn {
        std::uint32_t seed = 0;
        Vec3 velocity{};  // m/s
    };
    std::optional<WindIn> wind;
};

}  // namespace client::sound
