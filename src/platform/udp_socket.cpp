/*
 * Carries datagrams over non-blocking UDP sockets by turning the program's endpoint values into
 * the kernel's address structs and back. One set of calls works on IPv4 alone, while those ending
 * in ip take either family through a sockaddr_storage whose family field tells which layout
 * applies. A socket comes only from one of the two bind functions, and later sends and receives
 * use the descriptor it holds. Receives report an idle socket or a reset peer as ordinary
 * outcomes, so a polling caller sees an error only for other failures.
 */
#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/os_error.hpp"

namespace platform {
namespace {

// Endpoints hold the port in host order and the address in network order, so only the port is
// swapped: 8080 is 0x1F90 and goes out as the bytes 1F 90.
sockaddr_in to_sockaddr(const Ipv4Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(e.port);
    std::memcpy(&sa.sin_addr.s_addr, e.ip.data(), 4);  // already network order
    return sa;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& sa) {
    Ipv4Endpoint e;
    std::memcpy(e.ip.data(), &sa.sin_addr.s_addr, 4);
    e.port = ntohs(sa.sin_port);
    return e;
}

// Returns the length of the struct it filled, not of the storage; callers must pass that length to
// the kernel along with the address.
socklen_t to_sockaddr(const IpEndpoint& e, sockaddr_storage& out) {
    // Callers hand in uninitialised storage, so this clears the fields and padding not set below.
    out = {};
    if (e.family == IpEndpoint::Family::V4) {
        auto& sa = reinterpret_cast<sockaddr_in&>(out);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(e.port);
        std::memcpy(&sa.sin_addr.s_addr, e.ip.data(), 4);
        return sizeof sa;
    }
    auto& sa = reinterpret_cast<sockaddr_in6&>(out);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(e.port);
    // Flow info and scope id are copied unswapped here and in from_sockaddr, so they survive a
    // round trip unchanged.
    sa.sin6_flowinfo = e.flow_info;
    sa.sin6_scope_id = e.scope_id;
    std::memcpy(sa.sin6_addr.s6_addr, e.ip.data(), 16);
    return sizeof sa;
}

// Any family but AF_INET6 is read as IPv4, which is also the default family of a new IpEndpoint.
IpEndpoint from_sockaddr(const sockaddr_storage& ss) {
    IpEndpoint e;
    if (ss.ss_family == AF_INET6) {
        const auto& sa = reinterpret_cast<const sockaddr_in6&>(ss);
        e.family = IpEndpoint::Family::V6;
        std::memcpy(e.ip.data(), sa.sin6_addr.s6_addr, 16);
        e.port = ntohs(sa.sin6_port);
        e.flow_info = sa.sin6_flowinfo;
        e.scope_id = sa.sin6_scope_id;
        return e;
    }
    const auto& sa = reinterpret_cast<const sockaddr_in&>(ss);
    std::memcpy(e.ip.data(), &sa.sin_addr.s_addr, 4);
    e.port = ntohs(sa.sin_port);
    return e;
}

}  // namespace

IpEndpoint IpEndpoint::v4(const std::array<std::uint8_t, 4>& ip, std::uint16_t port) {
    IpEndpoint e;
    // The other twelve bytes stay zero, which equality relies on because it compares all sixteen.
    std::copy(ip.begin(), ip.end(), e.ip.begin());
    e.port = port;
    return e;
}

// Flow info and scope id stay zero; a link-local address needs its scope id set afterwards.
IpEndpoint IpEndpoint::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port) {
    IpEndpoint e;
    e.family = Family::V6;
    e.ip = ip;
    e.port = port;
    return e;
}

std::string IpEndpoint::to_string() const {
    if (family == Family::V4) return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
    // The brackets keep the port apart from the address's own colons. The scope id is not printed,
    // so endpoints that differ only there read alike.
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, ip.data(), text, sizeof text);
    return fmt::format("[{}]:{}", text, port);
}

std::string Ipv4Endpoint::to_string() const {
    return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

base::Result<UdpSocket> UdpSocket::bind(const Ipv4Endpoint& local) {
    // Setting both flags at creation leaves no moment when the descriptor could block or leak into
    // a program started by another thread.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_os_error("udp socket"));
    const sockaddr_in sa = to_sockaddr(local);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        return std::unexpected(last_os_error(fmt::format("bind {}", local.to_string())));
    }
    return UdpSocket(std::move(fd));
}

// After binding port 0, this is how to learn which port the kernel picked. It expects an IPv4
// socket, since a sockaddr_in cannot hold an IPv6 address.
base::Result<Ipv4Endpoint> UdpSocket::local_endpoint() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return std::unexpected(last_os_error("udp local address"));
    }
    return from_sockaddr(sa);
}

base::Result<UdpReceive> UdpSocket::recv_from(std::span<std::uint8_t> buffer) {
    for (;;) {
        sockaddr_in sa{};
        // The kernel overwrites len, so it is set afresh for each try.
        socklen_t len = sizeof sa;
        // MSG_TRUNC makes the kernel report the datagram's real length.
        const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&sa), &len);
        if (n >= 0) {
            // A 1500-byte datagram read into a 512-byte buffer gives size 1500 with only 512 bytes
            // filled, so compare size with the buffer before using the data. Zero is a valid empty
            // datagram, not an end of stream.
            return UdpReceive{UdpReceive::Outcome::Datagram, static_cast<std::size_t>(n), from_sockaddr(sa)};
        }
        // Saved at once, as later calls may overwrite errno.
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return UdpReceive{};
        if (err == ECONNREFUSED || err == ECONNRESET) return UdpReceive{UdpReceive::Outcome::PeerReset, 0, {}};
        return std::unexpected(os_error("udp receive", err));
    }
}

base::Result<std::size_t> UdpSocket::send_to(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to) {
    const sockaddr_in sa = to_sockaddr(to);
    for (;;) {
        const ssize_t n = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int err = errno;
        // Only an interrupted call is retried; a full send buffer goes back to the caller as an
        // error instead of spinning here.
        if (err == EINTR) continue;
        return std::unexpected(os_error(fmt::format("udp send to {}", to.to_string()), err));
    }
}

}  // namespace platform

namespace platform {

base::Result<UdpSocket> UdpSocket::bind_ip(const IpEndpoint& local) {
    const int family = local.family == IpEndpoint::Family::V4 ? AF_INET : AF_INET6;
    UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_os_error("udp socket"));
    if (family == AF_INET6) {
        const int on = 1;
        // Must come before bind. Otherwise the system default decides whether this socket also
        // takes IPv4 traffic as mapped addresses, which can clash with an IPv4 socket on the same
        // port.
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            return std::unexpected(last_os_error("udp socket IPV6_V6ONLY"));
        }
    }
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(local, ss);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
        return std::unexpected(last_os_error(fmt::format("bind {}", local.to_string())));
    }
    return UdpSocket(std::move(fd));
}

base::Result<IpEndpoint> UdpSocket::local_ip_endpoint() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return std::unexpected(last_os_error("udp local address"));
    }
    return from_sockaddr(ss);
}

// Check the outcome before the endpoint: without a datagram the endpoint is just a default value.
base::Result<std::pair<UdpReceive, IpEndpoint>> UdpSocket::recv_from_ip(std::span<std::uint8_t> buffer) {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&ss), &len);
        if (n >= 0) {
            const IpEndpoint from = from_sockaddr(ss);
            // The sender travels only in the pair's second half; the from field is left at its
            // default because it has no room for IPv6.
            return std::pair{UdpReceive{UdpReceive::Outcome::Datagram, static_cast<std::size_t>(n), {}}, from};
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return std::pair{UdpReceive{}, IpEndpoint{}};
        if (err == ECONNREFUSED || err == ECONNRESET) {
            return std::pair{UdpReceive{UdpReceive::Outcome::PeerReset, 0, {}}, IpEndpoint{}};
        }
        return std::unexpected(os_error("udp receive", err));
    }
}

// The destination's family must match the one the socket was bound with, or the send fails.
base::Result<std::size_t> UdpSocket::send_to_ip(std::span<const std::uint8_t> bytes, const IpEndpoint& to) {
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(to, ss);
    for (;;) {
        const ssize_t n = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&ss), len);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int err = errno;
        if (err == EINTR) continue;
        return std::unexpected(os_error(fmt::format("udp send to {}", to.to_string()), err));
    }
}

}  // namespace platform
