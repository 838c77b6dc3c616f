#include "server/fluids/bodies/sea_revert.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "server/fluids/state/flow_cache.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/state/reaches.hpp"
#include "server/fluids/bodies/revert.hpp"
#include "server/fluids/bodies/revert_check.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/bodies/sea_account.hpp"
#include "server/fluids/cells/world_chunks.hpp"
#include "server/fluids/surface/surface.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

void unschedule(WaterBodies& b, RevertKey key, const RevertEntry& e) {
    if (e.due != NOT_SCHEDULED) b.revert_schedule.erase({e.due, key});
}

std::uint64_t stored_mass(const vf::FluidChunk& c) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) sum += c.mass(i);
    return sum;
}

std::vector<std::uint16_t> masses_of(const vf::FluidChunk& c) {
    std::vector<std::uint16_t> m(voxel_core::CHUNK_CELLS);
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) m[i] = c.mass(i);
    return m;
}

// A reverting chunk's water leaves the cells: what its lake columns hold goes back to their lakes
// with the chunk's tables, the rest is reverted mass, and `sea_base` gives up the generated mass
// of the other columns it was credited with.
void book_reverted_column_chunk(WaterBodies& b, const vf::FluidWorld& cells, const std::set<ChunkPos>& generated_chunks,
                                const world::World& world, ChunkPos c, std::span<const std::uint16_t> masses) {
    const world::WorldChunk* e = world.chunk_at(c);
    const wg::GeneratedWater* record = e != nullptr && e->fluid ? &e->fluid->water : nullptr;
    const wg::WaterTable* table = world.cached_water_table(c.x, c.z);
    std::map<wg::LakeId, std::uint64_t> to_lakes;
    std::uint64_t other = 0;
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        const std::uint32_t col = cell & (voxel_core::CHUNK_COLUMNS - 1);
        if (record != nullptr && table != nullptr && table->kind_at(col) == wg::WaterKind::Lake) {
            const std::size_t n = wg::lake_number(table->kind[col]);
            vf::fluid_check(n < table->lakes.size(), "the chunk's lake");
            if (b.lakes.lakes.contains(table->lakes[n])) {
                to_lakes[table->lakes[n]] += masses[cell];
                continue;
            }
        }
        other += masses[cell];
    }
    // The credit recorded when it entered the cells: blocks edited since then may have changed
    // what its generated water would give now. A chunk the books hold none for gives that.
    constexpr const char* CREDITED = "generated mass a reverted chunk was credited with";
    if (generated_chunks.contains(c) && !sea_base_debit_chunk(b, c, CREDITED)) {
        sea_base_debit(b, generated_non_lake_mass(cells, world, c), CREDITED,
                       BlockPos{voxel_core::chunk_origin(c.x), voxel_core::chunk_origin(c.y), voxel_core::chunk_origin(c.z)});
    }
    b.reverted_mass += other;
    for (const auto& [id, mass] : to_lakes) {
        vf::LakeEntry& lake = b.lakes.lakes.at(id);
        lake.mass += static_cast<std::int64_t>(mass);
        b.lake_out += mass;
        (void)vf::lake_chunk_from_cells(lake, c);
        b.lakes.clamp_rebuild = true;
    }
}

// An edited chunk reverts only on a finished check, made for its current blocks, that found
// them generated.
bool blocks_checked_equal(const SeaBlockChecks& checks, const world::WorldChunk& e, ChunkPos c) {
    if (e.edit_stamp == 0) return true;
    const auto it = checks.block_checks.find(c);
    return it != checks.block_checks.end() && it->second.revision == e.edit_stamp && it->second.chunk == e.chunk &&
           it->second.state == BlockCheckState::Equal;
}

// Every member's chunks loaded, materialised and holding their generated water and blocks.
bool component_is_generated(const vf::FluidWorld& cells, const SeaBlockChecks& checks, const std::set<ChunkPos>& sea_chunks,
                            const std::set<ChunkPos>& generated_chunks, const world::World& world,
                            std::span<const RevertKey> members) {
    for (const RevertKey m : members) {
        const std::vector<ChunkPos> chunks = revert_key_chunks(sea_chunks, generated_chunks, cells, m);
        if (chunks.empty()) return false;
        std::vector<std::optional<std::int64_t>> deltas;
        for (const ChunkPos c : chunks) {
            const world::WorldChunk* e = world.chunk_at(c);
            const vf::FluidChunk* fc = cells.find_chunk(c);
            if (e == nullptr || e->chunk == nullptr || fc == nullptr || !blocks_checked_equal(checks, *e, c)) return false;
            if (m.tag == RevertKey::Tag::SeaChunk) {
                if (!sea_chunk_is_generated(cells, world, c)) return false;
                continue;
            }
            // Only a generated chunk is held to its generated water; its neighbours in the column to 0.
            const bool generated = generated_chunks.contains(c) && e->fluid;
            deltas.push_back(chunk_generated_mass_delta(c.y, masses_of(*fc), fc->walls, generated ? &e->fluid->water : nullptr,
                                                        generated ? world.cached_water_table(c.x, c.z) : nullptr));
        }
        if (revert_water_outcome(deltas, 0)) return false;
    }
    return true;
}

RetiredChunkRecords retired_records(FluidSim& fluid) {
    return {fluid.wire, fluid.snapshot_stale, fluid.step, fluid.bodies, fluid.devices};
}

void commit_sea_chunk(FluidSim& fluid, world::World& world, ChunkPos c) {
    WaterBodies& b = fluid.bodies;
    // No owned column may keep mass for cells that leave with the chunk.
    surface_chunk_leaving(fluid.surface, fluid.cells, fluid.tiles, c);
    const auto node = fluid.cells.chunks.extract(c);
    const std::uint64_t mass = node.empty() ? 0 : stored_mass(node.mapped());
    fluid.sea_chunks.erase(c);
    // A reverted chunk holds its generated water exactly, which is what it was credited with.
    b.generated_credit.erase(c);
    sea_base_debit(fluid.bodies, mass, "mass a reverted sea chunk held",
                   BlockPos{voxel_core::chunk_origin(c.x), voxel_core::chunk_origin(c.y), voxel_core::chunk_origin(c.z)});
    b.reverted_mass += mass;
    fluid_chunk_retire(retired_records(fluid), world, c);
}

using ReachPair = std::pair<std::int32_t, std::int32_t>;

bool pair_has_links(const std::set<vf::ReachLink>& links, ReachPair a) {
    const auto it = links.lower_bound(vf::ReachLink{vf::ReachId{a.first, a.second, 0}, std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::min()});
    return it != links.end() && it->key.ax == a.first && it->key.az == a.second;
}

// A river piece holds no materialised water in the chunk column any more: its link to it goes
// and the reach is listed for a refresh. A reach keeping other columns has its closure measured
// again (an open one the network lacks is listed as missing too); one left with none is no
// longer materialised or carried anywhere, and its forced flow ends.
void unlink_piece_column(ReachWorld& reaches, RiverBodies& rivers, const world::World& world, const vf::ReachId& id,
                         std::int32_t x, std::int32_t z) {
    auto& links = reaches.state.reach_links;
    vf::ReachNet& net = reaches.state.net;
    RiverBodies& r = rivers;
    const auto note = [](std::vector<vf::ReachId>& list, const vf::ReachId& key) {
        if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
    };
    const ReachFlowAt flow_at = [&](std::int32_t fx, std::int32_t fz) {
        const auto [vx, vz] = unpack_flow(r.flow_cache.river_flow_at(world.seed, world.generator_kind, fx, fz));
        return vf::ColumnFlow{vx, vz};
    };
    if (links.erase(vf::ReachLink{id, x, z}) == 0) return;
    const auto next = links.lower_bound(vf::ReachLink{id, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::min()});
    if (next != links.end() && next->key == id) {
        const ClosureResult closure =
            reach_closure_update(reaches.closure, links, world.seed, world.generator_kind, id, true, flow_at);
        if (closure.state == REACH_OPEN && net.find(id) == nullptr) note(r.reach_missing_keys, id);
    } else {
        reaches.closure.state.erase(id);
        const auto piece = net.piece_states.find(id);
        if (piece != net.piece_states.end()) {
            // Walks that went on through it stop there now: the refresh links its neighbours again.
            if (piece->second >= PIECE_PASSTHROUGH) net.changed.push_back(id);
            net.piece_states.erase(piece);
        }
        if (vf::ReachRecord* rec = net.find(id)) rec->awake_until = 0;
    }
    note(r.reach_refresh_keys, id);
}

// The river pieces crossing a reverted column are unlinked from it; the pairs of the pieces are
// noted for the end of the component.
void unlink_reverted_column(ReachWorld& reaches, RiverBodies& rivers, const world::World& world, RevertKey key, std::span<const ChunkPos> chunks,
                            std::vector<ReachPair>& pairs) {
    for (const vf::ReachId& id : vf::reach_columns_collect(ServerFluidChunks(world), chunks)) {
        if (std::find(pairs.begin(), pairs.end(), ReachPair{id.ax, id.az}) == pairs.end()) pairs.emplace_back(id.ax, id.az);
        unlink_piece_column(reaches, rivers, world, id, key.x, key.z);
    }
}

// A pair of pieces left with no materialised column: each ready reach of it at its first stage
// that no materialisation holds is brought back to its natural water (the difference booked as
// created), its forced flow ends, and what was owed to or by the pair's missing reaches goes.
void settle_unlinked_pairs(ReachWorld& reaches, std::span<const ReachPair> pairs) {
    vf::ReachNet& net = reaches.state.net;
    const auto& links = reaches.state.reach_links;
    const auto& states = reaches.closure.state;
    std::vector<std::pair<vf::ReachId, std::int64_t>> noted;
    for (const ReachPair& a : pairs) {
        if (pair_has_links(links, a)) continue;
        noted.clear();
        const vf::ReachId first{a.first, a.second, 0};
        for (auto it = std::lower_bound(net.keys.begin(), net.keys.end(), first);
             it != net.keys.end() && it->ax == a.first && it->az == a.second; ++it) {
            const vf::ReachRecord& rec = net.records[static_cast<std::size_t>(it - net.keys.begin())];
            if (!rec.ready || rec.last_k() != 0 || states.contains(*it)) continue;
            const auto& t = rec.stage_table;
            const std::int64_t natural = t.size() >= 2 && t[1] > 0 ? t[1] : rec.base;
            noted.emplace_back(*it, natural - rec.volume);
        }
        for (const auto& [id, w] : noted) {
            if (w != 0) (void)net.credit(id, w);
            net.find(id)->awake_until = 0;
        }
        std::erase_if(reaches.couplings.pending_draws, [&](const std::pair<vf::ReachId, std::int64_t>& d) {
            return d.first.ax == a.first && d.first.az == a.second;
        });
    }
}

void commit_generated_column(FluidSim& fluid, world::World& world, RevertKey key, std::vector<ReachPair>& pairs) {
    const std::vector<ChunkPos> chunks = revert_key_chunks(fluid.sea_chunks, fluid.generated_chunks, fluid.cells, key);
    unlink_reverted_column(fluid.reaches, fluid.rivers, world, key, chunks, pairs);
    for (const ChunkPos c : chunks) {
        surface_chunk_leaving(fluid.surface, fluid.cells, fluid.tiles, c);
        // What an owned column gave back is in the cells now.
        const std::vector<std::uint16_t> masses = masses_of(*fluid.cells.find_chunk(c));
        book_reverted_column_chunk(fluid.bodies, fluid.cells, fluid.generated_chunks, world, c, masses);
        fluid.cells.chunks.erase(c);
        fluid.generated_chunks.erase(c);
        fluid_chunk_retire(retired_records(fluid), world, c);
    }
}

void set_status(WaterBodies& b, RevertKey k, RevertStatus status, RevertKey blocker = {}) {
    const auto it = b.revert_entries.find(k);
    if (it == b.revert_entries.end()) return;
    it->second.status = status;
    it->second.blocker = blocker;
}

// The prepared keys that touch k, walked out from it: they revert together, in one tick, once
// every one was found quiet, freshly prepared and generated; a component wider than two chunk
// columns never does.
void check_component(FluidSim& fluid, world::World& world, RevertKey k, std::uint64_t now) {
    WaterBodies& b = fluid.bodies;
    std::vector<RevertKey>& members = b.revert_component;
    members.assign(1, k);
    b.revert_seen.clear();
    b.revert_seen.insert(k);
    std::optional<RevertKey> blocker;
    bool all_scheduled = true;
    struct Box {
        std::int32_t x0, x1, z0, z1;
    };
    std::optional<Box> box;
    const auto widen = [&](RevertKey n) {
        if (!box) box = Box{n.x, n.x, n.z, n.z};
        box = Box{std::min(box->x0, n.x), std::max(box->x1, n.x), std::min(box->z0, n.z), std::max(box->z1, n.z)};
    };
    if (k.tag == RevertKey::Tag::GeneratedColumn) widen(k);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const RevertKey m = members[i];
        const auto entry = b.revert_entries.find(m);
        if (entry == b.revert_entries.end()) return set_status(b, k, RevertStatus::Blocked, m);
        all_scheduled = all_scheduled && entry->second.due != NOT_SCHEDULED;
        const auto prepared = b.revert_prepared.find(m);
        if (prepared != b.revert_prepared.end() && prepared->second.second >= entry->second.last_touched) {
            for (const RevertKey n : prepared->second.first) {
                const auto ne = b.revert_entries.find(n);
                if (ne != b.revert_entries.end() && ne->second.status == RevertStatus::NotReady &&
                    ne->second.code == STAGE_ALONE) {
                    continue;
                }
                if (!b.revert_seen.insert(n).second) continue;
                members.push_back(n);
                if (n.tag == RevertKey::Tag::GeneratedColumn) widen(n);
            }
            if (box && std::max(box->x1 - box->x0, box->z1 - box->z0) + 1 > 2) {
                ++b.too_wide;
                return set_status(b, k, RevertStatus::TooWide);
            }
            continue;
        }
        if (!blocker) blocker = m;
        if (entry->second.status != RevertStatus::Queued || entry->second.last_touched + REVERT_QUIET_TICKS > now ||
            !all_scheduled) {
            return set_status(b, k, RevertStatus::Blocked, *blocker);
        }
    }
    // Every member's preparation must be this fresh.
    const std::uint64_t settle = (members.size() + 3) / 4 + 8;
    for (const RevertKey m : members) {
        const auto prepared = b.revert_prepared.find(m);
        if (prepared == b.revert_prepared.end() || prepared->second.second + settle <= now) {
            if (!blocker) blocker = m;
            break;
        }
    }
    if (blocker) {
        // The whole component is examined again ahead of the schedule, its last member checking it.
        if (all_scheduled) {
            ++b.component_ids;
            for (const RevertKey m : members) {
                const auto entry = b.revert_entries.find(m);
                if (entry == b.revert_entries.end()) continue;
                unschedule(b, m, entry->second);
                entry->second.due = NOT_SCHEDULED;
                b.revert_fifo.emplace_back(b.component_ids, m);
            }
        }
        return set_status(b, k, RevertStatus::Blocked, *blocker);
    }
    std::vector<RevertKey> sorted = std::move(members);
    std::sort(sorted.begin(), sorted.end());
    if (!component_is_generated(fluid.cells, fluid.checks, fluid.sea_chunks, fluid.generated_chunks, world, sorted)) {
        ++b.mismatches;
        set_status(b, k, RevertStatus::Mismatch);
        members = std::move(sorted);
        return;
    }
    std::vector<ReachPair> pairs;
    for (const RevertKey m : sorted) {
        if (m.tag == RevertKey::Tag::SeaChunk) {
            commit_sea_chunk(fluid, world, m.chunk());
        } else {
            commit_generated_column(fluid, world, m, pairs);
        }
        revert_key_forget(fluid.bodies, fluid.checks, m);
        ++b.reverted;
    }
    ++b.components;
    settle_unlinked_pairs(fluid.reaches, pairs);
    members = std::move(sorted);
}

struct BatchItem {
    RevertKey key;
    bool last = true;  // the last of its component in the queue
};

// Up to four quiet keys: the queued components' members first, then the schedule's due keys.
std::vector<BatchItem> fill_batch(WaterBodies& b, std::uint64_t now) {
    std::vector<BatchItem> batch;
    while (batch.size() < REVERT_BATCH) {
        BatchItem item;
        if (!b.revert_fifo.empty()) {
            const auto [id, key] = b.revert_fifo.front();
            b.revert_fifo.pop_front();
            const auto it = b.revert_entries.find(key);
            if (it == b.revert_entries.end() || it->second.due != NOT_SCHEDULED) continue;
            item = {key, b.revert_fifo.empty() || b.revert_fifo.front().first != id};
        } else if (!b.revert_schedule.empty() && b.revert_schedule.begin()->first <= now) {
            item.key = b.revert_schedule.begin()->second;
            b.revert_schedule.erase(b.revert_schedule.begin());
            const auto it = b.revert_entries.find(item.key);
            if (it != b.revert_entries.end()) it->second.due = NOT_SCHEDULED;
        } else {
            break;
        }
        const auto it = b.revert_entries.find(item.key);
        const std::uint64_t quiet = it == b.revert_entries.end() ? REVERT_QUIET_TICKS : it->second.last_touched + REVERT_QUIET_TICKS;
        if (quiet <= now) {
            batch.push_back(item);
        } else {
            revert_reschedule(b, item.key, quiet);
        }
    }
    return batch;
}

}  // namespace

std::vector<ChunkPos> revert_key_chunks(const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated,
                                        const voxel_core::fluid::FluidWorld& cells, RevertKey key) {
    return revert_request_keys(sea_chunks, generated, cells, key);
}

void sea_revert_queue(WaterBodies& bodies, RevertKey key, std::uint64_t now) {
    WaterBodies& b = bodies;
    const auto it = b.revert_entries.find(key);
    if (it != b.revert_entries.end()) unschedule(b, key, it->second);
    b.revert_prepared.erase(key);
    b.revert_entries[key] = RevertEntry{RevertStatus::Queued, now, now + REVERT_QUIET_TICKS, 0, {}};
    b.revert_schedule.insert({now + REVERT_QUIET_TICKS, key});
}

void revert_reschedule(WaterBodies& bodies, RevertKey key, std::uint64_t due) {
    WaterBodies& b = bodies;
    auto [it, fresh] = b.revert_entries.try_emplace(key, RevertEntry{RevertStatus::Queued, due, due, 0, {}});
    if (!fresh) unschedule(b, key, it->second);
    it->second.due = due;
    b.revert_schedule.insert({due, key});
}

void revert_touch(WaterBodies& bodies, const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated,
                  const voxel_core::fluid::FluidWorld& cells, ChunkPos chunk, std::uint64_t now) {
    std::optional<RevertKey> key;
    if (sea_chunks.contains(chunk)) {
        key = RevertKey::sea(chunk);
    } else if (column_revert_member(sea_chunks, generated, chunk) && cells.chunks.contains(chunk)) {
        key = RevertKey::column(chunk.x, chunk.z);
    }
    if (!key) return;
    const auto it = bodies.revert_entries.find(*key);
    if (it != bodies.revert_entries.end()) it->second.last_touched = now;
}

void revert_key_forget(WaterBodies& bodies, SeaBlockChecks& checks, RevertKey key) {
    WaterBodies& b = bodies;
    const auto it = b.revert_entries.find(key);
    if (it != b.revert_entries.end()) {
        unschedule(b, key, it->second);
        b.revert_entries.erase(it);
    }
    b.revert_prepared.erase(key);
    if (key.tag == RevertKey::Tag::SeaChunk) {
        checks.block_checks.erase(key.chunk());
    } else {
        for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
            checks.block_checks.erase({key.x, y, key.z});
        }
    }
}

bool sea_chunk_is_generated(const voxel_core::fluid::FluidWorld& cells, const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    const vf::FluidChunk* c = cells.find_chunk(key);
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
    for (std::int32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) {
        const std::int64_t wy = voxel_core::chunk_origin(key.y) + y;
        for (std::uint32_t z = 0; z < voxel_core::CHUNK_SIZE; ++z) {
            const std::uint32_t row = static_cast<std::uint32_t>(y) * voxel_core::CHUNK_SIZE + z;
            const std::uint32_t walls = c->walls.row(row);
            for (std::uint32_t x = 0; x < voxel_core::CHUNK_SIZE; ++x) {
                const std::uint32_t col = voxel_core::column_index(x, z);
                const bool wet = y >= lo[col] && y <= hi[col] && ((walls >> x) & 1u) == 0;
                const std::int64_t m = wet ? std::clamp<std::int64_t>(4096 + 82 * (table->level[col] - wy), 0, 65535) : 0;
                const std::uint32_t cell = row * voxel_core::CHUNK_SIZE + x;
                if ((dense != nullptr ? dense[cell] : c->mass(cell)) != m) return false;
            }
        }
    }
    return true;
}

void fluid_chunk_retire(RetiredChunkRecords records, world::World& world, ChunkPos key) {
    FluidWire& wire = records.wire;
    // The chunk's water is generated again: its holders get the whole chunk once more, and with
    // it the generated water, whose currents a levels entry left on the client would hide.
    records.bodies.resend_chunks.push_back(key);
    wire.level_memory.erase(key);
    wire.level_frames.erase(key);
    wire.full_frames.erase(key);
    wire.changed_rows.erase(key);
    // The chunk frame drops the clients' levels and currents. The current records go too: their
    // expiry would send a whole fluid frame of the levels the wire no longer holds, all 0, drying
    // the generated water on every client.
    wire.currents.records.erase(key);
    wire.currents.frames.erase(key);
    std::erase(wire.currents.reset_chunks, key);
    records.snapshot_stale.erase(key);
    std::erase(records.step.due, key);
    std::erase_if(records.bodies.sea_faces, [&](const SeaFace& f) { return f.key == key; });
    if (records.devices.spring_reach.contains(key)) records.devices.spring_open.insert(key);
    const auto it = world.chunks.find(key);
    if (it == world.chunks.end()) return;
    // Its blocks are the generated ones: later reverts need no check until the next edit.
    it->second.edit_stamp = 0;
    it->second.edited = false;
    it->second.edit_marks.clear();
    it->second.clean = false;
    it->second.fluid_snapshot = {};
    world.dirty_regions.insert(voxel_core::region_key_of(key));
}

void unlink_dry_columns(ReachWorld& reaches, RiverBodies& rivers, const std::set<ChunkPos>& generated,
                        const world::World& world) {
    if (rivers.dry_columns.empty()) return;
    std::vector<std::pair<std::int32_t, std::int32_t>> columns = std::move(rivers.dry_columns);
    rivers.dry_columns.clear();
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::vector<vf::ReachId> pieces;
    for (const auto& [x, z] : columns) {
        // Another chunk of the column still holds its river water in cells: the links stay.
        bool held = false;
        constexpr std::int32_t LOWEST = std::numeric_limits<std::int32_t>::min();
        for (auto it = generated.lower_bound(ChunkPos{x, LOWEST, LOWEST}); it != generated.end() && it->x == x && !held; ++it) {
            held = it->z == z;
        }
        if (held) continue;
        pieces.clear();
        for (const vf::ReachLink& l : reaches.state.reach_links) {
            if (l.x == x && l.z == z) pieces.push_back(l.key);
        }
        for (const vf::ReachId& id : pieces) unlink_piece_column(reaches, rivers, world, id, x, z);
    }
}

void sea_revert(FluidSim& fluid, world::World& world, bool changed, engine::TaskPool* pool, const InSimRange& in_range) {
    const auto started = std::chrono::steady_clock::now();
    WaterBodies& b = fluid.bodies;
    const std::uint64_t now = fluid.tick;
    const std::size_t n = std::min<std::size_t>(fluid.step.chunk_jobs_last, fluid.step.scratch.size());
    for (std::size_t k = 0; k < n; ++k) {
        revert_touch(fluid.bodies, fluid.sea_chunks, fluid.generated_chunks, fluid.cells, fluid.step.scratch[k].key, now);
    }
    if (changed) {
        for (const vf::ListedChunk& l : fluid.cells.listed) {
            revert_touch(fluid.bodies, fluid.sea_chunks, fluid.generated_chunks, fluid.cells, l.key, now);
        }
    }
    // A tile the surface solver stepped keeps its column's water busy (no tile keeps a calm count
    // that could tell a settled one apart).
    const std::size_t admitted = std::min({fluid.schedule.tile_admitted.size(), fluid.tiles.jobs.size(), fluid.tiles.tiles.size()});
    for (std::size_t i = 0; i < admitted; ++i) {
        if (fluid.schedule.tile_admitted[i] == 0 || fluid.tiles.jobs[i].active == 0) continue;
        const auto it = b.revert_entries.find(RevertKey::column(fluid.tiles.tiles[i].tile_x, fluid.tiles.tiles[i].tile_z));
        if (it != b.revert_entries.end()) it->second.last_touched = now;
    }

    for (const BatchItem& item : fill_batch(fluid.bodies, now)) {
        ++b.checks;
        RevertOutcome r = sea_revert_check(fluid, fluid.checks, world, in_range, item.key, now, pool);
        if (std::holds_alternative<RevertGiveUp>(r)) {
            // A sea chunk whose cells or world entry are gone is no longer materialised.
            if (item.key.tag == RevertKey::Tag::SeaChunk &&
                (fluid.cells.find_chunk(item.key.chunk()) == nullptr || world.chunk_at(item.key.chunk()) == nullptr)) {
                fluid.sea_chunks.erase(item.key.chunk());
            }
            revert_key_forget(fluid.bodies, fluid.checks, item.key);
            ++b.given_up;
        } else if (const auto* later = std::get_if<RevertNotYet>(&r)) {
            revert_reschedule(fluid.bodies, item.key, later->retry);
            b.revert_prepared.erase(item.key);
            const auto it = b.revert_entries.find(item.key);
            if (it != b.revert_entries.end()) {
                it->second.status = RevertStatus::NotReady;
                it->second.code = static_cast<std::uint8_t>(later->stage);
                it->second.detail = later->reason;
            }
        } else {
            b.revert_prepared[item.key] = {std::move(std::get<RevertReady>(r).plan), now};
            revert_reschedule(fluid.bodies, item.key, now + REVERT_QUIET_TICKS);
            if (!item.last) {
                set_status(b, item.key, RevertStatus::Waiting);
            } else {
                check_component(fluid, world, item.key, now);
            }
        }
    }
    b.gen_chunks_max = std::max<std::uint64_t>(b.gen_chunks_max, fluid.sea_chunks.size() + fluid.generated_chunks.size());
    b.revert_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace server::fluids
