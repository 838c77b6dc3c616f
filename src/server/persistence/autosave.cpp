/*
 * Saves the running world in the background: on a request it writes the clock, copies the changed
 * regions into jobs, hands each job to an I/O task and then saves level.json. RegionSaves carries
 * the state from one update to the next: the unfinished writes with their dirty marks, and the set
 * of chunks that have queued work. That set has to be brought up to date from the new jobs before
 * the queued section of level.json is built from it. The result of a task enters the world in a
 * later update.
 */
#include "server/persistence/autosave.hpp"

#include <chrono>
#include <string>

#include "engine/log.hpp"
#include "game/replication/tick.hpp"
#include "server/clock/day_clock.hpp"
#include "server/options/options.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/persistence/object_plugin.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/persistence/world_folder.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/world_rules.hpp"

namespace server::persistence {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "server::persist";
// Turns replication ticks into seconds of weather time: tick 320 is stored as 10.0.
constexpr double REPLICATION_TICKS_PER_SECOND = 32.0;

std::vector<DrrRow> level_rows(const voxel_core::fluid::Drr& drr) {
    std::vector<DrrRow> out;
    for (const auto& r : voxel_core::fluid::drr_collect_rows(drr)) out.push_back({r.label, r.deficit, r.age});
    return out;
}

// Books the writes that are done and leaves the others in flight, so the update never waits for
// the disk. The marks saved with each write go back with its result.
void collect_finished_writes(engine::World& world, RegionSaves& saves) {
    auto& chunks = world.resource_mut<server::world::World>();
    auto& stats = world.resource_mut<WorldPersistStats>();
    for (auto it = saves.in_flight.begin(); it != saves.in_flight.end();) {
        if (!it->second.task.is_finished()) {
            ++it;
            continue;
        }
        const base::Status result = it->second.task.wait();
        on_region_write_result(chunks, stats, voxel_core::region_file_path(saves.folder, it->first), it->first,
                               it->second.marks, result);
        // erase returns the next entry, which is why the loop header has no increment.
        it = saves.in_flight.erase(it);
    }
}

// The time spent gathering queued work is added to the region scan, so both count as one
// AutosaveScan sample.
void record_timings(engine::World& world, double ledger_ms, const RegionJobs& jobs) {
    auto* timings = world.get_resource_mut<runtime::SimTimings>();
    if (timings == nullptr) return;
    timings->phase_ms[static_cast<std::size_t>(runtime::Span::AutosaveScan)].push_back(
        static_cast<float>(ledger_ms + jobs.scan_ms));
    timings->phase_ms[static_cast<std::size_t>(runtime::Span::AutosaveCopy)].push_back(
        static_cast<float>(jobs.copy_ms));
}

void start_region_writes(engine::World& world, RegionSaves& saves, RegionJobs jobs) {
    auto& io = world.resource_mut<engine::TaskPools>().io;
    // A write still running once the folder has been moved lands in it all the same.
    const std::filesystem::path into = held_path_of(world, saves.folder);
    const HeldNames names = held_names_of(world);
    for (auto& [region, job] : jobs.jobs) {
        // Copied before the job is moved into the task below; in_flight needs the marks once the
        // result is in.
        DirtyMarks marks = job.marks;
        auto path = voxel_core::region_file_path(into, region);
        // The task owns its path, job and names, so it reads nothing from the world while the
        // simulation goes on changing it.
        auto task = io.spawn([path = std::move(path), job = std::move(job), names]() {
            return named_by_path(write_region_task(path, job), names);
        });
        saves.in_flight.insert_or_assign(region, RegionWrite{std::move(task), std::move(marks)});
    }
}

void autosave_pass(engine::World& world, RegionSaves& saves) {
    // Nothing is taken from the world for a folder that is not in place: the dirty regions stay
    // dirty for the first pass after it is back.
    if (auto in_place = world_folder_in_place(world); !in_place) {
        engine::log::error(TARGET, "autosave: {}", in_place.error().message);
        ++world.resource_mut<WorldPersistStats>().save_errors;
        return;
    }
    // Read once, so that clock.json and level.json carry the same clock.
    const StoredClock clock = clock_record(world);
    write_clock_json(world.resource<LevelPersistence>(), clock);

    const std::uint64_t now = sim_tick_now(world);
    const auto& schedule = world.resource<server::world::Schedule>();
    const auto ledger_start = Clock::now();
    // The list is built in three steps that all have to come before the batch is chosen: the
    // schedule's work, the work kept elsewhere, then the removal of unsettled chunks.
    QueuedWorkList queued = collect_queued_work(schedule, now);
    collect_kept_work(world, now, queued);
    drop_unsettled_chunks(world, queued);
    const double ledger_ms = std::chrono::duration<double, std::milli>(Clock::now() - ledger_start).count();

    auto& chunks = world.resource_mut<server::world::World>();
    const RegionBatch batch = autosave_batch(chunks, saves, queued);
    RegionJobs jobs = collect_region_jobs(chunks, batch, queued);
    // Must come before world_queued_section, which decides from this set whether there is a
    // section at all.
    sync_queued_chunk_set(saves.queued_chunks, jobs);
    std::optional<QueuedSection> section = world_queued_section(world, now, saves.queued_chunks);
    // Reads the timings out of jobs, so it has to run before jobs is moved into
    // start_region_writes.
    record_timings(world, ledger_ms, jobs);
    start_region_writes(world, saves, std::move(jobs));

    // The region tasks may still be running at this point; their own failures are reported when
    // they are collected, not here.
    if (auto ok = save_level(world, clock, std::move(section)); !ok) {
        engine::log::error(TARGET, "autosave: {}", ok.error().message);
        ++world.resource_mut<WorldPersistStats>().save_errors;
    }
}

}  // namespace

std::uint64_t sim_tick_now(const engine::World& world) {
    const auto* tick = world.get_resource<runtime::SimTick>();
    return tick != nullptr ? tick->value : 0;
}

StoredClock clock_record(const engine::World& world) {
    const auto& day = world.resource<clock::DayClock>();
    // The clients drift the clouds by the replication tick, which runs on while the day clock is
    // paused; the weather tick stands still then, and a restart from it would put the sky back.
    const auto& tick = world.resource<game::replication::ReplicationTick>();
    return StoredClock{day.day_fraction, day.day_len_s, day.paused,
                       static_cast<double>(tick.value) / REPLICATION_TICKS_PER_SECOND};
}

std::optional<QueuedSection> collect_queued_section(const voxel_core::schedule::Schedule& schedule, std::uint64_t now,
                                                    const server::world::ChunkSet& queued_chunks,
                                                    const voxel_core::fluid::Drr* structural,
                                                    const QueuedSection* blasts) {
    const bool held = blasts != nullptr && !blasts->blasts.empty();
    // Budget rows alone do not make a section: with no queued chunk and no held blast the result
    // is empty, even if the schedule has rows.
    if (queued_chunks.empty() && !held) return std::nullopt;
    QueuedSection section;
    section.v = 1;
    section.save_tick = now;
    section.drr.schedule = level_rows(schedule.drr);
    if (structural != nullptr) section.drr.structural = level_rows(*structural);
    // Only the blasts and their budget rows are taken over; anything else set in the passed
    // section is ignored.
    if (blasts != nullptr) {
        section.blasts = blasts->blasts;
        section.drr.blast = blasts->drr.blast;
    }
    return section;
}

std::optional<QueuedSection> world_queued_section(engine::World& world, std::uint64_t now,
                                                  const world::ChunkSet& queued_chunks) {
    std::optional<QueuedSection> blasts;
    // The keeper is optional and so is its callback; without either, blasts stays empty and a null
    // pointer is passed on.
    if (const auto* keeper = world.get_resource<QueuedBlastKeeper>(); keeper != nullptr && keeper->collect) {
        blasts.emplace();
        keeper->collect(world, now, *blasts);
    }
    auto section = collect_queued_section(world.resource<server::world::Schedule>(), now, queued_chunks,
                                          kept_search_class(world), blasts ? &*blasts : nullptr);
    // Kept classes add rows to a section that already exists and never cause one to be made.
    if (const auto* kept = world.get_resource<KeptBudgetClasses>(); kept != nullptr && section) {
        for (const auto& c : kept->classes) {
            // c.rows is a member pointer that selects which row list of drr is replaced. A class
            // without a budget at the moment leaves its list as it was.
            if (const auto* drr = c.drr(world)) (*section).drr.*c.rows = level_rows(*drr);
        }
    }
    return section;
}

base::Status save_level(engine::World& world, const StoredClock& clock, std::optional<QueuedSection> queued) {
    const auto& chunks = world.resource<server::world::World>();
    const auto& rules = world.resource<server::Rules>();
    const WorldHeader header{chunks.seed, chunks.generator_kind, rules.fire_spread, rules.creatures};
    auto& level = world.resource_mut<LevelPersistence>();
    // Starts from a copy of the last values, so without a water source those are written again.
    LevelValues values = level.last_values;
    if (const auto* water = world.get_resource<LevelWaterSource>(); water != nullptr && water->fill) {
        water->fill(world, values);
    }
    return save_level_json(level, header, std::move(values), clock, std::move(queued));
}

void autosave_system(engine::World& world) {
    auto* saves = world.get_resource_mut<RegionSaves>();
    // With no RegionSaves there is nowhere to write; the requests are still read, and nothing is
    // saved.
    if (saves == nullptr) {
        (void)world.read<runtime::AutosaveNow>();
        return;
    }
    // Runs on every update, with or without a request, and before the pass, so that the batch is
    // chosen after finished writes have been booked.
    collect_finished_writes(world, *saves);
    // Several requests in one update lead to a single pass.
    if (world.read<runtime::AutosaveNow>().empty()) return;
    autosave_pass(world, *saves);
}

void AutosavePlugin::build(engine::App& app) const {
    app.init_resource<WorldPersistStats>();
    // LevelPersistence has to be in the world before this plugin is built, because RegionSaves is
    // inserted only here and takes its folder from it.
    if (const auto* level = app.world().get_resource<LevelPersistence>(); level != nullptr) {
        RegionSaves saves;
        saves.folder = level->folder;
        app.insert_resource(std::move(saves));
    }
    app.add_message<runtime::AutosaveNow>();
    // The timer runs before both savers, so a request it sends can be answered in the same update.
    app.add_systems(engine::Update, engine::system(std::string(runtime::AUTOSAVE_TIMER), runtime::AutosaveTimer{})
                                        .before(OBJECTS_AUTOSAVE)
                                        .before(AUTOSAVE));
    app.add_systems(engine::Update,
                    engine::system(std::string(AUTOSAVE), autosave_system).after(runtime::AUTOSAVE_TIMER));
}

}  // namespace server::persistence
