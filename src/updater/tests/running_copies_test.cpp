#include "updater/running_copies.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "base/tests/scratch.hpp"
#include "platform/child_process.hpp"
#include "platform/process_list.hpp"
#include "test_paths.hpp"

namespace updater::running_copies_test {
namespace {

TEST(RunningCopies, FolderKeysEndInOneSeparator) {
    EXPECT_EQ(normalize_dir_key("/opt/game"), "/opt/game/");
    EXPECT_EQ(normalize_dir_key("/opt/game///"), "/opt/game/");
    EXPECT_EQ(normalize_path_key("/Opt/Game"), "/Opt/Game");  // case matters on Linux
    EXPECT_FALSE(lists_server({{1, "/opt/game/client"}}));
    EXPECT_TRUE(lists_server({{1, "/opt/game/client"}, {2, "/opt/game/server"}}));
    EXPECT_FALSE(lists_server({{2, "/opt/game/Server"}}));
}

// Copies of a program in an install folder, a subfolder, a sibling whose name merely begins
// like it, and the folder reached through a link.
TEST(RunningCopies, FindsTheProgramsOfTheFolderOnly) {
    const auto base = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "copies");
    const auto app = base / "App";
    std::filesystem::create_directories(app / "sub");
    std::filesystem::create_directories(base / "AppBeta");
    std::filesystem::create_symlink(app, base / "link");
    const std::filesystem::path sleep = "/bin/sleep";
    for (const auto& dest : {app / "client", app / "sub" / "server", base / "AppBeta" / "client"})
        std::filesystem::copy_file(sleep, dest);
    std::vector<platform::ChildProcess> children;
    const std::vector<std::string> args{"30"};
    for (const auto& prog : {app / "client", app / "sub" / "server", base / "AppBeta" / "client"}) {
        auto child = platform::ChildProcess::spawn(prog, args);
        ASSERT_TRUE(child) << child.error().message;
        children.push_back(std::move(*child));
    }
    const auto own = static_cast<std::uint32_t>(platform::current_pid());
    std::vector<GameProcess> found;
    // The children's exec may lag under load: wait until both copies show.
    for (int i = 0; i < 3000 && found.size() < 2; ++i) {
        found = find_game_processes(app, own);
        if (found.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(found.size(), 2u);
    // Listed by pid, which wraps: the later child can have the smaller one.
    const auto path_of = [&](const platform::ChildProcess& c) {
        const auto pid = static_cast<std::uint32_t>(c.pid());
        const auto it = std::find_if(found.begin(), found.end(), [&](const GameProcess& g) { return g.pid == pid; });
        return it == found.end() ? std::string("not listed") : it->image_path;
    };
    EXPECT_EQ(path_of(children[0]), (app / "client").string());
    EXPECT_EQ(path_of(children[1]), (app / "sub" / "server").string());
    EXPECT_EQ(find_game_processes(base / "link", own).size(), 2u);
    EXPECT_EQ(find_game_processes(app.string() + "//", own).size(), 2u);
    // The own process is never listed: the first child's pid passed as our own.
    EXPECT_EQ(find_game_processes(app, found[0].pid).size(), 1u);
    EXPECT_TRUE(find_game_processes(base / "missing", own).empty());
    EXPECT_TRUE(find_game_processes(app, own, base / "no-proc").empty());
    for (auto& c : children) ASSERT_TRUE(c.kill());
    for (auto& c : children) ASSERT_TRUE(c.wait());
}

}  // namespace
}  // namespace updater::running_copies_test
