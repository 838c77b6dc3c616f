// The update program: applies a downloaded package after the game has exited (installer.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/stop_signals.hpp"
#include "updater/installer.hpp"

namespace {

// The program writes to the game's output, which may be gone by now (a closed terminal, a
// reader that ended with the game, a full disk): a line that cannot be written is dropped, so
// the install still runs, the failure is still left beside the package and the game still
// starts again. fmt's own print would throw on such a write and end the program.
void say(std::FILE* to, std::string_view line) {
    const std::string text = fmt::format("{}\n", line);
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
    // A started program gets the default SIGPIPE back, which a write to a pipe whose reader has
    // gone would end this one with.
    if (auto ignored = platform::ignore_broken_pipes(); !ignored)
        say(stderr, "update: warning: a closed output pipe ends the update: " + ignored.error().message);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        say(stdout, updater::INSTALL_USAGE);
        return 0;
    }
    auto request = updater::parse_install_args(args);
    if (!request) {
        say(stderr, "update: " + request.error().message);
        return 2;
    }
    const auto log = [](std::string_view line) { say(stderr, line); };
    if (auto s = updater::run_install(*request, log); !s) {
        say(stderr, "update: " + s.error().message);
        return 1;
    }
    return 0;
}
