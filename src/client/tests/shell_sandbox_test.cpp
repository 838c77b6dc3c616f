// A test's scratch folders are gone once it has ended, so runs leave nothing in the shared
// temporary folder.
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "client/shell/testing/shell_sandbox.hpp"
#include "test_paths.hpp"

namespace client_shell_sandbox_test {

namespace {

namespace fs = std::filesystem;

// What the first case made, for the second to look for.
std::vector<fs::path>& made() {
    static std::vector<fs::path> paths;
    return paths;
}

}  // namespace

TEST(ShellSandbox, AFolderWithFilesInItLastsUntilItsTestEnds) {
    const fs::path dir = client::shell::testing::sandbox();
    fs::create_directories(dir / "worlds" / "one");
    std::ofstream(dir / "worlds" / "one" / "level.dat") << "x";
    const fs::path other = fs::path(TZN_TEST_SCRATCH) / ("shell-sandbox-other-" + std::to_string(::getpid()));
    fs::create_directories(other);
    client::shell::testing::remove_after_test(other);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_directory(other));
    made() = {dir, other};
}

TEST(ShellSandbox, TheFoldersOfAnEndedTestAreGone) {
    if (made().empty()) GTEST_SKIP() << "the case that makes the folders did not run first";
    for (const auto& p : made()) EXPECT_FALSE(fs::exists(p)) << p;
}

}  // namespace client_shell_sandbox_test
