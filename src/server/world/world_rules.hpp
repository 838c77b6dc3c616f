#pragma once
// The world's rules and cloud seed, as the opened world hands them to the app.
#include <cstdint>

namespace server {

struct Rules {
    bool fire_spread = true;
    bool creatures = false;
};

struct CloudSeed {
    std::uint32_t value = 0;
};

}  // namespace server
