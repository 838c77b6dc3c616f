// The stop signals in a child process each: the first asks to stop, the next ends the process,
// as its signal unless the work was already done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/stop_signals.hpp"

namespace platform_stop_signals_test {

namespace {

using namespace std::chrono_literals;

std::atomic<int> stops{0};

// Ends the child with `code` when `done` does not hold within a generous deadline.
void wait_or_exit(const std::atomic<int>& count, int want, int code) {
    for (const auto end = std::chrono::steady_clock::now() + 60s; count.load() < want;
         std::this_thread::sleep_for(1ms)) {
        if (std::chrono::steady_clock::now() > end) std::_Exit(code);
    }
}

struct Case {
    const char* name;
    std::optional<int> finished_before;  // finish_stop_signals before the first signal
    std::optional<int> finished_between;  // ... between the first and the second
    std::function<bool(int)> ends;
    const char* err;  // what the child's standard error must hold
};

// The child: the defaults for the two signals (a runner may ignore them), the watcher, then
// SIGTERM and SIGHUP one after the other. It never ends by itself.
[[noreturn]] void run_child(const Case& c) {
    for (int sig : {SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    auto taken = platform::take_stop_signals(
        [](std::string_view name) {
            std::fprintf(stderr, "stop: %.*s\n", static_cast<int>(name.size()), name.data());
            stops.fetch_add(1);
        },
        [](std::string_view name) { std::fprintf(stderr, "again: %.*s\n", static_cast<int>(name.size()), name.data()); });
    if (!taken) std::_Exit(20);
    if (c.finished_before) platform::finish_stop_signals(*c.finished_before);
    ::kill(::getpid(), SIGTERM);
    if (!c.finished_before) wait_or_exit(stops, 1, 21);
    if (c.finished_between) platform::finish_stop_signals(*c.finished_between);
    ::kill(::getpid(), SIGHUP);
    std::this_thread::sleep_for(60s);
    std::_Exit(22);
}

}  // namespace

TEST(StopSignalsDeathTest, TheSecondSignalEndsTheProcessAndAFinishedRunKeepsItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exited = [](int code) { return [code](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == code; }; };
    const auto killed = [](int sig) { return [sig](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == sig; }; };
    const Case cases[] = {
        // A stop that hangs: the second signal is told of, then ends the process as it would.
        {"running", std::nullopt, std::nullopt, killed(SIGHUP), "stop: SIGTERM\nagain: SIGHUP\n"},
        // The work is done before the second: the status is the work's, not the signal's.
        {"finished then", std::nullopt, 0, exited(0), "stop: SIGTERM\n$"},
        {"finished with a failure", std::nullopt, 1, exited(1), "stop: SIGTERM\n$"},
        // Done before any signal: the first already ends it, without a stop request.
        {"finished first", 0, std::nullopt, exited(0), "^$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(run_child(c), c.ends, c.err);
    }
}

}  // namespace platform_stop_signals_test
