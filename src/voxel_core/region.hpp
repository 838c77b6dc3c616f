#pragma once
// Region files: the saved chunks of one 8x8x8 cube of chunks, with a CRC-32 at the end.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/codec.hpp"

namespace voxel_core {

inline constexpr std::string_view REGION_MAGIC = "TZAREG01";
inline constexpr std::uint32_t REGION_VERSION = 1;
inline constexpr std::uint32_t REGION_MAX_ENTRIES = 512;
inline constexpr std::string_view REGION_FOLDER = "region";

enum class RegionErrorKind : std::uint8_t {
    Io,
    BadName,
    Truncated,
    BadMagic,
    UnsupportedVersion,
    TooManyEntries,
    BadEntry,
    CrcMismatch,
    ChunkBlob,
};

struct RegionError {
    RegionErrorKind kind = RegionErrorKind::Io;
    std::string io_text;      // Io
    std::uint32_t value = 0;  // version, count, local index, or the stored CRC
    std::uint32_t computed = 0;
    CodecError codec{};       // ChunkBlob

    friend bool operator==(const RegionError&, const RegionError&) = default;
};

// The error's display text, such as "bad entry for local index 512".
std::string region_error_message(const RegionError& error);

// One signed decimal number, optionally with a sign; none on anything else or overflow.
std::optional<std::int32_t> parse_signed_coordinate(std::string_view text);

// "r.<rx>.<ry>.<rz>.bin" exactly as it would be formatted back.
std::optional<RegionKey> region_file_name_parse(std::string_view name);
std::string region_file_name(RegionKey key);
std::filesystem::path region_file_path(const std::filesystem::path& world_folder, RegionKey key);

// Local index lx + lz*8 + ly*64 of a chunk inside its region.
constexpr std::uint32_t region_local_index(ChunkPos c) {
    const RegionKey k = region_key_of(c);
    const auto lx = static_cast<std::uint32_t>(c.x - k.x * REGION_CHUNKS);
    const auto ly = static_cast<std::uint32_t>(c.y - k.y * REGION_CHUNKS);
    const auto lz = static_cast<std::uint32_t>(c.z - k.z * REGION_CHUNKS);
    return lx + lz * 8 + ly * 64;
}

// A key that some world position has: each part within the region of the chunk of an i32 block
// coordinate's end. A file named with any other key holds no chunk of this world (and 8 * key
// would overflow past the ends).
constexpr bool region_key_in_range(RegionKey k) {
    constexpr std::int32_t lo = base::floor_div(chunk_coord_of(std::numeric_limits<std::int32_t>::min()), REGION_CHUNKS);
    constexpr std::int32_t hi = base::floor_div(chunk_coord_of(std::numeric_limits<std::int32_t>::max()), REGION_CHUNKS);
    return k.x >= lo && k.x <= hi && k.y >= lo && k.y <= hi && k.z >= lo && k.z <= hi;
}

// Defined for keys in range.
constexpr ChunkPos region_chunk_pos(RegionKey k, std::uint32_t index) {
    return {k.x * REGION_CHUNKS + static_cast<std::int32_t>(index % 8),
            k.y * REGION_CHUNKS + static_cast<std::int32_t>(index / 64),
            k.z * REGION_CHUNKS + static_cast<std::int32_t>((index / 8) % 8)};
}

// The cell store saved beside a chunk: none, dense values, or a column dictionary.
using RegionCells = std::variant<std::monostate, std::shared_ptr<const std::vector<std::uint16_t>>,
                                 std::shared_ptr<const Mode2Payload>>;

struct RegionItem {
    ChunkPos pos;
    std::shared_ptr<const Chunk> chunk;
    RegionCells cells;
    std::optional<fluid::QueuedLists> queued;
    // Which cells block edits wrote; none leaves them out, as records written before them did.
    std::optional<EditMarks> edits;
    // The blob the chunk was read from, reused as it is when there are no cells or lists.
    std::shared_ptr<const std::vector<std::uint8_t>> source_blob;
};

struct RegionChunk {
    ChunkPos pos;
    Chunk chunk;
    std::optional<DecodedCells> cells;
    std::optional<fluid::QueuedLists> queued;
    std::shared_ptr<const std::vector<std::uint8_t>> blob;
    std::optional<EditMarks> edits;  // none in records written before the marks were kept
};

// The whole file's bytes; fails (InvalidArgument) on more than 512 items, items of several
// regions or a repeated position, or a blob over 4 GiB.
base::Result<std::vector<std::uint8_t>> encode_region_file(std::span<const RegionItem> items);

// Encodes and writes the file atomically, flushed to disk; nothing is written when a check fails.
base::Status write_region_file(const std::filesystem::path& path, std::span<const RegionItem> items);

// Parses the bytes of the file of region `key`; no chunks at all when any part fails.
std::expected<std::vector<RegionChunk>, RegionError> decode_region_file(RegionKey key,
                                                                        std::span<const std::uint8_t> bytes);

std::expected<std::vector<RegionChunk>, RegionError> read_region_file(const std::filesystem::path& path);

}  // namespace voxel_core
