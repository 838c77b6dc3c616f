#pragma once
#include <cstdint>

namespace game::client_net {

// Resource: what the client asks of the server for its session.
struct ClientNetConfig {
    std::uint16_t lod_horizon_m = 0;
    std::uint8_t view_radius = 10;
    bool spectator = false;  // watches only: no input frames
};

}  // namespace game::client_net
