#include "voxel_core/water_frame.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "voxel_core/codec.hpp"

namespace voxel_core {

std::vector<std::uint8_t> encode_generated_water_frame_bytes(const WaterFrameSource& s) {
    std::uint8_t bits = 0;
    if (s.plane1) bits |= WATER_HAS_PLANE1;
    if (s.plane2) bits |= WATER_HAS_PLANE2;
    if (!s.list_a.empty()) bits |= WATER_HAS_LIST_A;
    if (s.plane3) bits |= WATER_HAS_PLANE3;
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

namespace {

std::unexpected<std::string> refuse(const char* reason) { return std::unexpected<std::string>(reason); }

bool take_plane(base::ByteReader& r, WaterPlane& out) {
    auto bytes = r.bytes(out.size());
    if (!bytes) {
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

}  // namespace

std::expected<WaterFrameSource, std::string> decode_generated_water_frame(std::span<const std::uint8_t> blob) {
    auto frame = decompress_blob(blob, WATER_FRAME_MAX_BYTES + 1);
    if (!frame) {
        return std::unexpected("bad blob: " + codec_error_debug(frame.error()));
    }
    base::ByteReader r(*frame);
    auto version = r.u8();
    auto bits = r.u8();
    if (!version || !bits) {
        return refuse("frame ends inside its header");
    }
    if (*version != 1) {
        return refuse("unknown version");
    }
    if (*bits > 0x1F) {
        return refuse("unknown presence bits");
    }
    if ((*bits & WATER_HAS_PLANE4) != 0 && (*bits & WATER_HAS_PLANE3) == 0) {
        return refuse("plane 4 without plane 3");
    }
    WaterFrameSource s;
    const char* const short_frame = "frame ends inside a plane or list";
    if (!take_plane(r, s.base)) return refuse(short_frame);
    if ((*bits & WATER_HAS_PLANE1) != 0 && !take_plane(r, s.plane1.emplace())) return refuse(short_frame);
    if ((*bits & WATER_HAS_PLANE2) != 0 && !take_plane(r, s.plane2.emplace())) return refuse(short_frame);
    if ((*bits & WATER_HAS_LIST_A) != 0) {
        if (!take_plane(r, s.plane_a.emplace())) return refuse(short_frame);
        auto count = r.u8();
        if (!count) return refuse(short_frame);
        if (*count == 0 || *count > 4) return refuse("list A count out of range");
        for (std::uint8_t i = 0; i < *count; ++i) {
            auto a = r.u32();
            auto b = r.u32();
            auto c = r.i16();
            if (!a || !b || !c) return refuse(short_frame);
            s.list_a.push_back({*a, *b, *c});
        }
    }
    if ((*bits & WATER_HAS_PLANE3) != 0) {
        if (!take_plane(r, s.plane3.emplace())) return refuse(short_frame);
        if ((*bits & WATER_HAS_PLANE4) != 0 && !take_plane(r, s.plane4.emplace())) return refuse(short_frame);
        auto count = r.u8();
        if (!count) return refuse(short_frame);
        if (*count == 0) return refuse("list B is empty");
        for (std::uint8_t i = 0; i < *count; ++i) {
            auto a = r.u32();
            auto b = r.u32();
            auto c = r.i16();
            auto d = r.u8();
            if (!a || !b || !c || !d) return refuse(short_frame);
            if (*d >= 32 && *d != 255) return refuse("list B height out of range");
            s.list_b.push_back({*a, *b, *c, *d});
        }
    }
    if (!r.at_end()) {
        return refuse("trailing bytes after the frame");
    }
    return s;
}

}  // namespace voxel_core
