/*
 * Offers every listed cell to set_block on each run and keeps no record of earlier writes, so
 * returning chunks are filled again.
 */
#include "client/scene_harness/block_list.hpp"

#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

void block_list_system(engine::World& w) {
    const auto* list = w.get_resource<BlockList>();
    auto* world = w.get_resource_mut<game::mirror::ClientWorld>();
    if (!list || !world) return;
    for (const BlockCell& cell : list->cells) world->set_block(cell.pos, cell.block, w);
}

}  // namespace client::scene_harness
