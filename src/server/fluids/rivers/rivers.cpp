/*
 * Moves the river water of one chunk column out of the reach network so that it can live in fluid
 * cells. river_prepare runs first: it takes the column's share from each reach, lowers the reach's
 * stage where its volume is too small, and returns records that say how far below the generated
 * surface to fill. The cells are then written, and river_finish compares the written mass with the
 * share, places the spilled water and links the column. The links in reach_links are the shared
 * state that stops a share from being taken twice, and reach_owed carries an unfinished column's
 * drop and remaining mass to the next group.
 */
#include "server/fluids/rivers/rivers.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>

#include "engine/log.hpp"
#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/cells/unmaterialised.hpp"
#include "server/fluids/cells/world_chunks.hpp"
#include "server/fluids/rivers/river_faces.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/generated.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
constexpr std::string_view TARGET = "server::fluids::reach::materialise";
// Keeps a stage less one within the signed byte that holds a drop: stage 0 gives -1 and stage 127
// gives 126.
constexpr std::uint64_t MAX_STAGE = 127;

// A link names a chunk column, not a chunk, so chunks stacked at the same x and z share one link
// per reach.
vf::ReachLink link_of(const wg::ReachId& key, ChunkPos c) { return {key, c.x, c.z}; }

// The columns of the chunk column whose river piece is `key`, in column order.
std::vector<std::uint32_t> piece_columns(const wg::WaterTable& table, const wg::ReachId& key) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t col = 0; col < voxel_core::CHUNK_COLUMNS; ++col) {
        if (table.piece_at(col) == key) out.push_back(col);
    }
    return out;
}

// The column number runs along x first: with 32 columns a side, column 67 is x 3, z 2 of the
// chunk.
BlockPos column_cell(ChunkPos c, std::uint32_t col, std::int32_t y) {
    return {voxel_core::chunk_origin(c.x) + static_cast<std::int32_t>(col % voxel_core::CHUNK_SIZE), y,
            voxel_core::chunk_origin(c.z) + static_cast<std::int32_t>(col / voxel_core::CHUNK_SIZE)};
}

// A reach the network does not hold yet, from what the generator says of its piece.
std::optional<std::uint32_t> create_reach(ReachWorld& reaches, RiverBodies& rivers, const world::World& world, const wg::ReachId& key) {
    // The generator is asked before anything is inserted, so a key it does not place leaves the
    // network and new_reaches untouched.
    if (std::holds_alternative<std::monostate>(wg::reach_segment(world.seed, world.generator_kind, key))) return std::nullopt;
    vf::ReachNet& net = reaches.state.net;
    const std::uint32_t i = net.insert(key, vf::reach_record_generated(vf::ReachContext{world.seed, world.generator_kind}, net, key, 0));
    rivers.new_reaches.push_back(key);
    return i;
}

// The reach's last column went: what it holds fills the open cells above the river in order, and
// the rest leaves by its outlet.
void spill(ReachWorld& reaches, RiverBodies& rivers, const voxel_core::fluid::FluidWorld& cells, world::World& world,
           std::span<const ChunkPos> group, std::optional<ChunkPos> above, std::int32_t top_y,
           const wg::WaterTable& table, std::uint32_t index, RiverRecord& rec) {
    // Only plans the cell writes: the amounts go into the record and river_finish adds them to the
    // cells later. The reach itself is removed and its ledger entries are made here, so a record
    // with spills must reach river_finish or the water booked as materialised appears nowhere.
    vf::ReachNet& net = reaches.state.net;
    const ChunkPos base = group.front();
    const std::vector<std::uint32_t> cols = piece_columns(table, rec.key);
    std::vector<BlockPos> candidates;
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    for (const std::uint32_t col : cols) {
        // The cell just over the lowered surface comes first for each column. With level 63 and
        // drop 0 that is y 64, and the loop below goes on from y 65.
        candidates.push_back(column_cell(base, col, table.level[col] - rec.drop + 1));
        lowest = std::min(lowest, table.level[col] + 2);
    }
    // Goes up row by row across the columns rather than column by column, so the spill spreads as
    // a layer before it rises. Columns with a higher surface join once y reaches their own level
    // plus 2.
    for (std::int32_t y = lowest; !cols.empty() && y <= voxel_core::chunk_origin(top_y) + voxel_core::CHUNK_SIZE - 1; ++y) {
        for (const std::uint32_t col : cols) {
            if (table.level[col] + 2 <= y) candidates.push_back(column_cell(base, col, y));
        }
    }
    const std::int64_t held = net.records[index].volume;
    std::int64_t r = held;
    for (const BlockPos p : candidates) {
        if (!river_cell_open(world, group, above, p)) continue;
        const vf::FluidChunk* c = cells.find_chunk(voxel_core::chunk_pos_of(p));
        // A chunk without cells counts as empty, with room for a full 4096; a cell already above
        // 4096 offers none.
        const std::int64_t room = c == nullptr ? 4096 : std::max<std::int64_t>(0, 4096 - c->mass(voxel_core::cell_index(voxel_core::local_pos_of(p))));
        // A reach volume below zero places nothing. With 10000 held and three empty cells, the
        // amounts are 4096, 4096 and 1808.
        const std::int64_t amount = std::min(std::max<std::int64_t>(room, 0), std::max<std::int64_t>(r, 0));
        rec.spill_cells.push_back(p);
        rec.spill_amounts.push_back(amount);
        r -= amount;
    }
    // Outlet and downstream key are copied out because the next step removes the record they are
    // in.
    const vf::OutletKind outlet = net.records[index].outlet_kind;
    const wg::ReachId downstream = net.records[index].outlet;
    net.remove_at(index);
    // The held volume is split in two entries: what the cells take and what passes them by. With
    // 10000 held and room for 8192, they are 8192 and 1808.
    net.ledger.add(vf::L_MATERIALISED, held - r);
    net.ledger.add(vf::L_BYPASS, r);
    if (r == 0) return;
    switch (outlet) {
        case vf::OutletKind::Sea: net.ledger.add(vf::L_SEA, r); return;
        case vf::OutletKind::Lake: net.ledger.add(vf::L_LAKE, r); return;
        case vf::OutletKind::Paused: net.ledger.add(vf::L_PAUSED_OUT, r); return;
        default: break;
    }
    // Looked up by key after the removal above, not by an index kept from before it.
    auto next = net.index_of(downstream);
    if (!next) next = create_reach(reaches, rivers, world, downstream);
    // A downstream piece the generator does not place takes nothing: the water leaves as the
    // network's tail.
    if (!next) {
        net.ledger.add(vf::L_TAIL, r);
        return;
    }
    net.enqueue(*next);
    vf::ReachRecord& d = net.records[*next];
    // A reach that is not ready keeps the arriving water apart as pending mass instead of changing
    // its volume.
    if (d.ready) {
        d.volume += r;
    } else {
        d.pending_mass += r;
    }
    d.quiet_ticks = 0;
}

}  // namespace

// False as well for a chunk that is not loaded or has no generated water.
bool holds_river_pieces(const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    return e != nullptr && e->fluid.has_value() && !e->fluid->water.pieces.empty();
}

// The chunk asked for stays at the front, and river_prepare and river_finish take the column's x
// and z from there. The out parameter tells the caller whether a river crosses the group.
std::vector<ChunkPos> materialise_group(const voxel_core::fluid::FluidWorld& cells, const world::World& world, ChunkPos key, bool& rivers) {
    std::vector<ChunkPos> group{key};
    for (const std::int32_t dy : {-1, 1}) {
        const ChunkPos k{key.x, key.y + dy, key.z};
        if (unmaterialised_water_kind(cells, world, k) == Unmaterialised::Generated) group.push_back(k);
    }
    rivers = std::any_of(group.begin(), group.end(), [&](ChunkPos k) { return holds_river_pieces(world, k); });
    // Without a river no reach share ties the three chunks together, so the neighbours are dropped
    // and only the chunk itself is left.
    if (!rivers) group.resize(1);
    return group;
}

bool river_cell_open(const world::World& world, std::span<const ChunkPos> group, std::optional<ChunkPos> extra,
                     BlockPos cell) {
    const ChunkPos k = voxel_core::chunk_pos_of(cell);
    // An empty `extra` compares unequal to every chunk, so without one only the group's chunks
    // qualify.
    if (std::find(group.begin(), group.end(), k) == group.end() && extra != k) return false;
    const world::WorldChunk* e = world.chunk_at(k);
    vf::fluid_check(e != nullptr && e->chunk != nullptr, "a tested chunk in the world");
    // Solidity is read from the blocks, so the answer does not depend on the chunk having fluid
    // cells yet. The mask is built for the whole chunk on each call, which makes this costly in a
    // loop over many cells.
    const vf::SolidMask mask = vf::SolidMask::of_chunk(*e->chunk);
    return !mask.wall(voxel_core::cell_index(voxel_core::local_pos_of(cell)));
}

std::optional<std::vector<RiverRecord>> river_prepare(ReachWorld& reaches, RiverBodies& rivers,
                                                      voxel_core::fluid::FluidWorld& cells, world::World& world,
                                                      std::span<const ChunkPos> group) {
    vf::ReachNet& net = reaches.state.net;
    const ServerFluidChunks chunks(world);
    const ChunkPos first = group.front();
    std::vector<wg::ReachId> keys = vf::reach_columns_collect(chunks, group);
    // One reach that is held but not ready defers the whole group, and this is settled before any
    // share is taken, so a deferred call leaves the reaches as they were. A key the network does
    // not hold does not defer.
    const bool pending = std::any_of(keys.begin(), keys.end(), [&](const wg::ReachId& k) {
        const vf::ReachRecord* r = net.find(k);
        return r != nullptr && !r->ready;
    });
    if (pending) {
        auto& waiting = rivers.waiting_chunks;
        // A group deferred again on a later call keeps its single waiting entry, although the
        // counter goes up each time.
        if (std::none_of(waiting.begin(), waiting.end(), [&](const WaitingChunk& w) { return w.key == first; })) {
            waiting.push_back({first, {}});
        }
        ++rivers.deferred;
        return std::nullopt;
    }
    const world::WorldChunk* e = world.chunk_at(first);
    vf::fluid_check(e != nullptr && e->fluid.has_value(), "river water");

    std::int32_t top_y = first.y;
    for (const ChunkPos k : group) top_y = std::max(top_y, k.y);
    const ChunkPos above{first.x, top_y + 1, first.z};
    const bool ready_key = std::any_of(keys.begin(), keys.end(), [&](const wg::ReachId& k) {
        const vf::ReachRecord* r = net.find(k);
        return r != nullptr && r->ready;
    });
    // The chunk over the group is brought into the cells so that a spill has somewhere to rise to.
    // This is done only when it is loaded and some reach is ready, since only a ready reach can
    // spill.
    if (world.chunk_at(above) != nullptr && ready_key) cells.ensure_chunk(chunks, above);
    const bool above_wet = cells.chunks.contains(above);
    keys = vf::reach_columns_collect(chunks, group);
    const wg::WaterTable* table = world.cached_water_table(first.x, first.z);
    vf::fluid_check(table != nullptr, "river water");

    // A reach a spill creates downstream was not in the network before this materialisation.
    std::set<wg::ReachId> held_before;
    for (const wg::ReachId& key : keys) {
        if (net.find(key) != nullptr) held_before.insert(key);
    }
    std::vector<RiverRecord> records;
    for (const wg::ReachId& key : keys) {
        RiverRecord rec;
        rec.key = key;
        const vf::ReachLink link = link_of(key, first);
        const bool new_piece = !reaches.state.reach_links.contains(link);
        const vf::ReachRecord* before = net.find(key);
        const bool existed = before != nullptr;
        vf::fluid_check(!existed || before->k <= MAX_STAGE, "K < 127");
        // Copied now because detaching the column may change the stage, and the old value is
        // needed afterwards to tell whether it did.
        const std::uint64_t old_k = existed ? before->k : 0;
        // A link already present means the column's share was given up earlier, so the detaching
        // is skipped and only the drop is looked up further down.
        if (new_piece) {
            // The network's links catch up with this tick's changes before the column is detached.
            net.refresh(vf::ReachContext{world.seed, world.generator_kind});
            const auto index = net.index_of(key);
            if (index && net.records[*index].ready) {
                vf::ReachRecord& r = net.records[*index];
                const auto ghost = std::find_if(r.columns.begin(), r.columns.end(),
                                                [&](const vf::ReachColumn& c) { return c.x == first.x && c.z == first.z; });
                if (ghost != r.columns.end()) {
                    net.enqueue(*index);
                    // The profile is moved out before the erase, which destroys the column entry
                    // holding it.
                    const std::vector<std::int64_t> share = std::move(ghost->profile);
                    r.columns.erase(ghost);
                    const std::int64_t have = std::max<std::int64_t>(r.volume, 0);
                    // Starts at the reach's stage and goes on until the share at that stage fits
                    // in the volume. With shares 9000, 6000 and 2500, a volume of 5000 and stage
                    // 0, it stops at stage 2, takes 2500 and leaves the reach 2500; the drop
                    // becomes 1.
                    std::uint64_t k = r.k;
                    while (k < share.size() && have < share[k]) ++k;
                    if (k >= share.size()) k = std::max<std::uint64_t>(r.k, share.size());
                    // The stage is held within the stage table, and an empty table gives stage 0.
                    // A stage past the end of the share takes nothing.
                    const std::uint64_t levels = r.stage_table.size();
                    const std::uint64_t next_k = levels == 0 ? 0 : std::min<std::uint64_t>(k, levels - 1);
                    const std::int64_t taken = next_k < share.size() ? share[next_k] : 0;
                    r.volume -= taken;
                    // The table summed over the reach's columns loses this column's part, so it
                    // matches the columns that remain.
                    for (std::size_t j = 0; j < std::min(share.size(), r.stage_table.size()); ++j) r.stage_table[j] -= share[j];
                    vf::fluid_check(next_k <= MAX_STAGE, "K < 127");
                    r.k = next_k;
                    r.quiet_ticks = 0;
                    net.ledger.add(vf::L_MATERIALISED, taken);
                    rec.detached = true;
                    rec.kernel_share = taken;
                    rec.drop = static_cast<std::int8_t>(static_cast<std::int64_t>(next_k) - 1);
                    // A spill removes the record, so neither `r` nor the index may be used after
                    // it.
                    if (r.columns.empty()) {
                        spill(reaches, rivers, cells, world, group, above_wet ? std::optional<ChunkPos>(above) : std::nullopt,
                              above_wet ? above.y : top_y, *table, *index, rec);
                    } else if (!held_before.contains(key) ||
                               static_cast<std::int64_t>(rec.drop) != static_cast<std::int64_t>(old_k) - 1) {
                        // Registered when the reach is new since the start of this call or its
                        // stage moved. Old stage 3 and new stage 3 give drop 2 on both sides and
                        // need nothing; new stage 4 gives drop 3 and is registered.
                        rivers.ghost_registrations.push_back({key, static_cast<std::uint8_t>(rec.drop)});
                    }
                    records.push_back(std::move(rec));
                    continue;
                }
            }
        }
        // A column partly written by an earlier group keeps that group's drop, so its chunks meet
        // at one surface even if the reach's stage has moved since. The drop is stored as an
        // unsigned byte, and the cast restores -1 from 255.
        if (const auto owed = reaches.state.reach_owed.find(link); owed != reaches.state.reach_owed.end()) {
            rec.drop = static_cast<std::int8_t>(owed->second.first);
        } else if (const vf::ReachRecord* r = net.find(key)) {
            rec.drop = static_cast<std::int8_t>(static_cast<std::int64_t>(r->k) - 1);
        }
        records.push_back(std::move(rec));
    }
    return records;
}

void river_finish(RiverCells river, const std::set<ChunkPos>& generated, world::World& world,
                  std::span<const ChunkPos> group, std::vector<RiverRecord>& records) {
    const ChunkPos first = group.front();
    const wg::WaterTable* table = world.cached_water_table(first.x, first.z);
    vf::fluid_check(table != nullptr, "river water");
    vf::ReachState& reaches = river.reaches.state;
    for (RiverRecord& rec : records) {
        const vf::ReachLink link = link_of(rec.key, first);
        const auto owed = reaches.reach_owed.find(link);
        if (rec.detached || owed != reaches.reach_owed.end()) {
            // A column detached by this group owes its whole share; otherwise it owes what earlier
            // groups left over. The written mass is not set by river_prepare, so it must be filled
            // in between the two calls.
            const std::int64_t expected = rec.detached ? rec.kernel_share : owed->second.second;
            const std::int64_t shortfall = expected - rec.written;
            bool complete = true;
            for (const std::uint32_t col : piece_columns(*table, rec.key)) {
                const BlockPos p = column_cell(first, col, 0);
                const std::int32_t h = world.cached_column_info(p.x, p.z);
                const std::int32_t t = table->level[col] - rec.drop;
                if (h >= t) continue;
                // Each chunk between the ground and the filled surface must be listed as
                // generated. With ground at 60 and surface at 66, the water spans y 61 to 66 and
                // so chunks 1 and 2. The group's own chunks must be in the set before this call,
                // or the column counts as unfinished.
                for (std::int32_t cy = voxel_core::chunk_coord_of(h + 1); cy <= voxel_core::chunk_coord_of(t) && complete; ++cy) {
                    complete = generated.contains({first.x, cy, first.z});
                }
                if (!complete) break;
            }
            if (!complete) {
                // With a share of 9000 and 6000 written, 3000 stay owed; a later group that writes
                // 3000 closes the account without a warning.
                reaches.reach_owed.insert_or_assign(link, std::pair{static_cast<std::uint8_t>(rec.drop), shortfall});
            } else {
                reaches.reach_owed.erase(link);
                if (shortfall != 0) {
                    // A difference of either sign is counted and logged, but no mass is moved to
                    // even it out.
                    ++river.rivers.mismatch;
                    engine::log::warn(TARGET, "ReachId {{ a: ({}, {}), piece: {} }} ({}, {}): written mass {} short of the kernel's",
                                      rec.key.ax, rec.key.az, rec.key.piece, first.x, first.z, shortfall);
                }
            }
        }
        for (std::size_t i = 0; i < rec.spill_cells.size(); ++i) {
            const std::int64_t amount = rec.spill_amounts[i];
            if (amount <= 0) continue;
            const BlockPos p = rec.spill_cells[i];
            const ChunkPos ck = voxel_core::chunk_pos_of(p);
            vf::FluidChunk* c = river.cells.find_chunk(ck);
            vf::fluid_check(c != nullptr, "in the group or above it");
            c->store.status = {};
            const std::uint32_t cell = voxel_core::cell_index(voxel_core::local_pos_of(p));
            auto cells = c->make_dense();
            // Guards the narrowing to 16 bits below, where a larger sum would wrap and lose water.
            vf::fluid_check(cells[cell] + amount <= 65535, "≤ its cap, UNIT");
            cells[cell] = static_cast<std::uint16_t>(cells[cell] + amount);
            river.cells.wake_at(p);
            river.rivers.river_in += static_cast<std::uint64_t>(amount);
            // Only a chunk outside the group is marked here, and only the first time it turns
            // stale.
            if (std::find(group.begin(), group.end(), ck) == group.end() && river.snapshot_stale.insert(ck).second) {
                mark_chunk_changed(river.wire, ck);
            }
        }
        // Linked last, because from here on river_prepare treats the column's share as given up.
        // Leftover edits of the link are dropped whether or not it is new.
        const bool inserted = reaches.reach_links.insert(link).second;
        reaches.reach_edits.erase(link);
        // The reach's closure decides whether it must be created or refreshed; until it is
        // built, a new link asks for a refresh.
        if (inserted) {
            river.rivers.reach_refresh_keys.push_back(rec.key);
            reach_points_recheck(river.reaches, rec.key);
        }
    }
}

bool adopt_loaded_river_chunk(ReachWorld& reaches, std::set<ChunkPos>& generated, const voxel_core::fluid::FluidWorld& cells,
                              const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    if (e == nullptr || !e->fluid || e->fluid->all_sea || !e->fluid->water.lakes.empty() ||
        e->fluid->water.pieces.empty() || cells.find_chunk(key) == nullptr || generated.contains(key)) {
        return false;
    }
    // Added even when the water table is not cached; the chunk is then adopted without links.
    generated.insert(key);
    const wg::WaterTable* table = world.cached_water_table(key.x, key.z);
    if (table == nullptr) return true;
    // The links cover the pieces of the whole column and no share is taken, so a chunk
    // materialised later above or below does not detach the column again.
    for (const wg::ReachId& id : table->pieces) reaches.state.reach_links.insert(link_of(id, key));
    return true;
}

}  // namespace server::fluids
