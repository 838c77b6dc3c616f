/*
 * Turns a compressed water payload into a ChunkGenWater and answers how high the water stands in a
 * column. decode_chunk_payload unpacks the blob into a stack buffer, read_generated_water_frame
 * splits it into planes and lists, and the result is checked and then stored without the planes
 * that equal their defaults. water_level_at puts those defaults back when it reads.
 * set_reach_level changes one river's drop and compares water_level_at before and after to tell
 * whether a surface moved. Slots in the lake and river planes are one-based, with 0 for none.
 */
#include "voxel_core/gen_water.hpp"

#include <algorithm>

#include "voxel_core/chunk.hpp"
#include "voxel_core/codec.hpp"

namespace voxel_core {
namespace {

constexpr std::uint8_t FLAGS_LIMIT = 32;
constexpr std::uint8_t DROP_ABOVE = 255;  // wire byte of a river surface one block up

// Reads at the reader's current position, so callers must take planes in the order the frame lays
// them out. On short input out keeps its old contents.
bool take_plane(base::ByteReader& in, WaterPlane& out) {
    auto bytes = in.bytes(out.size());
    if (!bytes) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

// Null stands for the default plane, so keep must be true whenever a reader of the missing plane
// would otherwise get a different value.
SharedPlane keep_if(const WaterPlane& plane, bool keep) {
    return keep ? std::make_shared<const WaterPlane>(plane) : nullptr;
}

bool any_nonzero(const WaterPlane& p) {
    return std::any_of(p.begin(), p.end(), [](std::uint8_t b) { return b != 0; });
}

std::int8_t drop_of(std::uint8_t wire) { return wire == DROP_ABOVE ? std::int8_t{-1} : static_cast<std::int8_t>(wire); }

}  // namespace

// A lake slot wins over a river slot in the same column. A slot past the end of its list is
// ignored, and the column falls through to the next case.
std::int32_t water_level_at(const ChunkGenWater& w, std::int32_t layer, std::uint32_t column) {
    const std::int32_t t = w.top ? (*w.top)[column] : gen_water_default_top(w.bottom[column], layer);
    const std::uint8_t lake = w.lake ? (*w.lake)[column] : 0;
    if (lake != 0 && lake <= w.lakes.size()) {
        // Lake levels are absolute, so the layer's base is subtracted: level 60 in layer 1 gives
        // 60 - 32 = 28. The column's top caps the result, and a lake surface below this chunk
        // comes out negative.
        return std::min(static_cast<std::int32_t>(w.lakes[lake - 1].level) - 32 * layer, t);
    }
    const std::uint8_t river = w.river ? (*w.river)[column] : 0;
    if (river != 0 && river <= w.rivers.size()) {
        const std::int32_t above = w.river_above ? (*w.river_above)[column] : 1;
        // With t = 30, above = 1 and drop = 3 the level is 27. With t = 31 and drop = -1 it would
        // be 32, so it is capped at 31, the chunk's last cell.
        return std::min(t + above - 1 - w.rivers[river - 1].drop, 31);
    }
    return t;
}

bool set_reach_level(ChunkGenWater& w, std::int32_t key_x, std::int32_t key_z, std::uint16_t key_n,
                     std::int8_t level) {
    const auto key = [](const GenRiver& r) { return std::tuple(r.key_x, r.key_z, r.key_n); };
    const auto wanted = std::tuple(key_x, key_z, key_n);
    const auto it = std::lower_bound(w.rivers.begin(), w.rivers.end(), wanted,
                                     [&](const GenRiver& r, const auto& k) { return key(r) < k; });
    // The search needs w.rivers ascending by (key_x, key_z, key_n), with key_n compared as
    // unsigned. An unknown key or an unchanged level leaves w as it was.
    if (it == w.rivers.end() || key(*it) != wanted || it->drop == level) return false;
    const std::size_t index = static_cast<std::size_t>(it - w.rivers.begin());
    std::array<std::int32_t, CHUNK_COLUMNS> before{};
    // Slots are one byte and one-based, so index 254 is slot 255, the last one a column can name.
    // A river beyond that still gets its level stored, but the result is false.
    const bool slotted = index < 255 && w.river;
    // The old levels must be taken before drop is written, because water_level_at reads it.
    if (slotted) {
        for (std::uint32_t c = 0; c < CHUNK_COLUMNS; ++c) {
            if ((*w.river)[c] == index + 1) before[c] = water_level_at(w, w.layer, c);
        }
    }
    it->drop = level;
    if (!slotted) return false;
    for (std::uint32_t c = 0; c < CHUNK_COLUMNS; ++c) {
        // The level can stay the same although the drop changed, for example where a lake slot
        // takes precedence or both results are capped at 31.
        if ((*w.river)[c] == index + 1 && water_level_at(w, w.layer, c) != before[c]) return true;
    }
    return false;
}

bool reach_slots_valid(const WaterPlane& slot, const WaterPlane& floor, std::size_t count) {
    for (std::size_t c = 0; c < slot.size(); ++c) {
        if (slot[c] > count) return false;
        if (slot[c] != 0 && floor[c] == WATER_NO_BASE) return false;
    }
    return true;
}

bool columns_valid(const WaterPlane& floor, const WaterPlane& level, const WaterPlane& lake_slot,
                   std::size_t lake_count) {
    for (std::size_t c = 0; c < floor.size(); ++c) {
        // WATER_NO_BASE itself is accepted as a floor, being the mark of a dry column. A level has
        // to be a local y from 0 to 31.
        if (floor[c] > WATER_NO_BASE || level[c] > 31 || lake_slot[c] > lake_count) return false;
    }
    return true;
}

CodecResult<ReachSection> read_reach_section(base::ByteReader& in, std::uint8_t flags, const WaterPlane& floor) {
    ReachSection s;
    // 1 is the neutral value: water_level_at adds it and subtracts 1 again.
    s.extra.fill(1);
    if ((flags & WATER_HAS_PLANE3) == 0) return s;
    if (!take_plane(in, s.slot)) return codec_fail(CodecErrorKind::Length, 1024);
    if ((flags & WATER_HAS_PLANE4) != 0 && !take_plane(in, s.extra)) return codec_fail(CodecErrorKind::Length, 1024);
    auto count = in.u8();
    if (!count) return codec_fail(CodecErrorKind::Length, 1);
    if (*count == 0) return codec_fail(CodecErrorKind::GenWater);
    // An entry takes 4 + 4 + 2 + 1 = 11 bytes, so 255 entries need 2805. Checking the whole list
    // here is what allows value() below without testing each read.
    const std::uint32_t need = 11u * *count;
    if (in.remaining() < need) return codec_fail(CodecErrorKind::Length, need);
    s.entries.reserve(*count);
    for (std::uint8_t i = 0; i < *count; ++i) {
        WaterListBItem e;
        e.a = in.u32().value();
        e.b = in.u32().value();
        e.c = in.i16().value();
        e.d = in.u8().value();
        s.entries.push_back(e);
    }
    for (const WaterListBItem& e : s.entries) {
        if (e.d >= 32 && e.d != DROP_ABOVE) return codec_fail(CodecErrorKind::GenWater);
    }
    if (!reach_slots_valid(s.slot, floor, s.entries.size())) return codec_fail(CodecErrorKind::GenWater);
    return s;
}

CodecResult<WaterFrameSource> read_generated_water_frame(std::span<const std::uint8_t> frame) {
    if (frame.size() < 2) return codec_fail(CodecErrorKind::Length);
    if (frame[0] != 1) return codec_fail(CodecErrorKind::Format, frame[0]);
    const std::uint8_t flags = frame[1];
    // The second river plane only adjusts river columns, so it is refused without the plane that
    // names them.
    if (flags >= FLAGS_LIMIT || ((flags & WATER_HAS_PLANE4) != 0 && (flags & WATER_HAS_PLANE3) == 0)) {
        return codec_fail(CodecErrorKind::GenWater);
    }
    base::ByteReader in(frame.subspan(2));
    WaterFrameSource s;
    if (!take_plane(in, s.base)) return codec_fail(CodecErrorKind::Length);
    if ((flags & WATER_HAS_PLANE1) != 0 && !take_plane(in, s.plane1.emplace())) return codec_fail(CodecErrorKind::Length);
    if ((flags & WATER_HAS_PLANE2) != 0 && !take_plane(in, s.plane2.emplace())) return codec_fail(CodecErrorKind::Length);
    if ((flags & WATER_HAS_LIST_A) != 0) {
        if (!take_plane(in, s.plane_a.emplace())) return codec_fail(CodecErrorKind::Length);
        auto count = in.u8();
        if (!count) return codec_fail(CodecErrorKind::Length);
        if (*count == 0 || *count > 4) return codec_fail(CodecErrorKind::GenWater);
        if (in.remaining() < 10u * *count) return codec_fail(CodecErrorKind::Length);
        for (std::uint8_t i = 0; i < *count; ++i) {
            WaterListAItem e;
            e.a = in.u32().value();
            e.b = in.u32().value();
            e.c = in.i16().value();
            s.list_a.push_back(e);
        }
    }
    // The base plane must be read by now, because river slots are checked against it.
    auto reach = read_reach_section(in, flags, s.base);
    if (!reach) return std::unexpected(reach.error());
    if ((flags & WATER_HAS_PLANE3) != 0) {
        s.plane3 = reach->slot;
        if ((flags & WATER_HAS_PLANE4) != 0) s.plane4 = reach->extra;
        s.list_b = std::move(reach->entries);
    }
    if (!in.at_end()) return codec_fail(CodecErrorKind::Length);
    return s;
}

CodecResult<ChunkGenWater> decode_chunk_payload(std::span<const std::uint8_t> payload, std::int32_t layer) {
    if (layer < MIN_CHUNK_Y || layer > MAX_CHUNK_Y) return codec_fail(CodecErrorKind::GenWater);
    const auto stated = blob_stated_size(payload);
    if (!stated) return codec_fail(CodecErrorKind::Length);
    // The largest frame has 2 header bytes, six planes of 1024, a count with four 10-byte lakes
    // and a count with 255 rivers of 11 bytes: 2 + 6144 + 41 + 2806 = 8993. The check must precede
    // the span below, which would otherwise run past the buffer.
    if (*stated > WATER_FRAME_MAX_BYTES) return codec_fail(CodecErrorKind::TooLarge, *stated);
    std::array<std::uint8_t, WATER_FRAME_MAX_BYTES> buffer;
    const auto got = blob_block_into(payload, std::span<std::uint8_t>(buffer.data(), *stated));
    if (!got) return codec_fail(CodecErrorKind::Lz4);
    auto frame = read_generated_water_frame(std::span<const std::uint8_t>(buffer.data(), *got));
    if (!frame) return std::unexpected(frame.error());

    WaterPlane top{};
    if (frame->plane1) {
        top = *frame->plane1;
    } else {
        for (std::size_t c = 0; c < top.size(); ++c) {
            const std::int32_t t = gen_water_default_top(frame->base[c], layer);
            // Layer 1 defaults to 62 - 32 = 30, but layer 2 gives -2, which no plane byte can
            // hold. From layer 2 up, a frame without its own top plane is accepted only when its
            // columns are all dry.
            if (t < 0) return codec_fail(CodecErrorKind::GenWater);
            top[c] = static_cast<std::uint8_t>(t);
        }
    }
    const WaterPlane lake = frame->plane_a.value_or(WaterPlane{});
    if (!columns_valid(frame->base, top, lake, frame->list_a.size())) return codec_fail(CodecErrorKind::GenWater);

    ChunkGenWater w;
    w.layer = layer;
    w.bottom = frame->base;
    for (const WaterListAItem& e : frame->list_a) {
        w.lakes.push_back({static_cast<std::int32_t>(e.a), static_cast<std::int32_t>(e.b), e.c});
    }
    bool top_differs = false;
    for (std::size_t c = 0; c < top.size(); ++c) {
        top_differs = top_differs || top[c] != gen_water_default_top(w.bottom[c], layer);
    }
    w.top = keep_if(top, top_differs);
    if (frame->plane2) w.aux = keep_if(*frame->plane2, any_nonzero(*frame->plane2));
    w.lake = keep_if(lake, any_nonzero(lake));
    // When no column names a river, the river list is dropped as well.
    if (frame->plane3 && any_nonzero(*frame->plane3)) {
        const WaterPlane& river = *frame->plane3;
        w.river = std::make_shared<const WaterPlane>(river);
        for (const WaterListBItem& e : frame->list_b) {
            w.rivers.push_back({static_cast<std::int32_t>(e.a), static_cast<std::int32_t>(e.b),
                                static_cast<std::uint16_t>(e.c), drop_of(e.d)});
        }
        WaterPlane above{};
        bool above_differs = false;
        for (std::size_t c = 0; c < above.size(); ++c) {
            // Columns without a river stay 0 and do not count as a difference, since
            // water_level_at reads this plane only where a river slot is set.
            if (river[c] == 0) continue;
            above[c] = frame->plane4 ? (*frame->plane4)[c] : 1;
            above_differs = above_differs || above[c] != 1;
        }
        w.river_above = keep_if(above, above_differs);
    }
    return w;
}

}  // namespace voxel_core
