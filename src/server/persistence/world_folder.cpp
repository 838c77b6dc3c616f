/*
 * Keeps the opened world folder reachable through its descriptor and tells whether its path still
 * leads to it. open_world_folder makes the WorldFolder that the functions taking an engine world
 * look up as a resource; without it they return the path unchanged, empty names or success.
 * held_path_of leads writes through the descriptor, and named_by_path turns such paths back in
 * error texts, using the names from held_names_of.
 */
#include "server/persistence/world_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "engine/world.hpp"
#include "platform/os_error.hpp"

namespace server::persistence {

// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC closes the descriptor in
// programs started by exec.
base::Result<WorldFolder> open_world_folder(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(platform::last_os_error("open " + path.string()));
    return WorldFolder{path, std::move(fd)};
}

// The error_code overload does not throw, so where /proc cannot be read the result is simply the
// folder's own path.
std::filesystem::path held_folder_path(const WorldFolder& folder) {
    std::filesystem::path held = "/proc/self/fd/" + std::to_string(folder.fd.get());
    std::error_code ec;
    return std::filesystem::is_directory(held, ec) ? held : folder.path;
}

std::filesystem::path held_path_of(const engine::World& world, const std::filesystem::path& inside) {
    const auto* opened = world.get_resource<WorldFolder>();
    if (opened == nullptr) return inside;
    // Works on the text alone. With /w opened, /w/a/b gives a/b, /w gives a single dot, and /x
    // gives ../x, which counts as outside.
    const std::filesystem::path below = inside.lexically_relative(opened->path);
    if (below.empty() || *below.begin() == "..") return inside;
    return below == "." ? held_folder_path(*opened) : held_folder_path(*opened) / below;
}

HeldNames held_names_of(const engine::World& world) {
    const auto* opened = world.get_resource<WorldFolder>();
    if (opened == nullptr) return {};
    const std::filesystem::path held = held_folder_path(*opened);
    if (held == opened->path) return {};
    return HeldNames{held.string(), opened->path.string()};
}

std::string named_by_path(std::string message, const HeldNames& names) {
    // An empty search text matches at every position, so the loop below would never end.
    if (names.held.empty()) return message;
    for (std::size_t at = message.find(names.held); at != std::string::npos; at = message.find(names.held, at)) {
        const std::size_t end = at + names.held.size();
        // "/proc/self/fd/3" is no part of "/proc/self/fd/30".
        if (end < message.size() && message[end] >= '0' && message[end] <= '9') {
            at = end;
            continue;
        }
        message.replace(at, names.held.size(), names.folder);
        // Moves past the inserted text, so a folder path that itself contains the held name is not
        // replaced again.
        at += names.folder.size();
    }
    return message;
}

base::Status named_by_path(base::Status status, const HeldNames& names) {
    if (status) return status;
    return std::unexpected(base::Error{status.error().kind, named_by_path(std::move(status.error().message), names)});
}

// Two folders are the same when device and inode numbers both agree. stat follows links, so a path
// that now links to the opened folder still passes.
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
