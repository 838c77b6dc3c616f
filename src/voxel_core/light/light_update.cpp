#include "voxel_core/light/light_update.hpp"

#include <algorithm>

#include "voxel_core/blocks.hpp"
#include "voxel_core/light/block_light.hpp"

namespace voxel_core::light {
namespace {

constexpr unsigned SKY = 4;  // channels 0..3 are the block light's R, G, B, F
constexpr int STEPS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

struct Cell {
    const LightUpdateScratch::Cached* chunk = nullptr;  // null: not loaded
    std::uint32_t n = 0;

    explicit operator bool() const { return chunk != nullptr; }
};

class Channels {
public:
    Channels(LightUpdateScratch& s, const ChunkLightLookup& lookup) : s_(s), lookup_(lookup) {}

    Cell at(std::int32_t x, std::int32_t y, std::int32_t z) {
        const std::int32_t dx = chunk_coord_of(x) - s_.centre.x + 1;
        const std::int32_t dz = chunk_coord_of(z) - s_.centre.z + 1;
        const std::int32_t dy = chunk_coord_of(y) - s_.centre.y + UPDATE_LAYERS;
        if (dx < 0 || dx > 2 || dz < 0 || dz > 2 || dy < 0 || dy > 2 * UPDATE_LAYERS) return {};
        auto& c = s_.chunks[static_cast<std::size_t>(dx + 3 * dz + 9 * dy)];
        if (!c.resolved) {
            c.resolved = true;
            c.light = lookup_({chunk_coord_of(x), chunk_coord_of(y), chunk_coord_of(z)});
            if (c.light != nullptr && (c.light->chunk == nullptr || c.light->block == nullptr || c.light->sky == nullptr))
                c.light = nullptr;
            c.emitters = c.light != nullptr && std::any_of(c.light->chunk->palette().begin(),
                                                           c.light->chunk->palette().end(), is_emitter_id);
        }
        if (c.light == nullptr) return {};
        return {&c, cell_index(static_cast<std::uint32_t>(local_coord_of(x)), static_cast<std::uint32_t>(local_coord_of(y)),
                               static_cast<std::uint32_t>(local_coord_of(z)))};
    }
    Cell at(const BlockPos& p) { return at(p.x, p.y, p.z); }

    static bool solid(Cell c) { return c.chunk->light->chunk->solid_at(c.n); }
    // The cell's own level in a block channel when it emits, else 0.
    static unsigned emits(Cell c, unsigned k) {
        if (!c.chunk->emitters) return 0;
        const BlockId id = c.chunk->light->chunk->block_at(c.n);
        return is_emitter_id(id) ? EMITTER_LIGHT[id - FIRST_EMITTER_ID].level[k] : 0;
    }
    static bool solid_emitter(Cell c) {
        if (!c.chunk->emitters) return false;
        const BlockId id = c.chunk->light->chunk->block_at(c.n);
        return is_emitter_id(id) && EMITTER_LIGHT[id - FIRST_EMITTER_ID].solid;
    }

    // The stored value: the flood level of a cell that passes light or emits, the brightest
    // neighbour's for any other blocking cell.
    static unsigned stored(Cell c, unsigned k) {
        if (k == SKY) return (c.chunk->light->sky[c.n >> 1] >> ((c.n & 1u) * 4)) & 15u;
        return (c.chunk->light->block[c.n] >> (4 * k)) & 15u;
    }
    static void store(Cell c, unsigned k, unsigned v) {
        if (k == SKY) {
            std::uint8_t& b = c.chunk->light->sky[c.n >> 1];
            const unsigned shift = (c.n & 1u) * 4;
            b = static_cast<std::uint8_t>((b & ~(15u << shift)) | (v << shift));
            return;
        }
        std::uint16_t& w = c.chunk->light->block[c.n];
        w = static_cast<std::uint16_t>((w & ~(15u << (4 * k))) | (v << (4 * k)));
    }
    // The flood level: what the cell passes on.
    static unsigned level(Cell c, unsigned k) {
        if (!solid(c)) return stored(c, k);
        if (k == SKY || !solid_emitter(c)) return 0;
        return stored(c, k);
    }

private:
    LightUpdateScratch& s_;
    const ChunkLightLookup& lookup_;
};

void note_peak(LightUpdateStats& st, std::size_t n) { st.queue_peak = std::max(st.queue_peak, n); }

// Clears every cell whose light may have come through the removal queue's cells, collecting
// the lit cells around the cleared region and the sources inside it.
void removal_pass(LightUpdateScratch& s, Channels& ch, unsigned k, LightUpdateStats& st) {
    for (std::size_t i = 0; i < s.removal.size(); ++i) {
        const LightUpdateScratch::Entry e = s.removal[i];
        for (const auto& d : STEPS) {
            const BlockPos p{e.x + d[0], e.y + d[1], e.z + d[2]};
            const Cell n = ch.at(p);
            if (!n) continue;
            const unsigned ln = Channels::level(n, k);
            if (ln == 0) continue;
            if (ln < e.level) {
                Channels::store(n, k, 0);
                s.removal.push_back({p.x, p.y, p.z, static_cast<std::uint8_t>(ln)});
                s.touched.push_back(p);
                ++st.removed;
                if (k != SKY) {
                    if (const unsigned v = Channels::emits(n, k); v != 0) s.buckets[v].push_back(p);
                }
            } else {
                s.boundary.push_back(p);
            }
        }
    }
    note_peak(st, s.removal.size());
}

// Spreads the light of the buckets' cells (a cell below its bucket's level is raised to it),
// brightest first, so that every cell ends at its brightest path.
void refill_pass(LightUpdateScratch& s, Channels& ch, unsigned k, LightUpdateStats& st) {
    for (const BlockPos& p : s.boundary) {
        const Cell c = ch.at(p);
        if (const unsigned l = c ? Channels::level(c, k) : 0; l != 0) s.buckets[l].push_back(p);
    }
    for (unsigned l = 15; l >= 1; --l) {
        auto& bucket = s.buckets[l];
        note_peak(st, bucket.size());
        for (std::size_t i = 0; i < bucket.size(); ++i) {
            const BlockPos p = bucket[i];
            const Cell c = ch.at(p);
            const unsigned cur = Channels::level(c, k);
            if (cur > l) continue;
            if (cur < l) {
                Channels::store(c, k, l);
                s.touched.push_back(p);
                ++st.lit;
            }
            if (l == 1) continue;
            for (const auto& d : STEPS) {
                const BlockPos q{p.x + d[0], p.y + d[1], p.z + d[2]};
                const Cell n = ch.at(q);
                if (!n || Channels::solid(n) || Channels::stored(n, k) >= l - 1) continue;
                Channels::store(n, k, l - 1);
                s.touched.push_back(q);
                ++st.lit;
                s.buckets[l - 1].push_back(q);
            }
        }
        bucket.clear();
    }
}

// A blocking cell that does not emit shows its brightest face neighbour.
void refresh_blocking(Channels& ch, unsigned k, const BlockPos& p) {
    const Cell c = ch.at(p);
    if (!c || !Channels::solid(c) || (k != SKY && Channels::solid_emitter(c))) return;
    unsigned best = 0;
    for (const auto& d : STEPS) {
        const Cell n = ch.at(p.x + d[0], p.y + d[1], p.z + d[2]);
        if (n) best = std::max(best, Channels::level(n, k));
    }
    Channels::store(c, k, best);
}

}  // namespace

LightUpdateStats update_light_after_change(LightUpdateScratch& s, const ChunkLightLookup& chunks,
                                           const BlockChange& change) {
    LightUpdateStats st;
    const BlockPos p = change.pos;
    s.centre = {chunk_coord_of(p.x), chunk_coord_of(p.y), chunk_coord_of(p.z)};
    for (auto& c : s.chunks) c = {};
    Channels ch(s, chunks);
    const Cell at_p = ch.at(p);
    if (!at_p) return st;

    const bool was_solid = block_is_solid(change.was);
    const bool was_emitter = is_emitter_id(change.was);

    for (unsigned k = 0; k <= SKY; ++k) {
        s.removal.clear();
        s.boundary.clear();
        s.touched.clear();
        s.changed_cells.clear();
        for (auto& b : s.buckets) b.clear();

        // The cells whose own state changed: the block, and for the sky the part of its column
        // that entered or left the open sky.
        s.changed_cells.push_back(p);
        if (k == SKY) {
            const std::int32_t lo = std::min(change.old_top, change.new_top);
            const std::int32_t hi = std::max(change.old_top, change.new_top);
            for (std::int32_t y = lo; y < hi; ++y)
                if (y != p.y && ch.at(p.x, y, p.z)) s.changed_cells.push_back({p.x, y, p.z});
        }
        for (const BlockPos& c : s.changed_cells) {
            const Cell cell = ch.at(c);
            if (!cell) continue;
            unsigned old_level = 0;
            if (c == p) {
                const bool old_emits = k != SKY && was_emitter && EMITTER_LIGHT[change.was - FIRST_EMITTER_ID].solid;
                old_level = !was_solid || old_emits ? Channels::stored(cell, k) : 0;
            } else {
                old_level = Channels::level(cell, k);
            }
            Channels::store(cell, k, 0);
            s.touched.push_back(c);
            if (old_level != 0) s.removal.push_back({c.x, c.y, c.z, static_cast<std::uint8_t>(old_level)});
        }
        removal_pass(s, ch, k, st);

        for (const BlockPos& c : s.changed_cells) {
            const Cell cell = ch.at(c);
            if (!cell) continue;
            if (k == SKY) {
                if (!Channels::solid(cell) && c.y >= change.new_top) s.buckets[15].push_back(c);
            } else if (const unsigned v = Channels::emits(cell, k); v != 0) {
                s.buckets[v].push_back(c);
            }
            if (!Channels::solid(cell))
                for (const auto& d : STEPS) s.boundary.push_back({c.x + d[0], c.y + d[1], c.z + d[2]});
        }
        refill_pass(s, ch, k, st);

        for (const BlockPos& t : s.touched) {
            refresh_blocking(ch, k, t);
            for (const auto& d : STEPS) refresh_blocking(ch, k, {t.x + d[0], t.y + d[1], t.z + d[2]});
        }
    }
    return st;
}

}  // namespace voxel_core::light
