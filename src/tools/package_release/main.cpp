// Makes a release: package, feed entry and signature (updater/release_package.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "updater/release_package.hpp"

// Turns the arguments into one command and runs either key generation or a release, mapping the
// outcome to an exit code: 2 when the arguments do not parse, 1 when the work itself fails, 0 on
// success or help.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        fmt::print("{}\n", updater::RELEASE_USAGE);
        return 0;
    }
    auto cmd = updater::parse_release_args(args);
    if (!cmd) {
        fmt::print(stderr, "package_release: {}\n", cmd.error().message);
        return 2;
    }
    // A prefix is tested for first and both ways out of this branch return, so `release` is read
    // only when no key pair was asked for.
    if (cmd->gen_key_prefix) {
        if (auto s = updater::write_key_pair(*cmd->gen_key_prefix); !s) {
            fmt::print(stderr, "package_release: {}\n", s.error().message);
            return 1;
        }
        fmt::print("package_release: wrote {0}.pem and {0}.pub\n", cmd->gen_key_prefix->string());
        return 0;
    }
    const auto log = [](std::string_view line) { fmt::print("package_release: {}\n", line); };
    if (auto made = updater::make_release(*cmd->release, log); !made) {
        fmt::print(stderr, "package_release: {}\n", made.error().message);
        return 1;
    }
    return 0;
}
