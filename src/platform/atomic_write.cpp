#include "platform/atomic_write.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace platform {

namespace {

constexpr std::chrono::milliseconds RENAME_PAUSE{50};

// Whether the write's temporary file can be named at all: a file name the file system takes
// may leave no room for ".tmp", and the write would then fail only after the work it records.
bool temp_name_fits(const std::filesystem::path& target) {
    const std::filesystem::path tmp = atomic_write_temp_path(target);
    if (tmp.native().size() >= PATH_MAX) return false;
    const std::filesystem::path folder = target.parent_path();
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    for (const std::filesystem::path& part : tmp)
        if (part.native().size() > name_max) return false;
    return true;
}

// "dir/." and "dir/.." end in a name, but one that is the folder itself or the one above it: the
// temporary file would be "..tmp" or "...tmp" in dir, and the rename over a folder fails.
bool names_no_file(const std::filesystem::path& path) {
    return !path.has_filename() || path.filename() == "." || path.filename() == "..";
}

// A folder this user may not make files in: the temporary file, or the folder a writer makes
// first, would be refused there. Root passes but on a read-only mount.
bool may_not_write_in(const std::filesystem::path& folder) {
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0) return false;
    return errno == EACCES || errno == EROFS;
}

// Whether the folder a path's file lies in is, with its links followed, /proc or in it.
bool in_proc(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    if (ec) return false;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(whole.parent_path(), ec);
    return !ec && (folder == "/proc" || folder.native().starts_with("/proc/"));
}

}  // namespace

std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

std::optional<std::string_view> output_path_refusal(const std::filesystem::path& path) {
    if (!temp_name_fits(path)) return "too long for the file system once \".tmp\" is appended";
    std::error_code ec;
    // A link into /proc names a process's stream (/dev/stdout, /dev/stderr): with the stream sent
    // to a file it reads as a regular file, yet the rename would put the report in the link's own
    // place, machine-wide for /dev's links.
    std::filesystem::path at = path;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)); ++hops) {
        const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
        if (ec) break;
        at = to.is_absolute() ? to : at.parent_path() / to;
        // A hop may reach /proc only through a link to a folder there (fd/1 beside a link to /proc/self/fd).
        if (at.lexically_normal().string().starts_with("/proc/") || in_proc(at)) return "names a process's stream";
    }
    // So does a path in /proc itself, or through a link to a folder there (/dev/fd/1): its link
    // names the stream's file, yet no temporary file can be made beside it, and the write fails
    // only once the work is done.
    if (in_proc(path)) return "names a process's stream";
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    // A path that cannot be looked at (no search right on its folder, say) is left to the write,
    // which names the reason.
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_regular_file(st)) return std::nullopt;
    if (std::filesystem::is_directory(st)) return "is a folder";
    return "not a regular file";
}

std::optional<std::string_view> unwritable_place_refusal(const std::filesystem::path& path) {
    if (names_no_file(path)) return "names no file";
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        if (may_not_write_in(folder)) return "its folder may not be written";
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(folder, ec);
    if (st.type() == std::filesystem::file_type::not_found) return "its folder does not exist";
    // A folder that cannot be looked at is left to the write, which names the reason.
    if (!ec && !std::filesystem::is_directory(st)) return "its folder is not a folder";
    if (!ec && may_not_write_in(folder)) return "its folder may not be written";
    return std::nullopt;
}

std::optional<std::string_view> unmakeable_place_refusal(const std::filesystem::path& path) {
    if (names_no_file(path)) return "names no file";
    std::filesystem::path folder = path.parent_path();
    while (!folder.empty()) {
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(folder, ec);
        if (st.type() != std::filesystem::file_type::not_found) {
            // A folder that cannot be looked at is left to the write, which names the reason.
            if (!ec && !std::filesystem::is_directory(st)) return "its folder is not a folder";
            if (!ec && may_not_write_in(folder)) return "its folder may not be written";
            return std::nullopt;
        }
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) return "its folder is a link to nothing";
        std::filesystem::path up = folder.parent_path();
        if (up == folder) break;
        folder = std::move(up);
    }
    // A relative path whose folders are all still to be made: they are made in the working folder.
    if (folder.empty() && may_not_write_in(folder)) return "its folder may not be written";
    return std::nullopt;
}

namespace detail {

AtomicWriteSteps AtomicWriteSteps::system() {
    return AtomicWriteSteps{
        [](int fd, std::span<const std::uint8_t> bytes) { return write_all(fd, bytes); },
        [](int fd) { return ::fsync(fd); },
        [](const char* from, const char* to) { return std::rename(from, to); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

base::Status stage_with(const AtomicWriteSteps& steps, const std::filesystem::path& target,
                        std::span<const std::uint8_t> bytes, bool flush, mode_t mode, bool no_follow) {
    // Without a file name ("" or "dir/", or "dir/." and "dir/..", which name a folder) the
    // temporary file would be ".tmp" in some folder the caller never named, left there when the
    // rename then fails.
    if (names_no_file(target))
        return base::fail(base::ErrorKind::InvalidArgument, "no file name in \"" + target.string() + "\"");
    const std::filesystem::path tmp = atomic_write_temp_path(target);
    // Opened without waiting: a named pipe left at the temporary name would hold the open until
    // a reader came, and the rename would then put the pipe in the target's place. Nor through a
    // link there: the write would land in the file it names, anywhere, and the rename would put
    // the link in the target's place. The name is this write's own, so such a leftover is removed
    // and the file made afresh; every later save would fail on it otherwise. An empty folder
    // there goes too; one holding files is someone's and stays, named by the failure. A write
    // given its mode refuses a link instead, as its caller keeps a secret, and makes its file
    // afresh whatever was left, so the file takes its mode under the umask as any new file does:
    // a leftover keeps its old bits, and setting them outright would override the host's umask.
    // A leftover file with a second name goes too: written into, it would change what that other
    // name holds, so a leftover is emptied only once it is known to be this write's alone.
    // So does a leftover file this user may not write (left by a run as another user, or copied
    // read-only with its folder).
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd fd(::open(tmp.c_str(), flags | O_EXCL, mode));
    const bool fresh = static_cast<bool>(fd);
    if (!fd && errno == EEXIST) fd = UniqueFd(::open(tmp.c_str(), flags, mode));
    const int open_errno = errno;
    struct stat st {};
    const bool link = !fd && open_errno == ELOOP && ::lstat(tmp.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const bool locked = !fd && open_errno == EACCES && ::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const bool folder = !fd && open_errno == EISDIR;
    const bool stray = (!fd && open_errno == ENXIO) || (link && !no_follow) || locked || folder || (fd && no_follow && !fresh) ||
                       (fd && ::fstat(fd.get(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1));
    errno = open_errno;
    if (stray) {
        fd.reset();
        if ((folder ? ::rmdir(tmp.c_str()) : ::unlink(tmp.c_str())) != 0) {
            // A folder that holds files stays, and the write fails on what it found there.
            const bool kept = folder && (errno == ENOTEMPTY || errno == EEXIST);
            if (kept) errno = open_errno;
            return std::unexpected(last_os_error((kept ? "create " : "remove ") + tmp.string()));
        }
        fd = UniqueFd(::open(tmp.c_str(), flags | O_EXCL, mode));
    }
    if (!fd) return std::unexpected(last_os_error("create " + tmp.string()));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error("stat " + tmp.string()));
    if (!S_ISREG(st.st_mode)) return base::fail(base::ErrorKind::Io, tmp.string() + ": not a regular file");
    if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return std::unexpected(last_os_error("truncate " + tmp.string()));
    if (auto blocking = set_nonblocking(fd.get(), false); !blocking)
        return std::unexpected(base::Error{blocking.error().kind, tmp.string() + ": " + blocking.error().message});
    // Until the file is whole and closed its content is worth nothing: a failure
    // here (a full disk, say) takes the temporary file with it.
    const auto discard = [&](base::Error error) {
        fd.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(error));
    };
    if (auto written = steps.write(fd.get(), bytes); !written) {
        return discard(base::Error{written.error().kind, tmp.string() + ": " + written.error().message});
    }
    if (flush && steps.sync(fd.get()) != 0) return discard(last_os_error("fsync " + tmp.string()));
    // A deferred write error can surface only here; renaming after it would
    // replace a good file with a damaged one.
    if (auto closed = fd.close(); !closed) {
        return discard(base::Error{closed.error().kind, tmp.string() + ": " + closed.error().message});
    }
    return {};
}

base::Status commit_with(const AtomicWriteSteps& steps, const std::filesystem::path& target, int attempts) {
    const std::filesystem::path tmp = atomic_write_temp_path(target);
    for (int attempt = 1;; ++attempt) {
        if (steps.rename(tmp.c_str(), target.c_str()) == 0) return {};
        const int err = errno;
        if (attempt >= attempts)
            return std::unexpected(os_error("rename " + tmp.string() + " to " + target.string(), err));
        steps.sleep(RENAME_PAUSE);
    }
}

base::Status sync_folder_with(const AtomicWriteSteps& steps, const std::filesystem::path& folder_of) {
    std::filesystem::path folder = folder_of;
    if (folder.empty()) folder = ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(last_os_error("open folder " + folder.string()));
    if (steps.sync(dir.get()) != 0) return std::unexpected(last_os_error("fsync folder " + folder.string()));
    return {};
}

base::Status atomic_write_with(const AtomicWriteSteps& steps, const std::filesystem::path& target,
                               std::span<const std::uint8_t> bytes, Durability durable, mode_t mode,
                               bool no_follow) {
    const bool flush = durable == Durability::Durable;
    const bool prompt = durable == Durability::Prompt;
    if (auto staged = stage_with(steps, target, bytes, flush, mode, no_follow); !staged) {
        // Whatever stood at the temporary name and refused the write (a link not followed, say)
        // goes with a prompt write's failure as its own file does: the write is not made again
        // until its owner next changes, and would fail on it each time.
        if (prompt && !names_no_file(target)) ::unlink(atomic_write_temp_path(target).c_str());
        return staged;
    }
    if (auto committed = commit_with(steps, target, prompt ? 1 : RENAME_ATTEMPTS); !committed) {
        // A prompt write's file is not written again until its owner next changes: a temporary
        // file left beside it would lie there until then.
        if (prompt) ::unlink(atomic_write_temp_path(target).c_str());
        return committed;
    }
    // The rename lives in the folder's entries; without this a crash can
    // bring back the old file even though the new one was flushed.
    if (flush) return sync_folder_with(steps, target.parent_path());
    return {};
}

}  // namespace detail

base::Status atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                          Durability durable) {
    static const detail::AtomicWriteSteps steps = detail::AtomicWriteSteps::system();
    return detail::atomic_write_with(steps, target, bytes, durable);
}

base::Status atomic_write(const std::filesystem::path& target, std::string_view text, Durability durable) {
    return atomic_write(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        durable);
}

base::Status atomic_write(const std::filesystem::path& target, std::string_view text, Durability durable,
                          mode_t mode) {
    static const detail::AtomicWriteSteps steps = detail::AtomicWriteSteps::system();
    return detail::atomic_write_with(steps, target,
                                     std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                     durable, mode, true);
}

base::Status atomic_stage(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, mode_t mode) {
    static const detail::AtomicWriteSteps steps = detail::AtomicWriteSteps::system();
    return detail::stage_with(steps, target, bytes, true, mode, true);
}

base::Status atomic_commit(const std::filesystem::path& target) {
    static const detail::AtomicWriteSteps steps = detail::AtomicWriteSteps::system();
    return detail::commit_with(steps, target);
}

base::Status sync_folder(const std::filesystem::path& folder) {
    static const detail::AtomicWriteSteps steps = detail::AtomicWriteSteps::system();
    return detail::sync_folder_with(steps, folder);
}

}  // namespace platform
