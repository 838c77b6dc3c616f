/*
 * Computes the wrapped fire clock and keeps the table of burning cells per chunk. A flame scan
 * enters through replace_chunk_cells, which carries the history of surviving cells over by
 * position and starts new ones at the current clock time. The running total and the changed list
 * are updated with each replacement or removal, so the table should be altered through these
 * methods.
 */
#include "client/fire/fire_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/visuals/light_clock.hpp"

namespace client::fire {

using base::lowbias32;

float wrap_fire_outside(float t) {
    float r = std::fmod(t, FIRE_CLOCK_WRAP);
    if (r < 0.0f) r += FIRE_CLOCK_WRAP;
    // fmod of a tiny negative value rounds back up to the wrap itself.
    if (r >= FIRE_CLOCK_WRAP) r = 0.0f;
    return r;
}

float fire_clock(const visuals::LightClock* clock, double elapsed_secs) {
    if (clock == nullptr) return 0.0f;
    if (std::holds_alternative<visuals::LightClock::Live>(clock->value)) {
        // Reduced as a double before narrowing, so long run times keep their fractions: 7325.5 s
        // becomes 125.5. The narrowing can still round up to 3600, which wrap_fire turns into 0.
        double r = std::fmod(elapsed_secs, 3600.0);
        if (r < 0.0) r += 3600.0;
        return wrap_fire(static_cast<float>(r));
    }
    return wrap_fire(std::get<visuals::LightClock::Pinned>(clock->value).seconds);
}

std::uint32_t cell_seed(std::int32_t wx, std::int32_t wy, std::int32_t wz) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    // Hashing between the axes makes their order count, where a plain xor would give swapped
    // coordinates the same seed.
    return lowbias32(lowbias32(lowbias32(u(wz)) ^ u(wy)) ^ u(wx) ^ 0x4643454cU);
}

void BurningCells::note_changed(ChunkPos chunk) {
    if (std::find(changed.begin(), changed.end(), chunk) == changed.end()) changed.push_back(chunk);
}

// A single merge pass over two lists sorted by (y, z, x): cur only moves forward, so an unsorted
// scan would miss old cells and restart them as new fire.
void BurningCells::replace_chunk_cells(ChunkPos chunk, std::span<const FlameCell> scanned, float t) {
    std::vector<BurningCell> old;
    if (auto it = chunks.find(chunk); it != chunks.end()) {
        old = std::move(it->second);
        total -= old.size();
        chunks.erase(it);
    }
    note_changed(chunk);
    // The old entry is already gone here, so an empty scan leaves no empty list behind.
    if (scanned.empty()) return;
    constexpr float INF = std::numeric_limits<float>::infinity();
    const auto before = [](const auto& a, const auto& b) {
        return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x);
    };
    std::vector<BurningCell> next;
    next.reserve(scanned.size());
    std::size_t cur = 0;
    for (const FlameCell& s : scanned) {
        while (cur < old.size() && before(old[cur], s)) ++cur;
        BurningCell c;
        if (cur < old.size() && old[cur].x == s.x && old[cur].y == s.y && old[cur].z == s.z) {
            const BurningCell& o = old[cur];
            c.seed = o.seed;
            c.start = o.start;
            // Fuel clears the burn-out time. A cell without fuel keeps the time it first ran out:
            // one that ran out at 100 and is scanned again at 104 still fades from 100.
            c.burnout = s.fuel != 0 ? INF : (std::isfinite(o.burnout) ? o.burnout : t);
            const float a = wrapdiff(t, o.start);
            c.flags = o.flags;
            // Once set, the flag is copied from scan to scan, and cell_heat then ignores the age,
            // which turns negative past 1800 s on the wrapped clock.
            if (a >= 60.0f) c.flags |= CELL_STEADY;
            if ((c.flags & CELL_STEADY) == 0 && a >= 0.0f && a < 1.0f) {
                c.flags |= CELL_IGNITING;
            } else {
                c.flags &= static_cast<std::uint8_t>(~CELL_IGNITING);
            }
        } else {
            c.start = t;
            c.burnout = s.fuel != 0 ? INF : t;
            c.flags = CELL_IGNITING;
            using voxel_core::chunk_origin;
            c.seed = cell_seed(chunk_origin(chunk.x) + s.x, chunk_origin(chunk.y) + s.y, chunk_origin(chunk.z) + s.z);
        }
        c.around = s.around;
        c.x = s.x;
        c.y = s.y;
        c.z = s.z;
        c.fuel = s.fuel;
        c.drop = s.drop;
        c.leafy = s.leafy;
        next.push_back(c);
    }
    total += next.size();
    chunks.emplace(chunk, std::move(next));
}

void BurningCells::settle_cells_at(ChunkPos chunk, float t) {
    auto it = chunks.find(chunk);
    if (it == chunks.end()) return;
    for (BurningCell& c : it->second) {
        // Both state bits are cleared before the addition, so it cannot carry: igniting (2)
        // becomes steady (1). The exact float comparison relies on the caller passing the same t
        // as to replace_chunk_cells.
        if (c.start == t) c.flags = static_cast<std::uint8_t>((c.flags & ~3u) + CELL_STEADY);
    }
}

void BurningCells::forget_chunk(ChunkPos chunk) {
    auto it = chunks.find(chunk);
    if (it == chunks.end()) return;
    total -= it->second.size();
    chunks.erase(it);
    note_changed(chunk);
}

const BurningCell* BurningCells::find(ChunkPos chunk, std::int32_t x, std::int32_t y, std::int32_t z) const {
    auto it = chunks.find(chunk);
    if (it == chunks.end()) return nullptr;
    const auto& list = it->second;
    // The key order must match the list's (y, z, x) sort. The returned pointer lasts only until
    // this chunk's list is replaced or forgotten.
    auto at = std::lower_bound(list.begin(), list.end(), std::tuple{y, z, x}, [](const BurningCell& c, const auto& k) {
        return std::tie(c.y, c.z, c.x) < k;
    });
    if (at == list.end() || at->x != x || at->y != y || at->z != z) return nullptr;
    return &*at;
}

}  // namespace client::fire
