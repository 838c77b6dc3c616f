#pragma once
// The cannon and the wrecking ball as player edits: past the common checks the tools' own
// plugin decides them through this hook, since their balls, cooldowns and shot queue are that
// plugin's. Without the hook both tools are refused for want of a target.
#include <functional>
#include <optional>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "server/edits/edit_session.hpp"

namespace server::edits {

struct ToolEditCall {
    engine::Entity client;
    const game::protocol::PlayerState* player = nullptr;  // null: the player has no body
    const EditRequest& request;
    bool waited = false;  // it was parked waiting for a tool slot
};

// Refused with a reason, parked waiting for a tool slot, or (neither) accepted with its shot queued.
struct ToolVerdict {
    std::optional<EditReject> reason;
    bool wait = false;
};

struct ToolEdits {
    std::function<ToolVerdict(engine::World&, const ToolEditCall&)> decide;
};

}  // namespace server::edits
