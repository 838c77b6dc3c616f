#pragma once
// What the movement reads of the other features' session state: the spectator flag of the
// settings and the admin right. A connection without them has neither.
#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/admin/admin_session.hpp"
#include "server/movement/intake.hpp"
#include "server/settings/settings_session.hpp"

namespace server::movement {

inline SenderRights rights_of(const engine::World& world, engine::Entity connection) {
    const auto* settings = world.get<settings::SettingsSession>(connection);
    const auto* admin = world.get<admin::AdminSession>(connection);
    return {settings != nullptr && settings->spectator, admin != nullptr && admin->admin};
}

}  // namespace server::movement
