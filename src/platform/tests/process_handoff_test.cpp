/*
 * Runs two pieces against the real system: a wait for a process to end, tried on a child that is
 * first alive and then killed, and an exchange of two folders, tried on a scratch tree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "platform/child_process.hpp"
#include "platform/path_swap.hpp"
#include "platform/process_wait.hpp"
#include "test_paths.hpp"

namespace platform::process_handoff_test {
namespace {

using namespace std::chrono_literals;

TEST(ProcessWait, ReturnsWhenTheProcessEndsAndTimesOutWhileItRuns) {
    const std::string args[] = {"30"};
    auto sleeper = ChildProcess::spawn("sleep", args);
    ASSERT_TRUE(sleeper) << sleeper.error().message;
    EXPECT_EQ(wait_for_process_exit(sleeper->pid(), 20ms), false);
    ASSERT_TRUE(sleeper->kill(SIGTERM));
    // An ended child not reaped yet (a zombie) counts as ended.
    EXPECT_EQ(wait_for_process_exit(sleeper->pid(), 30s), true);
    // Reaping comes last: once the child is reaped, its pid is free and could name another
    // process.
    ASSERT_TRUE(sleeper->wait());
    EXPECT_FALSE(wait_for_process_exit(0, 1ms));
}

TEST(PathSwap, ExchangeSwapsTwoFoldersAndNeedsBoth) {
    const auto dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "path-swap");
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    // Each folder gets a different file, so after the swap the contents tell which folder is
    // which.
    std::ofstream(dir / "a" / "one") << "1";
    std::ofstream(dir / "b" / "two") << "2";
    const auto s = exchange_paths(dir / "a", dir / "b");
    if (!s && s.error().kind == base::ErrorKind::Unsupported) GTEST_SKIP() << "this file system cannot exchange";
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "two"));
    EXPECT_TRUE(std::filesystem::exists(dir / "b" / "one"));
    EXPECT_FALSE(exchange_paths(dir / "a", dir / "missing"));
    // The refused exchange must leave a as the first swap made it.
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "two"));
}

}  // namespace
}  // namespace platform::process_handoff_test
