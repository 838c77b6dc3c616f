#pragma once
// Every way into a game ends here: connect to a server under a player name,
// then switch the screen to Loading.
#include <cstdint>
#include <span>
#include <vector>
#include <string_view>

#include "base/error.hpp"
#include "base/hash.hpp"
#include "engine/world.hpp"
#include "game/net/address.hpp"

namespace client::shell {

// A fresh hasher key: the calling thread's pair, drawn once from the
// system's secure source; every call then steps the thread's k0 by one.
base::SipKey next_client_id_key();
// The id's input stream: the name's bytes, the pid (u32 LE) and the wall
// clock in nanoseconds since 1970 (u128 LE, 0 before 1970).
std::vector<std::uint8_t> client_id_input(std::string_view name, std::uint32_t pid, std::int64_t unix_nanos);
// SipHash-1-3 of that stream under a fresh key.
std::uint64_t derive_client_id(std::string_view name);

// Inserts ConnectName and ConnectTarget (kept when the transport fails),
// logs the attempt and starts the client transport.
base::Status start_connection(engine::World& world, const game::net::SocketAddr& server, std::string_view name);
// start_connection, then a request for Loading unless one is already pending.
// Needs the Screen state.
base::Status connect_and_load(engine::World& world, const game::net::SocketAddr& server, std::string_view name);

}  // namespace client::shell
