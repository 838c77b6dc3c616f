#pragma once
// Encodes ahead the chunks clients will most likely be sent next, so the stream finds their
// payloads ready; a few encodings a tick over all clients keep the tick's cost bounded.
#include <cstdint>
#include <string_view>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "server/streaming/chunk_payloads.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::streaming {

// The names of the systems this header's code adds.
inline constexpr std::string_view CHUNK_WIRE_PREFETCH = "server::chunk_wire_prefetch_system";

inline constexpr std::uint32_t PREFETCH_ENCODINGS = 8;
inline constexpr std::size_t PREFETCH_LOOKAHEAD = 8;

// One client's next chunks: the front of its resend queue, then the wanted list from its cursor.
// Lowers `budget` per new encoding and stops when it reaches 0.
void prefetch_client(world::World& world, PayloadStats& stats, const StreamSession& s, std::uint32_t& budget);

// Needs world::World and PayloadStats.
void chunk_wire_prefetch_system(engine::World& world);

// The prefetch in the main update.
struct WirePrefetchPlugin {
    std::string_view name() const { return "server::streaming::WirePrefetchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::streaming
