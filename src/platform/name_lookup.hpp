#pragma once
// IP address literals and the system's host-name lookup. The lookup blocks:
// callers run it on a task pool, never on a frame.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/udp_socket.hpp"

namespace platform {

// A dotted-decimal IPv4 or an IPv6 address (no brackets, no port), as the
// system's parser reads it, except that an IPv4 octet may have zeros in front
// (read in decimal); the port of the result is 0.
std::optional<IpEndpoint> parse_ip_literal(std::string_view text);

// The address's canonical text: dotted decimal, or the compressed lower-case
// IPv6 form, without brackets or port.
std::string ip_text(const IpEndpoint& address);

// The first IPv4 address of the host, else its first address of any family,
// with the port. NotFound when the host has no address.
base::Result<IpEndpoint> lookup_host(const std::string& host, std::uint16_t port);

}  // namespace platform
