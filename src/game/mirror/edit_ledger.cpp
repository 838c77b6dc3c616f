/*
 * Shows block edits in the mirror at once and settles them when the server answers or the wait
 * runs out. begin_request queues an edit under a rising sequence; predict_block writes the block
 * and keeps what stood there before. A whole chunk arriving meanwhile goes through take_chunk,
 * which changes the block to fall back to, not the one shown. resolve then pops the queue from its
 * oldest end and writes the fallback block.
 */
#include "game/mirror/edit_ledger.hpp"

namespace game::mirror {

std::uint32_t EditPredictions::begin_request(BlockPos position, bool pour, std::chrono::nanoseconds stamp,
                                             std::chrono::nanoseconds sent) {
    const std::uint32_t sequence = ++next_sequence;
    pending.push_back(PendingEdit{stamp, sent, sequence, position, pour});
    return sequence;
}

EditPredictions::Predicted EditPredictions::predict_block(ClientWorld& world, BlockPos position, std::uint16_t block,
                                                          std::uint32_t sequence, bool script,
                                                          std::vector<ChunkEvent>& events) {
    const std::uint16_t before = world.block_at(position).value_or(block);
    const bool changed = world.set_block(position, block, events);
    // A second edit of the same cell keeps the first prior: stone turned to air by request 5 and
    // to glass by request 6 still falls back to stone, not to the air that was only predicted.
    if (auto it = block_predictions.find(position); it != block_predictions.end()) {
        it->second.sequence = sequence;
        it->second.script = script;
    } else {
        block_predictions.emplace(position, BlockPrediction{std::nullopt, sequence, before, script, false});
    }
    return Predicted{before, changed};
}

void EditPredictions::watch_pour(BlockPos position) { ++pour_watches[position].pending; }

std::optional<std::uint16_t> EditPredictions::expected_at(BlockPos position) const {
    const auto it = block_predictions.find(position);
    if (it == block_predictions.end()) return std::nullopt;
    return it->second.confirmed.value_or(it->second.prior);
}

// Queued requests stay, so resolve still counts their answers but finds no prediction and writes
// no block.
void EditPredictions::forget_chunk(ChunkPos chunk) {
    std::erase_if(block_predictions, [&](const auto& e) { return voxel_core::chunk_pos_of(e.first) == chunk; });
    std::erase_if(pour_watches, [&](const auto& e) { return voxel_core::chunk_pos_of(e.first) == chunk; });
}

void EditPredictions::take_chunk(ChunkPos chunk, const voxel_core::Chunk* shown, voxel_core::Chunk& fresh) {
    for (auto& [position, prediction] : block_predictions) {
        if (voxel_core::chunk_pos_of(position) != chunk) continue;
        const voxel_core::LocalPos local = voxel_core::local_pos_of(position);
        // The server's block must be read before the next step overwrites the cell with the shown
        // one, or the client's own guess would become the confirmed block.
        prediction.confirmed = fresh.block_at(local);
        if (shown != nullptr) voxel_core::chunk_set_block(fresh, local, shown->block_at(local));
    }
}

void EditPredictions::resolve(std::uint32_t sequence, bool timed_out, std::chrono::nanoseconds now,
                              ClientWorld& world, ClientNetStats& stats, std::vector<ChunkEvent>& events) {
    while (!pending.empty() && pending.front().sequence <= sequence) {
        const PendingEdit edit = pending.front();
        pending.pop_front();
        if (timed_out) {
            ++stats.edit_timeouts;
        } else {
            ++stats.edits_acked;
            stats.edit_rtt_ms.push_back(std::chrono::duration<float, std::milli>(now - edit.sent).count());
        }
        if (edit.pour) {
            bool unchanged = false;
            if (auto it = pour_watches.find(edit.position); it != pour_watches.end()) {
                --it->second.pending;
                // Each settled pour uses up one unchanged mark: with two pours waiting and one
                // mark, only the first can count as rejected.
                unchanged = it->second.unchanged != 0;
                if (unchanged) --it->second.unchanged;
                if (it->second.pending == 0) pour_watches.erase(it);
            }
            if (!timed_out) {
                ++stats.pours_acked;
                if (unchanged) ++stats.pours_rejected;
            }
            continue;
        }
        const auto it = block_predictions.find(edit.position);
        // A prediction renewed by a later request waits for that one: with requests 5 and 6 on a
        // cell, resolve(5) leaves it alone. A direct resolve(6) settles it at edit 5, and edit 6
        // then finds nothing, so the cell counts once.
        if (it == block_predictions.end() || it->second.sequence > sequence) continue;
        const BlockPrediction p = it->second;
        block_predictions.erase(it);
        const bool undone = world.set_block(edit.position, p.confirmed.value_or(p.prior), events);
        if (timed_out) continue;
        if (undone) {
            ++stats.edits_rejected;
            if (p.script) ++stats.script_edits_rejected;
            if (p.actor_seen && !p.script) ++stats.edits_fell;
        } else if (p.script) {
            ++stats.script_edits_held;
        }
    }
}

std::optional<std::uint32_t> EditPredictions::timed_out_through(std::chrono::nanoseconds now) const {
    std::optional<std::uint32_t> through;
    for (const PendingEdit& e : pending) {
        // Stops at the first edit that is young enough: ages of 2.6, 2.1 and 1.1 s for sequences
        // 1, 2 and 3 give 2.
        if (now - e.stamp <= EDIT_TIMEOUT) break;
        through = e.sequence;
    }
    return through;
}

}  // namespace game::mirror
