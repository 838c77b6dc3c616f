// The packaging tool and the update program as processes, on an install in a scratch folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/json/reader.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "updater/install_source.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"
#include "updater/release_package.hpp"
#include "updater/tests/scratch.hpp"
#include "test_paths.hpp"

namespace updater::release_process_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::slurp;

// What is left of a finished process: how it ended and all it wrote to its standard error.
struct Ran {
    platform::ExitStatus status;
    std::string err;
};

// Runs a program to its end. It returns a value, so it cannot use fatal assertions; a failed start
// is recorded and gives an empty Ran, which callers then check by its status or text.
Ran run(const fs::path& program, const std::vector<std::string>& args) {
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Null;
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::ChildProcess::spawn(program, args, o);
    EXPECT_TRUE(child) << program;
    if (!child) return {};
    // Standard error is drained before the wait. The other way round, a child that fills the pipe
    // would block on its write while this process waits for it to end.
    auto err = platform::read_to_end(child->stderr_fd());
    auto status = child->wait();
    EXPECT_TRUE(err && status);
    return Ran{status ? *status : platform::ExitStatus{}, err ? *err : std::string()};
}

// A client that records the version it runs from and its arguments beside the install, then ends.
constexpr std::string_view FAKE_CLIENT = R"(#!/bin/sh
d=$(dirname "$0")
{ cat "$d/manifest.json"; for a in "$@"; do printf '%s\n' "$a"; done; } > "$d/../relaunched.tmp"
mv "$d/../relaunched.tmp" "$d/../relaunched"
)";

// Gives "none" for a manifest that is missing or cannot be read, so a comparison fails with a
// readable value.
std::string installed_version(const fs::path& folder) {
    auto m = read_manifest_file(folder / MANIFEST_FILE);
    return m ? m->version : "none";
}

TEST(ReleaseProcess, APackagedReleaseIsInstalledAfterTheClientEndsAndATamperedOneIsNot) {
    const fs::path dir = test_support::scratch("release-process");
    const fs::path tool = TZN_PACKAGE_RELEASE_BIN;

    ASSERT_TRUE(run(tool, {"--gen-key", (dir / "key").string()}).status.success());
    fs::create_directories(dir / "tree" / "assets");
    // The same script serves as the old and the new client. It prints the manifest.json beside it,
    // so the version it reports depends only on the folder it was started from.
    std::ofstream(dir / "tree" / "client") << FAKE_CLIENT;
    fs::permissions(dir / "tree" / "client", fs::perms::owner_all, fs::perm_options::add);
    std::ofstream(dir / "tree" / "assets" / "a.txt") << "art";
    // Plain http is accepted here because the host is loopback. Nothing is downloaded: the package
    // is copied into the install by hand further down.
    const Ran packaged = run(tool, {"--from", (dir / "tree").string(), "--version", "1.0.1", "--channel", "linux-x64", "--key",
                                    (dir / "key.pem").string(), "--base-url", "http://127.0.0.1:9/r", "--out", (dir / "out").string()});
    ASSERT_TRUE(packaged.status.success()) << packaged.err;
    auto feed = base::json::parse(slurp(dir / "out" / feed_file_name("linux-x64")));
    ASSERT_TRUE(feed);
    const auto& entry = (*feed->find("Assets")->as_array())[0];
    // Digest and file name are taken from the feed, so the install below depends on what the tool
    // published and not on values computed by the test.
    const std::string sha = *entry.find("SHA256")->as_string();
    const std::string name = *entry.find("FileName")->as_string();

    // Version 1.0.0, installed by hand.
    const fs::path root = dir / "root";
    fs::create_directories(root / CURRENT_FOLDER);
    fs::create_directories(root / PACKAGES_FOLDER);
    // The update program sits in the root, beside the current folder and not in it, so it is not
    // part of what an update replaces.
    fs::copy_file(TZN_UPDATE_BIN, root / UPDATE_PROGRAM);
    fs::copy_file(dir / "tree" / "client", root / CURRENT_FOLDER / CLIENT_PROGRAM);
    // Only the manifest makes this install 1.0.0. It has no update config or key file, so finding
    // them later shows that they came from the package.
    std::ofstream(root / CURRENT_FOLDER / MANIFEST_FILE) << format_manifest({"1.0.0", "linux-x64"});
    fs::copy_file(dir / "out" / name, root / PACKAGES_FOLDER / name);

    // One changed byte: refused, the install as it was.
    std::string bytes = slurp(dir / "out" / name);
    // One bit changes and the length does not, so only the digest taken from the feed can tell
    // this file from the real one.
    bytes[bytes.size() / 2] ^= 0x20;
    std::ofstream(root / PACKAGES_FOLDER / "tampered.tar.gz", std::ios::binary) << bytes;
    // No pid is given, so there is nothing to wait for. What follows the bare "--" is handed on to
    // the client when it is started again.
    const Ran tampered = run(root / UPDATE_PROGRAM, {"--root", root.string(), "--package", (root / PACKAGES_FOLDER / "tampered.tar.gz").string(),
                                                     "--sha256", sha, "--", "--page", "settings"});
    EXPECT_EQ(tampered.status, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 1}));
    EXPECT_NE(tampered.err.find("update: package: sha256 mismatch"), std::string::npos) << tampered.err;
    EXPECT_EQ(installed_version(root / CURRENT_FOLDER), "1.0.0");
    // Neither folder may exist, which shows that the refusal came before the unpacking and before
    // the current folder was moved aside.
    EXPECT_FALSE(fs::exists(root / PREVIOUS_FOLDER));
    EXPECT_FALSE(fs::exists(root / NEW_FOLDER));
    // The game that ended for the update is started again as it was, and finds why beside the package.
    EXPECT_NE(tampered.err.find("update: started " + (root / CURRENT_FOLDER / CLIENT_PROGRAM).string() + " again"), std::string::npos)
        << tampered.err;
    // The failure text lies under the package's own name plus the suffix, without the "update: "
    // that the lines on standard error carry.
    EXPECT_TRUE(slurp(root / PACKAGES_FOLDER / ("tampered.tar.gz" + std::string(INSTALL_FAILED_SUFFIX))).starts_with("package: sha256 mismatch"));
    // The client is a process of its own and may still be writing after the update program has
    // returned, hence the polling. The script renames a finished file into place, so once
    // "relaunched" exists it is complete.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(root / "relaunched") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // The 1.0.0 manifest comes first, then the arguments one to a line.
    EXPECT_EQ(slurp(root / "relaunched"), format_manifest({"1.0.0", "linux-x64"}) + "--page\nsettings\n");
    // Left in place, this file would satisfy the second wait below before the new client had run.
    fs::remove(root / "relaunched");

    // The real package, applied once a stand-in for the exiting client has ended.
    const std::string one_second[] = {"1"};
    // Runs for about a second, so it is normally still alive when the update program starts and
    // there is something to wait for.
    auto client = platform::ChildProcess::spawn("sleep", one_second);
    ASSERT_TRUE(client);
    // The sleeper is this test's own child and is collected only by try_wait below, so after it
    // ends its pid stays taken. The update program has to count such a process as ended, or it
    // would go on waiting. "two words" has to arrive as one argument.
    const Ran applied = run(root / UPDATE_PROGRAM, {"--root", root.string(), "--package", (root / PACKAGES_FOLDER / name).string(), "--sha256", sha,
                                                    "--wait-pid", std::to_string(client->pid()), "--", "--page", "settings", "two words"});
    ASSERT_TRUE(applied.status.success()) << applied.err;
    // try_wait does not block: the outer result says whether the query worked, the inner value is
    // there only if the child has ended.
    auto ended = client->try_wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->has_value()) << "the update program waited for the client to end";
    std::istringstream lines(applied.err);
    // Each line must carry the prefix, so output from another program, such as the restarted
    // client, would fail here.
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("update: ")) << line;
    EXPECT_NE(applied.err.find("update: installed 1.0.1 (was 1.0.0)"), std::string::npos) << applied.err;

    EXPECT_EQ(installed_version(root / CURRENT_FOLDER), "1.0.1");
    // The replaced install is kept in the previous folder, not deleted.
    EXPECT_EQ(installed_version(root / PREVIOUS_FOLDER), "1.0.0");
    EXPECT_EQ(slurp(root / CURRENT_FOLDER / "assets" / "a.txt"), "art");
    EXPECT_TRUE(fs::exists(root / CURRENT_FOLDER / UPDATE_CONFIG));
    EXPECT_TRUE(fs::exists(root / CURRENT_FOLDER / UPDATE_KEY_FILE));
    // The installed client finds itself installed at its new version.
    const auto info = locate_install(root / CURRENT_FOLDER / CLIENT_PROGRAM);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "1.0.1");

    // A fresh deadline, since the first one has been running since before the real install.
    const auto installed_deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(root / "relaunched") && std::chrono::steady_clock::now() < installed_deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(slurp(root / "relaunched"), format_manifest({"1.0.1", "linux-x64"}) + "--page\nsettings\ntwo words\n");
}

// The update program writes to the game's output, which may be gone by then: a terminal closed
// after the game ended, a reader that ended with it, a full disk. Its install still runs to its
// end, leaves its failure beside the package and starts the game again.
TEST(ReleaseProcess, AnOutputThatCannotBeWrittenNeitherEndsTheUpdateNorKeepsTheGameAway) {
    const fs::path dir = test_support::scratch("release-unwritable");
    const fs::path root = dir / "root";
    fs::create_directories(root / CURRENT_FOLDER);
    fs::create_directories(root / PACKAGES_FOLDER);
    std::ofstream(root / CURRENT_FOLDER / CLIENT_PROGRAM) << FAKE_CLIENT;
    fs::permissions(root / CURRENT_FOLDER / CLIENT_PROGRAM, fs::perms::owner_all, fs::perm_options::add);
    std::ofstream(root / CURRENT_FOLDER / MANIFEST_FILE) << format_manifest({"1.0.0", "linux-x64"});
    const fs::path package = root / PACKAGES_FOLDER / "release.tar.gz";
    // The content need not be an archive: the digest is compared first, and that is the failure
    // wanted here.
    std::ofstream(package) << "not the package that was checked";
    const fs::path note = package.string() + std::string(INSTALL_FAILED_SUFFIX);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Holds the write end open for both rounds. With the read end closed, a write to it fails with
    // EPIPE and raises SIGPIPE, which by default ends the writer.
    const platform::UniqueFd no_reader(ends[1]);
    ::close(ends[0]);
    // Opening /dev/full works, but each write to it fails as on a full disk.
    const auto full = platform::open_for_append("/dev/full", false);
    ASSERT_TRUE(full) << full.error().message;
    struct Output {
        const char* what;
        int fd;
    };
    for (const Output& output : {Output{"a pipe whose reader has gone", no_reader.get()}, Output{"a full device", full->get()}}) {
        SCOPED_TRACE(output.what);
        // The game the update waits for, as the client names itself: here one that has ended.
        auto game = platform::ChildProcess::spawn("true", std::vector<std::string>{});
        ASSERT_TRUE(game);
        // The pid is noted before the wait collects the child. Unlike the sleeper in the test
        // above, this process is gone when the update program looks for it.
        const std::string game_pid = std::to_string(game->pid());
        ASSERT_TRUE(game->wait());
        platform::SpawnOptions o;
        o.stdin_mode = platform::Stdio::Null;
        // Both streams go to the broken output, so run, which pipes standard error, is of no use
        // here; the outcome is read from the exit status and the files left behind.
        o.stdout_mode = o.stderr_mode = platform::Stdio::Fd;
        o.stdout_fd = o.stderr_fd = output.fd;
        auto update = platform::ChildProcess::spawn(
            TZN_UPDATE_BIN, std::vector<std::string>{"--root", root.string(), "--package", package.string(), "--sha256",
                                                     std::string(64, '0'), "--wait-pid", game_pid, "--", "--page", "worlds"},
            o);
        ASSERT_TRUE(update);
        const auto status = update->wait();
        ASSERT_TRUE(status);
        // The kind is compared too: a program ended by SIGPIPE would be reported as killed by a
        // signal, not as exited with 1.
        EXPECT_EQ(*status, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 1}));
        EXPECT_TRUE(slurp(note).starts_with("package: sha256 mismatch")) << "no failure left beside the package";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(root / "relaunched") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        // The old manifest and the arguments show that the unchanged 1.0.0 client was started with
        // its own page.
        EXPECT_EQ(slurp(root / "relaunched"), format_manifest({"1.0.0", "linux-x64"}) + "--page\nworlds\n");
        fs::remove(root / "relaunched");
        // Both files are removed so that the second output has to produce its own note and its own
        // restart.
        fs::remove(note);
    }
}

}  // namespace
}  // namespace updater::release_process_test
