#pragma once
// Child processes with optional pipes to their standard streams.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace platform {

enum class Stdio {
    Inherit,  // the child shares ours
    Pipe,     // a pipe whose other end this handle holds
    Null,     // /dev/null
    Fd,       // a descriptor of ours, given in SpawnOptions (a log file, say)
};

struct SpawnOptions {
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    // The child's working folder; this process's when empty.
    std::filesystem::path working_dir;
    // Set (a value) or removed (none) in the child's copy of this process's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
    // With Stdio::Fd: the descriptor the stream is copied from. Only the copy on 0..2 reaches
    // the child; the descriptor itself keeps its close-on-exec flag.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Starts the child in a session of its own, so it outlives this process and its terminal.
    bool new_session = false;
};

struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;  // exit code, or the signal number when Signaled

    bool success() const { return kind == Kind::Exited && code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Dropping the handle of a child that has not been waited for kills it
// (SIGKILL) and reaps it, so no zombie or orphan outlives its owner.
class ChildProcess {
public:
    // Runs program (looked up in PATH when it holds no '/') with args after
    // argv[0]. Spawning ignores SIGPIPE in this process for good, so a write
    // to a child that has gone returns an error instead of killing us; the
    // child starts with default SIGPIPE handling and no blocked signals. An
    // ignored SIGCHLD inherited from a launcher is set back to the default,
    // so the child's status can be waited for.
    static base::Result<ChildProcess> spawn(const std::filesystem::path& program,
                                            std::span<const std::string> args,
                                            const SpawnOptions& options = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Descriptors of the piped streams, -1 when not piped, taken or closed.
    // Use read_some / wait_readable / set_nonblocking from fd.hpp on them.
    int stdin_fd() const { return stdin_.get(); }
    int stdout_fd() const { return stdout_.get(); }
    int stderr_fd() const { return stderr_.get(); }

    // Hands a stream to its own owner, e.g. a reader thread.
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    base::Status write_stdin(std::span<const std::uint8_t> bytes);
    base::Status write_stdin(std::string_view text);
    // The child then reads end of file.
    void close_stdin() { stdin_.reset(); }

    base::Result<ExitStatus> wait();
    // The status when the child has ended, none while it runs.
    base::Result<std::optional<ExitStatus>> try_wait();
    // Refused once the child has been reaped (its pid may belong to another).
    base::Status kill(int signal = SIGKILL);
    // Lets the child run on without this handle: dropping it afterwards neither kills nor
    // waits (a child told to stop must not be cut short in its last save). The pipes stay.
    void detach() { detached_ = true; }

private:
    ChildProcess() = default;
    void finish();

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    bool detached_ = false;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// Decodes a waitpid status word.
ExitStatus decode_wait_status(int status);

}  // namespace platform
