// Chunk blobs from the wire or a region file; a decoded chunk must re-encode and decode the same.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = voxel_core::decode_chunk_blob(std::span<const std::uint8_t>(data, size));
    if (!decoded) {
        return 0;
    }
    const auto blob = voxel_core::pack_chunk_payload(decoded->chunk);
    auto again = voxel_core::decode_chunk_blob(blob);
    if (!again) {
        std::abort();
    }
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        if (again->chunk.block_at(i) != decoded->chunk.block_at(i) ||
            again->chunk.solid_at(i) != voxel_core::block_is_solid(decoded->chunk.block_at(i))) {
            std::abort();
        }
    }
    return 0;
}
