/*
 * Opens the world, then takes hold of its folder, then loads the objects, returning at the first
 * failure. level_persistence_new reads the opened world, so it must run before that world is moved
 * into the result.
 */
#include "server/persistence/world_start.hpp"

namespace server::persistence {

base::Result<WorldStart> open_or_create_world(const std::filesystem::path& folder, const WorldOptions& options) {
    auto opened = open_world(folder, options);
    if (!opened) return std::unexpected(opened.error());
    WorldStart start;
    auto held = open_world_folder(folder);
    if (!held) return std::unexpected(held.error());
    start.folder = std::move(*held);
    auto objects = load_objects(folder, start.objects, start.object_state);
    if (!objects) return std::unexpected(objects.error());
    start.object_persistence = std::move(*objects);
    start.level = level_persistence_new(folder, *opened);
    start.world = std::move(*opened);
    return start;
}

}  // namespace server::persistence
