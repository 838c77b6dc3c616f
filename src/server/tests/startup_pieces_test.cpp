// The world lock, the log counters and the admin token file, in process.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "server/admin/admin_token.hpp"
#include "server/options/options.hpp"
#include "server/tests/server_process.hpp"
#include "server/world_lock/world_lock.hpp"

namespace server_startup_pieces_test {

namespace {

using namespace server::options;
using namespace server::world_lock;
using namespace server::admin;

// The first lock stays in `first` while the same folder is asked for again, so WorldInUse shows
// that the lock holds off a second holder inside one process too. After release() the same call
// succeeds, although session.lock has been there since the first call.
TEST(WorldLock, CreatesTheFolderAndRefusesASecondHolder) {
    const auto root = server_test::fresh_dir("unit-lock");
    const auto folder = root / "a" / "b";
    // The test makes neither a nor b, so the call has to create both levels before it can put
    // session.lock in the inner one.
    server::world_lock::WorldLock first = lock_world_folder(folder);
    ASSERT_TRUE(std::holds_alternative<platform::FileLock>(first));
    EXPECT_EQ(std::filesystem::file_size(folder / "session.lock"), 0u);
    EXPECT_TRUE(std::holds_alternative<server::world_lock::WorldInUse>(server::world_lock::lock_world_folder(folder)));
    std::get<platform::FileLock>(first).release();
    EXPECT_TRUE(std::holds_alternative<platform::FileLock>(server::world_lock::lock_world_folder(folder)));

    { std::ofstream(root / "plain") << "x"; }
    // "plain" is a regular file, so no folder can be made below it. The answer has to be an Error
    // and not WorldInUse, which lets a caller tell a bad path from a busy world.
    EXPECT_TRUE(std::holds_alternative<base::Error>(server::world_lock::lock_world_folder(root / "plain" / "w")));
    const server::world_lock::WorldLock empty = server::world_lock::lock_world_folder("");
    ASSERT_TRUE(std::holds_alternative<base::Error>(empty));
    EXPECT_EQ(std::get<base::Error>(empty).message, "an empty path names no folder");

    // A link to a folder not made yet (a drive not mounted) is named, not refused as "File exists".
    std::filesystem::create_symlink("unmounted", root / "link");
    // The link itself and a folder below it are both tried. The message starts with the path that
    // was asked for and then names the link, so for link/w the two paths differ.
    for (const auto& world : {root / "link", root / "link" / "w"}) {
        const server::world_lock::WorldLock refused = server::world_lock::lock_world_folder(world);
        ASSERT_TRUE(std::holds_alternative<base::Error>(refused)) << world;
        EXPECT_EQ(std::get<base::Error>(refused).message,
                  world.string() + ": " + (root / "link").string() + " is a link to unmounted, which does not exist");
    }
    // A refusal leaves no trace: the folder the link points to was not created through it.
    EXPECT_FALSE(std::filesystem::exists(root / "unmounted"));

    // The lock file is the folder's own: a link to another world's, or to nothing yet, would
    // lock that file or make it, and two worlds would hold each other off.
    const auto shared = root / "other" / "session.lock";
    // This makes a real session.lock in "other", so the first target below exists and the second
    // does not.
    ASSERT_TRUE(std::holds_alternative<platform::FileLock>(lock_world_folder(root / "other")));
    for (const auto& target : {shared, root / "made-elsewhere"}) {
        const auto world = root / "linked";
        // Both rounds use the same folder. Without the removal the second create_symlink would
        // throw, because session.lock is still there from the first. remove_all deletes the link
        // and does not follow it.
        std::filesystem::remove_all(world);
        std::filesystem::create_directories(world);
        std::filesystem::create_symlink(target, world / "session.lock");
        const server::world_lock::WorldLock refused = lock_world_folder(world);
        ASSERT_TRUE(std::holds_alternative<base::Error>(refused)) << target;
        EXPECT_EQ(std::get<base::Error>(refused).message,
                  (world / "session.lock").string() + " is a link, not a lock file of its own");
    }
    EXPECT_FALSE(std::filesystem::exists(root / "made-elsewhere"));
}

TEST(LogCounters, CountWarningsAndErrors) {
    server::world_lock::install_log_counter_layer();
    server::world_lock::LogCounters& c = server::world_lock::log_counters();
    // The counters may already hold counts from earlier log lines in this process, so the test
    // compares against starting values and not against zero.
    const auto warnings = c.log_warnings.load();
    const auto errors = c.log_errors.load();
    engine::log::info("test", "informational");
    EXPECT_EQ(c.log_warnings.load(), warnings);
    EXPECT_EQ(c.log_errors.load(), errors);
    engine::log::warn("test", "a warning");
    engine::log::error("test", "Failed to process packet: x");
    EXPECT_EQ(c.log_warnings.load(), warnings + 1);
    EXPECT_EQ(c.log_errors.load(), errors + 1);
    // An empty hook replaces the one in place, so log lines of later tests in this process do not
    // go on being counted.
    engine::log::set_count_hook({});
}

// Each case writes raw bytes, reads the token back and then compares the file with what was
// written. An accepted token comes back without what surrounds it but otherwise unchanged, upper
// case included.
TEST(AdminToken, FileContents) {
    const std::string digits(64, 'a');
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    struct Case {
        std::string content;
        std::optional<std::string> token;  // none: refused
    };
    // Trimming works on the ends only. The last case holds 64 hex digits, but the space between
    // the two halves makes it 65 characters, so it is refused. Lengths of 63 and 65 stand on
    // either side of the one valid length, and the "g" case has the right length with one wrong
    // character.
    const Case cases[] = {
        {digits, digits},
        {digits + "\n", digits},
        {"  " + digits + "\t\r\n", digits},
        {"\xC2\xA0" + digits + "\xE3\x80\x80", digits},
        {upper, upper},
        {std::string(63, '7'), std::nullopt},
        {std::string(65, '7'), std::nullopt},
        {std::string(63, '7') + "g", std::nullopt},
        {"", std::nullopt},
        {std::string(32, 'a') + " " + std::string(32, 'a'), std::nullopt},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the previous token file out of the way. The stream is a
        // temporary that is flushed and closed at the end of its statement, before the read.
        const auto folder = server_test::fresh_dir("unit-token");
        { std::ofstream(folder / "admin.token", std::ios::binary) << c.content; }
        auto t = server::admin::read_admin_token(folder);
        if (c.token) {
            ASSERT_TRUE(t) << c.content << ": " << t.error().message;
            EXPECT_EQ(*t, *c.token);
        } else {
            ASSERT_FALSE(t) << c.content;
            EXPECT_EQ(t.error().message, (folder / "admin.token").string() +
                                             " does not hold 64 hex digits; delete it and restart to create a new token");
        }
        // The fallback "?" equals no case's content, so a file that has vanished fails as well. An
        // empty fallback would have hidden that in the case with the empty file.
        EXPECT_EQ(platform::read_file(folder / "admin.token").value_or("?"), c.content) << "never repaired";
    }
}

// The first read finds neither folder nor token and creates both. The second must return the same
// token, or each restart would lock out whoever had noted the earlier one.
TEST(AdminToken, CreatedOnceAndUnreadableFilesFail) {
    const auto folder = server_test::fresh_dir("unit-token-new") / "deep";
    auto made = server::admin::read_admin_token(folder);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->size(), 64u);
    EXPECT_EQ(server::admin::read_admin_token(folder).value_or(""), *made);
    // Nothing but the token is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u);

    const auto dir_token = server_test::fresh_dir("unit-token-dir");
    // A folder in the token's place can be neither read as a token nor taken for a missing one, so
    // the call has to fail.
    std::filesystem::create_directory(dir_token / "admin.token");
    EXPECT_FALSE(server::admin::read_admin_token(dir_token));
    // A link to nothing reads as no token and is then named, not refused as "File exists".
    const auto linked = server_test::fresh_dir("unit-token-link");
    std::filesystem::create_symlink("gone", linked / "admin.token");
    const auto refused = server::admin::read_admin_token(linked);
    ASSERT_FALSE(refused);
    // The path appears twice because the message gives the file that was asked for and then the
    // link at fault, and here these are the same.
    EXPECT_EQ(refused.error().message, (linked / "admin.token").string() + ": " + (linked / "admin.token").string() +
                                           " is a link to gone, which does not exist");
    EXPECT_FALSE(std::filesystem::exists(linked / "gone"));
    EXPECT_NE(*server::admin::new_admin_token(), *server::admin::new_admin_token());
}

// A token every user of the machine can read makes each of them admin: a token file that came
// with loose modes (a zip, a FAT stick, a hand-written file) loses what others may do with it,
// with a warning; the group's share is left, and a link's file is only warned about.
TEST(AdminToken, AnExistingTokenIsKeptFromOtherUsers) {
    namespace fs = std::filesystem;
    const std::string digits(64, 'b');
    struct Case {
        fs::perms mode;
        bool linked;
        fs::perms after;  // of the file holding the token
        bool warned;
    };
    // The expected mode is the given one with its last octal digit cleared, as in 0644 & ~07 =
    // 0640, except in the linked rows, where it stays. A warning is expected exactly when that
    // last digit was not 0, linked or not.
    const Case cases[] = {
        {fs::perms(0644), false, fs::perms(0640), true},
        {fs::perms(0606), false, fs::perms(0600), true},
        {fs::perms(0604), false, fs::perms(0600), true},
        {fs::perms(0600), false, fs::perms(0600), false},
        {fs::perms(0640), false, fs::perms(0640), false},
        {fs::perms(0644), true, fs::perms(0644), true},
        {fs::perms(0600), true, fs::perms(0600), false},
    };
    std::vector<std::string> warnings;
    // The filter on level and target keeps log lines from elsewhere out of the count checked
    // below.
    engine::log::set_count_hook([&](engine::log::Level level, std::string_view target, std::string_view message) {
        if (level == engine::log::Level::Warn && target == "server::admin") warnings.emplace_back(message);
    });
    for (const Case& c : cases) {
        const auto folder = server_test::fresh_dir("unit-token-mode");
        const fs::path file = c.linked ? folder / "elsewhere" : folder / "admin.token";
        { std::ofstream(file, std::ios::binary) << digits; }
        // The mode a new file gets depends on the process's umask, so it is set explicitly after
        // writing.
        fs::permissions(file, c.mode);
        // A relative target is resolved from the link's own folder, so this leads to the file
        // written above.
        if (c.linked) fs::create_symlink("elsewhere", folder / "admin.token");
        // Cleared right before the read, so that the count belongs to this case alone.
        warnings.clear();
        auto t = read_admin_token(folder);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(*t, digits);
        const auto octal = [](fs::perms p) { return fmt::format("{:04o}", static_cast<unsigned>(p)); };
        EXPECT_EQ(octal(fs::status(file).permissions()), octal(c.after)) << octal(c.mode) << (c.linked ? " linked" : "");
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << octal(c.mode) << (c.linked ? " linked" : "");
        if (c.warned) {
            // The warning has to name admin.token in the world folder even when the token itself
            // lies in the linked file.
            EXPECT_NE(warnings[0].find((folder / "admin.token").string()), std::string::npos) << warnings[0];
            EXPECT_EQ(warnings[0].find(digits), std::string::npos) << "the token itself is never written";
        }
        EXPECT_EQ(platform::read_file(file).value_or("?"), digits);
    }
    // The hook holds a reference to the local `warnings`, so it must be gone before the test
    // returns and that vector is destroyed.
    engine::log::set_count_hook({});
}

// A regular file sq.version beside the program decides whether the default folder may be used.
// Without it the default applies; with it there is no value unless a folder was given by name.
TEST(WorldFolderChoice, DefaultGivenAndInstalled) {
    const auto dir = server_test::fresh_dir("unit-install");
    // The test never creates this file, so the lookup cannot depend on the program being there,
    // only on what lies beside it.
    const auto program = dir / "server";
    EXPECT_EQ(server::options::resolve_world_dir(std::nullopt, program).value(), "target/worlds/dev");
    // Without a program path there is no place to look for sq.version, and the default applies.
    EXPECT_EQ(server::options::resolve_world_dir(std::nullopt, std::nullopt).value(), "target/worlds/dev");
    std::filesystem::create_directory(dir / "sq.version");
    EXPECT_EQ(server::options::resolve_world_dir(std::nullopt, program).value(), "target/worlds/dev") << "a folder does not count";
    std::filesystem::remove(dir / "sq.version");
    { std::ofstream(dir / "sq.version") << "1"; }
    EXPECT_FALSE(server::options::resolve_world_dir(std::nullopt, program).has_value());
    EXPECT_EQ(server::options::resolve_world_dir(std::string("w"), program).value(), "w");
}

}  // namespace

}  // namespace server_startup_pieces_test
