#include "server/fluids/fluids_plugin.hpp"

#include <chrono>
#include <span>

#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "game/replication/messages.hpp"
#include "server/fluids/changes.hpp"
#include "server/fluids/edit_hold.hpp"
#include "server/fluids/state/currents.hpp"
#include "server/fluids/bodies/lake_persist.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/rivers/river_currents.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/players/client_session.hpp"
#include "server/players/departed_parts.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/streaming/chunk_frame.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/streaming/view_requests.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/sim_levels.hpp"

namespace server::fluids {

namespace {

using Clock = std::chrono::steady_clock;
using game::replication::SendMode;
using game::replication::ToClients;
using runtime::Span;

constexpr std::uint64_t LEVEL_WINDOW = 8;
constexpr std::uint64_t CURRENT_WINDOW = 16;

void sample(engine::World& world, Span span, double ms) {
    if (auto* t = world.get_resource_mut<runtime::SimTimings>()) {
        t->phase_ms[runtime::span_index(span)].push_back(static_cast<float>(ms));
    }
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::uint64_t sim_tick(const engine::World& world) {
    const auto* t = world.get_resource<runtime::SimTick>();
    return t == nullptr ? 0 : t->value;
}

engine::TaskPool* compute_pool(engine::World& world) {
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    return pools == nullptr ? nullptr : &pools->compute;
}

// The regions the schedule shares its budget between, from the simulation levels.
struct Regions {
    RegionView view;
    SimLevelOf level_of;
};

Regions regions_of(const engine::World& world) {
    Regions r;
    const auto* levels = world.get_resource<world::SimLevels>();
    if (levels == nullptr || !levels->enabled) {
        r.level_of = [](ChunkPos) { return SimLevel{}; };
        return r;
    }
    r.view = RegionView{true, levels->distance, levels->labels};
    r.level_of = [levels](ChunkPos k) {
        const auto a = levels->nearest_anchor({k.x, k.z});
        return SimLevel{a.distance, a.index};
    };
    return r;
}

// The first half of a fluid tick; the jobs run on through the rigid-body step.
void fluid_step_system(engine::World& world) {
    if (sim_tick(world) % FLUID_TICK_EVERY != 0) return;
    const auto started = Clock::now();
    auto& fluid = world.resource_mut<FluidSim>();
    auto* chunks = world.get_resource_mut<world::World>();
    if (chunks == nullptr) return;
    const Regions regions = regions_of(world);
    fluid_prepare(fluid, ServerFluidChunks(*chunks), regions.view, regions.level_of, chunks);
    StepJobs& jobs = world.resource_mut<StepJobs>();
    jobs = start_cell_steps(CellStepView{fluid.step, fluid.cells, fluid.tiles, fluid.schedule, fluid.solver},
                            compute_pool(world));
    jobs.prepare_ms = ms_since(started);
    sample(world, Span::FluidPrepare, jobs.prepare_ms);
}

// The second half: the apply, the published rows and the compaction.
void fluid_finish_system(engine::World& world) {
    auto& fluid = world.resource_mut<FluidSim>();
    if (!fluid.step.stepped) return;
    const auto started = Clock::now();
    StepJobs& jobs = world.resource_mut<StepJobs>();
    finish_fluid_tick(fluid, jobs, compute_pool(world));
    const double finish_ms = ms_since(started);
    sample(world, Span::FluidPhase2, finish_ms);
    sample(world, Span::Fluid, jobs.prepare_ms + finish_ms);
    // The parts of the step measured on their own: the parallel cell steps from their start to
    // the last one's end, and the reach work of the prepare pass (both inside the spans above).
    sample(world, Span::FluidPhase1, fluid.step.jobs_wait.millis());
    sample(world, Span::FluidReach, fluid.prepare.reach_time.millis());
    sample(world, Span::FluidWake, fluid.compaction.wake_time.millis());
    sample(world, Span::FluidCompact, fluid.compaction.compact_time.millis());
}

void fluid_window_system(engine::World& world) {
    if (sim_tick(world) % LEVEL_WINDOW != 0) return;
    const auto started = Clock::now();
    auto& fluid = world.resource_mut<FluidSim>();
    build_level_frames(fluid.wire, fluid.cells, fluid.sea_chunks, fluid.generated_chunks, compute_pool(world));
    // Currents go out every second window; the window between empties them.
    if (sim_tick(world) % CURRENT_WINDOW == 0) {
        const auto* chunks = world.get_resource<world::World>();
        const std::vector<ChunkCurrents> rivers =
            chunks != nullptr ? river_currents(fluid.rivers.flow_cache, fluid.generated_chunks, fluid.cells, fluid.tiles, *chunks)
                              : std::vector<ChunkCurrents>{};
        build_current_frames(fluid.wire.currents, fluid.tiles, rivers);
    } else {
        clear_current_frames(fluid.wire.currents);
    }
    const double ms = ms_since(started);
    sample(world, Span::FluidWindow, ms);
    if (auto* t = world.get_resource_mut<runtime::SimTimings>()) {
        auto& fluid_ms = t->phase_ms[runtime::span_index(Span::Fluid)];
        if (!fluid_ms.empty()) fluid_ms.back() += static_cast<float>(ms);
    }
}

// A standing simulation runs no fluid tick: the server's ticks take its part in the hold on edits.
void standing_hold_tick(const engine::World& world, FluidSim& fluid) {
    const auto* control = world.get_resource<runtime::SimControl>();
    if (control == nullptr || control->stepping) return;
    edit_hold_standing_tick(fluid, world.get_resource<world::World>());
}

// The tick's block writes and pours reach the water; the chunks whose water changed get their
// save snapshot.
void take_writes(const engine::World& world, FluidSim& fluid, world::World& chunks) {
    if (const auto* changes = world.get_resource<world::ChunkChanges>()) {
        const ServerFluidChunks view(chunks);
        apply_block_writes(BlockWriteView{ChangedCells{fluid.cells, fluid.wire, fluid.snapshot_stale}, fluid.devices, fluid.mass,
                                          fluid.openings.edit_requests, fluid.surface, fluid.tiles},
                           view, changes->changed_cells);
        water_body_edits(fluid, chunks, *changes);
        water_body_pours(fluid, chunks, changes->pours);
    }
    refresh_snapshots(fluid.snapshot_stale, fluid.cells, chunks);
}

// After every writer of the tick: loads, block writes and pours reach the water, and the
// chunks whose water changed get their save snapshot.
void fluid_world_sync_system(engine::World& world) {
    auto& fluid = world.resource_mut<FluidSim>();
    standing_hold_tick(world, fluid);
    auto* chunks = world.get_resource_mut<world::World>();
    if (chunks == nullptr) return;
    sync_loaded_chunks(fluid, *chunks);
    take_writes(world, fluid, *chunks);
}

void fluid_send_system(engine::World& world) {
    const auto started = Clock::now();
    auto& fluid = world.resource_mut<FluidSim>();
    std::vector<std::pair<engine::Entity, game::protocol::world_msg::FluidFrame>> out;
    std::vector<game::protocol::world_msg::FluidFrame> frames;
    world.query<streaming::StreamSession, FluidSession>().each(
        [&](engine::Entity e, streaming::StreamSession& stream, FluidSession& s) {
            // Reach states sent by the stream this tick come out of the water budget.
            s.fluid_budget -= stream.reach_state_units;
            stream.reach_state_units = 0;
            frames.clear();
            drop_reverted_frames(fluid.bodies, s, stream.known_chunks);
            send_materialised_whole(fluid.wire, s, stream.known_chunks);
            follow_known_changes(s, stream.known_chunks, stream.framed_chunks, stream.forgotten_chunks,
                                 stream.frames_sent, fluid.wire);
            // Dropped by a view refresh the stream pass has not told the client of yet.
            follow_known_changes(s, stream.known_chunks, {}, stream.dropped_chunks, stream.frames_sent, fluid.wire);
            refresh_framed_chunks(s, stream.framed_chunks, fluid.wire);
            const ChunkPos centre = stream.view ? stream.view->centre : ChunkPos{};
            fluid_frames_for_client(s, stream.known_chunks, stream.frames_sent, centre, fluid.wire, frames);
            for (auto& f : frames) out.emplace_back(e, std::move(f));
        });
    if (fluid.wire.frames_ready) fluid.wire.sent_whole.clear();
    fluid.wire.frames_ready = false;
    fluid.bodies.resend_chunks.clear();
    for (auto& [e, f] : out) {
        world.send(ToClients<game::protocol::world_msg::WorldMsg>{SendMode::direct(e),
                                                                  game::protocol::world_msg::WorldMsg{std::move(f)}});
    }
    sample(world, Span::FluidSend, ms_since(started));
}

}  // namespace

void fluid_take_block_writes(engine::World& world) {
    auto* fluid = world.get_resource_mut<FluidSim>();
    auto* chunks = world.get_resource_mut<world::World>();
    if (fluid != nullptr && chunks != nullptr) take_writes(world, *fluid, *chunks);
}

bool wire_holds_levels(const engine::World& world, ChunkPos chunk) {
    const auto* f = world.get_resource<FluidSim>();
    return f != nullptr && f->wire.level_memory.contains(chunk);
}

std::span<const ChunkPos> reverted_chunks(const engine::World& world) {
    const auto* f = world.get_resource<FluidSim>();
    return f != nullptr ? std::span<const ChunkPos>(f->bodies.resend_chunks) : std::span<const ChunkPos>{};
}

void FluidsPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<FluidSim>()) app.insert_resource(FluidSim{});
    app.init_resource<StepJobs>();
    app.world().require<players::ClientSession, FluidSession>();
    // A departed client's chunk sets are freed over the ticks after it leaves, not in its last.
    app.world().on_remove<FluidSession>([](engine::World& world, engine::Entity e) {
        auto* s = world.get_mut<FluidSession>(e);
        auto* parts = world.get_resource_mut<players::DepartedParts>();
        if (s == nullptr || parts == nullptr) return;
        const std::size_t elements = s->fluid_dirty.size() + s->tracked.size();
        parts->hold(std::pair{std::move(s->fluid_dirty), std::move(s->tracked)}, elements);
        s->fluid_dirty.clear();
        s->tracked.clear();
    });
    app.insert_resource(streaming::LevelMemoryHook{wire_holds_levels});
    app.insert_resource(streaming::ChunkResendHook{reverted_chunks});
    app.add_systems(engine::FixedUpdate, engine::system(std::string(FLUID_STEP), fluid_step_system)
                                             .in_set(SimSet)
                                             .before(physics::SURFACE_STEP));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(FLUID_FINISH), fluid_finish_system)
                                             .in_set(SimSet)
                                             .after(physics::SURFACE_STEP));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(FLUID_WINDOW), fluid_window_system)
                                             .in_set(SimSet)
                                             .after(FLUID_FINISH));
    // Before the view releases: a chunk the water entered this tick must be marked edited before a
    // release may unload it, or that water would go with the chunk.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(FLUID_SYNC), fluid_world_sync_system)
                                             .after(SimSet)
                                             .before_if_present(streaming::VIEW_RELEASE_SYSTEM)
                                             .before(streaming::FLUID_WIRE));
    app.add_systems(engine::FixedUpdate,
                    engine::system(std::string(FLUID_SEND), fluid_send_system).after(streaming::FLUID_WIRE));
    add_water_body_systems(app);
    add_level_water(app);
}

}  // namespace server::fluids
