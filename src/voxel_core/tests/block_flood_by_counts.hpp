/*
 * Lights one chunk from the emitters in it and its 26 neighbours, on bit planes of a window that
 * holds the chunk at cells 15 to 46: row is y, column is z, bit is x. Emitters are gathered into
 * slots, a passability plane is built around them, and the channels are flooded one level at a
 * time into bit-sliced counters. The counters are then packed into 16-bit cells, and solid
 * emitters are written over them last. The working state sits in the caller's LightFloodScratch,
 * so one scratch serves one call at a time.
 */
#pragma once
// The block light flood as it was first built, every lit cell counted again at every level
// with a ripple carry, kept as the reference the faster counting must equal and as the floor
// its benchmark prints beside it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "voxel_core/light/block_light.hpp"

namespace voxel_core::light {
namespace by_counts {

constexpr unsigned CHANNEL_F = 3;
constexpr int CHUNK_LO = 15;   // first window row/column/bit of the lit chunk
constexpr int CHUNK_END = 47;  // one past its last

// Bit j of a nibble moved to bit 16 j: the four cells of one nibble as four 16-bit lanes.
constexpr std::array<std::uint64_t, 16> make_spread() {
    // v = 0b0101 gives 0x0000000100000001: cells 0 and 2, in lanes 0 and 2.
    std::array<std::uint64_t, 16> t{};
    for (unsigned v = 0; v < 16; ++v)
        for (unsigned j = 0; j < 4; ++j)
            if ((v >> j) & 1u) t[v] |= std::uint64_t{1} << (16 * j);
    return t;
}
inline constexpr std::array<std::uint64_t, 16> SPREAD = make_spread();

inline bool palette_has_emitter(const ChunkView& chunk) {
    return std::any_of(chunk.palette.begin(), chunk.palette.end(), is_emitter_id);
}

// Adds 1 to the counter of each x set in v, 32 cells at once; plane p holds bit p of the counts. A
// counter at 3 has planes 0 and 1 set: both clear and the carry lands in plane 2, making 4. A
// carry out of plane 3 is dropped, so counts must stay within 15.
inline void add_to_counters(std::array<std::array<std::uint32_t, 1024>, 4>& planes, std::size_t i, std::uint32_t v) {
    for (unsigned p = 0; p < 4 && v != 0; ++p) {
        const std::uint32_t old = planes[p][i];
        planes[p][i] = old ^ v;
        v &= old;
    }
}

// A cell that stays lit from step u down to 1 is counted u times, so its counter ends as its light
// level. Without a bucket the counters keep the zeros the caller put there.
inline void flood_channel(LightFloodScratch& s, unsigned k) {
    const auto bucket = next_flood_bucket(s, k);
    if (!bucket) {
        return;
    }
    const int l0 = static_cast<int>(bucket->level);
    const PlaneWindow& u_win = bucket->window;
    const PlaneWindow channel = clipped_window(
        std::max(u_win.row_begin - l0, CHUNK_LO - l0), std::min(u_win.row_end + l0, CHUNK_END + l0),
        std::max(u_win.col_begin - l0, CHUNK_LO - l0), std::min(u_win.col_end + l0, CHUNK_END + l0));
    flood_planes_clear_window(s, channel);
    auto& counters = s.counters[k];
    for (int u = l0; u >= 1; --u) {
        const int g = l0 - u;
        // With u steps left, an emitter more than u cells away from the chunk cannot reach it.
        const PlaneWindow seed = clipped_window(CHUNK_LO - u, CHUNK_END + u, CHUNK_LO - u, CHUNK_END + u);
        flood_queue_push(s, k, static_cast<unsigned>(u), seed);
        // Bounds the step twice: light has spread at most g + 1 cells beyond the bucket's window,
        // and after this step only u - 1 are left to reach the chunk. Rows thus stay within 2 to
        // 59 at u = 14 and within 15 to 46 at u = 1.
        const PlaneWindow active = clipped_window(
            std::max(u_win.row_begin - (g + 1), 16 - u), std::min(u_win.row_end + g + 1, 46 + u),
            std::max(u_win.col_begin - (g + 1), 16 - u), std::min(u_win.col_end + g + 1, 46 + u));
        BitPlane& lit = s.lit_plane();
        BitPlane& next = s.next_plane();
        dilate_plane(lit, next, active);
        const int rb = std::max(active.row_begin, CHUNK_LO), re = std::min(active.row_end, CHUNK_END);
        const int cb = std::max(active.col_begin, CHUNK_LO), ce = std::min(active.col_end, CHUNK_END);
        for (int r = rb; r < re; ++r) {
            for (int c = cb; c < ce; ++c) {
                // Cells reached but missing from working are counted along with the lit ones. The
                // masking loop below then drops them, so they take light without passing it on;
                // masking first would lose their counts.
                const std::uint64_t lit_bits = (next.at(r, c) & ~s.working.at(r, c)) | lit.at(r, c);
                const auto v = static_cast<std::uint32_t>(lit_bits >> CHUNK_LO);
                if (v != 0) {
                    add_to_counters(counters, static_cast<std::size_t>((r - CHUNK_LO) * 32 + (c - CHUNK_LO)), v);
                }
            }
        }
        for (int r = active.row_begin; r < active.row_end; ++r)
            for (int c = active.col_begin; c < active.col_end; ++c) next.at(r, c) &= s.working.at(r, c);
        s.swap_lit_next();
    }
}

}  // namespace by_counts

inline bool flood_chunk_block_light_by_counts(const ChunkView& chunk, const Neighbours26& neighbours, LightFloodScratch& s,
                             std::span<std::uint16_t, 32768> out) {
    bool any = by_counts::palette_has_emitter(chunk);
    for (const ChunkView* n : neighbours) {
        any = any || (n != nullptr && by_counts::palette_has_emitter(*n));
    }
    // Here and when no slot was filled below, out is left unwritten.
    if (!any) {
        return false;
    }
    flood_mask_clear_rows(s);
    const TargetBox box{by_counts::CHUNK_LO, by_counts::CHUNK_LO, by_counts::CHUNK_LO, by_counts::CHUNK_END - 1, by_counts::CHUNK_END - 1, by_counts::CHUNK_END - 1};
    for (int n = 0; n < 27; ++n) {
        // n = 5 gives (1, 0, -1) and n = 13 the chunk itself. A neighbour at dx = -1 starts at
        // window bit -17, so its x from 17 to 31 falls on bits 0 to 14.
        const int dx = n % 3 - 1, dy = (n / 3) % 3 - 1, dz = n / 9 - 1;
        const ChunkView* c = chunk_at_offset(chunk, neighbours, dx, dy, dz);
        if (c != nullptr && by_counts::palette_has_emitter(*c)) {
            gather_chunk_emitters(s, *c, 32 * dx + 15, 32 * dy + 15, 32 * dz + 15, box, WINDOW_SIZE);
        }
    }
    std::optional<PlaneWindow> uni;
    bool solid_kind_present = false;
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        const EmitterSlot& slot = s.slots[kind];
        if (!slot.present) continue;
        solid_kind_present = solid_kind_present || EMITTER_LIGHT[kind].solid;
        if (!uni) {
            uni = PlaneWindow{slot.row_begin, slot.row_end, slot.col_begin, slot.col_end};
        } else {
            uni = PlaneWindow{std::min(uni->row_begin, slot.row_begin), std::max(uni->row_end, slot.row_end),
                              std::min(uni->col_begin, slot.col_begin), std::max(uni->col_end, slot.col_end)};
        }
    }
    if (!uni) {
        return false;
    }
    build_passability_plane(chunk, neighbours, -15, -15, -15,
                            clipped_window(uni->row_begin - 15, uni->row_end + 15, uni->col_begin - 15,
                                           uni->col_end + 15),
                            s.base);
    // A channel without a bucket returns before it touches its counters, so counts of an earlier
    // call must be cleared here.
    for (auto& channel : s.counters)
        for (auto& plane : channel) plane.fill(0);
    // Fire and torch have F equal to R; with no steady emitter around F is a copy of R.
    for (unsigned k = 0; k < 4; ++k) {
        if (k == by_counts::CHANNEL_F && !solid_kind_present) {
            // Channel 0 has been flooded by now, as k runs upwards.
            s.counters[by_counts::CHANNEL_F] = s.counters[0];
            continue;
        }
        by_counts::flood_channel(s, k);
    }

    std::uint64_t seen = 0;
    for (std::uint32_t row = 0; row < 1024; ++row) {
        const std::uint32_t y = row >> 5, z = row & 31;
        std::uint16_t* dst = out.data() + z * 32 + y * 1024;
        std::uint32_t any_row = 0;
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned p = 0; p < 4; ++p) any_row |= s.counters[k][p][row];
        if (any_row == 0) {
            std::fill(dst, dst + 32, std::uint16_t{0});
            continue;
        }
        // Four cells per turn: bit p of channel k lands at bit 4k + p of its cell's lane. Level 14
        // in channel 0 and 3 in channel 1 pack to 0x003E.
        for (unsigned x = 0; x < 32; x += 4) {
            std::uint64_t lanes = 0;
            for (unsigned k = 0; k < 4; ++k)
                for (unsigned p = 0; p < 4; ++p)
                    lanes |= by_counts::SPREAD[(s.counters[k][p][row] >> x) & 15u] << (4 * k + p);
            seen |= lanes;
            for (unsigned j = 0; j < 4; ++j) dst[x + j] = static_cast<std::uint16_t>(lanes >> (16 * j));
        }
    }
    // A solid emitter's cell shows its own levels, whatever the flood counted there, so this must
    // follow the packing loop.
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        const EmitterSlot& slot = s.slots[kind];
        if (!slot.present || !EMITTER_LIGHT[kind].solid) continue;
        const auto& lv = EMITTER_LIGHT[kind].level;
        const std::uint16_t packed = pack_block_light(lv[0], lv[1], lv[2], lv[3]);
        for (int r = std::max(slot.row_begin, by_counts::CHUNK_LO); r < std::min(slot.row_end, by_counts::CHUNK_END); ++r) {
            for (int c = std::max(slot.col_begin, by_counts::CHUNK_LO); c < std::min(slot.col_end, by_counts::CHUNK_END); ++c) {
                auto bits = static_cast<std::uint32_t>(s.emitters[kind].at(r, c) >> by_counts::CHUNK_LO);
                while (bits != 0) {
                    const unsigned x = static_cast<unsigned>(std::countr_zero(bits));
                    out[x + static_cast<unsigned>(c - by_counts::CHUNK_LO) * 32 + static_cast<unsigned>(r - by_counts::CHUNK_LO) * 1024] =
                        packed;
                    bits &= bits - 1;
                }
            }
        }
    }
    return seen != 0;
}

inline bool flood_chunk_block_light_by_counts(const Chunk& chunk, const ChunkNeighbours26& neighbours,
                                              LightFloodScratch& scratch, std::span<std::uint16_t, 32768> out) {
    std::array<ChunkView, 26> storage{};
    return flood_chunk_block_light_by_counts(mesh::view_of(chunk), neighbour_views(neighbours, storage), scratch, out);
}

}  // namespace voxel_core::light
