// The tests' scratch folders: a passing test leaves nothing behind, a failing one keeps its
// folder and says where it is, and a death test's child works in its parent's folders.
#include "base/tests/scratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "test_paths.hpp"

namespace base_scratch_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* OUTCOME_ENV = "TZN_SCRATCH_TEST_OUTCOME";

// Run only by the test below, as a program of its own: makes a folder, then passes or fails.
TEST(ScratchSweepChild, DISABLED_MakesAFolder) {
    const char* outcome = std::getenv(OUTCOME_ENV);
    ASSERT_NE(outcome, nullptr);
    const fs::path dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, std::string("sweep-") + outcome);
    std::ofstream(dir / "note.txt") << "kept for a look";
    std::printf("folder: %s\n", dir.c_str());
    EXPECT_STREQ(outcome, "pass");
}

// Run only by the test below: the suite's folder, named again by a test that passes, with a
// test after it that fails.
class ScratchSweepSuiteChild : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ofstream(test_scratch::fresh_folder(TZN_TEST_SCRATCH, "sweep-suite") / "note.txt") << "the suite's";
    }
};

TEST_F(ScratchSweepSuiteChild, DISABLED_NamesTheSuitesFolderAgain) {
    std::printf("folder: %s\n", test_scratch::own_folder(TZN_TEST_SCRATCH, "sweep-suite").c_str());
}

TEST_F(ScratchSweepSuiteChild, DISABLED_Fails) { ADD_FAILURE() << "as the test asks"; }

struct ChildRun {
    int status = -1;
    std::string output;
    fs::path folder;
};

ChildRun run_child(const std::string& outcome, const std::string& suite = "ScratchSweepChild") {
    const std::string command = std::string(OUTCOME_ENV) + "=" + outcome + " '" + fs::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=" + suite + ".* --gtest_also_run_disabled_tests 2>&1";
    ChildRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.output.append(buf, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::size_t at = run.output.find("folder: ");
    if (at != std::string::npos) run.folder = run.output.substr(at + 8, run.output.find('\n', at) - at - 8);
    return run;
}

TEST(ScratchSweep, APassingTestLeavesNothingAndAFailingOneKeepsItsFolderNamed) {
    const ChildRun passed = run_child("pass");
    EXPECT_EQ(passed.status, 0) << passed.output;
    ASSERT_FALSE(passed.folder.empty()) << passed.output;
    EXPECT_FALSE(fs::exists(passed.folder)) << passed.output;

    const ChildRun failed = run_child("fail");
    EXPECT_EQ(failed.status, 1) << failed.output;
    ASSERT_FALSE(failed.folder.empty()) << failed.output;
    EXPECT_TRUE(fs::exists(failed.folder / "note.txt")) << failed.output;
    EXPECT_NE(failed.output.find("ScratchSweepChild.DISABLED_MakesAFolder failed: its scratch folder is kept at " +
                                 failed.folder.string() + "\n"),
              std::string::npos)
        << failed.output;
    fs::remove_all(failed.folder);
}

// A folder its suite made stays the suite's when a test names it again: that test passing
// leaves it to the tests after it, and to a look after one of them fails.
TEST(ScratchSweep, ASuitesFolderNamedAgainByAPassingTestStaysTheSuites) {
    const ChildRun run = run_child("", "ScratchSweepSuiteChild");
    EXPECT_EQ(run.status, 1) << run.output;
    ASSERT_FALSE(run.folder.empty()) << run.output;
    EXPECT_TRUE(fs::exists(run.folder / "note.txt")) << run.output;
    EXPECT_NE(run.output.find("ScratchSweepSuiteChild failed: its scratch folder is kept at " + run.folder.string() + "\n"),
              std::string::npos)
        << run.output;
    fs::remove_all(run.folder);
}

// The child runs this test again from its start: the variable it inherits keeps the parent's name.
TEST(ScratchSweep, ADeathTestsChildNamesItsFoldersAsItsParentDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* PARENT_ENV = "TZN_SCRATCH_TEST_PARENT_FOLDER";
    ::setenv(PARENT_ENV, test_scratch::own_folder(TZN_TEST_SCRATCH, "death-child").c_str(), 0);
    EXPECT_EXIT(std::_Exit(test_scratch::own_folder(TZN_TEST_SCRATCH, "death-child") == std::getenv(PARENT_ENV) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    ::unsetenv(PARENT_ENV);
}

}  // namespace
}  // namespace base_scratch_test
