#pragma once
// A fresh folder of the test's own, unique to this process (several worktrees test at once),
// and whole-file reads for checking what was written there.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "test_paths.hpp"

namespace updater::test_support {

inline std::filesystem::path scratch(std::string_view name) {
    const auto dir = std::filesystem::path(TZN_TEST_SCRATCH) / fmt::format("{}-{}", name, ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace updater::test_support
