// Generated-water frame blobs as a client receives them; accepted frames re-encode to themselves.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/codec.hpp"
#include "voxel_core/water_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> blob(data, size);
    auto frame = voxel_core::decode_generated_water_frame(blob);
    if (!frame) {
        return 0;
    }
    auto raw = voxel_core::decompress_blob(blob, voxel_core::WATER_FRAME_MAX_BYTES + 1);
    if (!raw || voxel_core::encode_generated_water_frame_bytes(*frame) != *raw) {
        std::abort();
    }
    return 0;
}
