#include "voxel_core/fluid/surface/kernel.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include <time.h>

#include "engine/tasks.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/surface/head.hpp"

namespace voxel_core::fluid::surface {

namespace {

// A tile is a chunk's columns, column lx + lz * CHUNK_SIZE; LAST is the last row or column.
constexpr std::uint32_t LAST = CHUNK_SIZE - 1;

constexpr std::int64_t sign(std::int64_t v) { return (v > 0) - (v < 0); }
constexpr std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

// Wrapping i32 arithmetic through unsigned values.
constexpr std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }
constexpr std::uint32_t bits_of(std::int32_t v) { return static_cast<std::uint32_t>(v); }
// max(-v, 0), the negation of the smallest i32 counting 0.
constexpr std::uint32_t pos_neg(std::int32_t v) {
    return v == std::numeric_limits<std::int32_t>::min() || v >= 0 ? 0u : bits_of(-v);
}
constexpr std::uint32_t pos(std::int32_t v) { return v > 0 ? bits_of(v) : 0u; }

std::int64_t plain_trial(std::int32_t head_a, std::int32_t head_b, std::int64_t b) {
    const std::int64_t h = std::clamp<std::int64_t>(static_cast<std::int64_t>(head_a) - head_b, -4096, 4096);
    const std::int64_t mag = abs64(b);
    const std::int64_t friction = std::min(std::max<std::int64_t>(mag >> 7, 1), mag);
    const std::int64_t kept = b - sign(b) * friction;
    const std::uint32_t push = (static_cast<std::uint32_t>(abs64(h)) * 157u) >> 12;
    return kept + sign(h) * static_cast<std::int64_t>(push);
}

std::int64_t river_trial(const SurfaceTile& a, std::uint32_t i, const SurfaceTile& b, std::uint32_t j,
                         std::int64_t prev, Axis axis) {
    const std::int64_t l = a.river->level[i];
    const std::int64_t m = b.river->level[j];
    const std::int64_t o = (*a.head)[i];
    const std::int64_t u = (*b.head)[j];
    const auto& tg = a.river->target[i];
    const std::int64_t t = axis == Axis::X ? tg.first : tg.second;
    std::int64_t w = o;
    std::int64_t v = u;
    if (l > m) w = o - std::max<std::int64_t>(4096 - abs64(u - m), 0) * (l - m) / 4096;
    if (m > l) v = u - std::max<std::int64_t>(4096 - abs64(o - l), 0) * (m - l) / 4096;
    const std::int64_t drop = std::clamp<std::int64_t>(w - v, -4096, 4096);
    const std::int64_t lo = std::min<std::int64_t>(t, 0);
    const std::int64_t hi = std::max<std::int64_t>(t, 0);
    const std::int64_t band = std::clamp(prev, lo, hi);
    std::int64_t kept = prev;
    if (prev != band) {
        const std::int64_t e = abs64(prev - band);
        const std::int64_t shifted = static_cast<std::int64_t>(static_cast<std::uint32_t>(e) >> 7);
        kept = prev - sign(prev - band) * std::min(std::max<std::int64_t>(shifted, 1), e);
    }
    const bool b_upstream = w < v;
    const SurfaceTile& up = b_upstream ? b : a;
    const std::uint32_t uc = b_upstream ? j : i;
    const std::int64_t depth = static_cast<std::int64_t>((*up.head)[uc]) - 4096 * (static_cast<std::int64_t>((*up.floor)[uc]) + 1);
    const std::int64_t g = std::clamp<std::int64_t>(depth, 4096, 32768);
    const std::int64_t trial = kept + sign(drop) * ((abs64(drop) * g * 157 + 8388608) >> 24);
    fluid_check(trial >= std::numeric_limits<std::int32_t>::min() && trial <= std::numeric_limits<std::int32_t>::max(),
                "a face flow fits i32");
    return trial;
}

std::int32_t clamp_flow(std::int64_t v, const GhostEntry& g) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, g.min_flow, g.max_flow)); }

}  // namespace

std::int32_t face_flow(const SurfaceTile& a, std::uint32_t i, const SurfaceTile& b, std::uint32_t j,
                       std::int32_t previous, Axis axis) {
    const bool a_live = a.is_live(i);
    const bool a_ghost = a.is_ghost(i);
    const bool b_live = b.is_live(j);
    const bool b_ghost = b.is_ghost(j);
    if (!((a_live && (b_live || b_ghost)) || (a_ghost && b_live))) return 0;
    const std::int16_t lo = std::max((*a.floor)[i], (*b.floor)[j]);
    const std::int16_t hi = std::min((*a.ceiling)[i], (*b.ceiling)[j]);
    if (!(lo + 1 < hi)) return 0;
    const bool river = a.is_river(i) && b.is_river(j);
    const std::int64_t trial = river ? river_trial(a, i, b, j, previous, axis) : plain_trial((*a.head)[i], (*b.head)[j], previous);
    if (a_ghost) return clamp_flow(trial, a.ghost_entry(i));
    if (b_ghost) return static_cast<std::int32_t>(-static_cast<std::int64_t>(clamp_flow(-trial, b.ghost_entry(j))));
    return static_cast<std::int32_t>(trial);
}

namespace {

// The plain rule for a face between two live columns, the common case inside a tile: the same
// values as plain_trial, in wrapping 32-bit arithmetic without branches so that rows vectorise.
inline std::int32_t plain_face(std::int32_t head_a, std::int32_t head_b, std::int16_t floor_a, std::int16_t floor_b,
                               std::int16_t ceil_a, std::int16_t ceil_b, std::int32_t previous) {
    const std::int32_t h = std::clamp(head_a - head_b, -4096, 4096);
    const std::uint32_t mag = previous < 0 ? 0u - bits_of(previous) : bits_of(previous);
    const std::uint32_t friction = std::min(std::max(mag >> 7, 1u), mag);
    const std::uint32_t kept = previous < 0 ? bits_of(previous) + friction : bits_of(previous) - friction;
    const std::uint32_t push = (static_cast<std::uint32_t>(h < 0 ? -h : h) * 157u) >> 12;
    const std::uint32_t trial = h < 0 ? kept - push : kept + push;
    const bool open = std::max(floor_a, floor_b) + 1 < std::min(ceil_a, ceil_b);
    return open ? wrap(trial) : 0;
}

// face_flow with its common case, two live columns with no ghost and no river face between
// them, taken inline.
inline std::int32_t near_face_flow(const SurfaceTile& a, std::uint32_t i, const SurfaceTile& b, std::uint32_t j,
                                   std::int32_t previous, Axis axis) {
    if (a.is_live(i) && b.is_live(j) && !a.is_ghost(i) && !b.is_ghost(j) && !(a.is_river(i) && b.is_river(j))) {
        return plain_face((*a.head)[i], (*b.head)[j], (*a.floor)[i], (*b.floor)[j], (*a.ceiling)[i], (*b.ceiling)[j], previous);
    }
    return face_flow(a, i, b, j, previous, axis);
}

[[gnu::always_inline]] inline void pass1_body(const std::vector<SurfaceTile>& tiles, SurfaceJob& job, SurfaceStep& step, std::uint32_t k) {
    const SurfaceTile& t = tiles[k];
    const std::uint32_t e = t.neighbours[0];
    const std::uint32_t w = t.neighbours[1];
    const std::uint32_t s = t.neighbours[2];
    const std::uint32_t n = t.neighbours[3];
    std::int32_t* const tx = step.next_flow_x->data();
    std::int32_t* const tz = step.next_flow_z->data();
    const std::int32_t* const fx = t.flow_x->data();
    const std::int32_t* const fz = t.flow_z->data();
    const std::int32_t* const head = t.head->data();
    const std::int16_t* const floor = t.floor->data();
    const std::int16_t* const ceiling = t.ceiling->data();
    // Rows whose columns are all live, with no ghost and no river, take the plain rule directly.
    const bool plain_tile = !t.river;
    const auto full_row = [&](std::uint32_t lz) { return plain_tile && t.live[lz] == ~0u && t.ghost[lz] == 0; };
    bool full_tile = plain_tile;
    for (std::uint32_t lz = 0; lz < CHUNK_SIZE; ++lz) full_tile = full_tile && full_row(lz);
    if (full_tile) {
        // One run over the whole tile, so the loops keep their full width: the x face of each
        // row's last column, computed here across to the next row, is the border's, set below.
        for (std::uint32_t c = 0; c < TILE_COLUMNS - 1; ++c) {
            tx[c] = plain_face(head[c], head[c + 1], floor[c], floor[c + 1], ceiling[c], ceiling[c + 1], fx[c]);
        }
        for (std::uint32_t c = 0; c < TILE_COLUMNS - CHUNK_SIZE; ++c) {
            tz[c] = plain_face(head[c], head[c + CHUNK_SIZE], floor[c], floor[c + CHUNK_SIZE], ceiling[c], ceiling[c + CHUNK_SIZE], fz[c]);
        }
        for (std::uint32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
            const std::uint32_t last = column_index(LAST, lz);
            tx[last] = e != NO_TILE ? near_face_flow(t, last, tiles[e], last - LAST, fx[last], Axis::X) : 0;
        }
        for (std::uint32_t c = LAST * CHUNK_SIZE; c < TILE_COLUMNS; ++c) {
            tz[c] = s != NO_TILE ? near_face_flow(t, c, tiles[s], c - LAST * CHUNK_SIZE, fz[c], Axis::Z) : 0;
        }
    }
    for (std::uint32_t lz = 0; lz < CHUNK_SIZE && !full_tile; ++lz) {
        const std::uint32_t row = column_index(0, lz);
        if (full_row(lz)) {
            for (std::uint32_t c = row; c < row + LAST; ++c) {
                tx[c] = plain_face(head[c], head[c + 1], floor[c], floor[c + 1], ceiling[c], ceiling[c + 1], fx[c]);
            }
        } else {
            for (std::uint32_t c = row; c < row + LAST; ++c) tx[c] = face_flow(t, c, t, c + 1, fx[c], Axis::X);
        }
        const std::uint32_t last = row + LAST;
        tx[last] = e != NO_TILE ? near_face_flow(t, last, tiles[e], last - LAST, fx[last], Axis::X) : 0;
        if (lz < LAST) {
            if (full_row(lz) && full_row(lz + 1)) {
                for (std::uint32_t c = row; c < row + CHUNK_SIZE; ++c) {
                    tz[c] = plain_face(head[c], head[c + CHUNK_SIZE], floor[c], floor[c + CHUNK_SIZE], ceiling[c],
                                       ceiling[c + CHUNK_SIZE], fz[c]);
                }
            } else {
                for (std::uint32_t c = row; c < row + CHUNK_SIZE; ++c) tz[c] = face_flow(t, c, t, c + CHUNK_SIZE, fz[c], Axis::Z);
            }
        } else {
            for (std::uint32_t c = row; c < row + CHUNK_SIZE; ++c) {
                tz[c] = s != NO_TILE ? near_face_flow(t, c, tiles[s], c - LAST * CHUNK_SIZE, fz[c], Axis::Z) : 0;
            }
        }
    }
    for (std::uint32_t r = 0; r < CHUNK_SIZE; ++r) {
        job.east_trial[r] = tx[column_index(LAST, r)];
        job.south_trial[r] = tz[column_index(r, LAST)];
        if (w != NO_TILE) {
            const SurfaceTile& wt = tiles[w];
            job.west_in[r] = near_face_flow(wt, column_index(LAST, r), t, column_index(0, r), (*wt.flow_x)[column_index(LAST, r)], Axis::X);
        } else {
            job.west_in[r] = 0;
        }
        if (n != NO_TILE) {
            const SurfaceTile& nt = tiles[n];
            job.north_in[r] = near_face_flow(nt, column_index(r, LAST), t, r, (*nt.flow_z)[column_index(r, LAST)], Axis::Z);
        } else {
            job.north_in[r] = 0;
        }
    }
    // Each column's outflow in one run over the tile after the first row, whose north is the
    // tile's north border; the first column of each row, whose west is the west border, after.
    std::int32_t* const out = job.outflow->data();
    for (std::uint32_t c = 1; c < CHUNK_SIZE; ++c) {
        out[c] = wrap(pos(tx[c]) + pos(tz[c]) + pos_neg(tx[c - 1]) + pos_neg(job.north_in[c]));
    }
    for (std::uint32_t c = CHUNK_SIZE; c < TILE_COLUMNS; ++c) {
        out[c] = wrap(pos(tx[c]) + pos(tz[c]) + pos_neg(tx[c - 1]) + pos_neg(tz[c - CHUNK_SIZE]));
    }
    for (std::uint32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        const std::uint32_t row = column_index(0, lz);
        const std::int32_t north = lz > 0 ? tz[row - CHUNK_SIZE] : job.north_in[0];
        out[row] = wrap(pos(tx[row]) + pos(tz[row]) + pos_neg(job.west_in[lz]) + pos_neg(north));
    }
}

// e limited by the outflow of its source column when the source would give more than it holds.
std::int32_t limited(std::int32_t e, const SurfaceTile& src, const SurfaceJob& src_job, std::uint32_t sc) {
    if (e == 0) return 0;
    const std::int32_t out = (*src_job.outflow)[sc];
    const std::int32_t mass = (*src.mass)[sc];
    if (src.is_live(sc) && out > mass) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(mass) * e / out);
    }
    return e;
}

}  // namespace

namespace {

// The flow across a border face after pass 2's limit, taken inline by the pass.
inline std::int32_t border_flow_at(const KernelRun& run, std::uint32_t k, Axis axis, std::uint32_t c, bool present,
                                   std::uint32_t n, std::uint32_t cn) {
    if (!present) return 0;
    const auto& jobs = *run.jobs;
    const auto& tiles = *run.tiles;
    const SurfaceJob& jk = jobs[k];
    const SurfaceJob& jn = jobs[n];
    if (jk.deferred != 0 || jn.deferred != 0) return 0;
    if (jk.active == 0 || jn.active == 0) return axis == Axis::X ? (*tiles[k].flow_x)[c] : (*tiles[k].flow_z)[c];
    // c is a column on k's east (x) or south (z) border.
    const std::int32_t e = axis == Axis::X ? jk.east_trial[c >> CHUNK_SHIFT] : jk.south_trial[c & LAST];
    if (e == 0) return 0;
    return e > 0 ? limited(e, tiles[k], jk, c) : limited(e, tiles[n], jn, cn);
}

}  // namespace

std::int32_t border_flow(const KernelRun& run, std::uint32_t k, Axis axis, std::uint32_t c, bool present,
                         std::uint32_t n, std::uint32_t cn) {
    return border_flow_at(run, k, axis, c, present, n, cn);
}

namespace {

// e limited by its source column's outflow when that exceeds the source's mass; the interior
// form of `limited` over raw arrays.
inline std::int32_t limit_inside(std::int32_t e, std::uint32_t src, const ColumnBits& live, const std::int32_t* mass,
                                 const std::int32_t* out) {
    if (e != 0 && bit_of(live, src) && out[src] > mass[src]) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(mass[src]) * e / out[src]);
    }
    return e;
}

[[gnu::always_inline]] inline void pass2_body(const KernelRun& run, std::uint32_t k, SurfaceStep& step) {
    const auto& tiles = *run.tiles;
    const auto& jobs = *run.jobs;
    const SurfaceTile& t = tiles[k];
    const SurfaceJob& job = jobs[k];
    const std::uint32_t e = t.neighbours[0];
    const std::uint32_t w = t.neighbours[1];
    const std::uint32_t s = t.neighbours[2];
    const std::uint32_t n = t.neighbours[3];
    const bool def_e = e != NO_TILE && jobs[e].deferred != 0;
    const bool def_s = s != NO_TILE && jobs[s].deferred != 0;
    const std::int32_t* const out = job.outflow->data();
    const std::int32_t* const mass = t.mass->data();
    const std::int32_t* const head = t.head->data();
    const std::int32_t* const fx = t.flow_x->data();
    const std::int32_t* const fz = t.flow_z->data();
    const std::int16_t* const floor = t.floor->data();
    std::int32_t* const nfx = step.next_flow_x->data();
    std::int32_t* const nfz = step.next_flow_z->data();
    // The next flow arrays hold pass 1's trials. A face is limited only by a source whose outflow
    // exceeds its mass; most tiles have none, and then the inner flows are the trials as they are.
    std::uint32_t over = 0;
    for (std::uint32_t c = 0; c < TILE_COLUMNS; ++c) over |= out[c] > mass[c] ? 1u : 0u;
    const bool any_over = over != 0;
    for (std::uint32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        const std::uint32_t row = column_index(0, lz);
        if (any_over) {
            for (std::uint32_t c = row; c < row + LAST; ++c) {
                const std::int32_t f = nfx[c];
                nfx[c] = limit_inside(f, f > 0 ? c : c + 1, t.live, mass, out);
            }
        }
        const std::uint32_t last = row + LAST;
        nfx[last] = def_e ? fx[last] : border_flow_at(run, k, Axis::X, last, e != NO_TILE, e, last - LAST);
        if (lz < LAST) {
            if (any_over) {
                for (std::uint32_t c = row; c < row + CHUNK_SIZE; ++c) {
                    const std::int32_t f = nfz[c];
                    nfz[c] = limit_inside(f, f > 0 ? c : c + CHUNK_SIZE, t.live, mass, out);
                }
            }
        } else {
            for (std::uint32_t c = row; c < row + CHUNK_SIZE; ++c) {
                nfz[c] = def_s ? fz[c] : border_flow_at(run, k, Axis::Z, c, s != NO_TILE, s, c - LAST * CHUNK_SIZE);
            }
        }
    }
    std::array<std::int32_t, CHUNK_SIZE> win{};
    std::array<std::int32_t, CHUNK_SIZE> nin{};
    for (std::uint32_t r = 0; r < CHUNK_SIZE; ++r) {
        if (w != NO_TILE) win[r] = border_flow_at(run, w, Axis::X, column_index(LAST, r), true, k, column_index(0, r));
        if (n != NO_TILE) nin[r] = border_flow_at(run, n, Axis::Z, column_index(r, LAST), true, k, r);
    }
    std::int64_t ghost_net = 0;
    std::int32_t* const next_mass = step.next_mass->data();
    std::int32_t* const next_head = step.next_head->data();
    std::uint8_t* const calm = step.calm->data();
    const bool any_ghost = !t.ghosts.empty();
    // The net flow into each column in one run over the tile after the first row, as if every
    // face were open and every west face inside; then the first column of each row takes the
    // west border, and a deferred east or south neighbour's faces give nothing.
    std::array<std::int32_t, TILE_COLUMNS> nets;
    const auto net_of = [&](std::int32_t west, std::int32_t north, std::uint32_t c) {
        return wrap(bits_of(west) + bits_of(north) - bits_of(nfx[c]) - bits_of(nfz[c]));
    };
    for (std::uint32_t c = 1; c < CHUNK_SIZE; ++c) nets[c] = net_of(nfx[c - 1], nin[c], c);
    for (std::uint32_t c = CHUNK_SIZE; c < TILE_COLUMNS; ++c) nets[c] = net_of(nfx[c - 1], nfz[c - CHUNK_SIZE], c);
    for (std::uint32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        const std::uint32_t row = column_index(0, lz);
        nets[row] = net_of(win[lz], lz > 0 ? nfz[row - CHUNK_SIZE] : nin[0], row);
    }
    if (def_e) {
        for (std::uint32_t c = LAST; c < TILE_COLUMNS; c += CHUNK_SIZE) nets[c] = wrap(bits_of(nets[c]) + bits_of(nfx[c]));
    }
    if (def_s) {
        for (std::uint32_t c = LAST * CHUNK_SIZE; c < TILE_COLUMNS; ++c) nets[c] = wrap(bits_of(nets[c]) + bits_of(nfz[c]));
    }
    // Masses and calm counts a row at a time; the heads of the columns whose mass moved after.
    std::uint8_t calm_least = 255;
    for (std::uint32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        const std::uint32_t live = t.live[lz];
        const std::uint32_t row = column_index(0, lz);
        std::uint32_t moved = 0;
        for (std::uint32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            const std::uint32_t c = row + lx;
            const std::int32_t d = (live >> lx & 1u) != 0 ? nets[c] : 0;
            next_mass[c] = wrap(bits_of(mass[c]) + bits_of(d));
            moved |= (d != 0 ? 1u : 0u) << lx;
        }
        for (std::uint32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            const std::uint32_t c = row + lx;
            const bool still = (moved >> lx & 1u) == 0 && nfx[c] == fx[c] && nfz[c] == fz[c];
            const auto up = static_cast<std::uint8_t>(calm[c] + (calm[c] < 255 ? 1 : 0));
            calm[c] = still ? up : 0;
            calm_least = std::min(calm_least, calm[c]);
        }
        column_heads_near_row(next_mass + row, floor + row, head + row, moved, next_head + row);
    }
    if (any_ghost) {
        for_each_bit(t.ghost, [&](std::uint32_t c) { ghost_net -= nets[c]; });
    }
    const bool awake = calm_least < CALM_RUNS;
    step.ghost_net = ghost_net;
    step.awake = awake ? 1 : 0;
}

// Both passes built for AVX2 beside the baseline, for processors that have it: the row loops
// take twice the lanes.
[[gnu::target("avx2")]] void pass1_avx2(const std::vector<SurfaceTile>& tiles, SurfaceJob& job, SurfaceStep& step, std::uint32_t k) {
    pass1_body(tiles, job, step, k);
}
void pass1_plain(const std::vector<SurfaceTile>& tiles, SurfaceJob& job, SurfaceStep& step, std::uint32_t k) {
    pass1_body(tiles, job, step, k);
}
[[gnu::target("avx2")]] void pass2_avx2(const KernelRun& run, std::uint32_t k, SurfaceStep& step) { pass2_body(run, k, step); }
void pass2_plain(const KernelRun& run, std::uint32_t k, SurfaceStep& step) { pass2_body(run, k, step); }

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

void pass1_tile(const std::vector<SurfaceTile>& tiles, SurfaceJob& job, SurfaceStep& step, std::uint32_t k,
                bool without_avx2) {
    if (has_avx2() && !without_avx2) {
        pass1_avx2(tiles, job, step, k);
    } else {
        pass1_plain(tiles, job, step, k);
    }
}

void pass2_tile(const KernelRun& run, std::uint32_t k, SurfaceStep& step) {
    if (has_avx2() && !run.without_avx2) {
        pass2_avx2(run, k, step);
    } else {
        pass2_plain(run, k, step);
    }
}

}  // namespace

void KernelTimes::begin(std::uint64_t workers) {
    origin = std::chrono::steady_clock::now();
    tasks.assign(workers, {});
    tasks_at = 0;
    swap_ns = 0;
}

std::int64_t KernelTimes::now() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin).count();
}

std::int64_t KernelTimes::thread_cpu() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

// The active slots in the order the tasks take them, and each share's end in it: shares are
// bands of tile rows (z), and a band is walked column (x) by column, so a tile's neighbours have
// their pass 1 a few tiles after its own, while its data is still in cache. Across a band's edge
// a pass reads a row of the tile beside, a few cache lines, where a column would be 32.
void order_slots(const SurfaceTiles& t, std::uint64_t w, std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& ends) {
    struct Place {
        std::int32_t x, z;
        std::uint32_t slot;
    };
    std::vector<Place> places;
    places.reserve(t.tiles.size());
    for (std::uint32_t k = 0; k < t.tiles.size(); ++k) {
        if (t.jobs[k].active != 0) places.push_back({t.tiles[k].tile_x, t.tiles[k].tile_z, k});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return std::pair{a.z, a.x} < std::pair{b.z, b.x}; });
    ends.assign(w, 0);
    for (std::uint64_t p = 0; p < w; ++p) {
        const auto begin = static_cast<std::ptrdiff_t>(p * places.size() / w);
        ends[p] = static_cast<std::uint32_t>((p + 1) * places.size() / w);
        std::sort(places.begin() + begin, places.begin() + ends[p],
                  [](const Place& a, const Place& b) { return std::pair{a.x, a.z} < std::pair{b.x, b.z}; });
    }
    order.clear();
    for (const Place& place : places) order.push_back(place.slot);
}

}  // namespace

KernelRun::KernelRun(SurfaceTiles& t, std::uint64_t w)
    : tiles(&t.tiles), jobs(&t.jobs), steps(&t.steps), workers(w), shares(w), waits(t.tiles.size()), homes(&t.kernel_memo.homes) {
    // The order is worked out again only when other slots are active or the workers changed.
    SurfaceTiles::KernelMemo& memo = t.kernel_memo;
    bool same = memo.active.size() == t.tiles.size() && memo.ends.size() == w;
    memo.active.resize(t.tiles.size());
    for (std::size_t k = 0; k < t.tiles.size(); ++k) {
        const std::uint8_t a = t.jobs[k].active != 0 ? 1 : 0;
        same = same && memo.active[k] == a;
        memo.active[k] = a;
        if (a == 0) t.steps[k].ghost_net = 0;  // its ghosts give nothing this run
    }
    if (!same) order_slots(t, w, memo.order, memo.ends);
    order = memo.order;
    for (std::uint64_t p = 0; p < w; ++p) {
        const std::uint32_t begin = p == 0 ? 0 : memo.ends[p - 1];
        shares[p].next_flow.store(begin, std::memory_order_relaxed);
        shares[p].next_token.store(begin, std::memory_order_relaxed);
        shares[p].end = memo.ends[p];
    }
}

namespace {

constexpr std::uint32_t NO_SHARE = 0xFFFFFFFFu;

// The entry of the calling task in the run's times, with its start taken; none without times.
KernelTimes::Task* task_started(KernelTimes* times) {
    if (times == nullptr) return nullptr;
    const std::uint32_t i = times->tasks_at.fetch_add(1, std::memory_order_relaxed);
    if (i >= times->tasks.size()) return nullptr;
    times->tasks[i].start_ns = times->now();
    times->tasks[i].cpu_ns = KernelTimes::thread_cpu();
    return &times->tasks[i];
}

void task_ended(const KernelTimes* times, KernelTimes::Task* timed) {
    if (timed == nullptr) return;
    timed->end_ns = times->now();
    timed->cpu_ns = KernelTimes::thread_cpu() - timed->cpu_ns;
}

// Adds the time fn takes to `into` when the task is timed.
template <typename F>
void timed_part(const KernelTimes* times, KernelTimes::Task* timed, std::int64_t KernelTimes::Task::*into, F&& fn) {
    if (timed == nullptr) {
        fn();
        return;
    }
    const std::int64_t start = times->now();
    fn();
    (*timed).*into += times->now() - start;
}

// The share a task takes as its own: the one its thread held last run, else the first nobody
// held, else any left; none when every share is taken.
std::uint32_t hold_share(KernelRun& run, std::thread::id me) {
    const auto count = static_cast<std::uint32_t>(run.shares.size());
    const auto& homes = *run.homes;
    const auto hold = [&](std::uint32_t p) {
        if (run.shares[p].held.load(std::memory_order_relaxed) != 0 ||
            run.shares[p].held.exchange(1, std::memory_order_relaxed) != 0) {
            return false;
        }
        run.shares[p].thread = me;
        return true;
    };
    if (homes.size() == count) {
        for (std::uint32_t p = 0; p < count; ++p) {
            if (homes[p] == me && hold(p)) return p;
        }
        for (std::uint32_t p = 0; p < count; ++p) {
            if (homes[p] == std::thread::id{} && hold(p)) return p;
        }
    }
    for (std::uint32_t p = 0; p < count; ++p) {
        if (hold(p)) return p;
    }
    return NO_SHARE;
}

class KernelTask {
public:
    KernelTask(KernelRun& run, std::uint32_t own, KernelTimes::Task* timed) : run_(run), own_(own), timed_(timed) {}

    void work() {
        const auto count = static_cast<std::uint32_t>(run_.shares.size());
        const std::uint32_t first = own_ == NO_SHARE ? 0 : own_;
        // Pass 1 of the own share, then of the others' leftovers, one slot at a time; between
        // slots, the own share's tokens whose tiles have everything else.
        for (std::uint32_t i = 0; i < count; ++i) {
            take(run_.shares[(first + i) % count], &KernelShare::next_flow, [&](std::uint32_t k) {
                flow(k);
                if (own_ != NO_SHARE) give_ready_tokens(run_.shares[own_]);
            });
        }
        // Every pass 1 is taken: give up every token left, the own share's first. A tile whose
        // inputs are still being made gets its pass 2 from the task that completes them.
        for (std::uint32_t i = 0; i < count; ++i) {
            take(run_.shares[(first + i) % count], &KernelShare::next_token, [&](std::uint32_t k) { arrive(k); });
        }
    }

private:
    bool active(std::uint32_t k) const { return (*run_.jobs)[k].active != 0; }

    // Calls fn(slot) for each position of the share taken through the cursor.
    template <typename F>
    void take(KernelShare& share, std::atomic<std::uint32_t> KernelShare::*cursor, F&& fn) {
        auto& next = share.*cursor;
        while (next.load(std::memory_order_relaxed) < share.end) {
            const std::uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= share.end) break;
            fn(run_.order[i]);
        }
    }

    void flow(std::uint32_t k) {
        SurfaceStep& step = (*run_.steps)[k];
        timed_part(run_.times, timed_, &KernelTimes::Task::flows_ns, [&] { pass1_tile(*run_.tiles, (*run_.jobs)[k], step, k, run_.without_avx2); });
        arrive(k);
        for (std::size_t d = 0; d < 4; ++d) {
            const std::uint32_t v = (*run_.tiles)[k].neighbours[d];
            if (v != NO_TILE && active(v)) arrive(v);
        }
    }

    // What k's pass 2 waits on: its own pass 1, its active neighbours' and the token.
    std::uint32_t needed(std::uint32_t k) const {
        std::uint32_t n = 2;
        for (std::size_t d = 0; d < 4; ++d) {
            const std::uint32_t v = (*run_.tiles)[k].neighbours[d];
            if (v != NO_TILE && active(v)) ++n;
        }
        return n;
    }

    // One input of k's pass 2 is in; the last one runs it. The release and acquire make every
    // pass 1 it needs visible to the thread that runs it.
    void arrive(std::uint32_t k) {
        if (run_.waits[k].fetch_add(1, std::memory_order_acq_rel) + 1 != needed(k)) return;
        SurfaceStep& step = (*run_.steps)[k];
        step.ghost_net = 0;
        timed_part(run_.times, timed_, &KernelTimes::Task::runs_ns, [&] { pass2_tile(run_, k, step); });
    }

    // Gives up the tokens at the front of the share while their tiles wait on nothing else.
    void give_ready_tokens(KernelShare& share) {
        for (;;) {
            std::uint32_t i_k = share.next_token.load(std::memory_order_relaxed);
            if (i_k >= share.end) return;
            const std::uint32_t k = run_.order[i_k];
            if (run_.waits[k].load(std::memory_order_relaxed) + 1 != needed(k)) return;
            if (share.next_token.compare_exchange_strong(i_k, i_k + 1, std::memory_order_relaxed)) arrive(k);
        }
    }

    KernelRun& run_;
    const std::uint32_t own_;
    KernelTimes::Task* const timed_;
};

}  // namespace

void surface_kernel_task(KernelRun& run) {
    KernelTimes::Task* timed = task_started(run.times);
    KernelTask(run, hold_share(run, std::this_thread::get_id()), timed).work();
    task_ended(run.times, timed);
}

bool deferred_border_flow(const std::vector<SurfaceTile>& tiles, const std::vector<SurfaceJob>& jobs, std::uint32_t k) {
    const SurfaceTile& t = tiles[k];
    for (std::size_t d = 0; d < 4; ++d) {
        const std::uint32_t v = t.neighbours[d];
        if (v == NO_TILE || jobs[v].deferred == 0) continue;
        const SurfaceTile& holder = (d == 0 || d == 2) ? t : tiles[v];
        const auto& flows = d < 2 ? *holder.flow_x : *holder.flow_z;
        for (std::uint32_t i = 0; i < CHUNK_SIZE; ++i) {
            const std::uint32_t c = d < 2 ? column_index(LAST, i) : column_index(i, LAST);
            if (flows[c] != 0) return true;
        }
    }
    return false;
}

void surface_jobs_spawn(engine::Scope& scope, KernelRun& run, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) scope.spawn([&run] { surface_kernel_task(run); });
}

void surface_flag_jobs(SurfaceTiles& tiles, std::span<const std::uint8_t> due) {
    const std::size_t count = tiles.tiles.size();
    for (std::size_t k = 0; k < count; ++k) {
        const bool is_due = k < due.size() && due[k] != 0;
        tiles.jobs[k].deferred = tiles.steps[k].awake != 0 && !is_due ? 1 : 0;
        tiles.jobs[k].active = 0;
    }
    const auto free_awake = [&](std::uint32_t v) { return tiles.steps[v].awake != 0 && tiles.jobs[v].deferred == 0; };
    for (std::size_t k = 0; k < count; ++k) {
        if (tiles.jobs[k].deferred != 0) continue;
        bool active = tiles.steps[k].awake != 0;
        for (const std::uint32_t v : tiles.tiles[k].neighbours) {
            if (!active && v != NO_TILE && free_awake(v)) active = true;
        }
        tiles.jobs[k].active = active ? 1 : 0;
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (tiles.jobs[k].active == 0 && tiles.jobs[k].deferred == 0 &&
            deferred_border_flow(tiles.tiles, tiles.jobs, static_cast<std::uint32_t>(k))) {
            tiles.jobs[k].active = 1;
        }
    }
}

namespace {

void kernel_step(SurfaceTiles& tiles, engine::TaskPool* pool, std::uint64_t workers, KernelTimes* times,
                 bool without_avx2) {
    if (tiles.tiles.empty()) return;
    const std::uint64_t w = pool == nullptr ? 1 : std::max<std::uint64_t>(workers, 1);
    // The times start before the run's set-up, which the fork then includes.
    if (times != nullptr) times->begin(w);
    KernelRun run(tiles, w);
    run.times = times;
    run.without_avx2 = without_avx2;
    if (w == 1) {
        surface_kernel_task(run);
    } else {
        const bool ok = pool->scope([&](engine::Scope& scope) {
            surface_jobs_spawn(scope, run, w);
            return scope.join();
        });
        fluid_check(ok, "surface worker panicked");
    }
    tiles.kernel_memo.homes.resize(w);
    for (std::uint64_t p = 0; p < w; ++p) tiles.kernel_memo.homes[p] = run.shares[p].thread;
    const std::int64_t swap_start = times != nullptr ? times->now() : 0;
    tiles.commit_steps();
    if (times != nullptr) times->swap_ns = times->now() - swap_start;
}

}  // namespace

void surface_kernel_step(SurfaceTiles& tiles, engine::TaskPool* pool, std::uint64_t workers, KernelTimes* times) {
    kernel_step(tiles, pool, workers, times, false);
}

void surface_kernel_step_baseline(SurfaceTiles& tiles) { kernel_step(tiles, nullptr, 1, nullptr, true); }

}  // namespace voxel_core::fluid::surface
