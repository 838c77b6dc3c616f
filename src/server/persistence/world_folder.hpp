#pragma once
// Which folder the server opened as its world. The lock is taken on the folder the path named at
// start; were the folder moved or renamed while the server runs, the same path could name another
// folder (a world another server has just made there, say), and a save by path would write this
// world's files into it. Every save first asks whether the path still names the opened folder.
#include <filesystem>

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

// Succeeds while the path still names the folder that was opened, and without a `WorldFolder`
// (no world folder); the error names the folder and what became of it.
base::Status world_folder_in_place(const engine::World& world);

}  // namespace server::persistence
