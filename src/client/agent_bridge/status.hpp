#pragma once
// Who the agent talks to and what the client sees: `status` (and `dev.whoami`) and the
// observation that captures also describe their scene with.
#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"

namespace client::agent_bridge {

// The holder of the control lease when one is in force: present, active, not expired and
// granted in the endpoint's current connection generation.
const std::string* active_lease_holder(const engine::World& world);

base::json::Value observation_json(engine::World& world);
game::devbridge::MethodResult bridge_status(engine::World& world, const base::json::Value& params);
// operation.status: one operation of this run, by id.
game::devbridge::MethodResult operation_status(engine::World& world, const base::json::Value& params);

}  // namespace client::agent_bridge
