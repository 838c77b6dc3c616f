// The main of the test programs that drive a GL driver. Under the sanitizers the leak check
// normally runs at exit, while the driver's and the game's worker threads are still winding
// down, and its tracer can then fault on a thread that is halfway gone ("Tracer caught signal
// 11"), failing a run whose tests all passed. Here the check runs once the threads have
// settled; a check that has run once is not repeated at exit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

[[maybe_unused]] int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
}

// Until the process's thread count holds for 300 ms, at most 10 s: a thread still being started
// or torn down has changed it within that time.
[[maybe_unused]] void settle_threads() {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(10);
    int last = thread_count();
    auto held_since = steady_clock::now();
    while (steady_clock::now() < deadline && steady_clock::now() - held_since < milliseconds(300)) {
        std::this_thread::sleep_for(milliseconds(20));
        const int now = thread_count();
        if (now != last) {
            last = now;
            held_since = steady_clock::now();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    settle_threads();
    __lsan_do_leak_check();
#endif
    return status;
}
