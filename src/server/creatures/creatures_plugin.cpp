/*
 * Wires the creature systems into the server's schedules. The fixed tick runs begin, tiers, think,
 * move, herds and index in that order, so bodies are listed under the columns they reach after
 * moving, and whatever reads the index earlier in a tick sees the previous pass. Update brings
 * herds in and autosaves them; Last saves at shutdown. The sub-plugins order their systems against
 * one another by name, so a renamed system has to be renamed wherever another is placed before or
 * after it.
 */
#include "server/creatures/creatures_plugin.hpp"

#include <string>

#include "engine/stages.hpp"
#include "engine/system.hpp"
#include "platform/clock.hpp"
#include "server/creatures/column_index.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/dev_threat.hpp"
#include "server/creatures/metrics.hpp"
#include "server/creatures/motor.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/residency.hpp"
#include "server/creatures/spawn_tasks.hpp"
#include "server/creatures/store.hpp"
#include "server/creatures/think.hpp"
#include "server/creatures/tiers.hpp"
#include "server/destruction/destruction_plugin.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"

namespace server::creatures {

namespace {

using runtime::Span;

// Overwrites a start that is still pending, so a span holds one open measurement at a time and
// cannot nest within itself.
void span_start(engine::World& world, Span span) {
    world.resource_mut<runtime::SimTimings>().phase_started[runtime::span_index(span)] = platform::monotonic_ns();
}
void span_end(engine::World& world, Span span) {
    auto& t = world.resource_mut<runtime::SimTimings>();
    const auto i = runtime::span_index(span);
    // Taking the start out while reading it gives one sample per start: an end without a start
    // adds nothing.
    const auto started = std::exchange(t.phase_started[i], std::nullopt);
    if (!started) return;
    const auto elapsed = std::max<std::int64_t>(platform::monotonic_ns() - *started, 0);
    // Nanoseconds become milliseconds: 2,500,000 ns is stored as 2.5.
    t.phase_ms[i].push_back(static_cast<float>(static_cast<double>(elapsed) / 1e6));
}

void tick_span_start(engine::World& world) { span_start(world, Span::Creatures); }
void tick_span_end(engine::World& world) { span_end(world, Span::Creatures); }
void materialise_span_start(engine::World& world) { span_start(world, Span::CreatureMaterialise); }
void materialise_span_end(engine::World& world) { span_end(world, Span::CreatureMaterialise); }

engine::SystemConfig sys(std::string_view name, void (*fn)(engine::World&)) { return engine::system(std::string(name), fn); }

// The removal hook takes a creature out of its list at once, while new and moved creatures wait
// for the system in the last creature set of the tick.
struct IndexPlugin {
    std::string_view name() const { return "server::creatures::IndexPlugin"; }
    void build(engine::App& app) const {
        app.init_resource<ColumnIndex>();
        app.world().on_remove<Creature>(unlist_creature);
        app.add_systems(engine::FixedUpdate, sys("server::creatures::update_column_index", update_column_index).in_set(INDEX));
    }
};

struct TiersPlugin {
    std::string_view name() const { return "server::creatures::TiersPlugin"; }
    void build(engine::App& app) const {
        app.init_resource<DormantFlags>();
        app.init_resource<DormantSync>();
        app.world().on_remove<Herd>(forget_dormant_herd);
        // Chained because the tiers flag dormancy and the markers are then brought in line with
        // the flags in the same tick.
        app.add_systems(engine::FixedUpdate, engine::chain(sys("server::creatures::assign_tiers", assign_tiers),
                                                           sys("server::creatures::sync_dormant_markers", sync_dormant_markers))
                                                 .in_set(TIERS));
    }
};

struct BudgetPlugin {
    std::string_view name() const { return "server::creatures::BudgetPlugin"; }
    void build(engine::App& app) const {
        app.init_resource<ThinkBudget>();
        // Follows the tiers by name. No order is given against the dormant markers, which share
        // the set, so the budget must not depend on them.
        app.add_systems(engine::FixedUpdate, sys("server::creatures::think_budget", think_budget_system)
                                                 .in_set(TIERS)
                                                 .after("server::creatures::assign_tiers"));
    }
};

struct ThinkPlugin {
    std::string_view name() const { return "server::creatures::ThinkPlugin"; }
    void build(engine::App& app) const {
        app.init_resource<Senses>();
        // Sight is stored by entity in a resource, outside the creature's own components, so it
        // has to be erased by hand when the creature goes. Where the resource is absent the hook
        // does nothing.
        app.world().on_remove<Creature>([](engine::World& w, engine::Entity e) {
            if (auto* senses = w.get_resource_mut<Senses>()) senses->sight.erase(e);
        });
        app.add_systems(engine::FixedUpdate, sys("server::creatures::think_system", think_system).in_set(THINK));
    }
};

struct MotorPlugin {
    std::string_view name() const { return "server::creatures::MotorPlugin"; }
    void build(engine::App& app) const {
        app.init_resource<MotorMode>();
        app.add_systems(engine::FixedUpdate, sys("server::creatures::run_motor", run_motor).in_set(MOVE));
        // The set order puts this after the motor, so the poses are packed from bodies that have
        // already moved this tick, and after the herd upkeep.
        app.add_systems(engine::FixedUpdate, engine::chain(sys("server::creatures::herd_upkeep", herd_upkeep),
                                                           sys("server::creatures::pack_creature_poses", pack_creature_poses))
                                                 .in_set(HERDS));
    }
};

// These two names are constants because the spawn cells and the region reads, registered by other
// plugins, are slotted between the two systems.
constexpr std::string_view COLLECT_TOUCHED = "server::creatures::collect_touched_regions";
constexpr std::string_view SCHEDULE_WORK = "server::creatures::schedule_residency_work";

struct ResidencyPlugin {
    std::string_view name() const { return "server::creatures::ResidencyPlugin"; }
    void build(engine::App& app) const {
        app.init_resource<HerdRecords>();
        app.init_resource<Residency>();
        app.init_resource<Touched>();
        // The chain fixes only the relative order of its three systems. Work that other plugins
        // place between collecting and scheduling therefore sees this update's touched regions and
        // is done before the scheduling of the same update.
        app.add_systems(engine::Update, engine::chain(sys(COLLECT_TOUCHED, collect_touched_regions),
                                                      sys(SCHEDULE_WORK, schedule_residency_work),
                                                      sys("server::creatures::materialise_herds", materialise_herds))
                                            .in_set(MATERIALISE));
    }
};

struct SpawnTasksPlugin {
    std::string_view name() const { return "server::creatures::SpawnTasksPlugin"; }
    void build(engine::App& app) const {
        app.init_resource<SpawnCells>();
        // Shares its slot with the store's region reads. Neither is ordered against the other, so
        // neither may rely on the other's result from the same update.
        app.add_systems(engine::Update, sys("server::creatures::spawn_cells_system", spawn_cells_system)
                                            .in_set(MATERIALISE)
                                            .after(COLLECT_TOUCHED)
                                            .before(SCHEDULE_WORK));
    }
};

struct StorePlugin {
    std::string_view name() const { return "server::creatures::StorePlugin"; }
    void build(engine::App& app) const {
        app.init_resource<CreatureStore>();
        app.add_message<runtime::AutosaveNow>();
        app.add_message<runtime::ShutdownRequested>();
        app.add_message<engine::AppExit>();
        // The tiers plugin also hooks the removal of `Herd`; neither hook should count on the
        // other having run first.
        app.world().on_remove<Herd>(tombstone_on_herd_removal);
        app.add_systems(engine::Startup, sys("server::creatures::store::open", open_creature_store));
        app.add_systems(engine::Update, sys("server::creatures::store::region_reads", creature_region_reads)
                                            .in_set(MATERIALISE)
                                            .after(COLLECT_TOUCHED)
                                            .before(SCHEDULE_WORK));
        // Before the world's autosave, so that level.json carries the creature counter.
        app.add_systems(engine::Update, sys(CREATURE_AUTOSAVE, creature_autosave)
                                            .after(runtime::AUTOSAVE_TIMER)
                                            .before(persistence::AUTOSAVE));
        // The last creature writes are awaited after the chunk regions' save: they run on the I/O
        // pool meanwhile rather than adding their time to the stop, and a failed one clears the
        // saved flag after the regions' save has set it, so the report does not call the world saved.
        app.add_systems(engine::Last, sys(CREATURE_SHUTDOWN_SAVE, creature_shutdown_save)
                                          .before(persistence::AUTOSAVE_REGIONS));
        // Has to come before the exit system, or the server could stop with creature writes still
        // outstanding. The metrics and report systems may not be registered, hence the optional
        // form of ordering for those two.
        app.add_systems(engine::Last, sys(CREATURE_FINAL_SAVE, creature_final_save)
                                          .after(persistence::AUTOSAVE_REGIONS)
                                          .before(runtime::EXIT_ON_SHUTDOWN)
                                          .before_if_present(sections::WRITE_METRICS_ON_EXIT)
                                          .before_if_present(persistence::REPORT_FINAL_SAVE_FILES));
    }
};

}  // namespace

// Live herds keep the systems running after the rule is switched off, so their members do not
// freeze where they stand. A null storage counts as no herds.
bool creatures_wanted(const engine::World& world) {
    if (creatures_enabled(world)) return true;
    const auto* herds = world.storage<Herd>();
    return herds != nullptr && herds->size() > 0;
}

void CreaturesPlugin::build(engine::App& app) const {
    app.insert_resource(CreatureOptions{stress, blind});
    auto& world = app.world();
    // A book or focus inserted before this plugin is kept. Replacing the book would lose its
    // tombstones and start its id counter again at 0.
    if (!world.has_resource<HerdBook>()) app.insert_resource(HerdBook{});
    if (!world.has_resource<CreatureFocus>()) app.insert_resource(CreatureFocus{});
    app.init_resource<CreatureStats>();
    app.init_resource<runtime::SimTimings>();
    // Spawning a `Creature` brings these three components along with their defaults. The default
    // `IndexedColumn` has `listed` false, which makes the index pass insert the newcomer; without
    // the component the query of that pass would skip the creature.
    world.require<Creature, Tier>();
    world.require<Creature, MotorGoal>();
    world.require<Creature, IndexedColumn>();

    app.configure_sets(engine::FixedUpdate, engine::sets(BEGIN)
                                                .in_set(SimSet)
                                                .after(destruction::STRUCTURAL_COLLAPSE));
    // The condition covers these five sets only. Begin and the end of the tick span stay outside
    // it, so a started span is closed even in a tick where the creature sets are skipped.
    app.configure_sets(engine::FixedUpdate, engine::chain_sets(TIERS, THINK, MOVE, HERDS, INDEX)
                                                .in_set(SimSet)
                                                .after(BEGIN)
                                                .run_if([](engine::World& w) { return creatures_wanted(w); }));
    app.add_systems(engine::FixedUpdate, sys("server::creatures::tick_span_start", tick_span_start).in_set(BEGIN));
    app.add_systems(engine::FixedUpdate, sys(TICK_SPAN_END, tick_span_end).in_set(SimSet).after(INDEX));
    // The span covers whatever joins the set: the region reads and spawn cells as well as the
    // residency chain.
    app.add_systems(engine::Update, sys("server::creatures::materialise_span_start", materialise_span_start)
                                        .before(MATERIALISE));
    app.add_systems(engine::Update, sys("server::creatures::materialise_span_end", materialise_span_end)
                                        .after(MATERIALISE));

    app.add_plugin(IndexPlugin{});
    app.add_plugin(DevThreatPlugin{});
    app.add_plugin(CreatureMetricsPlugin{});
    app.add_plugin(TiersPlugin{});
    app.add_plugin(BudgetPlugin{});
    app.add_plugin(ThinkPlugin{});
    app.add_plugin(MotorPlugin{});
    app.add_plugin(ResidencyPlugin{});
    app.add_plugin(SpawnTasksPlugin{});
    app.add_plugin(StorePlugin{});
}

}  // namespace server::creatures
