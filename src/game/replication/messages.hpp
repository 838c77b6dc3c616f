#pragma once
// Typed messages: what a client sends arrives on the server as FromClient<T>; what the server
// sends as ToClients<T> arrives on the client as a plain T. Each type rides a channel of its own.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/entity.hpp"
#include "engine/type_id.hpp"
#include "game/protocol/wire.hpp"

namespace engine {
class World;
}

namespace game::replication {

// A message as the server receives it: `client` is the sending client's entity.
template <typename T>
struct FromClient {
    engine::Entity client;
    T message;
};

struct SendMode {
    enum class Kind : std::uint8_t { Broadcast, BroadcastExcept, Direct };
    Kind kind = Kind::Broadcast;
    engine::Entity client;  // the excluded or the only receiver

    static SendMode broadcast() { return {}; }
    static SendMode broadcast_except(engine::Entity client) { return {Kind::BroadcastExcept, client}; }
    static SendMode direct(engine::Entity client) { return {Kind::Direct, client}; }
    bool includes(engine::Entity receiver) const {
        switch (kind) {
            case Kind::Broadcast: return true;
            case Kind::BroadcastExcept: return receiver != client;
            case Kind::Direct: return receiver == client;
        }
        return false;
    }
};

// A message the server sends.
template <typename T>
struct ToClients {
    SendMode mode;
    T message;
};

struct EncodedMessage {
    SendMode mode;
    protocol::Bytes payload;
};

struct ClientMessageEntry {
    std::string type_path;
    std::uint8_t channel = 0;
    engine::TypeIndex type = 0;
    // Client: the T sent since the last call, encoded.
    std::function<void(engine::World&, std::vector<protocol::Bytes>&)> drain;
    // Server: decodes one payload into FromClient<T>; the reader's failure when it does not decode.
    std::function<protocol::WireResult<void>(engine::World&, engine::Entity, std::span<const std::uint8_t>)> receive;
};

struct ServerMessageEntry {
    std::string type_path;
    std::uint8_t channel = 0;
    engine::TypeIndex type = 0;
    // Delivered as soon as it arrives and sent to clients not yet authorised as well.
    bool independent = false;
    // Server: the ToClients<T> sent since the last call, encoded.
    std::function<void(engine::World&, std::vector<EncodedMessage>&)> drain;
    // Client: decodes one payload into a T; the reader's failure when it does not decode.
    std::function<protocol::WireResult<void>(engine::World&, std::span<const std::uint8_t>)> receive;
};

// Resource: both directions in registration order.
struct MessageRegistry {
    std::vector<ClientMessageEntry> client;
    std::vector<ServerMessageEntry> server;

    const ServerMessageEntry* server_by_channel(std::uint8_t channel) const;
    const ClientMessageEntry* client_by_channel(std::uint8_t channel) const;
};

}  // namespace game::replication
