/*
 * Turns a chunk's water record into one byte string, and that string to and from a compressed
 * blob. The writer derives the presence bits first, then emits the sections in fixed order under
 * the same conditions, so bits and content agree. Decoding decompresses under a size limit, hands
 * a decompression error on unchanged and leaves the parsing to read_generated_water_frame.
 */
#include "voxel_core/water_frame.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/gen_water.hpp"

namespace voxel_core {

std::vector<std::uint8_t> encode_generated_water_frame_bytes(const WaterFrameSource& s) {
    std::uint8_t bits = 0;
    if (s.plane1) bits |= WATER_HAS_PLANE1;
    if (s.plane2) bits |= WATER_HAS_PLANE2;
    if (!s.list_a.empty()) bits |= WATER_HAS_LIST_A;
    if (s.plane3) bits |= WATER_HAS_PLANE3;
    // Plane 4 has no place in the layout without plane 3, so its bit depends on both. Example:
    // plane 1 plus a non-empty list A gives 0x01 | 0x04 = 0x05.
    if (s.plane3 && s.plane4) bits |= WATER_HAS_PLANE4;

    std::vector<std::uint8_t> initial;
    initial.reserve(WATER_FRAME_MAX_BYTES);
    base::ByteWriter w(std::move(initial));
    w.u8(1);
    w.u8(bits);
    w.bytes(s.base);
    if (s.plane1) w.bytes(*s.plane1);
    if (s.plane2) w.bytes(*s.plane2);
    if (!s.list_a.empty()) {
        if (s.plane_a) {
            w.bytes(*s.plane_a);
        } else {
            // List A and its plane share one presence bit, so a missing plane is written as zeros
            // to keep the list at its fixed offset.
            w.bytes(WaterPlane{});
        }
        w.u8(static_cast<std::uint8_t>(s.list_a.size()));
        for (const WaterListAItem& e : s.list_a) {
            w.u32(e.a);
            w.u32(e.b);
            w.i16(e.c);
        }
    }
    if (s.plane3) {
        w.bytes(*s.plane3);
        if (s.plane4) w.bytes(*s.plane4);
        w.u8(static_cast<std::uint8_t>(s.list_b.size()));
        for (const WaterListBItem& e : s.list_b) {
            w.u32(e.a);
            w.u32(e.b);
            w.i16(e.c);
            w.u8(e.d);
        }
    }
    return w.take();
}

std::vector<std::uint8_t> encode_generated_water_frame(const WaterFrameSource& source) {
    return compress_blob(encode_generated_water_frame_bytes(source));
}

CodecResult<WaterFrameSource> decode_generated_water_frame(std::span<const std::uint8_t> blob) {
    auto frame = decompress_blob(blob, WATER_FRAME_MAX_BYTES + 1);
    if (!frame) {
        return std::unexpected(frame.error());
    }
    return read_generated_water_frame(*frame);
}

}  // namespace voxel_core
