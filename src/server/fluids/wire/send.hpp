#pragma once
// Each client's share of the water: after a chunk frame a full fluid frame, then the deltas of
// each window, within the client's own water budget; a delta missed for budget becomes a full
// frame later.
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "game/protocol/world_msg.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "voxel_core/chunk_set.hpp"

namespace server::fluids {

inline constexpr std::int64_t FLUID_BUDGET_CAP = 1048576;
inline constexpr std::uint32_t FLUID_BUDGET_RATE = 12288;

// Per connection, beside the stream session.
struct FluidSession {
    std::set<ChunkPos> fluid_dirty;  // known chunks whose next frame is full
    voxel_core::ChunkPosSet tracked;  // known chunks this side has seen the chunk frame of
    std::int64_t fluid_budget = FLUID_BUDGET_CAP;
    std::uint32_t fluid_budget_rate = FLUID_BUDGET_RATE;
    std::uint64_t fluid_bytes_sent = 0;
    std::uint64_t current_bytes_sent = 0;
    std::uint64_t full_fluid_frames = 0;
    std::uint64_t delta_frames = 0;
    std::uint64_t missed = 0;
    // The stream's chunk frame count and held chunks when this side last followed them.
    std::uint32_t frames_seen = 0;
    std::size_t known_seen = 0;
};

// The chunks the stream sent a chunk frame of this tick (again, or for the first time) whose
// water the fluid world publishes: the client dropped their levels, so their next frame is whole.
void refresh_framed_chunks(FluidSession& s, std::span<const ChunkPos> framed, const FluidWire& wire);

// Keeps the tracked chunks equal to `known` from the tick's changes alone: `framed` entered it
// (or were sent again), `left` left it; a chunk listed in both counts by where it is now. A
// caller that reports every change this way spares fluid_frames_for_client its whole-set compare.
void follow_known_changes(FluidSession& s, const voxel_core::ChunkPosSet& known, std::span<const ChunkPos> framed,
                          std::span<const ChunkPos> left, std::uint32_t frames_sent, const FluidWire& wire);

// The client's fluid pass of one tick: the frames to send, in order. `frames_sent` counts the
// chunk frames the stream sent the client.
void fluid_frames_for_client(FluidSession& s, const voxel_core::ChunkPosSet& known, std::uint32_t frames_sent,
                             ChunkPos centre, FluidWire& wire, std::vector<game::protocol::world_msg::FluidFrame>& out);

}  // namespace server::fluids
