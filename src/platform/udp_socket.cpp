#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "platform/os_error.hpp"

namespace platform {
namespace {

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

}  // namespace

std::string Ipv4Endpoint::to_string() const {
    return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

base::Result<UdpSocket> UdpSocket::bind(const Ipv4Endpoint& local) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_os_error("udp socket"));
    const sockaddr_in sa = to_sockaddr(local);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        return std::unexpected(last_os_error(fmt::format("bind {}", local.to_string())));
    }
    return UdpSocket(std::move(fd));
}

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
        socklen_t len = sizeof sa;
        // MSG_TRUNC makes the kernel report the datagram's real length.
        const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&sa), &len);
        if (n >= 0) {
            return UdpReceive{UdpReceive::Outcome::Datagram, static_cast<std::size_t>(n), from_sockaddr(sa)};
        }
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
        if (err == EINTR) continue;
        return std::unexpected(os_error(fmt::format("udp send to {}", to.to_string()), err));
    }
}

}  // namespace platform
