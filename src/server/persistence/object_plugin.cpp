#include "server/persistence/object_plugin.hpp"

#include "engine/stages.hpp"
#include "engine/system.hpp"
#include "server/persistence/object_store.hpp"
#include "server/runtime/control.hpp"

namespace server::persistence {

using runtime::AutosaveNow;
using runtime::ShutdownRequested;

void ObjectsPlugin::build(engine::App& app) const {
    auto& world = app.world();
    if (!world.has_resource<WorldObjects>()) app.insert_resource(WorldObjects{});
    if (!world.has_resource<ObjectState>()) app.insert_resource(ObjectState{});
    app.add_plugin(ObjectStorePlugin{});
}

void ObjectStorePlugin::build(engine::App& app) const {
    if (!app.world().has_resource<ObjectPersistence>()) app.insert_resource(ObjectPersistence{});
    app.add_message<AutosaveNow>();
    app.add_message<ShutdownRequested>();
    app.add_message<engine::AppExit>();
    app.add_systems(engine::Update, engine::system("objects_autosave_system", objects_autosave_system));
    app.add_systems(engine::Last, engine::system("objects_final_save_system", objects_final_save_system));
}

void objects_autosave_system(engine::World& world) {
    auto& p = world.resource_mut<ObjectPersistence>();
    if (p.in_flight.valid() && p.in_flight.is_finished()) {
        note_write_result(p, p.in_flight_revision, p.in_flight.wait());
    }
    if (world.read<AutosaveNow>().empty()) return;
    const auto& state = world.resource<ObjectState>();
    if (p.in_flight.valid() || !p.path || p.saved_revision == state.revision) return;
    auto file = collect_object_records(world.resource<WorldObjects>(), state.next_id);
    p.in_flight_revision = state.revision;
    p.in_flight = world.resource_mut<engine::TaskPools>().io.spawn(
        [file = std::move(file), path = *p.path]() { return write_objects(file, path); });
}

void objects_final_save_system(engine::World& world) {
    if (world.read<ShutdownRequested>().empty()) return;
    auto& p = world.resource_mut<ObjectPersistence>();
    if (p.in_flight.valid()) note_write_result(p, p.in_flight_revision, p.in_flight.wait());
    const auto& state = world.resource<ObjectState>();
    if (!p.path || p.saved_revision == state.revision) return;
    const auto result = write_objects(collect_object_records(world.resource<WorldObjects>(), state.next_id), *p.path);
    if (!result) world.send(engine::AppExit::error(1));
    note_write_result(p, state.revision, result);
}

}  // namespace server::persistence
