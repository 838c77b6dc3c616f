// Where the data folder, settings.json and the worlds go, and the lexical
// containment test.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/shell/paths.hpp"
#include "client/shell/paths_report.hpp"
#include "client/tests/shell_sandbox.hpp"

namespace fs = std::filesystem;
using namespace client::shell;

namespace {

using client::shell::testing::sandbox;

// A program folder the probe cannot use: a leftover probe of this pid sits in it.
PathInputs blocked_program(const fs::path& dir) {
    PathInputs in;
    in.program_folder = dir / "program";
    fs::create_directories(in.program_folder);
    in.pid = 4242;
    in.uid = getuid();
    std::ofstream(in.program_folder / ".tzn-write-probe-4242") << "left";
    return in;
}

}  // namespace

TEST(ShellPaths, WritableProgramFolderHoldsTheDataAndNoProbeIsLeft) {
    const fs::path dir = sandbox();
    PathInputs in;
    in.program_folder = dir;
    in.pid = 77;
    in.home = (dir / "home").string();
    const DataPaths p = resolve_paths(in);
    ASSERT_EQ(p.settings_files.size(), 1u);
    EXPECT_EQ(p.settings_files[0], dir / "settings.json");
    EXPECT_EQ(p.worlds, dir / "worlds");
    EXPECT_EQ(p.data_folder(), dir);
    EXPECT_TRUE(p.notices.empty());
    EXPECT_FALSE(p.install);
    EXPECT_TRUE(fs::is_empty(dir));  // neither the probe nor any folder was made
}

TEST(ShellPaths, LeftoverProbeSendsTheDataToTheRoamingFolder) {
    const fs::path dir = sandbox();
    PathInputs in = blocked_program(dir);
    in.xdg_data_home = (dir / "xdg").string();
    in.home = (dir / "home").string();
    const DataPaths p = resolve_paths(in);
    ASSERT_EQ(p.settings_files.size(), 1u);
    EXPECT_EQ(p.settings_files[0], dir / "xdg" / "terravell-zint" / "settings.json");
    EXPECT_EQ(p.worlds, dir / "xdg" / "terravell-zint" / "worlds");
    std::ifstream left(in.program_folder / ".tzn-write-probe-4242");
    std::string text;
    left >> text;
    EXPECT_EQ(text, "left");
    EXPECT_FALSE(fs::exists(dir / "xdg"));  // resolution creates nothing
}

TEST(ShellPaths, RelativeXdgDataHomeFallsBackToHome) {
    const fs::path dir = sandbox();
    PathInputs in = blocked_program(dir);
    in.xdg_data_home = "relative/share";
    in.home = (dir / "home").string();
    const DataPaths p = resolve_paths(in);
    ASSERT_EQ(p.settings_files.size(), 1u);
    EXPECT_EQ(p.settings_files[0], dir / "home" / ".local" / "share" / "terravell-zint" / "settings.json");
}

TEST(ShellPaths, NoHomeGivesAPrivateWorldsFolderAndBothNotices) {
    const fs::path dir = sandbox();
    PathInputs in = blocked_program(dir);
    in.xdg_runtime_dir = (dir / "run").string();
    fs::create_directories(dir / "run");
    const DataPaths p = resolve_paths(in);
    EXPECT_TRUE(p.settings_files.empty());
    EXPECT_FALSE(p.data_folder());
    EXPECT_EQ(p.worlds, dir / "run" / "terravell-zint" / "worlds");
    ASSERT_EQ(p.notices.size(), 2u);
    EXPECT_EQ(p.notices[0], "paths: neither XDG_DATA_HOME nor HOME is set: no settings file, settings are not kept");
    EXPECT_EQ(p.notices[1], "paths: worlds are not kept (they go to the temp dir)");
    struct stat st{};
    ASSERT_EQ(lstat((dir / "run" / "terravell-zint").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ShellPaths, PlantedFoldersAreRefused) {
    const fs::path dir = sandbox();
    const auto uid = static_cast<std::uint32_t>(getuid());
    // A link to a folder someone else controls.
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    EXPECT_FALSE(claim_private_folder(dir / "link", uid));
    // A folder open to others.
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    EXPECT_FALSE(claim_private_folder(dir / "open", uid));
    // A folder of another user.
    fs::create_directories(dir / "theirs");
    fs::permissions(dir / "theirs", fs::perms::owner_all);
    EXPECT_FALSE(claim_private_folder(dir / "theirs", uid + 1));
    EXPECT_TRUE(claim_private_folder(dir / "theirs", uid));

    // Resolution walks past a planted runtime folder and a planted temp name.
    PathInputs in = blocked_program(dir);
    in.xdg_runtime_dir = (dir / "run").string();
    fs::create_directories(dir / "run");
    fs::create_directory_symlink(dir / "elsewhere", dir / "run" / "terravell-zint");
    in.tmpdir = (dir / "tmp").string();
    fs::create_directories(dir / "tmp" / ("terravell-zint-" + std::to_string(uid)));
    fs::permissions(dir / "tmp" / ("terravell-zint-" + std::to_string(uid)), fs::perms::all);
    const DataPaths p = resolve_paths(in);
    const fs::path base = p.worlds.parent_path();
    EXPECT_EQ(base.parent_path(), dir / "tmp");
    EXPECT_TRUE(base.filename().string().starts_with("terravell-zint-" + std::to_string(uid) + "-")) << base;
    EXPECT_TRUE(claim_private_folder(base, uid));
}

TEST(ShellPaths, ComponentsAndContainment) {
    EXPECT_EQ(path_key_components("/Home/./Ada/x/../Games"), (std::vector<std::string>{"/", "home", "ada", "games"}));
    EXPECT_EQ(path_key_components("/../a"), (std::vector<std::string>{"/", "a"}));
    EXPECT_EQ(path_key_components("/a/b/"), path_key_components("/a/b"));
    struct Case {
        const char* candidate;
        std::optional<const char*> folder;
        bool outside;
    };
    for (const Case& c : std::vector<Case>{{"/opt/Game/data", "/opt/game", false},
                                           {"/opt/game", "/opt/game", false},
                                           {"/opt/gamedata", "/opt/game", true},
                                           {"/home/ada", std::nullopt, true},
                                           {"relative", std::nullopt, false},
                                           {"/opt/game/../x", "/opt/game", true},
                                           {"/opt/x/../game/y", "/opt/game", false}}) {
        std::optional<fs::path> folder;
        if (c.folder) folder = fs::path(*c.folder);
        EXPECT_EQ(path_outside(c.candidate, folder), c.outside) << c.candidate;
    }
}


TEST(ShellPaths, SummaryLine) {
    DataPaths p;
    p.settings_files = {"/home/ada/.local/share/terravell-zint/settings.json"};
    p.worlds = "/home/ada/.local/share/terravell-zint/worlds";
    EXPECT_EQ(paths_summary(p, nullptr, "/opt/tz/assets"),
              "paths: installed=false version=- data=/home/ada/.local/share/terravell-zint assets=/opt/tz/assets");
    LaunchOptions launch;
    launch.data_dir = "/data/elsewhere";
    EXPECT_EQ(paths_summary(p, &launch, "assets"), "paths: installed=false version=- data=/data/elsewhere assets=assets");
    DataPaths none;
    none.worlds = "/run/user/1000/terravell-zint/worlds";
    EXPECT_EQ(paths_summary(none, nullptr, "assets"), "paths: installed=false version=- data=- assets=assets");
}
