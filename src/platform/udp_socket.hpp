#pragma once
// A non-blocking UDP socket for services a tick polls without waiting: IPv4
// endpoints for the server's ports, either family for the client's queries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace platform {

struct Ipv4Endpoint {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;

    static Ipv4Endpoint loopback(std::uint16_t port) { return {{127, 0, 0, 1}, port}; }
    std::string to_string() const;  // "a.b.c.d:port"
    friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// An IPv4 or IPv6 endpoint; IPv4 uses the first four bytes, both in network order.
struct IpEndpoint {
    enum class Family : std::uint8_t { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;
    std::uint32_t flow_info = 0;  // IPv6 only
    std::uint32_t scope_id = 0;   // IPv6 only

    static IpEndpoint v4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port);
    static IpEndpoint v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port);
    std::string to_string() const;  // "a.b.c.d:port" or "[v6]:port"
    friend bool operator==(const IpEndpoint&, const IpEndpoint&) = default;
};

struct UdpReceive {
    enum class Outcome {
        Datagram,
        WouldBlock,  // nothing waiting
        PeerReset,   // an earlier send's receiver was gone; reading may go on
    };
    Outcome outcome = Outcome::WouldBlock;
    // The datagram's full length, which exceeds the buffer when it was cut.
    std::size_t size = 0;
    Ipv4Endpoint from;
};

class UdpSocket {
public:
    // Binds and switches to non-blocking mode; port 0 picks a free port.
    static base::Result<UdpSocket> bind(const Ipv4Endpoint& local);

    base::Result<Ipv4Endpoint> local_endpoint() const;

    // Never waits. Bytes past buffer.size() are dropped but still counted in size.
    base::Result<UdpReceive> recv_from(std::span<std::uint8_t> buffer);

    // Never waits; a full send buffer is a Busy error.
    base::Result<std::size_t> send_to(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to);

    // The same for a socket of either family; an IPv6 socket takes IPv6 only.
    static base::Result<UdpSocket> bind_ip(const IpEndpoint& local);
    base::Result<IpEndpoint> local_ip_endpoint() const;
    // The receive's outcome and size, and the sender.
    base::Result<std::pair<UdpReceive, IpEndpoint>> recv_from_ip(std::span<std::uint8_t> buffer);
    base::Result<std::size_t> send_to_ip(std::span<const std::uint8_t> bytes, const IpEndpoint& to);

private:
    explicit UdpSocket(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
