#pragma once
// A fresh folder per test and process, so tests that run at once never share files. It is
// removed once its test has ended, passed or failed: the temporary folder is shared, and one
// folder per test and run would pile up there.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace client::shell::testing {

namespace detail {

class SandboxSweeper : public ::testing::EmptyTestEventListener {
public:
    void add(std::filesystem::path dir) { dirs_.push_back(std::move(dir)); }

    void OnTestEnd(const ::testing::TestInfo& info) override {
        for (const auto& dir : dirs_) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            // The test's result is already decided: say so where the run's log shows it.
            if (ec) std::fprintf(stderr, "%s.%s: could not remove %s: %s\n", info.test_suite_name(), info.name(),
                                 dir.c_str(), ec.message().c_str());
        }
        dirs_.clear();
    }

private:
    std::vector<std::filesystem::path> dirs_;
};

// One per program, appended on first use; GoogleTest owns and deletes it.
inline SandboxSweeper& sweeper() {
    static SandboxSweeper* const s = [] {
        auto* made = new SandboxSweeper;
        ::testing::UnitTest::GetInstance()->listeners().Append(made);
        return made;
    }();
    return *s;
}

}  // namespace detail

// Removes `dir` and all it holds once the running test ends.
inline void remove_after_test(std::filesystem::path dir) { detail::sweeper().add(std::move(dir)); }

inline std::filesystem::path sandbox() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) /
        (std::string("shell-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    remove_after_test(dir);
    return dir;
}

}  // namespace client::shell::testing
