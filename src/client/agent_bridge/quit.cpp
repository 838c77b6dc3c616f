/*
 * Gives control back in one call; the quit marker is set last, after the lease, the held input and
 * the running operation have been dealt with.
 */
#include "client/agent_bridge/quit.hpp"

#include "client/agent_bridge/input.hpp"
#include "client/app/quit_marker.hpp"

namespace client::agent_bridge {

void release_agent_control(engine::World& world) {
    input::clear_control_lease(world);
    if (auto* agent = world.get_resource_mut<input::AgentInput>()) {
        agent->held.reset();
        agent->holder.reset();
    }
    input::end_input_operation(world, "interrupted", "physical_takeover");
    app::mark_quit_requested(world);
}

}  // namespace client::agent_bridge
