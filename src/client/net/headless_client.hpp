#pragma once
// A client without a window: the networking plugin and the world mirror on the real transport,
// for automated runs and process tests.
#include <cstdint>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "game/client_net/config.hpp"
#include "game/net/address.hpp"

namespace client::net {

// Adds the plugins a headless session needs, in the game set's order, with these settings.
void build_headless_client(engine::App& app, const game::client_net::ClientNetConfig& config);

// Connects the built app to the server.
base::Status connect_headless_client(engine::App& app, const game::net::SocketAddr& server, std::uint64_t client_id);

}  // namespace client::net
