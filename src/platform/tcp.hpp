#pragma once
// TCP on the loopback address only: a listener whose port the system picks, and the streams it
// accepts or that a local tool opens. Nothing here binds another address.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace platform {

struct LoopbackAddr {
    std::array<std::uint8_t, 4> ip{127, 0, 0, 1};
    std::uint16_t port = 0;
    std::string to_string() const;  // "127.0.0.1:50123"
};

class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(UniqueFd fd) : fd_(std::move(fd)) {}

    static base::Result<TcpStream> connect(const LoopbackAddr& to);

    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }

    // SO_RCVTIMEO / SO_SNDTIMEO; a read or send that waits longer fails with Busy.
    base::Status set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);
    // One read; 0 at the peer's end. Interrupted reads are retried.
    base::Result<std::size_t> receive(std::span<std::uint8_t> buffer);
    // Waits at most `timeout` for data or the peer's end; false when the time ran out.
    base::Result<bool> wait_readable(std::chrono::milliseconds timeout);
    // Sends all bytes; a send that accepts nothing, or fails, is an error. Never raises SIGPIPE.
    base::Status send_all(std::span<const std::uint8_t> bytes);
    base::Status send_all(std::string_view text);
    // Ends both directions; a thread blocked on the stream wakes.
    void shutdown();

private:
    UniqueFd fd_;
};

class TcpListener {
public:
    // Bound to 127.0.0.1 with a port the system picks.
    static base::Result<TcpListener> bind_loopback(int backlog = 8);

    const LoopbackAddr& local() const { return local_; }
    int fd() const { return fd_.get(); }
    // `peer`, when given, receives the connecting end's address.
    base::Result<TcpStream> accept(LoopbackAddr* peer = nullptr) const;
    // Wakes a thread blocked in accept; later accepts fail.
    void shutdown();

private:
    UniqueFd fd_;
    LoopbackAddr local_;
};

// Ends both directions of a socket another thread may be blocked on.
void shutdown_socket(int fd);

}  // namespace platform
