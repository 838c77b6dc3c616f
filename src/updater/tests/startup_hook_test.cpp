/*
 * Checks the yes or no of updater_startup_hook over a table of launches. One install, one build
 * tree and a link to the install are made on disk and shared by all cases, while each case gets
 * its own process folder. The hook is given the arguments, the executable, the process id and that
 * folder, so no real process is consulted.
 */
#include "updater/startup_hook.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "updater/install_source.hpp"
#include "updater/manifest.hpp"

namespace updater::startup_hook_test {
namespace {

// A process folder of the shape /proc has: PID/comm and PID/exe, a link to the image.
void add_process(const std::filesystem::path& proc, int pid, const std::filesystem::path& image) {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "comm") << image.filename().string() << "\n";
    // The link is made whether or not the image exists. The server and the other install's client
    // below are never created, so their links dangle.
    std::filesystem::create_symlink(image, dir / "exe");
}

// An install (root/update, root/current/{manifest, client}) and a fake process list per case:
// only a plain launch with no other program of the install running says yes.
TEST(StartupHook, OnlyAPlainLaunchOfALoneInstalledCopyMayApplyAnUpdate) {
    const auto base = test_support::scratch("startup-hook");
    const auto root = base / "game";
    const auto app = root / CURRENT_FOLDER;
    std::filesystem::create_directories(app);
    std::ofstream(root / UPDATE_PROGRAM) << "#!/bin/sh\n";
    std::ofstream(app / MANIFEST_FILE) << R"({"version": "1.0.0"})";
    const auto client = app / "client";
    std::ofstream(client) << "";
    std::filesystem::create_symlink(root, base / "link");
    const auto dev = base / "build" / "client";  // a build tree: no update program beside it
    std::filesystem::create_directories(dev.parent_path());
    std::ofstream(dev) << "";
    constexpr std::uint32_t OWN = 500;

    // `processes` maps a pid to the image its exe link names.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::filesystem::path executable;
        std::vector<std::pair<int, std::filesystem::path>> processes;  // besides our own
        bool proc_readable;
        bool expected;
    };
    // An empty string still counts as an argument. In the linked case the launch path and the
    // listed path differ as text and match only once the link is resolved.
    const std::vector<Case> cases{
        {"alone", {}, client, {}, true, true},
        {"any argument", {"--scene"}, client, {}, true, false},
        {"an empty argument", {""}, client, {}, true, false},
        {"a development build", {}, dev, {}, true, false},
        {"a second copy running", {}, client, {{501, client}}, true, false},
        {"the server of the install running", {}, client, {{502, app / "server"}}, true, false},
        {"a copy of another install", {}, client, {{503, base / "other" / "current" / "client"}}, true, true},
        {"launched through a linked folder, the copy listed resolved", {}, base / "link" / CURRENT_FOLDER / "client",
         {{504, client}}, true, false},
        {"no process list", {}, client, {}, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered so that processes listed for one case cannot show up in the next.
        const auto proc = base / ("proc-" + std::to_string(n++));
        // Otherwise the folder is never created, and a list that cannot be read must give no.
        if (c.proc_readable) {
            std::filesystem::create_directories(proc);
            // Our own process is listed too, as in a real /proc, so "alone" passes only if OWN is
            // left out of the search.
            add_process(proc, static_cast<int>(OWN), c.executable);
            for (const auto& [pid, image] : c.processes) add_process(proc, pid, image);
        }
        EXPECT_EQ(updater_startup_hook(c.arguments, c.executable, OWN, proc), c.expected);
    }
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace updater::startup_hook_test
