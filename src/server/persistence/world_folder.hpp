#pragma once
// Which folder the server opened as its world. The lock is taken on the folder the path named at
// start; were the folder moved or renamed while the server runs, the same path could name another
// folder (a world another server has just made there, say), and a save by path would write this
// world's files into it. Every save first asks whether the path still names the opened folder,
// and a write that runs off the tick goes by way of the folder held open.
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace engine {
class World;
}

namespace server::persistence {

// Resource: the opened folder, held open. An open folder keeps the identity the file system
// gives it, even where that is made up afresh for a folder no longer in use.
struct WorldFolder {
    std::filesystem::path path;
    platform::UniqueFd fd;
};

base::Result<WorldFolder> open_world_folder(const std::filesystem::path& path);

// A path that names the opened folder wherever it now lies (its descriptor, through /proc), for
// a write that runs off the tick: checked in place when it started, it may still run once the
// folder has been moved, and must land in this world's folder, not in whatever took its place.
// The folder's own path where the descriptor cannot be named so.
std::filesystem::path held_folder_path(const WorldFolder& folder);
// `inside`, a path within the opened folder, by way of held_folder_path; as it is without a
// `WorldFolder` or for a path outside the folder.
std::filesystem::path held_path_of(const engine::World& world, const std::filesystem::path& inside);

// For the errors of writes made by way of held_path_of: the held name (under /proc) says nothing
// to the host, who named the folder by its path, and its number may stand for another file by
// the time the error is read.
struct HeldNames {
    std::string held;    // the held folder's name; empty where the writes go by the path
    std::string folder;  // the folder's own path
};
HeldNames held_names_of(const engine::World& world);
// The message with every path under the held name put under the folder's own path.
std::string named_by_path(std::string message, const HeldNames& names);
base::Status named_by_path(base::Status status, const HeldNames& names);

// Succeeds while the path still names the folder that was opened, and without a `WorldFolder`
// (no world folder); the error names the folder and what became of it.
base::Status world_folder_in_place(const engine::World& world);

}  // namespace server::persistence
