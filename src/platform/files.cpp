#include "platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace platform {

namespace {

base::Status fsync_path(const std::filesystem::path& path, int flags, const char* what) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error(std::string("open ") + path.string()));
    if (::fsync(fd.get()) != 0) return std::unexpected(last_os_error(std::string(what) + " " + path.string()));
    return {};
}

}  // namespace

base::Status flush_file(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(last_os_error("fsync"));
    return {};
}

base::Status flush_file(const std::filesystem::path& path) {
    return fsync_path(path, O_RDONLY, "fsync");
}

base::Status flush_folder(const std::filesystem::path& folder) {
    return fsync_path(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY,
                      "fsync folder");
}

base::Result<UniqueFd> create_new_file(const std::filesystem::path& path, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(last_os_error("create " + path.string()));
    return fd;
}

}  // namespace platform
