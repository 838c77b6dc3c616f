/*
 * Computes one order-independent hash over edited chunks by encoding each as a save record,
 * compressing it and chaining the results in position order.
 */
#include "server/persistence/chunk_digest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/mode2.hpp"

namespace server::persistence {

namespace {

// Visitor with one overload per kind of cell store; a null pointer counts as no cells.
struct CellsOf {
    std::vector<std::uint16_t> operator()(std::monostate) const { return {}; }
    std::vector<std::uint16_t> operator()(const std::shared_ptr<const std::vector<std::uint16_t>>& dense) const {
        return dense != nullptr ? *dense : std::vector<std::uint16_t>{};
    }
    std::vector<std::uint16_t> operator()(const std::shared_ptr<const voxel_core::Mode2Payload>& compact) const {
        return compact != nullptr ? voxel_core::mode2_decode(*compact) : std::vector<std::uint16_t>{};
    }
};

}  // namespace

std::uint64_t chunk_hash(std::uint64_t h, voxel_core::ChunkPos pos, const voxel_core::Chunk& chunk,
                         std::span<const std::uint16_t> cells) {
    // Cells that are all 0, or not exactly CHUNK_CELLS long, are left out, so a chunk that has
    // dried hashes like one that was never wet.
    const bool wet =
        cells.size() == voxel_core::CHUNK_CELLS && std::ranges::any_of(cells, [](std::uint16_t c) { return c != 0; });
    const std::vector<std::uint8_t> record =
        wet ? voxel_core::encode_chunk_record(chunk, cells, nullptr, voxel_core::RECORD_MODE_EXTENDED)
            : voxel_core::encode_chunk_record(chunk, std::nullopt, nullptr, voxel_core::RECORD_MODE_BLOCKS);
    const std::vector<std::uint8_t> payload = voxel_core::compress_blob(record);
    base::ByteWriter head;
    head.i32(pos.x);
    head.i32(pos.y);
    head.i32(pos.z);
    // The length closes a 16-byte head, hashed before the payload, and marks where this chunk's
    // bytes end in the chain.
    head.u32(static_cast<std::uint32_t>(payload.size()));
    return base::fnv1a64(payload, base::fnv1a64(head.data(), h));
}

std::vector<std::uint16_t> dense_cells(const voxel_core::RegionCells& cells) { return std::visit(CellsOf{}, cells); }

// Taken by value because it is sorted here. Each chunk pointer must be set; an empty list gives
// the offset basis.
std::uint64_t edited_chunks_hash(std::vector<HashedChunk> chunks) {
    std::ranges::sort(chunks, {}, &HashedChunk::pos);
    std::uint64_t h = base::FNV1A64_OFFSET;
    for (const HashedChunk& c : chunks) {
        const std::vector<std::uint16_t> cells =
            c.cells != nullptr ? dense_cells(*c.cells) : std::vector<std::uint16_t>{};
        h = chunk_hash(h, c.pos, *c.chunk, cells);
    }
    return h;
}

// Padded with zeros: 255 becomes 00000000000000ff.
std::string hash_text(std::uint64_t h) { return fmt::format("{:016x}", h); }

}  // namespace server::persistence
