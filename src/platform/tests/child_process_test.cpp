/*
 * Runs real programs, mostly short /bin/sh scripts, as child processes and checks their streams,
 * statuses, environment, descriptors and end of life. Tests usually start a script through one
 * helper, assert that it started, read its output to end of file, and only then wait. That order
 * matters: a child blocked on a full pipe would never end, and a wait before the read would hang.
 * An expected status pairs a kind with a code, which is the exit code or the signal number. Some
 * tests change process-wide state, such as the SIGCHLD action, and undo it at the end.
 */
#include "platform/child_process.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace platform_child_process_test {

namespace {

using platform::ChildProcess;
using platform::ExitStatus;
using platform::Stdio;

// The script travels as one argument after -c, so only the shell splits and expands it. A failed
// start comes back in the Result, so callers assert on that before touching the child.
base::Result<ChildProcess> sh(const std::string& script, platform::SpawnOptions options = {}) {
    const std::vector<std::string> args{"-c", script};
    return ChildProcess::spawn("/bin/sh", args, options);
}

// The order is standard input, output, error, as in the brace lists further down.
const platform::SpawnOptions ALL_PIPES{Stdio::Pipe, Stdio::Pipe, Stdio::Pipe};

TEST(ChildProcess, ReadsStdoutAndStderrSeparately) {
    auto child = sh("echo hello; echo oops >&2; printf 'no newline'", ALL_PIPES);
    ASSERT_TRUE(child) << child.error().message;
    // Standard error on its own thread, as a log forwarder would.
    std::string err;
    // The closure owns the taken descriptor, and err may be read only after the join. Draining
    // both pipes at once keeps the child from blocking on one while we wait for the end of the
    // other.
    std::thread reader([fd = child->take_stderr(), &err]() mutable { err = platform::read_to_end(fd.get()).value(); });
    EXPECT_EQ(platform::read_to_end(child->stdout_fd()).value(), "hello\nno newline");
    reader.join();
    EXPECT_EQ(err, "oops\n");
    // Once taken, the stream no longer belongs to the handle, which then reports -1.
    EXPECT_EQ(child->stderr_fd(), -1);
    EXPECT_EQ(child->wait().value(), (ExitStatus{ExitStatus::Kind::Exited, 0}));
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
    struct Case {
        const char* script;
        ExitStatus want;
    };
    // $$ is the shell's own pid, so each kill hits the very process waited for. Were SIGPIPE still
    // ignored, the last script would run on and exit with 7.
    const Case cases[] = {
        {"exit 0", {ExitStatus::Kind::Exited, 0}},
        {"exit 1", {ExitStatus::Kind::Exited, 1}},
        {"exit 3", {ExitStatus::Kind::Exited, 3}},
        {"exit 255", {ExitStatus::Kind::Exited, 255}},
        {"kill -TERM $$", {ExitStatus::Kind::Signaled, SIGTERM}},
        {"kill -KILL $$", {ExitStatus::Kind::Signaled, SIGKILL}},
        // We ignore SIGPIPE; the child must not inherit that (an ignored signal
        // survives exec and a shell can never undo it).
        {"kill -PIPE $$; exit 7", {ExitStatus::Kind::Signaled, SIGPIPE}},
    };
    for (const auto& c : cases) {
        auto child = sh(c.script);
        ASSERT_TRUE(child) << child.error().message;
        const auto status = child->wait();
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(*status, c.want) << c.script;
        EXPECT_EQ(status->success(), c.want.code == 0 && c.want.kind == ExitStatus::Kind::Exited);
        // The kernel hands out a status once, so the repeat has to come from the handle.
        EXPECT_EQ(child->wait().value(), c.want) << "a second wait repeats the status";
    }
}

// A launcher that ignored SIGCHLD, or set SA_NOCLDWAIT, hands that on across exec: the kernel
// then reaps our children itself and no wait could tell how, or whether, one ended.
TEST(ChildProcess, StatusesSurviveALauncherThatIgnoredChildren) {
    // Put back whatever happens, so the tests after this one wait for their children as usual.
    struct Restore {
        struct sigaction before {};
        // A null new action changes nothing and only fetches the current one.
        Restore() { ::sigaction(SIGCHLD, nullptr, &before); }
        ~Restore() { ::sigaction(SIGCHLD, &before, nullptr); }
    } restore;
    struct Case {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    // On Linux either one is enough to lose statuses: ignoring the signal, or the flag with the
    // default action.
    const Case cases[] = {{"SIG_IGN", SIG_IGN, 0}, {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT}};
    for (const auto& c : cases) {
        struct sigaction inherited {};
        inherited.sa_handler = c.handler;
        inherited.sa_flags = c.flags;
        sigemptyset(&inherited.sa_mask);
        ASSERT_EQ(::sigaction(SIGCHLD, &inherited, nullptr), 0);
        // Two children per setting, so that the blocking wait and the polling one are each tried
        // under it.
        auto waited = sh("exit 3");
        auto polled = sh("exit 4");
        ASSERT_TRUE(waited && polled) << c.name;
        const auto status = waited->wait();
        ASSERT_TRUE(status) << c.name << ": " << status.error().message;
        EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 3})) << c.name;
        std::optional<ExitStatus> seen;
        // An empty result means still running. The deadline turns a child whose end is never seen
        // into a failed comparison below, not an endless loop.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !seen && std::chrono::steady_clock::now() < until;) {
            auto s = polled->try_wait();
            ASSERT_TRUE(s) << c.name << ": " << s.error().message;
            seen = *s;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(seen, (ExitStatus{ExitStatus::Kind::Exited, 4})) << c.name;
    }
}

TEST(ChildProcess, StdinRoundTripsThroughCat) {
    auto child = ChildProcess::spawn("cat", {}, {Stdio::Pipe, Stdio::Pipe, Stdio::Inherit});
    ASSERT_TRUE(child) << child.error().message;
    std::string big(200000, 'x');  // more than a pipe holds: needs a concurrent reader
    big += "\nend\n";
    std::string got;
    // Without this reader cat would block on its full output, stop reading its input, and leave
    // write_stdin stuck.
    std::thread reader([&] { got = platform::read_to_end(child->stdout_fd()).value(); });
    ASSERT_TRUE(child->write_stdin(big));
    // Must come before the join: cat ends only at the end of its input, and the reader only when
    // cat's output closes.
    child->close_stdin();
    reader.join();
    EXPECT_EQ(got, big);
    EXPECT_TRUE(child->wait().value().success());
    EXPECT_FALSE(child->write_stdin("late")) << "stdin is closed";
}

TEST(ChildProcess, WriteToAChildThatLeftIsAnErrorNotOurDeath) {
    auto child = sh("exit 0", {.stdin_mode = Stdio::Pipe});
    ASSERT_TRUE(child);
    // Waiting first makes sure the reading end is gone; otherwise the bytes might still land in
    // the pipe's buffer.
    ASSERT_TRUE(child->wait());
    const auto r = child->write_stdin(std::string(100000, 'y'));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Broken pipe"), std::string::npos) << r.error().message;
}

TEST(ChildProcess, TryWaitAndNonBlockingReads) {
    auto child = sh("read line; echo \"got $line\"; exit 4", {Stdio::Pipe, Stdio::Pipe, Stdio::Inherit});
    ASSERT_TRUE(child);
    ASSERT_TRUE(platform::set_nonblocking(child->stdout_fd(), true));

    // The script is held in its read, so it can neither have ended nor have printed anything yet.
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    EXPECT_FALSE(platform::wait_readable(child->stdout_fd(), std::chrono::milliseconds(0)).value());
    std::uint8_t buf[64];
    // An open but empty pipe must give Busy, which a caller can tell from end of file.
    const auto early = platform::read_some(child->stdout_fd(), buf);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind, base::ErrorKind::Busy);

    ASSERT_TRUE(child->write_stdin("ping\n"));
    ASSERT_TRUE(platform::wait_readable(child->stdout_fd(), std::chrono::seconds(30)).value());
    // Readable means that some bytes came, not that the child has closed its end. Blocking mode
    // lets the read wait for that.
    ASSERT_TRUE(platform::set_nonblocking(child->stdout_fd(), false));
    EXPECT_EQ(platform::read_to_end(child->stdout_fd()).value(), "got ping\n");
    EXPECT_EQ(child->wait().value(), (ExitStatus{ExitStatus::Kind::Exited, 4}));
    EXPECT_EQ(child->try_wait().value(), (ExitStatus{ExitStatus::Kind::Exited, 4}));
}

TEST(ChildProcess, KillEndsAChildAndIsRefusedAfterReaping) {
    // We hold the writing end and send nothing, so the read blocks and the child is surely alive
    // when the signal is sent.
    auto child = sh("read never", {.stdin_mode = Stdio::Pipe});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->kill(SIGTERM));
    EXPECT_EQ(child->wait().value(), (ExitStatus{ExitStatus::Kind::Signaled, SIGTERM}));
    // After reaping, the kernel may give the pid to another process, so a late signal could hit a
    // stranger.
    EXPECT_FALSE(child->kill());
}

TEST(ChildProcess, NullStreams) {
    // The null input ends at once, so read fails and "eof" is printed. Only the first "hidden"
    // reaches the pipe.
    auto child = sh("read x || echo eof; echo hidden; echo hidden >&2", {Stdio::Null, Stdio::Pipe, Stdio::Null});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->stdin_fd(), -1);
    EXPECT_EQ(platform::read_to_end(child->stdout_fd()).value(), "eof\nhidden\n");
    EXPECT_TRUE(child->wait().value().success());
}

TEST(ChildProcess, DroppingTheHandleKillsAndReaps) {
    pid_t pid = -1;
    {
        auto child = sh("read never", {.stdin_mode = Stdio::Pipe, .stdout_mode = Stdio::Null});
        ASSERT_TRUE(child);
        pid = child->pid();
        ASSERT_GT(pid, 0);
        // Two handles now leave the block, the moved one first. The child must survive the move
        // and be ended once.
        ChildProcess moved = std::move(*child);
        EXPECT_EQ(moved.pid(), pid);
    }
    // Reaped: not even a zombie is left under that pid.
    errno = 0;
    // Signal 0 only asks whether the pid exists. A zombie would still answer 0, so ESRCH proves
    // the reaping.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, MissingProgramIsAnError) {
    // One path with a slash and one bare name. Both must fail in spawn itself, not as the exit
    // status of a started child.
    for (const char* program : {"/nonexistent/tzn-no-such-program", "tzn-no-such-program-in-path"}) {
        const auto r = ChildProcess::spawn(program, {});
        ASSERT_FALSE(r) << program;
        EXPECT_EQ(r.error().kind, base::ErrorKind::NotFound) << r.error().message;
    }
}

}  // namespace

namespace {

TEST(ChildProcess, RunsInTheGivenFolderWithTheGivenEnvironment) {
    // Set here first, so that its absence in the child proves a removal.
    ASSERT_EQ(::setenv("TZN_SPAWN_GONE", "here", 1), 0);
    platform::SpawnOptions o = ALL_PIPES;
    o.working_dir = "/";
    o.env_changes = {{"TZN_SPAWN_SET", "a b"}, {"TZN_SPAWN_GONE", std::nullopt}};
    // ${X-unset} prints "unset" only for a variable that is absent, not for an empty one. The HOME
    // part shows that the rest of the environment is still inherited.
    auto child = sh("pwd; echo \"[$TZN_SPAWN_SET][${TZN_SPAWN_GONE-unset}][${HOME:+home}]\"", o);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(platform::read_to_end(child->stdout_fd()).value(), "/\n[a b][unset][home]\n");
    EXPECT_TRUE(child->wait().value().success());
    ::unsetenv("TZN_SPAWN_GONE");
}

}  // namespace

TEST(ChildProcess, AStreamGoesToAGivenDescriptorWhichStaysCloseOnExec) {
    const auto path = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "child-fd") / "child-fd.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    platform::SpawnOptions o;
    o.stderr_mode = Stdio::Fd;
    o.stderr_fd = fd;
    o.stdout_mode = Stdio::Pipe;
    // The child holds the log on 2 and on no other descriptor.
    auto child = sh("echo to-log >&2; for f in /proc/$$/fd/*; do readlink $f; done | grep -c child-fd-", o);
    ::close(fd);
    ASSERT_TRUE(child) << child.error().message;
    const std::string fds = platform::read_to_end(child->stdout_fd()).value();
    EXPECT_TRUE(child->wait().value().success());
    EXPECT_EQ(platform::read_file(path, 1024).value(), "to-log\n");
    // A second descriptor left open on the log would make the count 2.
    EXPECT_EQ(std::stoi(fds), 1);

    // Fd mode without a descriptor to go with it has to be refused.
    platform::SpawnOptions missing;
    missing.stderr_mode = Stdio::Fd;
    EXPECT_FALSE(sh("true", missing));
}

TEST(ChildProcess, DescriptorsOpenedWithoutCloseOnExecStayHere) {
    const int plain = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the child's own streams and would be open there anyway.
    ASSERT_GE(plain, 3);
    platform::SpawnOptions o;
    o.stdout_mode = Stdio::Pipe;
    auto child = sh("test -e /proc/self/fd/" + std::to_string(plain) + " && echo held || echo closed", o);
    ASSERT_TRUE(child) << child.error().message;
    const std::string seen = platform::read_to_end(child->stdout_fd()).value();
    EXPECT_TRUE(child->wait().value().success());
    ::close(plain);
    EXPECT_EQ(seen, "closed\n");
}

TEST(ChildProcess, ADetachedChildOutlivesItsHandle) {
    pid_t pid = 0;
    {
        auto child = sh("sleep 1", {Stdio::Null, Stdio::Null, Stdio::Null});
        ASSERT_TRUE(child);
        pid = child->pid();
        // Without this the end of the block would kill and reap the child.
        child->detach();
    }
    EXPECT_EQ(::kill(pid, 0), 0);  // still there, not killed
    int st = 0;
    // Detached, it is still our child, so the test reaps it itself. A normal exit, not a signal,
    // shows that nothing killed it.
    EXPECT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
}

}  // namespace platform_child_process_test
