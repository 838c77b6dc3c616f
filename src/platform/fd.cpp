/*
 * Wraps descriptor ownership and the read, write, pread and poll calls, restarting them after
 * EINTR and returning other failures as errors. To load a file, read_file opens it through
 * open_for_reading, and read_to_end then gathers chunks from read_some up to the limit. The
 * failure helpers take the path back out of such an error's message. Apart from UniqueFd, the
 * functions given a descriptor only borrow it and leave it open.
 */
#include "platform/fd.hpp"

#include <cerrno>
#include <climits>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace platform {

// Must not be given the descriptor already held: it would be closed and its number kept.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

base::Status UniqueFd::close() {
    if (fd_ < 0) return {};
    // Ownership ends before the close, so the destructor cannot close the number again after
    // another thread has been given it.
    const int fd = release();
    // Linux releases the descriptor even when close fails, so never retry it.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_os_error("close"));
    return {};
}

base::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error("write"));
        }
        // Only non-empty requests get here, so a result of 0 means no progress, and trying again
        // could loop forever.
        if (n == 0) return base::fail(base::ErrorKind::Io, "failed to write whole buffer");
        // If the first write takes 4 of 10 bytes, done is 4 and the next call offers the remaining
        // 6.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

base::Status write_all(int fd, std::string_view text) {
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

base::Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_os_error("read"));
    }
}

base::Result<std::size_t> read_some_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    // off_t is signed: a larger offset would turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return base::fail(base::ErrorKind::OutOfRange, "pread: offset beyond the file size limit");
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_os_error("pread"));
    }
}

base::Result<std::string> read_to_end(int fd, std::size_t max_bytes) {
    std::string out;
    std::uint8_t chunk[16384];
    for (;;) {
        auto n = read_some(fd, chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        // Checked before appending, so out never grows past the limit. With a limit of 10 and 8
        // bytes held, a chunk of 2 is accepted and one of 3 is refused.
        if (out.size() + *n > max_bytes)
            return base::fail(base::ErrorKind::OutOfRange, "read: input exceeds the size limit");
        out.append(reinterpret_cast<const char*>(chunk), *n);
    }
}

base::Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto fd = open_for_reading(path);
    if (!fd) return std::unexpected(fd.error());
    auto text = read_to_end(fd->get(), max_bytes);
    if (!text) return std::unexpected(base::Error{text.error().kind, path.string() + ": " + text.error().message});
    return text;
}

std::string read_failure_reason(const base::Error& e, const std::filesystem::path& path) {
    const std::string shown = path.string();
    // Only the first prefix that matches is removed; a message with none of them comes back whole.
    for (const std::string& prefix : {"open " + shown + ": ", "stat " + shown + ": ", shown + ": "}) {
        if (e.message.starts_with(prefix)) return e.message.substr(prefix.size());
    }
    return e.message;
}

std::string read_failure_description(const base::Error& e, const std::filesystem::path& path) {
    std::string reason = read_failure_reason(e, path);
    // The last match is the one cut, so similar text earlier in the reason, such as in a file
    // name, stays.
    if (const auto at = reason.rfind(" (os error "); at != std::string::npos && reason.ends_with(')')) reason.resize(at);
    return reason;
}

base::Status set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return std::unexpected(last_os_error("fcntl"));
    // F_SETFL replaces the whole set of status flags, so the current ones are carried over.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0)
        return std::unexpected(last_os_error("fcntl"));
    return {};
}

base::Status set_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return std::unexpected(last_os_error("fcntl"));
    if ((flags & FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
        return std::unexpected(last_os_error("fcntl"));
    return {};
}

base::Result<bool> wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // A negative timeout waits without limit. One above INT_MAX milliseconds is capped there,
    // about 24.8 days, as poll takes an int.
    const auto ms = timeout.count() < 0 ? -1 : (timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count()));
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;  // POLLHUP and POLLERR also mean a read will not block
        if (r == 0) return false;
        if (errno != EINTR) return std::unexpected(last_os_error("poll"));
    }
}

bool in_background_of_terminal(int fd) {
    if (::isatty(fd) != 1) return false;
    const pid_t foreground = ::tcgetpgrp(fd);
    // tcgetpgrp gives -1 for a terminal that is not the controlling one, which the first test
    // turns into false.
    return foreground > 0 && foreground != ::getpgrp();
}

base::Status open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as the lower ones are open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) return std::unexpected(last_os_error("open /dev/null"));
        if (opened != fd) {
            const int placed = ::dup2(opened, fd);
            ::close(opened);
            if (placed < 0) return std::unexpected(last_os_error("dup2"));
        }
    }
    return {};
}

}  // namespace platform
