#include "platform/atomic_write.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "temp_dir.hpp"

namespace platform_atomic_write_test {

namespace {

using platform::Durability;
using platform_test::put;
using platform_test::slurp;
using platform_test::TempDir;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(AtomicWrite, TempFileIsFullNamePlusTmp) {
    EXPECT_EQ(platform::atomic_write_temp_path("/w/level.json"), "/w/level.json.tmp");
    EXPECT_EQ(platform::atomic_write_temp_path("region/r.0.-1.2.bin"), "region/r.0.-1.2.bin.tmp");
    EXPECT_EQ(platform::atomic_write_temp_path("noext"), "noext.tmp");
}

TEST(AtomicWrite, ReplacesOrCreatesTargetAndLeavesNoTempFile) {
    struct Case {
        const char* name;
        bool old_target;
        bool stale_tmp;
        std::string content;
    };
    const Case cases[] = {
        {"new target", false, false, "{\"a\":1}"},
        {"replace", true, false, "new content"},
        {"stale tmp overwritten", true, true, "fresh"},
        {"empty content", true, false, ""},
        {"binary", false, true, std::string("\0\xff\x01zz", 5)},
    };
    for (const Durability d : {Durability::Durable, Durability::Fast}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (d == Durability::Durable ? " durable" : " fast"));
            TempDir dir;
            const auto target = dir / "level.json";
            const auto tmp = dir / "level.json.tmp";
            if (c.old_target) put(target, "old old old old old old old");
            if (c.stale_tmp) put(tmp, "stale stale stale stale stale stale stale stale");

            ASSERT_TRUE(platform::atomic_write(target, bytes_of(c.content), d));
            EXPECT_EQ(slurp(target), c.content);
            EXPECT_FALSE(std::filesystem::exists(tmp));
        }
    }
}

TEST(AtomicWrite, StringOverloadWritesText) {
    TempDir dir;
    ASSERT_TRUE(platform::atomic_write(dir / "clock.json", std::string_view("{\"t\":2}\n"), Durability::Fast));
    EXPECT_EQ(slurp(dir / "clock.json"), "{\"t\":2}\n");
}

TEST(AtomicWrite, MissingFolderFailsWithoutCreatingAnything) {
    TempDir dir;
    const auto r = platform::atomic_write(dir / "absent" / "level.json", std::string_view("x"), Durability::Durable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, base::ErrorKind::NotFound);
    EXPECT_NE(r.error().message.find("level.json.tmp"), std::string::npos) << r.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// A named pipe left at the temporary name, with and without a reader at its other end: the write
// neither waits for a reader nor renames the pipe over the target; the leftover is replaced by
// the write's own file.
TEST(AtomicWrite, APipeAtTheTemporaryNameIsReplacedAndNeverWaitedOn) {
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "with a reader" : "no reader");
        TempDir dir;
        const auto target = dir / "settings.json";
        const auto tmp = dir / "settings.json.tmp";
        put(target, "old");
        ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
        platform::UniqueFd other_end(reader ? ::open(tmp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
        ASSERT_EQ(other_end.valid(), reader);
        const auto r = platform::atomic_write(target, std::string_view("new"), Durability::Fast);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(slurp(target), "new");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
        EXPECT_FALSE(std::filesystem::exists(tmp));
    }
}

// A link left at the temporary name (a world folder that came with its links): the write is not
// made through it into the file it names, nor is the link renamed into the target's place; the
// leftover goes and the write's own file is made, or a save would fail on it each time.
TEST(AtomicWrite, ALinkAtTheTemporaryNameIsReplacedNeverFollowed) {
    for (const Durability durable : {Durability::Durable, Durability::Fast, Durability::Prompt}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(durable)) + (dangling ? " to nothing" : " to a file"));
            TempDir dir;
            const auto target = dir / "level.json";
            const auto elsewhere = dir / "elsewhere.txt";
            put(target, "old");
            if (!dangling) put(elsewhere, "the host's own file");
            std::filesystem::create_symlink(elsewhere, platform::atomic_write_temp_path(target));
            const auto r = platform::atomic_write(target, std::string_view("new"), durable);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(slurp(target), "new");
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(platform::atomic_write_temp_path(target))));
            if (dangling)
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere)));
            else
                EXPECT_EQ(slurp(elsewhere), "the host's own file");
        }
    }
}

// A leftover temporary file with a second name (a world folder snapshotted by hard links, say):
// the write is not made into the file both names share, which would change the other name's
// content; the leftover goes and the write's own file is made, whatever the write's kind.
TEST(AtomicWrite, ATemporaryFileWithASecondNameIsReplacedNeverWrittenInto) {
    for (const Durability durable : {Durability::Durable, Durability::Fast, Durability::Prompt}) {
        for (const bool given_mode : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(durable)) + (given_mode ? " with its mode" : ""));
            TempDir dir;
            const auto target = dir / "level.json";
            const auto elsewhere = dir / "elsewhere.txt";
            put(target, "old");
            put(elsewhere, "the host's own file");
            std::filesystem::create_hard_link(elsewhere, platform::atomic_write_temp_path(target));
            const auto r = given_mode ? platform::atomic_write(target, std::string_view("new"), durable, 0644)
                                      : platform::atomic_write(target, std::string_view("new"), durable);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(slurp(target), "new");
            EXPECT_EQ(slurp(elsewhere), "the host's own file");
            EXPECT_EQ(std::filesystem::hard_link_count(target), 1u);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(platform::atomic_write_temp_path(target))));
        }
    }
}

// A leftover temporary file this user may not write (left by a run as another user, or copied
// read-only with the rest of a world folder) in a folder it may write: the leftover goes and the
// file is made afresh, as at any other leftover, where every later save failed on it.
TEST(AtomicWriteDeathTest, ALeftoverThisUserMayNotWriteIsReplaced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempDir dir;  // the child's own; it removes it itself, as it ends without unwinding
            if (!test_scratch::as_another_user_owning({dir.path()})) std::_Exit(2);
            const auto target = dir / "level.json";
            const auto tmp = platform::atomic_write_temp_path(target);
            bool held = true;
            for (const Durability durable : {Durability::Durable, Durability::Fast, Durability::Prompt}) {
                for (const bool given_mode : {false, true}) {
                    put(tmp, "half of an earlier save");
                    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
                    const auto r = given_mode ? platform::atomic_write(target, std::string_view("new"), durable, 0644)
                                              : platform::atomic_write(target, std::string_view("new"), durable);
                    held = held && r && slurp(target) == "new" &&
                           !std::filesystem::exists(std::filesystem::symlink_status(tmp));
                }
            }
            std::error_code ec;
            std::filesystem::remove_all(dir.path(), ec);
            std::_Exit(held ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A folder at the temporary name (made there by hand, or by a tool given the wrong name): an
// empty one goes and the write is made, where every later write of that file failed on it; one
// holding files is someone's, so it stays with what it holds and the write fails naming it.
TEST(AtomicWrite, AnEmptyFolderAtTheTemporaryNameIsReplacedAndAFullOneKept) {
    for (const Durability durable : {Durability::Durable, Durability::Fast, Durability::Prompt}) {
        for (const bool given_mode : {false, true}) {
            for (const bool full : {false, true}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(durable)) + (given_mode ? " with its mode" : "") +
                             (full ? " full" : " empty"));
                TempDir dir;
                const auto target = dir / "client.json";
                const auto tmp = platform::atomic_write_temp_path(target);
                put(target, "old");
                std::filesystem::create_directory(tmp);
                if (full) put(tmp / "mine.txt", "the host's own file");
                const auto r = given_mode ? platform::atomic_write(target, std::string_view("new"), durable, 0644)
                                          : platform::atomic_write(target, std::string_view("new"), durable);
                if (full) {
                    ASSERT_FALSE(r);
                    EXPECT_NE(r.error().message.find(tmp.string()), std::string::npos) << r.error().message;
                    EXPECT_EQ(slurp(target), "old");
                    EXPECT_EQ(slurp(tmp / "mine.txt"), "the host's own file");
                } else {
                    ASSERT_TRUE(r) << r.error().message;
                    EXPECT_EQ(slurp(target), "new");
                    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
                }
            }
        }
    }
}

// A write given its mode leaves the bits the host's umask takes away unset, as every other file
// the programs make does, a leftover temporary file's open bits among them.
TEST(AtomicWrite, AGivenModeKeepsToTheUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
        bool leftover;
        mode_t expected;
    };
    const Case cases[] = {
        {022, 0644, false, 0644}, {077, 0644, false, 0600}, {077, 0644, true, 0600},
        {027, 0644, true, 0640},  {022, 0600, true, 0600},  {0, 0600, true, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.mode) + (c.leftover ? " leftover" : ""));
        TempDir dir;
        const auto target = dir / "client.json";
        if (c.leftover) {
            put(platform::atomic_write_temp_path(target), "old");
            ASSERT_EQ(::chmod(platform::atomic_write_temp_path(target).c_str(), 0666), 0);
        }
        const mode_t old_mask = ::umask(c.umask);
        const auto r = platform::atomic_write(target, std::string_view("{}"), Durability::Prompt, c.mode);
        ::umask(old_mask);
        ASSERT_TRUE(r) << r.error().message;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected);
    }
}

// What a user-named output may be before the rename replaces it; the path itself is never touched.
TEST(AtomicWrite, AnOutputPathThatIsNotARegularFileIsRefusedAndKept) {
    TempDir dir;
    put(dir / "file", "old");
    std::filesystem::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A device of the kind of /dev/null, made here: none of the machine's own is ever named.
    const bool device = ::mknod((dir / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    for (const char* to : {"file", "folder", "pipe", "absent"})
        std::filesystem::create_symlink(dir / to, dir / (std::string("link-") + to));
    // What /dev/stdout is, and a link to that: a regular file when the stream goes to one.
    std::filesystem::create_symlink("/proc/self/fd/1", dir / "stdout");
    std::filesystem::create_symlink("stdout", dir / "link-stdout");
    // A stream of this process sent to a file, named in /proc itself or through a link to its
    // folder there, as /dev/fd is.
    put(dir / "stream", "old");
    const int stream = ::open((dir / "stream").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(stream, 0);
    const std::string in_proc = "/proc/self/fd/" + std::to_string(stream);
    std::filesystem::create_symlink("/proc/self/fd", dir / "fd");
    const std::string through_fd = "fd/" + std::to_string(stream);
    // A link whose chain reaches the stream only through that folder link: no hop names /proc.
    std::filesystem::create_symlink(through_fd, dir / "link-through-fd");
    const struct {
        const char* name;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {"absent", std::nullopt},
        {"file", std::nullopt},
        {"link-file", std::nullopt},
        {"link-absent", std::nullopt},
        {"folder", "is a folder"},
        {"folder/", "is a folder"},
        {"link-folder", "is a folder"},
        {"pipe", "not a regular file"},
        {"link-pipe", "not a regular file"},
        {"null", "not a regular file"},
        {"stdout", "names a process's stream"},
        {"link-stdout", "names a process's stream"},
        {in_proc.c_str(), "names a process's stream"},
        {through_fd.c_str(), "names a process's stream"},
        {"link-through-fd", "names a process's stream"},
    };
    for (const auto& c : cases) {
        if (std::string_view(c.name) == "null" && !device) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::output_path_refusal(dir / c.name), c.refusal);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
    if (device) {
        EXPECT_TRUE(std::filesystem::is_character_file(dir / "null"));
    }
    EXPECT_EQ(slurp(dir / "file"), "old");
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir / "stdout")));
    EXPECT_EQ(slurp(dir / "stream"), "old");
    ::close(stream);
}

// A name the file system takes may leave no room for the ".tmp" of the write: the refusal says so
// before the work, exactly where the write itself would fail. Lengths are bytes, not characters.
TEST(AtomicWrite, AnOutputPathWithNoRoomForItsTemporaryNameIsRefused) {
    TempDir dir;
    const std::string deep = [&] {
        std::string p = dir.path().string();
        while (p.size() < 4100) p += "/" + std::string(200, 'd');
        return p;
    }();
    std::string wide;
    for (int i = 0; i < 84; ++i) wide += "\xe6\x97\xa5";  // 84 three-byte characters: 252 bytes
    const struct {
        std::filesystem::path path;
        bool refused;
    } cases[] = {
        {dir / std::string(251, 'n'), false},
        {dir / std::string(252, 'n'), true},
        {dir / wide, true},
        {dir / std::string(256, 'f') / "out.json", true},
        {std::filesystem::path(deep) / "out.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string().size());
        const auto refusal = platform::output_path_refusal(c.path);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_EQ(*refusal, "too long for the file system once \".tmp\" is appended");
        }
        // The refusal foretells the write: refused exactly when the write cannot be made.
        EXPECT_EQ(platform::atomic_write(c.path, "x", Durability::Fast).has_value(), !c.refused);
    }
}

// Where the temporary file cannot be made, said before the work and exactly when the write fails:
// for a writer that makes no folders, a folder that does not exist; for one that makes its
// folders first, only a file or a link to nothing where one would be made. A path with no file
// name is refused by both.
TEST(AtomicWrite, AnOutputThatCannotBeWrittenIsRefusedBeforeTheWork) {
    TempDir dir;
    put(dir / "file", "old");
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::create_symlink(dir / "folder", dir / "link-folder");
    std::filesystem::create_symlink(dir / "nowhere", dir / "link-to-nothing");
    using Refusal = std::optional<std::string_view>;
    const struct {
        std::filesystem::path path;
        Refusal making_none, making_folders;
    } cases[] = {
        {"", "names no file", "names no file"},
        {dir / "absent" / "", "names no file", "names no file"},
        {dir / "folder" / ".", "names no file", "names no file"},
        {dir / "absent" / "..", "names no file", "names no file"},
        {dir / "absent" / "out.json", "its folder does not exist", std::nullopt},
        {dir / "absent" / "deeper" / "out.json", "its folder does not exist", std::nullopt},
        {dir / "file" / "out.json", "its folder is not a folder", "its folder is not a folder"},
        {dir / "file" / "deeper" / "out.json", "its folder does not exist", "its folder is not a folder"},
        {dir / "link-to-nothing" / "out.json", "its folder does not exist", "its folder is a link to nothing"},
        {dir / "folder" / "out.json", std::nullopt, std::nullopt},
        {dir / "link-folder" / "out.json", std::nullopt, std::nullopt},
        {dir / "file", std::nullopt, std::nullopt},
        {"out.json", std::nullopt, std::nullopt},
    };
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE("making no folders: " + c.path.string());
        EXPECT_EQ(platform::unwritable_place_refusal(c.path), c.making_none);
        EXPECT_EQ(platform::atomic_write(c.path, "x", Durability::Fast).has_value(), !c.making_none);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    for (const auto& c : cases) {
        SCOPED_TRACE("making its folders: " + c.path.string());
        EXPECT_EQ(platform::unmakeable_place_refusal(c.path), c.making_folders);
        const bool made = platform::create_folders(c.path.parent_path().empty() ? "." : c.path.parent_path()).has_value() &&
                          platform::atomic_write(c.path, "x", Durability::Fast).has_value();
        EXPECT_EQ(made, !c.making_folders);
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(slurp(dir / "absent" / "deeper" / "out.json"), "x");
}

// A folder this user may not write in (a read-only copy, one of another user's): both checks
// say so before the work, as the write, or the folder a writer makes first, fails there.
TEST(AtomicWriteDeathTest, AnOutputInAFolderThisUserMayNotWriteIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempDir dir;  // the child's own; it removes it itself, as it ends without unwinding
            test_scratch::make_shut_and_open_folders(dir.path());
            if (!test_scratch::as_another_user_with_a_shut_folder(dir.path())) std::_Exit(2);
            int wrong = 0;
            const std::string_view shut = "its folder may not be written";
            if (platform::unwritable_place_refusal(dir / "shut" / "m.json") != shut) wrong |= 1;
            if (platform::unmakeable_place_refusal(dir / "shut" / "m.json") != shut) wrong |= 2;
            if (platform::unmakeable_place_refusal(dir / "shut" / "new" / "m.json") != shut) wrong |= 4;
            if (platform::atomic_write(dir / "shut" / "m.json", std::string_view("x"), Durability::Fast)) wrong |= 8;
            if (platform::unwritable_place_refusal(dir / "open" / "m.json") || platform::unmakeable_place_refusal(dir / "open" / "new" / "m.json"))
                wrong |= 16;
            std::filesystem::permissions(dir / "shut", std::filesystem::perms::owner_all);
            std::error_code ec;
            std::filesystem::remove_all(dir.path(), ec);
            std::_Exit(wrong == 0 ? 0 : 10 + wrong);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AtomicWrite, ATargetWithoutAFileNameIsRefusedBeforeAnythingIsCreated) {
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const std::filesystem::path& target :
         {std::filesystem::path(""), dir.path() / "sub" / "", dir.path() / "sub" / ".", dir.path() / "sub" / ".."}) {
        SCOPED_TRACE(target.string());
        std::filesystem::create_directories(dir / "sub");
        const auto r = platform::atomic_write(target, std::string_view("x"), Durability::Fast);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, base::ErrorKind::InvalidArgument);
        EXPECT_NE(r.error().message.find("no file name"), std::string::npos) << r.error().message;
        EXPECT_FALSE(platform::atomic_stage(target, bytes_of("x"), 0600));
    }
    std::filesystem::current_path(cwd);
    // Neither ".tmp" in the working folder nor in the named one.
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "..tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "...tmp"));
}

// The three steps of a write that flushes its folder once: nothing under the target's name
// until the commit, the staged copy private whatever an older one had, the old target kept.
TEST(AtomicWrite, AStagedFileTakesItsNameOnlyAtTheCommit) {
    TempDir dir;
    const auto target = dir / "full.png";
    const auto tmp = dir / "full.png.tmp";
    put(target, "old");
    put(tmp, "stale stale stale");
    std::filesystem::permissions(tmp, std::filesystem::perms::all);
    ASSERT_TRUE(platform::atomic_stage(target, bytes_of("new"), 0600));
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(slurp(tmp), "new");
    EXPECT_EQ(std::filesystem::status(tmp).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(platform::atomic_commit(target));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_TRUE(platform::sync_folder(dir.path()));

    const auto missing = platform::sync_folder(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("open folder"), std::string::npos) << missing.error().message;
    EXPECT_FALSE(platform::atomic_stage(dir / "absent" / "x.png", bytes_of("x"), 0600));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(AtomicWrite, RenameRefusedKeepsOldTargetAndNewContentInTemp) {
    // A non-empty folder cannot be renamed over: a real, lasting rename failure.
    TempDir dir;
    const auto target = dir / "objects.json";
    std::filesystem::create_directory(target);
    put(target / "keep", "kept");

    const auto r = platform::atomic_write(target, std::string_view("new"), Durability::Fast);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("rename"), std::string::npos) << r.error().message;
    EXPECT_EQ(slurp(target / "keep"), "kept");
    EXPECT_EQ(slurp(dir / "objects.json.tmp"), "new");
}

// Scripted disk steps: rename fails with errors[i] on attempt i, then succeeds.
struct Script {
    std::vector<int> rename_errors;
    int sync_error = 0;
    int write_error = 0;
    int renames = 0;
    int syncs = 0;
    std::vector<std::chrono::milliseconds> sleeps;

    platform::detail::AtomicWriteSteps steps() {
        auto real = platform::detail::AtomicWriteSteps::system();
        return {
            [this, real](int fd, std::span<const std::uint8_t> bytes) -> base::Status {
                if (write_error != 0) return std::unexpected(platform::os_error("write", write_error));
                return real.write(fd, bytes);
            },
            [this, real](int fd) {
                ++syncs;
                if (sync_error != 0) {
                    errno = sync_error;
                    return -1;
                }
                return real.sync(fd);
            },
            [this, real](const char* from, const char* to) {
                const auto i = static_cast<std::size_t>(renames++);
                if (i < rename_errors.size()) {
                    errno = rename_errors[i];
                    return -1;
                }
                return real.rename(from, to);
            },
            [this](std::chrono::milliseconds d) { sleeps.push_back(d); },
        };
    }
};

// A prompt write, made on a frame thread, never pauses: its one refused rename is its failure.
TEST(AtomicWrite, RenameRetriesThreeTimesFiftyMillisecondsApartUnlessPrompt) {
    struct Case {
        std::vector<int> errors;
        bool replaced;
        int renames;
        std::size_t sleeps;
        Durability durability = Durability::Fast;
    };
    const Case cases[] = {
        {{}, true, 1, 0},
        {{EBUSY, EACCES}, true, 3, 2},
        {{EACCES, EACCES, EACCES}, true, 4, 3},
        {{EACCES, EACCES, EACCES, EBUSY}, false, 4, 3},
        {{EACCES, EACCES, EACCES, EBUSY, EBUSY}, false, 4, 3},
        {{EACCES, EACCES, EACCES, EBUSY}, false, 4, 3, Durability::Durable},
        {{}, true, 1, 0, Durability::Prompt},
        {{EBUSY, EACCES}, false, 1, 0, Durability::Prompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.errors.size() << " failing renames, durability "
                                        << static_cast<int>(c.durability));
        TempDir dir;
        const auto target = dir / "r.0.0.0.bin";
        put(target, "old");
        Script s{c.errors};
        const auto r = platform::detail::atomic_write_with(s.steps(), target, bytes_of("new"), c.durability);

        EXPECT_EQ(r.has_value(), c.replaced);
        EXPECT_EQ(s.renames, c.renames);
        EXPECT_EQ(s.sleeps, std::vector<std::chrono::milliseconds>(c.sleeps, std::chrono::milliseconds(50)));
        if (c.replaced) {
            EXPECT_EQ(slurp(target), "new");
        } else {
            // The error is the last attempt's, not the first one's.
            EXPECT_EQ(r.error().kind, base::ErrorKind::Busy);
            EXPECT_EQ(slurp(target), "old");
            if (c.durability == Durability::Prompt)
                EXPECT_FALSE(std::filesystem::exists(dir / "r.0.0.0.bin.tmp"));
            else
                EXPECT_EQ(slurp(dir / "r.0.0.0.bin.tmp"), "new");
        }
    }
}

TEST(AtomicWrite, FlushesFileAndFolderOnlyWhenDurable) {
    for (const auto& [d, syncs] :
         {std::pair{Durability::Durable, 2}, std::pair{Durability::Fast, 0}, std::pair{Durability::Prompt, 0}}) {
        TempDir dir;
        Script s;
        ASSERT_TRUE(platform::detail::atomic_write_with(s.steps(), dir / "weather.bin", bytes_of("w"), d));
        EXPECT_EQ(s.syncs, syncs);
    }
}

TEST(AtomicWrite, FailedFlushIsReportedAndTargetNotReplaced) {
    TempDir dir;
    const auto target = dir / "level.json";
    put(target, "old");
    Script s;
    s.sync_error = EIO;
    const auto r = platform::detail::atomic_write_with(s.steps(), target, bytes_of("new"), Durability::Durable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, base::ErrorKind::Io);
    EXPECT_NE(r.error().message.find("fsync"), std::string::npos) << r.error().message;
    EXPECT_EQ(s.renames, 0);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "level.json.tmp"));
}

TEST(AtomicWrite, FailedWriteRemovesTheTempFile) {
    // A full disk while writing a new world's first file: nothing of it may stay.
    for (const bool had_target : {false, true}) {
        TempDir dir;
        const auto target = dir / "level.json";
        if (had_target) put(target, "old");
        Script s;
        s.write_error = ENOSPC;
        const auto r = platform::detail::atomic_write_with(s.steps(), target, bytes_of("new"), Durability::Durable);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("level.json.tmp"), std::string::npos) << r.error().message;
        EXPECT_EQ(s.renames, 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "level.json.tmp"));
        EXPECT_EQ(std::filesystem::exists(target), had_target);
    }
}

}  // namespace

}  // namespace platform_atomic_write_test
