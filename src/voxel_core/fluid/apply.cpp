#include "voxel_core/fluid/apply.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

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

struct Phase2Cursor {
    FluidWorld& world;
    std::mutex mutex;
    std::size_t next = 0;
    std::map<ChunkPos, FluidChunk>::iterator at;
    bool poisoned = false;
};

void run_phase2(Phase2Cursor& cursor) {
    for (;;) {
        FluidChunk* chunk = nullptr;
        std::uint8_t flags = 0;
        {
            const std::lock_guard lock(cursor.mutex);
            fluid_check(!cursor.poisoned, "fluid worker panicked");
            const auto& listed = cursor.world.listed;
            if (cursor.next == listed.size()) return;
            const ListedChunk entry = listed[cursor.next++];
            auto& chunks = cursor.world.chunks;
            while (cursor.at != chunks.end() && cursor.at->first < entry.key) ++cursor.at;
            fluid_check(cursor.at != chunks.end() && cursor.at->first == entry.key, "listed chunk");
            chunk = &cursor.at->second;
            flags = entry.flags;
        }
        try {
            apply_phase2_chunk(*chunk, flags);
        } catch (...) {
            const std::lock_guard lock(cursor.mutex);
            cursor.poisoned = true;
            return;
        }
    }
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
            total += static_cast<std::uint32_t>(std::popcount(na));
        }
    }
    t->active_count = total;
    if (total == 0) chunk.activity.reset();
}

void fluid_world_apply(FluidWorld& world, std::span<CellStepOut> results, std::size_t workers, engine::TaskPool* pool) {
    std::sort(results.begin(), results.end(), key_less);

    for (CellStepOut& r : results) {
        for (std::size_t d = 0; d < 6; ++d) {
            const auto& box = r.outboxes[d];
            if (box.empty()) continue;
            const ChunkPos k = offset_key(r.key, d);
            if (CellStepOut* other = find_result(results, k)) {
                for (const OutboxEntry& e : box) {
                    other->deltas[e.cell] += e.amount;
                    other->touch(e.cell);
                }
                continue;
            }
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

    // Each result writes only its own chunk's record, so the deltas go in on workers when there
    // are many; the clamped sums are added in worker order afterwards.
    const auto apply_deltas = [&world, results](std::size_t begin, std::size_t end, std::int64_t& clamped) {
        for (std::size_t k = begin; k < end; ++k) {
            const CellStepOut& r = results[k];
            FluidChunk* c = world.find_chunk(r.key);
            fluid_check(c != nullptr, "stepped chunk removed");
            const auto cells = c->make_dense();
            fluid_check(c->activity != nullptr, "stepped chunk is active");
            FluidActivity& a = *c->activity;
            for (std::uint32_t w = 0; w < 32; ++w) {
                std::uint32_t rows = r.row_summary[w];
                while (rows != 0) {
                    const std::uint32_t row = w * 32 + static_cast<std::uint32_t>(std::countr_zero(rows));
                    rows &= rows - 1;
                    const std::uint32_t bits = r.touched[row];
                    std::uint32_t changed = 0;
                    for (std::uint32_t left = bits; left != 0; left &= left - 1) {
                        const std::uint32_t x = static_cast<std::uint32_t>(std::countr_zero(left));
                        const std::uint32_t cell = row * 32 + x;
                        const std::int32_t delta = r.deltas[cell];
                        if (delta == 0) continue;
                        add_clamped(cells[cell], delta, clamped);
                        changed |= 1u << x;
                    }
                    a.changed[row] |= changed;
                    a.wake[row] |= bits;
                }
            }
        }
    };
    if (pool != nullptr && workers > 1 && results.size() >= 16) {
        std::vector<std::int64_t> clamped(pool->thread_count() + 1, 0);
        engine::parallel_for(*pool, results.size(), 4, [&](std::size_t begin, std::size_t end, std::size_t worker) {
            apply_deltas(begin, end, clamped[worker]);
        });
        for (const std::int64_t c : clamped) world.clamped += c;
    } else {
        apply_deltas(0, results.size(), world.clamped);
    }

    world.changed_keys.clear();
    world.listed.clear();
    for (const CellStepOut& r : results) {
        world.changed_keys.push_back(r.key);
        for (std::size_t d = 0; d < 6; ++d) {
            if (!r.outboxes[d].empty()) world.changed_keys.push_back(offset_key(r.key, d));
        }
    }
    auto& keys = world.changed_keys;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::erase_if(keys, [&](ChunkPos k) {
        const FluidChunk* c = world.find_chunk(k);
        if (c == nullptr || !c->activity) return true;
        const auto& ch = c->activity->changed;
        return std::all_of(ch.begin(), ch.end(), [](std::uint32_t w) { return w == 0; });
    });

    for (const ChunkPos k : keys) {
        const RowWords& changed = world.find_chunk(k)->activity->changed;
        const std::uint8_t faces = changed_faces(changed);
        for (std::size_t d = 0; d < 6; ++d) {
            if (((faces >> d) & 1u) == 0) continue;
            const ChunkPos nk = offset_key(k, d);
            FluidChunk* n = world.find_chunk(nk);
            if (n == nullptr) continue;
            const SolidMask& walls = n->effective_walls();
            if (walls.kind == SolidMask::Kind::Full) continue;
            bool set = false;
            for_face_rows(d, changed, [&](std::uint32_t nrow, std::uint32_t bits) {
                const std::uint32_t m = bits & ~walls.row(nrow);
                if (m == 0) return;
                n->ensure_activity().wake[nrow] |= m;
                set = true;
            });
            if (set) world.listed.push_back({nk, LISTED_WOKEN});
        }
    }
    for (const ChunkPos k : keys) world.listed.push_back({k, LISTED_CHANGED});
    for (const CellStepOut& r : results) world.listed.push_back({r.key, LISTED_STEPPED});
    auto& listed = world.listed;
    std::sort(listed.begin(), listed.end(), [](const ListedChunk& a, const ListedChunk& b) { return a.key < b.key; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (out > 0 && listed[out - 1].key == listed[i].key) {
            listed[out - 1].flags |= listed[i].flags;
        } else {
            listed[out++] = listed[i];
        }
    }
    listed.resize(out);

    Phase2Cursor cursor{world, {}, 0, world.chunks.begin(), false};
    const std::size_t w = pool == nullptr ? 1 : phase2_workers(listed.size(), workers);
    if (w > 1) {
        pool->scope([&](engine::Scope& scope) {
            for (std::size_t i = 0; i < w; ++i) scope.spawn([&cursor] { run_phase2(cursor); });
        });
        fluid_check(!cursor.poisoned, "fluid worker panicked");
    } else {
        run_phase2(cursor);
        fluid_check(!cursor.poisoned, "fluid worker panicked");
    }
}

}  // namespace voxel_core::fluid
