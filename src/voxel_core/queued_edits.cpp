/*
 * Turns four queued lists into bytes and back. A version byte is followed by work, levels, devices
 * and marks in that order, each a 32-bit count and then fixed-size records, so encoder and decoder
 * must change together. The decoder walks one position through the data and returns lists only
 * when counts, field ranges and total length all hold. The encoder writes fields as given, so
 * keeping them in range is up to its caller.
 */
#include "voxel_core/queued_edits.hpp"

#include "base/bytes.hpp"

namespace voxel_core::fluid {
namespace {

// Encoded sizes, not sizeof, which may include padding: a work record is 1 + 2 + 4 + 4 + 1 = 12
// bytes.
constexpr std::size_t WORK_BYTES = 12;
constexpr std::size_t LEVEL_BYTES = 3;
constexpr std::size_t DEVICE_BYTES = 14;
constexpr std::size_t MARK_BYTES = 3;
constexpr std::uint32_t CELLS = 32768;
constexpr std::uint16_t BLOCK_KINDS = 48;

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before the shift, so a high byte of 0x80 or more does not land in the
    // sign bit of an int. The caller must have checked that four bytes are there.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool valid_device_kind(std::uint8_t kind) {
    return kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 6;
}

// Reads a count and checks that its records fit in what is left.
CodecResult<std::uint32_t> take_count(std::span<const std::uint8_t> data, std::size_t& pos, std::uint32_t limit,
                                      std::size_t record_bytes) {
    // pos must not be past the end, or this unsigned subtraction wraps.
    if (data.size() - pos < 4) {
        return codec_fail(CodecErrorKind::Queued);
    }
    const std::uint32_t count = u32_at(data, pos);
    pos += 4;
    // Dividing avoids an overflowing product: 30 bytes left hold two 12-byte records, so a count
    // of 3 fails. This check lets the record loops read without bounds tests and ties their
    // reserve calls to the data present.
    if (count > limit || (data.size() - pos) / record_bytes < count) {
        return codec_fail(CodecErrorKind::Queued);
    }
    return count;
}

}  // namespace

std::size_t queued_lists_size(const QueuedLists& lists) {
    // 17 is the version byte plus four 4-byte counts.
    return 17 + WORK_BYTES * lists.work.size() + LEVEL_BYTES * lists.levels.size() +
           DEVICE_BYTES * lists.devices.size() + MARK_BYTES * lists.marks.size();
}

void encode_chunk_extension(const QueuedLists& lists, std::vector<std::uint8_t>& out) {
    // The writer takes over the vector, so out must not be used until take() hands the buffer back
    // at the end.
    base::ByteWriter w(std::move(out));
    w.u8(1);
    w.u32(static_cast<std::uint32_t>(lists.work.size()));
    for (const QueuedWork& r : lists.work) {
        w.u8(r.kind);
        w.u16(r.cell);
        w.u32(r.a);
        w.u32(r.b);
        w.u8(r.flag);
    }
    w.u32(static_cast<std::uint32_t>(lists.levels.size()));
    for (const QueuedLevel& r : lists.levels) {
        w.u16(r.cell);
        w.u8(r.value);
    }
    w.u32(static_cast<std::uint32_t>(lists.devices.size()));
    for (const DeviceRecord& r : lists.devices) {
        w.u16(r.cell);
        w.u16(r.block);
        w.u8(r.kind);
        w.u8(r.facing);
        w.u32(r.a);
        w.u32(r.b);
    }
    w.u32(static_cast<std::uint32_t>(lists.marks.size()));
    for (const QueuedMark& r : lists.marks) {
        w.u16(r.cell);
        w.u8(r.kind);
    }
    out = w.take();
}

CodecResult<std::vector<DeviceRecord>> parse_device_list(std::span<const std::uint8_t> bytes, std::uint32_t count) {
    // Bytes after the last record are allowed here, since the chunk decoder passes everything that
    // remains, marks included.
    if (bytes.size() / DEVICE_BYTES < count) {
        return codec_fail(CodecErrorKind::Queued);
    }
    std::vector<DeviceRecord> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * DEVICE_BYTES;
        DeviceRecord r{u16_at(bytes, at), u16_at(bytes, at + 2), bytes[at + 4], bytes[at + 5],
                       u32_at(bytes, at + 6), u32_at(bytes, at + 10)};
        if (r.cell >= CELLS || r.block >= BLOCK_KINDS || !valid_device_kind(r.kind) || r.facing > 4) {
            return codec_fail(CodecErrorKind::Queued);
        }
        out.push_back(r);
    }
    return out;
}

CodecResult<QueuedLists> decode_chunk_extension(std::span<const std::uint8_t> data) {
    const auto bad = codec_fail(CodecErrorKind::Queued);
    if (data.empty() || data[0] != 1) {
        return bad;
    }
    std::size_t pos = 1;
    QueuedLists lists;

    auto a = take_count(data, pos, QUEUED_WORK_LIMIT, WORK_BYTES);
    if (!a) return std::unexpected(a.error());
    lists.work.reserve(*a);
    for (std::uint32_t i = 0; i < *a; ++i, pos += WORK_BYTES) {
        QueuedWork r{data[pos], u16_at(data, pos + 1), u32_at(data, pos + 3), u32_at(data, pos + 7), data[pos + 11]};
        // A 16-bit cell can hold up to 65535, so the range test is needed. Repeated cells are
        // accepted.
        if (r.kind > 2 || r.cell >= CELLS || r.flag > 1) return bad;
        lists.work.push_back(r);
    }

    auto b = take_count(data, pos, QUEUED_LIST_LIMIT, LEVEL_BYTES);
    if (!b) return std::unexpected(b.error());
    lists.levels.reserve(*b);
    for (std::uint32_t i = 0; i < *b; ++i, pos += LEVEL_BYTES) {
        QueuedLevel r{u16_at(data, pos), data[pos + 2]};
        if (r.cell >= CELLS || r.value >= 16) return bad;
        lists.levels.push_back(r);
    }

    auto c = take_count(data, pos, QUEUED_LIST_LIMIT, DEVICE_BYTES);
    if (!c) return std::unexpected(c.error());
    auto devices = parse_device_list(data.subspan(pos), *c);
    if (!devices) return std::unexpected(devices.error());
    lists.devices = std::move(*devices);
    // The device parser does not report how far it read, so the position is advanced here by the
    // same record size.
    pos += DEVICE_BYTES * *c;

    auto d = take_count(data, pos, QUEUED_LIST_LIMIT, MARK_BYTES);
    if (!d) return std::unexpected(d.error());
    lists.marks.reserve(*d);
    for (std::uint32_t i = 0; i < *d; ++i, pos += MARK_BYTES) {
        QueuedMark r{u16_at(data, pos), data[pos + 2]};
        if (r.cell >= CELLS || r.kind > 2) return bad;
        lists.marks.push_back(r);
    }
    // The lists must use up the data exactly; the shortest valid input is 17 bytes, with four zero
    // counts.
    if (pos != data.size()) {
        return bad;
    }
    return lists;
}

}  // namespace voxel_core::fluid
