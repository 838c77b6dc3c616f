// Column-tops replies as a client receives them.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/tops/tops.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tops = voxel_core::tops::decode_column_tops(std::span<const std::uint8_t>(data, size));
    if (!tops) return 0;
    // Both ends are allowed: -64 and 191 pass, while -65 or 192 aborts.
    for (std::int16_t h : *tops) {
        if (h < -64 || h > 191) std::abort();
    }
    return 0;
}
