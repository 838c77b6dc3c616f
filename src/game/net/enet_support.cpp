#include "game/net/enet_support.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>

#include <enet/time.h>
#include <fmt/format.h>

#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace game::net::detail {
namespace {

std::atomic<std::uint32_t> followed_ahead_ms{0};

base::Status ensure_initialized() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] { result = enet_initialize(); });
    if (result != 0) return base::fail(base::ErrorKind::Internal, "ENet failed to initialise");
    return {};
}

}  // namespace

base::Result<ENetAddress> to_enet(const SocketAddr& addr) {
    if (addr.family != SocketAddr::Family::V4) {
        return base::fail(base::ErrorKind::Unsupported,
                          fmt::format("IPv6 address {} not supported: the network transport speaks IPv4 only",
                                      addr.to_string()));
    }
    ENetAddress out{};
    // ENet keeps the host in network order, which is the byte order of ip.
    std::memcpy(&out.host, addr.ip.data(), 4);
    out.port = addr.port;
    return out;
}

SocketAddr from_enet(const ENetAddress& addr) {
    std::uint8_t b[4];
    std::memcpy(b, &addr.host, 4);
    return SocketAddr::v4(b[0], b[1], b[2], b[3], addr.port);
}

static_assert(MAX_WHOLE_MESSAGE_BYTES == MAX_DATAGRAM_BYTES - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment),
              "ENet fragments a message longer than the datagram less its header and a fragment command");

base::Result<ENetHost*> create_host(const SocketAddr* bind, std::size_t peers, std::size_t channel_limit) {
    std::optional<ENetAddress> address;
    if (bind != nullptr) {
        auto a = to_enet(*bind);
        if (!a) return std::unexpected(a.error());
        address = *a;
    }
    if (auto s = ensure_initialized(); !s) return std::unexpected(s.error());
    follow_monotonic_clock();
    ENetHost* host = enet_host_create(nullptr, peers, channel_limit, 0, 0);
    if (host == nullptr) return base::fail(base::ErrorKind::Io, "cannot create the ENet host");
    // A peer takes the host's value when it is reset, and ENet reset them all before this.
    host->mtu = MAX_DATAGRAM_BYTES;
    for (std::size_t i = 0; i < host->peerCount; ++i) host->peers[i].mtu = MAX_DATAGRAM_BYTES;
    // ENet opens its socket without close-on-exec. A client that relaunches itself or starts its
    // local server would hand the socket on, and every later process then holds the port of
    // every earlier session.
    if (auto s = platform::set_close_on_exec(host->socket); !s) {
        enet_host_destroy(host);
        return std::unexpected(s.error());
    }
    if (address) {
        if (enet_socket_bind(host->socket, &*address) < 0) {
            const int err = errno;
            enet_host_destroy(host);
            return std::unexpected(platform::os_error(fmt::format("bind {}", bind->to_string()), err));
        }
        ENetAddress local{};
        if (enet_socket_get_address(host->socket, &local) < 0) {
            const int err = errno;
            enet_host_destroy(host);
            return std::unexpected(platform::os_error("local address of the bound socket", err));
        }
        host->address = local;
    }
    return host;
}

void limit_host_memory(ENetHost* host, const ConnectionConfig& config, bool is_server) {
    // The handshake packets must always fit.
    constexpr std::size_t FLOOR = 65536;
    std::size_t largest = FLOOR;
    for (const auto* list : {&config.server_channels, &config.client_channels}) {
        for (const auto& c : *list) largest = std::max(largest, c.memory_budget);
    }
    std::size_t incoming = 0;
    for (const auto& c : is_server ? config.client_channels : config.server_channels) incoming += c.memory_budget;
    host->maximumPacketSize = largest;
    host->maximumWaitingData = std::max(incoming, FLOOR);
}

void tolerate_stalls(ENetPeer* peer) {
    // Limit 0 keeps ENet's own count of resends.
    enet_peer_timeout(peer, 0, PEER_TIMEOUT_MIN_MS, PEER_TIMEOUT_MAX_MS);
}

void keep_datagrams_small(ENetPeer* peer) { peer->mtu = std::min(peer->mtu, MAX_DATAGRAM_BYTES); }

void hold_full_throttle(ENetPeer* peer) {
    // With no step either way the throttle keeps the value set here; ENet's bandwidth limit,
    // which could lower it too, is off (the hosts are made without one).
    peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleAcceleration = 0;
    peer->packetThrottleDeceleration = 0;
}

namespace {

void cap_list(ENetList& commands, enet_uint32 cap) {
    for (ENetListIterator it = enet_list_begin(&commands); it != enet_list_end(&commands); it = enet_list_next(it)) {
        auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
        command->roundTripTimeout = std::min(command->roundTripTimeout, cap);
    }
}

}  // namespace

void cap_resend_delays(ENetHost* host) {
    for (std::size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer& p = host->peers[i];
        // A handshake keeps ENet's own backing off: a connect from a forged address would
        // otherwise have its answer sent to that address every few hundred milliseconds.
        if (p.state != ENET_PEER_STATE_CONNECTED && p.state != ENET_PEER_STATE_DISCONNECT_LATER) continue;
        // Resending sooner than an answer can come back would only double the traffic.
        const enet_uint32 cap = std::max(MAX_RESEND_DELAY_MS, p.roundTripTime + 4 * p.roundTripTimeVariance);
        // Those waiting for an acknowledgement, and those put back to be sent again.
        cap_list(p.sentReliableCommands, cap);
        cap_list(p.outgoingCommands, cap);
        // ENet looks at the sent commands only once the peer's next timeout has come, which it
        // set from a delay before the cap.
        for (ENetListIterator it = enet_list_begin(&p.sentReliableCommands); it != enet_list_end(&p.sentReliableCommands);
             it = enet_list_next(it)) {
            const auto* command = reinterpret_cast<const ENetOutgoingCommand*>(it);
            const enet_uint32 due = command->sentTime + command->roundTripTimeout;
            if (ENET_TIME_LESS(due, p.nextTimeout)) p.nextTimeout = due;
        }
    }
}

void follow_monotonic_clock() {
    const auto want = static_cast<std::uint32_t>(platform::monotonic_ns() / 1'000'000) +
                      followed_ahead_ms.load(std::memory_order_relaxed);
    // The two clocks' readings round a millisecond or so apart; only a real step is set right,
    // so the time base, which ENet keeps for the whole process, is seldom written.
    const auto apart = static_cast<std::int32_t>(enet_time_get() - want);
    if (apart > 2 || apart < -2) enet_time_set(want);
}

void advance_followed_clock(std::uint32_t ms) { followed_ahead_ms.fetch_add(ms, std::memory_order_relaxed); }

void disconnect_now(ENetPeer* peer, enet_uint32 reason) {
    if (peer->state == ENET_PEER_STATE_CONNECTED || peer->state == ENET_PEER_STATE_DISCONNECT_LATER) {
        // As ENet's own: nothing queued goes with it, and it asks for no acknowledgement.
        enet_peer_reset_queues(peer);
        ENetProtocol command{};
        command.header.command =
            static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_DISCONNECT | unsigned{ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED});
        command.header.channelID = 0xFF;
        command.disconnect.data = ENET_HOST_TO_NET_32(reason);
        // ENet's call below sends the last one.
        for (int i = 1; i < DISCONNECT_DATAGRAMS; ++i) {
            if (enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0) == nullptr) break;
            enet_host_flush(peer->host);
        }
    }
    enet_peer_disconnect_now(peer, reason);
}

std::optional<DatagramHead> read_datagram_head(const ENetHost& host) {
    const std::uint8_t* data = host.receivedData;
    const std::size_t size = host.receivedDataLength;
    enet_uint16 word = 0;
    if (data == nullptr || size < sizeof(word)) return std::nullopt;
    std::memcpy(&word, data, sizeof(word));
    const enet_uint16 header = ENET_NET_TO_HOST_16(word);
    if ((header & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0) return std::nullopt;
    std::size_t offset = (header & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? sizeof(ENetProtocolHeader)
                                                                           : offsetof(ENetProtocolHeader, sentTime);
    if (host.checksum != nullptr) offset += sizeof(enet_uint32);
    if (size < offset) return std::nullopt;
    DatagramHead out;
    out.peer_id =
        header & static_cast<enet_uint16>(~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK));
    out.session = static_cast<std::uint8_t>((header & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    out.commands = {data + offset, size - offset};
    return out;
}

bool carries_disconnect(std::span<const std::uint8_t> commands) {
    const auto u16_at = [&](std::size_t at) {
        enet_uint16 v = 0;
        std::memcpy(&v, commands.data() + at, sizeof(v));
        return static_cast<std::size_t>(ENET_NET_TO_HOST_16(v));
    };
    std::size_t at = 0;
    while (at + sizeof(ENetProtocolCommandHeader) <= commands.size()) {
        const std::uint8_t command = commands[at] & ENET_PROTOCOL_COMMAND_MASK;
        if (command == ENET_PROTOCOL_COMMAND_DISCONNECT) return true;
        if (command >= ENET_PROTOCOL_COMMAND_COUNT) return false;
        const std::size_t size = enet_protocol_command_size(command);
        if (size == 0 || at + size > commands.size()) return false;
        std::size_t data = 0;
        switch (command) {
            case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
                data = u16_at(at + offsetof(ENetProtocolSendReliable, dataLength));
                break;
            case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
                data = u16_at(at + offsetof(ENetProtocolSendUnreliable, dataLength));
                break;
            case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
                data = u16_at(at + offsetof(ENetProtocolSendUnsequenced, dataLength));
                break;
            case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
            case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
                data = u16_at(at + offsetof(ENetProtocolSendFragment, dataLength));
                break;
            default: break;
        }
        at += size + data;
    }
    return false;
}


bool stuck_acknowledging_disconnect(const ENetPeer& peer) {
    // ENet leaves the state the moment the acknowledgement goes out, so one still in it with
    // none queued has none to send.
    return peer.state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT && enet_list_empty(&peer.acknowledgements);
}

}  // namespace game::net::detail
