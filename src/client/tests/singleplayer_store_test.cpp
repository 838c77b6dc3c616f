// The world store on temporary folders: names, slugs, seeds, the record's exact text,
// play time, the listing and the delete guard's refusals.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <barrier>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.hpp"
#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/singleplayer/store.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/summary_text.hpp"
#include "client/singleplayer/thumbs.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/testing/refused_flush.hpp"
#include "test_paths.hpp"

namespace client_singleplayer_store_test {

namespace {

namespace fs = std::filesystem;
using namespace client::singleplayer;
using namespace std::chrono_literals;

class Store : public testing::Test {
protected:
    void SetUp() override {
        root = test_scratch::test_folder(TZN_TEST_SCRATCH);
        worlds = root / "worlds";
        fs::create_directories(worlds);
    }

    static void write(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    static std::string read(const fs::path& p) { return platform::read_file(p, 1 << 20).value_or("<missing>"); }

    // The writes of a world's own files, each with the file it writes.
    struct WorldFileWrite {
        const char* what;
        std::function<base::Status()> write;
        fs::path file;
    };
    static std::vector<WorldFileWrite> world_file_writes(const fs::path& w) {
        return {
            {"play time", [w] { return update_world_record(w, 30); }, w / "client.json"},
            {"rename", [w] { return rename_world(w, "Renamed"); }, w / "client.json"},
            {"picture",
             [w] {
                 const renderer::image::Rgba8Image shot{640, 360, std::vector<std::uint8_t>(640 * 360 * 4, 200)};
                 return write_world_thumbnail(w, shot);
             },
             w / "thumb.jpg"},
        };
    }

    fs::path root, worlds;
};

TEST(WorldNames, RuleAndSlugs) {
    EXPECT_TRUE(valid_world_name("My World!"));
    EXPECT_TRUE(valid_world_name(" " + std::string(31, 'a')));  // 32 with the leading space
    EXPECT_TRUE(valid_world_name("\xE6\x97\xA5\xE6\x9C\xAC"));   // two characters, six bytes
    for (const std::string& bad : {std::string(""), std::string("   "), std::string(33, 'a'), std::string("a\tb"),
                                  std::string("a\x7f"), std::string("\xC2\x85x")}) {
        EXPECT_FALSE(valid_world_name(bad)) << bad;
    }
    const std::pair<const char*, const char*> slugs[] = {
        {"My World!", "my-world"}, {"!!!", "world"},   {"\xE6\x97\xA5\xE6\x9C\xAC", "world"},
        {"a - b", "a-b"},          {"Con", "con"},     {"--x--y--", "x-y"}, {"ABC123", "abc123"}};
    for (const auto& [name, slug] : slugs) EXPECT_EQ(folder_slug(name), slug) << name;
}

TEST(WorldSeeds, DigitsHashesAndHints) {
    EXPECT_EQ(parse_seed("42"), 42u);
    EXPECT_EQ(parse_seed(" 42 "), 42u);
    EXPECT_EQ(parse_seed("007"), 7u);
    EXPECT_EQ(parse_seed("18446744073709551615"), UINT64_MAX);
    for (const char* text : {"+42", "-1", "4 2", "18446744073709551616", "hello"}) {
        EXPECT_EQ(parse_seed(text), base::fnv1a64(std::string_view(text))) << text;
    }
    EXPECT_EQ(parse_seed("  hello "), base::fnv1a64(std::string_view("hello")));
    EXPECT_NE(parse_seed(""), parse_seed(""));  // blank draws a fresh random seed each time
    EXPECT_EQ(seed_hint("42"), "");
    EXPECT_EQ(seed_hint("007"), "7");
    EXPECT_EQ(seed_hint("   "), "");
    EXPECT_EQ(seed_hint("hello"), std::to_string(base::fnv1a64(std::string_view("hello"))));
}

TEST_F(Store, CreateWritesTheExactRecordAndClaimsFreshFolders) {
    auto first = create_world(worlds, "My World!", parse_seed("hello"));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->filename(), "my-world");
    const std::string text = read(*first / "client.json");
    const auto doc = base::json::parse(text).value();
    const std::uint64_t created = *doc.find("created")->as_u64();
    EXPECT_EQ(text, fmt::format("{{\n  \"created\": {0},\n  \"format\": 1,\n  \"last_played\": {0},\n  \"mode\": \"creative\",\n"
                                "  \"name\": \"My World!\",\n  \"play_s\": 0,\n  \"seed\": {1}\n}}",
                                created, base::fnv1a64(std::string_view("hello"))));
    EXPECT_EQ(create_world(worlds, "My World", 1)->filename(), "my-world-2");
    EXPECT_EQ(create_world(worlds, "Con", 1)->filename(), "con-2");  // a device name is skipped
    EXPECT_EQ(create_world(worlds, "!!!", 1)->filename(), "world");
    EXPECT_EQ(create_world(worlds, "???", 1)->filename(), "world-2");
    // A stray file and a dangling link hold their names too: the next free one is taken.
    write(worlds / "notes", "x");
    fs::create_symlink(root / "gone", worlds / "notes-2");
    const auto beside = create_world(worlds, "Notes", 1);
    ASSERT_TRUE(beside) << beside.error().message;
    EXPECT_EQ(beside->filename(), "notes-3");
    EXPECT_EQ(read(worlds / "notes"), "x");
    // A worlds folder linked to a drive not mounted is named, not refused as "File exists", and
    // nothing is made where the link leads.
    const fs::path linked = root / "linked-worlds";
    fs::create_symlink("unmounted", linked);
    const auto unmounted = create_world(linked, "Notes", 1);
    ASSERT_FALSE(unmounted);
    EXPECT_EQ(unmounted.error().message, linked.string() + ": " + linked.string() + " is a link to unmounted, which does not exist");
    EXPECT_FALSE(fs::exists(root / "unmounted"));

    for (const std::string& bad : {std::string(""), std::string(33, 'x'), std::string("a\tb")}) {
        auto refused = create_world(worlds, bad, 1);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, base::ErrorKind::InvalidArgument);
        EXPECT_TRUE(refused.error().message.ends_with("\" is not 1-32 characters")) << refused.error().message;
    }
    EXPECT_EQ(create_world(worlds, "a\tb", 1).error().message, "world name \"a\\tb\" is not 1-32 characters");
}

TEST_F(Store, SummaryReadsBothFilesAndTakesWrongTypesAsMissing) {
    const fs::path only_level = worlds / "Server Made";
    write(only_level / "level.json", R"({"seed": 99, "worldgen": "terrain-v5"})");
    const auto s = read_world_summary(only_level).value();
    EXPECT_EQ(s.name, "Server Made");
    EXPECT_EQ(s.seed, 99u);
    EXPECT_EQ(s.worldgen, "terrain-v5");
    EXPECT_EQ(s.created_s, 0u);
    EXPECT_EQ(s.play_s, 0u);
    EXPECT_GT(s.last_played_s, 0u);  // level.json's time stands in
    EXPECT_FALSE(s.thumbnail);

    const fs::path odd = worlds / "odd";
    write(odd / "client.json", R"({"name": "  ", "play_s": -5, "created": 1.5, "seed": 7, "last_played": 10})");
    write(odd / "thumb.jpg", "x");
    const auto o = read_world_summary(odd).value();
    EXPECT_EQ(o.name, "odd");  // a blank name gives way to the folder's
    EXPECT_EQ(o.play_s, 0u);
    EXPECT_EQ(o.created_s, 0u);
    EXPECT_EQ(o.seed, 7u);
    EXPECT_EQ(o.last_played_s, 10u);
    EXPECT_TRUE(o.thumbnail);

    fs::create_directories(worlds / "empty");
    EXPECT_FALSE(read_world_summary(worlds / "empty"));
    fs::create_directories(worlds / "dir-not-file" / "level.json");
    EXPECT_FALSE(read_world_summary(worlds / "dir-not-file"));
}

// A world named by its folder keeps to the name rule, as the local server's --server-name
// refuses control characters: each one reads as U+FFFD, like a byte that is not UTF-8.
TEST_F(Store, FolderNameStandsInWithoutControlCharacters) {
    const struct {
        std::string folder;
        std::string name;
    } cases[] = {
        {"tab\there", "tab\xef\xbf\xbdhere"},
        {"line\nfeed\x7f", "line\xef\xbf\xbd" "feed\xef\xbf\xbd"},
        {"c1\xc2\x85", "c1\xef\xbf\xbd"},
        {"bad\xff", "bad\xef\xbf\xbd"},
        {std::string(40, 'x'), std::string(32, 'x')},
    };
    for (const auto& c : cases) {
        const fs::path folder = worlds / c.folder;
        write(folder / "level.json", R"({"seed": 1})");
        const auto s = read_world_summary(folder);
        ASSERT_TRUE(s) << c.folder;
        EXPECT_EQ(s->name, c.name) << c.folder;
        EXPECT_TRUE(valid_world_name(s->name)) << c.folder;
    }
}

TEST_F(Store, PlayTimeAndRenameKeepOtherKeys) {
    const fs::path w = worlds / "w";
    write(w / "client.json", R"({"name": "Old", "play_s": 100, "extra": [1, 2]})");
    ASSERT_TRUE(update_world_record(w, 30));
    auto doc = base::json::parse(read(w / "client.json")).value();
    EXPECT_EQ(doc.find("play_s")->as_u64(), 130u);
    EXPECT_TRUE(doc.find("extra"));
    EXPECT_EQ(*doc.find("mode")->as_string(), "creative");
    ASSERT_TRUE(rename_world(w, "New name"));
    doc = base::json::parse(read(w / "client.json")).value();
    EXPECT_EQ(*doc.find("name")->as_string(), "New name");
    EXPECT_EQ(doc.find("play_s")->as_u64(), 130u);
    EXPECT_FALSE(rename_world(w, ""));

    // A negative count starts again from zero; an array record becomes an object.
    write(w / "client.json", R"({"play_s": -3})");
    ASSERT_TRUE(update_world_record(w, 30));
    EXPECT_EQ(base::json::parse(read(w / "client.json")).value().find("play_s")->as_u64(), 30u);
    write(w / "client.json", "[1]");
    ASSERT_TRUE(update_world_record(w, 5));
    doc = base::json::parse(read(w / "client.json")).value();
    EXPECT_EQ(*doc.find("name")->as_string(), "w");
    EXPECT_EQ(doc.find("play_s")->as_u64(), 5u);
}

// Two windows on one data home: one renames the world in its list while the other, playing it,
// records its play time as it leaves. Neither write may mix with the other's bytes, fail on the
// other's temporary file, or write back a record read before the other's change.
TEST_F(Store, RenameAndPlayTimeFromTwoWritersBothSurvive) {
    const fs::path w = worlds / "w";
    write(w / "client.json", R"({"name": "Start", "play_s": 0})");
    constexpr int ROUNDS = 100;
    std::vector<std::string> failures;
    std::mutex failed;
    const auto note = [&](const base::Status& s) {
        if (s) return;
        const std::lock_guard hold(failed);
        failures.push_back(s.error().message);
    };
    // Each round the two start together, so that their writes overlap as a slip of timing makes
    // them in real use, and neither runs ahead of the other.
    std::barrier together(2);
    std::thread player([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            together.arrive_and_wait();
            note(update_world_record(w, 1));
        }
    });
    std::thread lister([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            together.arrive_and_wait();
            note(rename_world(w, fmt::format("Name {:0{}}", i, i % 7 + 1)));
        }
    });
    player.join();
    lister.join();
    EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "\n"));
    const auto doc = base::json::parse(read(w / "client.json"));
    ASSERT_TRUE(doc) << read(w / "client.json");
    EXPECT_EQ(doc->find("play_s")->as_u64(), std::uint64_t{ROUNDS});
    EXPECT_EQ(*doc->find("name")->as_string(), fmt::format("Name {:0{}}", ROUNDS - 1, (ROUNDS - 1) % 7 + 1));
    EXPECT_FALSE(fs::exists(w / "client.json.bad"));
}

// The dialog's folder was listed a while ago; what was done to it since by hand or by another
// client must not turn the rename into a new world or another world's new name.
TEST_F(Store, RenameWritesOnlyToTheWorldStillThere) {
    write(worlds / "other" / "client.json", R"({"name": "Other"})");
    struct Case {
        std::string folder;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"deleted", [](const fs::path& w) { fs::remove_all(w); }},
        {"emptied", [](const fs::path& w) { fs::remove(w / "client.json"); }},
        {"linked",
         [&](const fs::path& w) {
             fs::remove_all(w);
             fs::create_directory_symlink(worlds / "other", w);
         }},
        {"filed",
         [](const fs::path& w) {
             fs::remove_all(w);
             write(w, "x");
         }},
    };
    for (const Case& c : cases) {
        const fs::path w = worlds / c.folder;
        write(w / "client.json", R"({"name": "Before"})");
        c.change(w);
        const auto before = fs::symlink_status(w).type();
        auto refused = rename_world(w, "After");
        ASSERT_FALSE(refused) << c.folder;
        EXPECT_EQ(refused.error().message, w.string() + ": no longer a world folder; not renamed") << c.folder;
        EXPECT_EQ(fs::symlink_status(w).type(), before) << c.folder;
        EXPECT_FALSE(fs::exists(fs::symlink_status(w)) && fs::is_directory(fs::symlink_status(w)) &&
                     fs::exists(w / "client.json"))
            << c.folder;
    }
    EXPECT_EQ(read(worlds / "other" / "client.json"), R"({"name": "Other"})");
    EXPECT_EQ(read(worlds / "filed"), "x");
}

// The world's record and picture are written on the frame thread or within the quit's short
// wait for them: none of these writes may wait for the disk, so a disk that refuses to flush
// still takes them all.
TEST_F(Store, RecordAndPictureDoNotWaitForTheDisk) {
    const fs::path w = worlds / "w";
    write(w / "level.json", R"({"seed": 1})");
    renderer::image::Rgba8Image shot{640, 360, std::vector<std::uint8_t>(640 * 360 * 4, 200)};
    const struct {
        const char* what;
        std::function<base::Status()> write;
        fs::path file;
    } cases[] = {
        {"create",
         [&]() -> base::Status {
             if (auto made = create_world(worlds, "Fresh", 7); !made) return std::unexpected(made.error());
             return {};
         },
         worlds / "fresh" / "client.json"},
        {"play time", [&] { return update_world_record(w, 30); }, w / "client.json"},
        {"rename", [&] { return rename_world(w, "Renamed"); }, w / "client.json"},
        {"picture", [&] { return write_world_thumbnail(w, shot); }, w / "thumb.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto done = platform::testing::with_flushes_refused(c.write);
        ASSERT_TRUE(done) << "the flush filter could not be set";
        ASSERT_TRUE(*done) << done->error().message;
        EXPECT_TRUE(fs::is_regular_file(c.file));
        EXPECT_FALSE(fs::exists(c.file.string() + ".tmp"));
    }
    EXPECT_EQ(*base::json::parse(read(w / "client.json")).value().find("name")->as_string(), "Renamed");
}

// The record and the picture get the bits the user's file mask leaves, as the server's files of
// the world do: under a private mask a world's files stay the user's alone.
TEST_F(Store, RecordAndPictureFollowTheFileMask) {
    const fs::path w = worlds / "w";
    write(w / "client.json", R"({"name": "Masked", "play_s": 1})");
    const auto cases = world_file_writes(w);
    for (const auto& [mask, bits] : {std::pair<mode_t, mode_t>{077, 0600}, std::pair<mode_t, mode_t>{022, 0644}}) {
        // The process's mask is put back however the case ends.
        const std::unique_ptr<const mode_t, void (*)(const mode_t*)> was(new mode_t(::umask(mask)), [](const mode_t* m) {
            ::umask(*m);
            delete m;
        });
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} under {:03o}", c.what, mask));
            const auto written = c.write();
            ASSERT_TRUE(written) << written.error().message;
            struct stat st {};
            ASSERT_EQ(::stat(c.file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, bits);
        }
    }
}

// A world folder that came with a link at a write's temporary name, naming a file elsewhere (a
// shared world, say): no write goes through it, so that file keeps what it holds; the link is
// taken away and the write lands in the world's own file.
TEST_F(Store, NoWriteGoesThroughALinkAtItsTemporaryName) {
    const fs::path w = worlds / "w";
    write(w / "client.json", R"({"name": "Linked", "play_s": 1})");
    const fs::path elsewhere = root / "elsewhere.txt";
    const auto cases = world_file_writes(w);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool present : {true, false}) {
            fs::remove(elsewhere);
            if (present) write(elsewhere, "the player's own file");
            const fs::path tmp = c.file.string() + ".tmp";
            fs::remove(tmp);
            fs::create_symlink(elsewhere, tmp);
            const auto written = c.write();
            EXPECT_TRUE(written) << written.error().message;
            EXPECT_EQ(read(elsewhere), present ? "the player's own file" : "<missing>");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
        }
    }
    EXPECT_EQ(base::json::parse(read(w / "client.json")).value().find("play_s")->as_u64(), 61u);
}

// The write takes the link at its temporary name away (never the file it names): neither it nor
// the next one is refused, where a rename or a save and quit was refused for as long as the link
// lay there.
TEST_F(Store, AWriteMeetingALinkLetsTheNextOneLand) {
    const fs::path w = worlds / "w";
    write(w / "client.json", R"({"name": "Linked", "play_s": 1})");
    const fs::path elsewhere = root / "elsewhere.txt";
    write(elsewhere, "the player's own file");
    const auto cases = world_file_writes(w);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path tmp = c.file.string() + ".tmp";
        fs::create_symlink(elsewhere, tmp);
        const auto first = c.write();
        EXPECT_TRUE(first) << first.error().message;
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        const auto again = c.write();
        EXPECT_TRUE(again) << again.error().message;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
        EXPECT_EQ(read(elsewhere), "the player's own file");
    }
    const auto record = base::json::parse(read(w / "client.json")).value();
    EXPECT_EQ(*record.find("name")->as_string(), "Renamed");
    EXPECT_EQ(record.find("play_s")->as_u64(), 61u);
}

// A damaged record is moved aside with a warning before the fresh one is written, and is left
// where it is, unwritten, when it cannot be moved.
TEST_F(Store, DamagedRecordIsKeptAsBadBeforeTheRewrite) {
    const fs::path w = worlds / "w";
    std::vector<std::string> warned;
    engine::log::set_count_hook([&](engine::log::Level l, std::string_view target, std::string_view msg) {
        if (l == engine::log::Level::Warn && target == SP_LOG) warned.emplace_back(msg);
    });
    const std::string record = (w / "client.json").string();
    for (const std::string_view damaged : {std::string_view("{\"name\": \"Cut"), std::string_view("\x01\xff\x7f garbage"),
                                          std::string_view("[1]")}) {
        SCOPED_TRACE(damaged);
        fs::remove_all(w);
        write(w / "client.json", damaged);
        warned.clear();
        ASSERT_TRUE(update_world_record(w, 5));
        EXPECT_EQ(read(w / "client.json.bad"), damaged);
        EXPECT_EQ(base::json::parse(read(w / "client.json")).value().find("play_s")->as_u64(), 5u);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].rfind(record + ": ", 0), 0u) << warned[0];
        EXPECT_EQ(warned[0].find(record, 1), std::string::npos) << warned[0];
        EXPECT_NE(warned[0].find("; kept as client.json.bad, a fresh record is written"), std::string::npos) << warned[0];
    }
    // No way to move it aside: both writers fail and the file stays as it was.
    write(w / "client.json", "[2]");
    fs::remove(w / "client.json.bad");
    write(w / "client.json.bad" / "in-the-way", "");
    const auto failed = update_world_record(w, 5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind(record + ": not a JSON object; not rewritten", 0), 0u) << failed.error().message;
    EXPECT_FALSE(rename_world(w, "Other"));
    EXPECT_EQ(read(w / "client.json"), "[2]");
    engine::log::set_count_hook({});
}

TEST_F(Store, ListingIsNewestFirstAndSkipsLinksAndNonWorlds) {
    write(worlds / "a" / "client.json", R"({"name": "alpha", "last_played": 100})");
    write(worlds / "b" / "client.json", R"({"name": "Alpha", "last_played": 100})");
    write(worlds / "c" / "client.json", R"({"name": "Newest", "last_played": 200})");
    write(worlds / "c" / "d1/d2/d3/d4/d5/d6/d7/deep.bin", std::string(10, 'x'));
    fs::create_directories(worlds / "not-a-world");
    write(worlds / "plain-file", "x");
    fs::create_directory_symlink(worlds / "c", worlds / "link-to-c");
    const auto rows = list_worlds(worlds);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Newest");
    EXPECT_EQ(rows[1].name, "Alpha");
    EXPECT_EQ(rows[2].name, "alpha");
    EXPECT_EQ(rows[0].size, fs::file_size(worlds / "c" / "client.json") + 10);
    EXPECT_TRUE(list_worlds(root / "missing").empty());

    // A pipe in place of a world's level.json (and a link to one as its client.json) is read
    // as no file: opening it would wait for a writer forever, and the listing with it.
    write(worlds / "piped" / "client.json", R"({"name": "Piped", "last_played": 50})");
    ASSERT_EQ(::mkfifo((worlds / "piped" / "level.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    write(worlds / "linked" / "level.json", R"({"seed": 3})");
    fs::create_symlink(root / "pipe", worlds / "linked" / "client.json");
    auto listing = std::async(std::launch::async, [&] { return list_worlds(worlds); });
    if (listing.wait_for(60s) != std::future_status::ready) {
        // Lets each stuck open go in turn, so the test ends.
        while (listing.wait_for(10ms) != std::future_status::ready)
            for (const fs::path& pipe : {worlds / "piped" / "level.json", root / "pipe"})
                if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        FAIL() << "the listing waited on a pipe";
    }
    const auto with_pipes = listing.get();
    ASSERT_EQ(with_pipes.size(), 5u);
    EXPECT_EQ(with_pipes[0].name, "linked");  // level.json's time stands in
    EXPECT_EQ(with_pipes[0].seed, 3u);
    EXPECT_EQ(with_pipes[4].name, "Piped");
    EXPECT_FALSE(with_pipes[4].seed);
}

// Without a last-played time in client.json, level.json's modification time stands in, whatever
// the year the server's clock read; one before 1970 counts as never.
TEST_F(Store, LevelFileTimeStandsInForLastPlayedFromAnyYear) {
    const std::pair<std::int64_t, std::uint64_t> times[] = {
        {-315619200, 0},                   // 1960
        {0, 0},
        {1700000000, 1700000000},
        {9223372036, 9223372036},          // 2262, already past what std::filesystem reads
        {13569465600, 13569465600},        // 2400
    };
    for (const auto& [modified, shown] : times) {
        const fs::path folder = worlds / fmt::format("at{}", modified);
        write(folder / "level.json", R"({"seed": 1})");
        const timespec both[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "level.json").c_str(), both, 0), 0) << modified;
        EXPECT_EQ(read_world_summary(folder).value().last_played_s, shown) << modified;
    }
}

// Any stored time orders the list and is kept as it was written, the largest ones too.
TEST_F(Store, ListingOrdersTheWholeRangeOfStoredTimes) {
    const std::pair<const char*, std::uint64_t> played[] = {
        {"a", 9007199254740993u},   // past 2^53
        {"b", 9223372036854775u},   // the most whole milliseconds a signed 64-bit count holds
        {"c", 9223372036854776u},
        {"d", 10000000000000000000u},
        {"e", UINT64_MAX},
    };
    for (const auto& [name, at] : played)
        write(worlds / name / "client.json", fmt::format(R"({{"name": "{}", "last_played": {}}})", name, at));
    const auto rows = list_worlds(worlds);
    ASSERT_EQ(rows.size(), std::size(played));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [name, at] = played[std::size(played) - 1 - i];
        EXPECT_EQ(rows[i].name, name) << i;
        EXPECT_EQ(rows[i].last_played_s, at) << name;
    }
}

TEST_F(Store, DeleteGuardRefusesAndRemovesOnlyAWorldDirectlyInTheFolder) {
    write(worlds / "keep" / "level.json", "{}");
    write(worlds / "keep" / "deeper" / "client.json", "{}");
    fs::create_directories(worlds / "not-world");
    write(worlds / "file", "x");
    fs::create_directory_symlink(worlds / "keep", worlds / "link");
    write(root / "outside" / "client.json", "{}");
    // A server on the world, another client's or one still saving, holds its lock.
    write(worlds / "busy" / "level.json", "{}");
    std::optional<platform::FileLock> held = platform::lock_file(worlds / "busy" / "session.lock").value();
    // A start whose server has not taken the world's lock yet holds the folder's guard.
    write(worlds / "starting" / "client.json", "{}");
    std::optional<WorldClaim> starting = claim_world_folder(worlds / "starting");
    ASSERT_TRUE(starting);
    starting->lock.release();
    struct Case {
        fs::path target;
        std::string reason;
    };
    const Case cases[] = {
        {worlds / "busy", "in use by a running server"},
        {worlds / "starting", "in use by a running server"},
        {worlds / "link", "a link"},
        {worlds / "file", "not a folder"},
        {worlds / "keep" / "deeper", "not directly in the worlds folder"},
        {worlds, "not directly in the worlds folder"},
        {root / "outside", "not directly in the worlds folder"},
        {worlds / "not-world", "no client.json or level.json"},
    };
    for (const Case& c : cases) {
        auto refused = check_delete_target(worlds, c.target);
        ASSERT_FALSE(refused) << c.target;
        EXPECT_EQ(refused.error().message, c.target.string() + ": " + c.reason + "; not deleted");
    }
    EXPECT_TRUE(fs::exists(worlds / "keep" / "level.json"));
    EXPECT_TRUE(fs::exists(root / "outside" / "client.json"));
    EXPECT_TRUE(fs::exists(worlds / "busy" / "level.json"));
    EXPECT_TRUE(fs::exists(worlds / "starting" / "client.json"));
    held.reset();
    ASSERT_TRUE(check_delete_target(worlds, worlds / "busy"));
    EXPECT_FALSE(fs::exists(worlds / "busy"));
    ASSERT_TRUE(check_delete_target(worlds, worlds / "keep"));
    EXPECT_FALSE(fs::exists(worlds / "keep"));
    EXPECT_FALSE(check_delete_target(worlds, worlds / "keep"));  // gone: the OS error
}

// A start while a world is being removed finds it busy for as long as any of it is left: the
// delete holds the lock file (made first for a world never played) and removes it last, since a
// start after it has gone makes a new one, takes it and runs its server on what is left.
TEST_F(Store, DeleteHoldsTheLockFileUntilTheRestIsGone) {
    const char* files[] = {"level.json", "client.json", "clock.json", "objects.json", "admin.token",
                           "server.log", "thumb.jpg",   "weather.bin", "region/r.0.0.0.bin"};
    for (const bool played : {true, false}) {
        SCOPED_TRACE(played ? "played" : "never played");
        const fs::path world = worlds / (played ? "played" : "fresh");
        for (const char* f : files) write(world / f, "{}");
        if (played) write(world / "session.lock", "");
        const platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        ASSERT_TRUE(watch.valid());
        ASSERT_GE(::inotify_add_watch(watch.get(), world.c_str(), IN_CREATE | IN_DELETE), 0);
        ASSERT_TRUE(check_delete_target(worlds, world));
        EXPECT_FALSE(fs::exists(world));
        // The folder's own entries as they came and went, in order.
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                if (ev->len > 0) seen.push_back(std::string((ev->mask & IN_CREATE) ? "+" : "-") + ev->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        ASSERT_EQ(seen.size(), std::size(files) + (played ? 1u : 2u)) << fmt::format("{}", fmt::join(seen, " "));
        if (!played) {
            EXPECT_EQ(seen.front(), "+session.lock");
        }
        EXPECT_EQ(seen.back(), "-session.lock") << fmt::format("{}", fmt::join(seen, " "));
    }
}

TEST(WorldTexts, RelativeTimesSizesAndSubtitles) {
    const std::pair<std::uint64_t, const char*> times[] = {
        {59, "just now"},          {60, "1 minute ago"},    {119, "1 minute ago"},  {120, "2 minutes ago"},
        {3599, "59 minutes ago"},  {7199, "1 hour ago"},    {86399, "23 hours ago"}, {172799, "yesterday"},
        {172800, "2 days ago"},    {604800, "last week"},   {2591999, "4 weeks ago"}, {2592000, "last month"},
        {31535999, "12 months ago"}, {31536000, "last year"}, {63072000, "2 years ago"}};
    const std::uint64_t now = 1'000'000'000;
    for (const auto& [d, text] : times) EXPECT_EQ(relative_time(now - d, now), text) << d;
    EXPECT_EQ(relative_time(0, now), "never");
    EXPECT_EQ(relative_time(now + 10, now), "just now");
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},           {1023, "1023 B"},        {1024, "1 KB"},         {1048575, "1023 KB"},
        {1048576, "1.0 MB"},  {1572863, "1.4 MB"},     {10485759, "9.9 MB"},   {10485760, "10 MB"},
        {1073741823, "1023 MB"}, {1073741824, "1.0 GB"}, {UINT64_MAX, "17179869183.9 GB"}};
    for (const auto& [b, text] : sizes) EXPECT_EQ(size_text(b), text) << b;
    WorldSummary w;
    EXPECT_EQ(world_subtitle(w), "Creative");
    w.seed = 42;
    EXPECT_EQ(world_subtitle(w), "seed 42 \xC2\xB7 Creative");
    w.worldgen = "terrain-v5";
    EXPECT_EQ(world_subtitle(w), "terrain-v5 \xC2\xB7 seed 42 \xC2\xB7 Creative");
}

}  // namespace

}  // namespace client_singleplayer_store_test
