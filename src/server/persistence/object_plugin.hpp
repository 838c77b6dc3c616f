#pragma once
// The object resources and the saves of objects.json: in the background after an autosave
// request when the objects changed, and once more at shutdown.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "server/persistence/object_state.hpp"

namespace server::persistence {

// Inserts WorldObjects and ObjectState unless present, then adds SupportPlugin and
// ObjectStorePlugin.
struct ObjectsPlugin {
    std::string_view name() const { return "server::objects::ObjectsPlugin"; }
    void build(engine::App& app) const;
};

// Inserts an ObjectPersistence without a path unless the loader inserted one.
struct ObjectStorePlugin {
    std::string_view name() const { return "server::objects::store::ObjectStorePlugin"; }
    void build(engine::App& app) const;
};

// Adds the support check to the fixed tick, after the simulation step and the edits.
struct SupportPlugin {
    std::string_view name() const { return "server::objects::support::SupportPlugin"; }
    void build(engine::App& app) const;
};

// Fixed tick: removes the objects that stood on a cell this tick's block writes left without a
// solid block. Needs WorldObjects, ObjectState, world::World and world::ChunkChanges.
class ObjectSupportSystem {
public:
    void operator()(engine::World& world);

private:
    std::vector<std::uint64_t> candidates_;
    std::vector<std::vector<std::uint16_t>> cells_;  // one list per change record, reused
    std::vector<ChangedCells> changed_;
};

inline constexpr std::string_view OBJECTS_AUTOSAVE = "objects_autosave_system";
inline constexpr std::string_view OBJECTS_FINAL_SAVE = "objects_final_save_system";

// Update: collects a finished write, then on AutosaveNow starts one when the revision moved.
void objects_autosave_system(engine::World& world);
// Last: on ShutdownRequested waits for a write in flight and writes the file if still behind;
// a failed write asks for exit code 1.
void objects_final_save_system(engine::World& world);

}  // namespace server::persistence
