#pragma once
// "game.edit_result": what became of one edit a connected player sent, from the outcomes the
// connection keeps; a sequence it no longer knows is "unknown", never accepted.
#include <cstdint>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "server/edits/edit_session.hpp"

namespace server::dev {

// The outcome part of the reply for one connection's edit record.
base::json::Value edit_history_result(const edits::EditSession& session, std::uint32_t sequence);

game::devbridge::MethodResult game_edit_result(engine::World& world, const base::json::Value& params);

}  // namespace server::dev
