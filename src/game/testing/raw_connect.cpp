#include "game/testing/raw_connect.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "game/net/enet_support.hpp"

namespace game::testing {

std::vector<std::uint8_t> connect_datagram(std::uint32_t connect_id, std::size_t channels, std::uint32_t connect_data,
                                           std::uint16_t outgoing_peer) {
    ENetProtocolHeader header{};
    header.peerID = ENET_HOST_TO_NET_16(static_cast<enet_uint16>(unsigned{ENET_PROTOCOL_MAXIMUM_PEER_ID} |
                                                                  unsigned{ENET_PROTOCOL_HEADER_FLAG_SENT_TIME}));
    header.sentTime = ENET_HOST_TO_NET_16(1);
    ENetProtocolConnect c{};
    c.header.command =
        static_cast<enet_uint8>(unsigned{ENET_PROTOCOL_COMMAND_CONNECT} | unsigned{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE});
    c.header.channelID = 0xFF;
    c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    c.outgoingPeerID = ENET_HOST_TO_NET_16(outgoing_peer);
    c.incomingSessionID = 0xFF;
    c.outgoingSessionID = 0xFF;
    c.mtu = ENET_HOST_TO_NET_32(ENET_HOST_DEFAULT_MTU);
    c.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    c.channelCount = ENET_HOST_TO_NET_32(static_cast<enet_uint32>(channels));
    c.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    c.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    c.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    c.connectID = connect_id;
    c.data = ENET_HOST_TO_NET_32(connect_data);
    std::vector<std::uint8_t> bytes(sizeof(header) + sizeof(c));
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + sizeof(header), &c, sizeof(c));
    return bytes;
}

base::Result<RawConnectFlood> RawConnectFlood::open(const net::SocketAddr& local) {
    auto bind = net::detail::to_enet(local);
    if (!bind) return std::unexpected(bind.error());
    // Initialises ENet as the transport does; the host itself is not needed.
    auto probe = net::detail::create_host(nullptr, 1, 1);
    if (!probe) return std::unexpected(probe.error());
    enet_host_destroy(*probe);
    const ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) return base::fail(base::ErrorKind::Io, "cannot create a UDP socket");
    if (enet_socket_bind(s, &*bind) < 0 || enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1) < 0) {
        enet_socket_destroy(s);
        return base::fail(base::ErrorKind::Io, "cannot bind the UDP socket to " + local.to_string());
    }
    return RawConnectFlood(s);
}

RawConnectFlood::~RawConnectFlood() {
    if (socket_ != ENET_SOCKET_NULL) enet_socket_destroy(socket_);
}

RawConnectFlood::RawConnectFlood(RawConnectFlood&& other) noexcept
    : socket_(std::exchange(other.socket_, ENET_SOCKET_NULL)),
      next_id_(other.next_id_),
      verified_(std::move(other.verified_)) {}

base::Status RawConnectFlood::send(const net::SocketAddr& server, std::size_t count, std::size_t channels,
                                   std::uint32_t connect_data) {
    auto to = net::detail::to_enet(server);
    if (!to) return std::unexpected(to.error());
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> bytes =
            connect_datagram(next_id_++, channels, connect_data, static_cast<enet_uint16>(i % ENET_PROTOCOL_MAXIMUM_PEER_ID));
        ENetBuffer buffer{bytes.data(), bytes.size()};
        if (enet_socket_send(socket_, &*to, &buffer, 1) != static_cast<int>(bytes.size())) {
            return base::fail(base::ErrorKind::Io, "a connect datagram to " + server.to_string() + " was not sent");
        }
    }
    return {};
}

void RawConnectFlood::drain() {
    std::array<std::uint8_t, ENET_PROTOCOL_MAXIMUM_MTU> bytes{};
    for (;;) {
        ENetAddress from{};
        ENetBuffer buffer{bytes.data(), bytes.size()};
        const int n = enet_socket_receive(socket_, &from, &buffer, 1);
        if (n <= 0) return;
        const auto size = static_cast<std::size_t>(n);
        if (size < offsetof(ENetProtocolHeader, sentTime)) continue;
        enet_uint16 word = 0;
        std::memcpy(&word, bytes.data(), sizeof(word));
        std::size_t at = (ENET_NET_TO_HOST_16(word) & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0
                             ? sizeof(ENetProtocolHeader)
                             : offsetof(ENetProtocolHeader, sentTime);
        while (at + sizeof(ENetProtocolCommandHeader) <= size) {
            const std::uint8_t command = bytes[at] & ENET_PROTOCOL_COMMAND_MASK;
            const std::size_t length = enet_protocol_command_size(command);
            if (length == 0 || at + length > size) break;
            if (command == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) {
                ENetProtocolVerifyConnect v;
                std::memcpy(&v, bytes.data() + at, sizeof(v));
                verified_.insert(v.connectID);
            }
            at += length;
            // Payload-bearing commands are not expected before the handshake is answered.
            if (command == ENET_PROTOCOL_COMMAND_SEND_RELIABLE || command == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE ||
                command == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT || command == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED ||
                command == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT) {
                break;
            }
        }
    }
}

}  // namespace game::testing
