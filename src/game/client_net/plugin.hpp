#pragma once
// The client's networking and world mirror: its messages, resources and systems in their fixed
// places. Added after the replication plugins and the shared protocol plugin.
#include <string_view>

#include "engine/app.hpp"

namespace game::client_net {

struct ClientNetPlugin {
    std::string_view name() const { return "game::client_net::ClientNetPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace game::client_net
