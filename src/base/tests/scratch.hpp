#pragma once
// Scratch folders that no other test process shares, and that no passing test leaves behind.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace test_scratch {

// The pid of the program ctest started. A threadsafe death test runs the program again in a
// child, which then names its folders as its parent does instead of leaving a set of its own
// behind when it dies.
inline long run_pid() {
    return GTEST_FLAG_GET(internal_run_death_test).empty() ? static_cast<long>(::getpid())
                                                           : static_cast<long>(::getppid());
}

namespace detail {

// Removes the folders handed to it once their test has passed, or their suite or the whole
// program for those made outside a test; after a failure it keeps them and prints where they are.
class Sweeper : public ::testing::EmptyTestEventListener {
public:
    void add(std::filesystem::path dir) {
        const auto* unit = ::testing::UnitTest::GetInstance();
        const std::size_t scope = unit->current_test_info() != nullptr ? 0 : unit->current_test_suite() != nullptr ? 1 : 2;
        // A folder its suite or the program named stays theirs when a test names it again: the
        // tests after that one may still use it, and it is kept when one of them fails.
        for (std::size_t wider = scope; wider < 3; ++wider)
            for (const auto& known : *lists_[wider])
                if (known == dir) return;
        lists_[scope]->push_back(std::move(dir));
    }

private:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        settle(test_, info.result()->Failed(), std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { settle(suite_, suite.Failed(), suite.name()); }
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override { settle(program_, unit.Failed(), "the program"); }

    static void settle(std::vector<std::filesystem::path>& dirs, bool failed, const std::string& owner) {
        for (const auto& dir : dirs) {
            std::error_code ec;
            if (!std::filesystem::exists(dir, ec)) continue;
            if (failed) {
                std::fprintf(stderr, "%s failed: its scratch folder is kept at %s\n", owner.c_str(), dir.c_str());
            } else if (std::filesystem::remove_all(dir, ec); ec) {
                std::fprintf(stderr, "%s: cannot remove its scratch folder %s: %s\n", owner.c_str(), dir.c_str(),
                             ec.message().c_str());
            }
        }
        dirs.clear();
    }

    std::vector<std::filesystem::path> test_, suite_, program_;
    std::vector<std::filesystem::path>* const lists_[3] = {&test_, &suite_, &program_};
};

inline Sweeper& sweeper() {
    // gtest owns the listener and outlives every test that hands it a folder.
    static Sweeper* const one = [] {
        auto* s = new Sweeper;
        ::testing::UnitTest::GetInstance()->listeners().Append(s);
        return s;
    }();
    return *one;
}

}  // namespace detail

// `dir` goes when the running test passes (outside a test, when its suite or the program does);
// a failure keeps it for a look and names it in the output.
inline const std::filesystem::path& removed_after_passing(const std::filesystem::path& dir) {
    detail::sweeper().add(dir);
    return dir;
}

// `root`/`name`-<pid>: ctest runs every test in a process of its own, several tests of one
// fixture at once, so a fixed name would be written and removed by them all together. The
// folder goes once the test that names it passes.
// A '/' in the name, as a parameterised test's has, stays within the one folder.
inline std::filesystem::path own_folder(const std::filesystem::path& root, std::string_view name) {
    std::string leaf = std::string(name) + "-" + std::to_string(run_pid());
    for (char& c : leaf)
        if (c == '/') c = '_';
    return removed_after_passing(root / leaf);
}

// own_folder(root, name), made empty.
inline std::filesystem::path fresh_folder(const std::filesystem::path& root, std::string_view name) {
    const auto dir = own_folder(root, name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A new empty folder named after the running test, `root`/<suite>.<test>-<n>-<pid> for its n-th
// call, for the fixtures that make several or know no name of their own. A death test's child,
// which runs the test again, names the same folders in the same order as its parent.
inline std::filesystem::path test_folder(const std::filesystem::path& root) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
    static std::string counted;
    static int made = 0;
    if (test != counted) {
        counted = test;
        made = 0;
    }
    return fresh_folder(root, test + "-" + std::to_string(made++));
}

// The folders "shut" and "open" in `dir`, made before a death test's child takes them over.
inline void make_shut_and_open_folders(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "shut");
    std::filesystem::create_directories(dir / "open");
}

// For a death test's child: root writes in every folder whatever its modes, so the child becomes
// another user (uid and gid 65534) who owns `folders`. False when it could not.
inline bool as_another_user_owning(std::initializer_list<std::filesystem::path> folders) {
    if (::geteuid() != 0) return true;
    for (const std::filesystem::path& folder : folders)
        if (::chown(folder.c_str(), 65534, 65534) != 0) return false;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// The same, owning `dir` and its folders "shut", which that user may then only read and enter,
// and "open".
inline bool as_another_user_with_a_shut_folder(const std::filesystem::path& dir) {
    if (!as_another_user_owning({dir, dir / "shut", dir / "open"})) return false;
    std::error_code ec;
    std::filesystem::permissions(dir / "shut", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec, ec);
    return !ec;
}

// For a death test's child over `dir`'s folders "shut" and "open", as that other user: ends the
// child with 0 when `prepare` refuses `name` in "shut" as "cannot write PATH: its folder may not
// be written" and takes it in "open"; else with 2 (no other user) or 11 to 13 (what went wrong).
template <class Prepare>
[[noreturn]] void exit_by_shut_and_open(const std::filesystem::path& dir, std::string_view name, const Prepare& prepare) {
    if (!as_another_user_with_a_shut_folder(dir)) std::_Exit(2);
    int wrong = 0;
    const auto out = dir / "shut" / name;
    const auto shut = prepare(out);
    if (shut || shut.error() != "cannot write " + out.string() + ": its folder may not be written") wrong |= 1;
    if (!prepare(dir / "open" / name)) wrong |= 2;
    std::filesystem::permissions(dir / "shut", std::filesystem::perms::owner_all);
    std::_Exit(wrong == 0 ? 0 : 10 + wrong);
}

}  // namespace test_scratch
