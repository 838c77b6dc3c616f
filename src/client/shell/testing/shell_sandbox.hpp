#pragma once
// A fresh folder per test and process in the build's scratch folder, so tests that run at once
// never share files. It is removed once its test has passed and kept after a failure.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "test_paths.hpp"

namespace client::shell::testing {

// Removes `dir` and all it holds once the running test has passed.
inline void remove_after_test(const std::filesystem::path& dir) { test_scratch::removed_after_passing(dir); }

inline std::filesystem::path sandbox() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return test_scratch::fresh_folder(TZN_TEST_SCRATCH,
                                      std::string("shell-") + info->test_suite_name() + "-" + info->name());
}

}  // namespace client::shell::testing
