/*
 * Runs one client's pass: it turns the tick's shared changes and the session's queues into
 * messages appended to out. Objects and chunk frames wait for a positive client budget and shared
 * bucket, and frames also for the acknowledgement window; the other messages go out regardless.
 * What cannot be sent stays in the session, as a pending object, a queue entry or an unmoved
 * cursor, and is tried again next tick. The chunks the client holds decide which edits,
 * corrections, reach states and objects concern it.
 */
#include "server/streaming/stream_client.hpp"

#include <algorithm>

#include "server/streaming/chunk_frame.hpp"
#include "server/streaming/near_area.hpp"
#include "server/streaming/object_records.hpp"
#include "server/streaming/world_access.hpp"

namespace server::streaming {

namespace wm = game::protocol::world_msg;

void close_whole_seconds(std::vector<std::uint32_t>& totals, std::uint64_t& closed, std::uint32_t& current,
                         std::uint64_t whole_s, bool keep_all) {
    for (; closed < whole_s; ++closed) {
        totals.push_back(current);
        current = 0;
        // Trimming in bulk at 1280 entries down to the newest 640 means the front of the vector is
        // erased once in 640 seconds, not every second.
        if (!keep_all && totals.size() >= KEPT_SECONDS_ROOM) totals.erase(totals.begin(), totals.end() - KEPT_SECONDS);
    }
}

namespace {

// Bounds the entries looked at in one pass, held ones included, so a long list of chunks the
// client already has cannot take up the tick.
constexpr std::size_t VIEW_ENTRIES_PER_TICK = 512;
constexpr std::chrono::seconds LOAD_TIME_LIMIT{30};

void send_block_changes(const StreamSession& s, std::span<const ChunkEdits> edits, std::vector<WorldMsg>& out) {
    for (const ChunkEdits& e : edits) {
        if (e.changes.empty() || !s.known_chunks.contains(e.chunk)) continue;
        out.push_back(WorldMsg{wm::BlockChanges{e.chunk, e.seq, e.changes}});
    }
}

void send_block_resyncs(StreamSession& s, const world::World& world, std::vector<WorldMsg>& out) {
    for (const voxel_core::BlockPos& p : s.block_resyncs) {
        const auto block = block_at_if_chunk_known(world, s.known_chunks, p);
        // A correction without a block is dropped for good, since the whole list is cleared below.
        if (!block) continue;
        const auto cell = static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p)));
        out.push_back(WorldMsg{wm::BlockChanges{voxel_core::chunk_pos_of(p), 0, {wm::BlockChange{cell, *block}}}});
    }
    s.block_resyncs.clear();
}

void send_reach_states(StreamSession& s, const StreamTick& tick, std::vector<WorldMsg>& out) {
    if (s.known_chunks.empty()) return;
    for (const ReachState& r : tick.reach_states) {
        const auto chunks = reach_chunks(tick.world, r.reach);
        const bool held = std::any_of(chunks.begin(), chunks.end(), [&](auto c) { return s.known_chunks.contains(c); });
        if (!held) continue;
        // Counted apart from send_budget: these messages go out even when the chunk budget is
        // spent.
        s.reach_state_units += REACH_STATE_COST;
        out.push_back(WorldMsg{wm::ColumnNote{{r.reach.ax, r.reach.az}, r.reach.piece, static_cast<std::int8_t>(r.ghost)}});
    }
}

void queue_resends(StreamSession& s, std::span<const voxel_core::ChunkPos> resend_chunks) {
    if (s.known_chunks.empty()) return;
    for (const voxel_core::ChunkPos& c : resend_chunks) {
        if (!s.known_chunks.contains(c)) continue;
        // Keeps the queue free of duplicates, so a chunk asked for again while it waits is still
        // sent once.
        if (std::find(s.resend_queue.begin(), s.resend_queue.end(), c) == s.resend_queue.end()) {
            s.resend_queue.push_back(c);
        }
    }
}

// Refills the client's budget and sends its pending objects; false when they were held back.
bool send_objects(StreamSession& s, const StreamTick& tick, std::vector<WorldMsg>& out) {
    // The refill comes before every early return, so each pass gets it. A debt is paid off over
    // ticks: -1,200,000 units becomes -700,000, then -200,000, then 300,000, and only then can
    // objects or chunks go out.
    s.send_budget = std::min(s.send_budget + CLIENT_REFILL, CLIENT_CAP);
    for (const auto& [id, change] : tick.object_changes) {
        // A newer change replaces the waiting one with the same id, so an object held back for
        // several ticks is sent once, in its latest state.
        if (object_in_known_chunk(change.record, s.known_chunks)) s.pending_objects[id] = change;
    }
    // Checked again every pass, because the view may have dropped the chunks while the change
    // waited.
    std::erase_if(s.pending_objects,
                  [&](const auto& entry) { return !object_in_known_chunk(entry.second.record, s.known_chunks); });
    if (s.pending_objects.empty()) return true;
    if (!budgets_positive(s, tick.bucket)) return false;

    wm::Objects msg;
    for (const auto& [id, change] : s.pending_objects) {
        if (change.removed) {
            msg.removed.push_back(id);
        } else {
            msg.changed.push_back(placed_object(change.record));
        }
    }
    const std::uint64_t size = 1 + encoded_size(msg.changed) + encoded_size(msg.removed);
    const std::int64_t cost = packet_cost(size);
    // Any positive budget lets the whole message out, whatever its cost, so both budgets can end
    // below zero here.
    s.send_budget -= cost;
    tick.bucket -= cost;
    out.push_back(WorldMsg{std::move(msg)});
    s.pending_objects.clear();
    return true;
}

void track_traffic(StreamSession& s, Instant now) {
    // Without the clamp, a now before connected_at would give a negative count that turns into a
    // huge unsigned number of seconds to close.
    const auto since = now > s.connected_at ? now - s.connected_at : Instant::duration::zero();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto seconds = static_cast<std::uint64_t>(whole.count());
    close_whole_seconds(s.second_totals, s.seconds_closed, s.second_bytes, seconds, s.keep_all_seconds);
    // The remainder is under one second, so its nanoseconds fit 32 bits.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
    s.window.rotate(seconds, static_cast<std::uint32_t>(nanos.count()));
}

void send_forgotten(StreamSession& s, std::vector<WorldMsg>& out) {
    for (const voxel_core::ChunkPos& c : s.dropped_chunks) {
        // A resend still queued for a dropped chunk would otherwise send it back to the client
        // right after the drop.
        std::erase(s.resend_queue, c);
        out.push_back(WorldMsg{wm::DropChunk{c}});
    }
    s.forgotten_chunks.insert(s.forgotten_chunks.end(), s.dropped_chunks.begin(), s.dropped_chunks.end());
    s.dropped_chunks.clear();
}

void send_resend_queue(StreamSession& s, const StreamTick& tick, std::vector<WorldMsg>& out) {
    while (!s.resend_queue.empty() && window_open(s) && budgets_positive(s, tick.bucket)) {
        const voxel_core::ChunkPos c = s.resend_queue.front();
        const PayloadLookup found = lookup_payload(tick.world, c);
        // The chunk stays at the front and holds up those behind it until its payload is encoded.
        if (found.state == PayloadState::NotEncoded) return;
        // Removed whatever the lookup said, so a chunk that is no longer loaded leaves the queue
        // without a frame.
        s.resend_queue.pop_front();
        if (found.state == PayloadState::Ready) send_chunk_frame(s, tick, c, found.payload, out);
    }
}

// True when it stopped on a chunk the world has not loaded yet.
bool send_view_chunks(StreamSession& s, const StreamTick& tick, std::vector<WorldMsg>& out) {
    const std::uint64_t length = s.wanted_chunks.size();
    std::uint64_t limit = length;
    if (s.view) {
        // wanted_chunks is sorted by column distance, so its first inner(radius) entries are the
        // near area. With radius 2 that is 5 columns of 8 layers, 40 entries: a pass starting
        // below 40 stops there, and a later one starting at 40 may go through the whole list. The
        // first load has no such stop.
        limit = std::min(inner(s.view->radius), length);
        if (s.want_cursor >= limit || s.initial_load) limit = length;
    }
    for (std::size_t examined = 0; examined < VIEW_ENTRIES_PER_TICK; ++examined) {
        if (s.want_cursor >= length || s.want_cursor >= limit) return false;
        const voxel_core::ChunkPos c = s.wanted_chunks[s.want_cursor];
        if (s.known_chunks.contains(c)) {
            ++s.want_cursor;
            continue;
        }
        // Tested after the known check, so held chunks are passed over even with a full window or
        // an empty budget.
        if (!window_open(s) || !budgets_positive(s, tick.bucket)) return false;
        const PayloadLookup found = lookup_payload(tick.world, c);
        // The cursor stays on this chunk in both cases, which keeps the sending order; only a
        // chunk not loaded counts as a stall.
        if (found.state == PayloadState::NotLoaded) return true;
        if (found.state == PayloadState::NotEncoded) return false;
        send_chunk_frame(s, tick, c, found.payload, out);
        ++s.want_cursor;
    }
    return false;
}

void update_load_state(StreamSession& s, Instant now, bool stalled) {
    // Ends the first load after 30 seconds even if no settings have arrived.
    if (now >= s.connected_at && now - s.connected_at >= LOAD_TIME_LIMIT) s.initial_load = false;
    if (!s.settings_received) return;
    // The radius must match too: a list finished for an earlier radius does not complete the load.
    const bool view_loaded = s.view && s.view->radius == s.granted_view_radius && s.want_cursor == s.wanted_chunks.size();
    if (s.initial_load && view_loaded) {
        s.initial_load = false;
        s.lod_horizon = s.requested_lod_horizon;
    } else if (!s.initial_load || stalled) {
        s.lod_horizon = s.requested_lod_horizon;
    }
}

void send_edit_results(StreamSession& s, std::vector<WorldMsg>& out) {
    // Results queued without an acknowledgement wait here until one is set.
    if (!s.edit_ack) return;
    const std::uint32_t ack = *s.edit_ack;
    s.edit_ack.reset();
    for (const EditResult& r : s.pending_edit_results) {
        out.push_back(WorldMsg{wm::FluidNote{r.request_id, static_cast<std::uint8_t>(r.outcome ? 1 : 0)}});
    }
    s.pending_edit_results.clear();
    // Follows the results, so the client has every outcome before the acknowledgement that covers
    // them.
    out.push_back(WorldMsg{wm::FluidEnd{ack}});
}

}  // namespace

void stream_client(StreamSession& s, const StreamTick& tick, std::vector<WorldMsg>& out) {
    // Both lists describe a single pass, so they are emptied before anything can add to them.
    s.framed_chunks.clear();
    s.forgotten_chunks.clear();
    send_block_changes(s, tick.chunk_edits, out);
    send_block_resyncs(s, tick.world, out);
    send_reach_states(s, tick, out);
    queue_resends(s, tick.resend_chunks);
    const bool objects_sent = send_objects(s, tick, out);
    track_traffic(s, tick.now);
    send_forgotten(s, out);
    send_resend_queue(s, tick, out);
    const bool stalled = send_view_chunks(s, tick, out);
    update_load_state(s, tick.now, stalled);
    // Edit results must not overtake object changes that were held back; they stay queued until a
    // pass sends the objects.
    if (objects_sent) send_edit_results(s, out);
}

}  // namespace server::streaming

