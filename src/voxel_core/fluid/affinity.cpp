#include "voxel_core/fluid/affinity.hpp"

#include <mutex>

#include "platform/cpu.hpp"

namespace voxel_core::fluid {

std::uint64_t performance_core_mask() {
    static std::once_flag once;
    static std::uint64_t mask = 0;
    std::call_once(once, [] { mask = platform::performance_core_mask_at("/sys/devices/system/cpu"); });
    return mask;
}

void pin_worker_thread() {
    const std::uint64_t mask = performance_core_mask();
    // A refused pin leaves the thread where it was, which is only slower.
    if (mask != 0) static_cast<void>(platform::pin_current_thread(mask));
}

}  // namespace voxel_core::fluid
