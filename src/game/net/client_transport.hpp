#pragma once
// The client's end of the UDP transport: one ENet host with one peer, the server.
// Driven like the server's: poll(), send(), flush() once per update. Messages sent while still
// connecting wait in their queues until the server has welcomed the client.
//
// ENet answers the server only while its host is serviced, and the server frees the slot of a
// connection that leaves its handshake unanswered for the handshake time. A client whose
// updates stall that long while it starts up (loading on a busy machine) would lose its
// connection before it had one; so until the welcome a thread of the transport services the
// host whenever the owner has not for a while. Once connected the stall limits of
// enet_support.hpp cover the owner's stalls.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "game/net/address.hpp"
#include "game/net/config.hpp"
#include "game/net/handshake.hpp"
#include "game/net/peer_stats.hpp"
#include "game/net/server_transport.hpp"
#include "game/net/stall_allowance.hpp"

namespace game::net {

namespace detail {
class PeerLink;
}

struct ClientConfig {
    SocketAddr server;
    std::optional<SocketAddr> local;  // the address to bind; client_bind_addr(server) when absent
    std::uint64_t client_id = 0;
    std::uint64_t protocol_id = PROTOCOL_ID;
    std::uint64_t protocol_hash = 0;
    ConnectionConfig connection;
    LogSink log;
};

enum class ConnectionState { Connecting, Connected, Disconnected };

struct ClientEvent {
    enum class Kind { Connected, Disconnected, Message };
    Kind kind = Kind::Message;
    DisconnectReason reason = DisconnectReason::TimedOut;  // Disconnected
    std::uint8_t channel = 0;                              // Message
    std::vector<std::uint8_t> payload;                     // Message
};

// The local address a client binds for a server address: the loopback address when the
// server is on loopback, else the unspecified address; always port 0.
SocketAddr client_bind_addr(const SocketAddr& server);

class ClientTransport {
public:
    // Binds the socket and starts the handshake. An IPv6 server address is refused; a bind
    // failure is returned with the operating system's own error.
    static base::Result<std::unique_ptr<ClientTransport>> connect(ClientConfig config);

    // Sends the disconnect at once unless the connection has already ended.
    ~ClientTransport();
    ClientTransport(const ClientTransport&) = delete;
    ClientTransport& operator=(const ClientTransport&) = delete;

    const SocketAddr& local_addr() const { return local_; }
    const SocketAddr& server_addr() const { return config_.server; }
    std::uint64_t client_id() const { return config_.client_id; }
    ConnectionState state() const;
    // Why the connection ended; meaningful once state() is Disconnected.
    DisconnectReason disconnect_reason() const;

    std::vector<ClientEvent> poll();
    SendOutcome send(std::uint8_t channel, std::span<const std::uint8_t> payload);
    void flush();
    void disconnect();

    PeerStats stats();
    std::size_t memory_in_use(std::uint8_t channel) const;
    std::size_t queued_bytes() const;

private:
    ClientTransport(ClientConfig config, ENetHost* host, ENetPeer* peer, SocketAddr local);

    // Reads what has arrived into events_ and sends what ENet owes; the mutex is held.
    void service();
    void pump_handshake();
    // The host's look at every datagram before the transport handles it.
    static int on_datagram(ENetHost* host, ENetEvent* event);
    // Hands out what the server sent that ENet has not handed out yet.
    void take_waiting();
    void on_receive(const ENetEvent& ev);
    void deliver(std::uint8_t channel, std::span<const std::uint8_t> bytes);
    void end(DisconnectReason reason);
    void log(std::string_view line) const;

    ClientConfig config_;
    ENetHost* host_;
    ENetPeer* peer_;
    SocketAddr local_;
    ConnectionState state_ = ConnectionState::Connecting;
    DisconnectReason reason_ = DisconnectReason::TimedOut;
    std::unique_ptr<detail::PeerLink> link_;
    detail::StallAllowance stalls_;
    // What arrives on other channels before the welcome, kept in order for after it, and its
    // bytes by channel (each message's record counted with them): each channel holds no more
    // than its memory budget, as once connected.
    std::vector<ClientEvent> early_;
    std::vector<std::size_t> early_bytes_;
    std::vector<ClientEvent> events_;

    // Guards everything above against the handshake pump.
    mutable std::mutex mutex_;
    std::int64_t last_service_ns_ = 0;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread pump_;
};

}  // namespace game::net
