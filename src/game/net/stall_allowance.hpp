#pragma once
// ENet judges a peer's timeouts before it reads the socket, so the first service after this end
// stalled (a long frame or tick) would drop a peer whose acknowledgements sit there unread. The
// time since this end last serviced its host is not the peer's: for the services of one poll
// the peer's limits grow by that gap, and shrink back once the socket has been read. Nor is it
// the round trip: the acknowledgements read then answer what was sent before the stall, so the
// peer's round-trip estimate is put back as it stood before them.
#include <cstdint>
#include <vector>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace game::net::detail {

class StallAllowance {
public:
    // Grows the limits of the host's stall-tolerant peers by the time since the last restore,
    // in ENet's clock.
    void grant(ENetHost* host);
    // Back to the plain limits.
    void restore();

private:
    struct Granted {
        ENetPeer* peer = nullptr;
        std::uint32_t round_trip_ms = 0;
        std::uint32_t round_trip_variance_ms = 0;
    };
    std::uint32_t last_ms_ = 0;
    std::vector<Granted> granted_;
};

}  // namespace game::net::detail
