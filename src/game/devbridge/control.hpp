#pragma once
// The control lease of a managed endpoint and the leased execution of writing methods with
// their receipts, behind the one method "bridge.control".
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/wire.hpp"

namespace game::devbridge {

inline constexpr std::size_t RECEIPTS_KEPT = 32;
inline constexpr std::uint64_t RESERVE_MS = 5000;
inline constexpr std::uint64_t DEFAULT_TTL_MS = 10000;
inline constexpr std::uint64_t MAX_EXECUTION_AHEAD_MS = 30000;

struct Receipt {
    MethodResult outcome;
    base::json::Value request;  // {request_id, method, params}
};

struct ControlLease {
    std::string owner;
    std::string token;
    Clock::time_point expires;
    std::uint64_t world_generation = 0;
    std::uint64_t last_sequence = 0;
    std::map<std::uint64_t, Receipt> receipts;
    bool active = false;
};

struct Control {
    std::optional<ControlLease> lease;
};

// The handler of "bridge.control".
MethodResult handle_control_request(engine::World& world, const base::json::Value& params);

}  // namespace game::devbridge
