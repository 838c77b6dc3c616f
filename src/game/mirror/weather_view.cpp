#include "game/mirror/weather_view.hpp"

namespace game::mirror {

StrikeSeen strike_of(const protocol::weather::Strike& strike) {
    const auto& b = strike.bytes;
    const auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); };
    const auto u32 = [&](std::size_t i) {
        return static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(b[i + 1]) << 8 |
               static_cast<std::uint32_t>(b[i + 2]) << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
    };
    return StrikeSeen{static_cast<std::int32_t>(u32(0)), static_cast<std::int32_t>(u32(4)),
                      static_cast<std::int16_t>(u16(8)), u16(10), u32(12)};
}

}  // namespace game::mirror
