#pragma once
// view.capture: an asynchronous screenshot of the primary window through the machine's capture
// queue, encoded on a thread of its own; and the settling of its operation.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "client/agent_bridge/bridge.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"

namespace client::agent_bridge::capture {

inline constexpr std::uint64_t MAX_WINDOW_PIXELS = 16777216;
inline constexpr std::uint64_t MAX_CROP_PIXELS = 1048576;
inline constexpr std::chrono::seconds RESULT_TIMEOUT{30};
inline constexpr std::string_view ENCODER_THREAD = "bridge image encoder";

game::devbridge::MethodResult start_view_capture(engine::World& world, const base::json::Value& params);

// Ends the capture's record when it still runs, and frees the slot, the channel and the ticket.
void settle_capture_ticket(engine::World& world, std::uint64_t operation_id, const encode::CaptureResult& result);

// Once a frame: one finished result, and the 30-second timeout of the capture in flight.
void poll_capture_results(engine::World& world);

}  // namespace client::agent_bridge::capture
