#pragma once
// The byte budgets of the world stream, in 1/64 byte so that per-tick refills are exact, and
// the acknowledgement window that bounds what a client has not yet confirmed.
#include <cstdint>
#include <set>
#include <vector>

#include "server/streaming/stream_session.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace server::streaming {

inline constexpr std::int64_t UNITS_PER_BYTE = 64;
inline constexpr std::int64_t GLOBAL_REFILL = 8'000'000;  // 125,000 bytes a tick
inline constexpr std::int64_t GLOBAL_CAP = 16'777'216;    // 262,144 bytes
inline constexpr std::int64_t CLIENT_REFILL = 500'000;    // 7,812.5 bytes a tick
inline constexpr std::int64_t CLIENT_CAP = 4'194'304;     // 65,536 bytes banked
inline constexpr std::int64_t LOD_RESERVE_STARVING = 500'000;
inline constexpr std::int64_t LOD_RESERVE = 2'000'000;

// Unacknowledged chunk frames a client may have: more than this many frames or bytes stop sending.
inline constexpr std::size_t WINDOW_FRAMES = 255;
inline constexpr std::uint64_t WINDOW_BYTES = 1'048'575;

inline constexpr std::uint64_t PACKET_BYTES = 1200;
inline constexpr std::uint64_t PACKET_OVERHEAD = 39;
inline constexpr std::uint64_t FRAME_HEADER = 27;

// The server-wide budget shared by every client's stream and the far-terrain streaming.
struct GlobalChunkBucket {
    std::int64_t units = 0;
};

struct LakeLevel {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int16_t level = 0;
};

// Lake level changes to tell every client this tick.
struct LakeBroadcast {
    std::vector<LakeLevel> levels;
};

struct ReachState {
    voxel_core::worldgen::ReachId reach;
    std::uint8_t ghost = 0;
    friend auto operator<=>(const ReachState&, const ReachState&) = default;
};

// One reach state message, 15 bytes, in 1/64-byte units.
inline constexpr std::int64_t REACH_STATE_COST = 960;

// Reach ghost states to tell the clients that hold a chunk of the reach, this tick.
struct ReachBroadcast {
    std::set<ReachState> states;
};

// Cost of a message of `bytes` wire bytes: 39 bytes for each 1200-byte packet it takes, in units.
std::int64_t packet_cost(std::uint64_t bytes);

// The client may get another chunk frame: the window is not full.
bool window_open(const StreamSession& s);

// Both the client's budget and the shared one are above zero.
bool budgets_positive(const StreamSession& s, std::int64_t global);

}  // namespace server::streaming
