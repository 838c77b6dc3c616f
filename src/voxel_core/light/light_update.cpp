#include "voxel_core/light/light_update.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "voxel_core/blocks.hpp"
#include "voxel_core/light/block_light.hpp"

namespace voxel_core::light {
namespace {

// The five channels ride in one word, a byte each (R, G, B, F, sky), so that one walk over the
// cells serves them all; a byte's top bit is free for the compares. The bytes above hold what
// the walk asks of the cell's block, read once when the cell is loaded.
using Lanes = LightUpdateScratch::Lanes;
constexpr Lanes HIGH = 0x0000008080808080ull;
constexpr Lanes ONES = 0x0000000101010101ull;
constexpr Lanes BLOCK_LANES = 0x00000000FFFFFFFFull;
constexpr Lanes SKY_LANE = 0x000000FF00000000ull;
constexpr Lanes LEVELS = BLOCK_LANES | SKY_LANE;
constexpr Lanes SOLID = Lanes{1} << 40;
constexpr Lanes EMITTER = Lanes{1} << 41;
constexpr Lanes SOLID_EMITTER = Lanes{1} << 42;
constexpr Lanes OUTSIDE = Lanes{1} << 43;  // not loaded, or the volume's ring: never read or written
constexpr Lanes QUEUED = Lanes{1} << 44;   // waits in the refill queue, which reads its levels when it comes out
constexpr Lanes DIMMED = Lanes{1} << 45;   // in the list of blocking cells shown again at the end
constexpr unsigned KIND_SHIFT = 48;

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
constexpr Lanes emitter_lanes(Lanes w) { return lanes_of_emitter(EMITTER_LIGHT[(w >> KIND_SHIFT) & 7u]); }

// What a cell passes on: nothing from a blocking cell but a solid emitter's own light.
constexpr Lanes level_of(Lanes w) {
    if ((w & SOLID) == 0) return w & LEVELS;
    return (w & SOLID_EMITTER) != 0 ? w & BLOCK_LANES : 0;
}

// Cells farther than this from every changed cell keep their light (no light reaches farther
// than 15 steps), and the walk reads one step beyond them; the ring lies one further out.
constexpr std::int32_t REACH = 17;

// The volume's rows and layers have a fixed length, whatever part of them is used, so that the
// steps between cells are constants.
constexpr std::int32_t ROW = 48;  // the widest x range: from a multiple of 8 at most 24 below to one 24 above
constexpr std::int32_t DEPTH = 2 * REACH + 1;
constexpr std::int32_t LAYER = ROW * DEPTH;
constexpr std::uint32_t RUNS_PER_ROW = ROW / 8;
constexpr std::uint32_t RUNS_PER_LAYER = LAYER / 8;

// The two nibbles of a byte in two bytes: a page's packed block light spread into lanes.
constexpr std::array<std::uint16_t, 256> NIBBLES_TO_BYTES = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) t[v] = static_cast<std::uint16_t>((v & 0xFu) | (v & 0xF0u) << 4);
    return t;
}();

// Marks the emitters among the eight cells n0.. of a chunk (n0 a multiple of 8), comparing
// every entry of their packed word with each emitter's palette index at once.
void mark_emitters(const mesh::ChunkView& chunk, const PaletteEmitters& pe, std::uint32_t n0, Lanes* dst) {
    auto flags_of = [](unsigned kind) {
        return EMITTER | Lanes{kind} << KIND_SHIFT | (EMITTER_LIGHT[kind].solid ? SOLID_EMITTER : 0);
    };
    const unsigned bits = chunk.bits;
    if (bits == 0) {
        for (unsigned i = 0; i < 8; ++i) dst[i] |= flags_of(pe.kind[0]);
        return;
    }
    if (bits > 8) {
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint16_t id = chunk.block_at(n0 + i);
            if (is_emitter_id(id)) dst[i] |= flags_of(id - FIRST_EMITTER_ID);
        }
        return;
    }
    const unsigned lb = static_cast<unsigned>(std::countr_zero(bits));
    const std::uint32_t first = n0 * bits;
    const std::uint64_t span = bits == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bits)) - 1;
    const std::uint64_t word = (chunk.words[first >> 6] >> (first & 63u)) & span;
    const std::uint64_t ones = ~std::uint64_t{0} / ((std::uint64_t{1} << bits) - 1);  // 1 in every field
    const std::uint64_t low = ones * ((std::uint64_t{1} << (bits - 1)) - 1);
    const std::uint64_t top = (ones << (bits - 1)) & span;
    for (unsigned k = 0; k < pe.count; ++k) {
        // A field of d is zero exactly where the entry equals the index.
        const std::uint64_t d = word ^ (ones * pe.index[k]);
        const Lanes flags = flags_of(pe.kind[k]);
        for (std::uint64_t zero = ~(((d & low) + low) | d) & top; zero != 0; zero &= zero - 1)
            dst[static_cast<unsigned>(std::countr_zero(zero)) >> lb] |= flags;
    }
}

// Looks a chunk up and notes what the walks and sweeps read of it, once per update.
[[gnu::noinline]] void resolve_slot(LightUpdateScratch::Cached& c, const ChunkLightLookup& lookup, ChunkPos at,
                                    std::uint32_t epoch) {
    c.resolved = epoch;
    c.light = lookup(at);
    if (c.light != nullptr && (c.light->chunk == nullptr || c.light->block == nullptr || c.light->sky == nullptr))
        c.light = nullptr;
    if (c.light != nullptr) {
        const Chunk& ch = *c.light->chunk;
        c.all_solid = ch.solid_kind() == SolidMaskKind::AllSolid;
        c.solid_words = ch.solid_kind() == SolidMaskKind::Mixed ? ch.solid_words().data() : nullptr;
        c.view = mesh::view_of(ch);
        c.emitters = palette_emitters(c.view);
        c.emitter_by_index.fill(0);
        for (unsigned k = 0; k < c.emitters.count; ++k)
            if (c.emitters.index[k] < 16) c.emitter_by_index[c.emitters.index[k]] = static_cast<std::uint8_t>(c.emitters.kind[k] + 1);
    }
}

// The loaded chunk holding p among those an update may touch (null when none), resolved once
// per update.
inline const LightUpdateScratch::Cached* resolve_chunk(LightUpdateScratch& s, const ChunkLightLookup& lookup, const BlockPos& p) {
    const std::int32_t cx = chunk_coord_of(p.x), cy = chunk_coord_of(p.y), cz = chunk_coord_of(p.z);
    const std::int32_t dx = cx - s.centre.x + 1, dz = cz - s.centre.z + 1;
    const std::int32_t dy = cy - s.centre.y + UPDATE_LAYERS;
    if (dx < 0 || dx > 2 || dz < 0 || dz > 2 || dy < 0 || dy > 2 * UPDATE_LAYERS) return nullptr;
    auto& c = s.chunks[static_cast<std::size_t>(dx + 3 * dz + 9 * dy)];
    if (c.resolved != s.chunks_epoch) [[unlikely]]
        resolve_slot(c, lookup, {cx, cy, cz}, s.chunks_epoch);
    return c.light != nullptr ? &c : nullptr;
}

class Volume {
public:
    Volume(LightUpdateScratch& s, const ChunkLightLookup& lookup) : s_(s), lookup_(lookup) {}

    // Lays the volume out over the cells within REACH of x, z and of y in [y_lo, y_hi].
    void place(std::int32_t x, std::int32_t z, std::int32_t y_lo, std::int32_t y_hi) {
        const std::int32_t x0 = (x - REACH) & ~7, x1 = (x + REACH + 8) & ~7;
        s_.origin = {x0, y_lo - REACH, z - REACH};
        s_.size_x = x1 - x0;
        s_.size_z = DEPTH;
        s_.size_y = y_hi - y_lo + 2 * REACH + 1;
        last_run_x_ = static_cast<std::uint32_t>(s_.size_x / 8 - 1);
        const auto cells = static_cast<std::size_t>(LAYER) * static_cast<std::size_t>(s_.size_y);
        if (s_.cells.size() < cells) {
            s_.cells.resize(cells);
            s_.run_stamp.resize(cells / 8);
            s_.run_dirty.resize(cells / 8);
        }
        if (++s_.stamp == 0) {
            std::fill(s_.run_stamp.begin(), s_.run_stamp.end(), 0u);
            s_.stamp = 1;
        }
        s_.dirty_runs.clear();
    }

    std::uint32_t index(const BlockPos& p) const {
        return static_cast<std::uint32_t>((p.x - s_.origin.x) + ROW * (p.z - s_.origin.z) + LAYER * (p.y - s_.origin.y));
    }
    std::int32_t world_y(std::uint32_t i) const { return s_.origin.y + static_cast<std::int32_t>(i / LAYER); }

    Lanes get(std::uint32_t i) {
        const std::uint32_t run = i >> 3;
        if (s_.run_stamp[run] != s_.stamp) [[unlikely]]
            load(run);
        return s_.cells[i];
    }
    // Sets flags of a loaded cell; true when they were all clear.
    bool mark(std::uint32_t i, Lanes flags) {
        Lanes& w = s_.cells[i];
        const bool fresh = (w & flags) == 0;
        w |= flags;
        return fresh;
    }
    void unmark(std::uint32_t i, Lanes flags) { s_.cells[i] &= ~flags; }
    // Sets the levels of a loaded cell.
    void set(std::uint32_t i, Lanes levels) {
        Lanes& w = s_.cells[i];
        w = (w & ~LEVELS) | levels;
        const std::uint32_t run = i >> 3;
        if (s_.run_dirty[run] == 0) {
            s_.run_dirty[run] = 1;
            s_.dirty_runs.push_back(run);
        }
    }

    // Writes the changed runs back to their pages and notes them; answers how many cells changed.
    std::size_t write_back() {
        std::size_t changed = 0;
        for (const std::uint32_t run : s_.dirty_runs) {
            s_.run_dirty[run] = 0;
            std::uint32_t n0 = 0;
            const LightUpdateScratch::Cached* c = chunk_of_run(run, n0);
            const Lanes* src = &s_.cells[static_cast<std::size_t>(run) * 8];
            for (unsigned i = 0; i < 8; i += 2) {
                const Lanes a = src[i], b = src[i + 1];
                const auto pack = [](Lanes v) {
                    return static_cast<std::uint16_t>((v & 0xF) | (v >> 4 & 0xF0) | (v >> 8 & 0xF00) | (v >> 12 & 0xF000));
                };
                const auto sky = static_cast<std::uint8_t>((a >> 32 & 15u) | (b >> 28 & 0xF0u));
                std::uint16_t* block = c->light->block + n0 + i;
                std::uint8_t& sky_byte = c->light->sky[(n0 + i) >> 1];
                changed += static_cast<std::size_t>(block[0] != pack(a) || ((sky_byte ^ sky) & 0x0Fu) != 0) +
                           static_cast<std::size_t>(block[1] != pack(b) || ((sky_byte ^ sky) & 0xF0u) != 0);
                block[0] = pack(a);
                block[1] = pack(b);
                sky_byte = sky;
            }
            s_.runs.push_back({{chunk_coord_of(s_.origin.x + 8 * static_cast<std::int32_t>(run % RUNS_PER_ROW)),
                                chunk_coord_of(s_.origin.y + static_cast<std::int32_t>(run / RUNS_PER_LAYER)),
                                chunk_coord_of(s_.origin.z + static_cast<std::int32_t>(run % RUNS_PER_LAYER / RUNS_PER_ROW))},
                               n0});
        }
        return changed;
    }

private:
    const LightUpdateScratch::Cached* chunk_at(const BlockPos& p) { return resolve_chunk(s_, lookup_, p); }

    // The chunk of a run (null when not loaded) and the page index of its first cell.
    const LightUpdateScratch::Cached* chunk_of_run(std::uint32_t run, std::uint32_t& n0) {
        const BlockPos p{s_.origin.x + 8 * static_cast<std::int32_t>(run % RUNS_PER_ROW),
                         s_.origin.y + static_cast<std::int32_t>(run / RUNS_PER_LAYER),
                         s_.origin.z + static_cast<std::int32_t>(run % RUNS_PER_LAYER / RUNS_PER_ROW)};
        n0 = cell_index(static_cast<std::uint32_t>(local_coord_of(p.x)), static_cast<std::uint32_t>(local_coord_of(p.y)),
                        static_cast<std::uint32_t>(local_coord_of(p.z)));
        return chunk_at(p);
    }

    [[gnu::noinline]] void load(std::uint32_t run) {
        s_.run_stamp[run] = s_.stamp;
        Lanes* dst = &s_.cells[static_cast<std::size_t>(run) * 8];
        const auto vy = static_cast<std::int32_t>(run / RUNS_PER_LAYER);
        const auto vz = static_cast<std::int32_t>(run % RUNS_PER_LAYER / RUNS_PER_ROW);
        std::uint32_t n0 = 0;
        const LightUpdateScratch::Cached* c =
            vy == 0 || vy == s_.size_y - 1 || vz == 0 || vz == s_.size_z - 1 ? nullptr : chunk_of_run(run, n0);
        if (c == nullptr) {
            std::fill(dst, dst + 8, OUTSIDE);
            return;
        }
        const std::uint32_t solid = c->solid_words != nullptr ? (c->solid_words[n0 >> 5] >> (n0 & 31u)) & 0xFFu
                                    : c->all_solid             ? 0xFFu
                                                               : 0u;
        const std::uint16_t* block = c->light->block + n0;
        const std::uint8_t* sky = c->light->sky + (n0 >> 1);
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint16_t b = block[i];
            const Lanes l = Lanes{NIBBLES_TO_BYTES[b & 0xFFu]} | Lanes{NIBBLES_TO_BYTES[b >> 8]} << 16 |
                            Lanes{static_cast<std::uint8_t>(sky[i >> 1] >> ((i & 1u) * 4)) & 15u} << 32;
            dst[i] = l | (((solid >> i) & 1u) != 0 ? SOLID : 0);
        }
        if (const PaletteEmitters& pe = c->emitters; pe.count != 0) mark_emitters(c->view, pe, n0, dst);
        const std::uint32_t rx = run % RUNS_PER_ROW;
        if (rx == 0) dst[0] |= OUTSIDE;
        if (rx == last_run_x_) dst[7] |= OUTSIDE;
    }

    LightUpdateScratch& s_;
    const ChunkLightLookup& lookup_;
    std::uint32_t last_run_x_ = 0;
};

struct Steps {
    std::int32_t d[6];  // +x, -x, +y, -y, +z, -z
};

constexpr Steps STEPS{{1, -1, LAYER, -LAYER, ROW, -ROW}};

// Clears, lane by lane, every cell whose light may have come through the removal queue's
// cells; collects the lit cells around the cleared region, the sources inside it and the
// blocking cells beside it.
void removal_pass(LightUpdateScratch& s, Volume& v, LightUpdateStats& st) {
    for (std::size_t i = 0; i < s.removal.size(); ++i) {
        const LightUpdateScratch::Entry e = s.removal[i];
        const Lanes from_lit = lanes_nonzero(e.levels);
        for (const std::int32_t d : STEPS.d) {
            const std::uint32_t j = e.at + static_cast<std::uint32_t>(d);
            const Lanes w = v.get(j);
            if ((w & OUTSIDE) != 0) continue;
            if ((w & SOLID) != 0 && v.mark(j, DIMMED)) s.dimmed.push_back(j);
            const Lanes ln = level_of(w);
            if (ln == 0) continue;
            const Lanes ge = lanes_ge(ln, e.levels);
            const Lanes lit = lanes_nonzero(ln);
            if (const Lanes cleared = lit & ~ge & HIGH; cleared != 0) {
                const Lanes mask = lane_mask(cleared);
                v.set(j, w & LEVELS & ~mask);
                s.removal.push_back({j, ln & mask});
                ++st.removed;
                if ((w & EMITTER) != 0) s.sources.push_back({j, emitter_lanes(w)});
            }
            if ((lit & ge & from_lit) != 0 && v.mark(j, QUEUED)) s.refill.push_back(j);
        }
    }
    st.queue_peak = std::max(st.queue_peak, s.removal.size());
}

// Spreads the light of the refill queue's cells until nothing rises: a passable cell takes one
// level less than its brightest neighbour, a blocking one (not an emitter) shows the brightest.
void refill_pass(LightUpdateScratch& s, Volume& v, LightUpdateStats& st) {
    for (const LightUpdateScratch::Entry& e : s.sources) {
        const Lanes w = v.get(e.at);
        if ((w & OUTSIDE) != 0) continue;
        const Lanes cur = w & LEVELS;
        const Lanes keep = (w & SOLID) != 0 ? cur & SKY_LANE : 0;  // a solid emitter's sky shows its neighbours'
        const Lanes lv = lanes_max(cur & ~keep, e.levels);
        if ((lv | keep) != cur) {
            v.set(e.at, lv | keep);
            ++st.lit;
        }
        if (v.mark(e.at, QUEUED)) s.refill.push_back(e.at);
    }
    for (std::size_t i = 0; i < s.refill.size(); ++i) {
        const std::uint32_t at = s.refill[i];
        const Lanes w = v.get(at);
        v.unmark(at, QUEUED);
        const Lanes lv = (w & OUTSIDE) != 0 ? 0 : level_of(w);
        if (lv == 0) continue;
        const Lanes next = lanes_step(lv);
        for (const std::int32_t d : STEPS.d) {
            const std::uint32_t j = at + static_cast<std::uint32_t>(d);
            const Lanes n = v.get(j);
            if ((n & OUTSIDE) != 0) continue;
            const Lanes cur = n & LEVELS;
            if ((n & SOLID) != 0) {
                // A solid emitter shows its own block light but its neighbours' sky.
                const Lanes shown = lanes_max(cur, (n & SOLID_EMITTER) != 0 ? lv & SKY_LANE : lv);
                if (shown != cur) v.set(j, shown);
                continue;
            }
            if (next == 0) continue;
            const Lanes raised = lanes_max(cur, next);
            if (raised == cur) continue;
            v.set(j, raised);
            ++st.lit;
            if ((n & QUEUED) == 0) {
                v.mark(j, QUEUED);
                s.refill.push_back(j);
            }
        }
    }
    st.queue_peak = std::max(st.queue_peak, s.refill.size());
}

// Relighting by sweeps over a box. Every cell the change can alter lies within 15 steps of the
// changed cells: a passable one within 14 (no light runs farther from a level-15 cell before it
// dies), a blocking one beside those, since it shows its brightest neighbour. Only the passable
// cells within 14 steps (the worked-out cells) are worked on; the cells around them hold their
// light. First the clearing: a changed cell that now starts dimmer than it passed on is cleared,
// and then, pass by pass, every worked-out cell brighter than its own light that no standing
// neighbour passes more than its level (all the light that may have come to it came through
// cleared cells); a light source taken away instead clears at once every cell that may hold
// its light (see clear_reach). A cell left standing keeps its light. Then every cleared
// cell starts from its own light, the others from theirs, and each pass raises every
// worked-out cell to one less than its brightest neighbour until nothing rises: the least
// solution above a start that no cell's light lies below, which is what a whole flood gives.
// The blocking cells within 15 steps then show their neighbours again. The box's rows run along
// x, 32 cells from the change's x - 16, which covers every worked-out cell and every cell read;
// a pass visits only the rows (and in them the channels) that a row beside can move.
constexpr std::int32_t BOX_HALF = 16;
constexpr std::int32_t BOX_DEPTH = 2 * BOX_HALF + 1;  // rows along z in a layer
constexpr std::int32_t BOX_MAX_SPAN = 16;             // the longest run of changed column cells taken
constexpr std::int32_t SWEPT_REACH = 14;
constexpr std::size_t CHANNELS = 5;  // R, G, B, F, sky
constexpr unsigned ALL_CHANNELS = (1u << CHANNELS) - 1;
// A row's channels one after another, each 32 cells between gaps of 8 bytes: the gap after a
// channel holds the cell beyond its last (only read for the rows through the changed cells,
// where a blocking last cell may show it), zeros elsewhere. Kept tight, the box's rows stay in
// the caches.
constexpr std::size_t PAD = 8, LANE = 32 + PAD;
constexpr std::size_t ROW_BYTES = CHANNELS * LANE + PAD;
constexpr std::size_t LAYER_BYTES = BOX_DEPTH * ROW_BYTES;
// A row's kinds, a bit per cell in a word each: which cells are worked out, which show their
// neighbours, which are solid emitters (they keep their own block light); and for the AVX2
// passes the worked-out cells again as a byte each (0xFF), which they read far more often than
// the row is laid out.
constexpr std::size_t KIND_FREE = 0, KIND_SHOW = 4, KIND_SOLID_EMITTER = 8, KIND_FREE_BYTES = 16, KIND_BYTES = 48;
// A row's cells: the page's levels (the block light packed as the page holds it, the sky a
// byte each), what they passed on before the change (five channels of 32 each), the emitter
// kind + 1 of each (0: none; a cleared cell starts from its own light), and which of them are
// cleared (a word of 32 bits per channel).
constexpr std::size_t CELLS_OLD_BLOCK = 0, CELLS_OLD_SKY = 64, CELLS_WAS = 96, CELLS_EMITTER = 256, CELLS_DARK = 288,
                      CELLS_BYTES = 320;

// The page's level of cell i of a row in channel ch.
inline std::uint8_t old_level(const std::uint8_t* cells, unsigned ch, unsigned i) {
    if (ch == 4) return cells[CELLS_OLD_SKY + i];
    std::uint16_t b;
    std::memcpy(&b, cells + CELLS_OLD_BLOCK + 2 * i, 2);
    return static_cast<std::uint8_t>((b >> (4 * ch)) & 15u);
}

inline std::uint32_t kind_bits(const std::uint8_t* kind, std::size_t which) {
    std::uint32_t m;
    std::memcpy(&m, kind + which, 4);
    return m;
}
inline void set_kind_bits(std::uint8_t* kind, std::size_t which, std::uint32_t m) { std::memcpy(kind + which, &m, 4); }
// 0xFF for cell i of the row when its kind's bit is set.
inline std::uint8_t kind_byte(const std::uint8_t* kind, std::size_t which, unsigned i) {
    return (kind_bits(kind, which) >> i & 1u) != 0 ? 0xFF : 0;
}

std::uint32_t dark_of(const std::uint8_t* cells, unsigned ch) {
    std::uint32_t d;
    std::memcpy(&d, cells + CELLS_DARK + 4 * ch, 4);
    return d;
}
void set_dark(std::uint8_t* cells, unsigned ch, std::uint32_t d) { std::memcpy(cells + CELLS_DARK + 4 * ch, &d, 4); }

struct BoxShape {
    BlockPos origin;     // cell 0 of row 0
    std::int32_t col_lo;  // the changed column's cells: y in [col_lo, col_hi] at the change's x and z
    std::int32_t col_hi;
    std::int32_t layers;
    std::int32_t new_top;
    std::int32_t cx, cz;  // the change's x and z
    std::int32_t py;      // the change's y
    BlockId was;          // the block the change replaced

    // The box begins BOX_HALF before the changed column's lowest cell along y and z.
    std::int32_t steps_of_row(std::int32_t yi, std::int32_t zi) const {
        return std::abs(zi - BOX_HALF) + std::max({0, BOX_HALF - yi, yi - BOX_HALF - (col_hi - col_lo)});
    }
};

struct CellKind {
    bool loaded = false, solid = false;
    int emitter = -1;
    std::array<std::uint8_t, CHANNELS> old{};
};

// The levels a cell passes on: its own when it passes light, a solid emitter's block light, none.
std::array<std::uint8_t, CHANNELS> passed_on(const CellKind& k) {
    if (!k.loaded) return {};
    if (!k.solid) return k.old;
    std::array<std::uint8_t, CHANNELS> out{};
    if (k.emitter >= 0 && EMITTER_LIGHT[static_cast<std::size_t>(k.emitter)].solid)
        for (std::size_t c = 0; c < 4; ++c) out[c] = EMITTER_LIGHT[static_cast<std::size_t>(k.emitter)].level[c];
    return out;
}

CellKind read_cell(LightUpdateScratch& s, const ChunkLightLookup& lookup, const BlockPos& p) {
    CellKind k;
    const LightUpdateScratch::Cached* c = resolve_chunk(s, lookup, p);
    if (c == nullptr) return k;
    const LocalPos l = local_pos_of(p);
    const std::uint32_t n = cell_index(l);
    k.loaded = true;
    k.solid = c->light->chunk->solid_at(l);
    const BlockId id = c->light->chunk->block_at(l);
    if (is_emitter_id(id)) k.emitter = id - FIRST_EMITTER_ID;
    const std::uint16_t b = c->light->block[n];
    for (unsigned ch = 0; ch < 4; ++ch) k.old[ch] = static_cast<std::uint8_t>((b >> (4 * ch)) & 15u);
    k.old[4] = static_cast<std::uint8_t>((c->light->sky[n >> 1] >> ((n & 1u) * 4)) & 15u);
    return k;
}

// One row's cells as two whole chunk rows hold them (the box's cell i is entry off + i).
struct RowSource {
    alignas(32) std::uint16_t block[64];
    alignas(32) std::uint8_t sky[64];
    alignas(32) std::uint8_t emitter[64];  // the emitter kind + 1, or 0
    std::uint64_t solid = 0, loaded = 0;
    unsigned off = 0;
};

// em[x] = kind + 1 for the emitters among the 32 cells of column z + 32 y of a chunk (at least
// those with x in [lo, hi)). The packed widths up to 8 compare every field of a word with an
// emitter's index at once (the fields' constants by width, without the divisions of the general
// case), over the words that hold the cells asked for.
void mark_row_emitters(const mesh::ChunkView& chunk, const PaletteEmitters& pe, std::uint32_t column, std::uint8_t* em,
                       unsigned lo, unsigned hi) {
    const unsigned bits = chunk.bits;
    if (bits == 0 || bits > 8) {
        const auto masks = column_emitter_masks(chunk, std::span(pe.index.data(), pe.count), column);
        for (unsigned k = 0; k < pe.count; ++k)
            for (std::uint32_t m = masks[k]; m != 0; m &= m - 1)
                em[std::countr_zero(m)] = static_cast<std::uint8_t>(pe.kind[k] + 1);
        return;
    }
    constexpr std::uint64_t ONES_BY_WIDTH[4] = {~std::uint64_t{0}, 0x5555555555555555ull, 0x1111111111111111ull,
                                                0x0101010101010101ull};
    const auto lb = static_cast<unsigned>(std::countr_zero(bits));
    const std::uint64_t ones = ONES_BY_WIDTH[lb];  // 1 in every field
    const std::uint64_t low = ones * ((std::uint64_t{1} << (bits - 1)) - 1);
    const std::uint64_t top = ones << (bits - 1);
    const std::uint64_t* words = chunk.words + ((column * 32) << lb >> 6);
    // The row's 32 fields lie in bits / 2 words (half a word for width 1).
    const unsigned w_lo = bits == 1 ? 0 : lo >> (6 - lb), w_hi = bits == 1 ? 0 : (hi - 1) >> (6 - lb);
    for (unsigned w = w_lo; w <= w_hi; ++w) {
        const std::uint64_t word = bits == 1 ? words[0] >> ((column & 1u) * 32) & 0xFFFFFFFFull : words[w];
        for (unsigned k = 0; k < pe.count; ++k) {
            // A field of d is zero exactly where the entry equals the index.
            const std::uint64_t d = word ^ (ones * pe.index[k]);
            std::uint64_t zero = ~(((d & low) + low) | d) & top;
            if (bits == 1) zero &= 0xFFFFFFFFull;
            const auto mark = static_cast<std::uint8_t>(pe.kind[k] + 1);
            for (; zero != 0; zero &= zero - 1) em[(w << (6 - lb)) + (static_cast<unsigned>(std::countr_zero(zero)) >> lb)] = mark;
        }
    }
}

#if defined(__x86_64__)
// The same for a whole row of a chunk packed 4 or 8 bits per entry: 4-bit entries spread to a
// byte each look their kind up in the chunk's table at once, 8-bit ones are compared with each
// emitter's index. False for the other widths.
__attribute__((target("avx2"))) bool mark_row_emitters_avx2(const LightUpdateScratch::Cached& c, std::uint32_t column,
                                                            std::uint8_t* em) {
    if (c.view.bits == 4) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.view.words + 2 * column));
        const __m128i nibble = _mm_set1_epi8(15);
        const __m128i lo = _mm_and_si128(packed, nibble), hi = _mm_and_si128(_mm_srli_epi16(packed, 4), nibble);
        const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.emitter_by_index.data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(em), _mm_shuffle_epi8(table, _mm_unpacklo_epi8(lo, hi)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(em + 16), _mm_shuffle_epi8(table, _mm_unpackhi_epi8(lo, hi)));
        return true;
    }
    if (c.view.bits == 8) {
        const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.view.words + 4 * column));
        __m256i out = _mm256_setzero_si256();
        for (unsigned k = 0; k < c.emitters.count; ++k) {
            const __m256i hit = _mm256_cmpeq_epi8(entries, _mm256_set1_epi8(static_cast<char>(c.emitters.index[k])));
            out = _mm256_blendv_epi8(out, _mm256_set1_epi8(static_cast<char>(c.emitters.kind[k] + 1)), hit);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(em), out);
        return true;
    }
    return false;
}
#endif

// Copies n entries (1 to 32) with a few fixed-size moves that may overlap, where a call to
// memcpy of a varying size would cost more than the copy.
inline void copy_entries(std::uint16_t* dst, const std::uint16_t* src, unsigned n) {
    const std::size_t bytes = 2 * std::size_t{n};
    const auto ends = [&](auto width) {
        std::memcpy(dst, src, width);
        std::memcpy(reinterpret_cast<std::uint8_t*>(dst) + bytes - width, reinterpret_cast<const std::uint8_t*>(src) + bytes - width,
                    width);
    };
    if (bytes >= 32)
        ends(std::integral_constant<std::size_t, 32>{});
    else if (bytes >= 16)
        ends(std::integral_constant<std::size_t, 16>{});
    else if (bytes >= 8)
        ends(std::integral_constant<std::size_t, 8>{});
    else if (bytes >= 4)
        ends(std::integral_constant<std::size_t, 4>{});
    else
        std::memcpy(dst, src, 2);
}

// The two chunks a row of the box runs through (null where none), looked up once per update
// for each layer and depth of chunks the box spans (at most three of each): the rows are
// loaded in no set order, and about the corner where chunks meet they change chunks at every
// other row.
static_assert(BOX_MAX_SPAN + 2 * BOX_HALF + 1 <= 2 * CHUNK_SIZE + 1 && BOX_DEPTH <= 2 * CHUNK_SIZE + 1,
              "a box spans at most three chunks along y and z");
struct RowChunks {
    std::uint32_t known = 0;  // bit 3 dy + dz
    const LightUpdateScratch::Cached* c[9][2]{};

    const LightUpdateScratch::Cached* const* of(LightUpdateScratch& s, const ChunkLightLookup& lookup, const BoxShape& b,
                                                std::int32_t y, std::int32_t z) {
        const auto k = static_cast<unsigned>(3 * (chunk_coord_of(y) - chunk_coord_of(b.origin.y)) +
                                             (chunk_coord_of(z) - chunk_coord_of(b.origin.z)));
        if ((known >> k & 1u) == 0) [[unlikely]] {
            known |= 1u << k;
            const std::int32_t ax = b.origin.x & ~(CHUNK_SIZE - 1);
            for (unsigned h = 0; h < 2; ++h) c[k][h] = resolve_chunk(s, lookup, {ax + static_cast<std::int32_t>(32 * h), y, z});
        }
        return c[k];
    }
};

// A row's levels, their starting values and its kinds from its cells. Cell i is dx = i - 16
// from the change's column; the cells within free_dx of it (when they pass light) are worked
// out, the blocking ones within show_dx show their neighbours.
void lay_row(const RowSource& r, std::int32_t free_dx, std::int32_t show_dx, std::uint8_t* pass, std::uint8_t* cells,
             std::uint8_t* kind) {
    std::memset(cells + CELLS_DARK, 0, CHANNELS * 4);
    std::memcpy(cells + CELLS_OLD_BLOCK, r.block + r.off, 64);
    std::memcpy(cells + CELLS_OLD_SKY, r.sky + r.off, 32);
    std::memcpy(cells + CELLS_EMITTER, r.emitter + r.off, 32);
    std::uint32_t free_bits = 0, show_bits = 0, solid_emitter_bits = 0;
    for (unsigned i = 0; i < 32; ++i) {
        const unsigned j = r.off + i;
        const bool in = ((r.loaded >> j) & 1u) != 0, so = ((r.solid >> j) & 1u) != 0 || !in;
        const std::int32_t dx = std::abs(static_cast<std::int32_t>(i) - BOX_HALF);
        const std::uint16_t bl = r.block[j];
        const std::uint8_t sk = r.sky[j];
        const unsigned em = r.emitter[j];
        const EmitterLight& e = EMITTER_LIGHT[em != 0 ? em - 1 : 0];
        const bool is_free = !so && dx <= free_dx;
        const bool show = in && so && dx <= show_dx;
        const bool solid_emitter = so && em != 0 && e.solid;
        free_bits |= is_free ? 1u << i : 0u;
        show_bits |= show ? 1u << i : 0u;
        solid_emitter_bits |= solid_emitter ? 1u << i : 0u;
        for (unsigned ch = 0; ch < 4; ++ch) {
            const auto o = static_cast<std::uint8_t>((bl >> (4 * ch)) & 15u);
            const std::uint8_t own = em != 0 ? e.level[ch] : 0;
            const std::uint8_t passed = so ? (solid_emitter ? own : 0) : o;
            pass[ch * LANE + PAD + i] = passed;
            cells[CELLS_WAS + ch * 32 + i] = passed;
        }
        pass[4 * LANE + PAD + i] = so ? 0 : sk;
        cells[CELLS_WAS + 4 * 32 + i] = so ? 0 : sk;
    }
    set_kind_bits(kind, KIND_FREE, free_bits);
    set_kind_bits(kind, KIND_SHOW, show_bits);
    set_kind_bits(kind, KIND_SOLID_EMITTER, solid_emitter_bits);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i load_avx2(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// By emitter kind + 1 (0: none): its level in each of the four channels, and 0xFF when solid.
constexpr std::array<std::array<std::uint8_t, 16>, 5> EMITTER_TABLES = [] {
    std::array<std::array<std::uint8_t, 16>, 5> t{};
    for (unsigned k = 0; k < EMITTER_KINDS; ++k) {
        for (unsigned ch = 0; ch < 4; ++ch) t[ch][k + 1] = EMITTER_LIGHT[k].level[ch];
        t[4][k + 1] = EMITTER_LIGHT[k].solid ? 0xFF : 0;
    }
    return t;
}();

__attribute__((target("avx2"))) inline __m256i table_avx2(const std::array<std::uint8_t, 16>& t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// 0xFF in byte i where bit i of m is set.
__attribute__((target("avx2"))) inline __m256i bytes_of_bits(std::uint32_t m) {
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)),
                                               _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                                                2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

__attribute__((target("avx2"))) inline void lay_row_avx2(const RowSource& r, std::int32_t free_dx, std::int32_t show_dx,
                                                         std::uint8_t* pass, std::uint8_t* cells, std::uint8_t* kind) {
    const __m256i dist = _mm256_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                          10, 11, 12, 13, 14, 15);
    const __m256i in = bytes_of_bits(static_cast<std::uint32_t>(r.loaded >> r.off));
    const __m256i so = _mm256_or_si256(bytes_of_bits(static_cast<std::uint32_t>(r.solid >> r.off)),
                                       _mm256_xor_si256(in, _mm256_set1_epi8(-1)));
    const __m256i is_free =
        _mm256_andnot_si256(so, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(std::max(free_dx + 1, -1))), dist));
    const __m256i show = _mm256_and_si256(
        _mm256_and_si256(in, so), _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(std::max(show_dx + 1, -1))), dist));
    const __m256i em = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.emitter + r.off));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + CELLS_EMITTER), em);
    const bool emitters = _mm256_testz_si256(em, em) == 0;
    const __m256i solid_emitter =
        emitters ? _mm256_and_si256(so, _mm256_shuffle_epi8(table_avx2(EMITTER_TABLES[4]), em)) : _mm256_setzero_si256();
    set_kind_bits(kind, KIND_FREE, static_cast<std::uint32_t>(_mm256_movemask_epi8(is_free)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(kind + KIND_FREE_BYTES), is_free);
    set_kind_bits(kind, KIND_SHOW, static_cast<std::uint32_t>(_mm256_movemask_epi8(show)));
    set_kind_bits(kind, KIND_SOLID_EMITTER, static_cast<std::uint32_t>(_mm256_movemask_epi8(solid_emitter)));
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.block + r.off));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.block + r.off + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + CELLS_OLD_BLOCK), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + CELLS_OLD_BLOCK + 32), hi);
    // The entries' low bytes (R, G) and high bytes (B, F) a byte per cell, then their nibbles.
    const __m256i low_byte = _mm256_set1_epi16(0xFF), nibble = _mm256_set1_epi8(15);
    const __m256i rg =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(lo, low_byte), _mm256_and_si256(hi, low_byte)), 0xD8);
    const __m256i bf = _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)), 0xD8);
    for (unsigned ch = 0; ch < 4; ++ch) {
        const __m256i two = ch < 2 ? rg : bf;
        const __m256i o = _mm256_and_si256((ch & 1u) == 0 ? two : _mm256_srli_epi16(two, 4), nibble);
        // Most rows hold no emitter: there a blocking cell passes nothing on.
        const __m256i passed =
            !emitters ? _mm256_andnot_si256(so, o)
                      : _mm256_blendv_epi8(o, _mm256_and_si256(_mm256_shuffle_epi8(table_avx2(EMITTER_TABLES[ch]), em), solid_emitter), so);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pass + ch * LANE + PAD), passed);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + CELLS_WAS + ch * 32), passed);
    }
    const __m256i sk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.sky + r.off));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + CELLS_OLD_SKY), sk);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pass + 4 * LANE + PAD), _mm256_andnot_si256(so, sk));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + CELLS_WAS + 4 * 32), _mm256_andnot_si256(so, sk));
    std::memset(cells + CELLS_DARK, 0, CHANNELS * 4);
}
#endif

std::uint8_t brightest_neighbour(const std::uint8_t* c) {
    constexpr auto row = static_cast<std::ptrdiff_t>(ROW_BYTES), layer = static_cast<std::ptrdiff_t>(LAYER_BYTES);
    return std::max({c[-1], c[1], c[-row], c[row], c[-layer], c[layer]});
}

// One pass over the given channels (bit ch) of a row: each worked-out cell rises to one less
// than its brightest neighbour; answers the channels in which one did.
unsigned sweep_row(std::uint8_t* pass, const std::uint8_t* kind, unsigned channels) {
    unsigned risen = 0;
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        if ((channels >> ch & 1u) == 0) continue;
        std::uint8_t any = 0;
        std::uint8_t* c = pass + ch * LANE + PAD;
        std::uint8_t out[32];
        for (unsigned i = 0; i < 32; ++i) {
            const std::uint8_t nb = brightest_neighbour(c + i);
            const auto step = static_cast<std::uint8_t>((nb > 0 ? nb - 1 : 0) & kind_byte(kind, KIND_FREE, i));
            out[i] = std::max(c[i], step);
            any |= static_cast<std::uint8_t>(out[i] ^ c[i]);
        }
        std::memcpy(c, out, 32);
        risen |= any != 0 ? 1u << ch : 0u;
    }
    return risen;
}

// A worked-out cell's own light in channel ch: its emitter's, or the open sky's (a cell that
// kept its column's top and holds sky 15 is in the open sky).
inline std::uint8_t own_level(const std::uint8_t* cells, unsigned ch, unsigned i) {
    const unsigned em = cells[CELLS_EMITTER + i];
    if (ch < 4) return em != 0 ? EMITTER_LIGHT[em - 1].level[ch] : 0;
    return cells[CELLS_WAS + 4 * 32 + i] == 15 ? 15 : 0;
}

// One pass of the clearing over a row: a worked-out cell brighter than its own light that no
// neighbour left standing passes more than its level (its light may have come only through
// cleared cells) is cleared too; answers the channels in which one was. While the clearing
// runs a row's levels hold what its standing cells pass on, 0 at the cleared ones.
unsigned clear_row(std::uint8_t* pass, std::uint8_t* cells, const std::uint8_t* kind, unsigned channels) {
    unsigned cleared = 0;
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        if ((channels >> ch & 1u) == 0) continue;
        std::uint8_t* c = pass + ch * LANE + PAD;
        const std::uint8_t* was = cells + CELLS_WAS + ch * 32;
        std::uint32_t dark = dark_of(cells, ch);
        std::uint8_t nb[32];
        for (unsigned i = 0; i < 32; ++i) nb[i] = brightest_neighbour(c + i);
        for (unsigned i = 0; i < 32; ++i) {
            if (kind_byte(kind, KIND_FREE, i) == 0 || (dark >> i & 1u) != 0 || own_level(cells, ch, i) >= was[i] ||
                nb[i] > was[i])
                continue;
            dark |= 1u << i;
            c[i] = 0;
            cleared |= 1u << ch;
        }
        set_dark(cells, ch, dark);
    }
    return cleared;
}

// Clears at once, in the channels given (bit ch) with the level `from[ch]` the changed cell
// passed on before, the worked-out cells of a row `steps` from it along y and z that may have
// been lit through it: those brighter than their own light and no brighter than it gave them
// by the shortest way. (Light that came another way stands: it is brighter.) A cell cleared
// here starts from its own light at once: the clearing passes do not read these channels, so
// the rows cleared only here need no start of their own. Answers the channels in which a cell
// was cleared.
unsigned clear_reach(std::uint8_t* pass, std::uint8_t* cells, const std::uint8_t* kind, unsigned channels,
                     const std::uint8_t* from, std::int32_t steps) {
    unsigned cleared = 0;
    const std::uint32_t free = kind_bits(kind, KIND_FREE);
    if (free == 0) return 0;
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        if ((channels >> ch & 1u) == 0 || from[ch] <= steps) continue;
        std::uint32_t dark = dark_of(cells, ch);
        const std::uint32_t before = dark;
        for (unsigned i = 0; i < 32; ++i) {
            const std::int32_t bound = from[ch] - steps - std::abs(static_cast<std::int32_t>(i) - BOX_HALF);
            const std::uint8_t was = cells[CELLS_WAS + ch * 32 + i];
            if ((free >> i & 1u) == 0 || (dark >> i & 1u) != 0 || was > bound || own_level(cells, ch, i) >= was) continue;
            dark |= 1u << i;
            pass[ch * LANE + PAD + i] = own_level(cells, ch, i);
        }
        if (dark == before) continue;
        set_dark(cells, ch, dark);
        cleared |= 1u << ch;
    }
    return cleared;
}

// After the clearing: the cleared cells start from their own light (open sky stays open), the
// others keep theirs. (The changed column's cells, which may block light, are set apart by the
// caller.)
void start_row(std::uint8_t* pass, const std::uint8_t* cells) {
    for (unsigned i = 0; i < 32; ++i) {
        const unsigned em = cells[CELLS_EMITTER + i];
        for (unsigned ch = 0; ch < CHANNELS; ++ch) {
            const std::uint8_t was = cells[CELLS_WAS + ch * 32 + i];
            const std::uint8_t own = ch < 4 ? (em != 0 ? EMITTER_LIGHT[em - 1].level[ch] : 0) : was == 15 ? 15 : 0;
            pass[ch * LANE + PAD + i] = (dark_of(cells, ch) >> i & 1u) != 0 ? own : was;
        }
    }
}

// A row's new levels: the worked-out cells' own, what a blocking cell within reach shows, and
// the page's elsewhere and in the channels not asked for (where neither the row nor a row beside
// it moved); the block light packed as the pages hold it into `packed`, the sky into `sky`. Bit
// i of the answer is set when cell i changed, bit i of `sky_changed` when its sky did.
std::uint32_t finish_row(const std::uint8_t* pass, const std::uint8_t* cells, const std::uint8_t* kind, unsigned channels,
                         std::uint8_t* sky, std::uint16_t* packed, std::uint32_t& sky_changed) {
    std::uint32_t changed = 0;
    sky_changed = 0;
    std::memcpy(packed, cells + CELLS_OLD_BLOCK, 64);
    std::memcpy(sky, cells + CELLS_OLD_SKY, 32);
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        if ((channels >> ch & 1u) == 0) continue;
        const std::uint8_t* c = pass + ch * LANE + PAD;
        const std::uint8_t keep = ch < 4 ? 0xFF : 0;  // a solid emitter keeps its block light, not its sky
        for (unsigned i = 0; i < 32; ++i) {
            const std::uint8_t was = old_level(cells, ch, i);
            const std::uint8_t own_mask = kind_byte(kind, KIND_FREE, i) | (kind_byte(kind, KIND_SOLID_EMITTER, i) & keep);
            const std::uint8_t shown = kind_byte(kind, KIND_SHOW, i) != 0 ? brightest_neighbour(c + i) : was;
            const auto v = static_cast<std::uint8_t>((c[i] & own_mask) | (shown & ~own_mask));
            if (v == was) continue;
            changed |= 1u << i;
            if (ch == 4) {
                sky_changed |= 1u << i;
                sky[i] = v;
            } else {
                packed[i] = static_cast<std::uint16_t>((packed[i] & ~(15u << (4 * ch))) | unsigned{v} << (4 * ch));
            }
        }
    }
    return changed;
}

#if defined(__x86_64__)
// The same passes, 32 cells at a time. Along the row a pass steps on in registers until the
// row settles, so that a row swept is settled along x.
__attribute__((target("avx2"))) inline __m256i brightest_neighbour_avx2(const std::uint8_t* c) {
    constexpr auto row = static_cast<std::ptrdiff_t>(ROW_BYTES), layer = static_cast<std::ptrdiff_t>(LAYER_BYTES);
    const __m256i xm = load_avx2(c - 1), xp = load_avx2(c + 1), zm = load_avx2(c - row), zp = load_avx2(c + row);
    const __m256i ym = load_avx2(c - layer), yp = load_avx2(c + layer);
    return _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(xm, xp), _mm256_max_epu8(zm, zp)), _mm256_max_epu8(ym, yp));
}

__attribute__((target("avx2"))) inline unsigned sweep_row_avx2(std::uint8_t* pass, const std::uint8_t* kind, unsigned channels) {
    const __m256i free = load_avx2(kind + KIND_FREE_BYTES);
    const __m256i one = _mm256_set1_epi8(1);
    unsigned risen = 0;
    for (unsigned left = channels; left != 0; left &= left - 1) {
        const auto ch = static_cast<unsigned>(std::countr_zero(left));
        std::uint8_t* c = pass + ch * LANE + PAD;
        const __m256i v = load_avx2(c);
        const __m256i step = _mm256_and_si256(_mm256_subs_epu8(brightest_neighbour_avx2(c), one), free);
        __m256i n = _mm256_max_epu8(v, step);
        for (;;) {
            const __m256i from_left = _mm256_alignr_epi8(n, _mm256_permute2x128_si256(n, n, 0x08), 15);
            const __m256i from_right = _mm256_alignr_epi8(_mm256_permute2x128_si256(n, n, 0x81), n, 1);
            const __m256i m =
                _mm256_max_epu8(n, _mm256_and_si256(_mm256_subs_epu8(_mm256_max_epu8(from_left, from_right), one), free));
            const __m256i rose = _mm256_xor_si256(m, n);
            if (_mm256_testz_si256(rose, rose) != 0) break;
            n = m;
        }
        const __m256i diff = _mm256_xor_si256(n, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c), n);
        risen |= _mm256_testz_si256(diff, diff) == 0 ? 1u << ch : 0u;
    }
    return risen;
}

// The row's 32 bytes in the other order.
__attribute__((target("avx2"))) inline __m256i turned_avx2(__m256i v) {
    const __m256i back = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                          6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, back), 0x4E);
}

__attribute__((target("avx2"))) inline unsigned clear_row_avx2(std::uint8_t* pass, std::uint8_t* cells, const std::uint8_t* kind,
                                                               unsigned channels, std::uint32_t* cleared_bits) {
    constexpr auto row = static_cast<std::ptrdiff_t>(ROW_BYTES), layer = static_cast<std::ptrdiff_t>(LAYER_BYTES);
    const __m256i free = load_avx2(kind + KIND_FREE_BYTES), em = load_avx2(cells + CELLS_EMITTER);
    unsigned cleared = 0;
    for (unsigned left = channels; left != 0; left &= left - 1) {
        const auto ch = static_cast<unsigned>(std::countr_zero(left));
        std::uint8_t* c = pass + ch * LANE + PAD;
        const std::uint32_t dark = dark_of(cells, ch);
        const __m256i was = load_avx2(cells + CELLS_WAS + ch * 32), d = bytes_of_bits(dark);
        const __m256i own = ch < 4 ? _mm256_shuffle_epi8(table_avx2(EMITTER_TABLES[ch]), em)
                                   : _mm256_and_si256(_mm256_cmpeq_epi8(was, _mm256_set1_epi8(15)), _mm256_set1_epi8(15));
        // The cells that may lose their light: worked out, standing, brighter than their own,
        // and given no more than their level by the rows beside.
        const __m256i brighter = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(own, was), own), _mm256_set1_epi8(-1));
        const __m256i may = _mm256_andnot_si256(d, _mm256_and_si256(free, brighter));
        if (_mm256_testz_si256(may, may) != 0) continue;
        const __m256i beside = _mm256_max_epu8(_mm256_max_epu8(load_avx2(c - row), load_avx2(c + row)),
                                               _mm256_max_epu8(load_avx2(c - layer), load_avx2(c + layer)));
        const __m256i open = _mm256_and_si256(may, _mm256_cmpeq_epi8(_mm256_max_epu8(beside, was), was));
        if (_mm256_testz_si256(open, open) != 0) continue;
        // Along the row at once: such a cell stands when its neighbour on a side passes on more
        // than it holds and itself stands, by a chain of such cells from one that does not lose
        // its light. The chains are the carries of a sum of the cells' bits (for the side above
        // in x, of the row turned round).
        const __m256i mo = load_avx2(c);
        const __m256i from_left = _mm256_alignr_epi8(mo, _mm256_permute2x128_si256(mo, mo, 0x08), 15);
        const __m256i from_right = _mm256_alignr_epi8(_mm256_permute2x128_si256(mo, mo, 0x81), mo, 1);
        const auto chain = [](std::uint32_t passes, std::uint32_t open_bits) {
            const std::uint64_t g = passes & ~(open_bits << 1), p = passes;
            return static_cast<std::uint32_t>(((g + p) ^ g ^ p) >> 1);
        };
        const auto open_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(open));
        const std::uint32_t left_stands =
            chain(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(from_left, was))), open_bits);
        const std::uint32_t right_stands_turned =
            chain(static_cast<std::uint32_t>(_mm256_movemask_epi8(turned_avx2(_mm256_cmpgt_epi8(from_right, was)))),
                  static_cast<std::uint32_t>(_mm256_movemask_epi8(turned_avx2(open))));
        const std::uint32_t right_stands =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(turned_avx2(bytes_of_bits(right_stands_turned))));
        const std::uint32_t gone = open_bits & ~left_stands & ~right_stands;
        if (gone == 0) continue;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c), _mm256_andnot_si256(bytes_of_bits(gone), mo));
        cleared |= 1u << ch;
        cleared_bits[ch] = gone;
        set_dark(cells, ch, dark | gone);
    }
    return cleared;
}

__attribute__((target("avx2"))) inline unsigned clear_reach_avx2(std::uint8_t* pass, std::uint8_t* cells, const std::uint8_t* kind,
                                                                 unsigned channels, const std::uint8_t* from, std::int32_t steps) {
    const std::uint32_t free_bits = kind_bits(kind, KIND_FREE);
    if (free_bits == 0) return 0;
    const __m256i dist = _mm256_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                          10, 11, 12, 13, 14, 15);
    const __m256i free = load_avx2(kind + KIND_FREE_BYTES), em = load_avx2(cells + CELLS_EMITTER);
    unsigned cleared = 0;
    for (unsigned left = channels; left != 0; left &= left - 1) {
        const auto ch = static_cast<unsigned>(std::countr_zero(left));
        if (from[ch] <= steps) continue;
        const std::uint32_t dark = dark_of(cells, ch);
        const __m256i was = load_avx2(cells + CELLS_WAS + ch * 32);
        const __m256i own = ch < 4 ? _mm256_shuffle_epi8(table_avx2(EMITTER_TABLES[ch]), em)
                                   : _mm256_and_si256(_mm256_cmpeq_epi8(was, _mm256_set1_epi8(15)), _mm256_set1_epi8(15));
        const __m256i bound = _mm256_subs_epu8(_mm256_set1_epi8(static_cast<char>(from[ch] - steps)), dist);
        const __m256i within = _mm256_cmpeq_epi8(_mm256_max_epu8(was, bound), bound);
        const __m256i brighter = _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(own, was), own), _mm256_set1_epi8(-1));
        const std::uint32_t gone =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(free, within), brighter))) & ~dark;
        if (gone == 0) continue;
        std::uint8_t* c = pass + ch * LANE + PAD;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c), _mm256_blendv_epi8(load_avx2(c), own, bytes_of_bits(gone)));
        set_dark(cells, ch, dark | gone);
        cleared |= 1u << ch;
    }
    return cleared;
}

// By row beside (the steps of `beside`), the channels (of those given) in which a row that rose
// can raise a worked-out cell there: where one less than its level passes that cell's.
__attribute__((target("avx2"))) inline void rise_reaches_avx2(const std::uint8_t* from, const std::uint8_t* from_kind,
                                                              const std::int32_t (&beside)[4], unsigned channels,
                                                              unsigned (&out)[4]) {
    __m256i free[4];
    for (unsigned k = 0; k < 4; ++k) {
        out[k] = 0;
        free[k] = load_avx2(from_kind + static_cast<std::ptrdiff_t>(beside[k]) * static_cast<std::ptrdiff_t>(KIND_BYTES) +
                            KIND_FREE_BYTES);
    }
    const __m256i one = _mm256_set1_epi8(1);
    for (unsigned left = channels; left != 0; left &= left - 1) {
        const auto ch = static_cast<unsigned>(std::countr_zero(left));
        const __m256i step = _mm256_subs_epu8(load_avx2(from + ch * LANE + PAD), one);
        for (unsigned k = 0; k < 4; ++k) {
            const std::uint8_t* to = from + static_cast<std::ptrdiff_t>(beside[k]) * static_cast<std::ptrdiff_t>(ROW_BYTES);
            const __m256i up = _mm256_and_si256(_mm256_cmpgt_epi8(step, load_avx2(to + ch * LANE + PAD)), free[k]);
            out[k] |= _mm256_testz_si256(up, up) == 0 ? 1u << ch : 0u;
        }
    }
}

// The channels in which a cell just cleared in a row (bits `cleared_bits` by channel) may have
// lit the standing worked-out cell beside it in row `to`: it passed on more than that cell holds.
__attribute__((target("avx2"))) inline unsigned loss_reaches_avx2(const std::uint8_t* from_cells, const std::uint8_t* to_cells,
                                                                  const std::uint8_t* to_kind, const std::uint32_t* cleared_bits,
                                                                  unsigned channels) {
    const std::uint32_t free = kind_bits(to_kind, KIND_FREE);
    unsigned out = 0;
    for (unsigned left = channels; left != 0; left &= left - 1) {
        const auto ch = static_cast<unsigned>(std::countr_zero(left));
        const std::uint32_t m = cleared_bits[ch] & free & ~dark_of(to_cells, ch);
        if (m == 0) continue;
        const __m256i more = _mm256_cmpgt_epi8(load_avx2(from_cells + CELLS_WAS + ch * 32), load_avx2(to_cells + CELLS_WAS + ch * 32));
        out |= (static_cast<std::uint32_t>(_mm256_movemask_epi8(more)) & m) != 0 ? 1u << ch : 0u;
    }
    return out;
}

__attribute__((target("avx2"))) inline void start_row_avx2(std::uint8_t* pass, const std::uint8_t* cells) {
    const __m256i em = load_avx2(cells + CELLS_EMITTER), fifteen = _mm256_set1_epi8(15);
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        const std::uint32_t dark = dark_of(cells, ch);
        if (dark == 0) continue;  // the row holds its levels as they were there
        const __m256i was = load_avx2(cells + CELLS_WAS + ch * 32);
        const __m256i own = ch < 4 ? _mm256_shuffle_epi8(table_avx2(EMITTER_TABLES[ch]), em)
                                   : _mm256_and_si256(_mm256_cmpeq_epi8(was, fifteen), fifteen);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pass + ch * LANE + PAD), _mm256_blendv_epi8(was, own, bytes_of_bits(dark)));
    }
}

__attribute__((target("avx2"))) inline std::uint32_t finish_row_avx2(const std::uint8_t* pass, const std::uint8_t* cells,
                                                                    const std::uint8_t* kind, unsigned channels,
                                                                    std::uint8_t* sky, std::uint16_t* packed,
                                                                    std::uint32_t& sky_changed) {
    const __m256i free = load_avx2(kind + KIND_FREE_BYTES), show = bytes_of_bits(kind_bits(kind, KIND_SHOW));
    const __m256i own_block = _mm256_or_si256(free, bytes_of_bits(kind_bits(kind, KIND_SOLID_EMITTER)));
    std::uint32_t changed = 0;
    sky_changed = 0;
    const __m256i old_lo = load_avx2(cells + CELLS_OLD_BLOCK), old_hi = load_avx2(cells + CELLS_OLD_BLOCK + 32);
    if ((channels & 15u) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed), old_lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 16), old_hi);
    } else {
        // The channels asked for, worked out where a cell takes its own light or shows its
        // neighbours' (0 elsewhere), packed, then laid over the page's levels there.
        __m256i now[4];
        std::uint16_t nibbles = 0;
        for (unsigned ch = 0; ch < 4; ++ch) {
            if ((channels >> ch & 1u) == 0) {
                now[ch] = _mm256_setzero_si256();
                continue;
            }
            nibbles = static_cast<std::uint16_t>(nibbles | 15u << (4 * ch));
            const std::uint8_t* c = pass + ch * LANE + PAD;
            now[ch] = _mm256_blendv_epi8(_mm256_and_si256(brightest_neighbour_avx2(c), show), load_avx2(c), own_block);
        }
        const __m256i rg = _mm256_or_si256(now[0], _mm256_slli_epi16(now[1], 4));
        const __m256i bf = _mm256_or_si256(now[2], _mm256_slli_epi16(now[3], 4));
        const __m256i a = _mm256_permute4x64_epi64(rg, 0xD8), c = _mm256_permute4x64_epi64(bf, 0xD8);
        const __m256i take = _mm256_or_si256(own_block, show);
        const __m256i nib = _mm256_set1_epi16(static_cast<short>(nibbles));
        const __m256i m_lo = _mm256_and_si256(_mm256_cvtepi8_epi16(_mm256_castsi256_si128(take)), nib);
        const __m256i m_hi = _mm256_and_si256(_mm256_cvtepi8_epi16(_mm256_extracti128_si256(take, 1)), nib);
        const __m256i new_lo = _mm256_xor_si256(old_lo, _mm256_and_si256(_mm256_xor_si256(old_lo, _mm256_unpacklo_epi8(a, c)), m_lo));
        const __m256i new_hi = _mm256_xor_si256(old_hi, _mm256_and_si256(_mm256_xor_si256(old_hi, _mm256_unpackhi_epi8(a, c)), m_hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed), new_lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 16), new_hi);
        const __m256i same = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(_mm256_cmpeq_epi16(new_lo, old_lo), _mm256_cmpeq_epi16(new_hi, old_hi)), 0xD8);
        changed = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(same));
    }
    if ((channels >> 4 & 1u) != 0) {
        const std::uint8_t* c = pass + 4 * LANE + PAD;
        const __m256i was = load_avx2(cells + CELLS_OLD_SKY);
        const __m256i v = _mm256_blendv_epi8(_mm256_blendv_epi8(was, brightest_neighbour_avx2(c), show), load_avx2(c), free);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sky), v);
        sky_changed = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, was)));
        changed |= sky_changed;
    }
    return changed;
}
#endif

// The box's driver twice: as any processor runs it, and built for AVX2 as a whole (its lambdas
// too, which a target attribute on the enclosing function does not reach), so that the AVX2 row
// kernels inline into its loops.
namespace box_any {
#include "voxel_core/light/light_box_body.inl"
}  // namespace box_any

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace box_avx2 {
#include "voxel_core/light/light_box_body.inl"
}  // namespace box_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) void box_update_avx2(LightUpdateScratch& s, const ChunkLightLookup& lookup,
                                                     const BoxShape& b, LightUpdateStats& st) {
    box_avx2::box_update_body<true>(s, lookup, b, st);
}
#endif

void box_update(LightUpdateScratch& s, const ChunkLightLookup& lookup, const BoxShape& b, LightUpdateStats& st) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !s.without_avx2) {
        box_update_avx2(s, lookup, b, st);
        return;
    }
#endif
    box_any::box_update_body<false>(s, lookup, b, st);
}

}  // namespace

LightUpdateStats update_light_after_change(LightUpdateScratch& s, const ChunkLightLookup& chunks,
                                           const BlockChange& change) {
    LightUpdateStats st;
    const BlockPos p = change.pos;
    s.centre = {chunk_coord_of(p.x), chunk_coord_of(p.y), chunk_coord_of(p.z)};
    // A new epoch forgets every slot without writing to each.
    if (++s.chunks_epoch == 0) {
        for (auto& c : s.chunks) c.resolved = 0;
        s.chunks_epoch = 1;
    }
    // The part of its column that enters or leaves the open sky. (Only the layers an update
    // can reach; a top far outside them, such as one of a column not known yet, ends there.)
    const std::int32_t reach_lo = (s.centre.y - UPDATE_LAYERS) * CHUNK_SIZE;
    const std::int32_t reach_hi = (s.centre.y + UPDATE_LAYERS + 1) * CHUNK_SIZE;
    const std::int32_t lo = std::clamp(std::min(change.old_top, change.new_top), reach_lo, reach_hi);
    const std::int32_t hi = std::clamp(std::max(change.old_top, change.new_top), reach_lo, reach_hi);
    s.runs.clear();
    const LightUpdateScratch::Cached* at = resolve_chunk(s, chunks, p);
    if (at == nullptr) return st;
    // The changed cells: the block and the part of its column that enters or leaves the open sky.
    const std::int32_t col_lo = lo < hi ? std::min(lo, p.y) : p.y, col_hi = lo < hi ? std::max(hi - 1, p.y) : p.y;
    // A light source placed or taken away changes a whole field of light around it, which the
    // sweeps over the box relight for less than the walks; a block that only lets light through
    // or stops it mostly changes a few cells beside it, which the walks reach for less.
    const bool source = is_emitter_id(change.was) || is_emitter_id(at->light->chunk->block_at(local_pos_of(p)));
    if (source && col_hi - col_lo <= BOX_MAX_SPAN) {
        const BoxShape b{{p.x - BOX_HALF, col_lo - BOX_HALF, p.z - BOX_HALF}, col_lo, col_hi,
                         col_hi - col_lo + 2 * BOX_HALF + 1, change.new_top, p.x, p.z, p.y, change.was};
        st.swept = true;
        box_update(s, chunks, b, st);
        return st;
    }
    Volume v(s, chunks);
    v.place(p.x, p.z, lo < hi ? std::min(lo, p.y) : p.y, lo < hi ? std::max(hi - 1, p.y) : p.y);
    const std::uint32_t at_p = v.index(p);
    const Lanes was_p = v.get(at_p);
    if ((was_p & OUTSIDE) != 0) return st;
    s.removal.clear();
    s.sources.clear();
    s.refill.clear();
    s.dimmed.clear();
    s.changed_cells.clear();

    // The block itself: all its light goes, and comes back from its new state and its neighbours.
    {
        Lanes old = 0;
        if (!block_is_solid(change.was)) {
            old = was_p & LEVELS;
        } else if (is_emitter_id(change.was) && EMITTER_LIGHT[change.was - FIRST_EMITTER_ID].solid) {
            old = was_p & BLOCK_LANES;
        }
        v.set(at_p, 0);
        if (old != 0) s.removal.push_back({at_p, old});
        v.mark(at_p, DIMMED);
        s.dimmed.push_back(at_p);
        s.changed_cells.push_back(at_p);
    }
    // The column's cells that entered or left the open sky: their sky light alone.
    for (std::int32_t y = lo; y < hi; ++y) {
        const std::uint32_t i = v.index({p.x, y, p.z});
        const Lanes w = v.get(i);
        if (y == p.y || (w & OUTSIDE) != 0) continue;
        const Lanes old = level_of(w) & SKY_LANE;
        v.set(i, w & LEVELS & ~SKY_LANE);
        if (old != 0) s.removal.push_back({i, old});
        if ((w & SOLID) != 0 && v.mark(i, DIMMED)) s.dimmed.push_back(i);
        s.changed_cells.push_back(i);
    }
    removal_pass(s, v, st);

    for (const std::uint32_t c : s.changed_cells) {
        const Lanes w = v.get(c);
        const bool solid = (w & SOLID) != 0;
        Lanes src = 0;
        if (!solid && v.world_y(c) >= change.new_top) src |= Lanes{15} << 32;
        if (c == at_p && (w & EMITTER) != 0) src |= emitter_lanes(w);
        if (src != 0) s.sources.push_back({c, src});
        if (!solid)
            for (const std::int32_t d : STEPS.d) {
                const std::uint32_t j = c + static_cast<std::uint32_t>(d);
                if ((v.get(j) & OUTSIDE) == 0 && v.mark(j, QUEUED)) s.refill.push_back(j);
            }
    }
    refill_pass(s, v, st);

    for (const std::uint32_t c : s.dimmed) {
        const Lanes w = v.get(c);
        if ((w & SOLID) == 0) continue;
        Lanes shown = 0;
        for (const std::int32_t d : STEPS.d) {
            const Lanes n = v.get(c + static_cast<std::uint32_t>(d));
            if ((n & OUTSIDE) == 0) shown = lanes_max(shown, level_of(n));
        }
        v.set(c, (w & SOLID_EMITTER) != 0 ? (w & BLOCK_LANES) | (shown & SKY_LANE) : shown);
    }
    st.changed = v.write_back();
    return st;
}

void updated_runs(const LightUpdateScratch& s, std::vector<UpdatedRun>& out) { out.assign(s.runs.begin(), s.runs.end()); }

}  // namespace voxel_core::light
