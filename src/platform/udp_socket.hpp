#pragma once
// A non-blocking IPv4 UDP socket for services a tick polls without waiting.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

private:
    explicit UdpSocket(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
