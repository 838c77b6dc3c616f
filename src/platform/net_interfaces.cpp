#include "platform/net_interfaces.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

std::optional<Ipv4> routed_address() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<Ipv4> found;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_port = htons(1);
    far.sin_addr.s_addr = htonl(0x0AFEFEFEu);  // 10.254.254.254: only picks the outgoing interface
    sockaddr_in own{};
    socklen_t len = sizeof own;
    // The order matters: connect makes the kernel pick a route and fill in the local address,
    // which getsockname can only then report.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&far), sizeof far) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0 && own.sin_family == AF_INET) {
        Ipv4 ip{};
        // s_addr is in network byte order, so the bytes copy over in reading order.
        std::memcpy(ip.data(), &own.sin_addr.s_addr, 4);
        found = ip;
    }
    ::close(fd);
    return found;
}

}  // namespace

Ipv4 lan_address_or_loopback(std::optional<Ipv4> read_back) {
    if (!read_back || *read_back == Ipv4{0, 0, 0, 0}) return {127, 0, 0, 1};
    return *read_back;
}

Ipv4 lan_address() { return lan_address_or_loopback(routed_address()); }

}  // namespace platform
