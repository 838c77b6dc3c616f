#pragma once
// Every 128 ticks each player is sent the round-trip time of every player, as the transport
// measures it; the server measures nothing itself.
#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"

namespace server::players {

// The names of the systems this header's code adds.
inline constexpr std::string_view SEND_PLAYER_PINGS = "server::pings::send_player_pings";

inline constexpr std::uint32_t PING_ROUND_TICKS = 128;

// Resource.
struct PingStats {
    std::uint64_t rounds = 0;  // rounds of PlayerPings sent
    std::uint64_t bytes = 0;   // encoded bytes of every copy sent
};

struct PingsPlugin {
    std::string_view name() const { return "server::pings::PingsPlugin"; }
    void build(engine::App& app) const;
};

// Milliseconds, rounded half away from zero, clamped to what the message holds.
std::uint16_t ping_ms(double rtt_ms);

// System: runs every tick, sends on every 128th run.
class SendPlayerPings {
public:
    void operator()(engine::World& world);

private:
    std::uint32_t runs_ = 0;
};

// The "pings" section of the metrics report.
base::json::Value pings_metrics_section(const engine::World& world);

}  // namespace server::players
