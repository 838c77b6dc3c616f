/*
 * Plain arithmetic for per-view rain drawing, with no graphics calls: entry stride, half target
 * size, and the uniform buffer's size and offsets.
 */
#include "client/shell/rain_views.hpp"

#include <bit>

#include <fmt/format.h>

namespace client::shell {

base::Result<std::uint32_t> rain_entry_stride(std::uint32_t align) {
    // Devices may report less than 32 (llvmpipe reports 16): 192 is then its own stride.
    if (!std::has_single_bit(align))
        return base::fail(base::ErrorKind::Unsupported, fmt::format("rain: uniform offset alignment {} is not a power of two", align));
    // Integer division rounds up: 256 gives 447 / 256 * 256 = 256, while 64 gives 192. Zero was
    // refused above, so the division is defined.
    return (RAIN_ENTRY_BYTES + align - 1) / align * align;
}

TargetSize rain_half_size(TargetSize view) {
    return {view.width / 2 + view.width % 2, view.height / 2 + view.height % 2};
}

RainUniformPlan plan_rain_uniforms(std::uint64_t current_bytes, bool marked, std::size_t views, std::uint32_t stride) {
    RainUniformPlan plan;
    plan.bytes = current_bytes;
    if (views == 0) return plan;
    const std::uint64_t need = std::uint64_t{stride} * views;
    plan.recreate = current_bytes < need || marked;
    // A marked buffer gets exactly the needed size, so it can also shrink.
    if (plan.recreate) plan.bytes = need;
    for (std::size_t i = 0; i < views; ++i) plan.offsets.push_back(static_cast<std::uint32_t>(i * stride));
    return plan;
}

}  // namespace client::shell
