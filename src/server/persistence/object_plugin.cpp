/*
 * Hooks placed objects into the server's schedule: their resources, the removal of those that lose
 * support, and their saves. After the tick's block changes are recorded, the support system hands
 * the changed cells to the removal routine. Saving compares the object state's revision with the
 * one last saved. Autosaves copy the records and write them on an I/O task, while the final save
 * waits for that task and then writes in place. Failures go to the shared save statistics, and at
 * shutdown they also turn the exit into an error.
 */
#include "server/persistence/object_plugin.hpp"

#include <string>

#include "engine/stages.hpp"
#include "engine/system.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/persistence/object_store.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/world_folder.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"

namespace server::persistence {

using runtime::AutosaveNow;
using runtime::ShutdownRequested;

void ObjectsPlugin::build(engine::App& app) const {
    auto& world = app.world();
    // Resources already present are kept, so a world opened earlier with its objects is not
    // replaced by an empty one.
    if (!world.has_resource<WorldObjects>()) app.insert_resource(WorldObjects{});
    if (!world.has_resource<ObjectState>()) app.insert_resource(ObjectState{});
    app.add_plugin(SupportPlugin{});
    app.add_plugin(ObjectStorePlugin{});
}

void SupportPlugin::build(engine::App& app) const {
    // Edits run before SimSet, so after it every write of the tick is in ChunkChanges.
    app.add_systems(engine::FixedUpdate,
                    engine::system(std::string(system_names::OBJECT_SUPPORT), ObjectSupportSystem{}).after_if_present(SimSet));
}

void ObjectSupportSystem::operator()(engine::World& world) {
    // The object resources are taken for writing only on a tick that may change them.
    const auto* standing = world.get_resource<ObjectState>();
    const auto* blocks = world.get_resource<world::World>();
    const auto* changes = world.get_resource<world::ChunkChanges>();
    if (!standing || !blocks || !changes || changes->records.empty() || standing->support.empty()) return;
    auto* objects = world.get_resource_mut<WorldObjects>();
    if (!objects) return;
    auto& state = world.resource_mut<ObjectState>();
    // The buffers live on between ticks and only grow, so their memory is reused. Entries past
    // this tick's record count may hold old cells, but changed_ is rebuilt from the current
    // records alone.
    if (cells_.size() < changes->records.size()) cells_.resize(changes->records.size());
    changed_.clear();
    for (std::size_t i = 0; i < changes->records.size(); ++i) {
        const auto& record = changes->records[i];
        auto& cells = cells_[i];
        cells.clear();
        for (const auto& c : record.cells) cells.push_back(c.cell);
        changed_.push_back({record.chunk, cells});
    }
    remove_unsupported_objects(
        *objects, state, changed_,
        [blocks](Cell c) { return blocks->block_at({c[0], c[1], c[2]}); }, candidates_);
}

void ObjectStorePlugin::build(engine::App& app) const {
    if (!app.world().has_resource<ObjectPersistence>()) app.insert_resource(ObjectPersistence{});
    app.add_message<AutosaveNow>();
    app.add_message<ShutdownRequested>();
    app.add_message<engine::AppExit>();
    app.add_systems(engine::Update, engine::system(std::string(OBJECTS_AUTOSAVE), objects_autosave_system));
    // After the regions' final save has recorded its outcome, before the report reads it.
    app.add_systems(engine::Last, engine::system(std::string(OBJECTS_FINAL_SAVE), objects_final_save_system)
                                      .after(persistence::AUTOSAVE_REGIONS)
                                      .before_if_present(REPORT_FINAL_SAVE_FILES));
}

namespace {

// A failed write counts among the save errors; at shutdown it also means the world is not saved.
bool note_counted_result(engine::World& world, ObjectPersistence& p, std::uint64_t revision,
                         const base::Status& result) {
    const bool ok = note_write_result(p, revision, result);
    if (!ok) {
        if (auto* stats = world.get_resource_mut<WorldPersistStats>()) ++stats->save_errors;
    }
    return ok;
}

// The exit message is sent even when no statistics resource exists, so the process still ends with
// a failure code.
void note_final_failure(engine::World& world) {
    if (auto* stats = world.get_resource_mut<WorldPersistStats>()) stats->saved = false;
    world.send(engine::AppExit::error(1));
}

}  // namespace

void objects_autosave_system(engine::World& world) {
    auto& p = world.resource_mut<ObjectPersistence>();
    // Runs on each update, not just on a save request, so a finished write is noted promptly;
    // wait() does not block here because the task has ended.
    if (p.in_flight.valid() && p.in_flight.is_finished()) {
        note_counted_result(world, p, p.in_flight_revision, p.in_flight.wait());
    }
    if (world.read<AutosaveNow>().empty()) return;
    const auto& state = world.resource<ObjectState>();
    // One write at a time: a request that arrives during a write starts nothing, and newer edits
    // wait for a later request or the final save.
    if (p.in_flight.valid() || !p.path || p.saved_revision == state.revision) return;
    if (auto in_place = world_folder_in_place(world); !in_place) {
        note_counted_result(world, p, state.revision, in_place);
        return;
    }
    // The records are collected here, before the task starts, because the world may change while
    // it runs; the task works only on what it captured.
    auto file = collect_object_records(world.resource<WorldObjects>(), state.next_id);
    p.in_flight_revision = state.revision;
    // Into the opened folder, should it be moved while the write runs.
    p.in_flight = world.resource_mut<engine::TaskPools>().io.spawn(
        [file = std::move(file), path = held_path_of(world, *p.path), names = held_names_of(world)]() {
            return named_by_path(write_objects(file, path), names);
        });
}

void objects_final_save_system(engine::World& world) {
    if (world.read<ShutdownRequested>().empty()) return;
    auto& p = world.resource_mut<ObjectPersistence>();
    // Waits first, so that two writes never run at once on the objects file and the revision check
    // below knows how the earlier one ended. If it failed, the error is counted and the write
    // below is a second try.
    if (p.in_flight.valid()) note_counted_result(world, p, p.in_flight_revision, p.in_flight.wait());
    const auto& state = world.resource<ObjectState>();
    if (!p.path || p.saved_revision == state.revision) return;
    auto result = world_folder_in_place(world);
    // Written on the calling thread, since the process is about to end and the outcome must be
    // known before the report reads it.
    if (result) result = write_objects(collect_object_records(world.resource<WorldObjects>(), state.next_id), *p.path);
    const bool written = note_counted_result(world, p, state.revision, result);
    note_final_file(world, *p.path, written);
    // Only this last write decides the exit: an earlier failed autosave followed by a good write
    // here leaves the saved flag alone.
    if (!written) note_final_failure(world);
}

}  // namespace server::persistence
