/*
 * Opens, accepts and drives blocking IPv4 stream sockets. A listener binds with port 0, asks the
 * system which port it got and keeps that address for clients to connect to; connecting and
 * accepting both yield a stream that owns its descriptor. Reads, writes, polls and accepts start
 * again when a signal interrupts them, and other failures come back as errors. Shutting a socket
 * down leaves its descriptor open, so a thread still using it does not meet a number that has been
 * given to another file.
 */
#include "platform/tcp.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace platform {

namespace {

sockaddr_in to_sockaddr(const LoopbackAddr& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(a.port);
    s.sin_addr.s_addr = htonl((std::uint32_t{a.ip[0]} << 24) | (std::uint32_t{a.ip[1]} << 16) |
                              (std::uint32_t{a.ip[2]} << 8) | std::uint32_t{a.ip[3]});
    return s;
}

// The microseconds must stay below one million, so 1500 ms is split into 1 s and 500000 us.
timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

}  // namespace

std::string LoopbackAddr::to_string() const {
    return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

base::Result<TcpStream> TcpStream::connect(const LoopbackAddr& to) {
    // The owner closes the socket on every early return, and SOCK_CLOEXEC keeps it out of programs
    // this process executes.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_os_error("socket"));
    const sockaddr_in addr = to_sockaddr(to);
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_os_error("connect " + to.to_string()));
    const int one = 1;
    // Small messages go out at once instead of waiting to be merged. The result is ignored because
    // the stream works without the option, only with more delay.
    static_cast<void>(::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
    return TcpStream(std::move(fd));
}

// A zero duration means no time-out to the system. The receive limit is set first and stays in
// force if setting the send limit fails.
base::Status TcpStream::set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) {
    const timeval r = to_timeval(receive);
    const timeval s = to_timeval(send);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) {
        return std::unexpected(last_os_error("receive time-out"));
    }
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) != 0) {
        return std::unexpected(last_os_error("send time-out"));
    }
    return {};
}

base::Result<std::size_t> TcpStream::receive(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        // Zero is a success here, so callers must test for it to notice the peer's end; an empty
        // buffer gives 0 as well.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error("recv"));
    }
}

base::Result<bool> TcpStream::wait_readable(std::chrono::milliseconds timeout) {
    pollfd p{fd_.get(), POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        // poll also counts a hang-up or a socket error as ready, so true means that the next
        // receive will not block, not that it will return data.
        if (rc >= 0) return rc > 0;
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error("poll"));
    }
}

// After an error part of the bytes may already have gone out, and the caller is not told how many,
// so the same message cannot simply be sent again on this stream.
base::Status TcpStream::send_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_os_error("send"));
        if (n == 0) return base::fail(base::ErrorKind::Io, "send: the peer accepted nothing");
        // The system may take only part: if 6000 of 10000 bytes are accepted, the next round sends
        // the 4000 from offset 6000.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

base::Status TcpStream::send_all(std::string_view text) {
    return send_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void TcpStream::shutdown() {
    if (fd_) static_cast<void>(::shutdown(fd_.get(), SHUT_RDWR));
}

base::Result<TcpListener> TcpListener::bind_loopback(int backlog) {
    TcpListener l;
    l.fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!l.fd_) return std::unexpected(last_os_error("socket"));
    // The default address carries port 0, which asks the system for a free port.
    const sockaddr_in addr = to_sockaddr(LoopbackAddr{});
    if (::bind(l.fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return std::unexpected(last_os_error("bind 127.0.0.1:0"));
    }
    if (::listen(l.fd_.get(), backlog) != 0) return std::unexpected(last_os_error("listen"));
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // The chosen port is known only after bind, so it is read back from the socket.
    if (::getsockname(l.fd_.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        return std::unexpected(last_os_error("getsockname"));
    }
    const std::uint32_t ip = ntohl(bound.sin_addr.s_addr);
    l.local_.ip = {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                   static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)};
    l.local_.port = ntohs(bound.sin_port);
    return l;
}

base::Result<TcpStream> TcpListener::accept(LoopbackAddr* peer) const {
    for (;;) {
        sockaddr_in from{};
        // accept4 overwrites the length, so it is set afresh for each attempt.
        socklen_t len = sizeof from;
        const int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            // The caller's address is written only once a connection exists; on failure it keeps
            // its old value.
            if (peer != nullptr) {
                const std::uint32_t ip = ntohl(from.sin_addr.s_addr);
                peer->ip = {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                            static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)};
                peer->port = ntohs(from.sin_port);
            }
            const int one = 1;
            static_cast<void>(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
            return TcpStream(UniqueFd(fd));
        }
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error("accept"));
    }
}

// Takes a bare descriptor and does not close it, so ownership stays with the caller; a negative
// one is ignored.
void shutdown_socket(int fd) {
    if (fd >= 0) static_cast<void>(::shutdown(fd, SHUT_RDWR));
}

void TcpListener::shutdown() {
    if (fd_) static_cast<void>(::shutdown(fd_.get(), SHUT_RDWR));
}

}  // namespace platform
