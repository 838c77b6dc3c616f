/*
 * Turns the physics step's contact reports into queued block breaks and marks on struck debris.
 * Each tick drain_waiting first spends the break budget on cells left over from earlier ticks,
 * then take_reports spends the rest on new strikes and queues what does not fit. Impacts holds the
 * state between ticks: `waiting` gives the order and `waiting_cells` mirrors its cells, so the two
 * must change together. World access goes through the two callbacks of ImpactWorld, which keeps
 * the budget logic apart from the engine.
 */
#include "server/impact/impacts.hpp"

#include <algorithm>
#include <cmath>

#include "server/debris/debris.hpp"
#include "server/destruction/breaks.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server::impact {

namespace {

namespace blocks = voxel_core::blocks;

// A struck TNT block is lit rather than removed; all other blocks become air.
BlockId replacement_of(BlockId b) { return b == blocks::TNT ? blocks::TNT_LIT : blocks::AIR; }

}  // namespace

bool impact_breakable(BlockId block) {
    const auto* def = voxel_core::block_def(block);
    return def != nullptr && std::isfinite(def->load_limit);
}

// Compares kinetic energy with the load limit, the mass capped at 4100. A body of mass 10000 at
// speed 2 counts as 0.5 * 4100 * 4 = 8200, and a block whose limit is exactly 8200 stands. An
// infinite limit is never passed.
bool strike_breaks(BlockId block, float mass, float speed) {
    const auto* def = voxel_core::block_def(block);
    return def != nullptr && def->load_limit < 0.5f * std::min(mass, MASS_CAP) * speed * speed;
}

std::uint64_t drain_waiting(Impacts& impacts, const ImpactWorld& world, std::uint64_t budget) {
    while (budget > 0 && !impacts.waiting.empty()) {
        // The entry leaves both containers before the break is tried, so a cell is tried once,
        // whatever the outcome, and may be queued afresh by a later strike.
        const Waiting w = impacts.waiting.front();
        impacts.waiting.pop_front();
        impacts.waiting_cells.erase(w.cell);
        // A stale entry costs budget too, which bounds the work of a tick and not just its breaks.
        --budget;
        // A cell in an unloaded chunk yields no block and so counts as stale. The energy is not
        // tested again: it was enough when the cell was queued.
        if (world.block_at(w.cell) == w.block && impact_breakable(w.block)) {
            impacts.breaks += world.break_block(w.cell, replacement_of(w.block)) ? 1 : 0;
            ++impacts.waited_run;
        } else {
            ++impacts.stale;
        }
    }
    return budget;
}

void take_reports(Impacts& impacts, const std::vector<sim::BodyImpact>& reports, const ImpactWorld& world,
                  std::uint64_t budget) {
    impacts.events += reports.size();
    for (const sim::BodyImpact& r : reports) {
        if (!r.hit_body) {
            const auto b = world.block_at(r.block);
            // The block must be present and of a known kind before its limit is looked up.
            if (b && *b < voxel_core::BLOCK_KIND_COUNT && strike_breaks(*b, r.mass, r.speed)) {
                if (budget > 0) {
                    impacts.breaks += world.break_block(r.block, replacement_of(*b)) ? 1 : 0;
                    // Paid even when break_block refuses. With the full 256 and 300 breaking
                    // strikes on different cells, 44 wait and leave 212 for the next tick's
                    // reports.
                    --budget;
                } else if (impacts.waiting_cells.insert(r.block).second) {
                    impacts.waiting.push_back({r.block, *b});
                    ++impacts.waited;
                } else {
                    // A cell waits once, at its first place; a changed block is queued again.
                    for (Waiting& w : impacts.waiting) {
                        if (w.cell != r.block || w.block == *b) continue;
                        // The entry keeps its place but takes the new block, otherwise the drain
                        // would find a mismatch and drop the cell. This counts as both waited and
                        // stale.
                        w.block = *b;
                        ++impacts.waited;
                        ++impacts.stale;
                    }
                }
            }
        }
        // Applies to strikes on bodies as well as on blocks. An all-zero id means there is no
        // debris to mark; only the low half is kept, which is what mark_struck_bodies matches
        // against debris ids.
        if (r.speed >= 13.0f && (r.body.lo != 0 || r.body.hi != 0)) impacts.struck_bodies.push_back(r.body.lo);
    }
    impacts.waiting_max = std::max<std::uint64_t>(impacts.waiting_max, impacts.waiting.size());
}

void impacts_step(Impacts& impacts, const std::vector<sim::BodyImpact>& reports, const ImpactWorld& world) {
    // The drain is an argument, so it finishes before take_reports starts, and older cells get the
    // budget first.
    take_reports(impacts, reports, world, drain_waiting(impacts, world, IMPACT_TICK_BREAKS));
}

void mark_struck_bodies(engine::World& world, Impacts& impacts) {
    auto& ids = impacts.struck_bodies;
    if (ids.empty()) return;
    // Sorted for the binary search below; one body can appear in many reports of a tick.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Ticks to seconds at 64 per second: tick 96 gives 1.5.
    const float now = static_cast<float>(world.resource<runtime::SimTick>().value) / 64.0f;
    world.each<debris::Debris>([&](engine::Entity, debris::Debris& d) {
        // Only an unset mark, -1, is started, so a second hit does not restart a running one.
        if (d.mark_state != -1 || !std::binary_search(ids.begin(), ids.end(), std::uint64_t{d.id})) return;
        d.mark_state = 0;
        d.mark_stamp = now;
        ++impacts.shatters;
    });
    ids.clear();
}

// The same sequence as impacts_step, split up so that the drain gets its own time span. The
// callbacks hold references to the world's resources and are used only within this call.
void impacts_system(engine::World& world) {
    const std::int64_t started = platform::monotonic_ns();
    const auto& chunks = world.resource<world::World>();
    auto& queue = world.resource_mut<destruction::BreakQueue>();
    const ImpactWorld view{[&](BlockPos p) { return chunks.block_at(p); },
                           [&](BlockPos p, BlockId b) {
                               return queue.break_block(p, b, destruction::EDIT_IMPACT, queue.clock,
                                                        destruction::break_level_at(world, voxel_core::chunk_pos_of(p)));
                           }};
    auto& impacts = world.resource_mut<Impacts>();
    // The drain of the cells earlier ticks left waiting is timed on its own, when any wait.
    std::uint64_t budget = IMPACT_TICK_BREAKS;
    if (!impacts.waiting.empty()) {
        const std::int64_t wait_started = platform::monotonic_ns();
        budget = drain_waiting(impacts, view, budget);
        runtime::record_span_since(world, runtime::Span::ImpactWait, wait_started);
    }
    take_reports(impacts, world.resource<sim::PhysicsWorld>().impacts(), view, budget);
    // Marks are set before the shattering below, while the list of struck ids is still filled.
    mark_struck_bodies(world, impacts);
    // A hard strike breaks the struck piece itself up, the tick it is struck.
    if (world.has_resource<debris::DebrisStats>()) (void)debris::shatter_struck_pieces(world);
    runtime::record_span_since(world, runtime::Span::Impacts, started);
}

base::json::Value impact_section(const engine::World& world) {
    const Impacts& i = world.resource<Impacts>();
    base::json::Value v = base::json::Value::object();
    v.set("events", i.events);
    v.set("breaks", i.breaks);
    v.set("shatters", i.shatters);
    v.set("waiting", static_cast<std::uint64_t>(i.waiting.size()));
    v.set("waiting_max", i.waiting_max);
    v.set("waited", i.waited);
    v.set("waited_run", i.waited_run);
    v.set("stale", i.stale);
    return v;
}

// Reads the waiting cells without removing them, so saving does not disturb the running queue. The
// replacement is worked out now, since the saved record carries the resulting block and not the
// one that was struck.
void collect_impact_waits(const engine::World& world, std::uint64_t, persistence::QueuedWorkList& out) {
    const auto* impacts = world.get_resource<Impacts>();
    if (impacts == nullptr) return;
    std::set<ChunkPos> touched;
    const auto cause = destruction::BreakCause::Impact;
    for (const Waiting& w : impacts->waiting) {
        const ChunkPos chunk = voxel_core::chunk_pos_of(w.cell);
        const auto local = static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(w.cell)));
        const BlockId to = w.block == voxel_core::blocks::TNT ? voxel_core::blocks::TNT_LIT : voxel_core::blocks::AIR;
        out[chunk].devices.push_back({local, to, destruction::edit_kind_of(cause), static_cast<std::uint8_t>(cause), 0, 0});
        touched.insert(chunk);
    }
    // Other keepers may have put entries in the same lists, so each touched chunk's whole list is
    // sorted by cell, once. The stable sort keeps entries of one cell in the order they were
    // added.
    for (const ChunkPos& c : touched)
        std::stable_sort(out[c].devices.begin(), out[c].devices.end(),
                         [](const auto& a, const auto& b) { return a.cell < b.cell; });
}

void ImpactPlugin::build(engine::App& app) const {
    app.init_resource<Impacts>();
    // Cells still waiting to break are saved with their chunks as impact breaks due at once.
    app.init_resource<persistence::MoreQueuedWork>();
    // The resource has to exist before the keeper is added to it, hence the init just above.
    app.world().resource_mut<persistence::MoreQueuedWork>().keepers.push_back({collect_impact_waits, {}, {}});
    // Runs after the physics surface step, whose reports it reads, and ahead of the debris
    // lifecycle if that system is there.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(IMPACTS_STEP), impacts_system)
                                             .in_set(SimSet)
                                             .after(physics::SURFACE_STEP)
                                             .before_if_present(system_names::DEBRIS_LIFECYCLE));
    sections::add_report_section(app, "impact", impact_section);
}

}  // namespace server::impact
