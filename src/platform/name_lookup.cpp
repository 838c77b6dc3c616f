#include "platform/name_lookup.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace platform {
namespace {

// Four dot-separated decimal numbers of at most 255 each, zeros in front allowed: the form
// inet_pton refuses as soon as an octet is padded ("192.168.001.020").
std::optional<std::array<std::uint8_t, 4>> padded_dotted_decimal(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        if ((dot == std::string_view::npos) != (i == 3)) return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        if (part.empty()) return std::nullopt;
        unsigned value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>(value);
        text = i < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    return out;
}

}  // namespace

std::optional<IpEndpoint> parse_ip_literal(std::string_view text) {
    // Read in decimal here: as a host name the text would reach the system's name lookup, which
    // takes a padded octet for octal and so another machine ("020" as 16).
    if (const auto padded = padded_dotted_decimal(text)) return IpEndpoint::v4(*padded, 0);
    // inet_pton reads a terminated string: a NUL would end the text early. Longer texts are
    // never addresses.
    if (text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return std::nullopt;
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
