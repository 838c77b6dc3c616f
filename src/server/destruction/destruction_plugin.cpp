/*
 * Sets up structural collapse in the fixed update and steps the loose blocks. The two systems
 * share StructuralState and ChunkChanges: the collapse system serves the touched cells, then
 * loose_step_system advances loose blocks and falling groups and adds the cells it reports as
 * dissolved to the touched ones. The plugin also registers how queued destruction work is
 * collected for saving and restored.
 */
#include "server/destruction/destruction_plugin.hpp"

#include <chrono>

#include "server/destruction/breaks.hpp"
#include "server/destruction/collapse.hpp"
#include "server/destruction/queued.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/destruction/structure_world.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"

namespace server::destruction {

namespace st = voxel_core::structure;

void loose_step_system(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    auto& state = world.resource_mut<StructuralState>();
    auto& budget = world.resource_mut<st::CollapseBudget>();
    auto& changes = world.resource_mut<world::ChunkChanges>();
    StructureView view(world.resource_mut<world::World>(), changes, player_feet(world),
                       world.get_resource<sim::PhysicsWorld>(), world.get_resource<fluids::FluidSim>());
    const st::LooseStepReport report = st::loose_step(state.core, budget, view);
    state.landed_group_cells += report.landed_group_cells;
    // The collapse system has already run in this tick, so these cells wait for its next run.
    for (const BlockPos& c : report.dissolved) world::cell_set_insert(changes.support_cells, c);
    // Its time joins the tick's structural sample that the collapse system appended.
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        auto& series = timings->phase_ms[runtime::span_index(runtime::Span::Structural)];
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - started;
        // Without a sample there is nothing to add to, and back() on an empty series would be
        // undefined.
        if (!series.empty()) series.back() += static_cast<float>(ms.count());
    }
}

void DestructionPlugin::build(engine::App& app) const {
    // The systems take both resources through resource_mut without a test for absence, so they
    // have to exist before the first tick.
    app.init_resource<StructuralState>();
    app.init_resource<st::CollapseBudget>();
    // Queued breaks and cells still to check are saved with their chunks.
    app.insert_resource(persistence::QueuedWorkKeeper{
        collect_destruction_work, restore_destruction_work,
        [](engine::World& w) -> voxel_core::fluid::Drr* { return &w.resource_mut<StructuralState>().jobs.drr; },
        // Breaks queued after the restart are stamped after the restored ones, as without it.
        [](engine::World& w, std::uint64_t save_tick) {
            if (auto* queue = w.get_resource_mut<BreakQueue>()) queue->clock = save_tick + 1;
        }});
    namespace names = system_names;
    // The chain keeps the collapse ahead of the loose step, which adds its time to the collapse
    // sample. Running after the breaks lets cells opened in a tick be served in that same tick.
    app.add_systems(engine::FixedUpdate,
                    engine::chain(engine::system(std::string(STRUCTURAL_COLLAPSE), StructuralCollapse{}),
                                  engine::system(std::string(LOOSE_STEP), loose_step_system))
                        .in_set(SimSet)
                        .after_if_present(BREAKS_SYSTEM)
                        .before_if_present(names::DEBRIS_LEVEL_FREEZE)
                        .before_if_present(physics::SURFACE_STEP)
                        .before_if_present(names::DEBRIS_LIFECYCLE));
}

}  // namespace server::destruction
