#pragma once
// How the metrics write single-precision figures and sample series.
#include <cmath>
#include <span>

#include "base/json/value.hpp"
#include "engine/time.hpp"
#include "game/stats.hpp"

namespace server::metrics {

// The float widened exactly to double, so it prints with the digits of the widened value
// (0.1f as 0.10000000149011612); a value that is not finite prints as null.
inline base::json::Value widened(float f) {
    return std::isfinite(f) ? base::json::Value(static_cast<double>(f)) : base::json::Value(nullptr);
}

// The double, or null when it is not finite.
inline base::json::Value finite_or_null(double d) {
    return std::isfinite(d) ? base::json::Value(d) : base::json::Value(nullptr);
}

// The summary of a series, taken on a copy so the series keeps its arrival order.
game::stats::SampleSummary summary_of(std::span<const float> series);

// {"max", "p50", "p99", "samples"} of a series, summarised on a copy so the series keeps its
// arrival order; an empty series gives nulls and 0 samples.
base::json::Value counters_json(std::span<const float> samples);

// A duration in milliseconds as the timings hold it: (whole seconds + nanoseconds / 1e9) x 1000
// in single precision; 0 for a negative duration.
float duration_ms(engine::Duration d);

}  // namespace server::metrics
