#include "platform/name_lookup.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace platform {

std::optional<IpEndpoint> parse_ip_literal(std::string_view text) {
    // inet_pton reads a terminated string; longer texts are never addresses.
    if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string z(text);
    IpEndpoint e;
    if (::inet_pton(AF_INET, z.c_str(), e.ip.data()) == 1) return e;
    std::array<std::uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, z.c_str(), v6.data()) == 1) return IpEndpoint::v6(v6, 0);
    return std::nullopt;
}

std::string ip_text(const IpEndpoint& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const int family = address.family == IpEndpoint::Family::V4 ? AF_INET : AF_INET6;
    if (!::inet_ntop(family, address.ip.data(), text, sizeof text)) return {};
    return text;
}

base::Result<IpEndpoint> lookup_host(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        return std::unexpected(base::Error{base::ErrorKind::NotFound, fmt::format("{}: {}", host, ::gai_strerror(rc))});
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    std::optional<IpEndpoint> first;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            IpEndpoint e;
            std::memcpy(e.ip.data(), &sa->sin_addr.s_addr, 4);
            e.port = port;
            return e;
        }
        if (a->ai_family == AF_INET6 && !first) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            std::array<std::uint8_t, 16> ip{};
            std::memcpy(ip.data(), sa->sin6_addr.s6_addr, 16);
            first = IpEndpoint::v6(ip, port);
            first->scope_id = sa->sin6_scope_id;
        }
    }
    if (first) return *first;
    return std::unexpected(base::Error{base::ErrorKind::NotFound, fmt::format("{}: no address", host)});
}

}  // namespace platform
