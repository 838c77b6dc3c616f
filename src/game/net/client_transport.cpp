/*
 * Runs the client's end of one ENet connection, from the first connect request to the disconnect.
 * connect() creates the host and starts a thread that services it during the handshake whenever
 * the owner has not polled for a while; after that only poll() does. service() is the one place
 * that reads the network: it answers ENet's connect event with a hello, waits for the server's
 * welcome, and turns what arrives into events that poll() hands out. Outgoing messages are queued
 * by send() and reach ENet through flush(). One mutex guards the state, the events, the link and
 * the host, and private methods such as service(), end() and on_receive() expect it held.
 */
#include "game/net/client_transport.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include <enet/enet.h>
#include <fmt/format.h>

#include "game/net/enet_support.hpp"
#include "game/net/peer_link.hpp"
#include "platform/clock.hpp"

namespace game::net {
namespace {

// Bounds one service call, and so the time the mutex is held under a flood; what is left over
// waits for the next call.
constexpr int MAX_EVENTS_PER_POLL = 1 << 16;

// An owner that polls this often is running its updates; the pump leaves the host to it.
constexpr std::int64_t OWNER_GAP_NS = 100'000'000;
// With checks 20 ms apart, a silent owner is stood in for roughly 100 to 120 ms after the last
// service.
constexpr auto PUMP_CHECK = std::chrono::milliseconds(20);

// The transport whose host is being serviced on this thread, for the host's datagram hook.
thread_local ClientTransport* servicing = nullptr;

}  // namespace

// The family has to match the server's. A loopback server gets a loopback local address; for
// others the address stays all zeros, which binds to any interface. Port 0 lets the system choose
// one.
SocketAddr client_bind_addr(const SocketAddr& server) {
    SocketAddr local;
    local.family = server.family;
    if (server.is_loopback()) {
        if (server.family == SocketAddr::Family::V4) {
            local.ip[0] = 127;
            local.ip[3] = 1;
        } else {
            local.ip[15] = 1;
        }
    }
    local.port = 0;
    return local;
}

// Returns as soon as the attempt has begun: success here does not mean the server answered, which
// shows later as a Connected or Disconnected event. The host belongs to this function until the
// constructor succeeds, so the failure paths after its creation destroy it.
base::Result<std::unique_ptr<ClientTransport>> ClientTransport::connect(ClientConfig config) {
    auto server = detail::to_enet(config.server);
    if (!server) return std::unexpected(server.error());
    const SocketAddr bind = config.local.value_or(client_bind_addr(config.server));
    const std::size_t channels = config.connection.transport_channel_count();
    auto host = detail::create_host(&bind, 1, channels);
    if (!host) return std::unexpected(host.error());
    detail::limit_host_memory(*host, config.connection, false);
    (*host)->intercept = &ClientTransport::on_datagram;
    ENetPeer* peer = enet_host_connect(*host, &*server, channels, connect_data(config.protocol_id));
    if (peer == nullptr) {
        enet_host_destroy(*host);
        return base::fail(base::ErrorKind::Io, fmt::format("cannot start a connection to {}",
                                                           config.server.to_string()));
    }
    detail::tolerate_stalls(peer);
    // Read back from the host, since the port was chosen by the system if the bind address had
    // port 0.
    const SocketAddr local = detail::from_enet((*host)->address);
    try {
        return std::unique_ptr<ClientTransport>(new ClientTransport(std::move(config), *host, peer, local));
    } catch (const std::system_error& e) {
        // The handshake thread was refused (a thread or memory limit): the host is still ours.
        enet_host_destroy(*host);
        return base::fail(base::ErrorKind::Io, fmt::format("cannot start the connection's thread: {}", e.what()));
    }
}

ClientTransport::ClientTransport(ClientConfig config, ENetHost* host, ENetPeer* peer, SocketAddr local)
    : config_(std::move(config)), host_(host), peer_(peer), local_(local) {
    // The time and the link are set before the thread starts, because the pump reads the one and
    // may reach the other through service(). Counting from now also gives the owner a full gap
    // before the pump steps in.
    last_service_ns_ = platform::monotonic_ns();
    link_ = std::make_unique<detail::PeerLink>(peer_, config_.connection.client_channels,
                                               config_.connection.send_budget, last_service_ns_);
    pump_ = std::thread([this] { pump_handshake(); });
}

// The pump is stopped and joined before the host goes, since it may be inside service(). The join
// happens without the mutex, which the pump needs in order to finish. The link holds the peer,
// which lives in the host, so it is released first.
ClientTransport::~ClientTransport() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    pump_.join();
    disconnect();
    link_.reset();
    enet_host_destroy(host_);
}

ConnectionState ClientTransport::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

DisconnectReason ClientTransport::disconnect_reason() const {
    const std::lock_guard lock(mutex_);
    return reason_;
}

// Ends for good once the state leaves Connecting, so an established connection is serviced by
// poll() alone. The mutex is released only while waiting, which is when the owner's calls get in.
void ClientTransport::pump_handshake() {
    std::unique_lock lock(mutex_);
    while (!stopping_ && state_ == ConnectionState::Connecting) {
        wake_.wait_for(lock, PUMP_CHECK);
        // The state may have changed during the wait, through the owner's poll() or the
        // destructor.
        if (stopping_ || state_ != ConnectionState::Connecting) break;
        // service() renews last_service_ns_ itself, so with a stalled owner the pump runs once per
        // gap, not at each check.
        if (platform::monotonic_ns() - last_service_ns_ >= OWNER_GAP_NS) service();
    }
}

// Called with the mutex held, and during the handshake possibly on the pump's thread, so the
// callback should be quick and not call back into the transport.
void ClientTransport::log(std::string_view line) const {
    if (config_.log) config_.log(line);
}

// Events already queued stay, so the owner still sees the messages that came before the
// Disconnected event. Messages held for a welcome are discarded. Callers make sure the state is
// not Disconnected yet, which keeps the event to one per connection.
void ClientTransport::end(DisconnectReason reason) {
    state_ = ConnectionState::Disconnected;
    reason_ = reason;
    early_.clear();
    early_bytes_.clear();
    ClientEvent ev;
    ev.kind = ClientEvent::Kind::Disconnected;
    ev.reason = reason;
    events_.push_back(std::move(ev));
}

std::vector<ClientEvent> ClientTransport::poll() {
    const std::lock_guard lock(mutex_);
    service();
    std::vector<ClientEvent> out = std::move(events_);
    events_.clear();
    return out;
}

// Needs the mutex held; runs on the owner's thread or the pump's. The order matters: stall limits
// are widened before the host reads and restored after the loop.
void ClientTransport::service() {
    last_service_ns_ = platform::monotonic_ns();
    detail::follow_monotonic_clock();
    // A frame that stalled is this end's delay, not the server's: the acknowledgements waiting
    // in the socket are read before the limits shrink back.
    stalls_.grant(host_);
    detail::cap_resend_delays(host_);
    // The datagram hook gets only the host, so the transport is passed to it through this thread's
    // variable. The former value is put back after the loop.
    ClientTransport* const previous = std::exchange(servicing, this);
    ENetEvent ev;
    for (int i = 0; i < MAX_EVENTS_PER_POLL && state_ != ConnectionState::Disconnected &&
                    enet_host_service(host_, &ev, 0) > 0;
         ++i) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                // ENet's connection is up, but the state stays Connecting until the server's
                // welcome arrives. The hello goes reliably on channel 0.
                detail::hold_full_throttle(peer_);
                Hello hello{config_.protocol_id, config_.protocol_hash, config_.client_id};
                const auto bytes = encode_hello(hello);
                ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
                // ENet owns the packet once it is queued; after a failed send it is still ours to
                // destroy.
                if (p != nullptr && enet_peer_send(peer_, 0, p) < 0) enet_packet_destroy(p);
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE:
                on_receive(ev);
                enet_packet_destroy(ev.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT: {
                const auto reason = static_cast<DisconnectReason>(ev.data);
                log(fmt::format("net: disconnected from {}: {}", config_.server.to_string(),
                                disconnect_reason_text(reason)));
                end(reason);
                break;
            }
            case ENET_EVENT_TYPE_NONE: break;
        }
    }
    servicing = previous;
    stalls_.restore();
    // In this case no disconnect event comes out of the loop. enet_peer_reset raises none either,
    // so end() is called here with the reason the peer had stored.
    if (state_ != ConnectionState::Disconnected && detail::stuck_acknowledging_disconnect(*peer_)) {
        const auto reason = static_cast<DisconnectReason>(peer_->eventData);
        log(fmt::format("net: disconnected from {}: {} (a disconnect that cannot be acknowledged)",
                        config_.server.to_string(), disconnect_reason_text(reason)));
        enet_peer_reset(peer_);
        end(reason);
    }
}

// ENet calls this for each datagram before parsing it; returning 0 lets it go on as usual. The
// hook only looks for a disconnect from our own peer, to empty the peer's queue before ENet
// handles it.
int ClientTransport::on_datagram(ENetHost* host, ENetEvent* /*event*/) {
    ClientTransport* self = servicing;
    if (self == nullptr || self->host_ != host) return 0;
    // The server's last messages (a refusal's notice, what it sent before it stopped) and its
    // disconnect, read in one service, were lost: what it has waiting is handed out first. Before
    // the welcome nothing is kept past the disconnect, and the welcome is not judged from inside
    // the host's reading.
    if (self->state_ != ConnectionState::Connected) return 0;
    const auto head = detail::read_datagram_head(*host);
    if (head && head->peer_id < host->peerCount && &host->peers[head->peer_id] == self->peer_ &&
        detail::carries_disconnect(head->commands)) {
        self->take_waiting();
    }
    return 0;
}

// Runs only while Connected, so on_receive() goes straight to deliver() and cannot end the
// connection in the middle of ENet's reading.
void ClientTransport::take_waiting() {
    enet_uint8 channel = 0;
    while (ENetPacket* packet = enet_peer_receive(peer_, &channel)) {
        ENetEvent ev{};
        ev.type = ENET_EVENT_TYPE_RECEIVE;
        ev.peer = peer_;
        ev.channelID = channel;
        ev.packet = packet;
        on_receive(ev);
        enet_packet_destroy(packet);
    }
}

// The caller destroys the packet afterwards, so payloads are copied. While Connecting, a reliable
// message on channel 0 has to be the welcome; others are held back, since they can overtake it on
// their own channels.
void ClientTransport::on_receive(const ENetEvent& ev) {
    const std::span<const std::uint8_t> bytes(ev.packet->data, ev.packet->dataLength);
    if (state_ == ConnectionState::Connecting) {
        if (ev.channelID == 0 && (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0) {
            const auto id = decode_welcome(bytes);
            if (!id || *id != config_.protocol_id) {
                log(fmt::format("net: {} sent a malformed welcome", config_.server.to_string()));
                detail::disconnect_now(peer_, static_cast<enet_uint32>(DisconnectReason::BadHandshake));
                end(DisconnectReason::BadHandshake);
                return;
            }
            state_ = ConnectionState::Connected;
            ClientEvent connected;
            connected.kind = ClientEvent::Kind::Connected;
            events_.push_back(std::move(connected));
            // Connected goes first, then the held messages in the order they arrived, so the owner
            // never sees a message before the connection.
            for (auto& e : early_) events_.push_back(std::move(e));
            early_.clear();
            early_bytes_.clear();
            return;
        }
        const auto& channels = config_.connection.server_channels;
        if (ev.channelID >= channels.size()) return;
        // A server that sends without ever welcoming would otherwise grow this without end. Each
        // message held costs its record as well as its bytes, or empty ones would cost nothing.
        early_bytes_.resize(channels.size(), 0);
        std::size_t& held = early_bytes_[ev.channelID];
        const std::size_t cost = bytes.size() + sizeof(ClientEvent);
        // Checked before adding, so a channel may fill its budget exactly but never pass it.
        if (held + cost > channels[ev.channelID].memory_budget) {
            log(fmt::format("net: disconnecting from {}: channel {} over its memory budget of {} bytes before the welcome",
                            config_.server.to_string(), ev.channelID, channels[ev.channelID].memory_budget));
            detail::disconnect_now(peer_, static_cast<enet_uint32>(DisconnectReason::OverMemoryBudget));
            end(DisconnectReason::OverMemoryBudget);
            return;
        }
        held += cost;
        ClientEvent early;
        early.channel = ev.channelID;
        early.payload.assign(bytes.begin(), bytes.end());
        early_.push_back(std::move(early));
        return;
    }
    deliver(ev.channelID, bytes);
}

void ClientTransport::deliver(std::uint8_t channel, std::span<const std::uint8_t> bytes) {
    if (channel >= config_.connection.server_channels.size()) return;
    link_->count_received(bytes.size(), platform::monotonic_ns());
    ClientEvent ev;
    ev.kind = ClientEvent::Kind::Message;
    ev.channel = channel;
    ev.payload.assign(bytes.begin(), bytes.end());
    events_.push_back(std::move(ev));
}

// Queues only; nothing is handed to ENet until flush(). Sending while still Connecting is allowed,
// and the messages wait in the link for the welcome. An over-budget reliable channel ends the
// connection, because dropping one of its messages would break the promise of delivery.
SendOutcome ClientTransport::send(std::uint8_t channel, std::span<const std::uint8_t> payload) {
    const std::lock_guard lock(mutex_);
    if (state_ == ConnectionState::Disconnected) return SendOutcome::NotConnected;
    if (channel >= link_->channel_count()) return SendOutcome::InvalidChannel;
    switch (link_->enqueue(channel, payload)) {
        case detail::Enqueue::Queued: return SendOutcome::Queued;
        case detail::Enqueue::Dropped: return SendOutcome::Dropped;
        case detail::Enqueue::OverBudget: break;
    }
    log(fmt::format("net: disconnecting from {}: reliable channel {} over its memory budget of {} bytes",
                    config_.server.to_string(), channel, config_.connection.client_channels[channel].memory_budget));
    detail::follow_monotonic_clock();
    detail::disconnect_now(peer_, static_cast<enet_uint32>(DisconnectReason::OverMemoryBudget));
    end(DisconnectReason::OverMemoryBudget);
    return SendOutcome::Disconnected;
}

void ClientTransport::flush() {
    const std::lock_guard lock(mutex_);
    // Before the welcome the queued messages stay in the link, but the flush below still runs, so
    // the handshake's own packets go out.
    if (state_ == ConnectionState::Connected) link_->hand_off(platform::monotonic_ns());
    detail::follow_monotonic_clock();
    enet_host_flush(host_);
}

// Does nothing once disconnected, so the destructor may call it after an explicit call. Messages
// still waiting in the link are not handed off here; flush() has to come first for those. The
// Disconnected event is left for a later poll().
void ClientTransport::disconnect() {
    const std::lock_guard lock(mutex_);
    if (state_ == ConnectionState::Disconnected) return;
    // What ENet already holds goes out first, then the disconnect, at once.
    detail::follow_monotonic_clock();
    enet_host_flush(host_);
    detail::disconnect_now(peer_, static_cast<enet_uint32>(DisconnectReason::ClientLeft));
    end(DisconnectReason::ClientLeft);
}

PeerStats ClientTransport::stats() {
    const std::lock_guard lock(mutex_);
    return link_->stats(platform::monotonic_ns());
}

std::size_t ClientTransport::memory_in_use(std::uint8_t channel) const {
    const std::lock_guard lock(mutex_);
    return link_->memory_in_use(channel);
}

std::size_t ClientTransport::queued_bytes() const {
    const std::lock_guard lock(mutex_);
    return link_->queued_bytes();
}

}  // namespace game::net
