// Column dictionaries: every accepted payload must read the same cell by cell and in full.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/mode2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto payload = voxel_core::mode2_parse(std::span<const std::uint8_t>(data, size));
    if (!payload) {
        return 0;
    }
    const auto cells = voxel_core::mode2_decode(*payload);
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        if (voxel_core::mode2_block_at(*payload, i) != cells[i]) {
            std::abort();
        }
    }
    if (auto again = voxel_core::mode2_encode(cells); again && voxel_core::mode2_decode(*again) != cells) {
        std::abort();
    }
    return 0;
}
