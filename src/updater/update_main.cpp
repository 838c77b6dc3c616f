// The update program: applies a downloaded package after the game has exited (installer.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "updater/installer.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        fmt::print("{}\n", updater::INSTALL_USAGE);
        return 0;
    }
    auto request = updater::parse_install_args(args);
    if (!request) {
        fmt::print(stderr, "update: {}\n", request.error().message);
        return 2;
    }
    const auto log = [](std::string_view line) {
        fmt::print(stderr, "{}\n", line);
        std::fflush(stderr);
    };
    if (auto s = updater::run_install(*request, log); !s) {
        fmt::print(stderr, "update: {}\n", s.error().message);
        return 1;
    }
    return 0;
}
