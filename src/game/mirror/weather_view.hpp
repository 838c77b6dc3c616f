#pragma once
// The client's view of the server's weather, and the strikes seen near the player.
#include <cstdint>
#include <optional>
#include <vector>

#include "game/protocol/weather.hpp"

namespace game::mirror {

// Resource. Its tiles and cell frames are filled by the weather's tile codec once that
// exists; until then the view stays empty and the wind it gives is zero.
struct WeatherView {
    struct Origin {
        std::int16_t ox = 0;
        std::int16_t oz = 0;
    };
    std::optional<Origin> origin;
    std::uint16_t trailer = 0;
};

inline constexpr std::int16_t STRIKE_NO_HEIGHT = -32768;
inline constexpr double STRIKE_RANGE_M = 26000.0;

// Client message: a strike as received.
struct StrikeSeen {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int16_t y = STRIKE_NO_HEIGHT;
    std::uint16_t value = 0;
    std::uint32_t extra = 0;
    friend bool operator==(const StrikeSeen&, const StrikeSeen&) = default;
};

// The strike's 16 bytes: x, z (i32), y (i16), a 16-bit value and a u32, little-endian.
StrikeSeen strike_of(const protocol::weather::Strike& strike);

}  // namespace game::mirror
