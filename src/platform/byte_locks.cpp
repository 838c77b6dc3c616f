#include "platform/byte_locks.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.hpp"
#include "platform/os_error.hpp"

namespace platform {

namespace {

std::int64_t pid_max() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    std::int64_t v = 0;
    if (in >> v && v > 0) return v;
    return 4194304;  // the kernel's own ceiling
}

// The state letter of /proc/<pid>/stat, after the command in parentheses.
char process_state(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return '?';
    return text[close + 2];
}

// The thread group /proc/<pid>/status names, none when it cannot be read. A thread's own id
// opens a folder there too and kill(id, 0) reaches it, yet it is no process of its own.
std::optional<std::int64_t> thread_group(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Tgid:")) continue;
        const std::string_view value = base::trim(std::string_view(line).substr(5));
        std::int64_t group = 0;
        const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), group);
        if (err != std::errc{} || end != value.data() + value.size()) return std::nullopt;
        return group;
    }
    return std::nullopt;
}

struct flock byte_at(short type, std::uint64_t offset) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(offset);
    l.l_len = 1;
    l.l_pid = 0;  // required for open-file-description locks
    return l;
}

}  // namespace

base::Result<UniqueFd> open_existing_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error("open " + path.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error("stat " + path.string()));
    if (!S_ISREG(st.st_mode)) return base::fail(base::ErrorKind::Io, path.string() + " is not a regular file");
    return fd;
}

base::Result<bool> try_lock_byte(int fd, std::uint64_t offset) {
    struct flock l = byte_at(F_WRLCK, offset);
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    return std::unexpected(last_os_error("lock byte " + std::to_string(offset)));
}

void unlock_byte(int fd, std::uint64_t offset) {
    struct flock l = byte_at(F_UNLCK, offset);
    static_cast<void>(::fcntl(fd, F_OFD_SETLK, &l));  // closing the file drops it in any case
}

bool process_running(std::int64_t pid) {
    // kill(0, 0) and negative ids address process groups, which always "succeed".
    if (pid <= 0 || pid > pid_max()) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    if (const auto group = thread_group(pid); group && *group != pid) return false;
    return process_state(pid) != 'Z';
}

}  // namespace platform
