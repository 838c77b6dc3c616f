#pragma once
// The machine's own addresses, as another machine on the local network reaches it.
#include <array>
#include <cstdint>
#include <optional>

namespace platform {

// The IPv4 address of the first interface that is up and not loopback; none without one.
std::optional<std::array<std::uint8_t, 4>> lan_ipv4();

}  // namespace platform
