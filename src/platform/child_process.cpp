#include "platform/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.hpp"

extern char** environ;

namespace platform {

namespace {

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// An ignored SIGCHLD (or SA_NOCLDWAIT) survives exec, so a launcher that set it hands it on, and
// the kernel then reaps our children itself: no wait could tell a child's end, and a server that
// saved and stopped would read as one that hung until it was "killed". A handle that waits for
// its child needs the statuses, so each spawn takes the default back (a handler of our own stays).
void keep_child_statuses() {
    struct sigaction now {};
    if (::sigaction(SIGCHLD, nullptr, &now) != 0) return;
    if (now.sa_handler != SIG_IGN && (now.sa_flags & SA_NOCLDWAIT) == 0) return;
    if (now.sa_handler == SIG_IGN) now.sa_handler = SIG_DFL;
    now.sa_flags &= ~SA_NOCLDWAIT;
    (void)::sigaction(SIGCHLD, &now, nullptr);  // refused only for a bad signal number
}

// posix_spawn_file_actions_t and posix_spawnattr_t with their destroy calls.
struct FileActions {
    posix_spawn_file_actions_t a;
    FileActions() { ::posix_spawn_file_actions_init(&a); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&a); }
};
struct Attr {
    posix_spawnattr_t a;
    Attr() { ::posix_spawnattr_init(&a); }
    ~Attr() { ::posix_spawnattr_destroy(&a); }
};

// Wires one standard stream; parent_end receives our end of a pipe.
base::Status wire(FileActions& fa, Stdio mode, int target, int given_fd, UniqueFd& parent_end, UniqueFd& child_end) {
    switch (mode) {
        case Stdio::Inherit: return {};
        case Stdio::Fd: {
            if (given_fd < 0) return base::fail(base::ErrorKind::InvalidArgument, "spawn: no descriptor for a stream");
            if (int rc = ::posix_spawn_file_actions_adddup2(&fa.a, given_fd, target); rc != 0)
                return std::unexpected(os_error("spawn", rc));
            return {};
        }
        case Stdio::Null: {
            const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
            if (int rc = ::posix_spawn_file_actions_addopen(&fa.a, target, "/dev/null", flags, 0); rc != 0)
                return std::unexpected(os_error("spawn", rc));
            return {};
        }
        case Stdio::Pipe: {
            int fds[2];
            // Close-on-exec, so children spawned by other threads never hold our ends.
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error("pipe"));
            const bool child_reads = target == STDIN_FILENO;
            child_end.reset(child_reads ? fds[0] : fds[1]);
            parent_end.reset(child_reads ? fds[1] : fds[0]);
            // dup2 onto 0..2 clears close-on-exec on the copy the child keeps.
            if (int rc = ::posix_spawn_file_actions_adddup2(&fa.a, child_end.get(), target); rc != 0)
                return std::unexpected(os_error("spawn", rc));
            return {};
        }
    }
    return {};
}

}  // namespace

ExitStatus decode_wait_status(int status) {
    if (WIFSIGNALED(status)) return ExitStatus{ExitStatus::Kind::Signaled, WTERMSIG(status)};
    return ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

base::Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                               std::span<const std::string> args,
                                               const SpawnOptions& options) {
    ignore_sigpipe_once();
    keep_child_statuses();

    FileActions fa;
    Attr attr;
    ChildProcess child;
    UniqueFd child_in, child_out, child_err;
    if (auto s = wire(fa, options.stdin_mode, STDIN_FILENO, options.stdin_fd, child.stdin_, child_in); !s)
        return std::unexpected(s.error());
    if (auto s = wire(fa, options.stdout_mode, STDOUT_FILENO, options.stdout_fd, child.stdout_, child_out); !s)
        return std::unexpected(s.error());
    if (auto s = wire(fa, options.stderr_mode, STDERR_FILENO, options.stderr_fd, child.stderr_, child_err); !s)
        return std::unexpected(s.error());

    // Only 0..2 reach the child: libraries open descriptors without close-on-exec (the
    // network's socket, a display or audio connection), and a started program must not hold
    // them, nor the ports and devices behind them, for as long as it runs.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&fa.a, 3); rc != 0) {
        return std::unexpected(os_error("closefrom action", rc));
    }

    // An ignored signal stays ignored across exec: give the child back the
    // default SIGPIPE, and an empty mask whatever this thread blocks.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    sigemptyset(&mask);
    ::posix_spawnattr_setsigdefault(&attr.a, &defaults);
    ::posix_spawnattr_setsigmask(&attr.a, &mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attr.a, flags);

    if (!options.working_dir.empty()) {
        if (int rc = ::posix_spawn_file_actions_addchdir_np(&fa.a, options.working_dir.c_str()); rc != 0) {
            return std::unexpected(os_error("chdir action", rc));
        }
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool changed = std::any_of(options.env_changes.begin(), options.env_changes.end(), [&](const auto& c) {
            return entry.size() > c.first.size() && entry.starts_with(c.first) && entry[c.first.size()] == '=';
        });
        if (!changed) env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env_changes) {
        if (value) env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string prog = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const bool search = prog.find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, prog.c_str(), &fa.a, &attr.a, argv.data(), envp.data())
                          : ::posix_spawn(&pid, prog.c_str(), &fa.a, &attr.a, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(os_error("spawn " + prog, rc));
    child.pid_ = pid;
    return child;  // the child's pipe ends close here, so end of file reaches us
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      status_(other.status_),
      detached_(other.detached_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
    other.pid_ = -1;
    other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        finish();
        pid_ = other.pid_;
        status_ = other.status_;
        detached_ = other.detached_;
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        other.pid_ = -1;
        other.status_.reset();
    }
    return *this;
}

ChildProcess::~ChildProcess() { finish(); }

void ChildProcess::finish() {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0 && !status_ && !detached_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    status_.reset();
    detached_ = false;
}

base::Status ChildProcess::write_stdin(std::span<const std::uint8_t> bytes) {
    if (!stdin_) return base::fail(base::ErrorKind::InvalidArgument, "child stdin is not an open pipe");
    return write_all(stdin_.get(), bytes);
}

base::Status ChildProcess::write_stdin(std::string_view text) {
    return write_stdin(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

base::Result<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return base::fail(base::ErrorKind::InvalidArgument, "no child process");
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_os_error("waitpid"));
    }
    status_ = decode_wait_status(st);
    return *status_;
}

base::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return base::fail(base::ErrorKind::InvalidArgument, "no child process");
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, WNOHANG)) < 0) {
        if (errno != EINTR) return std::unexpected(last_os_error("waitpid"));
    }
    if (r == 0) return std::optional<ExitStatus>{};
    status_ = decode_wait_status(st);
    return status_;
}

base::Status ChildProcess::kill(int signal) {
    if (pid_ <= 0 || status_) return base::fail(base::ErrorKind::InvalidArgument, "child process has ended");
    if (::kill(pid_, signal) != 0) return std::unexpected(last_os_error("kill"));
    return {};
}

}  // namespace platform
