// The stop signals in a child process each: the first asks to stop, the next one that is no
// hang-up ends the process, as its signal unless the work was already done.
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
#include <vector>

#include "platform/stop_signals.hpp"

namespace platform_stop_signals_test {

namespace {

using namespace std::chrono_literals;

std::atomic<int> stops{0};

// Ends the child with `code` when `count` has not reached `want` within a generous deadline.
void wait_or_exit(const std::atomic<int>& count, int want, int code) {
    for (const auto end = std::chrono::steady_clock::now() + 60s; count.load() < want;
         std::this_thread::sleep_for(1ms)) {
        if (std::chrono::steady_clock::now() > end) std::_Exit(code);
    }
}

// One step of a child's script: finish the work first when `finish` is set, send `signal`,
// then wait until `on_stop` has been called `stops` times in all.
struct Step {
    std::optional<int> finish;
    int signal;
    int stops;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::function<bool(int)> ends;
    const char* err;  // what the child's standard error must hold
};

// The child: the defaults for the signals (a runner may ignore them), the watcher, then the
// script. It never ends by itself.
[[noreturn]] void run_child(const Case& c) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    auto taken = platform::take_stop_signals(
        [](std::string_view name) {
            std::fprintf(stderr, "stop: %.*s\n", static_cast<int>(name.size()), name.data());
            stops.fetch_add(1);
        },
        [](std::string_view name) { std::fprintf(stderr, "again: %.*s\n", static_cast<int>(name.size()), name.data()); });
    if (!taken) std::_Exit(20);
    for (const Step& step : c.steps) {
        if (step.finish) platform::finish_stop_signals(*step.finish);
        ::kill(::getpid(), step.signal);
        wait_or_exit(stops, step.stops, 21);
    }
    std::this_thread::sleep_for(60s);
    std::_Exit(22);
}

}  // namespace

TEST(StopSignalsDeathTest, ASecondSignalEndsTheProcessAHangUpNeverDoesAndAFinishedRunKeepsItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exited = [](int code) { return [code](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == code; }; };
    const auto killed = [](int sig) { return [sig](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == sig; }; };
    const Case cases[] = {
        // A stop that hangs: the second signal is told of, then ends the process as it would.
        {"running", {{std::nullopt, SIGHUP, 1}, {std::nullopt, SIGTERM, 1}}, killed(SIGTERM),
         "stop: SIGHUP\nagain: SIGTERM\n"},
        {"twice the same", {{std::nullopt, SIGINT, 1}, {std::nullopt, SIGINT, 1}}, killed(SIGINT),
         "stop: SIGINT\nagain: SIGINT\n"},
        // The work is done before the second: the status is the work's, not the signal's.
        {"finished then", {{std::nullopt, SIGTERM, 1}, {0, SIGINT, 1}}, exited(0), "stop: SIGTERM\n$"},
        {"finished with a failure", {{std::nullopt, SIGTERM, 1}, {1, SIGINT, 1}}, exited(1), "stop: SIGTERM\n$"},
        // Done before any signal: the first already ends it, without a stop request.
        {"finished first", {{0, SIGTERM, 0}}, exited(0), "^$"},
        // A closed terminal hangs up twice, and after a Ctrl-C once: each only asks to stop.
        {"hung up twice", {{std::nullopt, SIGHUP, 1}, {std::nullopt, SIGHUP, 2}, {0, SIGTERM, 2}}, exited(0),
         "stop: SIGHUP\nstop: SIGHUP\n$"},
        {"interrupted, then hung up", {{std::nullopt, SIGINT, 1}, {std::nullopt, SIGHUP, 2}, {0, SIGTERM, 2}},
         exited(0), "stop: SIGINT\nstop: SIGHUP\n$"},
        {"hung up, then interrupted", {{std::nullopt, SIGHUP, 1}, {std::nullopt, SIGHUP, 2}, {std::nullopt, SIGINT, 2}},
         killed(SIGINT), "stop: SIGHUP\nstop: SIGHUP\nagain: SIGINT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(run_child(c), c.ends, c.err);
    }
}

}  // namespace platform_stop_signals_test
