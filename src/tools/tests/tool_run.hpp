#pragma once
// A tool program run as a developer or host runs it, to its end, with what it printed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/fd.hpp"

namespace tool_run {

struct ToolRun {
    int code = -1;
    std::string out, err;
};

inline std::string read_all(int fd) {
    std::string text;
    for (;;) {
        std::uint8_t buf[4096];
        auto n = platform::read_some(fd, buf);
        if (!n || *n == 0) return text;
        text.append(reinterpret_cast<const char*>(buf), *n);
    }
}

// Runs `program` in `dir` to its end; a tool's few lines fit the pipes, so they are read after it.
inline ToolRun run_tool(const std::filesystem::path& program, const std::filesystem::path& dir,
                        const std::vector<std::string>& args) {
    platform::SpawnOptions so;
    so.stdout_mode = platform::Stdio::Pipe;
    so.stderr_mode = platform::Stdio::Pipe;
    so.working_dir = dir;
    ToolRun r;
    auto child = platform::ChildProcess::spawn(program, args, so);
    if (!child) {
        r.err = child.error().message;
        return r;
    }
    auto status = child->wait();
    r.out = read_all(child->stdout_fd());
    r.err = read_all(child->stderr_fd());
    if (status && status->kind == platform::ExitStatus::Kind::Exited) r.code = status->code;
    return r;
}

}  // namespace tool_run
