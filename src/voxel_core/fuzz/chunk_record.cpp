// Uncompressed chunk records, so the fuzzer reaches the extensions directly.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = voxel_core::decode_chunk_record(std::span<const std::uint8_t>(data, size));
    if (!decoded) {
        return 0;
    }
    std::optional<std::vector<std::uint8_t>> ext1;
    if (decoded->cells) {
        ext1 = voxel_core::encode_cells_extension(decoded->cells->cells, true);
    }
    std::optional<std::span<const std::uint8_t>> view;
    // The view borrows ext1's bytes, and queued below points into decoded, so both owners must
    // outlive the encode call.
    if (ext1) view = std::span<const std::uint8_t>(*ext1);
    const auto* queued = decoded->queued ? &*decoded->queued : nullptr;
    auto again = voxel_core::decode_chunk_blob(voxel_core::encode_region_blob(decoded->chunk, view, queued));
    // Presence is compared before contents, so a cells extension lost or gained on the way aborts
    // too; the contents are dereferenced only when both sides have them.
    if (!again || again->queued != decoded->queued || again->cells.has_value() != decoded->cells.has_value() ||
        (again->cells && again->cells->cells != decoded->cells->cells)) {
        std::abort();
    }
    return 0;
}
