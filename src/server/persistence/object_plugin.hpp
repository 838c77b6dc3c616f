#pragma once
// The object resources and the saves of objects.json: in the background after an autosave
// request when the objects changed, and once more at shutdown.
#include <string_view>

#include "engine/app.hpp"

namespace server::persistence {

// Inserts WorldObjects and ObjectState unless present, then adds ObjectStorePlugin.
struct ObjectsPlugin {
    std::string_view name() const { return "server::objects::ObjectsPlugin"; }
    void build(engine::App& app) const;
};

// Inserts an ObjectPersistence without a path unless the loader inserted one.
struct ObjectStorePlugin {
    std::string_view name() const { return "server::objects::store::ObjectStorePlugin"; }
    void build(engine::App& app) const;
};

inline constexpr std::string_view OBJECTS_AUTOSAVE = "objects_autosave_system";
inline constexpr std::string_view OBJECTS_FINAL_SAVE = "objects_final_save_system";

// Update: collects a finished write, then on AutosaveNow starts one when the revision moved.
void objects_autosave_system(engine::World& world);
// Last: on ShutdownRequested waits for a write in flight and writes the file if still behind;
// a failed write asks for exit code 1.
void objects_final_save_system(engine::World& world);

}  // namespace server::persistence
