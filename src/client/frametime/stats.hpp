#pragma once
// One series of single-precision samples turned into figures or a JSON object.
#include <cstdint>
#include <span>
#include <vector>

#include "base/json/value.hpp"

namespace client::frametime {

inline constexpr float FRAME_BUDGET_MS = 16.7f;

struct FramePercentiles {
    std::uint64_t over_16_7 = 0;  // samples strictly above 16.7 (a NaN is not one)
    float mean = 0.0f;
    float p50 = 0.0f, p95 = 0.0f, p99 = 0.0f;
    float max = 0.0f;
};

// The series is left in its order: the figures are selected in a copy (in `scratch` when
// given, which then allocates only when it must grow).
FramePercentiles frame_percentiles(std::span<const float> samples, std::vector<float>* scratch = nullptr);
// {"max", "p50", "p99"}, each rounded to three decimals (null when not finite); 0.0 when empty.
base::json::Value span_summary(std::span<const float> samples, std::vector<float>* scratch = nullptr);
// {"max", "p50"} as integers (a per-frame count); `with_p99` adds "p99".
base::json::Value counter_summary(std::span<const float> samples, bool with_p99 = false,
                                  std::vector<float>* scratch = nullptr);
// The samples above 0, in their order.
std::vector<float> positive_samples(std::span<const float> samples);
// A count kept in a float: truncated toward zero, negative and NaN give 0, 2^64 and above the maximum.
std::uint64_t count_of(float v);
// The creature and watch summaries: the same object as `span_summary`.
base::json::Value summary_json(std::span<const float> samples);

}  // namespace client::frametime
