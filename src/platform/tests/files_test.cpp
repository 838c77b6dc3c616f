#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/atomic_write.hpp"
#include "platform/child_process.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace platform_files_test {

namespace {

using platform_test::put;
using platform_test::slurp;
using platform_test::TempDir;

TEST(FileLock, SecondLockInSameProcessIsBusyUntilReleased) {
    TempDir dir;
    const auto path = dir / "session.lock";
    auto first = platform::lock_file(path);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    const auto second = platform::lock_file(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, base::ErrorKind::Busy);

    first->release();
    auto third = platform::lock_file(path);
    EXPECT_TRUE(third) << third.error().message;
}

TEST(FileLock, DropReleasesAndExistingContentIsKept) {
    TempDir dir;
    const auto path = dir / "session.lock";
    put(path, "left by someone");
    { auto lock = platform::lock_file(path); ASSERT_TRUE(lock); }
    auto again = platform::lock_file(path);
    EXPECT_TRUE(again);
    EXPECT_EQ(slurp(path), "left by someone");
}

TEST(FileLock, SpawnedChildDoesNotKeepTheLock) {
    TempDir dir;
    const auto path = dir / "session.lock";
    auto lock = platform::lock_file(path);
    ASSERT_TRUE(lock);
    const std::vector<std::string> args{"-c", "read x"};
    auto child = platform::ChildProcess::spawn("/bin/sh", args, {.stdin_mode = platform::Stdio::Pipe});
    ASSERT_TRUE(child) << child.error().message;
    lock->release();
    // Had the child inherited the descriptor, the lock would live on in it.
    EXPECT_TRUE(platform::lock_file(path));
}

// A folder locks as a file does, without a file in it: a second holder is busy until the first
// lets go, and a lock on a file in it is another matter.
TEST(FileLock, AFolderLocksItself) {
    TempDir dir;
    auto first = platform::lock_folder(dir.path());
    ASSERT_TRUE(first) << first.error().message;
    const auto second = platform::lock_folder(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, base::ErrorKind::Busy);
    EXPECT_TRUE(platform::lock_file(dir / "session.lock"));
    first->release();
    EXPECT_TRUE(platform::lock_folder(dir.path()));
    EXPECT_FALSE(platform::lock_folder(dir / "absent"));
}

TEST(FileLock, MissingFolderIsAnError) {
    TempDir dir;
    const auto r = platform::lock_file(dir / "absent" / "session.lock");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, base::ErrorKind::NotFound);
}

TEST(Flush, FileAndFolder) {
    TempDir dir;
    put(dir / "f", "data");
    EXPECT_TRUE(platform::flush_file(dir / "f"));
    EXPECT_TRUE(platform::flush_folder(dir.path()));

    EXPECT_EQ(platform::flush_file(dir / "missing").error().kind, base::ErrorKind::NotFound);
    EXPECT_FALSE(platform::flush_folder(dir / "f"));  // not a folder
    EXPECT_FALSE(platform::flush_file(-1));
}

TEST(CreateNewFile, AppliesModeAndNeverOverwrites) {
    TempDir dir;
    const mode_t old_mask = ::umask(022);
    const auto path = dir / "admin.token";
    {
        auto fd = platform::create_new_file(path, 0600);
        ASSERT_TRUE(fd) << fd.error().message;
        ASSERT_TRUE(platform::write_all(fd->get(), std::string_view("secret")));
        ASSERT_TRUE(platform::flush_file(fd->get()));
        EXPECT_TRUE(fd->close());
    }
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto again = platform::create_new_file(path, 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, base::ErrorKind::AlreadyExists);
    EXPECT_EQ(slurp(path), "secret");

    // A planted link must not redirect the secret elsewhere.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
    EXPECT_EQ(platform::create_new_file(dir / "link", 0600).error().kind, base::ErrorKind::AlreadyExists);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    ::umask(old_mask);
}

// Every file the programs read (assets, settings, tokens, scripts, update files) comes through
// here: a named pipe in its place held the open until a writer came, start-up with it; a device
// was read up to the size limit. Each is refused at once, naming the path.
TEST(ReadFile, PipesSocketsAndDevicesAreRefusedWithoutWaiting) {
    TempDir dir;
    const auto pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink(pipe, dir / "link-to-pipe");
    const auto socket_path = dir / "sock";
    const platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof(addr.sun_path));
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);

    const struct {
        std::filesystem::path path;
        base::ErrorKind kind;
        std::string message;
    } cases[] = {
        {pipe, base::ErrorKind::Io, pipe.string() + ": not a regular file"},
        {dir / "link-to-pipe", base::ErrorKind::Io, (dir / "link-to-pipe").string() + ": not a regular file"},
        {socket_path, base::ErrorKind::Io, socket_path.string() + ": not a regular file"},
        {"/dev/zero", base::ErrorKind::Io, "/dev/zero: not a regular file"},
        {"/dev/full", base::ErrorKind::Io, "/dev/full: not a regular file"},
        {"", base::ErrorKind::InvalidArgument, "an empty path names no file"},
    };
    for (const auto& c : cases) {
        auto reading = std::async(std::launch::async, [&c] { return platform::read_file(c.path, 1 << 20); });
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << c.path << ": still waiting to be opened";
            // A writer that comes and goes lets the waiting open through, to end of file.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        const auto read = reading.get();
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().kind, c.kind) << c.path;
        EXPECT_EQ(read.error().message, c.message);
        EXPECT_EQ(platform::open_for_reading(c.path).error().message, c.message);
    }

    // A folder opens, and the read names it as one; a missing file stays NotFound, which callers
    // take for "not made yet"; /proc files, sized 0, read whole.
    const auto folder = platform::read_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().message.find("Is a directory"), std::string::npos) << folder.error().message;
    EXPECT_EQ(platform::read_file(dir / "missing").error().kind, base::ErrorKind::NotFound);
    const auto status = platform::read_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_NE(status->find("Pid:"), std::string::npos);

    // An output opened without waiting refuses the same pipe and empty path.
    EXPECT_EQ(platform::open_for_append(pipe, true).error().message, pipe.string() + ": not a regular file");
    EXPECT_EQ(platform::open_for_append("", true).error().message, "an empty path names no file");
    // With a reader at the other end (an output named /dev/stdout, piped into another program)
    // the open cannot wait, and the lines reach the reader.
    const platform::UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    auto output = platform::open_for_append(pipe, true);
    ASSERT_TRUE(output) << output.error().message;
    ASSERT_TRUE(platform::write_all(output->get(), "line\n"));
    char got[8] = {};
    EXPECT_EQ(::read(reader.get(), got, sizeof got), 5);
    EXPECT_STREQ(got, "line\n");
    // Read back, a pipe still is refused: each read would wait for a writer.
    EXPECT_EQ(platform::read_file_tail(pipe, 64).error().message, pipe.string() + ": not a regular file");
}

}  // namespace

namespace {

TEST(PrivateFiles, FoldersMustBeOwnPlainAndClosed) {
    platform_test::TempDir dir;
    const auto folder = dir / "a" / "b";
    ASSERT_TRUE(platform::ensure_private_folder(folder).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::ensure_private_folder(folder).has_value());  // again: the same folder
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    EXPECT_FALSE(platform::ensure_private_folder(folder).has_value());
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");
    EXPECT_FALSE(platform::ensure_private_folder(dir / "link").has_value());
    // A link to nothing on the way (a drive not mounted) is named, not refused as "File exists".
    std::filesystem::create_symlink("unmounted", dir / "gone");
    const auto under_gone = platform::ensure_private_folder(dir / "gone" / "bridge");
    ASSERT_FALSE(under_gone.has_value());
    EXPECT_EQ(under_gone.error().message, "create " + (dir / "gone").string() + ": " + (dir / "gone").string() +
                                              " is a link to unmounted, which does not exist");
    EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));

    const auto file = dir / "secret";
    ASSERT_TRUE(platform::write_private_file(file, "x").has_value());
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::create_symlink(file, dir / "secret-link");
    EXPECT_FALSE(platform::write_private_file(dir / "secret-link", "y").has_value());
    EXPECT_EQ(platform_test::slurp(file), "x");
}

TEST(PrivateFiles, AtomicWriteWithAModeRefusesALinkedTemporaryFile) {
    platform_test::TempDir dir;
    const auto target = dir / "endpoint.json";
    // A stale temporary file with open bits is replaced by one with the given mode.
    platform_test::put(platform::atomic_write_temp_path(target), "old");
    ASSERT_EQ(::chmod(platform::atomic_write_temp_path(target).c_str(), 0666), 0);
    ASSERT_TRUE(platform::atomic_write(target, "{}", platform::Durability::Durable, 0600).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::create_symlink(dir / "elsewhere", platform::atomic_write_temp_path(target));
    EXPECT_FALSE(platform::atomic_write(target, "{}", platform::Durability::Durable, 0600).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace

}  // namespace platform_files_test
