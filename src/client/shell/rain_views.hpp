#pragma once
// The per-view bookkeeping of the rain drawing: the uniform entries of the
// rain views and the size of each view's "rain half" target. The rain's own
// pipeline and shaders belong to the weather drawing (client/weather/rain),
// which takes the half size from here; it rewrites one uniform block before
// each view's draw, so the per-view uniform plan below has no caller there.
#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace client::shell {

inline constexpr std::uint32_t RAIN_ENTRY_BYTES = 192;
inline constexpr const char* RAIN_HALF_TARGET = "rain half";

// 192 bytes rounded up to the device's uniform offset alignment, which must
// be a power of two.
base::Result<std::uint32_t> rain_entry_stride(std::uint32_t min_uniform_alignment);

struct TargetSize {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const TargetSize&, const TargetSize&) = default;
};
// Integer halves rounded up.
TargetSize rain_half_size(TargetSize view);

struct RainUniformPlan {
    bool recreate = false;
    std::uint64_t bytes = 0;             // the buffer's size after this frame
    std::vector<std::uint32_t> offsets;  // each view's dynamic offset
};
// The buffer is made anew when it is too small for this frame's views, or
// when it was marked for recreation and some view needs an entry; with no
// rain views it is left as it is.
RainUniformPlan plan_rain_uniforms(std::uint64_t current_bytes, bool marked_for_recreation, std::size_t views,
                                   std::uint32_t stride);

}  // namespace client::shell
