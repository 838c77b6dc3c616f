/*
 * Carries out queued block edits without the player rules. Each entry becomes either a pour
 * request or a direct block write, and the cell tests shared with the players' edits decide which
 * writes are skipped.
 */
#include "server/edits/dev_edits.hpp"

#include <utility>

#include "server/edits/edit_checks.hpp"
#include "voxel_core/blocks.hpp"

namespace server::edits {

namespace {

namespace blocks = voxel_core::blocks;

// Clearing a cell or setting fire never meets an obstacle.
bool clears_cell(BlockId block) { return block == blocks::AIR || block == blocks::FIRE; }

}  // namespace

void apply_dev_edits(world::World& world, world::ChunkChanges& changes, DevEdits& dev,
                     const game::objects::WorldObjects& objects, const sim::PhysicsWorld* bodies) {
    // The exchange leaves the member queue empty, so each request is handled once, even when it is
    // skipped.
    const std::vector<DevEdit> queue = std::exchange(dev.dev_queue, {});
    for (const DevEdit& e : queue) {
        if (!e.set) {
            changes.pours.push_back(e.cell);
            continue;
        }
        if (!clears_cell(e.block) && game::objects::object_overlapping_box(objects, cell_box(e.cell))) {
            ++dev.dev_edits_skipped;
            continue;
        }
        if (voxel_core::block_is_solid(e.block) && debris_in_cell(bodies, e.cell)) {
            ++dev.dev_edits_skipped;
            continue;
        }
        // If the list has grown after the edit, its last entry belongs to this edit. The dev mark
        // later makes collect_block_events send 0 instead of 1.
        const std::size_t specials = changes.placed_specials.size();
        world::apply_block_edit(world, changes, e.cell, e.block, world::ORIGIN_EDIT);
        if (changes.placed_specials.size() > specials) changes.placed_specials.back().dev = true;
    }
}

}  // namespace server::edits
