#include "server/fluids/prepare.hpp"

#include <algorithm>
#include <limits>

#include "server/fluids/cells/devices.hpp"
#include "server/fluids/cells/schedule.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/bodies/sea_account.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/surface/surface.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
constexpr std::uint8_t ALL_FACES = 63;

std::uint32_t label_of(const OpeningState& openings, const RegionView& regions, std::uint32_t anchor) {
    if (openings.single_label || anchor >= regions.labels.size()) return 0;
    return regions.labels[anchor];
}

std::span<const std::uint32_t> class_labels(const OpeningState& openings, const RegionView& regions) {
    return openings.single_label ? std::span<const std::uint32_t>{} : regions.labels;
}

bool waits_for_reach(const RiverBodies& rivers, ChunkPos key) {
    const auto& waiting = rivers.waiting_chunks;
    return std::any_of(waiting.begin(), waiting.end(), [&](const WaitingChunk& w) { return w.key == key; });
}

bool has_river_pieces(const vf::FluidWorldChunks& world, ChunkPos key) {
    const auto gw = world.generated_water_of(key);
    return gw && gw->water != nullptr && !gw->water->pieces.empty();
}

// Whether one of the river pieces the cell's chunk lists has its water in the cell's column.
bool piece_water_at(const vf::FluidWorldChunks& world, BlockPos cell) {
    const auto gw = world.generated_water_of(voxel_core::chunk_pos_of(cell));
    if (!gw || gw->water == nullptr || gw->table == nullptr) return false;
    const voxel_core::LocalPos local = voxel_core::local_pos_of(cell);
    const std::size_t col = voxel_core::column_index(local.x, local.z);
    if (gw->table->level[col] == wg::NO_WATER_LEVEL) return false;
    const auto piece = gw->table->piece_at(col);
    return piece && std::any_of(gw->water->pieces.begin(), gw->water->pieces.end(),
                                [&](const wg::ChunkPiece& p) { return p.id == *piece; });
}

// Whether the water on face d of a chunk reaches ground of the closed lake or river chunk `n` that
// holds none of its generated water. The faces are scanned without walls first: most changed
// chunks have no water there and need no wall mask built.
bool runs_onto_dry_ground(const vf::FluidWorldChunks& world, const vf::FluidChunk* c, ChunkPos n, std::size_t d) {
    const voxel_core::Chunk* blocks = world.world_chunk(n);
    const auto gw = world.generated_water_of(n);
    if (c == nullptr || blocks == nullptr || !gw || world.sea_flag(n)) return false;
    vf::fluid_check(gw->water != nullptr && gw->table != nullptr, "generated water");
    if (!vf::generated_face_reaches_dry(d, c->store, vf::SolidMask::empty(), *gw->water, *gw->table)) return false;
    return vf::generated_face_reaches_dry(d, c->store, vf::SolidMask::of_chunk(*blocks), *gw->water, *gw->table);
}

// Where the face links put a closed neighbour that water can enter.
void request_open(OpeningState& openings, PrepareState& prepare, ChunkPos key, bool flood_source) {
    (flood_source ? prepare.immediate_opens : openings.open_candidates).push_back(key);
}

// One face d of chunk `key` towards its neighbour: true when the face needs no more examination.
bool link_face(LinkView links, std::vector<SeaFace>& ghost_faces, const vf::FluidWorldChunks& world,
               const RegionView& regions, const SimLevelOf& level_of, ChunkPos key, const vf::FluidChunk& chunk, std::size_t d,
               bool flood_source) {
    const ChunkPos n = vf::offset_key(key, d);
    const auto bit = static_cast<std::uint8_t>(1u << d);
    if (links.cells.chunks.contains(n)) {
        // A materialised neighbour beyond the radius is not stepped: the water bodies hold its face.
        if (links.generated_chunks.contains(n) && regions.enabled && level_of(n).distance > regions.radius) {
            ghost_faces.push_back({key, bit});
        }
        return true;
    }
    const voxel_core::Chunk* blocks = world.world_chunk(n);
    if (blocks == nullptr) return false;  // looked at again once it is loaded
    const vf::SolidMask walls = vf::SolidMask::of_chunk(*blocks);
    const bool sea = world.sea_flag(n);
    const auto gw = world.generated_water_of(n);
    if (!sea && gw) {
        vf::fluid_check(gw->water != nullptr && gw->table != nullptr, "generated water");
        const auto [found, cell] = vf::generated_face_outflow(d, chunk.store, walls, *gw->water, *gw->table);
        if (found) {
            links.prepare.generated_openings.push_back(
                {level_of(n).distance, n, voxel_core::block_pos_of(n, voxel_core::local_pos_of_cell(cell))});
            return false;
        }
        if (vf::fluid_face_scan(d, chunk.store, walls, gw->water)) ghost_faces.push_back({key, bit});
        return true;
    }
    if (!sea) {
        if (!vf::fluid_face_scan(d, chunk.store, walls, nullptr)) return true;
        request_open(links.openings, links.prepare, n, flood_source);
        return false;
    }
    if (!vf::fluid_face_scan(d, chunk.store, walls, gw ? gw->water : nullptr)) return true;
    if (gw) {
        links.prepare.generated_openings.push_back({level_of(n).distance, n, std::nullopt});
    } else {
        request_open(links.openings, links.prepare, n, flood_source);
    }
    return false;
}

}  // namespace

Duration duration_of(std::chrono::steady_clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns <= 0) return {};
    return {static_cast<std::uint64_t>(ns / 1000000000), static_cast<std::uint32_t>(ns % 1000000000)};
}

Duration prepare_time_of(Duration wall, Duration reach, Duration surface) {
    vf::fluid_check(reach.seconds <= std::numeric_limits<std::uint64_t>::max() - surface.seconds - 1,
                    "a duration sum that fits");
    Duration spent{reach.seconds + surface.seconds, reach.nanos + surface.nanos};
    if (spent.nanos >= 1000000000u) {
        spent.nanos -= 1000000000u;
        ++spent.seconds;
    }
    if (wall.seconds < spent.seconds || (wall.seconds == spent.seconds && wall.nanos <= spent.nanos)) return {};
    if (wall.nanos < spent.nanos) return {wall.seconds - spent.seconds - 1, wall.nanos + 1000000000u - spent.nanos};
    return {wall.seconds - spent.seconds, wall.nanos - spent.nanos};
}

void fluid_chunk_unload(FluidSim& fluid, ChunkPos key) {
    // Owned columns reaching into the chunk go back to the cells first, so that its water leaves
    // with it and no column keeps mass for cells that are gone.
    surface_chunk_leaving(fluid.surface, fluid.cells, fluid.tiles, key);
    if (const vf::FluidChunk* c = fluid.cells.find_chunk(key)) {
        std::uint64_t mass = 0;
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) mass += c->mass(i);
        // Its lake columns' water is the lake's, which the save holds as it holds the rest.
        std::uint64_t lake = 0;
        if (const auto cols = fluid.bodies.lake_columns.find(key); cols != fluid.bodies.lake_columns.end())
            for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i)
                if (cols->second.test(i & (voxel_core::CHUNK_COLUMNS - 1))) lake += c->mass(i);
        fluid.mass.unloaded += mass;
        fluid.cells.chunks.erase(key);
        forget_unloaded_sea_chunk(fluid.bodies, fluid.checks, fluid.sea_chunks, key, mass);
        const bool generated = fluid.generated_chunks.contains(key);
        // The generated mass it was credited with leaves with its cells; water in them comes
        // back with the save and is credited again then, by what left.
        constexpr const char* CREDITED = "generated mass an unloaded chunk was credited with";
        if (generated && mass != 0) sea_base_set_aside_chunk(fluid.bodies, key, CREDITED, lake);
        if (generated && mass == 0) (void)sea_base_debit_chunk(fluid.bodies, key, CREDITED);
        if (generated && mass == 0) {
            // Nothing of it is saved, so it comes back unmaterialised: its lakes take its table
            // back, its river pieces their column once no chunk of it holds their water, and
            // its generated water is what a client is to be sent.
            (void)forget_unloaded_lake_chunk(fluid.bodies, fluid.generated_chunks, key, mass);
            fluid.generated_chunks.erase(key);
            fluid.wire.level_memory.erase(key);
            fluid.rivers.dry_columns.emplace_back(key.x, key.z);
        } else if (fluid.wire.level_memory.contains(key)) {
            mark_chunk_changed(fluid.wire, key);
        }
    }
    const auto it = fluid.devices.device_chunks.find(key);
    if (it != fluid.devices.device_chunks.end()) {
        const DeviceSets sets = it->second;
        for (const BlockPos p : sets.springs) update_device(fluid.devices, DeviceKind::Spring, p, false, fluid.cells);
        for (const BlockPos p : sets.drains) update_device(fluid.devices, DeviceKind::Drain, p, false, fluid.cells);
    }
    fluid.prepare.link_masks.erase(key);
    fluid.prepare.wall_refresh.erase(key);
    fluid.prepare.flood_chunks.erase(key);
    // The faces towards the chunk are closed again: its neighbours look at them anew.
    for (std::size_t d = 0; d < 6; ++d) {
        if (auto n = fluid.prepare.link_masks.find(vf::offset_key(key, d)); n != fluid.prepare.link_masks.end()) n->second = 0;
    }
    if (fluid.devices.spring_reach.contains(key)) fluid.openings.pending.insert(key);
}

void unload_missing_chunks(FluidSim& fluid, const vf::FluidWorldChunks& world) {
    std::vector<ChunkPos>& gone = fluid.prepare.unload_scratch;
    gone.clear();
    for (const auto& [key, chunk] : fluid.cells.chunks) {
        if (world.world_chunk(key) == nullptr) gone.push_back(key);
    }
    for (const ChunkPos key : gone) {
        fluid_chunk_unload(fluid, key);
        fluid.seen_chunks.erase(key);
    }
    gone.clear();
}

void refresh_walls(voxel_core::fluid::FluidWorld& cells, PrepareState& prepare, const vf::FluidWorldChunks& world) {
    if (prepare.wall_refresh.empty()) return;
    const std::set<ChunkPos> keys = std::move(prepare.wall_refresh);
    prepare.wall_refresh.clear();
    for (const ChunkPos key : keys) {
        vf::FluidChunk* c = cells.find_chunk(key);
        const voxel_core::Chunk* blocks = world.world_chunk(key);
        if (c == nullptr || blocks == nullptr) continue;
        c->walls = vf::SolidMask::of_chunk(*blocks);
        refresh_owned_walls(*c);
    }
}

void face_links(LinkView links, std::vector<SeaFace>& ghost_faces, const vf::FluidWorldChunks& world,
                const RegionView& regions, const SimLevelOf& level_of) {
    links.prepare.immediate_opens.clear();
    // A chunk whose cells changed may hold water at a face that was dry when it was settled: its
    // faces towards closed chunks of blocks are looked at again, and so are those towards lake and
    // river chunks once the water reaches ground of theirs that holds no generated water (a dug
    // channel running on). Where it meets their water the water bodies carry what crosses.
    for (const ChunkPos k : links.cells.changed_keys) {
        const auto it = links.prepare.link_masks.find(k);
        if (it == links.prepare.link_masks.end() || it->second == 0) continue;
        const vf::FluidChunk* c = links.cells.find_chunk(k);
        for (std::size_t d = 0; d < 6; ++d) {
            const auto bit = static_cast<std::uint8_t>(1u << d);
            const ChunkPos n = vf::offset_key(k, d);
            if ((it->second & bit) == 0 || links.cells.chunks.contains(n)) continue;
            if (world.generated_water_of(n) && !runs_onto_dry_ground(world, c, n, d)) continue;
            it->second = static_cast<std::uint8_t>(it->second & ~bit);
        }
    }
    // Both maps are in key order: one walk finds each chunk's mask and drops the masks of chunks
    // that left the store without an unload (freed when empty).
    auto mask_at = links.prepare.link_masks.begin();
    for (const auto& [key, chunk] : links.cells.chunks) {
        while (mask_at != links.prepare.link_masks.end() && mask_at->first < key) mask_at = links.prepare.link_masks.erase(mask_at);
        if (mask_at == links.prepare.link_masks.end() || mask_at->first != key) mask_at = links.prepare.link_masks.emplace_hint(mask_at, key, 0);
        std::uint8_t& mask = mask_at->second;
        ++mask_at;
        if (mask == ALL_FACES) continue;
        const bool flood_source = links.sea_chunks.contains(key) || links.prepare.flood_chunks.contains(key);
        for (std::size_t d = 0; d < 6; ++d) {
            if ((mask & (1u << d)) != 0) continue;
            if (link_face(links, ghost_faces, world, regions, level_of, key, chunk, d, flood_source)) {
                mask = static_cast<std::uint8_t>(mask | (1u << d));
            }
        }
    }
    links.prepare.link_masks.erase(mask_at, links.prepare.link_masks.end());
}

void open_immediate(voxel_core::fluid::FluidWorld& cells, PrepareState& prepare, const vf::FluidWorldChunks& world) {
    for (const ChunkPos key : prepare.immediate_opens) {
        if (cells.chunks.contains(key)) continue;
        cells.ensure_chunk(world, key);
        if (cells.chunks.contains(key)) prepare.flood_chunks.erase(key);
    }
}

std::uint8_t chunk_open_state(const voxel_core::fluid::FluidWorld& cells, const vf::FluidWorldChunks& world, ChunkPos key) {
    if (cells.chunks.contains(key) || world.world_chunk(key) == nullptr || !world.generated_water_of(key)) return 2;
    return world.sea_flag(key) ? 1 : 0;
}

void apply_spill_requests(OpeningState& openings, voxel_core::fluid::FluidWorld& cells, RiverBodies& rivers,
                          const std::set<ChunkPos>& generated) {
    if (openings.spill_requests.empty()) return;
    const std::set<SpillRequest> requests = std::move(openings.spill_requests);
    openings.spill_requests.clear();
    for (const SpillRequest& r : requests) {
        if (cells.chunks.contains(r.chunk)) {
            if (generated.contains(r.chunk)) openings.own_column_requests.push_back(r.cell);
            cells.wake_around(r.cell);
        } else if (waits_for_reach(rivers, r.chunk)) {
            waiting_chunk_origin(rivers, r.chunk, r.cell);
        } else if (openings.deferred_keys.contains(r.chunk)) {
            openings.spill_requests.insert(r);
        }
    }
}

void open_generated(LinkView links, const RiverBodies& rivers, const vf::FluidWorldChunks& world,
                    const RegionView& regions, const SimLevelOf& level_of, const ChunkOpener& open) {
    std::vector<GeneratedOpening> openings = std::move(links.prepare.generated_openings);
    links.prepare.generated_openings.clear();
    std::stable_sort(openings.begin(), openings.end());
    openings.erase(std::unique(openings.begin(), openings.end(),
                               [](const GeneratedOpening& a, const GeneratedOpening& b) { return a.key == b.key; }),
                   openings.end());
    // An opening into a river piece whose chunk already waits costs nothing: it is skipped below.
    const auto held_back = [&](const GeneratedOpening& o) {
        return o.cell && has_river_pieces(world, o.key) &&
               (links.openings.deferred_keys.contains(o.key) || waits_for_reach(rivers, o.key));
    };
    std::vector<std::uint32_t> labels;
    std::vector<std::uint64_t> costs;
    labels.reserve(openings.size());
    costs.reserve(openings.size());
    for (const GeneratedOpening& o : openings) {
        labels.push_back(label_of(links.openings, regions, level_of(o.key).anchor));
        costs.push_back(held_back(o) ? 0 : 1);
    }
    (void)links.prepare.sea_class.sync_labels(class_labels(links.openings, regions));
    const std::uint64_t grants = links.openings.grant_count();
    const std::uint64_t budget = links.openings.budget > grants ? links.openings.budget - grants : 0;
    std::vector<std::uint8_t> picked(openings.size(), 0);
    vf::drr_round(
        links.prepare.sea_class, std::min<std::uint64_t>(budget, std::numeric_limits<std::int64_t>::max()), labels,
        [&](std::size_t n) { return vf::DrrEstimate{labels[n], costs[n], 0}; }, [&](std::size_t n) { return costs[n]; },
        picked);
    for (std::size_t n = 0; n < openings.size(); ++n) {
        const GeneratedOpening& o = openings[n];
        if (picked[n] == 0 || links.openings.grant_count() >= links.openings.budget) {
            ++links.openings.deferred_count;
            continue;
        }
        if (held_back(o)) continue;
        // Water reaching a river piece materialises the pieces that hold water at the cell (the
        // chunk's group with them); where none does, nothing opens and the face is found again.
        // Water reaching a lake chunk opens it below.
        if (o.cell && has_river_pieces(world, o.key)) {
            if (!piece_water_at(world, *o.cell)) {
                ++links.prepare.generated_held;
                continue;
            }
            if (open(o.key, o.cell)) ++links.prepare.generated_river;
            continue;
        }
        if (!open(o.key, o.cell)) continue;
        ++links.prepare.generated_opened;
        if (!links.generated_chunks.contains(o.key)) continue;
        for (const std::int32_t dy : {0, -1, 1}) {
            const ChunkPos k{o.key.x, o.key.y + dy, o.key.z};
            if (chunk_open_state(links.cells, world, k) != 0) continue;
            open_or_defer_chunk(links.openings, links.generated_chunks, k, std::nullopt, open);
        }
    }
    openings.clear();
    links.prepare.generated_openings = std::move(openings);
}

std::uint64_t wake_flow_faces(PrepareState& prepare, BlockPos cell, const std::array<std::int32_t, 6>& flows) {
    std::uint64_t sum = 0;
    for (std::size_t d = 0; d < 6; ++d) {
        if (flows[d] <= 0) continue;
        prepare.flow_wakes.push_back(vf::offset_pos(cell, d));
        sum += static_cast<std::uint64_t>(flows[d]);
    }
    return sum;
}

void step_sources_and_sinks(DeviceStepView view, std::span<const ChunkPos> due, const RegionView& regions,
                            const SimLevelOf& level_of) {
    DeviceRegistry& reg = view.devices;
    reg.springs_due.clear();
    reg.drains_due.clear();
    for (const ChunkPos k : due) {
        const auto it = reg.device_chunks.find(k);
        if (it == reg.device_chunks.end()) continue;
        reg.springs_due.insert(reg.springs_due.end(), it->second.springs.begin(), it->second.springs.end());
        reg.drains_due.insert(reg.drains_due.end(), it->second.drains.begin(), it->second.drains.end());
    }
    if (reg.springs_due.empty() && reg.drains_due.empty()) return;
    std::sort(reg.springs_due.begin(), reg.springs_due.end());
    std::sort(reg.drains_due.begin(), reg.drains_due.end());
    view.prepare.flow_wakes.clear();
    const auto run = [&](const std::vector<BlockPos>& cells, bool fill, std::uint64_t& total) {
        for (const BlockPos p : cells) {
            const ChunkPos own = voxel_core::chunk_pos_of(p);
            bool far = false;
            for (std::size_t d = 0; d < 6 && !far; ++d) {
                const ChunkPos k = voxel_core::chunk_pos_of(vf::offset_pos(p, d));
                far = k != own && regions.enabled && level_of(k).distance > regions.radius;
            }
            if (far) continue;
            std::array<std::int32_t, 6> moved{};
            vf::fluid_source_step(moved, view.out.cells, p, DEVICE_RATE, fill);
            total += wake_flow_faces(view.prepare, p, moved);
        }
    };
    run(reg.springs_due, true, view.mass.sourced);
    run(reg.drains_due, false, view.mass.drained);
    std::vector<ChunkPos> changed;
    changed.reserve(view.prepare.flow_wakes.size());
    for (const BlockPos p : view.prepare.flow_wakes) changed.push_back(voxel_core::chunk_pos_of(p));
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const ChunkPos k : changed) {
        mark_chunk_changed(view.out.wire, k);
        view.out.snapshot_stale.insert(k);
    }
}

void collect_woken_chunks(voxel_core::fluid::FluidWorld& cells, CellStepState& step, std::vector<ChunkPos>& woken) {
    woken.clear();
    if (step.due.empty()) return;
    const auto visit = [&](ChunkPos k, bool itself) {
        vf::FluidChunk* c = cells.find_chunk(k);
        // A neighbour beyond the radius or sealed off is left as it is.
        if (c == nullptr || (!itself && (c->sealed != 0 || c->parked != 0))) return;
        c->idle_ticks = 0;
        c->no_compact = 0;
        if (c->store.is_compact()) woken.push_back(k);
    };
    for (const ChunkPos k : step.due) {
        visit(k, true);
        for (std::size_t d = 0; d < 6; ++d) visit(vf::offset_key(k, d), false);
    }
    std::sort(woken.begin(), woken.end());
    woken.erase(std::unique(woken.begin(), woken.end()), woken.end());
}

BridgeSummary surface_bridge(ScheduleView view, const RegionView& regions, const SimLevelOf& level_of) {
    const ScheduleResult r = schedule_fluid_work(view, regions, level_of);
    BridgeSummary s;
    s.active_labels = r.active_labels;
    s.starvation_max = static_cast<std::int32_t>(std::min<std::uint32_t>(r.starvation_max, INT32_MAX));
    s.held_cells = r.held_cells;
    s.held_chunks = r.held_chunks;
    s.active_cells = r.active_cells;
    s.wait_max = r.wait_max;
    s.far_active = regions.enabled ? r.far_active : 0;
    return s;
}

void fold_bridge_summary(PrepareState& prepare, const voxel_core::fluid::FluidWorld& cells, std::uint64_t now,
                         const BridgeSummary& s) {
    BridgeStats& b = prepare.bridge_stats;
    prepare.bridge = s;
    b.last_active_cells = s.active_cells;
    b.active_cells_max = std::max(b.active_cells_max, s.active_cells);
    if (s.active_cells == 0 && !b.quiet_seen) {
        b.quiet_seen = true;
        b.first_quiet_tick = now;
    }
    b.chunks_max = std::max<std::uint64_t>(b.chunks_max, cells.chunks.size());
    b.held_cells_sum += s.held_cells;
    b.held_chunks_sum += s.held_chunks;
    b.last_held_chunks = s.held_chunks;
    b.wait_max4 = std::max<std::uint64_t>(b.wait_max4, 4 * static_cast<std::uint64_t>(s.wait_max));
    b.active_labels_max = std::max(b.active_labels_max, s.active_labels);
    b.starvation_max = std::max(b.starvation_max, s.starvation_max);
    b.far_stepped += s.far_active;
}

}  // namespace server::fluids
