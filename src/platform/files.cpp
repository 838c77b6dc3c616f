#include "platform/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace platform {

namespace {

// open("") fails as a missing file, and the message would name nothing.
constexpr const char* EMPTY_PATH = "an empty path names no file";

base::Status fsync_path(const std::filesystem::path& path, int flags, const char* what) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error(std::string("open ") + path.string()));
    if (::fsync(fd.get()) != 0) return std::unexpected(last_os_error(std::string(what) + " " + path.string()));
    return {};
}

// Opens without waiting: a named pipe at a log's name would otherwise hold the open until the
// other end came (for ever, when nobody is meant to be there). A pipe with nobody at its other
// end or a socket is refused; a device such as /dev/null, which a user may put there on purpose,
// is taken, and so is a pipe opened for writing, which opens only when a reader is there
// (/dev/stdout into "| tee", say). One opened for reading would wait for a writer at each read.
base::Result<UniqueFd> open_no_pipe(const std::filesystem::path& path, int flags, mode_t mode) {
    if (path.empty()) return base::fail(base::ErrorKind::InvalidArgument, EMPTY_PATH);
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    // ENXIO: a pipe opened for writing with no reader, or a socket.
    if (!fd && errno == ENXIO) return base::fail(base::ErrorKind::Io, path.string() + ": not a regular file");
    if (!fd) return std::unexpected(last_os_error("open " + path.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error("stat " + path.string()));
    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    if ((S_ISFIFO(st.st_mode) && reading) || S_ISSOCK(st.st_mode))
        return base::fail(base::ErrorKind::Io, path.string() + ": not a regular file");
    if (auto blocking = set_nonblocking(fd.get(), false); !blocking)
        return std::unexpected(base::Error{blocking.error().kind, path.string() + ": " + blocking.error().message});
    return fd;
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

base::Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    if (path.empty()) return base::fail(base::ErrorKind::InvalidArgument, EMPTY_PATH);
    // Without waiting: a named pipe would hold the open until a writer came, for ever when
    // nobody is meant to be there.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // ENXIO: a socket.
    if (!fd && errno == ENXIO) return base::fail(base::ErrorKind::Io, path.string() + ": not a regular file");
    if (!fd) return std::unexpected(last_os_error("open " + path.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error("stat " + path.string()));
    // A pipe or socket would be waited on, a device (/dev/zero) read without end. A folder is
    // left to the read, which names it as one.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return base::fail(base::ErrorKind::Io, path.string() + ": not a regular file");
    if (auto blocking = set_nonblocking(fd.get(), false); !blocking)
        return std::unexpected(base::Error{blocking.error().kind, path.string() + ": " + blocking.error().message});
    return fd;
}

base::Result<UniqueFd> open_for_append(const std::filesystem::path& path, bool truncate) {
    return open_no_pipe(path, O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0), 0644);
}

base::Result<std::string> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
    auto opened = open_no_pipe(path, O_RDONLY, 0);
    if (!opened) return std::unexpected(opened.error());
    UniqueFd fd = std::move(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error("stat " + path.string()));
    const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
    const std::uint64_t from = size > max_bytes ? size - max_bytes : 0;
    if (::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) return std::unexpected(last_os_error("seek " + path.string()));
    // Bytes appended meanwhile are left out rather than refused.
    std::string out(max_bytes, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        auto n = read_some(fd.get(), std::span(reinterpret_cast<std::uint8_t*>(out.data()) + got, out.size() - got));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        got += *n;
    }
    out.resize(got);
    return out;
}

base::Result<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error("stat " + path.string()));
    return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                     static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino)};
}

base::Status ensure_private_folder(const std::filesystem::path& folder) {
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty()) {
        if (auto made = create_folders(parent); !made)
            return base::fail(made.error().kind, "create " + made.error().message);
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
    // Private whatever the umask made it; through a handle, so a swapped-in link is never followed.
    if ((st.st_mode & 07777) != 0700) {
        UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return std::unexpected(last_os_error("open " + folder.string()));
        if (::fchmod(dir.get(), 0700) != 0) return std::unexpected(last_os_error("chmod " + folder.string()));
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
