#pragma once
// The server's one sender of world state: once a tick it broadcasts lake levels, refills the
// shared budget and runs every client's stream pass in client order.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/world.hpp"
#include "server/streaming/client_order.hpp"
#include "server/streaming/stream_client.hpp"

namespace server::streaming {

// The names of the systems this header's code adds.
inline constexpr std::string_view FLUID_WIRE = "server::fluid_wire_system";

// Needs world::World, GlobalChunkBucket, LakeBroadcast, ReachBroadcast,
// WorldObjects and ObjectState; a tick without one of them sends nothing.
class StreamingSystem {
public:
    void operator()(engine::World& world);

private:
    std::uint64_t rotation_ = 0;
    std::vector<OrderEntry> order_;
    std::vector<WorldMsg> out_;
};

}  // namespace server::streaming
