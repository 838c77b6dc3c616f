#include "game/net/server_transport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <system_error>

#include <enet/enet.h>
#include <fmt/format.h>

#include "game/net/enet_support.hpp"
#include "game/net/peer_link.hpp"
#include "platform/clock.hpp"
#include "platform/priority.hpp"
#include "platform/thread_name.hpp"

namespace game::net {

struct ServerTransport::Peer {
    ENetPeer* enet = nullptr;
    std::int64_t connected_ns = 0;
    bool accepted = false;
    ClientId id = 0;
    SocketAddr address;
    std::unique_ptr<detail::PeerLink> link;
};

namespace {

// A bound on the events of one poll, so a flood cannot hold the caller forever.
constexpr int MAX_EVENTS_PER_POLL = 1 << 16;

// The transport whose host is being serviced on this thread, for the host's datagram hook.
thread_local ServerTransport* servicing = nullptr;

class Servicing {
public:
    explicit Servicing(ServerTransport* transport) : previous_(servicing) { servicing = transport; }
    ~Servicing() { servicing = previous_; }
    Servicing(const Servicing&) = delete;
    Servicing& operator=(const Servicing&) = delete;

private:
    ServerTransport* previous_;
};

void send_control(ENetPeer* peer, const std::vector<std::uint8_t>& bytes) {
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    if (p != nullptr && enet_peer_send(peer, 0, p) < 0) enet_packet_destroy(p);
}

}  // namespace

base::Result<std::unique_ptr<ServerTransport>> ServerTransport::start(ServerConfig config) {
    if (config.max_clients == 0 || config.max_clients > MAX_CLIENTS) {
        return base::fail(base::ErrorKind::InvalidArgument,
                          fmt::format("max clients {} not in 1..={}", config.max_clients, MAX_CLIENTS));
    }
    // One spare slot, so the client past the limit hears "server full" instead of timing out.
    // Channel limit at ENet's maximum: ENet would silently cut a larger request down, and the
    // count a peer asked for must reach on_connect unchanged.
    auto host = detail::create_host(&config.bind, config.max_clients + 1, ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT);
    if (!host) return std::unexpected(host.error());
    detail::limit_host_memory(*host, config.connection, true);
    (*host)->intercept = &ServerTransport::on_datagram;
    const SocketAddr local = detail::from_enet((*host)->address);
    try {
        return std::unique_ptr<ServerTransport>(new ServerTransport(std::move(config), *host, local));
    } catch (const std::system_error& e) {
        // The sending thread was refused (a thread or memory limit): the host is still ours.
        enet_host_destroy(*host);
        return base::fail(base::ErrorKind::Io, fmt::format("cannot start the sending thread: {}", e.what()));
    }
}

ServerTransport::ServerTransport(ServerConfig config, ENetHost* host, SocketAddr local)
    : config_(std::move(config)), host_(host), local_(local), sender_([this] { send_loop(); }) {}

ServerTransport::~ServerTransport() {
    {
        const auto lock = settle();
        stopping_ = true;
    }
    wake_.notify_one();
    sender_.join();
    disconnect_all(DisconnectReason::ServerShutdown);
    peers_.clear();
    enet_host_destroy(host_);
}

std::unique_lock<std::mutex> ServerTransport::settle() {
    std::unique_lock lock(mutex_);
    detail::follow_monotonic_clock();
    run_waiting_flush(lock);
    return lock;
}

void ServerTransport::run_waiting_flush(std::unique_lock<std::mutex>& /*held*/) {
    if (!flush_waiting_) return;
    flush_waiting_ = false;
    const std::int64_t now = platform::monotonic_ns();
    for (const auto& p : peers_) {
        if (p->accepted) p->link->hand_off(now);
    }
    enet_host_flush(host_);
}

void ServerTransport::send_loop() {
    (void)platform::set_thread_name("net-send");  // a name is for debuggers only
    // Woken by the tick's flush, it must not take the tick thread's core: on a busy machine
    // each such wake cost the tick milliseconds. So it gives up the priority it inherited from
    // a raised tick thread, and runs as background work.
    if (const auto nice = platform::process_priority(); nice && *nice < 0) {
        if (const base::Status normal = platform::set_process_priority(0); !normal)
            log(fmt::format("net: the sending thread keeps the raised priority: {}", normal.error().message));
    }
    if (const base::Status batch = platform::set_thread_batch_scheduling(); !batch)
        log(fmt::format("net: the sending thread keeps the normal scheduling: {}", batch.error().message));
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait(lock, [this] { return flush_waiting_ || stopping_; });
        detail::follow_monotonic_clock();
        run_waiting_flush(lock);
    }
}

void ServerTransport::log(std::string_view line) const {
    if (config_.log) config_.log(line);
}

void ServerTransport::log_refusal(std::string line) {
    // A loop of bad connects from one address would otherwise write a line per connect, about
    // 200 a second, for as long as it runs; the next line written counts those left out.
    const std::int64_t now = platform::monotonic_ns();
    if (last_refusal_log_ns_ != 0 && now - last_refusal_log_ns_ < 1'000'000'000) {
        ++refusals_not_logged_;
        return;
    }
    last_refusal_log_ns_ = now;
    if (refusals_not_logged_ > 0) line += fmt::format(" (and {} more refused since the last line)", refusals_not_logged_);
    refusals_not_logged_ = 0;
    log(line);
}

ServerTransport::Peer* ServerTransport::find(ClientId client) const {
    for (const auto& p : peers_) {
        if (p->accepted && p->id == client) return p.get();
    }
    return nullptr;
}

void ServerTransport::erase(Peer& peer) {
    peer.enet->data = nullptr;
    std::erase_if(peers_, [&](const auto& p) { return p.get() == &peer; });
}

void ServerTransport::refuse(Peer& peer, DisconnectReason reason) {
    // A graceful disconnect: it is resent until acknowledged, so the reason arrives.
    enet_peer_disconnect(peer.enet, static_cast<enet_uint32>(reason));
    erase(peer);
}

void ServerTransport::refuse_now(Peer& peer, DisconnectReason reason) {
    // A peer that never sent its hello may never acknowledge a graceful disconnect either, and
    // would hold its slot until ENet gives up on it; the reason goes out once and the slot is free.
    enet_peer_disconnect_now(peer.enet, static_cast<enet_uint32>(reason));
    erase(peer);
}

int ServerTransport::on_datagram(ENetHost* host, ENetEvent* /*event*/) {
    ServerTransport* self = servicing;
    if (self == nullptr || self->host_ != host) return 0;
    return self->admit_datagram() ? 0 : 1;
}

// A connect takes a slot the moment the transport reads it, and holds it until the peer answers
// or the transport gives up (about 30 s): so the per-address cap is applied here, before that.
bool ServerTransport::admit_datagram() {
    const auto head = detail::read_datagram_head(*host_);
    if (!head) return true;
    if (head->peer_id < host_->peerCount) {
        // A datagram of a connection, from its own address and port in its own session, is its
        // client heard from, whatever it carries: ENet's own clock of a peer moves only with the
        // acknowledgements of what was sent to it.
        const ENetPeer& p = host_->peers[head->peer_id];
        const ENetAddress& from = host_->receivedAddress;
        if (p.state == ENET_PEER_STATE_CONNECTED && p.address.host == from.host && p.address.port == from.port &&
            head->session == p.incomingSessionID) {
            if (heard_ms_.size() < host_->peerCount) heard_ms_.resize(host_->peerCount);
            heard_ms_[head->peer_id] = host_->serviceTime;
        }
    }
    // A client's last messages and its leave, read in one service, were lost: what the peer
    // has waiting is handed out first, ahead of its leave.
    if (head->peer_id < host_->peerCount && detail::carries_disconnect(head->commands)) {
        take_waiting(host_->peers[head->peer_id]);
        return true;
    }
    // Only a datagram to no peer yet can open a slot.
    if (head->peer_id != ENET_PROTOCOL_MAXIMUM_PEER_ID) return true;
    ENetProtocolConnect connect;
    // A shorter one is dropped by the transport itself.
    if (head->commands.size() < sizeof(connect)) return true;
    std::memcpy(&connect, head->commands.data(), sizeof(connect));
    if ((connect.header.command & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return true;

    const ENetAddress& from = host_->receivedAddress;
    if (!retire_replaced(from, connect.connectID)) return false;
    std::size_t waiting = 0;
    std::size_t free_slots = 0;
    for (std::size_t i = 0; i < host_->peerCount; ++i) {
        const ENetPeer& p = host_->peers[i];
        free_slots += p.state == ENET_PEER_STATE_DISCONNECTED ? 1 : 0;
        if (p.state == ENET_PEER_STATE_DISCONNECTED || p.address.host != from.host) continue;
        // A resend of a connect that already holds its slot: the transport ignores it.
        if (p.address.port == from.port && p.connectID == connect.connectID) return true;
        const auto* owner = static_cast<const Peer*>(p.data);
        if (p.state == ENET_PEER_STATE_CONNECTED && owner != nullptr && owner->accepted) continue;
        ++waiting;
    }
    // Nor does an address with one waiting take the last free slot: on a server with no more
    // slots than the cap, a flood from one address held them all for as long as it went on.
    if (waiting < config_.max_pending_per_address && (waiting == 0 || free_slots > 1)) return true;

    ++refusals_.pending_per_address;
    // A flood would write a line per packet: one a second, with the running count.
    const std::int64_t now = platform::monotonic_ns();
    if (last_cap_log_ns_ == 0 || now - last_cap_log_ns_ >= 1'000'000'000) {
        last_cap_log_ns_ = now;
        log(fmt::format("net: {} refused: {} connections from it are not players yet ({} refused so far)",
                        detail::from_enet(from).to_string(), waiting, refusals_.pending_per_address));
    }
    return false;
}

// A client's socket speaks one connection to us, so a new connect from the address and port of
// one past its handshake comes from a socket that took that port after the old one's process
// ended (a crash, a restart given the same port or the same mapping by a NAT). The old
// connection would hold its player until the peer timeout and, worse, keep resending to that
// port in the session the new connection is likely to be given, where the new client takes
// the old one's messages for its own. So it ends here, before the new connect is read, and
// without a word, which would reach the new client too. A connect from anywhere else leaves
// it alone: only that address and port can end it, as they could with a disconnect. Yet a
// connect's source address is anyone's to write, and nothing in it proves the sender owns that
// port: while the connection there is still heard from, its client is alive and the connect
// is someone else's, so it is dropped. A successor's connect is resent until the old
// connection has been quiet long enough, and gets in then.
bool ServerTransport::retire_replaced(const ENetAddress& from, std::uint32_t connect_id) {
    for (std::size_t i = 0; i < host_->peerCount; ++i) {
        const ENetPeer& p = host_->peers[i];
        if (p.address.host != from.host || p.address.port != from.port || p.connectID == connect_id) continue;
        if (p.state != ENET_PEER_STATE_CONNECTED) continue;
        // Datagrams that came while this end stalled are read only now: its silence starts later.
        // ENet's clock wraps: times are compared by their distance back from now.
        std::uint32_t quiet = std::min<std::uint32_t>(host_->serviceTime - p.lastReceiveTime,
                                                      host_->serviceTime - listening_since_ms_);
        if (i < heard_ms_.size()) quiet = std::min<std::uint32_t>(quiet, host_->serviceTime - heard_ms_[i]);
        if (quiet >= REPLACED_QUIET_MS) continue;
        log_refusal(fmt::format("net: a connect from {} dropped: the connection from there is still heard from",
                                detail::from_enet(from).to_string()));
        return false;
    }
    for (std::size_t i = 0; i < host_->peerCount; ++i) {
        ENetPeer& p = host_->peers[i];
        if (p.address.host != from.host || p.address.port != from.port || p.connectID == connect_id) continue;
        switch (p.state) {
            case ENET_PEER_STATE_CONNECTED:
            case ENET_PEER_STATE_DISCONNECT_LATER:
            case ENET_PEER_STATE_DISCONNECTING:
            case ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT:
            case ENET_PEER_STATE_ZOMBIE: break;
            // Unanswered handshakes keep to the per-address cap and the handshake time.
            default: continue;
        }
        if (auto* owner = static_cast<Peer*>(p.data)) {
            if (owner->accepted) {
                log(fmt::format("net: client {:#x} at {} ended: a new connection came from its address and port",
                                owner->id, owner->address.to_string()));
                ServerEvent ev;
                ev.kind = ServerEvent::Kind::Disconnected;
                ev.client = owner->id;
                ev.address = owner->address;
                ev.reason = DisconnectReason::TimedOut;
                local_events_.push_back(std::move(ev));
            }
            erase(*owner);
        }
        enet_peer_reset(&p);
    }
    return true;
}

void ServerTransport::forgive_stall(std::int64_t now) {
    // A gap up to a second is an ordinary tick, as for the peers' own limits; a longer one still
    // counts a second, so that silent peers leave in time even while every tick stalls.
    constexpr std::int64_t CHARGED_NS = 1'000'000'000;
    const std::int64_t gap = last_poll_ns_ == 0 ? 0 : now - last_poll_ns_;
    last_poll_ns_ = now;
    if (gap <= CHARGED_NS) return;
    // A long tick or a stopped process is this end's delay: the acknowledgements and hellos that
    // came meanwhile wait unread in the socket, and judged before it is read they would be late.
    const std::int64_t forgiven = gap - CHARGED_NS;
    for (HalfOpen& h : half_open_) {
        if (h.since_ns != 0) h.since_ns += forgiven;
    }
    for (const auto& p : peers_) {
        if (!p->accepted) p->connected_ns += forgiven;
    }
}

void ServerTransport::expire_half_open(std::int64_t now) {
    half_open_.resize(host_->peerCount);
    for (std::size_t i = 0; i < host_->peerCount; ++i) {
        ENetPeer& p = host_->peers[i];
        HalfOpen& h = half_open_[i];
        if (p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
            // Kept across the acknowledgement, for on_connect to start the hello deadline from.
            if (p.state != ENET_PEER_STATE_CONNECTION_PENDING && p.state != ENET_PEER_STATE_CONNECTION_SUCCEEDED) h = {};
            continue;
        }
        if (h.since_ns == 0 || h.connect_id != p.connectID) {
            h = {p.connectID, now};
            continue;
        }
        if (now - h.since_ns <= config_.handshake_timeout_ns) continue;
        log(fmt::format("net: {} dropped: the transport handshake was not answered within the handshake time",
                        detail::from_enet(p.address).to_string()));
        ++refusals_.hello_timeout;
        // Not connected yet, so nothing is owed to it: the slot is free at once.
        enet_peer_reset(&p);
        h = {};
    }
}

void ServerTransport::drop(Peer& peer, DisconnectReason reason) {
    detail::disconnect_now(peer.enet, static_cast<enet_uint32>(reason));
    if (peer.accepted) {
        ServerEvent ev;
        ev.kind = ServerEvent::Kind::Disconnected;
        ev.client = peer.id;
        ev.address = peer.address;
        ev.reason = reason;
        local_events_.push_back(std::move(ev));
    }
    erase(peer);
}

std::vector<ServerEvent> ServerTransport::poll() {
    const auto lock = settle();
    std::vector<ServerEvent> events = std::move(local_events_);
    local_events_.clear();

    const std::int64_t now = platform::monotonic_ns();
    forgive_stall(now);
    expire_half_open(now);
    std::vector<Peer*> late;
    for (const auto& p : peers_) {
        if (!p->accepted && now - p->connected_ns > config_.handshake_timeout_ns) late.push_back(p.get());
    }
    for (Peer* p : late) {
        log(fmt::format("net: {} refused: no hello within the handshake time", p->address.to_string()));
        ++refusals_.hello_timeout;
        refuse_now(*p, DisconnectReason::BadHandshake);
    }

    const Servicing scope(this);
    const enet_uint32 service_ms = enet_time_get();
    if (last_service_ms_ == 0 || service_ms - last_service_ms_ >= 1000) listening_since_ms_ = service_ms;
    last_service_ms_ = service_ms;
    // A tick that stalled is the server's delay, not its clients': what they acknowledged
    // meanwhile is read before the limits shrink back.
    stalls_.grant(host_);
    detail::cap_resend_delays(host_);
    ENetEvent ev;
    for (int i = 0; i < MAX_EVENTS_PER_POLL && enet_host_service(host_, &ev, 0) > 0; ++i) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: on_connect(ev); break;
            case ENET_EVENT_TYPE_RECEIVE:
                on_receive(ev);
                enet_packet_destroy(ev.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT: on_disconnect(ev); break;
            case ENET_EVENT_TYPE_NONE: break;
        }
        for (auto& e : local_events_) events.push_back(std::move(e));
        local_events_.clear();
    }
    stalls_.restore();
    std::vector<Peer*> gone;
    for (const auto& p : peers_) {
        if (detail::stuck_acknowledging_disconnect(*p->enet)) gone.push_back(p.get());
    }
    for (Peer* p : gone) {
        log(fmt::format("net: {} left with a disconnect that cannot be acknowledged", p->address.to_string()));
        const auto reason = static_cast<DisconnectReason>(p->enet->eventData);
        enet_peer_reset(p->enet);
        if (p->accepted) {
            ServerEvent ev;
            ev.kind = ServerEvent::Kind::Disconnected;
            ev.client = p->id;
            ev.address = p->address;
            ev.reason = reason;
            events.push_back(std::move(ev));
        }
        erase(*p);
    }
    return events;
}

void ServerTransport::on_connect(const ENetEvent& ev) {
    ENetPeer* peer = ev.peer;
    peer->data = nullptr;
    const SocketAddr from = detail::from_enet(peer->address);
    if (ev.data != connect_data(config_.protocol_id)) {
        log_refusal(fmt::format("net: {} refused: foreign protocol id {:#010x}", from.to_string(), ev.data));
        enet_peer_disconnect_now(peer, static_cast<enet_uint32>(DisconnectReason::ProtocolIdMismatch));
        return;
    }
    const std::size_t want = config_.connection.transport_channel_count();
    if (peer->channelCount != want) {
        log_refusal(fmt::format("net: {} refused: {} channels, expected {}", from.to_string(), peer->channelCount, want));
        enet_peer_disconnect_now(peer, static_cast<enet_uint32>(DisconnectReason::ChannelCountMismatch));
        return;
    }
    if (peers_.size() >= config_.max_clients) {
        ++refusals_.server_full;
        log_refusal(fmt::format("net: {} refused: server full ({} clients)", from.to_string(), config_.max_clients));
        enet_peer_disconnect(peer, static_cast<enet_uint32>(DisconnectReason::ServerFull));
        return;
    }
    auto p = std::make_unique<Peer>();
    p->enet = peer;
    p->connected_ns = platform::monotonic_ns();
    // The handshake time runs from the connect datagram, not from its acknowledgement.
    const auto slot = static_cast<std::size_t>(peer - host_->peers);
    if (slot < half_open_.size()) {
        const HalfOpen& h = half_open_[slot];
        if (h.since_ns != 0 && h.connect_id == peer->connectID) p->connected_ns = h.since_ns;
        half_open_[slot] = {};
    }
    p->address = from;
    peer->data = p.get();
    detail::tolerate_stalls(peer);
    detail::hold_full_throttle(peer);
    detail::keep_datagrams_small(peer);
    peers_.push_back(std::move(p));
}

void ServerTransport::take_waiting(ENetPeer& enet) {
    const auto* peer = static_cast<const Peer*>(enet.data);
    // Only an accepted peer's messages are reported; before that only its hello counts, and
    // that is not answered from inside the host's reading.
    if (peer == nullptr || !peer->accepted || peer->enet != &enet) return;
    enet_uint8 channel = 0;
    while (ENetPacket* packet = enet_peer_receive(&enet, &channel)) {
        ENetEvent ev{};
        ev.type = ENET_EVENT_TYPE_RECEIVE;
        ev.peer = &enet;
        ev.channelID = channel;
        ev.packet = packet;
        on_receive(ev);
        enet_packet_destroy(packet);
    }
}

void ServerTransport::on_receive(const ENetEvent& ev) {
    auto* peer = static_cast<Peer*>(ev.peer->data);
    if (peer == nullptr) return;
    const std::span<const std::uint8_t> bytes(ev.packet->data, ev.packet->dataLength);
    if (!peer->accepted) {
        // The client sends nothing but its hello before the welcome.
        if (ev.channelID == 0 && (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0) on_hello(*peer, bytes);
        return;
    }
    if (ev.channelID >= config_.connection.client_channels.size()) return;
    peer->link->count_received(bytes.size(), platform::monotonic_ns());
    ServerEvent out;
    out.kind = ServerEvent::Kind::Message;
    out.client = peer->id;
    out.channel = ev.channelID;
    out.payload.assign(bytes.begin(), bytes.end());
    local_events_.push_back(std::move(out));
}

void ServerTransport::on_hello(Peer& peer, std::span<const std::uint8_t> bytes) {
    const auto hello = decode_hello(bytes);
    const std::string from = peer.address.to_string();
    if (!hello) {
        log_refusal(fmt::format("net: {} refused: malformed hello ({} bytes)", from, bytes.size()));
        refuse(peer, DisconnectReason::BadHandshake);
        return;
    }
    if (hello->protocol_id != config_.protocol_id) {
        log_refusal(fmt::format("net: {} refused: protocol id {:#018x}, expected {:#018x}", from, hello->protocol_id,
                        config_.protocol_id));
        refuse(peer, DisconnectReason::ProtocolIdMismatch);
        return;
    }
    if (hello->protocol_hash != config_.protocol_hash) {
        log_refusal(fmt::format("net: client {:#x} at {} refused: protocol hash {:#018x} differs from the server's {:#018x}",
                        hello->client_id, from, hello->protocol_hash, config_.protocol_hash));
        refuse(peer, DisconnectReason::ProtocolMismatch);
        return;
    }
    if (find(hello->client_id) != nullptr) {
        log_refusal(fmt::format("net: {} refused: client id {:#x} already connected", from, hello->client_id));
        refuse(peer, DisconnectReason::ClientIdInUse);
        return;
    }
    peer.accepted = true;
    peer.id = hello->client_id;
    peer.link = std::make_unique<detail::PeerLink>(peer.enet, config_.connection.server_channels,
                                                   config_.connection.send_budget, platform::monotonic_ns());
    send_control(peer.enet, encode_welcome(config_.protocol_id));
    ServerEvent out;
    out.kind = ServerEvent::Kind::Connected;
    out.client = peer.id;
    out.address = peer.address;
    local_events_.push_back(std::move(out));
}

void ServerTransport::on_disconnect(const ENetEvent& ev) {
    auto* peer = static_cast<Peer*>(ev.peer->data);
    if (peer == nullptr) return;
    if (peer->accepted) {
        ServerEvent out;
        out.kind = ServerEvent::Kind::Disconnected;
        out.client = peer->id;
        out.address = peer->address;
        out.reason = static_cast<DisconnectReason>(ev.data);
        local_events_.push_back(std::move(out));
    }
    erase(*peer);
}

SendOutcome ServerTransport::send(ClientId client, std::uint8_t channel, std::span<const std::uint8_t> payload) {
    const auto lock = settle();
    Peer* peer = find(client);
    if (peer == nullptr) return SendOutcome::NotConnected;
    if (channel >= peer->link->channel_count()) return SendOutcome::InvalidChannel;
    switch (peer->link->enqueue(channel, payload)) {
        case detail::Enqueue::Queued: return SendOutcome::Queued;
        case detail::Enqueue::Dropped: return SendOutcome::Dropped;
        case detail::Enqueue::OverBudget: break;
    }
    log(fmt::format("net: client {:#x} disconnected: reliable channel {} over its memory budget of {} bytes", client,
                    channel, config_.connection.server_channels[channel].memory_budget));
    drop(*peer, DisconnectReason::OverMemoryBudget);
    return SendOutcome::Disconnected;
}

void ServerTransport::flush() {
    {
        // One still waiting goes first: each call hands off once, as the budget counts on.
        const auto lock = settle();
        flush_waiting_ = true;
    }
    wake_.notify_one();
}

void ServerTransport::disconnect(ClientId client, DisconnectReason reason) {
    const auto lock = settle();
    if (Peer* peer = find(client)) drop(*peer, reason);
}

void ServerTransport::disconnect_all(DisconnectReason reason) {
    const auto lock = settle();
    // What ENet already holds goes out first; each disconnect is then sent at once.
    enet_host_flush(host_);
    while (!peers_.empty()) drop(*peers_.back(), reason);
}

std::vector<ClientId> ServerTransport::clients() const {
    std::vector<ClientId> out;
    for (const auto& p : peers_) {
        if (p->accepted) out.push_back(p->id);
    }
    return out;
}

std::optional<PeerStats> ServerTransport::stats(ClientId client) {
    const auto lock = settle();
    Peer* peer = find(client);
    if (peer == nullptr) return std::nullopt;
    return peer->link->stats(platform::monotonic_ns());
}

std::size_t ServerTransport::memory_in_use(ClientId client, std::uint8_t channel) {
    const auto lock = settle();
    const Peer* peer = find(client);
    return peer != nullptr ? peer->link->memory_in_use(channel) : 0;
}

std::size_t ServerTransport::queued_bytes(ClientId client) {
    const auto lock = settle();
    const Peer* peer = find(client);
    return peer != nullptr ? peer->link->queued_bytes() : 0;
}

}  // namespace game::net
