#pragma once
// "perf.live": how the server ran since the previous call; "game.metrics": the metrics report
// built from the live state.
#include <array>
#include <cstdint>
#include <optional>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/wire.hpp"
#include "server/dev/process_marks.hpp"
#include "server/runtime/runner.hpp"

namespace server::dev {

inline constexpr double TICK_BUDGET_MS = 15.625;

// The memory of the previous "perf.live" call, whoever made it; made by the first call.
struct PerfLive {
    std::optional<ProcessMark> last_mark;
    std::optional<game::devbridge::Clock::time_point> last_call;
    std::uint64_t last_updates = 0;
    std::uint64_t tick_cursor = 0;
    std::array<std::uint64_t, runtime::PHASE_LISTS> span_cursors{};
    std::uint64_t cores = 1;
};

game::devbridge::MethodResult perf_live(engine::World& world, const base::json::Value& params);
game::devbridge::MethodResult game_metrics(engine::World& world, const base::json::Value& params);

// Rounded half away from zero to `step` (0.1 or 0.001).
double round_to(double v, double inverse_step);

}  // namespace server::dev
