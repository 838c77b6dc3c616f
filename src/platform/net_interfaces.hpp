#pragma once
// The machine's own address, as another machine on the local network reaches it.
#include <array>
#include <cstdint>
#include <optional>

namespace platform {

using Ipv4 = std::array<std::uint8_t, 4>;

// The address of the interface the machine would send from to reach another network (a
// connected UDP socket's own address; nothing is sent), else 127.0.0.1: a machine with several
// interfaces (a container bridge beside the real one) names the routed one.
Ipv4 lan_address();

// The rule behind it: an address read back, or 127.0.0.1 when none was or it is all zero.
Ipv4 lan_address_or_loopback(std::optional<Ipv4> read_back);

}  // namespace platform
