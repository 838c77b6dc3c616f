#pragma once
// Socket addresses as the command line and the logs show them: "1.2.3.4:5" and "[::1]:5".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace game::net {

struct SocketAddr {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    // V4 uses the first four bytes; both in network order.
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;

    static SocketAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
    static SocketAddr v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port);

    // 127.0.0.0/8 for IPv4, exactly ::1 for IPv6.
    bool is_loopback() const;
    std::string to_string() const;

    friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// "a.b.c.d:port" or "[v6]:port"; the port is required.
base::Result<SocketAddr> parse_socket_addr(std::string_view text);

}  // namespace game::net
