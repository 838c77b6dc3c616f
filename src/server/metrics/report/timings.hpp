#pragma once
// The report sections built from timing records: the worst tick, chunk generation and the
// start-up time; and the stopwatch that takes the start-up time.
#include <cstdint>
#include <optional>
#include <span>

#include "base/json/value.hpp"
#include "engine/world.hpp"
#include "server/runtime/runner.hpp"

namespace server::metrics {

// The part of the tick's duration that no counted span accounts for; never below 0.
float untimed_ms(const runtime::WorstTick& worst);

base::json::Value worst_tick_json(const runtime::WorstTick& worst);

// The generation figures "worldgen" summarises. The column counts are absent where nothing
// keeps them, and written as null then.
struct WorldgenInputs {
    std::span<const float> task_us;
    std::span<const float> chunk_us;
    std::span<const float> busy_share;
    std::optional<std::uint64_t> column_total;
    std::optional<std::uint64_t> chunk_columns;
    std::optional<std::uint64_t> columns_max;
};
base::json::Value worldgen_json(const WorldgenInputs& in);

// Null without TickTimes.
base::json::Value worst_tick_section(const engine::World& world);
// The chunk world's generation samples (kept in runs that report them); the column counts and
// the busy share, which nothing here measures, are null.
base::json::Value worldgen_section(const engine::World& world);
// Null until the first fixed tick has started.
base::json::Value startup_ms_section(const engine::World& world);

// Runs on the first fixed tick: the milliseconds from ProgramStart (the framework's start when
// the start-up sequence gave none) into MetricsRecord.
class StartupStopwatch {
public:
    void operator()(engine::World& world);

private:
    bool done_ = false;
};

}  // namespace server::metrics
