#pragma once
// A display server of the test's own. Window tests start one each, so they run in parallel with
// one another and with the rest of the suite without sharing a pointer or a keyboard, and never
// draw on the desktop of whoever runs the suite. Header only: test support, not part of the
// platform library.
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/child_process.hpp"
#include "platform/fd.hpp"

namespace platform_test {

// Starts an Xvfb once per process and points DISPLAY at it (and D-Bus at no session bus), for
// this process and every child it starts afterwards. Returns empty when the display is up, else
// what went wrong. The server dies with the thread that started it (setpriv's parent-death
// signal), so a test that aborts leaves no display server behind. It is asked to stop rather
// than killed: a killed server leaves its socket in the machine's shared /tmp/.X11-unix.
inline std::string use_private_display() {
    struct Server {
        std::optional<platform::ChildProcess> child;
        std::string error;
        // A forked death test's child runs this destructor too on its exit: only the process
        // that started the server stops it, or the child would take the display from the rest.
        pid_t owner = ::getpid();

        Server() = default;
        Server(Server&&) = default;
        Server& operator=(Server&&) = default;
        ~Server() {
            if (!child || ::getpid() != owner || !child->kill(SIGTERM)) return;
            // Generous, for a loaded machine; the handle kills a server still running after it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                const auto ended = child->try_wait();
                if (!ended || *ended) return;  // gone, or not this process's child (a forked test)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    };
    static Server server = [] {
        Server s;
        // Xvfb writes its display number to standard output once it takes connections.
        const std::vector<std::string> args = {"--pdeathsig", "TERM", "Xvfb", "-displayfd", "1",
                                               "-screen",     "0",    "1280x720x24",
                                               "-nolisten",   "tcp",  "-noreset"};
        platform::SpawnOptions options;
        options.stdin_mode = platform::Stdio::Null;
        options.stdout_mode = platform::Stdio::Pipe;
        options.stderr_mode = platform::Stdio::Null;
        auto child = platform::ChildProcess::spawn("setpriv", args, options);
        if (!child) {
            s.error = "cannot start Xvfb: " + child.error().message;
            return s;
        }
        std::string number;
        // Generous: a loaded machine can take seconds to start a server.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (number.empty() || number.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                s.error = "Xvfb did not report its display within 60 s";
                return s;
            }
            auto ready = platform::wait_readable(child->stdout_fd(), left);
            if (!ready) {
                s.error = "waiting for Xvfb: " + ready.error().message;
                return s;
            }
            if (!*ready) continue;
            std::uint8_t buffer[32];
            auto got = platform::read_some(child->stdout_fd(), buffer);
            if (!got) {
                s.error = "reading Xvfb's display: " + got.error().message;
                return s;
            }
            if (*got == 0) {
                s.error = "Xvfb ended before it reported a display";
                return s;
            }
            number.append(reinterpret_cast<const char*>(buffer), *got);
        }
        number.pop_back();
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // The display has no session bus. Without an address, libdbus, which the window library
        // asks for one as it starts, forks to run dbus-launch from the client's many threads, and
        // under the sanitizer that child can stop for good in an allocator lock a thread of the
        // parent held at the fork, the client waiting on it with no window (seen once in the
        // test phase beside a busy build). An address that cannot connect fails at once instead;
        // a real one already set is kept.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 0);
        s.child = std::move(*child);
        return s;
    }();
    return server.error;
}

}  // namespace platform_test
