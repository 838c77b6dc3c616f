#pragma once
// The real server program on loopback for the session tests: started on a fresh flat world,
// its output drained while the clients run, stopped by closing its standard input.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game/net/address.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"

namespace session_test {

// Appends what a child's pipe holds now, without waiting.
inline void drain_into(int fd, std::string& into) {
    for (;;) {
        auto ready = platform::wait_readable(fd, std::chrono::milliseconds(0));
        if (!ready || !*ready) return;
        std::uint8_t buf[4096];
        auto n = platform::read_some(fd, buf);
        if (!n || *n == 0) return;
        into.append(reinterpret_cast<const char*>(buf), *n);
    }
}

class SessionServer {
public:
    // `world_options` replace the flat world without a status port.
    explicit SessionServer(const std::string& name, const std::vector<std::string>& extra = {},
                           const std::vector<std::string>& world_options = {"--worldgen", "flat", "--status", "off"}) {
        const std::filesystem::path world = std::filesystem::path(TZN_TEST_SCRATCH) / ("session-" + name);
        std::filesystem::remove_all(world);
        std::filesystem::create_directories(world);
        platform::SpawnOptions o;
        o.stdin_mode = platform::Stdio::Pipe;
        o.stdout_mode = platform::Stdio::Pipe;
        o.stderr_mode = platform::Stdio::Pipe;
        std::vector<std::string> all{"--world", world.string(), "--bind", "127.0.0.1:0", "--stop-on-eof"};
        all.insert(all.end(), world_options.begin(), world_options.end());
        all.insert(all.end(), extra.begin(), extra.end());
        auto child = platform::ChildProcess::spawn(TZN_SERVER_BIN, all, o);
        if (!child) {
            ADD_FAILURE() << "cannot start the server: " << child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
    }
    ~SessionServer() { stop(); }

    // The game address from the "listening on" line.
    std::optional<game::net::SocketAddr> address(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        constexpr std::string_view MARK = "listening on ";
        while (child_ && std::chrono::steady_clock::now() < until) {
            pump();
            // The line that begins with the mark: the developer bridge's own line ends with it too.
            std::size_t at = out_.starts_with(MARK) ? 0 : out_.find("\n" + std::string(MARK));
            if (at != std::string::npos && out_[at] == '\n') ++at;
            const std::size_t end = at == std::string::npos ? at : out_.find('\n', at);
            if (end != std::string::npos) {
                auto addr = game::net::parse_socket_addr(out_.substr(at + MARK.size(), end - at - MARK.size()));
                return addr ? std::optional(*addr) : std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    void pump() {
        if (!child_) return;
        drain_into(child_->stdout_fd(), out_);
        drain_into(child_->stderr_fd(), err_);
    }

    // Closes standard input and waits for the exit; the exit status, -1 when it had to be killed.
    int stop(std::chrono::seconds limit = std::chrono::seconds(20)) {
        if (!child_) return status_;
        child_->close_stdin();
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pump();
            auto s = child_->try_wait();
            if (s && *s) {
                status_ = (*s)->kind == platform::ExitStatus::Kind::Exited ? (*s)->code : -1;
                child_.reset();
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        (void)child_->kill();
        (void)child_->wait();
        child_.reset();
        return status_;
    }

    const std::string& err() const { return err_; }

private:
    std::optional<platform::ChildProcess> child_;
    std::string out_;
    std::string err_;
    int status_ = -1;
};

}  // namespace session_test
