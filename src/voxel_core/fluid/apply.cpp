#include "voxel_core/fluid/apply.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/tasks.hpp"

namespace voxel_core::fluid {

namespace {

// The last local coordinate.
constexpr std::uint32_t LAST = CHUNK_SIZE - 1;

constexpr std::array<std::uint64_t, 256> make_spread() {
    std::array<std::uint64_t, 256> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        for (std::uint32_t i = 0; i < 8; ++i) {
            if ((b >> i) & 1u) t[b] |= std::uint64_t{1} << (8 * i);
        }
    }
    return t;
}
constexpr std::array<std::uint64_t, 256> SPREAD = make_spread();

bool key_less(const CellStepOut& a, const CellStepOut& b) { return a.key < b.key; }

// Position of key in the sorted keys, or -1.
std::int32_t index_of(std::span<const ChunkPos> keys, ChunkPos key) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    return it != keys.end() && *it == key ? static_cast<std::int32_t>(it - keys.begin()) : -1;
}

// Fills in the faces of a record whose `rows` name the rows that may have changed, reading their
// changed bits; rows without one leave the record.
void note_changed(ChangedCells& out, const RowWords& changed) {
    for (std::uint32_t y = 0; y < CHUNK_SIZE; ++y) {
        for (std::uint32_t zs = out.rows[y]; zs != 0; zs &= zs - 1) {
            const auto z = static_cast<std::uint32_t>(std::countr_zero(zs));
            const std::uint32_t c = changed[y * CHUNK_SIZE + z];
            if (c == 0) {
                out.rows[y] &= ~(1u << z);
                continue;
            }
            out.face[0][y] |= (c >> 31) << z;
            out.face[1][y] |= (c & 1u) << z;
            if (y == LAST) out.face[2][z] = c;
            if (y == 0) out.face[3][z] = c;
            if (z == LAST) out.face[4][y] = c;
            if (z == 0) out.face[5][y] = c;
        }
    }
    out.faces = 0;
    for (std::size_t d = 0; d < 6; ++d) {
        if (std::any_of(out.face[d].begin(), out.face[d].end(), [](std::uint32_t w) { return w != 0; })) {
            out.faces |= static_cast<std::uint8_t>(1u << d);
        }
    }
}

bool any_row(const ChangedCells& c) {
    return std::any_of(c.rows.begin(), c.rows.end(), [](std::uint32_t w) { return w != 0; });
}

// Calls fn(row, bits) for the rows of the chunk across face d of a changed chunk, with the bits
// of that row next to a changed cell.
template <typename Fn>
void for_face_rows(std::size_t d, const ChangedCells& changed, Fn&& fn) {
    const auto& f = changed.face[d];
    for (std::uint32_t i = 0; i < CHUNK_SIZE; ++i) {
        if (f[i] == 0) continue;
        switch (d) {
            case 0:
                for (std::uint32_t zs = f[i]; zs != 0; zs &= zs - 1) {
                    fn(i * CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(zs)), 1u);
                }
                break;
            case 1:
                for (std::uint32_t zs = f[i]; zs != 0; zs &= zs - 1) {
                    fn(i * CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(zs)), 1u << 31);
                }
                break;
            case 2: fn(i, f[i]); break;
            case 3: fn(LAST * CHUNK_SIZE + i, f[i]); break;
            case 4: fn(i * CHUNK_SIZE, f[i]); break;
            default: fn(i * CHUNK_SIZE + LAST, f[i]); break;
        }
    }
}

using Clock = std::chrono::steady_clock;

std::int64_t ns_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

// Runs run(slot) for slot in [0, w) on w threads, the caller being slot 0. A run that throws
// stops the server with "fluid worker panicked"; `poisoned` tells the others to stop claiming.
// With `times`, each thread's time in run and the pass's wall time are added there.
template <typename Run>
void on_workers(engine::TaskPool* pool, std::size_t w, std::atomic<bool>& poisoned, const Run& run, ApplyTimes* times) {
    std::vector<std::int64_t> busy(times != nullptr ? std::max<std::size_t>(w, 1) : 0);
    std::vector<std::int64_t> late(busy.size());
    const Clock::time_point started = times != nullptr ? Clock::now() : Clock::time_point{};
    const auto timed = [&](std::size_t slot) {
        const Clock::time_point began = times != nullptr ? Clock::now() : Clock::time_point{};
        try {
            run(slot);
        } catch (...) {
            poisoned.store(true, std::memory_order_relaxed);
        }
        if (times != nullptr) {
            late[slot] = ns_between(started, began);
            busy[slot] = ns_between(began, Clock::now());
        }
    };
    if (w > 1) {
        // The slots are spawned off a shared count by the caller and by each slot as it starts: a
        // caller descheduled while it spawns (a woken worker may take its core) would otherwise
        // hold back every slot after it, which would then start only once the work is done. What
        // the jobs share lives out here, past the scope's last job.
        std::atomic<std::size_t> next{1};
        const auto spawn_rest = [&](engine::Scope& scope, const auto& self) -> void {
            for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < w;
                 i = next.fetch_add(1, std::memory_order_relaxed)) {
                scope.spawn([&scope, &self, &timed, i] {
                    self(scope, self);
                    timed(i);
                });
            }
        };
        pool->scope([&](engine::Scope& scope) {
            spawn_rest(scope, spawn_rest);
            timed(0);
            fluid_check(scope.join(), "fluid worker panicked");
        });
    } else {
        timed(0);
    }
    if (times != nullptr) {
        const std::int64_t wall = ns_between(started, Clock::now());
        const std::int64_t most = *std::max_element(busy.begin(), busy.end());
        times->serial_ns -= wall;  // the caller's total is taken around the whole apply
        if (w > 1) {
            times->fork_join_ns += wall - most;
            times->busy_max_ns += most;
            times->busy_min_ns += *std::min_element(busy.begin(), busy.end());
            for (const std::int64_t b : busy) times->busy_sum_ns += b;
            if (times->slot_busy_ns.size() < w) {
                times->slot_busy_ns.resize(w, 0);
                times->slot_late_ns.resize(w, 0);
            }
            for (std::size_t i = 0; i < w; ++i) {
                times->slot_busy_ns[i] += busy[i];
                times->slot_late_ns[i] += late[i];
            }
            ++times->passes;
        } else {
            times->serial_ns += wall;  // one thread: the pass is serial work
        }
    }
    fluid_check(!poisoned.load(), "fluid worker panicked");
}

// Per-entry claims of a pass on w threads; with one thread every claim succeeds.
class Claims {
public:
    Claims(std::size_t w, std::size_t count) : flags_(w > 1 ? count : 0) {}
    bool take(std::size_t i) {
        // Looking first keeps the late scans over taken entries from writing their shared lines.
        return flags_.empty() ||
               (flags_[i].load(std::memory_order_relaxed) == 0 && flags_[i].exchange(1, std::memory_order_relaxed) == 0);
    }

private:
    std::vector<std::atomic<std::uint8_t>> flags_;
};

// Below a few entries a thread each, fanning out costs more than it gives.
constexpr std::size_t PER_WORKER = 4;

// Runs fn(i) for i in [0, count) on `workers` threads (the caller among them), each entry claimed
// whole by one thread, so that no two threads write one chunk. Each thread first takes the entries
// whose data it wrote last (warm(i) is its id), the most recent first, then any left, starting
// from its own share of the range.
template <typename Fn, typename Warm>
void for_each_chunk(engine::TaskPool* pool, std::size_t workers, std::size_t count, const Fn& fn, ApplyTimes* times,
                    const Warm& warm) {
    std::atomic<bool> poisoned{false};
    const std::size_t w = pool == nullptr ? 1 : std::min(workers, (count + PER_WORKER - 1) / PER_WORKER);
    Claims claims(w, count);
    on_workers(pool, w, poisoned, [&](std::size_t slot) {
        const std::thread::id me = std::this_thread::get_id();
        for (std::size_t i = count; i-- > 0 && !poisoned.load(std::memory_order_relaxed);) {
            if (warm(i) == me && claims.take(i)) fn(i);
        }
        // The rest from a start of each thread's own, so that they do not all meet at the front.
        const std::size_t start = count == 0 ? 0 : slot * count / std::max<std::size_t>(w, 1);
        for (std::size_t j = 0; j < count && !poisoned.load(std::memory_order_relaxed); ++j) {
            const std::size_t i = start + j < count ? start + j : start + j - count;
            if (warm(i) != me && claims.take(i)) fn(i);
        }
    }, times);
}

// Adds a row of deltas to its cells as add_clamped does, all 32 at once (only touched cells hold a
// delta, so the others are unchanged); returns the bits of the cells whose delta is not 0.
std::uint32_t apply_row(std::uint16_t* cells, const std::int32_t* deltas, std::int64_t& clamped) {
    // A cell gives at most its mass and takes at most six neighbours' masses, so a row's clamped
    // sum fits 32 bits.
    std::int32_t took = 0;
    for (std::uint32_t x = 0; x < CHUNK_SIZE; ++x) {
        const std::int32_t want = static_cast<std::int32_t>(cells[x]) + deltas[x];
        const std::int32_t stored = want < 0 ? 0 : (want > 65535 ? 65535 : want);
        took += want - stored;
        cells[x] = static_cast<std::uint16_t>(stored);
    }
    clamped += took;
    std::uint32_t changed = 0;
    for (std::uint32_t x = 0; x < CHUNK_SIZE; ++x) changed |= static_cast<std::uint32_t>(deltas[x] != 0) << x;
    return changed;
}

// Bits set in a word, without a library call where the build targets no popcount instruction.
constexpr std::uint32_t bits_set(std::uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// A chunk the apply may list: stepped, changed, or beside a changed face.
struct Candidate {
    ChunkPos key;
    FluidChunk* chunk = nullptr;
    const ChangedCells* changed = nullptr;
    std::uint8_t flags = 0;
    std::thread::id warm;  // the thread that last wrote its chunk, if any
    bool done = false;     // its phase 2 ran already
};

// What the apply keeps of each stepped chunk between its passes.
struct StepNote {
    FluidChunk* chunk = nullptr;
    std::thread::id thread;  // that took it in
    std::int64_t clamped = 0;
    std::array<FluidChunk*, 6> across{};  // chunks across changed faces that did not step
    std::uint8_t unstepped = 0;           // bit d: moves went into a chunk that did not step
    // Every chunk beside it stepped, so its phase 2 may run once their moves are in; then `done`,
    // with the flags it was listed with.
    bool inner = false;
    bool done = false;
    std::uint8_t flags = 0;
    bool changed = false;  // some cell's mass changed (its note has rows)
};

// Moves into a chunk that did not step: from result `from`'s outbox `dir`.
struct Into {
    ChunkPos key;
    std::uint32_t from = 0;
    std::uint8_t dir = 0;
};

// Wakes the open cells of the chunk that lie across a changed face of a neighbour (note_of(d) is
// the note of the chunk in direction d, or null); true when a cell woke.
template <typename NoteOf>
bool wake_across(FluidChunk& chunk, const NoteOf& note_of) {
    const SolidMask& walls = chunk.effective_walls();
    if (walls.kind == SolidMask::Kind::Full) return false;
    bool set = false;
    for (std::size_t from = 0; from < 6; ++from) {
        const ChangedCells* m = note_of(from);
        // The changed chunk lies in direction `from`; its face toward this chunk is from ^ 1.
        if (m == nullptr || ((m->faces >> (from ^ 1u)) & 1u) == 0) continue;
        for_face_rows(from ^ 1u, *m, [&](std::uint32_t row, std::uint32_t bits) {
            const std::uint32_t w = bits & ~walls.row(row);
            if (w == 0) return;
            chunk.ensure_activity().wake[row] |= w;
            set = true;
        });
    }
    return set;
}

// Phase 2 of one listed chunk: its changed cells wake their neighbours inside it and mark its
// rows and faces dirty, then the quiet counters and the active cells follow the wakes.
void phase2_chunk(FluidChunk& chunk, std::uint8_t flags, const ChangedCells* own) {
    FluidActivity* t = chunk.activity.get();
    bool woke = false;
    if (flags & LISTED_CHANGED) {
        fluid_check(t != nullptr, "changed chunk is active");
        fluid_check(own != nullptr && any_row(*own), "a changed cell");
        auto& dirty = chunk.dirty_rows();
        for (std::uint32_t y = 0; y < CHUNK_SIZE; ++y) dirty[y] |= own->rows[y];
        chunk.dirty_faces() |= own->faces;
        const SolidMask& walls = chunk.effective_walls();
        const bool open = walls.kind != SolidMask::Kind::Full;
        const auto wake = [&](std::uint32_t row, std::uint32_t bits) {
            const std::uint32_t m = bits & ~walls.row(row);
            t->wake[row] |= m;
            woke = woke || m != 0;
        };
        for (std::uint32_t y = 0; y < CHUNK_SIZE; ++y) {
            for (std::uint32_t zs = own->rows[y]; zs != 0; zs &= zs - 1) {
                const auto z = static_cast<std::uint32_t>(std::countr_zero(zs));
                const std::uint32_t r = y * CHUNK_SIZE + z;
                const std::uint32_t c = t->changed[r];
                t->changed[r] = 0;
                if (!open) continue;
                wake(r, c | (c << 1) | (c >> 1));
                if (z < LAST) wake(r + 1, c);
                if (z >= 1) wake(r - 1, c);
                if (y < LAST) wake(r + CHUNK_SIZE, c);
                if (y >= 1) wake(r - CHUNK_SIZE, c);
            }
        }
    }
    if (t == nullptr) return;
    if (!((flags & (LISTED_STEPPED | LISTED_WOKEN)) != 0 || woke)) return;
    const bool stepped = (flags & LISTED_STEPPED) != 0;
    std::uint32_t total = 0;
    for (std::uint32_t block = 0; block < ROWS; block += 8) {
        std::uint32_t any = 0;
        for (std::uint32_t r = block; r < block + 8; ++r) any |= t->active[r] | t->wake[r];
        if (any == 0) continue;
        for (std::uint32_t r = block; r < block + 8; ++r) {
            const std::uint32_t w = t->wake[r];
            const std::uint32_t a = t->active[r];
            if ((w | a) == 0) continue;
            t->wake[r] = 0;
            const std::uint32_t inc = stepped ? a & ~w : 0;
            std::uint32_t expired = 0;
            for (std::uint32_t g = 0; g < 4; ++g) {
                const auto ib = static_cast<std::uint8_t>(inc >> (8 * g));
                const auto wb = static_cast<std::uint8_t>(w >> (8 * g));
                if ((ib | wb) == 0) continue;
                expired |= static_cast<std::uint32_t>(quiet_update8(&t->quiet[r * CHUNK_SIZE + 8 * g], ib, wb)) << (8 * g);
            }
            const std::uint32_t na = (a & ~expired) | w;
            t->active[r] = na;
            total += bits_set(na);
        }
    }
    t->active_count = total;
    if (total == 0) chunk.activity.reset();
}

// The open chunk across face d of `key`, unless it is absent or all wall.
FluidChunk* open_across(FluidWorld& world, ChunkPos key, std::size_t d) {
    FluidChunk* n = world.find_chunk(offset_key(key, d));
    return n != nullptr && n->effective_walls().kind != SolidMask::Kind::Full ? n : nullptr;
}

}  // namespace

std::uint8_t quiet_update8(std::uint8_t* q, std::uint8_t inc, std::uint8_t reset) {
    static_assert(std::endian::native == std::endian::little, "byte i of the word is counter i");
    std::uint64_t v = 0;
    std::memcpy(&v, q, 8);
    const std::uint64_t add = SPREAD[inc];
    v += add;
    // Counters stay below 128, so adding 118 sets a byte's top bit exactly when it is 10 or more.
    const std::uint64_t high = (v + 0x7676767676767676ULL) & 0x8080808080808080ULL & (add << 7);
    v &= ~(SPREAD[reset] * 0xFFu);
    std::memcpy(q, &v, 8);
    return static_cast<std::uint8_t>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}

std::size_t phase2_workers(std::size_t listed, std::size_t workers) { return std::min(listed / 8, workers); }

namespace {

// The results beside result k in directions 0..5, or -1 where that chunk did not step.
using Beside = std::array<std::int32_t, 6>;

Beside beside_of(std::span<const ChunkPos> rkeys, ChunkPos key) {
    Beside nb{};
    for (std::size_t d = 0; d < 6; ++d) nb[d] = index_of(rkeys, offset_key(key, d));
    return nb;
}

// Result k takes in what its stepped neighbours moved into it and adds its deltas to its chunk,
// writing only that chunk's record, its note and `s`. Its neighbours must have stepped, and the
// map is only read.
void take_in(FluidWorld& world, std::span<CellStepOut> results, std::size_t k, const Beside& nb, StepNote& s,
             ChangedCells& note) {
    CellStepOut& r = results[k];
    s.thread = std::this_thread::get_id();
    s.chunk = world.find_chunk(r.key);
    if (s.chunk == nullptr) return;
    for (std::size_t d = 0; d < 6; ++d) {
        if (nb[d] < 0) {
            if (!r.outboxes[d].empty()) s.unstepped |= static_cast<std::uint8_t>(1u << d);
            continue;
        }
        for (const OutboxEntry& e : results[static_cast<std::size_t>(nb[d])].outboxes[d ^ 1u]) {
            r.deltas[e.cell] += e.amount;
            r.touch(e.cell);
        }
    }
    FluidChunk* c = s.chunk;
    const auto cells = c->make_dense();
    fluid_check(c->activity != nullptr, "stepped chunk is active");
    FluidActivity& a = *c->activity;
    note = ChangedCells{};
    for (std::uint32_t w = 0; w < CHUNK_SIZE; ++w) {
        std::uint32_t rows = r.row_summary[w];
        while (rows != 0) {
            const std::uint32_t row = w * CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(rows));
            rows &= rows - 1;
            const std::uint32_t bits = r.touched[row];
            a.changed[row] |= apply_row(cells.data() + row * CHUNK_SIZE, r.deltas.data() + row * CHUNK_SIZE, s.clamped);
            a.wake[row] |= bits;
        }
        note.rows[w] = r.row_summary[w];
    }
    note_changed(note, a.changed);
    s.changed = any_row(note);
    for (std::size_t d = 0; d < 6; ++d) {
        if (nb[d] < 0 && ((note.faces >> d) & 1u) != 0) s.across[d] = open_across(world, r.key, d);
    }
}

// What follows the stepped chunks' own moves: the moves into chunks that did not step, then
// phase 2 over every chunk that may be listed. Between the passes the calling thread only merges
// the key lists (and applies the moves into chunks that did not step, when they are few).
void finish_apply(FluidWorld& world, std::span<CellStepOut> results, std::span<const ChunkPos> rkeys,
                  std::vector<StepNote>& steps, std::size_t workers, engine::TaskPool* pool, ApplyTimes* times) {
    const std::size_t n = results.size();
    auto& notes = world.apply_notes;
    const auto many = [&](std::size_t count) { return pool != nullptr && workers > 1 && count >= 16 ? workers : 1; };
    for (const StepNote& s : steps) {
        fluid_check(s.chunk != nullptr, "stepped chunk removed");
        world.clamped += s.clamped;
    }

    // Moves into chunks that did not step, each chunk's in result order, since what the clamp
    // takes depends on it. Those chunks change as well as the stepped ones.
    std::vector<Into> into;
    for (std::size_t k = 0; k < n; ++k) {
        for (std::uint32_t ds = steps[k].unstepped; ds != 0; ds &= ds - 1) {
            const auto d = static_cast<std::uint8_t>(std::countr_zero(ds));
            into.push_back({offset_key(rkeys[k], d), static_cast<std::uint32_t>(k), d});
        }
    }
    std::stable_sort(into.begin(), into.end(), [](const Into& a, const Into& b) { return a.key < b.key; });
    std::vector<std::size_t> group_at;  // first entry of each chunk's moves
    std::vector<ChunkPos> ukeys;
    for (std::size_t i = 0; i < into.size(); ++i) {
        if (i == 0 || into[i].key != into[i - 1].key) {
            group_at.push_back(i);
            ukeys.push_back(into[i].key);
        }
    }
    const std::size_t u = ukeys.size();
    group_at.push_back(into.size());
    notes.resize(n + u);
    std::vector<StepNote> unstepped(u);
    for_each_chunk(pool, many(u), u, [&](std::size_t g) {
        StepNote& s = unstepped[g];
        s.thread = std::this_thread::get_id();
        s.chunk = world.find_chunk(ukeys[g]);
        fluid_check(s.chunk != nullptr, "outbox into an absent chunk");
        const auto cells = s.chunk->make_dense();
        FluidActivity& a = s.chunk->ensure_activity();
        ChangedCells& note = notes[n + g];
        note = ChangedCells{};
        for (std::size_t i = group_at[g]; i < group_at[g + 1]; ++i) {
            for (const OutboxEntry& e : results[into[i].from].outboxes[into[i].dir]) {
                add_clamped(cells[e.cell], e.amount, s.clamped);
                const LocalPos at = local_pos_of_cell(e.cell);
                a.changed[e.cell >> CHUNK_SHIFT] |= 1u << at.x;
                note.rows[at.y] |= 1u << at.z;
            }
        }
        note_changed(note, a.changed);
        for (std::size_t d = 0; d < 6; ++d) {
            const ChunkPos k = offset_key(ukeys[g], d);
            if (((note.faces >> d) & 1u) != 0 && index_of(rkeys, k) < 0 && index_of(ukeys, k) < 0) {
                s.across[d] = open_across(world, ukeys[g], d);
            }
        }
    }, times, [](std::size_t) { return std::thread::id{}; });
    for (const StepNote& s : unstepped) world.clamped += s.clamped;

    // The chunks across changed faces that neither stepped nor took moves.
    std::vector<Candidate> extra;
    for (std::size_t k = 0; k < n + u; ++k) {
        const StepNote& s = k < n ? steps[k] : unstepped[k - n];
        const ChunkPos key = k < n ? rkeys[k] : ukeys[k - n];
        for (std::size_t d = 0; d < 6; ++d) {
            if (s.across[d] == nullptr) continue;
            const ChunkPos across = offset_key(key, d);
            if (k < n && index_of(ukeys, across) >= 0) continue;
            extra.push_back({across, s.across[d], nullptr, 0, {}});
        }
    }
    std::sort(extra.begin(), extra.end(), [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    extra.erase(std::unique(extra.begin(), extra.end(), [](const Candidate& a, const Candidate& b) { return a.key == b.key; }),
                extra.end());

    // Every candidate in key order: stepped, changed and beside a change.
    std::vector<Candidate> all;
    all.reserve(n + u + extra.size());
    {
        std::size_t i = 0;
        std::size_t j = 0;
        std::size_t e = 0;
        const auto stepped_at = [&](std::size_t k) {
            const ChangedCells* c = steps[k].changed ? &notes[k] : nullptr;
            if (steps[k].done) return Candidate{rkeys[k], steps[k].chunk, c, steps[k].flags, steps[k].thread, true};
            return Candidate{rkeys[k], steps[k].chunk, c,
                             static_cast<std::uint8_t>(LISTED_STEPPED | (c != nullptr ? LISTED_CHANGED : 0)),
                             steps[k].thread};
        };
        while (i < n || j < u || e < extra.size()) {
            const ChunkPos* ki = i < n ? &rkeys[i] : nullptr;
            const ChunkPos* kj = j < u ? &ukeys[j] : nullptr;
            const ChunkPos* ke = e < extra.size() ? &extra[e].key : nullptr;
            const auto first = [](const ChunkPos* a, const ChunkPos* b, const ChunkPos* c) {
                return a != nullptr && (b == nullptr || *a < *b) && (c == nullptr || *a < *c);
            };
            if (first(ki, kj, ke)) {
                all.push_back(stepped_at(i++));
            } else if (first(kj, ki, ke)) {
                all.push_back({ukeys[j], unstepped[j].chunk, &notes[n + j], LISTED_CHANGED, unstepped[j].thread});
                ++j;
            } else {
                all.push_back(extra[e++]);
            }
        }
    }
    world.changed_keys.clear();
    std::vector<ChunkPos> all_keys(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        all_keys[i] = all[i].key;
        if (all[i].changed != nullptr) world.changed_keys.push_back(all[i].key);
    }

    // Phase 2: whole chunks to each of its workers, but for those that had it already.
    std::vector<std::uint32_t> todo;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].done) todo.push_back(static_cast<std::uint32_t>(i));
    }
    const std::size_t w = pool == nullptr ? 1 : phase2_workers(todo.size(), workers);
    for_each_chunk(pool, w, todo.size(), [&](std::size_t i) {
        Candidate& c = all[todo[i]];
        const auto note_of = [&](std::size_t d) {
            const std::int32_t at = index_of(all_keys, offset_key(c.key, d));
            return at < 0 ? nullptr : all[static_cast<std::size_t>(at)].changed;
        };
        if (wake_across(*c.chunk, note_of)) c.flags |= LISTED_WOKEN;
        if (c.flags != 0) phase2_chunk(*c.chunk, c.flags, c.changed);
    }, times, [&](std::size_t i) { return all[todo[i]].warm; });
    world.listed.clear();
    for (const Candidate& c : all) {
        if (c.flags != 0) world.listed.push_back({c.key, c.flags});
    }
}

}  // namespace

// The stepped chunks take in their moves on workers, each chunk written only by the worker
// holding it; the rest as `finish_apply` does.
void fluid_world_apply(FluidWorld& world, std::span<CellStepOut> results, std::size_t workers, engine::TaskPool* pool,
                       ApplyTimes* times) {
    const Clock::time_point started = times != nullptr ? Clock::now() : Clock::time_point{};
    if (!std::is_sorted(results.begin(), results.end(), key_less)) std::sort(results.begin(), results.end(), key_less);
    const std::size_t n = results.size();
    std::vector<ChunkPos> rkeys(n);
    std::vector<std::thread::id> stepped_on(n);  // beside the key: read from the same line
    for (std::size_t k = 0; k < n; ++k) {
        rkeys[k] = results[k].key;
        stepped_on[k] = results[k].stepped_on;
    }
    world.apply_notes.resize(n);
    std::vector<StepNote> steps(n);
    const std::size_t w = pool != nullptr && workers > 1 && n >= 16 ? workers : 1;
    for_each_chunk(pool, w, n, [&](std::size_t k) {
        take_in(world, results, k, beside_of(rkeys, results[k].key), steps[k], world.apply_notes[k]);
    }, times, [&](std::size_t k) { return stepped_on[k]; });
    finish_apply(world, results, rkeys, steps, workers, pool, times);
    if (times != nullptr) times->serial_ns += ns_between(started, Clock::now());
}

// One pass steps the chunks and lets each take in its moves as soon as it and the chunks beside
// it have stepped, while what it moved is still in the caches: nothing reads a chunk's masses
// after its own and its neighbours' steps, and its moves come only from those. A countdown of 7
// per chunk (its own step and one for each side: a neighbour's step, or its own for a side without
// a stepped neighbour) names the thread that finishes the last of them, which takes the moves in.
void fluid_world_step_apply(FluidWorld& world, std::span<const ChunkPos> keys, std::span<CellStepOut> results,
                            std::size_t workers, engine::TaskPool* pool, ApplyTimes* times) {
    const Clock::time_point started = times != nullptr ? Clock::now() : Clock::time_point{};
    const std::size_t n = keys.size();
    fluid_check(results.size() >= n, "a result for every stepped chunk");
    fluid_check(std::adjacent_find(keys.begin(), keys.end(), [](ChunkPos a, ChunkPos b) { return !(a < b); }) == keys.end(),
                "stepped keys in order");
    results = results.first(n);
    world.apply_notes.resize(n);
    std::vector<StepNote> steps(n);
    // Two countdowns a chunk: of the steps before it takes in, and of the taking in before its
    // phase 2. A line each, since the threads of the chunks beside it count them off.
    struct alignas(64) Flow {
        std::array<std::atomic<std::uint8_t>, 2> left{7, 7};
        Beside beside{};
    };
    std::vector<Flow> flow(n);
    auto& notes = world.apply_notes;
    const std::size_t w =
        pool == nullptr || n == 0 ? 1 : std::clamp<std::size_t>((n + PER_WORKER - 1) / PER_WORKER, 1, std::max<std::size_t>(workers, 1));
    Claims claims(w, n);
    std::atomic<bool> poisoned{false};
    const auto phase2 = [&](std::size_t k) {
        StepNote& s = steps[k];
        const ChangedCells* own = s.changed ? &notes[k] : nullptr;
        s.flags = static_cast<std::uint8_t>(LISTED_STEPPED | (own != nullptr ? LISTED_CHANGED : 0));
        const Beside& nb = flow[k].beside;
        const auto note_of = [&](std::size_t d) { return nb[d] < 0 ? nullptr : &notes[static_cast<std::size_t>(nb[d])]; };
        if (wake_across(*s.chunk, note_of)) s.flags |= LISTED_WOKEN;
        phase2_chunk(*s.chunk, s.flags, own);
        s.done = true;
    };
    // Counts chunk k's part off countdown `at` of itself and of its neighbours, and calls go(i) for
    // each chunk i whose countdown that ends. The release and acquire make all that counted
    // visible to the thread that goes on.
    const auto count_off = [&](std::size_t at, std::size_t k, const auto& go) {
        const auto one = [&](std::size_t i, std::uint8_t by) {
            if (flow[i].left[at].fetch_sub(by, std::memory_order_acq_rel) == by) go(i);
        };
        std::uint8_t own = 1;
        for (const std::int32_t m : flow[k].beside) own = static_cast<std::uint8_t>(own + (m < 0 ? 1 : 0));
        one(k, own);
        for (const std::int32_t m : flow[k].beside) {
            if (m >= 0) one(static_cast<std::size_t>(m), 1);
        }
    };
    const auto taken_in = [&](std::size_t i) {
        if (steps[i].inner && steps[i].chunk != nullptr) phase2(i);
    };
    const auto stepped = [&](std::size_t i) {
        take_in(world, results, i, flow[i].beside, steps[i], notes[i]);
        count_off(1, i, taken_in);
    };
    const auto step = [&](std::size_t k) {
        fluid_cell_step(fluid_chunk_view(world, keys[k]), results[k]);
        Beside& nb = flow[k].beside;
        nb = beside_of(keys, keys[k]);
        bool inner = true;
        for (std::size_t d = 0; d < 6; ++d) {
            if (nb[d] < 0 && world.find_chunk(offset_key(keys[k], d)) != nullptr) inner = false;
        }
        steps[k].inner = inner;
        count_off(0, k, stepped);
    };
    on_workers(pool, w, poisoned, [&](std::size_t slot) {
        // Each thread steps its own share of the keys in order, so that most of a chunk's
        // neighbours step on that thread soon after it; then it helps with the others' shares from
        // their ends, away from where their owners are.
        const auto share = [&](std::size_t i) { return i * n / w; };
        const auto go = [&](std::size_t k) {
            if (!poisoned.load(std::memory_order_relaxed) && claims.take(k)) step(k);
        };
        for (std::size_t k = share(slot); k < share(slot + 1); ++k) go(k);
        for (std::size_t o = 1; o < w; ++o) {
            const std::size_t v = (slot + o) % w;
            for (std::size_t k = share(v + 1); k-- > share(v);) go(k);
        }
    }, times);
    if (times != nullptr) times->step_pass_ns += ns_between(started, Clock::now());
    std::vector<ChunkPos> rkeys(keys.begin(), keys.end());
    finish_apply(world, results, rkeys, steps, workers, pool, times);
    if (times != nullptr) times->serial_ns += ns_between(started, Clock::now());
}

}  // namespace voxel_core::fluid
