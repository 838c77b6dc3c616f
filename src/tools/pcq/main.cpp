// The capture queue's stand-in for tests: writes one ticket into state.json, keeps its
// heartbeat fresh and can hold slots of the machine lock file, until its standard input ends.
// The real queue tool is not part of this repository; WORKFLOW.md beside this file is the layout.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_write.hpp"
#include "platform/byte_locks.hpp"
#include "platform/fd.hpp"

namespace {

// Plays the queue's part towards a process that starts it: parses the options, takes the lock
// slots, writes the first ticket, then prints "ready" and rewrites the ticket until standard input
// ends. The order matters, since a parent that waits for "ready" may look at the locks and the
// ticket at once. The descriptors in `held` live as long as main, so the slots stay taken for the
// whole run.
constexpr std::string_view USAGE =
    "usage: pcq_stand_in --state FILE --key KEY --run-id ID --target-pid PID [--hold N] [--hb-age S]\n"
    "  Writes the ticket KEY (kind measure, state run) naming the bridge client PID and its run id\n"
    "  into FILE, beats its heartbeat (now - S seconds) every 500 ms, holds N slots (1..16) of\n"
    "  the machine lock file in the temporary folder (made when missing), prints \"ready\" and\n"
    "  runs until its standard input ends.\n";

// Ends the process with status 2, for failures to take a slot as well as for bad options. Passing
// USAGE.data() to %s relies on USAGE viewing a whole literal, which ends in a null.
[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "pcq_stand_in: %s\n%s", why.c_str(), USAGE.data());
    std::exit(2);
}

double now_s() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string state, key, run_id, target_pid;
    int hold = 0;
    double hb_age = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help") {
            std::fputs(USAGE.data(), stdout);
            return 0;
        }
        if (i + 1 >= argc) usage_error(std::string(a) + " needs a value");
        const std::string v = argv[++i];
        if (a == "--state") state = v;
        else if (a == "--key") key = v;
        else if (a == "--run-id") run_id = v;
        else if (a == "--target-pid") target_pid = v;
        else if (a == "--hold") hold = std::atoi(v.c_str());
        else if (a == "--hb-age") hb_age = std::atof(v.c_str());
        else usage_error("unknown option " + std::string(a));
    }
    // An option given with an empty value counts as missing.
    if (state.empty() || key.empty() || run_id.empty() || target_pid.empty()) usage_error("missing option");
    if (hold < 0 || hold > 16) usage_error("--hold: 0..16");

    std::vector<platform::UniqueFd> held;
    if (hold > 0) {
        const auto lock = std::filesystem::temp_directory_path() / "terravell-zint-machine.lock";
        // Without O_EXCL or O_TRUNC an existing lock file is opened as it stands; 0600 applies
        // only when this call creates it. O_NOFOLLOW makes the open fail on a symbolic link.
        platform::UniqueFd made(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made) usage_error("cannot make " + lock.string());
        // Slots count from 1, so --hold 3 asks for 1, 2 and 3, each through its own descriptor.
        // One that cannot be had ends the program before "ready".
        for (int slot = 1; slot <= hold; ++slot) {
            auto fd = platform::open_existing_lock_file(lock);
            if (!fd) usage_error(fd.error().message);
            auto locked = platform::try_lock_byte(fd->get(), static_cast<std::uint64_t>(slot));
            if (!locked || !*locked) usage_error(fmt::format("slot {} is held already", slot));
            held.push_back(std::move(*fd));
        }
    }
    std::filesystem::create_directories(std::filesystem::path(state).parent_path());
    // Rewrites the complete file with this single ticket. The age is subtracted at each beat: with
    // --hb-age 60 the stamp stays 60 s behind the clock however long the program runs.
    const auto beat = [&] {
        const std::string text = fmt::format(
            R"({{"tickets":{{"{}":{{"kind":"measure","state":"run","bridge_target_pid":{},"bridge_run_id":"{}","hb":{:.3f},"pid":{}}}}}}})",
            key, target_pid, run_id, now_s() - hb_age, ::getpid());
        if (auto ok = platform::atomic_write(state, text, platform::Durability::Fast); !ok) {
            std::fprintf(stderr, "pcq_stand_in: %s\n", ok.error().message.c_str());
        }
    };
    beat();
    std::fputs("ready\n", stdout);
    // A piped stdout is buffered in full, so without the flush the reader would wait for "ready"
    // in vain.
    std::fflush(stdout);
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int n = ::poll(&in, 1, 500);
        if (n > 0) {
            char buffer[256];
            // Bytes that arrive are thrown away and merely bring the next beat forward. A closed
            // pipe also wakes poll, and the read then returns 0, which is the normal way out.
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return 0;
        }
        beat();
    }
}
