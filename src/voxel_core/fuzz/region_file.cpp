// Region file bytes; the CRC is fixed up half of the time so the fuzzer gets past it.
#include <cstdint>
#include <span>
#include <vector>

#include "base/hash.hpp"
#include "voxel_core/region.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 20 && (bytes[15] & 0x80) == 0) {
        const std::uint32_t crc = base::crc32(std::span(bytes).first(bytes.size() - 4));
        for (int i = 0; i < 4; ++i) {
            bytes[bytes.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
    }
    auto chunks = voxel_core::decode_region_file(voxel_core::RegionKey{-1, 0, 2}, bytes);
    if (!chunks) {
        (void)voxel_core::region_error_message(chunks.error());
    }
    return 0;
}
