#pragma once
// The real client program as a child process for the game tests: its output drained while it
// runs, its end awaited against a deadline.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/tests/session_server.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "platform/testing/hang_report.hpp"
#include "platform/testing/private_display.hpp"

namespace game_test {

class ClientRun {
public:
    // With `own_session` the client leads a session and process group of its own, as a game
    // started from a terminal leads the terminal's foreground group: a test can signal the group.
    explicit ClientRun(const std::vector<std::string>& args, bool own_session = false) {
        auto self = platform::executable_path();
        if (!self) return;
        start(self->parent_path() / "client", args, own_session, {});
    }
    // A copy of the program at `program`, started in `working_dir`: the game as a user runs it
    // from elsewhere.
    ClientRun(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& working_dir) {
        start(program, args, false, working_dir);
    }

    bool started() const { return child_.has_value(); }

    // Pumps until the text shows up in the output or the time is up.
    // Whether the client has printed this text yet, on either stream.
    bool logged(std::string_view text) const { return out().find(text) != std::string::npos || err().find(text) != std::string::npos; }
    bool wait_for(std::string_view text, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (logged(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void signal(int sig) {
        if (child_) (void)child_->kill(sig);
    }

    // The exit code once the client has ended within the limit (-1 for a signal); none while it
    // still runs, and it is left running.
    std::optional<int> ended_within(std::chrono::milliseconds limit) {
        if (!child_) return status_;
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            auto s = child_->try_wait();
            if (s && *s) {
                status_ = (*s)->kind == platform::ExitStatus::Kind::Exited ? (*s)->code : -1;
                // Its last lines may still wait in the pipes: a test reads its output next.
                drain_.settle();
                // The streams stay open: a client it started again writes to them too, and a
                // closed pipe would end that one at its first line.
                ended_ = std::move(child_);
                child_.reset();
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

    // The exit code; -1 when it had to be killed or ended by a signal. A client still running at
    // the limit is hung or far behind: what its threads were doing goes to the test's log first.
    int wait(std::chrono::seconds limit) {
        if (const auto code = ended_within(limit)) return *code;
        std::fprintf(stderr, "the client did not end within %lld s\n%s", static_cast<long long>(limit.count()),
                     platform_test::hang_report(child_->pid()).c_str());
        (void)child_->kill();
        (void)child_->wait();
        drain_.stop();
        child_.reset();
        return status_;
    }

    std::string out() const { return drain_.out(); }
    std::string err() const { return drain_.err(); }
    int pid() const { return child_ ? child_->pid() : 0; }

private:
    void start(const std::filesystem::path& program, const std::vector<std::string>& args, bool own_session,
               const std::filesystem::path& working_dir) {
        if (!std::filesystem::exists(program)) return;
        platform::SpawnOptions o;
        o.stdin_mode = platform::Stdio::Null;
        o.stdout_mode = platform::Stdio::Pipe;
        o.stderr_mode = platform::Stdio::Pipe;
        o.new_session = own_session;
        o.working_dir = working_dir;
        auto child = platform::ChildProcess::spawn(program, args, o);
        if (!child) {
            ADD_FAILURE() << "cannot start the client: " << child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
        drain_.start(child_->stdout_fd(), child_->stderr_fd());
    }

    std::optional<platform::ChildProcess> child_;
    std::optional<platform::ChildProcess> ended_;  // reaped, its streams still read
    session_test::OutputDrain drain_;              // last: it stops before the streams close
    int status_ = -1;
};

// Points this test, and every program it starts, at a display server of its own; a test that
// needs one fails when it cannot be started.
inline bool open_display() {
    const std::string error = platform_test::use_private_display();
    if (!error.empty()) ADD_FAILURE() << error;
    return error.empty();
}

// How many times a text occurs.
inline std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace game_test
