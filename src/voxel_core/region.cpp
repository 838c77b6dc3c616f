/*
 * Packs the chunks of one region into a single file image and reads them back. The image is a
 * 16-byte header, a table of 8-byte entries, the chunk blobs back to back, and a CRC-32 of all
 * that precedes it. Blob offsets are not stored but found by adding up the lengths, so blobs must
 * follow in table order. Entries hold only a local index, so the reader takes the region's key
 * from the file name. Writing builds the whole image in memory before the file is touched.
 */
#include "voxel_core/region.hpp"

#include <fmt/format.h>
#include <lz4.h>

#include <bitset>
#include <charconv>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"

namespace voxel_core {
namespace {

constexpr std::size_t HEADER_BYTES = 16;
constexpr std::size_t ENTRY_BYTES = 8;
constexpr std::size_t CRC_BYTES = 4;
// Also the size of a valid region with no chunks.
constexpr std::size_t MIN_FILE_BYTES = HEADER_BYTES + CRC_BYTES;

// No valid file is larger: 512 blobs of the largest record at LZ4's worst case.
constexpr std::size_t MAX_FILE_BYTES =
    MIN_FILE_BYTES + REGION_MAX_ENTRIES * (ENTRY_BYTES + 4 + LZ4_COMPRESSBOUND(RECORD_SIZE_LIMIT));

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The meaning of value depends on the kind: a version, a count, a local index or the stored CRC.
// Callers add the computed CRC or the codec error afterwards.
std::unexpected<RegionError> region_fail(RegionErrorKind kind, std::uint32_t value = 0) {
    RegionError e;
    e.kind = kind;
    e.value = value;
    return std::unexpected(std::move(e));
}

// With no cells and no queued lists given, an existing source blob is reused as it stands, which
// saves encoding. The chunk and edits are not looked at on that path, so a caller that changed
// either must not pass the old blob along.
std::shared_ptr<const std::vector<std::uint8_t>> blob_of(const RegionItem& item) {
    const bool has_cells = !std::holds_alternative<std::monostate>(item.cells);
    if (!has_cells && !item.queued && item.source_blob) {
        return item.source_blob;
    }
    std::optional<std::vector<std::uint8_t>> ext1;
    if (auto* dense = std::get_if<std::shared_ptr<const std::vector<std::uint16_t>>>(&item.cells)) {
        ext1 = encode_cells_extension(**dense, true);
    } else if (auto* payload = std::get_if<std::shared_ptr<const Mode2Payload>>(&item.cells)) {
        ext1 = write_chunk_payload(**payload);
    }
    // The view points into ext1, which has to outlive the encode call below. It stays empty when
    // the item carries no cells.
    std::optional<std::span<const std::uint8_t>> ext1_view;
    if (ext1) {
        ext1_view = std::span<const std::uint8_t>(*ext1);
    }
    return std::make_shared<const std::vector<std::uint8_t>>(
        encode_region_blob(*item.chunk, ext1_view, item.queued ? &*item.queued : nullptr,
                           item.edits ? &*item.edits : nullptr));
}

}  // namespace

std::string region_error_message(const RegionError& e) {
    switch (e.kind) {
        case RegionErrorKind::Io: return "read failed: " + e.io_text;
        case RegionErrorKind::BadName: return "not a region file name r.<rx>.<ry>.<rz>.bin";
        case RegionErrorKind::Truncated: return "truncated or trailing bytes";
        case RegionErrorKind::BadMagic: return "bad magic (expected TZAREG01)";
        case RegionErrorKind::UnsupportedVersion: return "unsupported version " + std::to_string(e.value);
        case RegionErrorKind::TooManyEntries: return std::to_string(e.value) + " entries (at most 512)";
        case RegionErrorKind::BadEntry: return "bad entry for local index " + std::to_string(e.value);
        case RegionErrorKind::CrcMismatch: return fmt::format("CRC mismatch: stored {:08x}, computed {:08x}", e.value, e.computed);
        case RegionErrorKind::ChunkBlob:
            return "chunk blob at local index " + std::to_string(e.value) + ": " + codec_error_debug(e.codec);
    }
    return "unknown region error";
}

// from_chars takes a minus but no plus, so a plus is stripped here. Without the second test "+-5"
// would then pass as -5.
std::optional<std::int32_t> parse_signed_coordinate(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be used and fit 32 bits: "12a" stops early and "2147483648" is out of
    // range, so both give nullopt.
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::string region_file_name(RegionKey key) { return fmt::format("r.{}.{}.{}.bin", key.x, key.y, key.z); }

std::optional<RegionKey> region_file_name_parse(std::string_view name) {
    constexpr std::string_view prefix = "r.";
    constexpr std::string_view suffix = ".bin";
    // The length test keeps prefix and suffix from sharing a dot: "r.bin" starts and ends
    // correctly but has 5 characters, and the length computed below would wrap.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::int32_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = middle.find('.');
        // The first two parts must have a dot after them and the third none, so "r.1.2.bin" fails
        // at the second part and a fourth number fails at the third.
        if ((i < 2) != (dot != std::string_view::npos)) {
            return std::nullopt;
        }
        auto v = parse_signed_coordinate(middle.substr(0, dot));
        if (!v) {
            return std::nullopt;
        }
        parts[i] = *v;
        middle = i < 2 ? middle.substr(dot + 1) : std::string_view{};
    }
    const RegionKey key{parts[0], parts[1], parts[2]};
    // Printing the key again leaves one accepted spelling per region: "r.01.0.0.bin" and
    // "r.+1.0.0.bin" both parse, but print as "r.1.0.0.bin" and are refused.
    if (region_file_name(key) != name) {
        return std::nullopt;
    }
    return key;
}

std::filesystem::path region_file_path(const std::filesystem::path& world_folder, RegionKey key) {
    return world_folder / REGION_FOLDER / region_file_name(key);
}

base::Result<std::vector<std::uint8_t>> encode_region_file(std::span<const RegionItem> items) {
    if (items.size() > REGION_MAX_ENTRIES) {
        return base::fail(base::ErrorKind::InvalidArgument, "more than 512 chunks in a region");
    }
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> blobs;
    blobs.reserve(items.size());
    std::size_t total = MIN_FILE_BYTES + ENTRY_BYTES * items.size();
    for (const RegionItem& item : items) {
        // Blobs are made before the table because each entry needs its blob's length. The running
        // total is the exact image size, used for the reserve below.
        blobs.push_back(blob_of(item));
        total += blobs.back()->size();
    }
    base::ByteWriter w;
    w.bytes(REGION_MAGIC);
    w.u32(REGION_VERSION);
    w.u32(static_cast<std::uint32_t>(items.size()));
    std::bitset<REGION_MAX_ENTRIES> written;
    // The first item sets the region that the others must share. With no items the loop does not
    // run and the default key goes unused.
    const RegionKey region = items.empty() ? RegionKey{} : region_key_of(items.front().pos);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t local = region_local_index(items[i].pos);
        // A repeated position is refused here because the decoder rejects a local index it has
        // already seen.
        if (region_key_of(items[i].pos) != region || written.test(local)) {
            return base::fail(base::ErrorKind::InvalidArgument, "chunks from several regions or a repeated position");
        }
        // The table stores the length in 32 bits, so a larger one would be cut off.
        if (blobs[i]->size() > 0xFFFFFFFFull) {
            return base::fail(base::ErrorKind::InvalidArgument, "blob too large");
        }
        written.set(local);
        w.u16(static_cast<std::uint16_t>(local));
        // Reserved; the decoder fails an entry where this is not zero.
        w.u16(0);
        w.u32(static_cast<std::uint32_t>(blobs[i]->size()));
    }
    std::vector<std::uint8_t> out = w.take();
    out.reserve(total);
    for (const auto& blob : blobs) {
        out.insert(out.end(), blob->begin(), blob->end());
    }
    // Taken last, since it covers header, table and blobs. The low byte goes first, as u32_at
    // reads it: 0x12345678 is appended as 78 56 34 12.
    const std::uint32_t crc = base::crc32(out);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    return out;
}

base::Status write_region_file(const std::filesystem::path& path, std::span<const RegionItem> items) {
    // Encoding finishes before the path is touched, so a refused item list leaves an existing file
    // as it was.
    auto bytes = encode_region_file(items);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return platform::atomic_write(path, *bytes, platform::Durability::Durable);
}

std::expected<std::vector<RegionChunk>, RegionError> decode_region_file(RegionKey key,
                                                                        std::span<const std::uint8_t> bytes) {
    if (!region_key_in_range(key)) {
        return region_fail(RegionErrorKind::BadName);
    }
    // Makes the fixed reads of magic, version, count and CRC stay within the data.
    if (bytes.size() < MIN_FILE_BYTES) {
        return region_fail(RegionErrorKind::Truncated);
    }
    // Magic and version are tested before the CRC, so a different kind of file or another version
    // is reported as such and not as a mismatch.
    if (!std::equal(REGION_MAGIC.begin(), REGION_MAGIC.end(), bytes.begin())) {
        return region_fail(RegionErrorKind::BadMagic);
    }
    const std::uint32_t version = u32_at(bytes, 8);
    if (version != REGION_VERSION) {
        return region_fail(RegionErrorKind::UnsupportedVersion, version);
    }
    const std::uint32_t count = u32_at(bytes, 12);
    // Capped before the count sizes the table and the reserve.
    if (count > REGION_MAX_ENTRIES) {
        return region_fail(RegionErrorKind::TooManyEntries, count);
    }
    const std::size_t crc_at = bytes.size() - CRC_BYTES;
    const std::size_t table_end = HEADER_BYTES + ENTRY_BYTES * count;
    // Two entries end the table at 16 + 2 * 8 = 32, so such a file needs at least 36 bytes.
    if (table_end > crc_at) {
        return region_fail(RegionErrorKind::Truncated);
    }
    const std::uint32_t stored = u32_at(bytes, crc_at);
    const std::uint32_t computed = base::crc32(bytes.first(crc_at));
    if (stored != computed) {
        auto e = region_fail(RegionErrorKind::CrcMismatch, stored);
        e.error().computed = computed;
        return e;
    }

    std::vector<RegionChunk> out;
    out.reserve(count);
    std::bitset<REGION_MAX_ENTRIES> seen;
    std::size_t blob_at = table_end;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = HEADER_BYTES + ENTRY_BYTES * i;
        const std::uint16_t local = u16_at(bytes, entry);
        const std::uint16_t reserved = u16_at(bytes, entry + 2);
        const std::uint32_t length = u32_at(bytes, entry + 4);
        // The range test must come first: bitset::test throws for a position past its size.
        if (local >= REGION_MAX_ENTRIES || reserved != 0 || seen.test(local)) {
            return region_fail(RegionErrorKind::BadEntry, local);
        }
        seen.set(local);
        // blob_at starts no later than crc_at and grows only by lengths that passed this test, so
        // the subtraction cannot wrap.
        if (length > crc_at - blob_at) {
            return region_fail(RegionErrorKind::Truncated);
        }
        const auto blob = bytes.subspan(blob_at, length);
        auto decoded = decode_chunk_blob(blob);
        // One bad blob fails the whole file; chunks already decoded are dropped.
        if (!decoded) {
            auto e = region_fail(RegionErrorKind::ChunkBlob, local);
            e.error().codec = decoded.error();
            return e;
        }
        // The chunk keeps its own copy of the encoded blob, independent of the input bytes, in the
        // form blob_of can write out again without encoding.
        out.push_back(RegionChunk{region_chunk_pos(key, local), std::move(decoded->chunk), std::move(decoded->cells),
                                  std::move(decoded->queued),
                                  std::make_shared<const std::vector<std::uint8_t>>(blob.begin(), blob.end()),
                                  std::move(decoded->edits)});
        blob_at += length;
    }
    // Bytes between the last blob and the CRC belong to no entry and are refused, even though the
    // CRC matched.
    if (blob_at != crc_at) {
        return region_fail(RegionErrorKind::Truncated);
    }
    return out;
}

std::expected<std::vector<RegionChunk>, RegionError> read_region_file(const std::filesystem::path& path) {
    auto key = region_file_name_parse(path.filename().string());
    // The name is settled before the file is opened, so a badly named file gives BadName even if
    // it cannot be read.
    if (!key || !region_key_in_range(*key)) {
        return region_fail(RegionErrorKind::BadName);
    }
    auto text = platform::read_file(path, MAX_FILE_BYTES);
    if (!text) {
        RegionError e;
        e.kind = RegionErrorKind::Io;
        // The callers name the file in front of the reason.
        e.io_text = platform::read_failure_reason(text.error(), path);
        return std::unexpected(std::move(e));
    }
    // This is a view of the text, not a copy, so text has to stay alive until decoding returns.
    const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
    return decode_region_file(*key, std::span<const std::uint8_t>(data, text->size()));
}

}  // namespace voxel_core
