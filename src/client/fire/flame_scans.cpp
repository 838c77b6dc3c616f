/*
 * Finds burning cells and magma tops in chunks on worker tasks and publishes them for the fire
 * drawing. Mirror events mark chunks as wanted, spawn_flame_scans hands each a ring of 27 chunks
 * and its previous list, and collect_flame_scans puts finished results into FlameMeshing and
 * BurningCells. The wanted and queued sets, the queue, the in-flight list and the busy set
 * together keep a chunk to one queue entry and one running scan. The three systems run in a fixed
 * order each frame, and the scan itself works only on the ring and the list it was given.
 */
#include "client/fire/flame_scans.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "client/spans/frame_spans.hpp"
#include "client/fire/chunk_cells.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fire {

namespace blocks = voxel_core::blocks;
using voxel_core::FACE_STEPS;

namespace {

// Face order +x, -x, +y, -y, +z, -z.
constexpr std::array<int, 4> SIDES{0, 1, 4, 5};

// The blocks that feed a neighbouring fire. A cell with none of them beside it gets a fuel count
// of 0, which starts its burn-out in the burning table.
bool is_fuel(voxel_core::BlockId id) {
    return id == blocks::PLANKS || id == blocks::LOG || id == blocks::LEAVES || id == blocks::TNT ||
           id == blocks::LEAVES_DRY || id == blocks::BIRCH_LOG;
}

// Cells addressed relative to the centre chunk's origin, -32 to 63 in each axis.
struct Ring {
    // Borrowed, so a Ring must not outlive the slots it was made from.
    const ChunkRing& slots;

    const voxel_core::Chunk* chunk_of(std::int32_t x, std::int32_t y, std::int32_t z) const {
        const std::int32_t cx = voxel_core::chunk_coord_of(x), cy = voxel_core::chunk_coord_of(y), cz = voxel_core::chunk_coord_of(z);
        if (cx < -1 || cx > 1 || cy < -1 || cy > 1 || cz < -1 || cz > 1) return nullptr;
        // x runs fastest, then y, then z, with the centre at 13: a cell at (-1, 0, 0) lies in slot
        // 0 + 3 + 9 = 12. The result is null for a neighbour that is not loaded, as well as
        // outside the ring.
        return slots[static_cast<std::size_t>((cx + 1) + 3 * (cy + 1) + 9 * (cz + 1))].get();
    }
    std::optional<voxel_core::BlockId> block(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return ring_block(slots, x, y, z);
    }
    bool solid(std::int32_t x, std::int32_t y, std::int32_t z) const {
        // A cell in a chunk that is not loaded counts as not solid; fuel() treats it as no fuel in
        // the same way.
        const auto b = block(x, y, z);
        return b && voxel_core::block_is_solid(*b);
    }
    bool fuel(std::int32_t x, std::int32_t y, std::int32_t z) const {
        const auto b = block(x, y, z);
        return b && is_fuel(*b);
    }

    // Bits 0-15 of a cell's surroundings word.
    std::uint64_t low_word(std::int32_t x, std::int32_t y, std::int32_t z) const {
        // Bits 0-5 hold the fuel faces and bits 6-11 the solid faces, both in face order.
        std::uint64_t w = 0;
        for (int i = 0; i < 6; ++i) {
            const auto& d = FACE_STEPS[static_cast<std::size_t>(i)];
            if (fuel(x + d[0], y + d[1], z + d[2])) w |= 1ULL << i;
            if (solid(x + d[0], y + d[1], z + d[2])) w |= 1ULL << (6 + i);
        }
        // Bit 8 is the solid block above. Under such a ceiling, bits 12-15 mark the sides (+x, -x,
        // +z, -z) where both the neighbour and the cell over it are open.
        if ((w >> 8) & 1ULL) {
            for (int s = 0; s < 4; ++s) {
                const auto& d = FACE_STEPS[static_cast<std::size_t>(SIDES[static_cast<std::size_t>(s)])];
                if (!solid(x + d[0], y + d[1], z + d[2]) && !solid(x + d[0], y + 1 + d[1], z + d[2])) w |= 1ULL << (12 + s);
            }
        }
        return w;
    }
    // Missing chunks read as open, so a far cell whose neighbours are not all loaded would look
    // more exposed than is known.
    bool all_neighbours_loaded(std::int32_t x, std::int32_t y, std::int32_t z) const {
        for (const auto& d : FACE_STEPS) {
            if (chunk_of(x + d[0], y + d[1], z + d[2]) == nullptr) return false;
        }
        return true;
    }
};

constexpr std::uint64_t SOLID_BITS = 0x3fULL << 6;

std::uint64_t around_word(const Ring& r, std::int32_t x, std::int32_t y, std::int32_t z) {
    std::uint64_t w = r.low_word(x, y, z);
    // Enclosed means solid on all six faces with fuel on at least one. Other cells need only the
    // low bits, and their bits from 16 up stay 0.
    const bool enclosed = (w & SOLID_BITS) == SOLID_BITS && (w & 0x3fULL) != 0;
    if (!enclosed) return w;
    for (int i = 0; i < 6; ++i) {
        if (((w >> i) & 1ULL) == 0) continue;
        const auto& d = FACE_STEPS[static_cast<std::size_t>(i)];
        // Two steps out is the cell just behind the fuel block. It counts only if it is fire or
        // air, is fully known and is not enclosed itself.
        const std::int32_t fx = x + 2 * d[0], fy = y + 2 * d[1], fz = z + 2 * d[2];
        const auto far = r.block(fx, fy, fz);
        if (!far || (*far != blocks::FIRE && *far != blocks::AIR) || !r.all_neighbours_loaded(fx, fy, fz)) continue;
        const std::uint64_t fw = r.low_word(fx, fy, fz);
        if ((fw & SOLID_BITS) == SOLID_BITS) continue;  // the far cell is enclosed itself
        w |= 1ULL << (16 + i);
        const std::uint64_t far_solid = (fw >> 6) & 0x3fULL;
        // Six solid bits per far cell: faces 0 to 3 start at 22, 28, 34 and 40, faces 4 and 5 at
        // 48 and 54. Starting again at 48 matches the split in the cell record.
        const int at = i < 4 ? 22 + 6 * i : 48 + 6 * (i - 4);
        w |= far_solid << at;
        // Only the far cell below also passes on its four open-side bits. The solid block between
        // lies above it, so low_word has worked those bits out.
        if (i == 3) w |= ((fw >> 12) & 0xfULL) << 60;
    }
    return w;
}

FlameCell scan_cell(const Ring& r, std::int32_t x, std::int32_t y, std::int32_t z) {
    FlameCell c;
    c.x = x;
    c.y = y;
    c.z = z;
    c.around = around_word(r, x, y, z);
    int fuel = 0, leaves = 0;
    for (const auto& d : FACE_STEPS) {
        const auto b = r.block(x + d[0], y + d[1], z + d[2]);
        if (!b || !is_fuel(*b)) continue;
        ++fuel;
        if (*b == blocks::LEAVES || *b == blocks::LEAVES_DRY) ++leaves;
    }
    c.fuel = static_cast<std::uint8_t>(fuel);
    // The share of leaves among the fuel faces on a scale to 255: two of three give 170. Without
    // fuel the division is skipped.
    c.leafy = fuel == 0 ? 0 : static_cast<std::uint8_t>(leaves * 255 / fuel);
    // The number of cells below that are not solid, up to five: solid ground directly beneath
    // gives 0, the first solid block three down gives 2, and none within reach leaves 5.
    c.drop = 5;
    for (std::int32_t k = 1; k <= 5; ++k) {
        if (r.solid(x, y - k, z)) {
            c.drop = static_cast<std::uint8_t>(k - 1);
            break;
        }
    }
    return c;
}

bool same_cell(const FlameCell& a, const FlameCell& b) {
    return a.around == b.around && a.x == b.x && a.y == b.y && a.z == b.z && a.fuel == b.fuel && a.leafy == b.leafy &&
           a.drop == b.drop;
}

ChunkPos neighbour(ChunkPos p, int i) {
    // The inverse of the slot order in chunk_of: 12 gives x - 1 and 13 the chunk itself. The two
    // must change together, or ring slots would hold the wrong neighbours.
    return {p.x + i % 3 - 1, p.y + (i / 3) % 3 - 1, p.z + i / 9 - 1};
}

float fire_time(engine::World& world) {
    const auto* time = world.get_resource<engine::Time>();
    return fire_clock(world.get_resource<visuals::LightClock>(), time ? time->elapsed_secs() : 0.0);
}

bool clock_live(engine::World& world) {
    // Without a light clock the answer is false and fire_clock stays at 0, so new fire is shown
    // settled just as with a pinned clock.
    const auto* c = world.get_resource<visuals::LightClock>();
    return c != nullptr && std::holds_alternative<visuals::LightClock::Live>(c->value);
}

// The flame systems' run time goes into the fire span.
struct SpanTimer {
    // The time is added when the scope ends, so early exits after the timer is made are counted as
    // well. A world without the span table is skipped.
    engine::World& world;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
    ~SpanTimer() {
        if (auto* s = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*s, std::chrono::steady_clock::now() - begun);
    }
};

}  // namespace

std::optional<voxel_core::BlockId> ring_block(const ChunkRing& ring, std::int32_t x, std::int32_t y, std::int32_t z) {
    const voxel_core::Chunk* c = Ring{ring}.chunk_of(x, y, z);
    if (c == nullptr) return std::nullopt;
    return c->block_at(voxel_core::cell_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(x)),
                                              static_cast<std::uint32_t>(voxel_core::local_coord_of(y)),
                                              static_cast<std::uint32_t>(voxel_core::local_coord_of(z))));
}

// Leaves out.cells unset when nothing changed, which differs from an empty list: that says the
// fire has gone. If two cells burned before and none do now, an empty list is returned and the
// collector removes the entry. Without a previous list, finding no fire counts as unchanged.
FlameScan scan_chunk_flames(const ChunkRing& ring, const std::vector<FlameCell>* previous) {
    FlameScan out;
    const voxel_core::Chunk* centre = ring[13].get();
    if (centre == nullptr) return out;
    const Ring r{ring};
    std::vector<FlameCell> cells;
    for (const auto& at : find_cells_of_kind(*centre, blocks::FIRE)) cells.push_back(scan_cell(r, at[0], at[1], at[2]));
    const bool unchanged = previous != nullptr
                               ? std::equal(cells.begin(), cells.end(), previous->begin(), previous->end(), same_cell)
                               : cells.empty();
    if (!unchanged) out.cells = std::move(cells);
    // Magma tops are returned in full each time, and the collector does the comparing. A top whose
    // upper neighbour is not loaded is left out.
    if (palette_holds(*centre, blocks::MAGMA)) {
        for (const auto& at : find_cells_of_kind(*centre, blocks::MAGMA)) {
            const auto above = r.block(at[0], at[1] + 1, at[2]);
            if (above && *above == blocks::AIR) out.magma_tops.push_back(at);
        }
    }
    return out;
}

void FlameMeshing::note_changed(ChunkPos chunk) {
    if (std::find(changed.begin(), changed.end(), chunk) == changed.end()) changed.push_back(chunk);
}

void FlameMeshing::put_magma_tops(ChunkPos chunk, MagmaList tops) {
    magma_tops.insert_or_assign(chunk, std::move(tops));
    // The counter only goes up, so a list that is dropped and put back gets a new serial instead
    // of repeating an old one.
    magma_serials.insert_or_assign(chunk, ++magma_published);
}

void FlameMeshing::drop_magma_tops(ChunkPos chunk) {
    magma_tops.erase(chunk);
    magma_serials.erase(chunk);
}

void FlameMeshing::forget(ChunkPos chunk) {
    magma_serials.erase(chunk);
    // Adding the two counts makes both erases run, where a short-circuiting "or" could skip the
    // second. A chunk that had neither list is not reported as changed.
    const bool had = cells.erase(chunk) + magma_tops.erase(chunk) > 0;
    if (had) note_changed(chunk);
}

// The queued set mirrors the queue, so a chunk wanted again while waiting gets no second entry.
void FlameMeshing::want(ChunkPos chunk) {
    wanted.insert(chunk);
    if (queued.insert(chunk).second) queue.push_back(chunk);
}

// The flame systems run once the mirror and its events exist.
bool mirror_present(engine::World& world) {
    return world.has_resource<game::mirror::ClientWorld>() && world.has_resource<engine::Messages<game::mirror::ChunkEvent>>();
}

void note_flame_chunks(engine::World& world) {
    if (!mirror_present(world)) return;
    SpanTimer timer{world};
    auto& m = world.resource_mut<FlameMeshing>();
    auto& burning = world.resource_mut<BurningCells>();
    using game::mirror::ChunkEventKind;
    for (const game::mirror::ChunkEvent& ev : world.read<game::mirror::ChunkEvent>()) {
        if (ev.kind == ChunkEventKind::WaterChanged) continue;
        if (ev.kind == ChunkEventKind::Unloaded) {
            // The queue entry stays behind, and spawn_flame_scans skips it because the chunk is no
            // longer wanted.
            m.wanted.erase(ev.pos);
            burning.forget_chunk(ev.pos);
            m.forget(ev.pos);
        } else {
            m.want(ev.pos);
        }
        if (m.cells.empty()) continue;
        // Surroundings and drops are read across chunk borders, corners included, so a change here
        // can alter the cells of the 26 chunks around it. Only those with listed fire cells are
        // scanned again.
        for (int i = 0; i < 27; ++i) {
            if (i == 13) continue;
            const ChunkPos n = neighbour(ev.pos, i);
            if (m.cells.contains(n)) m.want(n);
        }
    }
}

void collect_flame_scans(engine::World& world) {
    if (!mirror_present(world)) return;
    SpanTimer timer{world};
    auto& m = world.resource_mut<FlameMeshing>();
    auto& burning = world.resource_mut<BurningCells>();
    const auto& mirror = world.resource<game::mirror::ClientWorld>();
    // The index stays put after a removal, because the last entry has been moved into this slot
    // and still has to be looked at.
    for (std::size_t i = 0; i < m.inflight.size();) {
        if (!m.inflight[i].second.is_finished()) {
            ++i;
            continue;
        }
        const ChunkPos p = m.inflight[i].first;
        std::optional<FlameScan> scan = m.inflight[i].second.poll();
        m.inflight[i] = std::move(m.inflight.back());
        m.inflight.pop_back();
        // Cleared even when the result is then dropped; otherwise spawn_flame_scans would keep
        // putting the chunk back in the queue.
        m.busy.erase(p);
        if (!scan || !mirror.chunks.contains(p)) continue;
        bool changed = false;
        auto tops = m.magma_tops.find(p);
        // A missing entry equals an empty list. Unchanged tops are not put again, so their serial
        // stays the same.
        const bool same_tops = tops != m.magma_tops.end() ? *tops->second == scan->magma_tops : scan->magma_tops.empty();
        if (!same_tops) {
            changed = true;
            if (scan->magma_tops.empty()) {
                m.drop_magma_tops(p);
            } else {
                m.put_magma_tops(p, std::make_shared<const std::vector<std::array<std::int32_t, 3>>>(std::move(scan->magma_tops)));
            }
        }
        if (scan->cells) {
            changed = true;
            ++m.updates;
            const float t = fire_time(world);
            // Must come before the cells are moved into the shared list below. The same t then
            // goes to settle_cells_at, which matches start times exactly.
            burning.replace_chunk_cells(p, *scan->cells, t);
            if (!clock_live(world)) burning.settle_cells_at(p, t);
            if (scan->cells->empty()) {
                m.cells.erase(p);
            } else {
                m.cells.insert_or_assign(p, std::make_shared<const std::vector<FlameCell>>(std::move(*scan->cells)));
            }
        }
        if (changed) m.note_changed(p);
    }
}

void spawn_flame_scans(engine::World& world) {
    if (!mirror_present(world)) return;
    SpanTimer timer{world};
    auto& m = world.resource_mut<FlameMeshing>();
    auto& burning = world.resource_mut<BurningCells>();
    const auto& mirror = world.resource<game::mirror::ClientWorld>();
    const auto* share = world.get_resource<FireJobShare>();
    const std::size_t others = share != nullptr ? share->torch_jobs + share->cube_jobs : 0;
    // The limit is shared with the torch and cube jobs. The comparison guards the unsigned
    // subtraction, which would wrap to a huge budget once the others exceed the limit.
    const std::size_t budget = others >= FIRE_JOB_LIMIT ? 0 : FIRE_JOB_LIMIT - others;
    std::vector<ChunkPos> clear;
    engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
    // Taken before the loop because chunks put back go to the end of the queue; following the live
    // size could handle them over and over in one frame.
    const std::size_t n = m.queue.size();
    const auto requeue = [&](ChunkPos p) { m.want(p); };
    for (std::size_t k = 0; k < n && !m.queue.empty(); ++k) {
        const ChunkPos p = m.queue.front();
        m.queue.pop_front();
        // Must precede any requeue, since want() adds an entry only when the chunk is not marked
        // as queued.
        m.queued.erase(p);
        if (m.wanted.erase(p) == 0) continue;
        // One scan per chunk at a time, so an older result cannot arrive after a newer one and
        // each scan compares against the latest collected list.
        if (m.busy.contains(p)) {
            requeue(p);
            continue;
        }
        auto chunk = mirror.chunks.find(p);
        if (chunk == mirror.chunks.end()) continue;
        // Checked ahead of the budget, so chunks without fire or magma are cleared even when no
        // job may start.
        if (!palette_holds(*chunk->second, blocks::FIRE) && !palette_holds(*chunk->second, blocks::MAGMA)) {
            clear.push_back(p);
            continue;
        }
        if (m.inflight.size() >= budget) {
            requeue(p);
            continue;
        }
        ChunkRing ring;
        for (int i = 0; i < 27; ++i) {
            auto it = mirror.chunks.find(neighbour(p, i));
            if (it != mirror.chunks.end()) ring[static_cast<std::size_t>(i)] = it->second;
        }
        FlameList previous;
        if (auto it = m.cells.find(p); it != m.cells.end()) previous = it->second;
        // The task owns its copy of the ring and shares the previous list, so both outlive a
        // replacement of the table entries while it runs.
        m.inflight.emplace_back(p, pool.spawn([ring = std::move(ring), previous] { return scan_chunk_flames(ring, previous.get()); }));
        m.busy.insert(p);
    }
    // None of these has a scan in flight, as busy chunks were put back above, so no late result
    // can restore what is forgotten here.
    for (const ChunkPos p : clear) {
        burning.forget_chunk(p);
        m.forget(p);
    }
}

void FlamesPlugin::build(engine::App& app) const {
    auto& w = app.world();
    if (!w.has_resource<FlameMeshing>()) app.insert_resource(FlameMeshing{});
    if (!w.has_resource<BurningCells>()) app.insert_resource(BurningCells{});
    w.init_resource<FireJobShare>();
    app.configure_sets(engine::Update, engine::sets(FLAME_SYSTEMS).in_set(FIRE_SYSTEMS));
    // The order matters: collecting first frees busy chunks and job places, which spawning can
    // then use in the same frame for the chunks just noted.
    app.add_systems(engine::Update, engine::chain(engine::system("client::fire::note_flame_chunks", note_flame_chunks),
                                                  engine::system("client::fire::collect_flame_scans", collect_flame_scans),
                                                  engine::system("client::fire::spawn_flame_scans", spawn_flame_scans))
                                        .in_set(FLAME_SYSTEMS));
}

}  // namespace client::fire
