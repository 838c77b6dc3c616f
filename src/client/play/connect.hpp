#pragma once
// The start of a connection: what the client connects to, a fresh client id
// derived under fresh keys, one log line, and the transport.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/world.hpp"
#include "game/net/address.hpp"

namespace client::play {

struct ConnectName {
    std::string name;
};

struct ConnectTarget {
    game::net::SocketAddr address;
    std::chrono::steady_clock::time_point started;
};

// SipHash-1-3 of the name, the process id and the wall-clock nanoseconds, under the thread's keys.
std::uint64_t derive_client_id(std::string_view name, std::uint32_t pid, std::uint64_t wall_ns);

base::Status start_connection(engine::World& world, const game::net::SocketAddr& address, std::string_view name);

}  // namespace client::play
