#include "server/persistence/world_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "engine/world.hpp"
#include "platform/os_error.hpp"

namespace server::persistence {

base::Result<WorldFolder> open_world_folder(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(platform::last_os_error("open " + path.string()));
    return WorldFolder{path, std::move(fd)};
}

std::filesystem::path held_folder_path(const WorldFolder& folder) {
    std::filesystem::path held = "/proc/self/fd/" + std::to_string(folder.fd.get());
    std::error_code ec;
    return std::filesystem::is_directory(held, ec) ? held : folder.path;
}

std::filesystem::path held_path_of(const engine::World& world, const std::filesystem::path& inside) {
    const auto* opened = world.get_resource<WorldFolder>();
    if (opened == nullptr) return inside;
    const std::filesystem::path below = inside.lexically_relative(opened->path);
    if (below.empty() || *below.begin() == "..") return inside;
    return below == "." ? held_folder_path(*opened) : held_folder_path(*opened) / below;
}

base::Status world_folder_in_place(const engine::World& world) {
    const auto* opened = world.get_resource<WorldFolder>();
    if (opened == nullptr) return {};
    struct stat held {};
    if (::fstat(opened->fd.get(), &held) != 0)
        return std::unexpected(platform::last_os_error("stat " + opened->path.string()));
    struct stat now {};
    std::string what = "another folder is in its place";
    if (::stat(opened->path.c_str(), &now) != 0) {
        what = platform::last_os_error("stat " + opened->path.string()).message;
    } else if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
        return {};
    }
    return base::fail(base::ErrorKind::NotFound,
                      "the world folder " + opened->path.string() + " was moved, renamed or removed while the server "
                      "ran (" + what + "); nothing is saved until it is back");
}

}  // namespace server::persistence
