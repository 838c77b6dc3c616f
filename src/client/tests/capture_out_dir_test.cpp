#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/tests/scratch.hpp"
#include "client/capture/capture_plugin.hpp"
#include "test_paths.hpp"

namespace client::capture::capture_out_dir_test {
namespace {

class OutDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_scratch::test_folder(TZN_TEST_SCRATCH);
        cwd_ = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(cwd_);
    }
    std::filesystem::path dir_, cwd_;
};

void touch(const std::filesystem::path& p) { std::ofstream(p) << "old"; }

TEST_F(OutDirTest, RemovesAStaleFileAndCreatesMissingFolders) {
    touch(dir_ / "stale.png");
    ASSERT_TRUE(prepare_out_path(dir_ / "stale.png"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "stale.png"));

    ASSERT_TRUE(prepare_out_path(dir_ / "a" / "b" / "new.png"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a" / "b"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / "b" / "new.png"));

    // A bare file name: nothing to create, the stale file still goes.
    std::filesystem::current_path(dir_);
    touch("bare.png");
    ASSERT_TRUE(prepare_out_path("bare.png"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bare.png"));
}

TEST_F(OutDirTest, FailuresNameThePathAndTheReason) {
    // A folder where the file should go is not replaced, empty or not.
    std::filesystem::create_directories(dir_ / "full.png");
    touch(dir_ / "full.png" / "inside");
    std::filesystem::create_directories(dir_ / "empty.png");
    // A plain file where a folder is needed cannot be made a folder.
    touch(dir_ / "plain");
    // A pipe (or a device: /dev/null) would be removed, then its place taken by the capture.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
    // A link to nothing (a drive not mounted) is named, not refused as "File exists".
    std::filesystem::create_symlink("unmounted", dir_ / "link");
    const struct {
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {dir_ / "full.png", "cannot replace " + (dir_ / "full.png").string() + ": is a folder"},
        {dir_ / "empty.png", "cannot replace " + (dir_ / "empty.png").string() + ": is a folder"},
        {dir_ / "pipe.png", "cannot replace " + (dir_ / "pipe.png").string() + ": not a regular file"},
        {dir_ / "plain" / "sub" / "x.png", "cannot create " + (dir_ / "plain" / "sub").string() + ": Not a directory"},
        {dir_ / "link" / "x.png", "cannot create " + (dir_ / "link").string() + ": " + (dir_ / "link").string() +
                                      " is a link to unmounted, which does not exist"},
        // A path that names no file: refused before its folder is made.
        {dir_ / "new" / "", "no file name in \"" + (dir_ / "new" / "").string() + "\""},
        {dir_ / "new" / ".", "no file name in \"" + (dir_ / "new" / ".").string() + "\""},
        {dir_ / "new" / "..", "no file name in \"" + (dir_ / "new" / "..").string() + "\""},
    };
    for (const auto& c : cases) {
        auto r = prepare_out_path(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_TRUE(std::filesystem::exists(dir_ / "full.png" / "inside"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "empty.png"));
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(dir_ / "pipe.png")));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "unmounted"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
}

// A folder that stands but this user may not write in (read-only, another user's) is refused
// before the frames are drawn, as the image's write would fail there only once it is.
TEST_F(OutDirTest, AFolderThisUserMayNotWriteIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_scratch::make_shut_and_open_folders(dir_);
    const auto dir = dir_;
    EXPECT_EXIT(
        {
            test_scratch::exit_by_shut_and_open(dir, "x.png", [](const std::filesystem::path& p) { return prepare_out_path(p); });
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OutDirTest, EnsureOutDirStopsTheProgramOnFailure) {
    touch(dir_ / "plain");
    const auto path = dir_ / "plain" / "x.png";
    EXPECT_EXIT(ensure_out_dir(path), ::testing::ExitedWithCode(1),
                "cannot create " + (dir_ / "plain").string() + ": Not a directory");
}

}  // namespace
}  // namespace client::capture::capture_out_dir_test
