#pragma once
// The metrics report: one document describing the whole run so far. It reads and changes
// nothing, so it can be built any number of times.
#include <cstdint>
#include <span>

#include "base/json/value.hpp"
#include "engine/world.hpp"

namespace server::metrics::report {

inline constexpr std::uint64_t SCHEMA = 3;
inline constexpr float TICK_BUDGET_MS = 15.625f;  // one tick at 64 ticks per second

// {"max", "overruns", "p50", "p99", "samples"} of tick durations; zeros for an empty series.
base::json::Value tick_ms_json(std::span<const float> tick_ms);
// {"max", "p50", "p99"} of tick periods.
base::json::Value period_ms_json(std::span<const float> period_ms);

// The "p99" of a structural node-count histogram whose bucket i stands for up to 64 (i + 1)
// nodes, never above `max`; 0 for an empty histogram.
std::uint32_t node_count_p99(std::span<const std::uint64_t> buckets, std::uint32_t max);

// What detached voxels the landings, losses and live bodies do not account for: negative when
// they account for more; clamped to the signed 64-bit range.
std::int64_t voxel_balance(std::uint64_t detached, std::uint64_t rubble, std::uint64_t lost, std::uint64_t live);

base::json::Value metrics_report(const engine::World& world);

}  // namespace server::metrics::report
