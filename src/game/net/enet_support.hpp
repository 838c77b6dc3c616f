#pragma once
// The few places that touch ENet's host set-up and addresses directly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <enet/enet.h>

#include "base/error.hpp"
#include "game/net/address.hpp"
#include "game/net/config.hpp"

namespace game::net::detail {

// ENet speaks IPv4 only; anything else is refused here with the address in the message.
base::Result<ENetAddress> to_enet(const SocketAddr& addr);
SocketAddr from_enet(const ENetAddress& addr);

// ENet's server takes whatever size the client's connect asks for, ENet's default included;
// called on a new connection before anything is queued for it, so that no fragment already
// waiting was cut for the larger size.
void keep_datagrams_small(ENetPeer* peer);

// A host whose socket we bind ourselves, so a bind failure comes back with its own errno.
// `bind` null leaves the socket unbound.
base::Result<ENetHost*> create_host(const SocketAddr* bind, std::size_t peers, std::size_t channel_limit);

// Caps what one peer can make this host hold: no packet larger than the largest channel budget
// (ENet applies the same cap to sending), and no more waiting to be delivered than the
// sender's budgets allow in flight.
void limit_host_memory(ENetHost* host, const ConnectionConfig& config, bool is_server);

// How long a peer, joined or connecting, may leave our reliable data unacknowledged before it
// counts as gone.
// ENet's own 5 s floor drops a client whose frame stalls that long (a first load on a slow
// machine, a debugger, a busy host) though it would have carried on; a peer that leaves says so
// at once, so only a vanished one waits out the longer floor.
inline constexpr std::uint32_t PEER_TIMEOUT_MIN_MS = 20000;
inline constexpr std::uint32_t PEER_TIMEOUT_MAX_MS = 30000;
void tolerate_stalls(ENetPeer* peer);

// ENet's packet throttle drops unreliable packets before they leave whenever the round trip it
// measures climbs above its recent mean, which on a busy machine is any slow frame or tick:
// a player's inputs went missing on loopback. Unreliable messages are to be lost to the network
// only, so the throttle stays full. Each end sets its own peer once the connection is made:
// ENet's configure call would also send the values across, and before the connect is verified
// a change makes ENet refuse the verification.
void hold_full_throttle(ENetPeer* peer);

// ENet doubles a reliable command's resend delay after every unanswered send and never caps it,
// and it counts a peer as gone once one command's delay outgrows the peer's timeout. On a lossy
// link one fragment lost a few times in a row then stalled its ordered channel for tens of
// seconds and dropped a peer that was acknowledging everything else. So a command waits for its
// acknowledgement at most this long, or the peer's first resend delay (its round trip and four
// variances) when a long round trip makes that longer, before it is sent again; a peer is
// still gone once nothing at all has been acknowledged for its timeout.
inline constexpr std::uint32_t MAX_RESEND_DELAY_MS = 300;
// Lowers every longer resend delay of the host's connected peers to that bound; called before
// each service of the host, which is where ENet resends and doubles.
void cap_resend_delays(ENetHost* host);

// ENet times its resends, pings and peer timeouts on the wall clock, so a step of that clock
// (a night's suspend, a clock that synchronises hours late, one set back by hand) looked like
// peers silent for that long and dropped every one of them. Called before each ENet call that
// reads its clock: puts ENet's clock, one for the whole process, back on the monotonic one
// whenever the two have come apart.
void follow_monotonic_clock();
// Moves the clock that ENet follows ahead, as this end's stall would; for tests.
void advance_followed_clock(std::uint32_t ms);

// ENet sends a disconnect at once in one datagram, which a lossy link loses as readily as any
// other: the other end then kept the departed peer, its player and its slot, until the peer
// timeout. So a connected peer's disconnect goes in this many datagrams of its own, one after
// the other; the other end acts on the first that arrives, and the peer is gone for the rest.
inline constexpr int DISCONNECT_DATAGRAMS = 3;
// In place of enet_peer_disconnect_now: drops what the peer still had queued, sends the
// disconnect and resets the peer.
void disconnect_now(ENetPeer* peer, enet_uint32 reason);

// The peer id (the reading host's slot) a datagram that the host has just read is sent to, and
// its commands past the header; none for one too short for its header, or compressed, which
// these hosts do not read.
struct DatagramHead {
    std::uint16_t peer_id = 0;
    std::uint8_t session = 0;  // the session bits of the header
    std::span<const std::uint8_t> commands;
};
std::optional<DatagramHead> read_datagram_head(const ENetHost& host);

// ENet forgets what a peer sent and has not handed out yet the moment it reads the peer's
// disconnect, and it reads every datagram waiting in the socket before it hands anything out:
// so each end looks for a disconnect in every datagram first, and hands out what the peer has
// waiting. The walk stops at the first command that does not read, as ENet's own does.
bool carries_disconnect(std::span<const std::uint8_t> commands);

// A disconnect that asks for an acknowledgement but came in a datagram without the send time an
// acknowledgement carries (a forged or damaged one) leaves ENet's peer waiting to acknowledge
// it for ever: no event, no timeout, nothing sent, the slot held. Such a peer has left.
bool stuck_acknowledging_disconnect(const ENetPeer& peer);

}  // namespace game::net::detail
