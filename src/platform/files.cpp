#include "platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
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

base::Status ensure_private_folder(const std::filesystem::path& folder) {
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return base::fail(base::ErrorKind::Io, "create " + parent.string() + ": " + ec.message());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(last_os_error("create " + folder.string()));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(last_os_error("stat " + folder.string()));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        return base::fail(base::ErrorKind::Io, folder.string() + " is not a plain folder");
    }
    if (st.st_uid != ::geteuid()) {
        return base::fail(base::ErrorKind::Io, folder.string() + " belongs to another user");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return base::fail(base::ErrorKind::Io, folder.string() + " is writable by others");
    }
    return {};
}

base::Status write_private_file(const std::filesystem::path& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(last_os_error("create " + path.string()));
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_os_error("chmod " + path.string()));
    if (auto ok = write_all(fd.get(), text); !ok) return ok;
    return fd.close();
}

}  // namespace platform
