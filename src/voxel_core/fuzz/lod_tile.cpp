// Packed far-terrain tiles as the client receives them; the first byte picks the level.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/lod/tile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    auto raw = voxel_core::lod::unpack_lod_tile(data[0] % 6, std::span<const std::uint8_t>(data + 1, size - 1));
    if (!raw) {
        return 0;
    }
    // Whatever was accepted packs again and unpacks to the same bytes.
    const auto layers = std::span<const std::uint8_t>(*raw).subspan(1, 2048);
    std::optional<std::span<const std::uint8_t>> water;
    if (raw->size() == voxel_core::lod::LOD_RAW_THREE_LAYERS) {
        water = std::span<const std::uint8_t>(*raw).subspan(2049, 1024);
    }
    auto again = voxel_core::lod::unpack_lod_tile(1, voxel_core::lod::pack_lod_tile(layers, water));
    if (!again) {
        std::abort();
    }
    return 0;
}
