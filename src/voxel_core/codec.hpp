#pragma once
// Chunk records (palette, packed indices, optional extensions) and their LZ4 blobs.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/codec_error.hpp"
#include "voxel_core/edit_marks.hpp"
#include "voxel_core/fluid_cells.hpp"
#include "voxel_core/mode2.hpp"
#include "voxel_core/queued_edits.hpp"

namespace voxel_core {

using fluid::parse_device_list;

// A declared record size at or above this is refused before anything is allocated.
inline constexpr std::uint32_t RECORD_SIZE_LIMIT = 2031650;

inline constexpr std::uint8_t RECORD_MODE_BLOCKS = 1;
inline constexpr std::uint8_t RECORD_MODE_EXTENDED = 2;

// Extension 1 forms, by first byte.
inline constexpr std::uint8_t CELLS_FORM_UNIFORM = 0;
inline constexpr std::uint8_t CELLS_FORM_RAW = 1;
inline constexpr std::uint8_t CELLS_FORM_MODE2 = 2;

struct DecodedCells {
    std::vector<std::uint16_t> cells;  // 32768 values in cell order
    bool uniform = false;
    friend bool operator==(const DecodedCells&, const DecodedCells&) = default;
};

struct DecodedChunk {
    Chunk chunk;
    std::optional<DecodedCells> cells;
    std::optional<fluid::QueuedLists> queued;
    // Absent in records written before the marks were kept.
    std::optional<EditMarks> edits;
};

// Extension 1 data for 32768 cell values: uniform when all are equal, else the column
// dictionary when allowed and it fits, else raw.
std::vector<std::uint8_t> encode_cells_extension(std::span<const std::uint16_t> cells, bool allow_mode2);

// Extension 1 data of a cell store that may already hold its values as a column dictionary.
std::vector<std::uint8_t> write_chunk_payload(const Mode2Payload& payload);
std::vector<std::uint8_t> write_chunk_payload(const fluid::FluidCells& store);

CodecResult<DecodedCells> decode_cells_extension(std::span<const std::uint8_t> data);

// The record bytes: compacted palette and words, then extension 1 (data as given), the queued
// lists (extension 2) and the edit marks (extension 3) when present. Extensions need mode 2.
std::vector<std::uint8_t> encode_chunk_record(const Chunk& chunk, std::optional<std::span<const std::uint8_t>> ext1,
                                              const fluid::QueuedLists* queued, std::uint8_t mode,
                                              const EditMarks* edits = nullptr);
// Extension 1 given as cell values (encoded without the column dictionary).
std::vector<std::uint8_t> encode_chunk_record(const Chunk& chunk, std::span<const std::uint16_t> cells,
                                              const fluid::QueuedLists* queued, std::uint8_t mode);

// u32 size, then one LZ4 block.
std::vector<std::uint8_t> compress_blob(std::span<const std::uint8_t> bytes);

// The bytes of a blob: TooLarge when the declared size is `limit` or more, Lz4 for a broken
// block, Length when it is short.
CodecResult<std::vector<std::uint8_t>> decompress_blob(std::span<const std::uint8_t> blob,
                                                        std::uint32_t limit = RECORD_SIZE_LIMIT);

// A mode-2 record for a region file.
std::vector<std::uint8_t> encode_region_blob(const Chunk& chunk, std::optional<std::span<const std::uint8_t>> ext1,
                                             const fluid::QueuedLists* queued, const EditMarks* edits = nullptr);

// The wire payload of a chunk: a mode-2 record without extensions.
std::vector<std::uint8_t> pack_chunk_payload(const Chunk& chunk);

// The u32 size a blob states in front of its LZ4 block; none when it is shorter than 4 bytes.
std::optional<std::uint32_t> blob_stated_size(std::span<const std::uint8_t> blob);

// The LZ4 block behind a blob's prefix, decoded into `out` (its size is the capacity): the
// bytes produced, none for a broken block.
std::optional<std::size_t> blob_block_into(std::span<const std::uint8_t> blob, std::span<std::uint8_t> out);

// The blob of 128 zero bytes, built once.
const std::vector<std::uint8_t>& empty_frame_blob();

CodecResult<DecodedChunk> decode_chunk_blob(std::span<const std::uint8_t> blob);

// The record alone (no blob header), for callers that already hold the bytes.
CodecResult<DecodedChunk> decode_chunk_record(std::span<const std::uint8_t> record);

}  // namespace voxel_core
