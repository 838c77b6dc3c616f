/*
 * Returns simulated water to its generated form once it has been quiet for long enough and matches
 * what the generator would give. Each watched sea chunk or generated column has an entry in
 * revert_entries, and the ordered revert_schedule says when it is due; the two must change
 * together. sea_revert notes which chunks moved, takes a limited batch of due keys and examines
 * them: block checks for edited chunks first, then the water. A key is rescheduled before it is
 * examined, so a failed test is tried again, while a success books the mass, removes the cells,
 * retires the chunk and forgets the key.
 */
#include "server/fluids/sea_revert.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <span>
#include <vector>

#include "server/fluids/lake_water.hpp"
#include "server/fluids/revert.hpp"
#include "server/fluids/sea.hpp"
#include "server/fluids/surface.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/frames.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

// The schedule is ordered by due tick and key together, so this must run while the entry still
// holds the due tick it was inserted with.
void unschedule(WaterBodies& b, RevertKey key, const RevertEntry& e) {
    if (e.due != NOT_SCHEDULED) b.revert_schedule.erase({e.due, key});
}

// A chunk of a generated column: not sea, and it or a vertical neighbour is generated.
bool generated_column_chunk(const FluidWorld& fluid, ChunkPos c) {
    // The vertical neighbours count because water can rise or fall out of a generated chunk into
    // one that was never generated water, and that water has to be judged with the column.
    if (fluid.sea_chunks.contains(c)) return false;
    return fluid.generated_chunks.contains(c) || fluid.generated_chunks.contains({c.x, c.y - 1, c.z}) ||
           fluid.generated_chunks.contains({c.x, c.y + 1, c.z});
}

std::uint64_t stored_mass(const vf::FluidChunk& c) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) sum += c.mass(i);
    return sum;
}

// The block check of an edited chunk, run on the pool.
BlockCheckStarter block_check_starter(const world::World& world, engine::TaskPool* pool) {
    // The job gets copies of the seed and kind plus shared ownership of the blocks, so it does not
    // touch the world from another thread and the blocks outlive a chunk that unloads meanwhile.
    // The pool must not be null; both callers test it first.
    const std::uint64_t seed = world.seed;
    const auto kind = world.generator_kind;
    return [pool, seed, kind](ChunkPos k, std::shared_ptr<const voxel_core::Chunk> blocks) {
        return pool->spawn([seed, kind, k, blocks] { return check_chunk_blocks(seed, kind, k, *blocks); });
    };
}

// Examines one due sea chunk; true when it reverted.
bool examine_sea_chunk(FluidWorld& fluid, world::World& world, RevertKey key, std::uint64_t now, engine::TaskPool* pool) {
    WaterBodies& b = fluid.bodies;
    const ChunkPos c = key.chunk();
    const world::WorldChunk* e = world.chunk_at(c);
    // The key can outlive its chunk, so one that is no longer a sea chunk, has no cells or is
    // unloaded is only dropped from the books, with no mass moved.
    if (!fluid.sea_chunks.contains(c) || fluid.cells.find_chunk(c) == nullptr || e == nullptr) {
        fluid.sea_chunks.erase(c);
        revert_key_forget(fluid, key);
        return false;
    }
    // Done before the tests so that each early return below already has a next try. It also
    // creates the entry if there was none.
    revert_reschedule(fluid, key, now + REVERT_QUIET_TICKS);
    RevertEntry& entry = b.revert_entries[key];
    // A stamp of 0 means the blocks count as the generated ones, and the check on the pool is
    // skipped.
    if (e->edit_stamp != 0) {
        if (pool == nullptr) {
            entry.status = RevertStatus::NotReady;
            entry.code = STAGE_CHECKS_RUNNING;
            return false;
        }
        const BlockCheckKey check{c, e->chunk, e->edit_stamp};
        const auto later = revert_block_checks(fluid, std::span(&check, 1), now, block_check_starter(world, pool));
        if (later) {
            // The check's own retry tick replaces the quiet period set above.
            revert_reschedule(fluid, key, later->retry);
            entry.status = RevertStatus::NotReady;
            entry.code = static_cast<std::uint8_t>(later->stage);
            return false;
        }
    }
    // Water that differs stays simulated, and the chunk is looked at again after another quiet
    // period.
    if (!sea_chunk_is_generated(fluid, world, c)) {
        entry.status = RevertStatus::Mismatch;
        ++b.mismatches;
        return false;
    }
    // No owned column may keep mass for cells that leave with the chunk.
    surface_chunk_leaving(fluid, c);
    // Taken out as a node so that its mass can still be summed. The sum comes after the surface
    // step, which may put mass back into the cells.
    const auto node = fluid.cells.chunks.extract(c);
    const std::uint64_t mass = stored_mass(node.mapped());
    fluid.sea_chunks.erase(c);
    // The account gives up what the cells really held; the position only serves the error line.
    sea_base_debit(fluid, mass, "mass a reverted sea chunk held", BlockPos{voxel_core::chunk_origin(c.x), voxel_core::chunk_origin(c.y), voxel_core::chunk_origin(c.z)});
    b.reverted_mass += mass;
    fluid_chunk_retire(fluid, world, c);
    // Also removes the new try scheduled at the top of this function.
    revert_key_forget(fluid, key);
    ++b.reverted;
    ++b.components;
    return true;
}

// The chunks of a generated column that hold materialised water, bottom first.
std::vector<ChunkPos> column_chunks(const FluidWorld& fluid, RevertKey key) {
    // Only chunks that have cells are listed, and the order fixes how the masses and deltas of the
    // column line up later.
    std::vector<ChunkPos> out;
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        const ChunkPos c{key.x, y, key.z};
        if (generated_column_chunk(fluid, c) && fluid.cells.chunks.contains(c)) out.push_back(c);
    }
    return out;
}

// Reads through mass(), so it works whether or not the chunk keeps a dense array.
std::vector<std::uint16_t> masses_of(const vf::FluidChunk& c) {
    std::vector<std::uint16_t> m(voxel_core::CHUNK_CELLS);
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) m[i] = c.mass(i);
    return m;
}

// A reverting chunk's water leaves the cells: what its lake columns hold goes back to their lakes
// with the chunk's tables, the rest is reverted mass, and `sea_base` gives up the generated mass
// of the other columns it was credited with.
void book_reverted_column_chunk(FluidWorld& fluid, const world::World& world, ChunkPos c,
                                std::span<const std::uint16_t> masses) {
    WaterBodies& b = fluid.bodies;
    const world::WorldChunk* e = world.chunk_at(c);
    const wg::GeneratedWater* record = e != nullptr && e->fluid ? &e->fluid->water : nullptr;
    const wg::WaterTable* table = world.cached_water_table(c.x, c.z);
    std::map<wg::LakeId, std::uint64_t> to_lakes;
    std::uint64_t other = 0;
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        // The low ten bits of a cell index are its column. Cell 5187 is 5 * 1024 + 67, so row 5
        // and column 67, which is z 2, x 3.
        const std::uint32_t col = cell & 1023u;
        if (record != nullptr && table != nullptr && table->kind_at(col) == wg::WaterKind::Lake) {
            const std::size_t n = wg::lake_number(table->kind[col]);
            vf::fluid_check(n < table->lakes.size(), "the chunk's lake");
            // Water in a lake column counts for the lake at whatever height it stands. If the lake
            // has no entry, the mass falls through to the rest instead of being lost.
            if (fluid.bodies.lakes.lakes.contains(table->lakes[n])) {
                to_lakes[table->lakes[n]] += masses[cell];
                continue;
            }
        }
        other += masses[cell];
    }
    // Only a generated chunk was credited, so a neighbour that merely took in water is not
    // debited. The amount is the generated figure, not the mass now in the cells. The caller must
    // therefore still have the chunk in generated_chunks.
    if (fluid.generated_chunks.contains(c)) {
        sea_base_debit(fluid, generated_non_lake_mass(fluid, world, c), "generated mass a reverted chunk was credited with",
                       BlockPos{voxel_core::chunk_origin(c.x), voxel_core::chunk_origin(c.y), voxel_core::chunk_origin(c.z)});
    }
    b.reverted_mass += other;
    // Each lake is credited once per chunk with the sum of its columns. The entry exists, because
    // the loop above collected only lakes it had found.
    for (const auto& [id, mass] : to_lakes) {
        vf::LakeEntry& lake = fluid.bodies.lakes.lakes.at(id);
        lake.mass += static_cast<std::int64_t>(mass);
        b.lake_out += mass;
        (void)vf::lake_chunk_from_cells(lake, c);
        fluid.bodies.lakes.clamp_rebuild = true;
    }
}

// Examines one due column of materialised lake water; true when it reverted.
bool examine_generated_column(FluidWorld& fluid, world::World& world, RevertKey key, std::uint64_t now,
                              engine::TaskPool* pool) {
    // The column reverts as a whole or not at all: the first passes only test, and nothing is
    // removed until each chunk has passed.
    WaterBodies& b = fluid.bodies;
    const std::vector<ChunkPos> chunks = column_chunks(fluid, key);
    if (chunks.empty()) {
        revert_key_forget(fluid, key);
        return false;
    }
    revert_reschedule(fluid, key, now + REVERT_QUIET_TICKS);
    RevertEntry& entry = b.revert_entries[key];
    std::vector<BlockCheckKey> checks;
    for (const ChunkPos c : chunks) {
        const world::WorldChunk* e = world.chunk_at(c);
        // One chunk without blocks holds back the whole column, since its water cannot be
        // compared.
        if (e == nullptr || e->chunk == nullptr) {
            entry.status = RevertStatus::Mismatch;
            ++b.mismatches;
            return false;
        }
        // Chunks whose blocks count as generated are left out, and with none edited the pool is
        // not needed.
        if (e->edit_stamp != 0) checks.push_back({c, e->chunk, e->edit_stamp});
    }
    if (!checks.empty()) {
        // Without a pool a waiting result is made up here, so edited chunks are never reverted
        // unchecked; the next try comes after REVERT_CHECK_RETRY ticks.
        const auto later = pool == nullptr
                               ? std::optional<RevertNotYet>(RevertNotYet{now + REVERT_CHECK_RETRY, STAGE_CHECKS_RUNNING, 0})
                               : revert_block_checks(fluid, checks, now, block_check_starter(world, pool));
        if (later) {
            revert_reschedule(fluid, key, later->retry);
            entry.status = RevertStatus::NotReady;
            entry.code = static_cast<std::uint8_t>(later->stage);
            return false;
        }
    }
    std::vector<std::vector<std::uint16_t>> masses;
    std::vector<std::optional<std::int64_t>> deltas;
    for (const ChunkPos c : chunks) {
        const world::WorldChunk* e = world.chunk_at(c);
        const vf::FluidChunk* fc = fluid.cells.find_chunk(c);
        masses.push_back(masses_of(*fc));
        // One delta for each chunk, in the same order as the list. They are judged together below,
        // and a result there means the column does not match.
        deltas.push_back(chunk_generated_mass_delta(c.y, masses.back(), fc->walls, e->fluid ? &e->fluid->water : nullptr,
                                                    world.cached_water_table(c.x, c.z)));
    }
    if (revert_water_outcome(deltas, now)) {
        entry.status = RevertStatus::Mismatch;
        ++b.mismatches;
        return false;
    }
    // Works from the list made at the start. Erasing a generated chunk can make the chunk above or
    // below it stop counting as part of the column, so collecting them again here could miss one.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const ChunkPos c = chunks[i];
        surface_chunk_leaving(fluid, c);
        // What an owned column gave back is in the cells now.
        masses[i] = masses_of(*fluid.cells.find_chunk(c));
        // Must come before the erase from generated_chunks, which the booking reads to decide
        // whether sea_base is debited.
        book_reverted_column_chunk(fluid, world, c, masses[i]);
        fluid.cells.chunks.erase(c);
        fluid.generated_chunks.erase(c);
        fluid_chunk_retire(fluid, world, c);
    }
    revert_key_forget(fluid, key);
    ++b.reverted;
    ++b.components;
    return true;
}

}  // namespace

// Starts the wait afresh: an older entry is replaced and its schedule slot removed, so queuing
// twice leaves one slot. Queued at tick 100, the key is due at 100 + REVERT_QUIET_TICKS.
void sea_revert_queue(FluidWorld& fluid, RevertKey key, std::uint64_t now) {
    WaterBodies& b = fluid.bodies;
    const auto it = b.revert_entries.find(key);
    if (it != b.revert_entries.end()) unschedule(b, key, it->second);
    b.revert_entries[key] = RevertEntry{RevertStatus::Queued, now, now + REVERT_QUIET_TICKS, 0};
    b.revert_schedule.insert({now + REVERT_QUIET_TICKS, key});
}

// Moves only the due tick and keeps the entry's status and last touch. For an existing entry the
// old slot is erased before the due tick is overwritten, or it could no longer be found. An
// unknown key gets a new entry that counts as touched at the due tick.
void revert_reschedule(FluidWorld& fluid, RevertKey key, std::uint64_t due) {
    WaterBodies& b = fluid.bodies;
    auto [it, fresh] = b.revert_entries.try_emplace(key, RevertEntry{RevertStatus::Queued, due, due, 0});
    if (!fresh) unschedule(b, key, it->second);
    it->second.due = due;
    b.revert_schedule.insert({due, key});
}

// Only notes the tick and leaves the schedule alone, which keeps it cheap for chunks that move on
// each tick; sea_revert compares the note when the key comes due. A chunk that is not being
// watched is ignored.
void revert_touch(FluidWorld& fluid, ChunkPos chunk, std::uint64_t now) {
    std::optional<RevertKey> key;
    if (fluid.sea_chunks.contains(chunk)) {
        key = RevertKey::sea(chunk);
    } else if (generated_column_chunk(fluid, chunk) && fluid.cells.chunks.contains(chunk)) {
        key = RevertKey::column(chunk.x, chunk.z);
    }
    if (!key) return;
    const auto it = fluid.bodies.revert_entries.find(*key);
    if (it != fluid.bodies.revert_entries.end()) it->second.last_touched = now;
}

void revert_key_forget(FluidWorld& fluid, RevertKey key) {
    WaterBodies& b = fluid.bodies;
    const auto it = b.revert_entries.find(key);
    if (it != b.revert_entries.end()) {
        unschedule(b, key, it->second);
        b.revert_entries.erase(it);
    }
    if (key.tag == RevertKey::Tag::SeaChunk) {
        fluid.block_checks.erase(key.chunk());
    } else {
        // A column key carries no height, so the check results of each possible chunk in the
        // column are cleared. A result left behind could otherwise be found by a later check.
        for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
            fluid.block_checks.erase({key.x, y, key.z});
        }
    }
}

// Compares cell by cell without tolerance: a single unit of difference, or water outside the
// generated span, makes it false. It is also false when the chunk, its generated water, its cells
// or its water table is absent.
bool sea_chunk_is_generated(const FluidWorld& fluid, const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    const vf::FluidChunk* c = fluid.cells.find_chunk(key);
    if (e == nullptr || !e->fluid || c == nullptr) return false;
    const auto* table = world.cached_water_table(key.x, key.z);
    if (table == nullptr) return false;
    // Each column's span and surface once, then the cells in store order.
    std::array<std::int32_t, voxel_core::CHUNK_COLUMNS> lo{};
    std::array<std::int32_t, voxel_core::CHUNK_COLUMNS> hi{};
    for (std::uint32_t col = 0; col < voxel_core::CHUNK_COLUMNS; ++col) {
        const vf::GeneratedSpan span = vf::generated_span(e->fluid->water, col);
        lo[col] = span.lo;
        hi[col] = span.hi;
    }
    const std::uint16_t* dense = c->dense_cells();
    for (std::int32_t y = 0; y < 32; ++y) {
        // The span limits are rows within the chunk while the table's level is a world height, so
        // both forms of y are needed. Chunk -1, row 31 is world y -1.
        const std::int64_t wy = 32 * key.y + y;
        for (std::uint32_t z = 0; z < 32; ++z) {
            const std::uint32_t row = static_cast<std::uint32_t>(y) * 32u + z;
            const std::uint32_t walls = c->walls.row(row);
            for (std::uint32_t x = 0; x < 32; ++x) {
                const std::uint32_t col = z * 32u + x;
                const bool wet = y >= lo[col] && y <= hi[col] && ((walls >> x) & 1u) == 0;
                // Expected mass grows by 82 for each block below the level. With level 62, the
                // cell at 62 holds 4096 and the one at 52 holds 4916. Walls and cells outside the
                // span must hold 0.
                const std::int64_t m = wet ? std::clamp<std::int64_t>(4096 + 82 * (table->level[col] - wy), 0, 65535) : 0;
                const std::uint32_t cell = row * 32u + x;
                if ((dense != nullptr ? dense[cell] : c->mass(cell)) != m) return false;
            }
        }
    }
    return true;
}

// Clears what is still kept about a chunk after its water has been booked; it moves no mass
// itself, so callers settle the accounts first.
void fluid_chunk_retire(FluidWorld& fluid, world::World& world, ChunkPos key) {
    FluidWire& wire = fluid.wire;
    // What the clients were last sent equals the generated water now; they get it whole again.
    const auto mem = wire.level_memory.find(key);
    static const LevelBytes ZERO{};
    // Packed before level_memory is erased below, since the levels are read from there. A chunk
    // with no remembered levels is sent as zeros.
    fluid.bodies.resend_frames.emplace_back(
        key, vf::fluid_levels_pack_full(mem != wire.level_memory.end() ? *mem->second : ZERO));
    wire.level_memory.erase(key);
    wire.level_frames.erase(key);
    wire.full_frames.erase(key);
    wire.changed_rows.erase(key);
    fluid.snapshot_stale.erase(key);
    std::erase(fluid.due, key);
    std::erase_if(fluid.bodies.sea_faces, [&](const SeaFace& f) { return f.key == key; });
    if (fluid.devices.spring_reach.contains(key)) fluid.devices.spring_open.insert(key);
    // The fluid side above is cleared even for a chunk that is not loaded; what follows needs its
    // world record.
    const auto it = world.chunks.find(key);
    if (it == world.chunks.end()) return;
    // Its blocks are the generated ones: later reverts need no check until the next edit.
    it->second.edit_stamp = 0;
    it->second.edited = false;
    it->second.clean = false;
    it->second.fluid_snapshot = {};
    world.dirty_regions.insert(voxel_core::region_key_of(key));
}

void sea_revert(FluidWorld& fluid, world::World& world, bool changed, engine::TaskPool* pool) {
    const auto started = std::chrono::steady_clock::now();
    WaterBodies& b = fluid.bodies;
    const std::uint64_t now = fluid.tick;
    // Bounded by both figures, so that entries beyond the last run's jobs are not read and the
    // index stays inside the list.
    const std::size_t n = std::min<std::size_t>(fluid.chunk_jobs_last, fluid.scratch.size());
    // Touches come before the batch is chosen, so a chunk that was stepped in this tick is not
    // reverted in it.
    for (std::size_t k = 0; k < n; ++k) revert_touch(fluid, fluid.scratch[k].key, now);
    if (changed) {
        for (const vf::ListedChunk& l : fluid.cells.listed) revert_touch(fluid, l.key, now);
    }

    std::vector<RevertKey> batch;
    // Only keys that have been quiet take up a place in the batch. The loop ends because a key put
    // back is due later than now.
    while (batch.size() < REVERT_BATCH && !b.revert_schedule.empty() && b.revert_schedule.begin()->first <= now) {
        const RevertKey key = b.revert_schedule.begin()->second;
        b.revert_schedule.erase(b.revert_schedule.begin());
        const auto it = b.revert_entries.find(key);
        // The quiet time counts from the last touch, not from when the key was scheduled. If it
        // were 100 ticks, a key due at 500 but touched at 450 would go back in for 550.
        const std::uint64_t quiet = it == b.revert_entries.end() ? REVERT_QUIET_TICKS
                                                                   : it->second.last_touched + REVERT_QUIET_TICKS;
        // Its slot is already gone from the schedule, and the entry has to say so before it is
        // rescheduled or examined.
        if (it != b.revert_entries.end()) it->second.due = NOT_SCHEDULED;
        if (quiet <= now) {
            batch.push_back(key);
        } else {
            revert_reschedule(fluid, key, quiet);
        }
    }
    // Examining begins once the batch is complete, because it changes the entries and the schedule
    // that the loop above reads.
    for (const RevertKey key : batch) {
        ++b.checks;
        if (key.tag == RevertKey::Tag::SeaChunk) {
            (void)examine_sea_chunk(fluid, world, key, now, pool);
        } else {
            (void)examine_generated_column(fluid, world, key, now, pool);
        }
    }
    // Measured after the reverts, so chunks returned in this call are not part of the maximum.
    b.gen_chunks_max = std::max<std::uint64_t>(b.gen_chunks_max, fluid.sea_chunks.size() + fluid.generated_chunks.size());
    b.revert_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace server::fluids
