#pragma once
// The server's end of the UDP transport: one ENet host, the handshake, refusals and the
// per-connection queues. The owner drives it from one thread: poll() for what arrived, send()
// to queue, flush() once per update to put it on the wire. The socket writes cost the tick, so
// flush() hands them to the transport's own sending thread; every other call first finishes a
// flush still waiting, so ENet sees the same calls in the same order as if flush() had done
// them itself, and each datagram's send time is the moment it left.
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
#include "game/net/stall_allowance.hpp"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;
typedef struct _ENetAddress ENetAddress;

namespace game::net {

using ClientId = std::uint64_t;

// How long a client may hold a slot between its first connect datagram and its hello. A client
// still starting up (loading its materials and fonts on a slow machine) answers late but does
// answer; the per-address cap below bounds what a flood can hold meanwhile. Shorter than the
// client's own patience with its connect (enet_support.hpp), so a client that met a full
// address still gets in on a resend.
inline constexpr std::int64_t DEFAULT_HANDSHAKE_TIMEOUT_NS = 10'000'000'000;
// Slots one address may hold that are not players yet (transport handshakes not acknowledged,
// hellos not sent, refusals not yet acknowledged): a real client goes through in two round
// trips, so more than a few waiting means someone is holding slots. Nor may an address with one
// waiting take the last free slot, so that on a small server it cannot hold them all.
inline constexpr std::size_t DEFAULT_MAX_PENDING_PER_ADDRESS = 4;
// How long a connection past its handshake must have been silent before a new connect from its
// own address and port ends it. A live client is heard from every tick; one whose process ended
// is silent from then on, and its successor's connect, resent meanwhile, gets in after this.
inline constexpr std::uint32_t REPLACED_QUIET_MS = 1000;

// Connections refused before their hello, by cause.
struct RefusalCounts {
    // Connect datagrams dropped before they took a slot, their address over the per-address
    // cap or after the last free slot; a client that keeps trying is counted once per datagram.
    std::uint64_t pending_per_address = 0;
    // Slots freed because the connection did not answer the transport handshake, or sent no
    // hello, within the handshake time.
    std::uint64_t hello_timeout = 0;
    std::uint64_t server_full = 0;
};

enum class SendOutcome {
    Queued,
    Dropped,         // unreliable channel over its memory budget; counted in the stats
    Disconnected,    // reliable channel over its memory budget: the peer was dropped
    NotConnected,
    InvalidChannel,
};

struct ServerConfig {
    SocketAddr bind = SocketAddr::v4(127, 0, 0, 1, 24650);
    std::size_t max_clients = MAX_CLIENTS;
    std::uint64_t protocol_id = PROTOCOL_ID;
    std::uint64_t protocol_hash = 0;
    ConnectionConfig connection;
    std::int64_t handshake_timeout_ns = DEFAULT_HANDSHAKE_TIMEOUT_NS;
    std::size_t max_pending_per_address = DEFAULT_MAX_PENDING_PER_ADDRESS;
    LogSink log;
};

struct ServerEvent {
    enum class Kind { Connected, Disconnected, Message };
    Kind kind = Kind::Message;
    ClientId client = 0;
    SocketAddr address;                                  // Connected
    DisconnectReason reason = DisconnectReason::TimedOut;  // Disconnected
    std::uint8_t channel = 0;                            // Message
    std::vector<std::uint8_t> payload;                   // Message
};

class ServerTransport {
public:
    // Fails, having bound nothing, when max_clients is outside 1..=MAX_CLIENTS or the address
    // is IPv6; a bind failure is returned with the operating system's own error.
    static base::Result<std::unique_ptr<ServerTransport>> start(ServerConfig config);

    // Puts a flush still waiting on the wire, then says goodbye to every client still there.
    ~ServerTransport();
    ServerTransport(const ServerTransport&) = delete;
    ServerTransport& operator=(const ServerTransport&) = delete;

    // The address actually bound (the chosen port when asked for port 0).
    const SocketAddr& local_addr() const { return local_; }
    const ConnectionConfig& connection_config() const { return config_.connection; }

    // Reads the socket, runs the handshake and returns what happened since the last call;
    // disconnects the server caused itself come first.
    std::vector<ServerEvent> poll();

    SendOutcome send(ClientId client, std::uint8_t channel, std::span<const std::uint8_t> payload);

    // Has the sending thread hand each connection's queues to ENet within the send budget and
    // send; returns without waiting for it.
    void flush();

    // The disconnect packet leaves at once; a Disconnected event follows from the next poll().
    void disconnect(ClientId client, DisconnectReason reason = DisconnectReason::Kicked);
    void disconnect_all(DisconnectReason reason = DisconnectReason::ServerShutdown);

    // The sending thread changes neither the clients nor the refusals.
    std::vector<ClientId> clients() const;
    const RefusalCounts& refusals() const { return refusals_; }
    std::optional<PeerStats> stats(ClientId client);
    // Unsent plus unacknowledged bytes of one channel.
    std::size_t memory_in_use(ClientId client, std::uint8_t channel);
    // Bytes queued but not yet handed to ENet.
    std::size_t queued_bytes(ClientId client);

private:
    struct Peer;
    // When a slot's transport handshake began, so an unanswered one can be ended in time.
    struct HalfOpen {
        std::uint32_t connect_id = 0;
        std::int64_t since_ns = 0;  // 0: not a half-open connection
    };

    // The host's look at every datagram before the transport handles it: 1 drops it.
    static int on_datagram(ENetHost* host, ENetEvent* event);
    bool admit_datagram();
    // Hands out what an accepted peer sent that ENet has not handed out yet.
    void take_waiting(ENetPeer& peer);
    // Ends the connections past their handshake that a connect from their own address and
    // port, under another connect id, replaces; false, ending none, while a connected one there
    // is still heard from, and the connect is then dropped.
    bool retire_replaced(const ENetAddress& from, std::uint32_t connect_id);
    // A poll long after the last one follows a stall of this end: the handshake clocks hold for it.
    void forgive_stall(std::int64_t now);
    void expire_half_open(std::int64_t now);

    ServerTransport(ServerConfig config, ENetHost* host, SocketAddr local);

    // The lock on the host and the links, taken once a flush still waiting has run.
    std::unique_lock<std::mutex> settle();
    void run_waiting_flush(std::unique_lock<std::mutex>& held);
    void send_loop();

    void on_connect(const ENetEvent& ev);
    void on_receive(const ENetEvent& ev);
    void on_disconnect(const ENetEvent& ev);
    void on_hello(Peer& peer, std::span<const std::uint8_t> bytes);
    void refuse(Peer& peer, DisconnectReason reason);
    void refuse_now(Peer& peer, DisconnectReason reason);
    void drop(Peer& peer, DisconnectReason reason);
    void erase(Peer& peer);
    Peer* find(ClientId client) const;
    void log(std::string_view line) const;
    // A refusal that anyone can ask for again at once: written at most once a second.
    void log_refusal(std::string line);

    ServerConfig config_;
    ENetHost* host_;
    detail::StallAllowance stalls_;
    SocketAddr local_;
    std::vector<std::unique_ptr<Peer>> peers_;  // pending and accepted, at most max_clients
    std::vector<HalfOpen> half_open_;           // by the host's slot index
    std::vector<ServerEvent> local_events_;
    RefusalCounts refusals_;
    std::int64_t last_cap_log_ns_ = 0;
    std::int64_t last_refusal_log_ns_ = 0;
    std::uint64_t refusals_not_logged_ = 0;
    std::int64_t last_poll_ns_ = 0;  // 0: not polled yet
    // In ENet's clock: the last service, and the first after a gap of a second or more, since
    // which a peer's datagrams that came meanwhile may still wait unread in the socket.
    std::uint32_t last_service_ms_ = 0;
    std::uint32_t listening_since_ms_ = 0;
    // In ENet's clock, by peer slot: when a datagram of the connection there last came.
    std::vector<std::uint32_t> heard_ms_;

    std::mutex mutex_;  // held by whichever thread touches the host or a link
    std::condition_variable wake_;
    bool flush_waiting_ = false;
    bool stopping_ = false;
    std::thread sender_;  // last: started once everything it reads is set up
};

}  // namespace game::net
