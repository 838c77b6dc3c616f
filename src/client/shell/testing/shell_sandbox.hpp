#pragma once
// A fresh folder per test and process, so tests that run at once never share files.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace client::shell::testing {

inline std::filesystem::path sandbox() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) /
        (std::string("shell-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace client::shell::testing
