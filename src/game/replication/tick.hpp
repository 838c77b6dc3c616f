#pragma once
// The replication tick: the number of the state the server sends. It moves only when its owner
// advances it (the server does every second simulation tick), apart from the simulation tick.
#include <cstdint>

namespace game::replication {

// Resource, on both ends: the server's count, and on the client the tick of the last update.
struct ReplicationTick {
    std::uint32_t value = 0;
    void increment() { ++value; }
};

// Wrapping order of two ticks.
inline constexpr bool tick_newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace game::replication
