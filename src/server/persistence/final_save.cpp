/*
 * Saves the world once more at shutdown, this time writing every region in turn on the calling
 * thread. Background writes still in flight are waited for first, then the clock, the regions and
 * level.json are saved, and a failed region keeps level.json from being written. Each file's
 * outcome is noted for the report system, which runs afterwards, and a failed save makes the
 * program exit with an error. The edited chunks are then counted and, if metrics are wanted,
 * hashed.
 */
#include "server/persistence/final_save.hpp"

#include <chrono>
#include <string>

#include "engine/log.hpp"
#include "server/options/options.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/chunk_digest.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/persistence/world_folder.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/schedule_plugin.hpp"

namespace server::persistence {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "server::persist";

// Blocks until each background write has ended and books its result, then empties the list.
void await_region_writes(server::world::World& chunks, WorldPersistStats& stats, RegionSaves& saves) {
    for (auto& [region, write] : saves.in_flight) {
        const base::Status result = write.task.wait();
        on_region_write_result(chunks, stats, voxel_core::region_file_path(saves.folder, region), region, write.marks,
                               result);
    }
    saves.in_flight.clear();
}

// Nothing steps after the final save: the fire, lit TNT and rubble written since the last step
// (all of them while the simulation stands) are taken into the schedule now, so that their items
// are saved with their chunks rather than their chunks' records being left out.
void settle_block_events(engine::World& world) {
    const auto* events = world.get_resource<server::world::BlockEvents>();
    if (events != nullptr && !events->events.empty()) server::world::schedule_events_system(world);
}

// Every region that must be written, written in turn; false when any failed.
bool write_regions(engine::World& world, RegionSaves& saves) {
    // Has to come before collect_queued_work, which would otherwise miss the work these events put
    // into the schedule.
    settle_block_events(world);
    auto& chunks = world.resource_mut<server::world::World>();
    auto& stats = world.resource_mut<WorldPersistStats>();
    // Has to come before final_batch: the results of earlier writes are then booked when regions
    // are chosen, and no older task is still writing a region file that is written again below.
    await_region_writes(chunks, stats, saves);
    const std::uint64_t now = sim_tick_now(world);
    const auto& schedule = world.resource<server::world::Schedule>();
    QueuedWorkList queued = collect_queued_work(schedule, now);
    collect_kept_work(world, now, queued);
    drop_unsettled_chunks(world, queued);
    const RegionBatch batch = final_batch(chunks, saves, queued);
    RegionJobs jobs = collect_region_jobs(chunks, batch, queued);
    // Fills the set that save_world_folder later passes to world_queued_section.
    sync_queued_chunk_set(saves.queued_chunks, jobs);
    bool all_written = true;
    // Written into the opened folder, should it be moved while the regions are written.
    const std::filesystem::path into = held_path_of(world, saves.folder);
    const HeldNames names = held_names_of(world);
    for (const auto& [region, job] : jobs.jobs) {
        // This path in the configured folder is used for booking and reporting; the write itself
        // goes through the held folder.
        const auto path = voxel_core::region_file_path(saves.folder, region);
        const bool written = on_region_write_result(
            chunks, stats, path, region, job.marks,
            named_by_path(write_region_task(voxel_core::region_file_path(into, region), job), names));
        note_final_file(world, path, written);
        // A failure does not end the loop, so the remaining regions still reach the disk.
        all_written &= written;
    }
    return all_written;
}

// Regions, then level.json (only when every region was written); true when all succeeded.
bool save_world_folder(engine::World& world, RegionSaves& saves) {
    const StoredClock clock = clock_record(world);
    const auto& folder = world.resource<LevelPersistence>().folder;
    // With the folder gone nothing new is written, but running tasks are still waited for and
    // their results booked. Both clock.json and level.json are noted as not written.
    if (auto in_place = world_folder_in_place(world); !in_place) {
        await_region_writes(world.resource_mut<server::world::World>(), world.resource_mut<WorldPersistStats>(), saves);
        engine::log::error(TARGET, "final save: {}", in_place.error().message);
        ++world.resource_mut<WorldPersistStats>().save_errors;
        note_final_file(world, folder / CLOCK_FILE, false);
        note_final_file(world, folder / LEVEL_FILE, false);
        return false;
    }
    // A failed clock write does not stop the regions or level.json from being saved; it only makes
    // the final result false.
    const bool clock_written = write_clock_json(world.resource<LevelPersistence>(), clock);
    note_final_file(world, folder / CLOCK_FILE, clock_written);
    if (!clock_written) ++world.resource_mut<WorldPersistStats>().save_errors;
    if (!write_regions(world, saves)) {
        // level.json must not count regions that are not on disk.
        note_final_file(world, folder / LEVEL_FILE, false);
        return false;
    }
    // Built after write_regions, which has just updated queued_chunks.
    auto section = world_queued_section(world, sim_tick_now(world), saves.queued_chunks);
    // Like an autosave: level.json is rewritten only when its content changed or a rewrite
    // is due; the clock alone lives in clock.json.
    if (auto ok = save_level(world, clock, std::move(section)); !ok) {
        engine::log::error(TARGET, "final save: {}", ok.error().message);
        ++world.resource_mut<WorldPersistStats>().save_errors;
        note_final_file(world, folder / LEVEL_FILE, false);
        return false;
    }
    note_final_file(world, folder / LEVEL_FILE, true);
    // Regions and level.json have succeeded here, so the clock alone decides the result.
    return clock_written;
}

// Counts every edited entry, including those whose chunk pointer is null, which the hash below
// skips. The count can therefore exceed the number of chunks hashed.
std::uint64_t edited_count(const server::world::World& chunks) {
    std::uint64_t n = 0;
    for (const auto& [pos, entry] : chunks.chunks) n += entry.edited ? 1 : 0;
    return n;
}

}  // namespace

std::string edited_chunks_hash_text(const server::world::World& chunks) {
    std::vector<HashedChunk> edited;
    for (const auto& [pos, entry] : chunks.chunks) {
        // Holds pointers into the world's entries, so the world must not change until the hash is
        // done.
        if (entry.edited && entry.chunk != nullptr) edited.push_back({pos, entry.chunk.get(), &entry.fluid_snapshot});
    }
    return hash_text(edited_chunks_hash(std::move(edited)));
}

void final_save_regions_system(engine::World& world) {
    // Runs in every Last stage but does nothing until a shutdown has been requested.
    if (world.read<runtime::ShutdownRequested>().empty()) return;
    const auto start = Clock::now();
    auto& stats = world.resource_mut<WorldPersistStats>();
    // Without a world folder nothing is written and stats.saved keeps its value; the figures below
    // are still filled in.
    if (auto* saves = world.get_resource_mut<RegionSaves>(); saves != nullptr) {
        stats.saved = save_world_folder(world, *saves);
        if (!stats.saved) {
            engine::log::error(TARGET, "final save failed: {} regions unsaved",
                               world.resource<server::world::World>().dirty_regions.size());
            // Sent before EXIT_ON_SHUTDOWN runs, as the order set in build ensures.
            world.send(engine::AppExit::error(1));
        }
    }
    // Taken before the counting and hashing, so save_ms covers the save alone.
    stats.save_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto& chunks = world.resource<server::world::World>();
    stats.edited_chunks = edited_count(chunks);
    // The hash encodes and compresses each edited chunk again, so it is computed only when a
    // metrics file is set.
    if (world.resource<options::ServerConfig>().metrics_out) stats.edited_hash = edited_chunks_hash_text(chunks);
    engine::log::info(TARGET, "final save: {} edited chunks (hash {}) in {:.1f} ms, saved {}", stats.edited_chunks,
                      stats.edited_hash, stats.save_ms, stats.saved);
}

void FinalSavePlugin::build(engine::App& app) const {
    app.add_message<runtime::ShutdownRequested>();
    app.add_message<engine::AppExit>();
    app.insert_resource(FinalSaveFiles{});
    // The order comes from the constraints, not from the order of these calls: final save, then
    // report, then exit. The report needs the notes that the save makes with note_final_file.
    app.add_systems(engine::Last, engine::system(std::string(REPORT_FINAL_SAVE_FILES), report_final_save_files)
                                      .after(persistence::AUTOSAVE_REGIONS)
                                      .before(runtime::EXIT_ON_SHUTDOWN));
    app.add_systems(engine::Last, engine::system(std::string(persistence::AUTOSAVE_REGIONS), final_save_regions_system)
                                      .before(runtime::EXIT_ON_SHUTDOWN));
}

}  // namespace server::persistence
