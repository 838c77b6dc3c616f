#include "server/persistence/world_folder.hpp"

#include <sys/stat.h>

#include "engine/world.hpp"
#include "platform/os_error.hpp"

namespace server::persistence {

base::Result<WorldFolder> world_folder_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(platform::last_os_error("stat " + path.string()));
    return WorldFolder{path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

base::Status world_folder_in_place(const engine::World& world) {
    const auto* opened = world.get_resource<WorldFolder>();
    if (opened == nullptr) return {};
    auto now = world_folder_at(opened->path);
    if (now && now->device == opened->device && now->inode == opened->inode) return {};
    const std::string what = now ? "another folder is in its place" : now.error().message;
    return base::fail(base::ErrorKind::NotFound,
                      "the world folder " + opened->path.string() + " was moved, renamed or removed while the server "
                      "ran (" + what + "); nothing is saved until it is back");
}

}  // namespace server::persistence
