#pragma once
// The agent bridge's own state: the run id it reports, the capture slot and the bounded table
// of the operations agents started, with their admission and their reply record.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "base/json/value.hpp"
#include "client/agent_bridge/encode.hpp"
#include "client/agent_bridge/queue.hpp"
#include "game/devbridge/params.hpp"

namespace client::agent_bridge {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t OPERATIONS_KEPT = 16;
inline constexpr std::string_view RUNNING = "running";
inline constexpr std::string_view INTERRUPTED = "interrupted";

struct OperationRecord {
    base::json::Value result;  // null while it runs
    std::string state = std::string(RUNNING);
    Clock::time_point started;
    bool running() const { return state == RUNNING; }
};

// What the encoder thread hands back: the operation and its manifest or error text.
using CaptureMessage = std::pair<std::uint64_t, encode::CaptureResult>;

// Resource, for the life of the app. Only the main thread touches it; the encoder reaches it
// through the channel alone.
struct Bridge {
    std::optional<std::uint64_t> active_capture;
    std::string run_id;
    std::uint64_t next_operation_id = 1;
    std::map<std::uint64_t, OperationRecord> operations;
    std::optional<base::Receiver<CaptureMessage>> capture_results;
    std::optional<queue::QueueTicket> queue_ticket;
};

game::devbridge::BridgeError err_operation_limit();

// Admits a running operation and returns its id. A full table first gives up its earliest
// finished record that is not the active capture; with none, or with the ids spent, nothing is
// admitted.
std::expected<std::uint64_t, game::devbridge::BridgeError> begin_operation(Bridge& bridge,
                                                                           Clock::time_point now = Clock::now());

// {"elapsed_ms", "operation_id", "result", "run_id", "state"}.
base::json::Value operation_record_json(const std::string& run_id, std::uint64_t operation_id,
                                        const OperationRecord& record, Clock::time_point now = Clock::now());

// A single-precision value widened exactly; null when it is not finite.
base::json::Value widen(float value);

}  // namespace client::agent_bridge
