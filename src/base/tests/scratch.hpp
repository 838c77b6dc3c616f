#pragma once
// Scratch folders that no other test process shares.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_scratch {

// `root`/`name`-<pid>: ctest runs every test in a process of its own, several tests of one
// fixture at once, so a fixed name would be written and removed by them all together.
inline std::filesystem::path own_folder(const std::filesystem::path& root, std::string_view name) {
    return root / (std::string(name) + "-" + std::to_string(::getpid()));
}

}  // namespace test_scratch
