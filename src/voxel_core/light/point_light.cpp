/*
 * Finds the brightest block light level at a cell, and optionally its six face neighbours, by
 * flooding a small window. Each plane holds one 64-bit word per (y, z), with x as the bit, so a
 * step moves light along a whole row at once. Emitters are gathered first, then passable cells,
 * and then each colour channel is flooded while the steps at which a probe is lit are counted. All
 * planes live in the caller's scratch, so concurrent queries need separate ones.
 */
#include "voxel_core/light/point_light.hpp"

#include <algorithm>

namespace voxel_core::light {
namespace {

// Probes lie at 15 to 17 on each axis and light reaches at most 15 cells, so cells 0 to 32
// suffice.
constexpr int POINT_WIDTH = 33;
constexpr int CENTRE = 16;

struct Probe {
    int x, y, z;
};
// The centre comes first because a query without neighbours reads only entry 0.
constexpr std::array<Probe, 7> PROBES{{{16, 16, 16}, {17, 16, 16}, {15, 16, 16}, {16, 17, 16},
                                       {16, 15, 16}, {16, 16, 17}, {16, 16, 15}}};

bool has_emitter(const ChunkView& c) { return std::any_of(c.palette.begin(), c.palette.end(), is_emitter_id); }

}  // namespace

std::uint8_t block_light_at_point(const PointChunks8& chunks, std::int32_t px, std::int32_t py, std::int32_t pz,
                                  bool with_neighbours, LightFloodScratch& s) {
    const int bmin = with_neighbours ? CENTRE - 1 : CENTRE;
    const int bmax = with_neighbours ? CENTRE + 1 : CENTRE;
    const TargetBox box{bmin, bmin, bmin, bmax, bmax, bmax};
    const unsigned probes = with_neighbours ? 7u : 1u;
    const PointChunkOrigin o = point_chunk_origin(px, py, pz);
    // Window cell 0 sits this far into chunk (U, V, W) on each axis.
    const int sx = (px - 16) - chunk_origin(o.x), sy = (py - 16) - chunk_origin(o.y), sz = (pz - 16) - chunk_origin(o.z);

    flood_mask_clear_rows(s);
    for (int i = 0; i < 8; ++i) {
        const ChunkView* c = chunks[static_cast<std::size_t>(i)];
        if (c == nullptr || !has_emitter(*c)) continue;
        const int dx = i & 1, dy = (i >> 1) & 1, dz = i >> 2;
        // The offsets place the chunk's cell 0 in the window: with sx = 20, chunk 0 starts at -20
        // and chunk 1 at 12.
        gather_chunk_emitters(s, *c, chunk_origin(dx) - sx, chunk_origin(dy) - sy, chunk_origin(dz) - sz, box, POINT_WIDTH);
    }
    std::optional<PlaneWindow> uni;
    for (const EmitterSlot& slot : s.slots) {
        if (!slot.present) continue;
        if (!uni) {
            uni = PlaneWindow{slot.row_begin, slot.row_end, slot.col_begin, slot.col_end};
        } else {
            uni = PlaneWindow{std::min(uni->row_begin, slot.row_begin), std::max(uni->row_end, slot.row_end),
                              std::min(uni->col_begin, slot.col_begin), std::max(uni->col_end, slot.col_end)};
        }
    }
    if (!uni) {
        return 0;
    }

    // Passability matters only where the emitters' bounds and the probe box, each grown by 15,
    // overlap.
    const PlaneWindow pass = intersect(
        clipped_window(uni->row_begin - 15, uni->row_end + 15, uni->col_begin - 15, uni->col_end + 15),
        clipped_window(bmin - 15, bmax + 16, bmin - 15, bmax + 16));
    for (int r = pass.row_begin; r < pass.row_end; ++r) {
        const int wy = sy + r;
        const int dy = chunk_coord_of(wy);
        const auto ly = static_cast<std::uint32_t>(local_coord_of(wy));
        for (int c = pass.col_begin; c < pass.col_end; ++c) {
            const int wz = sz + c;
            const int dz = chunk_coord_of(wz);
            const auto lz = static_cast<std::uint32_t>(local_coord_of(wz));
            auto blocking = [&](int dx) -> std::uint64_t {
                if (dy > 1 || dz > 1) return 0xFFFFFFFFull;
                const ChunkView* v = chunks[static_cast<std::size_t>(dx + 2 * dy + 4 * dz)];
                return v == nullptr ? 0xFFFFFFFFull : std::uint64_t{v->solid_row(ly * 32 + lz)};
            };
            // The shift brings window x = 0 to bit 0; sx is at most 31, so the 33 bits kept never
            // run past bit 63.
            const std::uint64_t strip = blocking(0) | (blocking(1) << 32);
            s.base.at(r, c) = ~(strip >> sx) & ((std::uint64_t{1} << POINT_WIDTH) - 1);
        }
    }

    std::array<std::array<std::uint8_t, 3>, 7> count{};
    for (unsigned k = 0; k < 3; ++k) {
        const auto bucket = next_flood_bucket(s, k);
        if (!bucket) continue;
        const int l0 = static_cast<int>(bucket->level);
        const PlaneWindow& w = bucket->window;
        flood_planes_clear_window(
            s, clipped_window(std::max(w.row_begin - l0, bmin - l0), std::min(w.row_end + l0, bmax + 1 + l0),
                              std::max(w.col_begin - l0, bmin - l0), std::min(w.col_end + l0, bmax + 1 + l0)));
        // Emitters of level u join at step u. One of level 5, two open steps from a probe, joins
        // at u = 5 and is counted there at u = 3, 2 and 1, giving level 3.
        for (int u = l0; u >= 1; --u) {
            const int g = l0 - u;
            flood_queue_push(s, k, static_cast<unsigned>(u),
                             clipped_window(bmin - u, bmax + 1 + u, bmin - u, bmax + 1 + u));
            // After this step u - 1 steps remain, so cells farther than that from the probe box
            // can no longer matter.
            const PlaneWindow active = clipped_window(
                std::max(w.row_begin - (g + 1), bmin - (u - 1)), std::min(w.row_end + g + 1, bmax + u),
                std::max(w.col_begin - (g + 1), bmin - (u - 1)), std::min(w.col_end + g + 1, bmax + u));
            BitPlane& lit = s.lit_plane();
            BitPlane& next = s.next_plane();
            dilate_plane(lit, next, active);
            for (unsigned i = 0; i < probes; ++i) {
                const Probe& pr = PROBES[i];
                if (pr.y < active.row_begin || pr.y >= active.row_end || pr.z < active.col_begin ||
                    pr.z >= active.col_end)
                    continue;
                // A blocking probe counts as lit when a lit cell touches it, so it takes that
                // cell's full level. This must read next before the mask below drops blocking
                // cells.
                const std::uint64_t bits = (next.at(pr.y, pr.z) & ~s.working.at(pr.y, pr.z)) | lit.at(pr.y, pr.z);
                count[i][k] = static_cast<std::uint8_t>(count[i][k] + ((bits >> pr.x) & 1u));
            }
            for (int r = active.row_begin; r < active.row_end; ++r)
                for (int c = active.col_begin; c < active.col_end; ++c) next.at(r, c) &= s.working.at(r, c);
            s.swap_lit_next();
        }
    }
    for (unsigned kind = 0; kind < EMITTER_KINDS; ++kind) {
        // A solid emitter shows its own levels, replacing whatever the flood counted, even a
        // higher value.
        if (!s.slots[kind].present || !EMITTER_LIGHT[kind].solid) continue;
        for (unsigned i = 0; i < probes; ++i) {
            const Probe& pr = PROBES[i];
            if (((s.emitters[kind].at(pr.y, pr.z) >> pr.x) & 1u) != 0) {
                for (unsigned k = 0; k < 3; ++k) count[i][k] = EMITTER_LIGHT[kind].level[k];
            }
        }
    }
    std::uint8_t best = 0;
    for (unsigned i = 0; i < probes; ++i)
        for (unsigned k = 0; k < 3; ++k) best = std::max(best, count[i][k]);
    return best;
}

}  // namespace voxel_core::light
