#pragma once
// A client's far-terrain session: the tiles planned around its player, the tiles it holds,
// and the sender that trickles tiles to it within the budgets it shares with the chunk stream.
#include <cstdint>
#include <deque>
#include <vector>

#include "game/protocol/lod.hpp"
#include "server/lod/cache.hpp"
#include "voxel_core/lod/build.hpp"

namespace server::streaming {
struct StreamSession;
}

namespace server::lod {

using voxel_core::lod::LodKeySet;

inline constexpr std::int64_t SESSION_REFILL = 125'000;   // 1953.125 bytes a tick
inline constexpr std::int64_t SESSION_CAP = 4'194'304;    // 65,536 bytes banked
inline constexpr std::uint64_t UNACKED_WINDOW = 262'144;  // bytes
inline constexpr std::uint64_t MESSAGE_OVERHEAD = 18;
inline constexpr std::size_t KEYS_PER_TICK = 64;
inline constexpr int MISSES_PER_TICK = 4;
inline constexpr std::int64_t REPLAN_DISTANCE = 64;

// Component on a client's connection entity, made once its horizon is in effect.
struct LodSession {
    std::vector<LodTileKey> wanted;  // nearest first
    LodKeySet wanted_set;
    std::vector<LodTileKey> stale;  // held by the client, not wanted
    LodKeySet sent;                 // held by the client
    std::uint64_t cursor = 0;       // every wanted tile before it is sent
    std::int64_t credit = 0;        // 1/64-byte units
    std::deque<std::uint32_t> unacked_sizes;
    std::uint64_t unacked_bytes = 0;
    std::uint64_t bytes_sent = 0;
    bool has_center = false;
    std::int32_t center_x = 0;
    std::int32_t center_z = 0;
    std::uint32_t horizon_m = 0;
    std::uint32_t view_radius = 0;
    std::uint32_t msgs_sent = 0;
    std::uint32_t msgs_acked = 0;
    bool recheck = false;
};

// Resource.
struct LodStats {
    std::uint64_t bytes = 0;
    std::uint64_t tiles_sent = 0;
    std::uint64_t unloads = 0;
    std::uint64_t sessions = 0;
    std::uint64_t unacked_max = 0;
};

// Replaces the plan with the tiles around (x, z); held tiles it no longer wants turn stale.
void replan_lod_session(LodSession& s, std::int32_t x, std::int32_t z);

// Whether a player at (x, z) is far enough from the planned centre to plan again.
bool lod_replan_due(const LodSession& s, std::int32_t x, std::int32_t z);

// The wire size of a message and what it costs in 1/64-byte units, fragments included.
std::uint64_t lod_wire_size(const game::protocol::lod::LodMsg& m);
std::int64_t lod_message_cost(std::uint64_t wire_size);

// Where a session's sends are charged: the client's stream account and the server-wide bucket.
struct LodSendTarget {
    streaming::StreamSession& stream;
    std::int64_t& global_units;
    LodStats& stats;
    std::vector<game::protocol::lod::LodMsg>& out;
};

// Charges every budget with the message and queues it.
void account_sent_bytes(game::protocol::lod::LodMsg&& m, LodSession& s, LodSendTarget& to);

// One tick of a session: refill, send what the cache holds nearest first, request what it
// does not, then unload stale tiles the unload rule lets go.
void send_lod_tiles(LodSession& s, LodCache& cache, LodSendTarget& to);

// An acknowledgement of `received` far-terrain messages; false when it is above those sent
// (the count is clamped).
bool apply_lod_ack(LodSession& s, std::uint32_t received);

}  // namespace server::lod
