/*
 * Condenses sample series into summary figures and converts durations to milliseconds.
 * counters_json gets its numbers from summary_of and writes them through widened, so a figure that
 * is not finite becomes null.
 */
#include "server/metrics/figures/figures.hpp"

#include <chrono>
#include <vector>

#include "game/stats.hpp"

namespace server::metrics {

game::stats::SampleSummary summary_of(std::span<const float> series) {
    // Selection, not a sort: a live snapshot an hour into a run summarises every series on the tick.
    std::vector<float> copy(series.begin(), series.end());
    return game::stats::select_summary(copy);
}

base::json::Value counters_json(std::span<const float> samples) {
    base::json::Value out = base::json::Value::object();
    // An empty series never reaches summary_of.
    if (samples.empty()) {
        out.set("max", nullptr);
        out.set("p50", nullptr);
        out.set("p99", nullptr);
        out.set("samples", 0u);
        return out;
    }
    const game::stats::SampleSummary s = summary_of(samples);
    out.set("max", widened(s.max));
    out.set("p50", widened(s.p50));
    out.set("p99", widened(s.p99));
    out.set("samples", static_cast<std::uint64_t>(samples.size()));
    return out;
}

float duration_ms(engine::Duration d) {
    if (d.count() < 0) return 0.0f;
    // Whole seconds and the remainder are converted separately: 1.5 s gives 1 + 500000000 / 1e9 =
    // 1.5, then 1500 ms.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = d - whole;
    const float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    return seconds * 1000.0f;
}

}  // namespace server::metrics
