/*
 * Exercises an update from package bytes to a switched version folder, on real files below scratch
 * folders. Extraction is tested alone first, then the folder swap with renames that fail on chosen
 * calls, then the whole run with digest, lock, waiting and relaunch, and last the command line
 * that describes a run. Two rigs build the starting folders and read them back, so a test states
 * its outcome as file contents. A recurring rule is that a refused run keeps the installed version
 * and leaves a note beside the package saying why.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/tests/waits.hpp"
#include "platform/atomic_write.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "updater/install_source.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"
#include "updater/tests/archive_fixture.hpp"
#include "updater/tests/scratch.hpp"

namespace updater::installer_test {
namespace {

namespace fs = std::filesystem;
using test_support::Entry;
using test_support::file;
using test_support::folder;
using test_support::scratch;
using test_support::slurp;
using test_support::write_archive;

// The local fd owns the descriptor and closes it after extract_package returns, which borrows only
// the raw number. A failure to open comes back as the same kind of status as a refusal by the
// extraction.
base::Status extract_file(const fs::path& archive, const fs::path& dest, const ExtractLimits& limits = {}) {
    auto fd = platform::open_for_reading(archive);
    if (!fd) return std::unexpected(fd.error());
    return extract_package(fd->get(), dest, limits);
}

TEST(PackageExtraction, RefusesEveryEntryThatIsNotAPlainFileOrFolderBelowTheTarget) {
    const auto dir = scratch("extract-refusals");
    ExtractLimits tiny;
    // The "over the bytes" row has two files of 6 bytes: each fits in 10, their sum of 12 does
    // not, so the limit has to count across the whole package.
    tiny.max_bytes = 10;
    ExtractLimits two_entries;
    // The matching row holds three one-byte files, so the third entry is the one that goes over.
    two_entries.max_entries = 2;
    struct Case {
        std::string label;
        std::vector<Entry> entries;
        std::string want;  // a part of the refusal
        ExtractLimits limits = {};
    } cases[] = {
        {"absolute", {file("/x", "evil")}, "/x is an absolute path"},
        {"dot-dot", {file("../x", "evil")}, "../x leaves the package folder"},
        {"inner dot-dot", {folder("a/"), file("a/../../x", "evil")}, "a/../../x leaves the package folder"},
        {"dot-dot folder", {folder("a/../../y/")}, "leaves the package folder"},
        {"symlink", {Entry{"lnk", Entry::Type::Symlink, {}, "/etc"}}, "lnk is a symbolic link"},
        {"hardlink", {file("t", "x"), Entry{"h", Entry::Type::Hardlink, {}, "t"}}, "h is a hard link"},
        {"fifo", {Entry{"p", Entry::Type::Fifo}}, "p is not a regular file or folder"},
        {"device", {Entry{"null", Entry::Type::CharDevice}}, "null is not a regular file or folder"},
        {"twice", {file("a", "1"), file("a", "2")}, "a appears twice"},
        {"file as folder", {file("a", "1"), file("a/b", "2")}, "cannot make the folder of a/b"},
        {"no file name", {file(".", "x")}, ". names no file"},
        {"over the bytes", {file("a", "123456"), file("b", "123456")}, "over 10 bytes extracted", tiny},
        {"over the entries", {file("a", "1"), file("b", "2"), file("c", "3")}, "over 2 entries", two_entries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path box = dir / "box";
        // The cases share one box, so leftovers from the previous row have to go before the next
        // is judged.
        fs::remove_all(box);
        // Only the parent of dest is made, because extraction refuses a target that exists. The
        // extra level gives escapes a place to be seen: from dest, the entry ../x would land in
        // out/x.
        fs::create_directories(box / "out");
        write_archive(box / "p.tar.gz", c.entries);
        const auto s = extract_file(box / "p.tar.gz", box / "out" / "dest", c.limits);
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().message.find(c.want), std::string::npos) << s.error().message;
        // Nothing reached past the extraction folder.
        EXPECT_FALSE(fs::exists(box / "out" / "x"));
        EXPECT_FALSE(fs::exists(box / "x"));
        EXPECT_FALSE(fs::exists(box / "y"));
    }
}

TEST(PackageExtraction, WritesFilesAndFoldersOfGzipOrPlainTarsWithSafeModes) {
    const auto dir = scratch("extract-good");
    // The names mix a leading ./, a doubled slash and a file whose folders have no entry of their
    // own. All of them must end up at the ordinary path below the target.
    const std::vector<Entry> entries = {
        folder("./"),
        file("./manifest.json", R"({"version": "1.0.1"})"),
        folder("bin/"),
        file("bin//client", "#!/bin/sh\n", 04777),  // set-id and world-writable bits are dropped
        file("assets/deep/a.txt", std::string(100'000, 'z'), 0600),
        file("empty", ""),
    };
    // The same entries go through both forms, which the caller does not announce: extract_file
    // receives nothing that says whether the bytes are compressed.
    for (const bool gzip : {true, false}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        const fs::path box = dir / (gzip ? "gz" : "tar");
        fs::create_directories(box);
        write_archive(box / "p", entries, gzip);
        const auto s = extract_file(box / "p", box / "dest");
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(slurp(box / "dest" / "manifest.json"), R"({"version": "1.0.1"})");
        EXPECT_EQ(slurp(box / "dest" / "assets" / "deep" / "a.txt"), std::string(100'000, 'z'));
        EXPECT_EQ(fs::file_size(box / "dest" / "empty"), 0u);
        struct stat st {};
        ASSERT_EQ(::stat((box / "dest" / "bin" / "client").c_str(), &st), 0);
        // The mask 07777 keeps the set-id and sticky bits in view, so 04777 turning into 0755
        // proves both the set-id bit and the write bits for others were dropped.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // Folders too, named or only implied, whatever the umask the game was started with:
        // nobody else may put a program into the version folder.
        const mode_t umask_before = ::umask(0);
        // With a umask of 0 nothing is filtered by the system, so the modes are those the
        // extraction itself asks for. The old umask is put back before the assertion below,
        // because a failed ASSERT returns at once and would leave the whole test process with 0.
        const auto relaxed = extract_file(box / "p", box / "relaxed");
        ::umask(umask_before);
        ASSERT_TRUE(relaxed) << relaxed.error().message;
        // The folder assets/deep is only implied by the file inside it, while bin has its own
        // entry; both ways of making a folder must give 0755.
        for (const fs::path& f : {box / "relaxed", box / "relaxed" / "bin", box / "relaxed" / "assets", box / "relaxed" / "assets" / "deep"}) {
            ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << f;
        }
        // Extraction never writes into a folder that is already there.
        EXPECT_FALSE(extract_file(box / "p", box / "dest"));
    }
}

TEST(PackageExtraction, BytesThatAreNoArchiveOrEndEarlyAreRefused) {
    const auto dir = scratch("extract-broken");
    // Half of this valid package serves as the "cut short" row, so the stream starts out well and
    // fails only partway.
    write_archive(dir / "good.tar.gz", {file("client", std::string(50'000, 'c'))});
    const std::string good = slurp(dir / "good.tar.gz");
    struct Case {
        std::string label, bytes;
    } cases[] = {
        {"not an archive", std::string(600, 'n')},
        {"cut short", good.substr(0, good.size() / 2)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(platform::atomic_write(dir / "p", c.bytes, platform::Durability::Fast));
        // Needed for the test to mean anything: an existing target is refused by itself, so a dest
        // left by an earlier row would hide a broken archive being accepted.
        fs::remove_all(dir / "dest");
        EXPECT_FALSE(extract_file(dir / "p", dir / "dest"));
    }
}

// ---- the swap

struct SwapRig {
    fs::path root;
    // Each version folder gets a different word, so after a swap the words show which folder went
    // where.
    explicit SwapRig(std::string_view name, bool with_previous) : root(scratch(name)) {
        put(CURRENT_FOLDER, "old");
        put(NEW_FOLDER, "new");
        if (with_previous) put(PREVIOUS_FOLDER, "older");
    }
    // The file v stands for a whole version; the swap moves folders and has no need of real
    // contents.
    void put(std::string_view folder, std::string_view version) const {
        fs::create_directories(root / folder);
        std::ofstream(root / folder / "v") << version;
    }
    // A dash stands for a folder that is gone or holds no marker, which keeps the position of the
    // other words in the layout fixed.
    std::string at(std::string_view folder) const {
        return fs::exists(root / folder / "v") ? slurp(root / folder / "v") : std::string("-");
    }
    // What lies in current, current.new, current.old and previous.
    std::string layout() const {
        // A fresh rig with a previous version reads "old new - older", and after a good swap "new
        // - - old".
        return at(CURRENT_FOLDER) + " " + at(NEW_FOLDER) + " " + at(OLD_FOLDER) + " " + at(PREVIOUS_FOLDER);
    }
};

// The Unsupported kind is what sends the swap on to its two plain renames. An exchange that fails
// with Io is a real failure and ends the swap, as the "exchange refused" row shows.
base::Status unsupported(const fs::path&, const fs::path&) { return base::fail(base::ErrorKind::Unsupported, "cannot exchange"); }

// The system's renames, the calls numbered from 1 in `failing` refused.
std::function<base::Status(const fs::path&, const fs::path&)> renames_failing(std::vector<int> failing) {
    // std::function copies its target, so the counter is shared through a pointer; a plain
    // captured int would start a separate count in each copy.
    auto count = std::make_shared<int>(0);
    return [count, failing](const fs::path& a, const fs::path& b) -> base::Status {
        // The count rises before the comparison, so the first call is number 1. Refused calls are
        // counted too, which is how {2, 3} hits both the second rename and the undo that follows
        // it.
        if (std::find(failing.begin(), failing.end(), ++*count) != failing.end())
            return base::fail(base::ErrorKind::Io, "refused rename " + a.filename().string());
        return SwapSteps::system().rename(a, b);
    };
}

// Without an exchange, call 1 moves current to current.old, call 2 moves current.new to current,
// and call 3 is the undo of call 1. Refusing 2 gives "old new - older" after the undo, so the kept
// previous version is not given up before the swap has worked. Refusing 2 and 3 gives "- new old
// -": the old version is still whole, but in current.old, until the next run puts it back.
TEST(InstallSwap, EveryPathEndsWithAWholeCurrentVersion) {
    struct Case {
        std::string label;
        SwapSteps steps;
        bool with_previous;
        bool ok;
        std::string layout;  // current, current.new, current.old, previous
        std::string message;
    } cases[] = {
        {"exchange", SwapSteps::system(), true, true, "new - - old", ""},
        {"two renames", {unsupported, renames_failing({})}, true, true, "new - - old", ""},
        {"first rename refused", {unsupported, renames_failing({1})}, false, false, "old new - -", "the install is unchanged"},
        {"second rename refused, undone", {unsupported, renames_failing({2})}, true, false, "old new - older",
         "the install is unchanged"},
        {"second rename and its undo refused", {unsupported, renames_failing({2, 3})}, false, false, "- new old -",
         "the next update run restores it"},
        {"exchange refused", {[](const fs::path&, const fs::path&) -> base::Status { return base::fail(base::ErrorKind::Io, "no"); },
                              renames_failing({})},
         false, false, "old new - -", "the install is unchanged"},
        {"previous not kept", {SwapSteps::system().exchange, renames_failing({1})}, true, true, "new old - -", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SwapRig rig("swap", c.with_previous);
        std::vector<std::string> lines;
        // The log is collected because one outcome shows up only there: a swap that worked but
        // could not keep the old version.
        const auto s = swap_in_new_version(rig.root, c.steps, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(bool(s), c.ok) << (s ? "" : s.error().message);
        if (!s) {
            EXPECT_NE(s.error().message.find(c.message), std::string::npos) << s.error().message;
        }
        EXPECT_EQ(rig.layout(), c.layout);
        // Here the exchange works, so the first rename is the one that would file the old version
        // as previous. Its refusal costs the kept copy, not the update: the result stays ok, "old"
        // remains in current.new, and a single log line tells of it.
        if (c.label == "previous not kept") {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("update: kept no previous version")) << lines[0];
        }
    }
}

// ---- the whole run, in process

struct InstallRig {
    fs::path root;
    // The scratch folder around the install, so a test can put files of its own beside root
    // without altering the install.
    fs::path dir;
    // Collects the log of successive runs; a test that cares about one run alone has to clear it
    // first.
    std::vector<std::string> lines;

    // Members are initialised in the order of their declaration, root before dir, so root is
    // assigned in the body, once dir has its value.
    explicit InstallRig(std::string_view name) : dir(scratch(name)) {
        root = dir / "root";
        fs::create_directories(root / CURRENT_FOLDER);
        fs::create_directories(root / PACKAGES_FOLDER);
        std::ofstream(root / UPDATE_PROGRAM) << "#!/bin/sh\n";
        std::ofstream(root / CURRENT_FOLDER / MANIFEST_FILE) << R"({"version": "1.0.0", "channel": "linux-x64"})";
        std::ofstream(root / CURRENT_FOLDER / CLIENT_PROGRAM) << "old client";
    }
    // A package of the entries; the request carries its true digest.
    InstallRequest package(const std::vector<Entry>& entries) {
        // The name is fixed, so a second call on the same rig overwrites the first package.
        const fs::path p = root / PACKAGES_FOLDER / "p.tar.gz";
        write_archive(p, entries);
        InstallRequest req;
        req.root = root;
        req.package = p;
        // The digest is taken from the file as written, so a test that wants a mismatch has to
        // alter the request.
        req.sha256 = sha256(slurp(p));
        return req;
    }
    // Relaunch is switched off whatever the caller passes, so the other options can be varied
    // without starting a program. The relaunch test calls run_install directly for that reason.
    base::Status run(const InstallRequest& req, InstallOptions options = {}) {
        options.relaunch = false;
        return run_install(req, [&](std::string_view l) { lines.emplace_back(l); }, options);
    }
    std::string current_client() const { return slurp(root / CURRENT_FOLDER / CLIENT_PROGRAM); }
    // Meant for rigs that began without a previous version: one that was there from the start
    // would make this false even though nothing changed.
    bool untouched() const {
        return current_client() == "old client" && !fs::exists(root / NEW_FOLDER) && !fs::exists(root / PREVIOUS_FOLDER);
    }
};

// The defaults give a package that installs. Leaving out the client, or giving it 0644 so that it
// cannot be executed, gives the two forms of "no client program".
std::vector<Entry> release(std::string manifest, bool with_client = true, int client_perm = 0755) {
    std::vector<Entry> e{file(std::string(MANIFEST_FILE), std::move(manifest))};
    if (with_client) e.push_back(file(std::string(CLIENT_PROGRAM), "new client", client_perm));
    return e;
}

TEST(InstallRun, AGoodPackageBecomesCurrentAndTheOldOneStaysAsPrevious) {
    InstallRig rig("install-good");
    const auto s = rig.run(rig.package(release(R"({"version": "1.0.1", "channel": "linux-x64"})")));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(rig.current_client(), "new client");
    EXPECT_EQ(slurp(rig.root / PREVIOUS_FOLDER / CLIENT_PROGRAM), "old client");
    EXPECT_FALSE(fs::exists(rig.root / NEW_FOLDER));
    ASSERT_FALSE(rig.lines.empty());
    // The success line comes last and names both versions, the old one read from the manifest that
    // was current before the swap.
    EXPECT_EQ(rig.lines.back(), "update: installed 1.0.1 (was 1.0.0)");
    for (const auto& l : rig.lines) EXPECT_TRUE(l.starts_with("update: ")) << l;
}

TEST(InstallRun, EveryRefusalLeavesTheInstallAsItWas) {
    struct Case {
        std::string label;
        std::vector<Entry> entries;
        std::string want;
        bool tamper = false;
    } cases[] = {
        {"digest", release(R"({"version": "1.0.1", "channel": "linux-x64"})"), "package: sha256 mismatch", true},
        {"no manifest", {file(std::string(CLIENT_PROGRAM), "c", 0755)}, "manifest.json"},
        {"bad manifest", release(R"({"version": "1.0"})"), "is not a semantic version"},
        {"other channel", release(R"({"version": "1.0.1", "channel": "win"})"), "package: channel win is not the install's linux-x64"},
        {"no client", release(R"({"version": "1.0.1", "channel": "linux-x64"})", false), "package: no client program"},
        {"client not executable", release(R"({"version": "1.0.1", "channel": "linux-x64"})", true, 0644),
         "package: no client program"},
        {"symlink entry", {file(std::string(MANIFEST_FILE), R"({"version": "1.0.1"})"), Entry{"client", Entry::Type::Symlink, {}, "/bin/sh"}},
         "client is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets a new rig, since untouched() and the failure note would otherwise mix
        // results of several runs.
        InstallRig rig("install-refusals");
        InstallRequest req = rig.package(c.entries);
        // One flipped bit in the expected digest is enough: the package itself stays valid, so the
        // digest check is the only thing that can refuse it.
        if (c.tamper) req.sha256[0] ^= 1;
        const auto s = rig.run(req);
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().message.find(c.want), std::string::npos) << s.error().message;
        // The promise is part of the message in all these rows, and the next check holds the
        // folders to it.
        EXPECT_NE(s.error().message.find("the install is unchanged"), std::string::npos) << s.error().message;
        EXPECT_TRUE(rig.untouched());
        // The game shows it at its next restart into the package.
        EXPECT_EQ(slurp(req.package.string() + std::string(INSTALL_FAILED_SUFFIX)), s.error().message + "\n");
    }
}

TEST(InstallRun, ARunningUpdateAMissingInstallAndASlowClientAreClearFailures) {
    InstallRig rig("install-guards");
    const InstallRequest req = rig.package(release(R"({"version": "1.0.1", "channel": "linux-x64"})"));
    {
        // The lock lives until the end of this block. Held any longer, it would make the runs
        // below stop with the same message before reaching the guards they are about.
        auto held = platform::lock_file(rig.root / UPDATE_LOCK);
        ASSERT_TRUE(held);
        const auto s = rig.run(req);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "another update is running");
    }
    // While another update runs there is nothing for the game to show: that one starts it.
    const fs::path note = req.package.string() + std::string(INSTALL_FAILED_SUFFIX);
    EXPECT_FALSE(fs::exists(note));
    {
        const std::string args[] = {"30"};
        // The child sleeps for 30 s against a wait of 50 ms, so the timeout is certain to come
        // first.
        auto sleeper = platform::ChildProcess::spawn("sleep", args);
        ASSERT_TRUE(sleeper);
        // A copy of the request carries the pid and timeout, so the later runs with req do not
        // wait for any process.
        InstallRequest waiting = req;
        waiting.wait_pid = sleeper->pid();
        waiting.wait_timeout = std::chrono::milliseconds(50);
        const auto s = rig.run(waiting);
        ASSERT_FALSE(s);
        // The limit is printed in seconds, so 50 ms reads as 0.05 s.
        EXPECT_EQ(s.error().message, fmt::format("process {} did not end within 0.05 s; the install is unchanged", sleeper->pid()));
        EXPECT_TRUE(rig.untouched());
        // A game that is slow to end finds, once it is opened again, why the update did not come.
        EXPECT_EQ(slurp(note), s.error().message + "\n");
        fs::remove(note);
    }
    InstallRequest missing = req;
    missing.package = rig.root / PACKAGES_FOLDER / "none.tar.gz";
    EXPECT_FALSE(rig.run(missing));
    EXPECT_TRUE(rig.untouched());
    // This step comes last because it destroys the install. With no current.old to restore from
    // either, the run has no version to work on and must say so.
    fs::remove_all(rig.root / CURRENT_FOLDER);
    const auto s = rig.run(req);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, rig.root.string() + " holds no installed version");
}

// An install folder the update program cannot lock (read-only, say) is a failure of this
// update, not a sign of another one: the game is told, as for any other failure.
TEST(InstallRun, ALockThatCannotBeTakenIsAFailureTheGameIsTold) {
    InstallRig rig("install-unlockable");
    const InstallRequest req = rig.package(release(R"({"version": "1.0.1", "channel": "linux-x64"})"));
    // A folder at the lock's path cannot be opened as a lock file, so taking the lock fails
    // although nobody holds it.
    fs::create_directories(rig.root / UPDATE_LOCK);
    const auto s = rig.run(req);
    ASSERT_FALSE(s);
    // Naming the lock path separates this from "another update is running", the one outcome tested
    // here that leaves no note.
    EXPECT_NE(s.error().message.find(UPDATE_LOCK), std::string::npos) << s.error().message;
    EXPECT_TRUE(rig.untouched());
    EXPECT_EQ(slurp(req.package.string() + std::string(INSTALL_FAILED_SUFFIX)), s.error().message + "\n");
}

// A copy started while the update waited or unpacked (the player opening the game again, a
// world server) runs from the files the swap would move away: the install waits for the next
// restart. No second window is started beside a game window that runs; beside a world server,
// which is no window, the game the player asked to restart is started again.
TEST(InstallRun, ACopyOfTheGameRunningFromTheInstallIsNotSwappedAway) {
    const struct {
        const char* name;
        std::string_view program;
        bool started_again;
    } cases[] = {{"a world server", "server", true}, {"a game window", CLIENT_PROGRAM, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRig rig(fmt::format("install-copy-running-{}", c.program));
        const InstallRequest req = rig.package(release(R"({"version": "1.0.1", "channel": "linux-x64"})"));
        const fs::path program = rig.root / CURRENT_FOLDER / c.program;
        // copy_file fails on an existing target, so the rig's client file has to go first; for the
        // server there is nothing to remove, which is no error.
        fs::remove(program);
        // A real binary is needed, since the run recognises a copy by the path of its executable.
        // For a script that path would be the interpreter's, outside the install.
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
        // Read after the copying, because in the game window row the client is now the sleep
        // binary. That is also why untouched(), which expects "old client", cannot be used here.
        const std::string client_before = rig.current_client();
        {
            const std::string args[] = {"60"};
            auto copy = platform::ChildProcess::spawn(program, args);
            ASSERT_TRUE(copy);
            const auto s = rig.run(req);
            ASSERT_FALSE(s);
            EXPECT_NE(s.error().message.find(fmt::format("process {} ({}) runs from the install", copy->pid(), program.string())),
                      std::string::npos)
                << s.error().message;
            EXPECT_NE(s.error().message.find("the install is unchanged"), std::string::npos) << s.error().message;
            EXPECT_EQ(rig.current_client(), client_before);
            EXPECT_FALSE(fs::exists(rig.root / NEW_FOLDER));
            EXPECT_FALSE(fs::exists(rig.root / PREVIOUS_FOLDER));
            EXPECT_EQ(slurp(req.package.string() + std::string(INSTALL_FAILED_SUFFIX)), s.error().message + "\n");
            // The installed client, where no copy runs as it, leaves a mark when it is started.
            const fs::path mark = rig.dir / "started";
            // Only the server row may rewrite the client: in the other row that file is being
            // executed, and the system refuses to open it for writing.
            if (c.started_again) {
                std::ofstream(rig.root / CURRENT_FOLDER / CLIENT_PROGRAM, std::ios::trunc) << "#!/bin/sh\necho started > '" << mark.string() << "'\n";
                fs::permissions(rig.root / CURRENT_FOLDER / CLIENT_PROGRAM, fs::perms::owner_all, fs::perm_options::add);
            }
            // Drops the lines of the run above, so the checks below see the relaunch decision of
            // the next run alone.
            rig.lines.clear();
            InstallOptions relaunching;  // the run itself, not the rig's, which never relaunches
            // The install is refused again because the copy still runs; what is tested is that a
            // failed update nevertheless decides about starting the game.
            ASSERT_FALSE(run_install(req, [&](std::string_view l) { rig.lines.emplace_back(l); }, relaunching));
            const std::string not_again = fmt::format("update: the game is not started again: process {} of it runs", copy->pid());
            if (c.started_again) {
                EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), not_again), 0);
                // The game is started as a separate process, so its mark may appear after
                // run_install has returned. Polling ends as soon as the file exists and gives up
                // only at the limit.
                const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
                while (!fs::exists(mark) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(fs::exists(mark)) << "the game was not started again";
            } else {
                ASSERT_FALSE(rig.lines.empty());
                EXPECT_EQ(rig.lines.back(), not_again);
            }
            // The copy must be ended and reaped before the next run, which would otherwise find it
            // running from the install once more.
            ASSERT_TRUE(copy->kill());
            ASSERT_TRUE(copy->wait());
        }
        // The same request now succeeds, so the refusals left the package in place and nothing
        // behind that blocks a later try.
        const auto s = rig.run(req);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(rig.current_client(), "new client");
    }
}

// A program running from the copy an earlier update kept (a world server started from it, say)
// keeps its files: the update goes in, and that copy stays in place of the version it replaced.
TEST(InstallRun, ACopyOfTheGameRunningFromThePreviousVersionKeepsItsFiles) {
    InstallRig rig("install-previous-running");
    const InstallRequest req = rig.package(release(R"({"version": "1.0.1", "channel": "linux-x64"})"));
    // The rig makes no previous version, so one is built by hand with its own client text to tell
    // it from the version being replaced.
    fs::create_directories(rig.root / PREVIOUS_FOLDER);
    std::ofstream(rig.root / PREVIOUS_FOLDER / CLIENT_PROGRAM) << "older client";
    const fs::path program = rig.root / PREVIOUS_FOLDER / "server";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    const std::string args[] = {"60"};
    auto copy = platform::ChildProcess::spawn(program, args);
    ASSERT_TRUE(copy);
    const auto s = rig.run(req);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(rig.current_client(), "new client");
    EXPECT_TRUE(fs::exists(program));
    // Not "old client": normally the replaced version would take this place, but that would pull
    // the files from under the running program.
    EXPECT_EQ(slurp(rig.root / PREVIOUS_FOLDER / CLIENT_PROGRAM), "older client");
    // An exchange leaves the replaced version in current.new. As previous is taken, that copy has
    // no place to go and must not be left lying there.
    EXPECT_FALSE(fs::exists(rig.root / NEW_FOLDER));
    const std::string kept = fmt::format("update: kept {} as it was: process {} ({}) runs from it",
                                         (rig.root / PREVIOUS_FOLDER).string(), copy->pid(), program.string());
    // Searched for among all the lines, as its position in the log is not part of the promise.
    EXPECT_NE(std::ranges::find(rig.lines, kept), rig.lines.end()) << testing::PrintToString(rig.lines);
    ASSERT_TRUE(copy->kill());
    ASSERT_TRUE(copy->wait());
}

TEST(InstallRun, AnInterruptedSwapIsPutRightByTheNextRun) {
    InstallRig rig("install-interrupted");
    const InstallRequest req = rig.package(release(R"({"version": "1.0.1", "channel": "linux-x64"})"));
    InstallOptions broken;
    // Forces the two plain renames, then refuses the second and its undo. That leaves the old
    // version only in current.old, as an interruption between the renames would.
    broken.swap = SwapSteps{unsupported, renames_failing({2, 3})};
    ASSERT_FALSE(rig.run(req, broken));
    EXPECT_FALSE(fs::exists(rig.root / CURRENT_FOLDER));
    // The next run restores the old version first, then installs.
    const auto s = rig.run(req);
    // The failed run also left its unpacked current.new behind, so this run has to get past that
    // folder as well as restore the old version.
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(rig.current_client(), "new client");
    // Proves the restore came before the install: the version rescued from current.old was current
    // again and then became previous in the ordinary way.
    EXPECT_EQ(slurp(rig.root / PREVIOUS_FOLDER / CLIENT_PROGRAM), "old client");
    EXPECT_FALSE(fs::exists(rig.root / OLD_FOLDER));
}

TEST(InstallArgs, ReadsTheCommandLineAndNamesTheOptionsOnError) {
    const std::string sha(64, 'a');
    const std::vector<std::string> full = {"--root", "/r", "--package", "/r/packages/p", "--sha256", sha, "--wait-pid", "42",
                                           "--wait-timeout", "5", "--", "--page", "settings", "--"};
    // The first "--" ends the updater's own options. What follows goes to the game unchanged, even
    // a second "--" and words that look like options.
    const auto req = parse_install_args(full);
    ASSERT_TRUE(req) << req.error().message;
    EXPECT_EQ(req->root, "/r");
    EXPECT_EQ(req->package, "/r/packages/p");
    // 64 hex digits make the 32 bytes of a SHA-256, and turning them back into text shows that
    // none was lost.
    EXPECT_EQ(to_hex(req->sha256), sha);
    EXPECT_EQ(req->wait_pid, 42);
    EXPECT_EQ(req->wait_timeout, std::chrono::seconds(5));
    EXPECT_EQ(req->relaunch_args, (std::vector<std::string>{"--page", "settings", "--"}));

    // In order: no digest, a digest that is too short, a pid of 0, a pid with a letter after the
    // digits, an unknown option, and an option without its value.
    const std::vector<std::vector<std::string>> bad = {
        {"--root", "/r", "--package", "/p"},
        {"--root", "/r", "--package", "/p", "--sha256", "abc"},
        {"--root", "/r", "--package", "/p", "--sha256", sha, "--wait-pid", "0"},
        {"--root", "/r", "--package", "/p", "--sha256", sha, "--wait-pid", "12x"},
        {"--root", "/r", "--package", "/p", "--sha256", sha, "--bogus", "1"},
        {"--root", "/r", "--package", "/p", "--sha256"},
    };
    for (const auto& args : bad) {
        const auto r = parse_install_args(args);
        ASSERT_FALSE(r) << args.back();
        // The usage text is part of each of these errors, so whoever typed the command sees the
        // accepted options at once.
        EXPECT_NE(r.error().message.find(INSTALL_USAGE), std::string::npos);
    }
    // Each refusal names its fault: an unknown option last is not one missing its value, and a
    // repeated option is refused rather than settled by its last value.
    for (const auto& [args, named] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--root", "/r", "--package", "/p", "--sha256", sha, "--bogus"}, "unknown argument --bogus"},
             {{"--root", "/r", "--package", "/p", "--sha256", sha, "--root", "/elsewhere"}, "--root given twice"},
             {{"--package", "/p", "--root", "/r", "--package", "/q", "--sha256", sha}, "--package given twice"},
             {{"--root", "/r", "--package", "/p", "--sha256", sha, "--wait-pid", "4", "--wait-pid", "5"},
              "--wait-pid given twice"}}) {
        const auto r = parse_install_args(args);
        ASSERT_FALSE(r) << named;
        // The fault has to open the message. For a trailing --bogus this means the name is judged
        // before a value is looked for, and for a repeated option that the second one is refused
        // even where its value is valid.
        EXPECT_TRUE(r.error().message.starts_with(named)) << r.error().message;
    }
}

}  // namespace
}  // namespace updater::installer_test
