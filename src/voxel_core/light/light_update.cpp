#include "voxel_core/light/light_update.hpp"

#include <algorithm>

#include "voxel_core/blocks.hpp"
#include "voxel_core/light/block_light.hpp"

namespace voxel_core::light {
namespace {

// The five channels ride in one word, a byte each (R, G, B, F, sky), so that one walk over the
// cells serves them all; a byte's top bit is free for the compares.
using Lanes = LightUpdateScratch::Lanes;
constexpr Lanes HIGH = 0x0000008080808080ull;
constexpr Lanes ONES = 0x0000000101010101ull;
constexpr Lanes BLOCK_LANES = 0x00000000FFFFFFFFull;
constexpr Lanes SKY_LANE = 0x000000FF00000000ull;

// The top bit of every lane where a >= b.
constexpr Lanes lanes_ge(Lanes a, Lanes b) { return ((a | HIGH) - b) & HIGH; }
constexpr Lanes lanes_nonzero(Lanes a) { return lanes_ge(a, ONES); }
constexpr Lanes lane_mask(Lanes high_bits) { return (high_bits >> 7) * 0xFF; }
constexpr Lanes lanes_max(Lanes a, Lanes b) {
    const Lanes m = lane_mask(lanes_ge(a, b));
    return (a & m) | (b & ~m);
}
// One step further: every lit lane one level less.
constexpr Lanes lanes_step(Lanes a) { return a - (lanes_nonzero(a) >> 7); }

constexpr Lanes lanes_of_emitter(const EmitterLight& e) {
    return Lanes{e.level[0]} | Lanes{e.level[1]} << 8 | Lanes{e.level[2]} << 16 | Lanes{e.level[3]} << 24;
}

constexpr int STEPS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

BlockPos step(const BlockPos& p, const int (&d)[3]) { return {p.x + d[0], p.y + d[1], p.z + d[2]}; }

struct Cell {
    const LightUpdateScratch::Cached* chunk = nullptr;  // null: not loaded
    std::uint32_t n = 0;

    explicit operator bool() const { return chunk != nullptr; }

    bool solid() const {
        return chunk->solid_words != nullptr ? ((chunk->solid_words[n >> 5] >> (n & 31u)) & 1u) != 0 : chunk->all_solid;
    }
    // The emitter table entry of the cell's block, or null.
    const EmitterLight* emitter() const {
        if (!chunk->emitters) return nullptr;
        const BlockId id = chunk->light->chunk->block_at(n);
        return is_emitter_id(id) ? &EMITTER_LIGHT[id - FIRST_EMITTER_ID] : nullptr;
    }
    bool solid_emitter() const {
        if (!chunk->solid_emitters) return false;
        const EmitterLight* e = emitter();
        return e != nullptr && e->solid;
    }

    // The stored values: the flood level of a cell that passes light or emits, the brightest
    // neighbour's for any other blocking cell.
    Lanes stored() const {
        const Lanes b = chunk->light->block[n];
        const Lanes sky = (chunk->light->sky[n >> 1] >> ((n & 1u) * 4)) & 15u;
        return (b & 0xF) | (b & 0xF0) << 4 | (b & 0xF00) << 8 | (b & 0xF000) << 12 | sky << 32;
    }
    void store(Lanes v) const {
        chunk->light->block[n] =
            static_cast<std::uint16_t>((v & 0xF) | (v >> 4 & 0xF0) | (v >> 8 & 0xF00) | (v >> 12 & 0xF000));
        std::uint8_t& b = chunk->light->sky[n >> 1];
        const unsigned shift = (n & 1u) * 4;
        b = static_cast<std::uint8_t>((b & ~(15u << shift)) | (static_cast<unsigned>(v >> 32 & 15u) << shift));
    }
    // What the cell passes on: nothing from a blocking cell but a solid emitter's own light.
    Lanes level() const {
        if (!solid()) return stored();
        return solid_emitter() ? stored() & BLOCK_LANES : 0;
    }
};

class Cells {
public:
    Cells(LightUpdateScratch& s, const ChunkLightLookup& lookup) : s_(s), lookup_(lookup) {}

    Cell of(const LightUpdateScratch::Spot& sp) { return sp.chunk != nullptr ? Cell{sp.chunk, sp.n} : at(sp.pos); }

    Cell at(const BlockPos& p) {
        const std::int32_t cx = chunk_coord_of(p.x), cy = chunk_coord_of(p.y), cz = chunk_coord_of(p.z);
        const std::int32_t dx = cx - s_.centre.x + 1, dz = cz - s_.centre.z + 1;
        const std::int32_t dy = cy - s_.centre.y + UPDATE_LAYERS;
        if (dx < 0 || dx > 2 || dz < 0 || dz > 2 || dy < 0 || dy > 2 * UPDATE_LAYERS) return {};
        auto& c = s_.chunks[static_cast<std::size_t>(dx + 3 * dz + 9 * dy)];
        if (!c.resolved) {
            c.resolved = true;
            c.light = lookup_({cx, cy, cz});
            if (c.light != nullptr && (c.light->chunk == nullptr || c.light->block == nullptr || c.light->sky == nullptr))
                c.light = nullptr;
            if (c.light != nullptr) {
                const Chunk& ch = *c.light->chunk;
                c.all_solid = ch.solid_kind() == SolidMaskKind::AllSolid;
                c.solid_words = ch.solid_kind() == SolidMaskKind::Mixed ? ch.solid_words().data() : nullptr;
                for (const BlockId id : c.light->chunk->palette()) {
                    if (!is_emitter_id(id)) continue;
                    c.emitters = true;
                    c.solid_emitters = c.solid_emitters || EMITTER_LIGHT[id - FIRST_EMITTER_ID].solid;
                }
            }
        }
        if (c.light == nullptr) return {};
        return {&c, cell_index(static_cast<std::uint32_t>(local_coord_of(p.x)), static_cast<std::uint32_t>(local_coord_of(p.y)),
                               static_cast<std::uint32_t>(local_coord_of(p.z)))};
    }

    // The face neighbour `dir` (the order of STEPS) of cell c at p: inside c's chunk by its
    // index, across a border by its chunk.
    Cell beside(const Cell& c, const BlockPos& p, int dir) {
        static constexpr std::int32_t STRIDE[6] = {1, -1, 1024, -1024, 32, -32};
        const std::int32_t l = local_coord_of(dir < 2 ? p.x : dir < 4 ? p.y : p.z);
        if ((dir & 1) == 0 ? l != 31 : l != 0) return {c.chunk, static_cast<std::uint32_t>(static_cast<std::int32_t>(c.n) + STRIDE[dir])};
        return at(step(p, STEPS[dir]));
    }

private:
    LightUpdateScratch& s_;
    const ChunkLightLookup& lookup_;
};

// Clears, lane by lane, every cell whose light may have come through the removal queue's
// cells; collects the lit cells around the cleared region, the sources inside it and the
// blocking cells beside it.
void removal_pass(LightUpdateScratch& s, Cells& cells, LightUpdateStats& st) {
    for (std::size_t i = 0; i < s.removal.size(); ++i) {
        const LightUpdateScratch::Entry e = s.removal[i];
        const Lanes from_lit = lanes_nonzero(e.levels);
        const Cell from = cells.of(e.at);
        for (int dir = 0; dir < 6; ++dir) {
            const Cell n = cells.beside(from, e.at.pos, dir);
            if (!n) continue;
            const LightUpdateScratch::Spot p{step(e.at.pos, STEPS[dir]), n.chunk, n.n};
            if (n.solid()) s.dimmed.push_back(p);
            const Lanes ln = n.level();
            if (ln == 0) continue;
            const Lanes ge = lanes_ge(ln, e.levels);
            const Lanes lit = lanes_nonzero(ln);
            if (const Lanes cleared = lit & ~ge & HIGH; cleared != 0) {
                const Lanes mask = lane_mask(cleared);
                n.store(n.stored() & ~mask);
                s.removal.push_back({p, ln & mask});
                ++st.removed;
                if (const EmitterLight* em = n.emitter()) s.sources.push_back({p, lanes_of_emitter(*em)});
            }
            if ((lit & ge & from_lit) != 0) s.refill.push_back(p);
        }
    }
    st.queue_peak = std::max(st.queue_peak, s.removal.size());
}

// Spreads the light of the refill queue's cells until nothing rises: a passable cell takes one
// level less than its brightest neighbour, a blocking one (not an emitter) shows the brightest.
void refill_pass(LightUpdateScratch& s, Cells& cells, LightUpdateStats& st) {
    for (const LightUpdateScratch::Entry& e : s.sources) {
        const Cell c = cells.of(e.at);
        if (!c) continue;
        const Lanes cur = c.stored();
        const Lanes keep = c.solid() ? cur & SKY_LANE : 0;  // a solid emitter's sky shows its neighbours'
        const Lanes lv = lanes_max(cur & ~keep, e.levels);
        if ((lv | keep) != cur) {
            c.store(lv | keep);
            ++st.lit;
        }
        s.refill.push_back(e.at);
    }
    for (std::size_t i = 0; i < s.refill.size(); ++i) {
        const BlockPos p = s.refill[i].pos;
        const Cell c = cells.of(s.refill[i]);
        const Lanes v = c ? c.level() : 0;
        if (v == 0) continue;
        const Lanes next = lanes_step(v);
        for (int dir = 0; dir < 6; ++dir) {
            const Cell n = cells.beside(c, p, dir);
            if (!n) continue;
            if (n.solid()) {
                // A solid emitter shows its own block light but its neighbours' sky.
                const Lanes cur = n.stored();
                const Lanes shown = lanes_max(cur, n.solid_emitter() ? v & SKY_LANE : v);
                if (shown != cur) n.store(shown);
                continue;
            }
            if (next == 0) continue;
            const Lanes cur = n.stored();
            const Lanes lv = lanes_max(cur, next);
            if (lv == cur) continue;
            n.store(lv);
            ++st.lit;
            s.refill.push_back({step(p, STEPS[dir]), n.chunk, n.n});
        }
    }
    st.queue_peak = std::max(st.queue_peak, s.refill.size());
}

}  // namespace

LightUpdateStats update_light_after_change(LightUpdateScratch& s, const ChunkLightLookup& chunks,
                                           const BlockChange& change) {
    LightUpdateStats st;
    const BlockPos p = change.pos;
    s.centre = {chunk_coord_of(p.x), chunk_coord_of(p.y), chunk_coord_of(p.z)};
    for (auto& c : s.chunks) c = {};
    Cells cells(s, chunks);
    const Cell at_p = cells.at(p);
    if (!at_p) return st;
    s.removal.clear();
    s.sources.clear();
    s.refill.clear();
    s.dimmed.clear();
    s.changed_cells.clear();

    // The block itself: all its light goes, and comes back from its new state and its neighbours.
    {
        Lanes old = 0;
        if (!block_is_solid(change.was)) {
            old = at_p.stored();
        } else if (is_emitter_id(change.was) && EMITTER_LIGHT[change.was - FIRST_EMITTER_ID].solid) {
            old = at_p.stored() & BLOCK_LANES;
        }
        at_p.store(0);
        if (old != 0) s.removal.push_back({{p}, old});
        s.dimmed.push_back({p});
        s.changed_cells.push_back(p);
    }
    // The part of its column that entered or left the open sky: its sky light alone.
    // (Only the layers an update can reach; a top far outside them, such as one of a column not
    // known yet, ends there.)
    const std::int32_t reach_lo = (s.centre.y - UPDATE_LAYERS) * CHUNK_SIZE;
    const std::int32_t reach_hi = (s.centre.y + UPDATE_LAYERS + 1) * CHUNK_SIZE;
    const std::int32_t lo = std::clamp(std::min(change.old_top, change.new_top), reach_lo, reach_hi);
    const std::int32_t hi = std::clamp(std::max(change.old_top, change.new_top), reach_lo, reach_hi);
    for (std::int32_t y = lo; y < hi; ++y) {
        const BlockPos c{p.x, y, p.z};
        const Cell cell = cells.at(c);
        if (y == p.y || !cell) continue;
        const Lanes old = cell.level() & SKY_LANE;
        cell.store(cell.stored() & ~SKY_LANE);
        if (old != 0) s.removal.push_back({{c}, old});
        if (cell.solid()) s.dimmed.push_back({c});
        s.changed_cells.push_back(c);
    }
    removal_pass(s, cells, st);

    for (const BlockPos& c : s.changed_cells) {
        const Cell cell = cells.at(c);
        Lanes src = 0;
        if (!cell.solid() && c.y >= change.new_top) src |= Lanes{15} << 32;
        if (c == p) {
            if (const EmitterLight* em = cell.emitter()) src |= lanes_of_emitter(*em);
        }
        if (src != 0) s.sources.push_back({{c}, src});
        if (!cell.solid())
            for (const auto& d : STEPS) s.refill.push_back({step(c, d)});
    }
    refill_pass(s, cells, st);

    for (const LightUpdateScratch::Spot& sp : s.dimmed) {
        const BlockPos& b = sp.pos;
        const Cell c = cells.of(sp);
        if (!c.solid()) continue;
        Lanes shown = 0;
        for (int dir = 0; dir < 6; ++dir)
            if (const Cell n = cells.beside(c, b, dir)) shown = lanes_max(shown, n.level());
        c.store(c.solid_emitter() ? (c.stored() & BLOCK_LANES) | (shown & SKY_LANE) : shown);
    }
    return st;
}

}  // namespace voxel_core::light
