#pragma once
// What a child process that outlived its test's deadline was doing when the test gave up on it:
// each thread's name, state, kernel wait channel and system call, and, where gdb is installed,
// every thread's stack. A hang that a loaded machine shows once in many runs is then found from
// that one run's log. Header only: test support, not part of the platform library.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/fd.hpp"

namespace platform_test {

namespace hang_detail {

inline std::string read_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

inline std::filesystem::path find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / program;
        std::error_code ec;
        if (end > at && std::filesystem::is_regular_file(candidate, ec)) return candidate;
        at = end + 1;
    }
    return {};
}

// gdb's stacks of every thread, read for at most a minute (attaching to a large sanitized
// process takes seconds).
inline std::string gdb_stacks(pid_t pid) {
    const std::filesystem::path gdb = find_on_path("gdb");
    if (gdb.empty()) return "(gdb is not installed: no stacks)\n";
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Null;
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Null;
    const std::vector<std::string> args{"-nx", "-batch", "-p", std::to_string(pid), "-ex", "set pagination off",
                                        "-ex", "thread apply all bt 40"};
    auto child = platform::ChildProcess::spawn(gdb, args, o);
    if (!child) return "(gdb did not start: " + child.error().message + ")\n";
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            out += "(gdb gave no more within 60 s)\n";
            break;
        }
        auto ready = platform::wait_readable(child->stdout_fd(), left);
        if (!ready || !*ready) continue;
        std::uint8_t buffer[4096];
        auto got = platform::read_some(child->stdout_fd(), buffer);
        if (!got || *got == 0) break;
        out.append(reinterpret_cast<const char*>(buffer), *got);
    }
    (void)child->kill();
    (void)child->wait();
    return out;
}

}  // namespace hang_detail

// The report of process `pid`, which is still running: a line per thread, then the stacks.
inline std::string hang_report(pid_t pid) {
    const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::string out = "the stopped process " + std::to_string(pid) + "'s threads (id, name, state, wait channel, system call):\n";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string stat = hang_detail::read_line(task.path() / "stat");
        const std::size_t close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        out += "  " + task.path().filename().string() + " " + hang_detail::read_line(task.path() / "comm") + " " + state +
               " " + hang_detail::read_line(task.path() / "wchan") + " [" + hang_detail::read_line(task.path() / "syscall") +
               "]\n";
    }
    if (ec) out += "  (cannot list " + tasks.string() + ": " + ec.message() + ")\n";
    return out + hang_detail::gdb_stacks(pid);
}

}  // namespace platform_test
