#pragma once
// A fresh folder of the test's own, unique to this process (several worktrees test at once).
#include <filesystem>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace updater::test_support {

inline std::filesystem::path scratch(std::string_view name) {
    const auto dir = std::filesystem::path(TZN_TEST_SCRATCH) / fmt::format("{}-{}", name, ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace updater::test_support
