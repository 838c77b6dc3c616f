// Generated-water payloads as a client receives them; the first byte picks the chunk layer.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/gen_water.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int32_t layer = static_cast<std::int32_t>(data[0] % 10) - 3;
    auto water = voxel_core::decode_chunk_payload(std::span<const std::uint8_t>(data + 1, size - 1), layer);
    if (!water) return 0;
    // Every column answers a top inside the chunk's heights.
    for (std::uint32_t c = 0; c < 1024; ++c) {
        if (voxel_core::water_level_at(*water, layer, c) > 31) std::abort();
    }
    return 0;
}
