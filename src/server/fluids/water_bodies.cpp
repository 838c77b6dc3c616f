#include "server/fluids/water_bodies.hpp"

#include <chrono>
#include <cmath>

#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "server/fluids/changes.hpp"
#include "server/fluids/fluids_plugin.hpp"
#include "server/fluids/rivers/ghost_faces.hpp"
#include "server/fluids/reaches/ghost_registrations.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/rivers/rivers.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/bodies/sea_revert.hpp"
#include "server/fluids/bodies/tile_clamps.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/step.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/streaming/stream_budget.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

void water_bodies_system(engine::World& world) {
    auto& fluid = world.resource_mut<FluidSim>();
    // Once after each finished fluid tick.
    if (fluid.bodies.passes_tick == fluid.tick) return;
    fluid.bodies.passes_tick = fluid.tick;
    auto* chunks = world.get_resource_mut<world::World>();
    if (chunks == nullptr) return;
    const auto* levels = world.get_resource<world::SimLevels>();
    const InSimRange in_range = [levels](ChunkPos k) {
        return levels == nullptr || !levels->enabled || levels->nearest_anchor({k.x, k.z}).distance <= levels->distance;
    };
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    fluid.table_jobs.pool = pools == nullptr ? nullptr : &pools->async_compute;
    // The revert's block checks run in the background like the table jobs.
    const auto started = std::chrono::steady_clock::now();
    water_body_passes(fluid, *chunks, in_range, fluid.table_jobs.pool);
    const double passes_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // The passes are fluid work of this tick: the surface series takes them with the solver's
    // own time, the revert series the revert's, and the tick's fluid total grows by them.
    if (auto* t = world.get_resource_mut<runtime::SimTimings>()) {
        t->phase_ms[runtime::span_index(runtime::Span::FluidSurface)].push_back(
            static_cast<float>(fluid.solver.surface_time.millis() + passes_ms));
        t->phase_ms[runtime::span_index(runtime::Span::FluidRevert)].push_back(static_cast<float>(fluid.bodies.revert_ms));
        auto& total = t->phase_ms[runtime::span_index(runtime::Span::Fluid)];
        if (!total.empty()) total.back() += static_cast<float>(passes_ms);
    }
    // Every client learns a lake's new level; without the broadcast the queue waits for it.
    if (auto* broadcast = world.get_resource_mut<streaming::LakeBroadcast>()) {
        for (const auto& l : fluid.bodies.lake_broadcast) broadcast->levels.push_back({l.x, l.z, l.level});
        fluid.bodies.lake_broadcast.clear();
    }
    // The clients holding a chunk of a reach learn its new ghost state; without the broadcast
    // the changed reaches wait for it.
    if (auto* broadcast = world.get_resource_mut<streaming::ReachBroadcast>()) {
        hand_reach_states(fluid.reaches, broadcast->states);
    }
}

// The chunk's generated lake and river water into cells, with the chunks materialised beside it:
// the lakes' tables asked for, the rivers prepared, the chunks written, the rivers finished.
// False when a lake of the group is not ready yet or a pending reach crosses it (the chunk then
// waits on `waiting_chunks`).
bool generated_water_materialise(FluidSim& fluid, world::World& world, ChunkPos key) {
    if (world.cached_water_table(key.x, key.z) == nullptr) return false;
    bool rivers = false;
    const std::vector<ChunkPos> group = materialise_group(fluid.cells, world, key, rivers);
    bool ready = true;
    for (const ChunkPos c : group) {
        vf::fluid_check(world.chunk_at(c) != nullptr && world.chunk_at(c)->fluid.has_value(), "generated water");
        // A chunk whose lakes have no tables yet waits for their table jobs.
        ready = lake_tables_request(fluid.table_jobs, fluid.rivers, fluid.bodies, fluid.tick, world, c) && ready;
    }
    if (!ready) return false;
    std::vector<RiverRecord> records;
    if (rivers) {
        auto prepared = river_prepare(fluid.reaches, fluid.rivers, fluid.cells, world, group);
        if (!prepared) return false;
        records = std::move(*prepared);
    }
    for (const ChunkPos c : group) {
        const Materialise into{fluid.cells, fluid.wire, fluid.snapshot_stale, fluid.bodies, fluid.openings.budget, fluid.tick};
        vf::fluid_check(materialise_generated_chunk(into, fluid.generated_chunks, fluid.rivers, world, c, records),
                        "a ready lake");
        if (holds_river_pieces(world, c)) ++fluid.rivers.chunks;
    }
    if (rivers) {
        river_finish(RiverCells{fluid.cells, fluid.wire, fluid.snapshot_stale, fluid.reaches, fluid.rivers, fluid.tick},
                     fluid.generated_chunks, world, group, records);
    }
    return true;
}

}  // namespace

LakeTables generated_water_ready(FluidSim& fluid, const world::World& world, ChunkPos key) {
    if (unmaterialised_water_kind(fluid.cells, world, key) != Unmaterialised::Generated) return LakeTables::Ready;
    bool rivers = false;
    const std::vector<ChunkPos> group = materialise_group(fluid.cells, world, key, rivers);
    LakeTables answer = LakeTables::Ready;
    for (const ChunkPos c : group) {
        const LakeTables t = lake_tables_ask(fluid.table_jobs, fluid.bodies, fluid.tick, world, c);
        if (t == LakeTables::Never) return t;
        if (t == LakeTables::Waiting) answer = t;
    }
    if (!rivers || answer != LakeTables::Ready) return answer;
    // A reach of the group still waiting for its tables holds the river pieces back.
    const vf::ReachNet& net = fluid.reaches.state.net;
    for (const auto& k : vf::reach_columns_collect(ServerFluidChunks(world), group)) {
        const vf::ReachRecord* r = net.find(k);
        if (r != nullptr && !r->ready) return LakeTables::Waiting;
    }
    return LakeTables::Ready;
}

bool sea_room(FluidSim& fluid, world::World& world, ChunkPos key) {
    switch (unmaterialised_water_kind(fluid.cells, world, key)) {
        case Unmaterialised::Sea:
            return materialise_sea_chunk(
                Materialise{fluid.cells, fluid.wire, fluid.snapshot_stale, fluid.bodies, fluid.openings.budget, fluid.tick},
                fluid.sea_chunks, world, key);
        case Unmaterialised::Generated: return generated_water_materialise(fluid, world, key);
        case Unmaterialised::None: break;
    }
    return false;
}

void materialise_waiting_chunks(FluidSim& fluid, world::World& world) {
    // Each is asked again; one that still waits lists itself again.
    std::vector<WaitingChunk> waiting = std::exchange(fluid.rivers.waiting_chunks, {});
    for (WaitingChunk& w : waiting) {
        if (unmaterialised_water_kind(fluid.cells, world, w.key) != Unmaterialised::Generated) continue;
        if (lake_shapeless(fluid.table_jobs, world, w.key)) continue;
        if (sea_room(fluid, world, w.key)) {
            for (const BlockPos p : w.origins) fluid.cells.wake_around(p);
            continue;
        }
        auto& again = fluid.rivers.waiting_chunks;
        const auto it = std::find_if(again.begin(), again.end(), [&](const WaitingChunk& v) { return v.key == w.key; });
        if (it == again.end()) {
            // Waiting for nothing this tick can answer (no water table yet): kept as it was.
            again.push_back(std::move(w));
            continue;
        }
        for (const BlockPos p : w.origins) {
            if (std::find(it->origins.begin(), it->origins.end(), p) == it->origins.end()) it->origins.push_back(p);
        }
    }
}

ChunkOpener generated_opener(FluidSim& fluid, world::World* world) {
    return [&fluid, world](ChunkPos key, std::optional<BlockPos> cell) {
        if (world == nullptr) return false;
        const bool opened = sea_room(fluid, *world, key);
        if (!opened && cell) waiting_chunk_origin(fluid.rivers, key, *cell);
        return opened;
    };
}

void sea_block_edit(FluidSim& fluid, world::World& world, BlockPos cell, bool closed) {
    sea_cell_edit(ChangedCells{fluid.cells, fluid.wire, fluid.snapshot_stale}, fluid.bodies, fluid.openings,
                  fluid.generated_chunks, world, cell, closed, generated_opener(fluid, &world));
}

void water_body_passes(FluidSim& fluid, world::World& chunks, const InSimRange& in_range, engine::TaskPool* pool) {
    // Before the waiting chunks open, so that a dry chunk back among them takes its share anew.
    unlink_dry_columns(fluid.reaches, fluid.rivers, fluid.generated_chunks, chunks);
    // The table jobs were applied by the prepare pass; the chunks that waited for them now open.
    materialise_waiting_chunks(fluid, chunks);
    const std::uint64_t moved = fluid.bodies.clamp_in + fluid.bodies.clamp_out;
    sea_pass(fluid.bodies, ChangedCells{fluid.cells, fluid.wire, fluid.snapshot_stale}, fluid.step, fluid.sea_chunks, chunks,
             in_range);
    const bool changed = fluid.step.chunk_jobs_last != 0 || fluid.bodies.clamp_in + fluid.bodies.clamp_out != moved;
    clamp_face_settlement(fluid.clamps, FaceBooks{fluid.bodies, fluid.reaches, fluid.rivers}, fluid.tiles,
                          fluid.solver.surface_changed_step);
    ghost_face_pass(fluid.bodies, fluid.generated_chunks,
                    RiverCells{fluid.cells, fluid.wire, fluid.snapshot_stale, fluid.reaches, fluid.rivers, fluid.tick},
                    chunks, in_range);
    lake_pass(fluid.bodies, fluid.cells, chunks);
    reach_pass(ReachPassView{fluid.reaches, fluid.rivers, fluid.table_jobs, fluid.mass, fluid.bodies, fluid.tick}, chunks.seed,
               chunks.generator_kind);
    // Moves no water, so it may follow the ledger reconciliation.
    ghost_chunk_registrations(
        RegistrationView{fluid.reaches, fluid.rivers, fluid.bodies, fluid.surface, fluid.cells, fluid.tiles}, chunks);
    fluid.bodies.lake_face_net = 0;
    sea_revert(fluid, chunks, changed, pool, in_range);
}

void add_water_body_systems(engine::App& app) {
    app.add_systems(engine::FixedUpdate, engine::system(std::string(WATER_BODIES), water_bodies_system)
                                             .in_set(SimSet)
                                             .after(FLUID_FINISH)
                                             .before(FLUID_WINDOW));
}

void water_body_edits(FluidSim& fluid, world::World& world, const world::ChunkChanges& changes) {
    for (const world::SolidityEdit& e : changes.solidity_edits) sea_block_edit(fluid, world, e.cell, e.closed);
}

bool pour_into_water(FluidSim& fluid, world::World& world, BlockPos cell) {
    const auto block = world.block_at(cell);
    if (!block || voxel_core::block_is_solid(*block)) return false;
    const ChunkPos key = voxel_core::chunk_pos_of(cell);
    if (unmaterialised_water_kind(fluid.cells, world, key) != Unmaterialised::None && !sea_room(fluid, world, key)) {
        engine::log::debug("server::fluids", "pour at ({}, {}, {}) dropped: its water cannot become cells", cell.x, cell.y,
                           cell.z);
        return false;
    }
    return pour_water(BlockWriteView{ChangedCells{fluid.cells, fluid.wire, fluid.snapshot_stale}, fluid.devices, fluid.mass,
                                     fluid.openings.edit_requests, fluid.surface, fluid.tiles},
                      ServerFluidChunks(world), cell);
}

void water_body_pours(FluidSim& fluid, world::World& world, std::span<const BlockPos> pours) {
    for (const BlockPos p : pours) (void)pour_into_water(fluid, world, p);
}

void drop_reverted_frames(const WaterBodies& bodies, FluidSession& s, const voxel_core::ChunkPosSet& known) {
    if (known.empty()) return;
    for (const ChunkPos key : bodies.resend_chunks) {
        if (known.contains(key)) s.fluid_dirty.erase(key);
    }
}

void add_sea_metrics(const FluidSim& fluid, base::json::Value& section) {
    const WaterBodies& b = fluid.bodies;
    base::json::Value sea = base::json::Value::object();
    sea.set("chunks", static_cast<std::uint64_t>(fluid.sea_chunks.size()));
    sea.set("clamp_in", b.clamp_in);
    sea.set("clamp_out", b.clamp_out);
    sea.set("deferred", fluid.openings.deferred_count);
    sea.set("materialised", b.materialised);
    sea.set("materialised_mass", b.materialised_mass);
    sea.set("queued", static_cast<std::uint64_t>(fluid.openings.deferred_keys.size()));
    sea.set("reverted_mass", b.reverted_mass);
    sea.set("sea_base", b.sea_base);
    section.set("sea", std::move(sea));
    base::json::Value revert = base::json::Value::object();
    revert.set("checks", b.checks);
    revert.set("components", b.components);
    revert.set("gen_chunks_max", b.gen_chunks_max);
    // The longest background block check taken.
    revert.set("regen_ms_max", std::isfinite(fluid.checks.longest_check)
                                   ? base::json::Value(static_cast<double>(fluid.checks.longest_check))
                                   : base::json::Value(nullptr));
    revert.set("reverted", b.reverted);
    section.set("revert", std::move(revert));
}

}  // namespace server::fluids
