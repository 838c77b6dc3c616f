#include "server/world/chunks_plugin.hpp"

#include <string>

#include "server/runtime/tick_order.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/chunk_tasks.hpp"

namespace server::world {

namespace {

bool world_exists(engine::World& world) { return world.has_resource<World>(); }

}  // namespace

void ChunksPlugin::build(engine::App& app) const {
    auto* world = app.world().get_resource_mut<World>();
    if (world != nullptr && world_folder) {
        world->loader = chunk_loader_for(world_folder);
    }
    app.init_resource<ChunkChanges>();
    // Finished loads are applied before new ones start, so a freed slot is refilled at once.
    app.add_systems(engine::Update,
                    engine::chain(engine::system(std::string(world::MATERIALISE), chunk_tasks_poll),
                                  engine::system(std::string(world::MATERIALISE_TASKS_SPAWN), chunk_tasks_spawn))
                        .run_if(world_exists));
}

}  // namespace server::world
