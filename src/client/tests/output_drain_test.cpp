// The session harness reads a child's output on its own thread: a child that writes far more
// than a pipe holds runs to its end while the test reads nothing, and what it left in its pipes
// is read once the harness settles the drain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/waits.hpp"
#include "client/tests/session_server.hpp"
#include "platform/child_process.hpp"

namespace client_output_drain_test {

namespace {

TEST(OutputDrain, AChildThatWritesMoreThanAPipeHoldsIsNeverBlocked) {
    platform::SpawnOptions o;
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Pipe;
    // 1 MB on standard error, then a last line on standard output: a pipe holds 64 KB.
    const std::vector<std::string> args{"-c", "head -c 1048576 /dev/zero | tr '\\0' x >&2; echo done"};
    auto child = platform::ChildProcess::spawn("/bin/sh", args, o);
    ASSERT_TRUE(child) << child.error().message;
    session_test::OutputDrain drain;
    drain.start(child->stdout_fd(), child->stderr_fd());
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        auto s = child->try_wait();
        ASSERT_TRUE(s) << s.error().message;
        ended = s->has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ended) << "the child blocked on a full pipe";
    // The drain's thread reads what the child left in its pipes.
    const auto read_by = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while ((drain.out() != "done\n" || drain.err().size() < 1048576) && std::chrono::steady_clock::now() < read_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drain.stop();
    EXPECT_EQ(drain.out(), "done\n");
    EXPECT_EQ(drain.err(), std::string(1048576, 'x'));
}

// What a child left in its pipes before it ended is read by the time settle() returns, so a test
// that reads the output right after the exit sees all of it, however late the thread runs.
TEST(OutputDrain, SettleReturnsOnceWhatThePipesHeldIsRead) {
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const std::string line = "error: --volume 7: expected 0..1\n";
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += line;
    ASSERT_EQ(::write(err[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(::write(out[1], "done\n", 5), 5);
    session_test::OutputDrain drain;
    drain.start(out[0], err[0]);
    drain.settle();
    EXPECT_EQ(drain.err(), lines);
    EXPECT_EQ(drain.out(), "done\n");
    // The write ends stay open, as a client started again would hold them: a second ask still
    // answers.
    ASSERT_EQ(::write(out[1], "again\n", 6), 6);
    drain.settle();
    EXPECT_EQ(drain.out(), "done\nagain\n");
    drain.stop();
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
}

}  // namespace

}  // namespace client_output_drain_test
