/*
 * Answers whether a gated system runs, from a stored flag or a resource change.
 */
#include "server/runtime/tick_order.hpp"

#include "game/replication/tick.hpp"
#include "server/runtime/runner.hpp"

namespace server {

// SimControl must already be in the world.
bool simulation_step(engine::World& world) { return world.resource<runtime::SimControl>().stepping; }

engine::ConditionFn replication_tick_changed() {
    return engine::resource_changed<game::replication::ReplicationTick>();
}

}  // namespace server
