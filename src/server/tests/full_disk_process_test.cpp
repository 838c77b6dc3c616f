// A full disk through the real program, on a small tmpfs mounted in a mount namespace of the
// server's own (the test reaches it through /proc/<pid>/root): a new world that cannot be
// written names the file, and a stop whose final save cannot write says which files hold the
// stop and which an earlier save. A world folder made read-only under the running server (a
// read-only bind mount over it, which binds even root) fails the stop the same way.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/tests/server_process.hpp"

namespace server_full_disk_process_test {

namespace {

using namespace std::chrono_literals;
using server_test::ServerProcess;

constexpr const char* UNSHARE = "/usr/bin/unshare";
// $1 the server, $2 the mount point; the rest are the server's arguments.
constexpr const char* MOUNT_AND_RUN =
    "srv=$1; mnt=$2; shift 2; mount -t tmpfs -o size=16m tmpfs \"$mnt\" || exit 97; "
    "if [ -n \"$TZN_LEVEL_FIRST\" ]; then mkdir \"$mnt/world\" && cp \"$TZN_LEVEL_FIRST\" \"$mnt/world/\" || exit 98; fi; "
    "if [ -n \"$TZN_FILL_FIRST\" ]; then cat /dev/zero > \"$mnt/fill\" 2>/dev/null; fi; exec \"$srv\" \"$@\"";

// The server on a fresh tmpfs at `mnt`, its world folder `mnt`/world; with `level` that file is
// copied into the world folder before the disk is filled.
ServerProcess on_tmpfs(const std::filesystem::path& mnt, bool fill_first, const std::filesystem::path& level = {}) {
    std::vector<std::string> args = {"-m", "sh", "-c", MOUNT_AND_RUN, "sh", server_test::SERVER_PATH.string(),
                                     mnt.string(), "--world", (mnt / "world").string(), "--worldgen", "flat",
                                     "--bind", "127.0.0.1:0", "--status", "off", "--stop-on-eof"};
    platform::SpawnOptions o;
    if (fill_first) o.env_changes.emplace_back("TZN_FILL_FIRST", "1");
    if (!level.empty()) o.env_changes.emplace_back("TZN_LEVEL_FIRST", level.string());
    return ServerProcess(args, UNSHARE, o);
}

// Whether this machine lets the test mount a tmpfs in a namespace of its own.
bool can_mount() {
    if (!std::filesystem::exists(UNSHARE)) return false;
    const auto mnt = server_test::fresh_dir("full-disk-probe");
    ServerProcess probe({"-m", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$1\"", "sh", mnt.string()}, UNSHARE);
    probe.close_stdin();
    return probe.finish(60s).status == 0;
}

// Writes zeros into the namespace's tmpfs until it is full.
void fill(pid_t pid, const std::filesystem::path& mnt) {
    const auto path = std::filesystem::path("/proc") / std::to_string(pid) / "root" / mnt.relative_path() / "fill";
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(out.is_open()) << path;
    const std::string block(1 << 16, '\0');
    for (int i = 0; i < 1024 && out; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
    }
    EXPECT_FALSE(out) << "16 MiB tmpfs took 64 MiB";
}

TEST(FullDiskProcess, ANewWorldNamesTheFileItCannotWrite) {
    if (!can_mount()) GTEST_SKIP() << "no tmpfs can be mounted here (unshare -m and mount refused)";
    const auto mnt = server_test::fresh_dir("full-disk-new");
    ServerProcess p = on_tmpfs(mnt, true);
    p.close_stdin();
    const auto r = p.finish(60s);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.status, 97) << "the tmpfs was not mounted: " << r.err;
    EXPECT_NE(r.err.find((mnt / "world").string() + "/"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(FullDiskProcess, AnAdminTokenThatCannotBeWrittenIsNamed) {
    if (!can_mount()) GTEST_SKIP() << "no tmpfs can be mounted here (unshare -m and mount refused)";
    // A world whose level.json is already there: opening it writes nothing, so the token is the
    // first file that meets the full disk.
    const auto made = server_test::fresh_dir("full-disk-token-level");
    ServerProcess first({"--world", (made / "world").string(), "--worldgen", "flat", "--bind", "127.0.0.1:0",
                         "--status", "off", "--stop-on-eof"});
    first.close_stdin();
    const auto m = first.finish(60s);
    ASSERT_EQ(m.status, 0) << m.err;
    const auto mnt = server_test::fresh_dir("full-disk-token");
    ServerProcess p = on_tmpfs(mnt, true, made / "world" / "level.json");
    p.close_stdin();
    const auto r = p.finish(60s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find((mnt / "world" / "admin.token").string() + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(FullDiskProcess, AFinalSaveThatCannotWriteSaysWhichFilesHoldWhichSave) {
    if (!can_mount()) GTEST_SKIP() << "no tmpfs can be mounted here (unshare -m and mount refused)";
    const auto mnt = server_test::fresh_dir("full-disk-stop");
    ServerProcess p = on_tmpfs(mnt, false);
    ASSERT_TRUE(server_test::listen_address(p, 60s)) << p.err();
    fill(p.pid(), mnt);
    p.close_stdin();
    const auto r = p.finish(60s);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = server_test::log_messages(r.err);
    const auto line_with = [&](std::string_view start) {
        for (const auto& l : lines)
            if (l.starts_with(start)) return l;
        return std::string();
    };
    // Each stale file is named with what it holds (the time of its last write, or absent).
    const std::string stale = line_with("final save incomplete at tick ");
    ASSERT_FALSE(stale.empty()) << r.err;
    EXPECT_NE(stale.find(": left holding an earlier save ("), std::string::npos) << stale;
    EXPECT_NE(stale.find("clock.json ("), std::string::npos) << stale;
    EXPECT_NE(stale.find("weather.bin ("), std::string::npos) << stale;
    EXPECT_NE(r.err.find(": holding the stop ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("final save: " + (mnt / "world" / "weather.bin").string() + " unsaved"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("saved false"), std::string::npos) << r.err;
}

TEST(FullDiskProcess, AFinalSaveToAReadOnlyWorldFolderEndsWithStatusOne) {
    if (!can_mount()) GTEST_SKIP() << "no tmpfs can be mounted here (unshare -m and mount refused)";
    const auto mnt = server_test::fresh_dir("read-only-stop");
    ServerProcess p = on_tmpfs(mnt, false);
    ASSERT_TRUE(server_test::listen_address(p, 60s)) << p.err();
    const std::string world = (mnt / "world").string();
    ServerProcess ro({"-t", std::to_string(p.pid()), "-m", "sh", "-c",
                      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"", "sh", world},
                     "/usr/bin/nsenter");
    ro.close_stdin();
    const auto made = ro.finish(60s);
    ASSERT_EQ(made.status, 0) << "the read-only bind mount: " << made.err;
    p.close_stdin();
    const auto r = p.finish(60s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("saved false"), std::string::npos) << r.err;
}

}  // namespace

}  // namespace server_full_disk_process_test
