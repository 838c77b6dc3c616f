#pragma once
// What the movement reads of the other features' session state: the spectator flag and the
// admin right.
#include "server/movement/intake.hpp"
#include "server/players/client_session.hpp"

namespace server::movement {

inline SenderRights rights_of(const players::ClientSession& s) { return {s.settings.spectator, s.admin.admin}; }

}  // namespace server::movement
