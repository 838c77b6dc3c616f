#pragma once
// A client's share of the world stream: the chunks it should hold, the chunks
// it holds, and the account of what was sent to it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "game/stats.hpp"
#include "server/persistence/object_state.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/chunk_set.hpp"

namespace server::streaming {

using ChunkSet = voxel_core::ChunkPosSet;

// The view the wanted list was built for.
struct StreamView {
    voxel_core::ChunkPos centre;
    std::uint8_t radius = 0;
};

struct EditResult {
    std::uint32_t request_id = 0;
    bool outcome = false;
};

// A series that keeps only its newest seconds drops its oldest once it reaches
// KEPT_SECONDS_ROOM, down to KEPT_SECONDS.
inline constexpr std::size_t KEPT_SECONDS_ROOM = 1280;
inline constexpr std::size_t KEPT_SECONDS = 640;

// Closes the whole seconds up to `whole_s` since connection: the first takes the bytes counted
// so far (`current`, then 0), each later one 0.
void close_whole_seconds(std::vector<std::uint32_t>& totals, std::uint64_t& closed, std::uint32_t& current,
                         std::uint64_t whole_s, bool keep_all);

struct StreamSession {
    // The view: kept by the view update, drained by the streamer.
    std::vector<voxel_core::ChunkPos> wanted_chunks;  // sending order, nearer columns first
    std::uint64_t want_cursor = 0;                    // first entry of wanted_chunks not yet passed
    std::uint64_t request_cursor = 0;                 // first entry of wanted_chunks not yet asked for
    ChunkSet requested;                               // chunks this client asked the world for
    ChunkSet known_chunks;                            // sent and still held by the client
    std::vector<voxel_core::ChunkPos> dropped_chunks; // left the view, already out of known_chunks
    std::optional<StreamView> view;
    std::uint8_t granted_view_radius = 2;

    // The acknowledgement window and the world budget.
    std::deque<voxel_core::ChunkPos> resend_queue;
    std::deque<std::uint32_t> in_flight;  // frame sizes in bytes, oldest first
    std::uint64_t in_flight_bytes = 0;
    std::uint32_t frames_sent = 0;
    std::uint32_t frames_acked = 0;  // frames the client confirmed; never above frames_sent
    // The chunks this tick's stream pass sent a chunk frame of, new or again: a client drops a
    // chunk's water levels with its frame, so their next fluid frame must be whole.
    std::vector<voxel_core::ChunkPos> framed_chunks;
    // The chunks this tick's stream pass told the client to drop: with framed_chunks, every
    // change of known_chunks in the tick, so the fluid side follows the changes, not the set.
    std::vector<voxel_core::ChunkPos> forgotten_chunks;
    std::int64_t send_budget = 0;  // 1/64-byte units; may go negative
    // What the reach states sent this tick cost; the fluid side charges it to the water budget.
    std::int64_t reach_state_units = 0;

    // What was sent.
    std::uint64_t bytes_sent = 0;
    std::uint32_t second_bytes = 0;
    std::vector<std::uint32_t> second_totals;
    // The whole seconds since connection closed into second_totals. Only a metrics report and
    // the developer bridge read the series; without them it keeps its newest seconds alone, as a
    // connection open for weeks would otherwise hold four bytes for every second of it.
    std::uint64_t seconds_closed = 0;
    bool keep_all_seconds = true;
    // Bytes per 300 ms slot of a rolling 6 s window: the senders add, the streamer rotates it by
    // its time since connection, the traffic sampler only reads it.
    game::stats::RateWindow window;
    std::chrono::steady_clock::time_point connected_at{};

    bool settings_received = false;
    bool initial_load = true;
    std::uint16_t requested_lod_horizon = 0;
    std::uint16_t lod_horizon = 0;

    // Queued by the edit and object code, sent by the streamer.
    std::map<std::uint64_t, persistence::ObjectChange> pending_objects;  // by object id
    std::vector<voxel_core::BlockPos> block_resyncs;
    std::vector<EditResult> pending_edit_results;
    std::optional<std::uint32_t> edit_ack;  // highest edit request id to acknowledge
};

}  // namespace server::streaming
