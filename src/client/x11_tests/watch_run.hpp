#pragma once
// A watch's window run: its own emptied folder under the tests' scratch root with the light
// settings (gone once the test passes, kept after a failure), and the client arguments every
// watch run shares (a small window, the costly passes off), so a test names only what its watch
// needs.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/tests/x11_tools.hpp"
#include "test_paths.hpp"

namespace x11_test {

class WatchRun {
public:
    explicit WatchRun(const std::string& tag) : name_(tag + "-" + std::to_string(::getpid())),
                                                 dir_(fresh_run_dir(test_scratch::own_folder(TZN_TEST_SCRATCH, tag))) {}
    WatchRun(const WatchRun&) = delete;
    WatchRun& operator=(const WatchRun&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& dir() const { return dir_; }

    // The client's arguments: the shared ones, then `extra`.
    std::vector<std::string> client_args(const std::string& address, const std::vector<std::string>& extra,
                                         const std::string& resolution = "320x180") const {
        std::vector<std::string> args{"--connect", address, "--name", "watch", "--settings",
                                      (dir_ / "settings.json").string(), "--resolution", resolution, "--disable",
                                      "shadows,lod,foliage,clouds"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

private:
    std::string name_;
    std::filesystem::path dir_;
};

}  // namespace x11_test
