#pragma once
// Other players as snapshot histories for drawing, and the client's estimate of the server's
// replication tick.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "base/numeric.hpp"
#include "game/protocol/messages.hpp"

namespace game::mirror {

// Component: the local player's entity.
struct OwnPlayer {};

inline constexpr std::size_t REMOTE_SNAPSHOTS = 8;

struct RemoteSnapshot {
    std::chrono::nanoseconds received{0};
    protocol::PlayerState state;
};

// Component of every other player: the last states received, oldest first.
struct RemoteBuffer {
    std::deque<RemoteSnapshot> snapshots;
};

// The state at a render time: between the two snapshots around it (position and pitch linear,
// yaw and an open glider's heading along the shorter arc, the rest from the older one); the
// oldest before them all, the newest after.
std::optional<protocol::PlayerState> sample_remote_buffer(const RemoteBuffer& buffer, std::chrono::nanoseconds at);

// Resource: ticks are the replication layer's, 32 to the second.
struct ServerClock {
    bool valid = false;
    double offset = 0.0;    // server tick - 32 * local seconds
    double now_tick = 0.0;  // never decreases while valid, unless the server went back
    // The newest tick observed on this connection: one server's ticks never go back, so a tick
    // older than it came late and says nothing of the server going back.
    std::optional<std::uint32_t> newest;

    void observe(std::uint32_t tick, double now_s);
    void advance(double now_s);
    // A server met again may be another run of it, whose ticks start anew.
    void new_connection() { newest.reset(); }
};

// Later in wrapping 32-bit order.
constexpr bool tick_later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// The ticks from `anchor` to the estimate `now_tick`, in wrapping 32-bit order: when the server's
// counter goes round, the estimate starts again near 0 (or is still past 2^32 until the next
// observation) while an anchor taken before it is still near 2^32, and the plain difference
// would be four billion ticks off.
inline double ticks_since(double now_tick, std::uint32_t anchor) { return base::wrapped_gap(now_tick, anchor); }

}  // namespace game::mirror
