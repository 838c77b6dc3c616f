#pragma once
// Where the layer's systems sit. Server, per update: ReceivePackets, Receive (PreUpdate);
// IncrementTick, Send, SendPackets (PostUpdate). Client: ReceivePackets, Receive (PreUpdate);
// Send, SendPackets (PostUpdate). Transports put their systems in the packet sets.
#include "engine/label.hpp"
#include "engine/system.hpp"

namespace game::replication {

struct ServerSet {
    static constexpr engine::SystemSet ReceivePackets{"replication::ServerSet::ReceivePackets"};
    static constexpr engine::SystemSet Receive{"replication::ServerSet::Receive"};
    static constexpr engine::SystemSet IncrementTick{"replication::ServerSet::IncrementTick"};
    static constexpr engine::SystemSet Send{"replication::ServerSet::Send"};
    static constexpr engine::SystemSet SendPackets{"replication::ServerSet::SendPackets"};
};

struct ClientSet {
    static constexpr engine::SystemSet ReceivePackets{"replication::ClientSet::ReceivePackets"};
    static constexpr engine::SystemSet Receive{"replication::ClientSet::Receive"};
    static constexpr engine::SystemSet Send{"replication::ClientSet::Send"};
    static constexpr engine::SystemSet SendPackets{"replication::ClientSet::SendPackets"};
};

// True while a server transport is running.
bool server_running(engine::World& world);
// True while the client has a connection that is not disconnected.
bool client_active(engine::World& world);

}  // namespace game::replication
