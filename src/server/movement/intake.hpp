#pragma once
// Taking a client's input batches: cleaned, checked and queued, or dropped whole and counted.
#include <span>
#include <string>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "server/movement/input_session.hpp"

namespace server::movement {

inline constexpr float MAX_PITCH = 1.569051f;

struct SenderRights {
    bool spectator = false;
    bool admin = false;
};

// Angles wrapped (yaw into [-pi, pi)) and clamped (pitch), buttons masked to bits 0..9, axes
// to their sign; fly_mult kept. The angles must be finite.
game::protocol::PlayerInput clean_input(const game::protocol::PlayerInput& raw);
bool angles_finite(const game::protocol::PlayerInput& in);
// "PlayerInput { seq: 1, forward: 5, ... }", as the log lines show a raw input.
std::string input_debug(const game::protocol::PlayerInput& in);

// One batch of one client, in batch order; `client` names it in the debug lines.
void take_input_batch(InputSession& session, std::span<const game::protocol::PlayerInput> batch, SenderRights rights,
                      engine::Entity client);

// This update's InputBatch messages, through the message gate. Needs ServerStats.
void on_input_batch(engine::World& world);

}  // namespace server::movement
