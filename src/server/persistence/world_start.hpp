#pragma once
// Everything start-up takes from a world folder, in the order it must be read.
#include <filesystem>

#include "base/error.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/persistence/object_store.hpp"
#include "server/persistence/world_folder.hpp"
#include "server/persistence/world_open.hpp"

namespace server::persistence {

struct WorldStart {
    OpenedWorld world;
    LevelPersistence level;
    WorldObjects objects;
    ObjectState object_state;
    ObjectPersistence object_persistence;
    WorldFolder folder;
};

// Opens or creates the world, then reads objects.json. Any error ends start-up with its text;
// an invalid objects.json is never replaced by an empty store.
base::Result<WorldStart> open_or_create_world(const std::filesystem::path& folder, const WorldOptions& options);

}  // namespace server::persistence
