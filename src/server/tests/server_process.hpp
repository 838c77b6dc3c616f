#pragma once
// Runs the real server program with piped standard streams, for the tests
// that check what a user or a parent process sees.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "game/net/address.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "test_paths.hpp"

namespace server_test {

inline const std::filesystem::path SERVER_PATH = TZN_SERVER_BIN;

struct Outcome {
    int status = -1;  // -1: killed after the time limit
    int signal = 0;   // the signal that ended it, when one did
    std::string out;
    std::string err;
};

// Appends what a pipe holds now without blocking; false at its end.
inline bool drain(int fd, std::string& into) {
    if (fd < 0) return false;
    for (;;) {
        auto ready = platform::wait_readable(fd, std::chrono::milliseconds(0));
        if (!ready || !*ready) return true;
        std::uint8_t buf[4096];
        auto n = platform::read_some(fd, buf);
        if (!n || *n == 0) return false;
        into.append(reinterpret_cast<const char*>(buf), *n);
    }
}

class ServerProcess {
public:
    // `o` gives the working folder and environment; the three streams are always piped.
    explicit ServerProcess(const std::vector<std::string>& args,
                           const std::filesystem::path& program = SERVER_PATH, platform::SpawnOptions o = {}) {
        o.stdin_mode = platform::Stdio::Pipe;
        o.stdout_mode = platform::Stdio::Pipe;
        o.stderr_mode = platform::Stdio::Pipe;
        auto child = platform::ChildProcess::spawn(program, args, o);
        if (!child) {
            ADD_FAILURE() << "cannot start the server: " << child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
    }

    void write(std::string_view text) {
        if (!child_) return;
        if (auto ok = child_->write_stdin(text); !ok) ADD_FAILURE() << ok.error().message;
    }
    void close_stdin() {
        if (child_) child_->close_stdin();
    }
    // The reader of both outputs goes away, as a parent that crashed does.
    void close_output() {
        if (!child_) return;
        platform::UniqueFd out = child_->take_stdout();
        platform::UniqueFd err = child_->take_stderr();
    }

    // Reads until standard output holds `lines` line feeds or the time is up.
    bool wait_for_stdout_lines(std::size_t lines, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pump();
            std::size_t n = 0;
            for (char c : out_) n += c == '\n';
            if (n >= lines) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Reads until standard error holds `text` or the time is up; `between` runs on every round
    // (a test client keeps its connection alive there).
    template <typename Between>
    bool wait_for_stderr(std::string_view text, std::chrono::milliseconds limit, Between&& between) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pump();
            if (err_.find(text) != std::string::npos) return true;
            between();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits for the exit (killing the process after `limit`) and collects the output.
    Outcome finish(std::chrono::milliseconds limit = test_waits::LIMIT) {
        Outcome r;
        if (!child_) return r;
        const auto until = std::chrono::steady_clock::now() + limit;
        std::optional<platform::ExitStatus> status;
        while (!status) {
            pump();
            auto s = child_->try_wait();
            if (s && *s) {
                status = **s;
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                (void)child_->kill();
                (void)child_->wait();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (drain(child_->stdout_fd(), out_) || drain(child_->stderr_fd(), err_)) {
            if (!pump_until_end()) break;
        }
        r.status = status && status->kind == platform::ExitStatus::Kind::Exited ? status->code : -1;
        if (status && status->kind == platform::ExitStatus::Kind::Signaled) r.signal = status->code;
        r.out = out_;
        r.err = err_;
        return r;
    }

    bool running() {
        if (!child_) return false;
        auto s = child_->try_wait();
        return s && !*s;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }

private:
    void pump() {
        drain(child_->stdout_fd(), out_);
        drain(child_->stderr_fd(), err_);
    }
    // After the exit both pipes end; read what is left.
    bool pump_until_end() {
        const bool a = drain(child_->stdout_fd(), out_);
        const bool b = drain(child_->stderr_fd(), err_);
        return a || b;
    }

    std::optional<platform::ChildProcess> child_;
    std::string out_;
    std::string err_;
};

// A metrics report written by the server; a document that does not parse fails the test.
inline base::json::Value read_report(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto doc = base::json::parse(s.str());
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message);
    return doc ? *doc : base::json::Value();
}

// The game address from the server's "listening on" start-up line.
inline std::optional<game::net::SocketAddr> listen_address(ServerProcess& p,
                                                           std::chrono::milliseconds wait = test_waits::LIMIT) {
    // The game's line begins with the mark; the developer bridge's line ("devtools listening
    // on") comes before it with --devtools, so the line is looked for, not counted.
    constexpr std::string_view LINE_MARK = "\nlistening on ";  // the mark after an earlier line
    constexpr std::string_view MARK = LINE_MARK.substr(1);
    const auto line_at = [&]() -> std::size_t {
        const std::string& out = p.out();
        if (out.starts_with(MARK)) return 0;
        const std::size_t at = out.find(LINE_MARK);
        return at == std::string::npos || out.find('\n', at + 1) == std::string::npos ? std::string::npos : at + 1;
    };
    const auto until = std::chrono::steady_clock::now() + wait;
    std::size_t lines = 2;
    while (line_at() == std::string::npos && std::chrono::steady_clock::now() < until) {
        if (p.wait_for_stdout_lines(lines, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               until - std::chrono::steady_clock::now()))) {
            ++lines;
        }
    }
    const std::size_t at = line_at();
    if (at == std::string::npos) return std::nullopt;
    const std::string& out = p.out();
    const std::size_t from = at + MARK.size();
    auto addr = game::net::parse_socket_addr(out.substr(from, out.find('\n', at) - from));
    return addr ? std::optional(*addr) : std::nullopt;
}

// Ends a test's server by closing its input, as a host does, and expects a clean exit.
inline Outcome stop_cleanly(std::optional<ServerProcess>& server) {
    if (!server) return {};
    server->close_stdin();
    Outcome r = server->finish(test_waits::LIMIT);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

inline Outcome run_server(const std::vector<std::string>& args, std::string_view input = {},
                          std::chrono::milliseconds limit = test_waits::LIMIT) {
    ServerProcess p(args);
    if (!input.empty()) p.write(input);
    p.close_stdin();
    return p.finish(limit);
}

// The log lines of standard error, without their time stamp and level.
inline std::vector<std::string> log_messages(const std::string& err) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(start, end - start);
        start = end + 1;
        // "<time> <LEVEL> <target>: <message>"; the time stamp holds no ": ".
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        out.push_back(line.substr(colon + 2));
    }
    return out;
}

inline int count_of(const std::vector<std::string>& lines, std::string_view text) {
    int n = 0;
    for (const auto& l : lines) n += l == text;
    return n;
}

// A fresh empty folder in the scratch folder, removed once the test passes.
inline std::filesystem::path fresh_dir(const std::string& name) {
    const std::filesystem::path p = std::filesystem::path(TZN_TEST_SCRATCH) / ("server-test-" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return test_scratch::removed_after_passing(p);
}

}  // namespace server_test
