#pragma once
// A bounded record of the client's recent frame deltas and the client.metrics snapshot of what
// the client can observe about itself.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"

namespace client::agent_bridge::telemetry {

inline constexpr std::size_t FRAME_RING = 600;

// Resource.
struct Telemetry {
    std::optional<std::uint64_t> generation;
    std::optional<std::uint32_t> latest_client_frame;
    std::optional<std::chrono::nanoseconds> latest_elapsed;
    std::array<float, FRAME_RING> deltas_ms{};
    std::uint64_t samples = 0;
    std::uint64_t next_slot = 0;
    std::uint64_t observed_since_generation = 0;
    std::uint64_t rejected_since_generation = 0;
};

// One frame: `delta_s` and `elapsed` from the real clock, the frame counter when there is one,
// the generation of the served endpoint when there is one.
void record_frame(Telemetry& t, float delta_s, std::chrono::nanoseconds elapsed, std::optional<std::uint32_t> frame,
                  std::optional<std::uint64_t> generation);

// client.metrics.
game::devbridge::MethodTable telemetry_methods();
void record_frame_telemetry(engine::World& world);
game::devbridge::MethodResult telemetry_report(engine::World& world, const base::json::Value& params);

}  // namespace client::agent_bridge::telemetry
