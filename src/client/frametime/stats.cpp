/*
 * Reduces a series of float samples to a mean, percentiles and a maximum, and packs these into
 * JSON objects. Both summary functions take their figures from frame_percentiles and differ in the
 * last step: spans pass through measure and keep fractions, counters pass through count_of and
 * become integers.
 */
#include "client/frametime/stats.hpp"

#include <cmath>
#include <limits>

#include "client/frametime/json_out.hpp"
#include "game/stats.hpp"

namespace client::frametime {

FramePercentiles frame_percentiles(std::span<const float> samples, std::vector<float>* scratch) {
    FramePercentiles out;
    if (samples.empty()) return out;
    std::vector<float> local;
    std::vector<float>& copy = scratch ? *scratch : local;
    // The scratch vector must not own the memory that samples views, since assigning a vector from
    // its own elements is undefined.
    copy.assign(samples.begin(), samples.end());
    const game::stats::SampleSummary s = game::stats::select_summary(copy);
    out.mean = s.mean;
    out.p50 = s.p50;
    out.p95 = s.p95;
    out.p99 = s.p99;
    out.max = s.max;
    for (float v : samples)
        if (v > FRAME_BUDGET_MS) ++out.over_16_7;
    return out;
}

base::json::Value span_summary(std::span<const float> samples, std::vector<float>* scratch) {
    const FramePercentiles p = frame_percentiles(samples, scratch);
    base::json::Value o = base::json::Value::object();
    o.set("max", measure(p.max));
    o.set("p50", measure(p.p50));
    o.set("p99", measure(p.p99));
    return o;
}

std::uint64_t count_of(float v) {
    if (std::isnan(v) || v <= 0.0f) return 0;
    // 2^64 is exact in a float; every float below it converts without overflow.
    if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    // Converting a NaN or an out-of-range float would be undefined, so the tests above must stay
    // ahead of this cast. Here 3.9 becomes 3.
    return static_cast<std::uint64_t>(v);
}

base::json::Value counter_summary(std::span<const float> samples, bool with_p99, std::vector<float>* scratch) {
    const FramePercentiles p = frame_percentiles(samples, scratch);
    base::json::Value o = base::json::Value::object();
    o.set("max", count_of(p.max));
    o.set("p50", count_of(p.p50));
    if (with_p99) o.set("p99", count_of(p.p99));
    return o;
}

// A NaN fails the comparison and is dropped as well. A series of zeros comes back empty, which
// span_summary then reports as 0.0.
std::vector<float> positive_samples(std::span<const float> samples) {
    std::vector<float> out;
    for (float v : samples)
        if (v > 0.0f) out.push_back(v);
    return out;
}

base::json::Value summary_json(std::span<const float> samples) { return span_summary(samples); }

}  // namespace client::frametime
