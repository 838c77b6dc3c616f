#include "platform/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/thread_name.hpp"

namespace platform {

namespace {

struct Taken {
    int signal;
    std::string_view name;
};

constexpr std::array<Taken, 3> TAKEN = {{{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}};

std::string_view signal_name(int signal) {
    for (const Taken& t : TAKEN)
        if (t.signal == signal) return t.name;
    return "signal";
}

// Ends the process as `signal` would have had it not been taken.
[[noreturn]] void die_of(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached: the default action ends the process
}

// -1 while the work runs, then the status a later signal ends the process with.
std::atomic<int> finished_code{-1};

[[noreturn]] void exit_finished(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void watch(sigset_t set, const std::function<void(std::string_view)>& on_stop,
           const std::function<void(std::string_view)>& on_again) {
    (void)set_thread_name("stop signals");  // a nameless thread works as well
    int signal = 0;
    if (::sigwait(&set, &signal) != 0) return;
    if (const int code = finished_code.load(); code >= 0) exit_finished(code);
    on_stop(signal_name(signal));
    // A hang-up only ever asks to stop: a closed terminal sends one from its shell and another
    // from the system as the shell ends, and a Ctrl-C just before the window closes is
    // followed by one too.
    for (;;) {
        if (::sigwait(&set, &signal) != 0) return;
        if (const int code = finished_code.load(); code >= 0) exit_finished(code);
        if (signal != SIGHUP) break;
        on_stop(signal_name(signal));
    }
    on_again(signal_name(signal));
    // The run may have finished while `on_again` ran.
    if (const int code = finished_code.load(); code >= 0) exit_finished(code);
    die_of(signal);
}

}  // namespace

base::Status take_stop_signals(std::function<void(std::string_view)> on_stop,
                               std::function<void(std::string_view)> on_again) {
    sigset_t set;
    sigemptyset(&set);
    bool any = false;
    for (const Taken& t : TAKEN) {
        struct sigaction now {};
        if (::sigaction(t.signal, nullptr, &now) != 0) return std::unexpected(last_os_error("sigaction"));
        if (now.sa_handler == SIG_IGN) continue;
        sigaddset(&set, t.signal);
        any = true;
    }
    if (!any) return {};
    sigset_t before;
    if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, &before); rc != 0)
        return std::unexpected(os_error("pthread_sigmask", rc));
    try {
        std::thread([set, stop = std::move(on_stop), again = std::move(on_again)] { watch(set, stop, again); }).detach();
    } catch (const std::system_error& e) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return base::fail(base::ErrorKind::Io, std::string("cannot start the signal thread: ") + e.what());
    }
    return {};
}

void finish_stop_signals(int code) { finished_code.store(code < 0 ? 1 : code); }

base::Status ignore_broken_pipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return std::unexpected(last_os_error("sigaction SIGPIPE"));
    return {};
}

}  // namespace platform
