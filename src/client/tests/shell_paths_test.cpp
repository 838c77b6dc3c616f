// Where the data folder, settings.json and the worlds go, and the lexical
// containment test.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/shell/paths.hpp"
#include "client/shell/paths_report.hpp"
#include "client/shell/testing/shell_sandbox.hpp"

namespace client_shell_paths_test {

namespace fs = std::filesystem;
using namespace client::shell;

namespace {

using client::shell::testing::sandbox;

// A program folder outside any install: writable, as a build tree is.
PathInputs build_tree(const fs::path& dir) {
    // Neither XDG_DATA_HOME nor a home folder is set here, so a caller that adds nothing gets the
    // case without any data folder. The real user id is needed because private folders are checked
    // against their owner on disk. Creating the program folder also creates the sandbox subfolder
    // that the cases then put files in.
    PathInputs in;
    in.program_folder = dir / "build" / "src" / "client";
    fs::create_directories(in.program_folder);
    in.uid = getuid();
    in.xdg_runtime_dir = (dir / "run").string();
    fs::create_directories(dir / "run");
    return in;
}

// The updater's layout: root/{update, current/manifest.json}, the program in current.
PathInputs updater_install(const fs::path& dir, bool portable) {
    PathInputs in = build_tree(dir);
    const fs::path root = dir / "install";
    // The program moves into the install, and the build folder made by build_tree stays behind
    // unused.
    in.program_folder = root / "current";
    fs::create_directories(in.program_folder);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before any path is resolved.
    std::ofstream(root / "update") << "#!/bin/sh\n";
    std::ofstream(in.program_folder / "manifest.json") << R"({"version": "1.2.3", "channel": "linux-x64"})";
    if (portable) std::ofstream(root / ".portable");
    return in;
}

}  // namespace

// Where the data goes for each kind of start; a folder that cannot hold it
// gives a warning naming it and the reason, and the worlds go to a private
// temp folder.
TEST(ShellPaths, DataFolderByInstallAndEnvironment) {
    struct Case {
        const char* what;
        // The inputs are built by a function because their paths depend on the case's own folder,
        // which is only known inside the loop.
        std::function<PathInputs(const fs::path&)> inputs;
        // A row without a data folder must give a notice, since the loop then reads the notice
        // without checking that it is there.
        std::optional<std::string> data;    // under the sandbox; none: no data folder
        std::optional<std::string> notice;  // a part of the first warning
        std::optional<std::string> version;
    };
    const std::vector<Case> cases{
        {"XDG_DATA_HOME set: the build tree is not used",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             in.xdg_data_home = (d / "xdg").string();
             in.home = (d / "home").string();
             return in;
         },
         "xdg/terravell-zint", std::nullopt, std::nullopt},
        {"XDG_DATA_HOME unset",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             in.home = (d / "home").string();
             return in;
         },
         "home/.local/share/terravell-zint", std::nullopt, std::nullopt},
        {"XDG_DATA_HOME empty or relative",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             // A relative value is passed over as if it were unset, and the home folder decides,
             // without a notice.
             in.xdg_data_home = "relative/share";
             in.home = (d / "home").string();
             return in;
         },
         "home/.local/share/terravell-zint", std::nullopt, std::nullopt},
        {"only the account's home",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             in.home = "";
             in.account_home = (d / "account").string();
             return in;
         },
         "account/.local/share/terravell-zint", std::nullopt, std::nullopt},
        {"marker beside the program",
         [](const fs::path& d) {
             // The marker wins over XDG_DATA_HOME, and the data then goes straight into the
             // program folder with no subfolder for the program's name.
             PathInputs in = build_tree(d);
             in.xdg_data_home = (d / "xdg").string();
             std::ofstream(in.program_folder / ".portable");
             return in;
         },
         "build/src/client", std::nullopt, std::nullopt},
        {"updater install",
         [](const fs::path& d) {
             PathInputs in = updater_install(d, false);
             in.xdg_data_home = (d / "xdg").string();
             return in;
         },
         "xdg/terravell-zint", std::nullopt, "1.2.3"},
        {"portable updater install: the root, which updates keep",
         [](const fs::path& d) {
             // The marker sits in the root, one level above the program, and the data goes beside
             // the version folder rather than into it.
             PathInputs in = updater_install(d, true);
             in.xdg_data_home = (d / "xdg").string();
             return in;
         },
         "install", std::nullopt, "1.2.3"},
        {"a marker in the version folder of an updater install does not count",
         [](const fs::path& d) {
             PathInputs in = updater_install(d, false);
             in.xdg_data_home = (d / "xdg").string();
             std::ofstream(in.program_folder / ".portable");
             return in;
         },
         "xdg/terravell-zint", std::nullopt, "1.2.3"},
        {"a data home inside the version folder, which an update replaces",
         [](const fs::path& d) {
             PathInputs in = updater_install(d, false);
             // The refused folder is not replaced by another lasting one: the row expects no data
             // folder at all, so the player is told instead of finding data in an unexpected
             // place.
             in.xdg_data_home = (d / "install" / "current" / "share").string();
             return in;
         },
         std::nullopt, "lies in the program folder", "1.2.3"},
        {"absent folders with a writable ancestor are made later",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             // Neither folder exists, so the test for writing has to climb to the nearest folder
             // that does. Resolving must not create them.
             in.xdg_data_home = (d / "not" / "yet").string();
             return in;
         },
         "not/yet/terravell-zint", std::nullopt, std::nullopt},
        {"a file where a folder should be",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             // Opening the stream is enough to create an empty regular file, which then stands
             // where the path needs a folder.
             std::ofstream(d / "plain");
             in.xdg_data_home = (d / "plain" / "share").string();
             return in;
         },
         std::nullopt, "plain is not a folder", std::nullopt},
        // As a data home on a drive not mounted yet: nothing can be made in the link's place.
        {"a link to a folder not made yet",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             // A link whose target is absent looks absent itself to a check that follows links.
             // Climbing on such a check would reach the writable parent and wrongly accept the
             // path, so the link itself has to be examined.
             fs::create_symlink(d / "unmounted" / "share", d / "link");
             in.xdg_data_home = (d / "link").string();
             return in;
         },
         std::nullopt, "/link is a link to ", std::nullopt},
        {"such a link on the way",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             // The target is relative here, and the notice is expected to show it as stored in the
             // link, not resolved to a full path.
             fs::create_symlink("unmounted", d / "link");
             in.xdg_data_home = (d / "link" / "share").string();
             return in;
         },
         std::nullopt, "/link is a link to unmounted, which does not exist", std::nullopt},
        {"a folder nothing can be written in",
         [](const fs::path& d) {
             PathInputs in = build_tree(d);
             // Creating a file in /proc fails even for root, so the row also holds where the tests
             // run as root and permission bits would stop nothing.
             in.xdg_data_home = "/proc";
             return in;
         },
         std::nullopt, "cannot write in /proc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The subfolder is named by the row's index, so files of one row cannot affect another.
        // The subtraction works only because c is a reference into the vector; a copy would break
        // it.
        const fs::path dir = sandbox() / std::to_string(&c - cases.data());
        const PathInputs in = c.inputs(dir);
        const DataPaths p = resolve_paths(in);
        EXPECT_EQ(p.install ? std::optional(p.install->version) : std::nullopt, c.version);
        if (c.data) {
            // This must stop the test on failure, because the next line reads the first element.
            ASSERT_EQ(p.settings_files.size(), 1u);
            EXPECT_EQ(p.settings_files[0], dir / *c.data / "settings.json");
            EXPECT_EQ(p.worlds, dir / *c.data / "worlds");
            EXPECT_EQ(p.data_folder(), dir / *c.data);
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(p.notices.empty()) << p.notices.front();
            // Nothing is made and no probe is left behind.
            EXPECT_FALSE(fs::exists(dir / *c.data / "worlds"));
            // With an error code, a folder that cannot be opened yields an empty walk instead of
            // an exception. The walk covers the whole sandbox because a probe may be written in
            // any ancestor of the data folder.
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(dir, ec))
                EXPECT_FALSE(e.path().filename().string().starts_with(".tzn-write-probe")) << e.path();
        } else {
            EXPECT_TRUE(p.settings_files.empty());
            EXPECT_FALSE(p.data_folder());
            // Worlds still need a place, and the runtime folder set by build_tree provides it.
            // Settings get none, so a lost data folder costs both and each has its own notice.
            EXPECT_EQ(p.worlds, dir / "run" / "terravell-zint" / "worlds");
            ASSERT_EQ(p.notices.size(), 2u);
            EXPECT_TRUE(p.notices[0].starts_with("paths: cannot use the data folder ")) << p.notices[0];
            EXPECT_NE(p.notices[0].find(*c.notice), std::string::npos) << p.notices[0];
            EXPECT_TRUE(p.notices[0].ends_with("; settings are not kept")) << p.notices[0];
            EXPECT_EQ(p.notices[1], "paths: worlds are not kept (they go to the temp dir)");
        }
        // This holds for the portable row too, where the program folder is the data folder:
        // resolving names the settings file but does not write it.
        EXPECT_FALSE(fs::exists(in.program_folder / "settings.json"));
    }
}

TEST(ShellPaths, NoHomeGivesAPrivateWorldsFolderAndBothNotices) {
    const fs::path dir = sandbox();
    PathInputs in = build_tree(dir);
    const DataPaths p = resolve_paths(in);
    EXPECT_TRUE(p.settings_files.empty());
    EXPECT_FALSE(p.data_folder());
    EXPECT_EQ(p.worlds, dir / "run" / "terravell-zint" / "worlds");
    ASSERT_EQ(p.notices.size(), 2u);
    EXPECT_EQ(p.notices[0], "paths: neither XDG_DATA_HOME nor HOME is set: no settings file, settings are not kept");
    EXPECT_EQ(p.notices[1], "paths: worlds are not kept (they go to the temp dir)");
    // The private folder, unlike a data folder, is made during resolution. lstat describes the
    // entry itself and not a link's target, and the mask drops the file type bits. Exactly 0700 is
    // expected, whereas a folder made with default permissions under umask 022 would be 0755.
    struct stat st{};
    ASSERT_EQ(lstat((dir / "run" / "terravell-zint").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ShellPaths, PlantedFoldersAreRefused) {
    const fs::path dir = sandbox();
    const auto uid = static_cast<std::uint32_t>(getuid());
    // A link to a folder someone else controls.
    fs::create_directories(dir / "elsewhere");
    // The target belongs to the same user, so a check of the owner through the link would not
    // refuse it.
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    EXPECT_FALSE(claim_private_folder(dir / "link", uid));
    // A folder open to others.
    fs::create_directories(dir / "open");
    // The mode is set explicitly because the process umask would otherwise narrow it.
    fs::permissions(dir / "open", fs::perms::all);
    EXPECT_FALSE(claim_private_folder(dir / "open", uid));
    // A folder of another user.
    fs::create_directories(dir / "theirs");
    fs::permissions(dir / "theirs", fs::perms::owner_all);
    // Asking on behalf of the next user id stands for a foreign owner without needing root. The
    // same folder passes with the real id, so the owner alone makes the difference.
    EXPECT_FALSE(claim_private_folder(dir / "theirs", uid + 1));
    EXPECT_TRUE(claim_private_folder(dir / "theirs", uid));

    // Resolution walks past a planted runtime folder and a planted temp name.
    PathInputs in = build_tree(dir);
    // Both first choices are spoiled: the runtime name is a link, and the plain temp name is open
    // to everyone. For user 1000, terravell-zint-1000 is therefore refused and the folder used is
    // named terravell-zint-1000- plus a further part.
    fs::create_directory_symlink(dir / "elsewhere", dir / "run" / "terravell-zint");
    in.tmpdir = (dir / "tmp").string();
    fs::create_directories(dir / "tmp" / ("terravell-zint-" + std::to_string(uid)));
    fs::permissions(dir / "tmp" / ("terravell-zint-" + std::to_string(uid)), fs::perms::all);
    const DataPaths p = resolve_paths(in);
    const fs::path base = p.worlds.parent_path();
    EXPECT_EQ(base.parent_path(), dir / "tmp");
    EXPECT_TRUE(base.filename().string().starts_with("terravell-zint-" + std::to_string(uid) + "-")) << base;
    // Claiming a folder that is already private and owned by the user succeeds again, so a later
    // start can reuse it.
    EXPECT_TRUE(claim_private_folder(base, uid));
}

TEST(ShellPaths, ComponentsAndContainment) {
    // Components are lowercased, a dot is dropped, and a double dot removes the component before
    // it, all on the text alone. At the root there is nothing left to remove, so the next check
    // gives just the root and a.
    EXPECT_EQ(path_key_components("/Home/./Ada/x/../Games"), (std::vector<std::string>{"/", "home", "ada", "games"}));
    EXPECT_EQ(path_key_components("/../a"), (std::vector<std::string>{"/", "a"}));
    EXPECT_EQ(path_key_components("/a/b/"), path_key_components("/a/b"));
    struct Case {
        const char* candidate;
        std::optional<const char*> folder;
        bool outside;
    };
    // Whole components are compared, not string prefixes, so gamedata is not inside game. Double
    // dots are resolved first: /opt/game/../x becomes /opt/x and lies outside. With no folder to
    // compare, an absolute path counts as outside; a relative one does not.
    for (const Case& c : std::vector<Case>{{"/opt/Game/data", "/opt/game", false},
                                           {"/opt/game", "/opt/game", false},
                                           {"/opt/gamedata", "/opt/game", true},
                                           {"/home/ada", std::nullopt, true},
                                           {"relative", std::nullopt, false},
                                           {"/opt/game/../x", "/opt/game", true},
                                           {"/opt/x/../game/y", "/opt/game", false}}) {
        std::optional<fs::path> folder;
        // The conversion runs only for a set value, as building a path from a null pointer is
        // undefined.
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
    // A data folder given at launch replaces the resolved one in the line, although the settings
    // file still points elsewhere.
    launch.data_dir = "/data/elsewhere";
    EXPECT_EQ(paths_summary(p, &launch, "assets"), "paths: installed=false version=- data=/data/elsewhere assets=assets");
    // The data entry follows the settings file, not the worlds, so a temporary worlds folder alone
    // is shown as a dash.
    DataPaths none;
    none.worlds = "/run/user/1000/terravell-zint/worlds";
    EXPECT_EQ(paths_summary(none, nullptr, "assets"), "paths: installed=false version=- data=- assets=assets");
}

}  // namespace client_shell_paths_test
