#include "voxel_core/fluid/apply.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "engine/tasks.hpp"

namespace voxel_core::fluid {

namespace {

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

CellStepOut* find_result(std::span<CellStepOut> results, ChunkPos key) {
    const auto it = std::lower_bound(results.begin(), results.end(), key,
                                     [](const CellStepOut& r, ChunkPos k) { return r.key < k; });
    return it != results.end() && it->key == key ? &*it : nullptr;
}

// Faces holding a changed cell, bit d for direction d.
std::uint8_t changed_faces(const RowWords& changed) {
    std::uint32_t any = 0;
    std::uint32_t lo_x = 0;
    std::uint32_t hi_x = 0;
    std::uint8_t faces = 0;
    for (std::uint32_t r = 0; r < ROWS; ++r) {
        const std::uint32_t c = changed[r];
        if (c == 0) continue;
        any |= c;
        hi_x |= c >> 31;
        lo_x |= c & 1u;
        const std::uint32_t y = r >> 5;
        const std::uint32_t z = r & 31u;
        if (y == 31) faces |= 1u << 2;
        if (y == 0) faces |= 1u << 3;
        if (z == 31) faces |= 1u << 4;
        if (z == 0) faces |= 1u << 5;
    }
    if (hi_x) faces |= 1u << 0;
    if (lo_x) faces |= 1u << 1;
    return any == 0 ? 0 : faces;
}

// The changed rows of face d and, for each, the neighbour's row and wake bits.
template <typename Fn>
void for_face_rows(std::size_t d, const RowWords& changed, Fn&& fn) {
    switch (d) {
        case 0:
            for (std::uint32_t r = 0; r < ROWS; ++r)
                if (changed[r] >> 31) fn(r, 1u);
            break;
        case 1:
            for (std::uint32_t r = 0; r < ROWS; ++r)
                if (changed[r] & 1u) fn(r, 1u << 31);
            break;
        case 2:
            for (std::uint32_t z = 0; z < 32; ++z) fn(z, changed[992 + z]);
            break;
        case 3:
            for (std::uint32_t z = 0; z < 32; ++z) fn(992 + z, changed[z]);
            break;
        case 4:
            for (std::uint32_t y = 0; y < 32; ++y) fn(y * 32, changed[y * 32 + 31]);
            break;
        default:
            for (std::uint32_t y = 0; y < 32; ++y) fn(y * 32 + 31, changed[y * 32]);
            break;
    }
}

// Runs fn(i) for i in [0, count) on `workers` threads (the caller among them), each claiming a
// few whole entries at a time, so that no two threads write one chunk. A job that throws stops
// the others' claims and the server with "fluid worker panicked".
template <typename Fn>
void for_each_chunk(engine::TaskPool* pool, std::size_t workers, std::size_t count, const Fn& fn) {
    constexpr std::size_t CLAIM = 4;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> poisoned{false};
    const auto run = [&] {
        for (;;) {
            if (poisoned.load(std::memory_order_relaxed)) return;
            const std::size_t first = next.fetch_add(CLAIM, std::memory_order_relaxed);
            if (first >= count) return;
            try {
                for (std::size_t i = first; i < std::min(first + CLAIM, count); ++i) fn(i);
            } catch (...) {
                poisoned.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    const std::size_t w = pool == nullptr ? 1 : std::min(workers, (count + CLAIM - 1) / CLAIM);
    if (w > 1) {
        pool->scope([&](engine::Scope& scope) {
            for (std::size_t i = 1; i < w; ++i) scope.spawn(run);
            run();
            fluid_check(scope.join(), "fluid worker panicked");
        });
    } else {
        run();
    }
    fluid_check(!poisoned.load(), "fluid worker panicked");
}

// Adds a row of deltas to its cells as add_clamped does, all 32 at once (only touched cells hold a
// delta, so the others are unchanged); returns the bits of the cells whose delta is not 0.
std::uint32_t apply_row(std::uint16_t* cells, const std::int32_t* deltas, std::int64_t& clamped) {
    // A cell gives at most its mass and takes at most six neighbours' masses, so a row's clamped
    // sum fits 32 bits.
    std::int32_t took = 0;
    for (std::uint32_t x = 0; x < 32; ++x) {
        const std::int32_t want = static_cast<std::int32_t>(cells[x]) + deltas[x];
        const std::int32_t stored = want < 0 ? 0 : (want > 65535 ? 65535 : want);
        took += want - stored;
        cells[x] = static_cast<std::uint16_t>(stored);
    }
    clamped += took;
    std::uint32_t changed = 0;
    for (std::uint32_t x = 0; x < 32; ++x) changed |= static_cast<std::uint32_t>(deltas[x] != 0) << x;
    return changed;
}

// Sorts entries by key and merges those of one key into the first with merge(first, other).
template <typename T, typename Merge>
void sort_and_merge(std::vector<T>& v, const Merge& merge) {
    std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (kept > 0 && v[kept - 1].key == v[i].key) {
            merge(v[kept - 1], v[i]);
        } else {
            v[kept++] = v[i];
        }
    }
    v.resize(kept);
}

// Merges sorted `a` with the sorted keys `b` (each listed with `flags`) into `out`; a key in both
// is listed once with both flags.
void merge_listed(const std::vector<ListedChunk>& a, const std::vector<ChunkPos>& b, std::uint8_t flags,
                  std::vector<ListedChunk>& out) {
    out.clear();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].key < b[j])) {
            out.push_back(a[i++]);
        } else if (i == a.size() || b[j] < a[i].key) {
            out.push_back({b[j++], flags});
        } else {
            out.push_back({b[j++], static_cast<std::uint8_t>(a[i++].flags | flags)});
        }
    }
}

// Bits set in a word, without a library call where the build targets no popcount instruction.
constexpr std::uint32_t bits_set(std::uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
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

void apply_phase2_chunk(FluidChunk& chunk, std::uint8_t flags) {
    FluidActivity* t = chunk.activity.get();
    bool woke = false;
    if (flags & LISTED_CHANGED) {
        fluid_check(t != nullptr, "changed chunk is active");
        const RowWords c = t->changed;
        t->changed.fill(0);
        std::int32_t first = -1;
        std::int32_t last = -1;
        auto& dirty = chunk.dirty_rows();
        std::uint8_t& faces = chunk.dirty_faces();
        for (std::uint32_t r = 0; r < ROWS; ++r) {
            if (c[r] == 0) continue;
            if (first < 0) first = static_cast<std::int32_t>(r);
            last = static_cast<std::int32_t>(r);
            dirty[r >> 5] |= 1u << (r & 31u);
            if (c[r] >> 31) faces |= 1u << 0;
            if (c[r] & 1u) faces |= 1u << 1;
            if ((r >> 5) == 31) faces |= 1u << 2;
            if ((r >> 5) == 0) faces |= 1u << 3;
            if ((r & 31u) == 31) faces |= 1u << 4;
            if ((r & 31u) == 0) faces |= 1u << 5;
        }
        fluid_check(first >= 0, "a changed cell");
        const SolidMask& walls = chunk.effective_walls();
        if (walls.kind != SolidMask::Kind::Full) {
            const std::int32_t lo = std::max(first - 32, 0);
            const std::int32_t hi = std::min(last + 32, 1023);
            for (std::int32_t ri = lo; ri <= hi; ++ri) {
                const auto r = static_cast<std::uint32_t>(ri);
                const std::uint32_t y = r >> 5;
                const std::uint32_t z = r & 31u;
                std::uint32_t m = c[r] | (c[r] << 1) | (c[r] >> 1);
                if (z >= 1) m |= c[r - 1];
                if (z <= 30) m |= c[r + 1];
                if (y >= 1) m |= c[r - 32];
                if (y <= 30) m |= c[r + 32];
                m &= ~walls.row(r);
                t->wake[r] |= m;
                woke = woke || m != 0;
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
                expired |= static_cast<std::uint32_t>(quiet_update8(&t->quiet[r * 32 + 8 * g], ib, wb)) << (8 * g);
            }
            const std::uint32_t na = (a & ~expired) | w;
            t->active[r] = na;
            total += bits_set(na);
        }
    }
    t->active_count = total;
    if (total == 0) chunk.activity.reset();
}

void fluid_world_apply(FluidWorld& world, std::span<CellStepOut> results, std::size_t workers, engine::TaskPool* pool) {
    std::sort(results.begin(), results.end(), key_less);
    // Work on the stepped chunks goes to workers from 16 of them, as the deltas always did.
    const std::size_t result_workers = pool != nullptr && workers > 1 && results.size() >= 16 ? workers : 1;

    // Moves into chunks that did not step go straight into their cells, in result order, since
    // what the clamp takes depends on it. Those chunks change as well as the stepped ones.
    std::vector<ChunkPos>& unstepped = world.changed_keys;
    unstepped.clear();
    for (CellStepOut& r : results) {
        for (std::size_t d = 0; d < 6; ++d) {
            const auto& box = r.outboxes[d];
            if (box.empty()) continue;
            const ChunkPos k = offset_key(r.key, d);
            if (find_result(results, k) != nullptr) continue;
            unstepped.push_back(k);
            FluidChunk* c = world.find_chunk(k);
            fluid_check(c != nullptr, "outbox into an absent chunk");
            const auto cells = c->make_dense();
            FluidActivity& a = c->ensure_activity();
            for (const OutboxEntry& e : box) {
                add_clamped(cells[e.cell], e.amount, world.clamped);
                a.changed[e.cell >> 5] |= 1u << (e.cell & 31u);
            }
        }
    }

    // Each stepped chunk takes in what its stepped neighbours moved into it and then writes only
    // its own record, so this runs on workers; the clamped sums are added in result order.
    // The map is only read while the workers run; each looks up the chunk it holds.
    std::vector<FluidChunk*> stepped(results.size(), nullptr);
    std::vector<std::int64_t> clamped(results.size(), 0);
    for_each_chunk(pool, result_workers, results.size(), [&](std::size_t k) {
        CellStepOut& r = results[k];
        stepped[k] = world.find_chunk(r.key);
        if (stepped[k] == nullptr) return;
        for (std::size_t d = 0; d < 6; ++d) {
            const CellStepOut* from = find_result(results, offset_key(r.key, d));
            if (from == nullptr) continue;
            for (const OutboxEntry& e : from->outboxes[d ^ 1u]) {
                r.deltas[e.cell] += e.amount;
                r.touch(e.cell);
            }
        }
        FluidChunk* c = stepped[k];
        const auto cells = c->make_dense();
        fluid_check(c->activity != nullptr, "stepped chunk is active");
        FluidActivity& a = *c->activity;
        std::int64_t& took = clamped[k];
        for (std::uint32_t w = 0; w < 32; ++w) {
            std::uint32_t rows = r.row_summary[w];
            while (rows != 0) {
                const std::uint32_t row = w * 32 + static_cast<std::uint32_t>(std::countr_zero(rows));
                rows &= rows - 1;
                const std::uint32_t bits = r.touched[row];
                a.changed[row] |= apply_row(cells.data() + row * 32, r.deltas.data() + row * 32, took);
                a.wake[row] |= bits;
            }
        }
    });
    for (FluidChunk* c : stepped) fluid_check(c != nullptr, "stepped chunk removed");
    for (const std::int64_t c : clamped) world.clamped += c;

    // The changed keys: the stepped chunks (sorted) merged with the chunks they moved water into.
    world.listed.clear();
    std::sort(unstepped.begin(), unstepped.end());
    unstepped.erase(std::unique(unstepped.begin(), unstepped.end()), unstepped.end());
    std::vector<ChunkPos> keys;
    keys.reserve(results.size() + unstepped.size());
    {
        auto u = unstepped.begin();
        for (const CellStepOut& r : results) {
            while (u != unstepped.end() && *u < r.key) keys.push_back(*u++);
            keys.push_back(r.key);
        }
        keys.insert(keys.end(), u, unstepped.end());
    }

    // Which candidates hold a changed cell, and on which faces, read on workers.
    // The chunks across each changed face (none where absent or all solid) are looked up here too.
    struct Changed {
        ChunkPos key;
        const RowWords* rows = nullptr;
        std::array<FluidChunk*, 6> across{};
        std::uint8_t faces = 0;
        bool any = false;
    };
    std::vector<Changed> changed(keys.size());
    const std::size_t key_workers = pool != nullptr && workers > 1 && keys.size() >= 16 ? workers : 1;
    for_each_chunk(pool, key_workers, keys.size(), [&](std::size_t i) {
        Changed& ch = changed[i];
        ch.key = keys[i];
        const FluidChunk* c = world.find_chunk(keys[i]);
        if (c == nullptr || !c->activity) return;
        const RowWords& rows = c->activity->changed;
        ch.rows = &rows;
        ch.any = std::any_of(rows.begin(), rows.end(), [](std::uint32_t w) { return w != 0; });
        ch.faces = changed_faces(rows);
        for (std::size_t d = 0; d < 6; ++d) {
            if (((ch.faces >> d) & 1u) == 0) continue;
            FluidChunk* n = world.find_chunk(offset_key(ch.key, d));
            if (n != nullptr && n->effective_walls().kind != SolidMask::Kind::Full) ch.across[d] = n;
        }
    });
    std::erase_if(changed, [](const Changed& c) { return !c.any; });
    world.changed_keys.clear();
    for (const Changed& c : changed) world.changed_keys.push_back(c.key);

    // A changed face wakes the open cells across it. Each woken chunk gathers from its changed
    // neighbours, so that a worker writes only the chunk it holds.
    struct Woken {
        ChunkPos key;
        FluidChunk* chunk = nullptr;
        std::uint8_t from = 0;  // bit d: the changed chunk lies in direction d
        bool set = false;
    };
    std::vector<Woken> woken;
    for (const Changed& c : changed) {
        for (std::size_t d = 0; d < 6; ++d) {
            if (c.across[d] == nullptr) continue;
            woken.push_back({offset_key(c.key, d), c.across[d], static_cast<std::uint8_t>(1u << (d ^ 1u)), false});
        }
    }
    sort_and_merge(woken, [](Woken& into, const Woken& from) { into.from |= from.from; });
    const auto changed_at = [&changed](ChunkPos k) -> const RowWords& {
        const auto it = std::lower_bound(changed.begin(), changed.end(), k,
                                         [](const Changed& c, ChunkPos key) { return c.key < key; });
        return *it->rows;
    };
    const std::size_t wake_workers = pool != nullptr && workers > 1 && woken.size() >= 16 ? workers : 1;
    for_each_chunk(pool, wake_workers, woken.size(), [&](std::size_t i) {
        Woken& target = woken[i];
        const SolidMask& walls = target.chunk->effective_walls();
        for (std::size_t from = 0; from < 6; ++from) {
            if (((target.from >> from) & 1u) == 0) continue;
            // The changed chunk lies in direction `from`; its face toward this chunk is from ^ 1.
            const RowWords& rows = changed_at(offset_key(target.key, from));
            for_face_rows(from ^ 1u, rows, [&](std::uint32_t nrow, std::uint32_t bits) {
                const std::uint32_t m = bits & ~walls.row(nrow);
                if (m == 0) return;
                target.chunk->ensure_activity().wake[nrow] |= m;
                target.set = true;
            });
        }
    });
    // The three lists are sorted by key already: merged in one pass.
    auto& listed = world.listed;
    {
        std::vector<ListedChunk> woke;
        for (const Woken& w : woken) {
            if (w.set) woke.push_back({w.key, LISTED_WOKEN});
        }
        std::vector<ListedChunk> both;
        both.reserve(woke.size() + world.changed_keys.size());
        merge_listed(woke, world.changed_keys, LISTED_CHANGED, both);
        std::vector<ChunkPos> stepped_keys;
        stepped_keys.reserve(results.size());
        for (const CellStepOut& r : results) stepped_keys.push_back(r.key);
        merge_listed(both, stepped_keys, LISTED_STEPPED, listed);
    }

    // Phase 2: whole chunks to each of its workers.
    std::vector<FluidChunk*> chunks(listed.size(), nullptr);
    auto at = world.chunks.begin();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        while (at != world.chunks.end() && at->first < listed[i].key) ++at;
        fluid_check(at != world.chunks.end() && at->first == listed[i].key, "listed chunk");
        chunks[i] = &at->second;
    }
    const std::size_t w = pool == nullptr ? 1 : phase2_workers(listed.size(), workers);
    for_each_chunk(pool, w, listed.size(), [&](std::size_t i) { apply_phase2_chunk(*chunks[i], listed[i].flags); });
}

}  // namespace voxel_core::fluid
