#include "game/net/stall_allowance.hpp"

#include <algorithm>

#include <enet/enet.h>

#include "game/net/enet_support.hpp"

namespace game::net::detail {

void StallAllowance::grant(ENetHost* host) {
    const std::uint32_t now = enet_time_get();
    // An hour bounds the sum below ENet's wrap; a gap under a second is an ordinary frame.
    const std::uint32_t gap = last_ms_ == 0 ? 0 : std::min<std::uint32_t>(now - last_ms_, 3'600'000);
    last_ms_ = std::max<std::uint32_t>(now, 1);
    if (gap < 1000) return;
    // Only the peers that carry the stall limits: a half-open one keeps ENet's own.
    for (std::size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer& p = host->peers[i];
        if (p.timeoutMinimum != PEER_TIMEOUT_MIN_MS || p.timeoutMaximum != PEER_TIMEOUT_MAX_MS) continue;
        enet_peer_timeout(&p, 0, PEER_TIMEOUT_MIN_MS + gap, PEER_TIMEOUT_MAX_MS + gap);
        granted_.push_back(Granted{&p, p.roundTripTime, p.roundTripTimeVariance});
    }
}

void StallAllowance::restore() {
    last_ms_ = std::max<std::uint32_t>(enet_time_get(), 1);
    // A peer reset meanwhile has ENet's own limits again and keeps them.
    for (const Granted& g : granted_) {
        if (g.peer->timeoutMinimum <= PEER_TIMEOUT_MIN_MS) continue;
        tolerate_stalls(g.peer);
        // Taken from the stall, that estimate set resend delays of tens of seconds (a lost
        // datagram waited that long, a vanished peer was given up that much later) and showed as
        // the player's ping.
        g.peer->roundTripTime = g.round_trip_ms;
        g.peer->roundTripTimeVariance = g.round_trip_variance_ms;
    }
    granted_.clear();
}

}  // namespace game::net::detail
