/*
 * Hands out operation ids with a place in a bounded table, and turns the records kept there into
 * JSON replies.
 */
#include "client/agent_bridge/bridge.hpp"

#include <cmath>
#include <limits>

namespace client::agent_bridge {

using game::devbridge::BridgeError;

BridgeError err_operation_limit() { return BridgeError{game::devbridge::REFUSED, "operation_limit"}; }

std::expected<std::uint64_t, BridgeError> begin_operation(Bridge& bridge, Clock::time_point now) {
    if (bridge.operations.size() >= OPERATIONS_KEPT) {
        auto victim = bridge.operations.end();
        // The map is ordered by id and ids only grow, so the first match is the oldest: with 1
        // running and 2 and 3 finished, 2 goes.
        for (auto it = bridge.operations.begin(); it != bridge.operations.end(); ++it) {
            // A capture that timed out is no longer running yet still holds the slot, so it needs
            // a test of its own.
            if (!it->second.running() && it->first != bridge.active_capture) {
                victim = it;
                break;
            }
        }
        if (victim == bridge.operations.end()) return std::unexpected(err_operation_limit());
        bridge.operations.erase(victim);
    }
    if (bridge.next_operation_id == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(err_operation_limit());
    }
    const std::uint64_t id = bridge.next_operation_id++;
    bridge.operations.emplace(id, OperationRecord{base::json::Value(), std::string(RUNNING), now});
    return id;
}

base::json::Value operation_record_json(const std::string& run_id, std::uint64_t operation_id,
                                        const OperationRecord& record, Clock::time_point now) {
    std::uint64_t elapsed = 0;
    // A start later than now gives 0; the unsigned cast would turn a negative span into a huge
    // number.
    if (now > record.started) {
        elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - record.started).count());
    }
    base::json::Value v = base::json::Value::object();
    v.set("elapsed_ms", elapsed);
    v.set("operation_id", operation_id);
    v.set("result", record.result);
    v.set("run_id", run_id);
    v.set("state", record.state);
    return v;
}

base::json::Value widen(float value) {
    // JSON has no NaN or infinity.
    if (!std::isfinite(value)) return base::json::Value();
    return base::json::Value(static_cast<double>(value));
}

}  // namespace client::agent_bridge
