// The real program on a world folder: it creates the world, opens it again with what it
// stored, and refuses a folder it cannot open faithfully.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/persistence/level.hpp"
#include "server/tests/server_process.hpp"

namespace server_world_process_test {

namespace {

using server_test::Outcome;

// Puts `more` behind the fixed options. Port 0 lets the system pick a free port, so servers
// started side by side do not fight over one.
std::vector<std::string> args(const std::filesystem::path& world, std::vector<std::string> more = {}) {
    std::vector<std::string> a{"--world", world.string(), "--bind", "127.0.0.1:0", "--stop-on-eof"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Reads in binary mode, so texts compare byte for byte. A file that cannot be opened gives an
// empty string, which shows up in the parse or comparison that follows.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's whole content. The stream is a temporary that closes at the end of the
// statement, so the bytes are written out before a server is started on the folder.
void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The last line of standard error (log lines come before it).
std::string last_line(const std::string& err) {
    // Drops one closing newline, then cuts after the last one left: "a\nb\n" gives "b". Without a
    // newline rfind returns npos, and npos + 1 wraps to 0, so the whole text comes back.
    std::string e = err;
    if (!e.empty() && e.back() == '\n') e.pop_back();
    return e.substr(e.rfind('\n') + 1);
}

TEST(WorldProcess, CreatesTheWorldThenReopensItWithTheStoredSeed) {
    const auto world = server_test::fresh_dir("world-create");
    const Outcome first = server_test::run_server(args(world, {"--worldgen", "flat", "--seed", "7"}));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string created = slurp(world / "level.json");
    auto level = server::persistence::parse_level_json(created);
    ASSERT_TRUE(level) << level.error().message << "\n" << created;
    EXPECT_EQ(level->seed, 7u);
    EXPECT_EQ(level->worldgen, server::persistence::WorldgenKind::Flat);
    // The block table is stored by name and in order; the "blocks" case of the next test relies on
    // this when it renames one entry.
    EXPECT_EQ(level->blocks, server::persistence::block_names());

    // Other new-world options on the restart: the stored seed and generator win, and say so.
    const Outcome second = server_test::run_server(args(world, {"--worldgen", "terrain-v1", "--seed", "8"}));
    // Options that contradict the stored world are overruled with a message, not refused, so the
    // status stays 0.
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string level_path = (world / "level.json").string();
    EXPECT_NE(second.err.find(level_path + ": the stored seed 7 wins over --seed 8"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(level_path + ": the stored worldgen flat wins over --worldgen terrain-v1"),
              std::string::npos)
        << second.err;
    // The file is read afresh, because the messages alone would not show whether the restart had
    // rewritten it with the new options.
    auto again = server::persistence::parse_level_json(slurp(world / "level.json"));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->seed, 7u);
    EXPECT_EQ(again->worldgen, server::persistence::WorldgenKind::Flat);
    // No option sets the cloud seed, so it is compared with the value from the first run instead
    // of a fixed number.
    EXPECT_EQ(again->cloud_seed, level->cloud_seed);
}

TEST(WorldProcess, RefusedStartsEndWithOneErrorLineAndStatusOne) {
    const auto dir = server_test::fresh_dir("world-refuse");
    // A world created by this build, to be spoilt by each case.
    const auto good = dir / "good";
    ASSERT_EQ(server_test::run_server(args(good, {"--worldgen", "flat"})).status, 0);
    // The text is kept in memory, and each case writes its own variant into a folder of its own,
    // so the cases do not affect each other.
    const std::string good_level = slurp(good / "level.json");

    const struct {
        std::string name;
        std::function<void(const std::filesystem::path&)> spoil;
        std::vector<std::string> extra;
        std::string file;      // the file the error names
        std::string message;   // what follows "<file>: "
    } cases[] = {
        {"blocks",
         [&](const std::filesystem::path& w) {
             // Works on a copy, since good_level is captured by reference and the next case needs
             // it unchanged.
             std::string text = good_level;
             const std::size_t at = text.find("\"stone\"");
             // A fatal assertion inside a lambda leaves just the lambda. The server would still be
             // started below, but the test is already marked as failed.
             ASSERT_NE(at, std::string::npos);
             // The 7 characters are the word stone with its two quotes. The JSON stays well
             // formed, so the refusal comes from comparing the tables and not from parsing.
             text.replace(at, 7, "\"granite\"");
             put(w / "level.json", text);
         },
         {"--worldgen", "flat"},
         "level.json",
         "block table differs from this build's at index 1: stored \"granite\", this build \"stone\""},
        {"objects",
         [&](const std::filesystem::path& w) {
             // The level is intact here, so the start gets past it and stops at objects.json,
             // whose text breaks off inside the records array. The empty message below means that
             // just the file name is checked, not the parser's wording.
             put(w / "level.json", good_level);
             put(w / "objects.json", "{\"format\":1,\"next_id\":1,\"records\":[");
         },
         {"--worldgen", "flat"},
         "objects.json",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = dir / c.name;
        std::filesystem::create_directories(w);
        c.spoil(w);
        const Outcome r = server_test::run_server(args(w, c.extra));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::string line = last_line(r.err);
        const std::string head = "error: server startup failed: " + (w / c.file).string() + ": ";
        EXPECT_TRUE(line.starts_with(head + c.message)) << r.err;
        // The first and the last "error: " being at the same place means there is one of them. The
        // match is case-sensitive, so an upper-case ERROR in a log line does not count.
        EXPECT_EQ(r.err.find("error: "), r.err.rfind("error: ")) << r.err;
    }
    // The objects were not replaced by an empty store.
    EXPECT_EQ(slurp(dir / "objects" / "objects.json"), "{\"format\":1,\"next_id\":1,\"records\":[");
}

// A world from elsewhere, in a folder whose name holds escape sequences and a level.json whose
// duplicate key holds a line break: the host's terminal gets no control byte but line ends, and
// the refusal stays one line.
TEST(WorldProcess, AWorldsNamesAndTextsNeverDriveTheHostsTerminal) {
    const auto dir = server_test::fresh_dir("world-escapes");
    // The name holds a sequence that sets the terminal's title, one that clears the screen, and a
    // carriage return. The next line is how the same name must be printed: escapes in hex without
    // padding, and \r by its short form.
    const std::string name = "w\x1b]0;owned\x07\x1b[2J\r";
    const std::string shown = "w\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\r";
    const auto world = dir / name;
    ASSERT_EQ(server_test::run_server(args(world, {"--worldgen", "flat", "--seed", "7"})).status, 0);
    // Counts control bytes other than the line feed, so tabs and carriage returns count too. The
    // cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative and
    // pass for control bytes.
    const auto control_bytes = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return (b < 0x20 && c != '\n') || b == 0x7F;
        });
    };

    // Seed 8 contradicts the stored 7 on purpose: it brings out the message that prints the path
    // of level.json, and with it the folder's name.
    const Outcome again = server_test::run_server(args(world, {"--seed", "8"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(control_bytes(again.out) + control_bytes(again.err), 0) << again.out << again.err;
    EXPECT_NE(again.out.find("admin token: " + (dir / shown / "admin.token").string() + "\n"), std::string::npos)
        << again.out;
    EXPECT_NE(again.err.find((dir / shown / "level.json").string() + ": the stored seed 7 wins over --seed 8\n"),
              std::string::npos)
        << again.err;

    const std::string forged = "\\n2027-01-04T00:00:00.000Z ERROR server::persist: forged\\u001b[2J";
    std::string level = slurp(world / "level.json");
    level.insert(level.find('{') + 1, "\"" + forged + "\": 1, \"" + forged + "\": 2, ");
    put(world / "level.json", level);
    const Outcome refused = server_test::run_server(args(world));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(control_bytes(refused.err), 0) << refused.err;
    const std::string line = last_line(refused.err);
    EXPECT_TRUE(line.starts_with("error: server startup failed: " + (dir / shown / "level.json").string() + ": line 1, "))
        << refused.err;
    // The key must come out escaped exactly as it stood in the file. Printed decoded, its line
    // break would start a new line that looks like a log entry, and last_line would return that
    // instead.
    EXPECT_TRUE(line.ends_with("duplicate key \"" + forged + "\"")) << refused.err;
}

// No --worldgen is given, so this pins the generator that a new world gets by default.
TEST(WorldProcess, APlainStartMakesATerrainV5World) {
    const auto world = server_test::fresh_dir("world-default");
    const Outcome r = server_test::run_server(
        {"--world", world.string(), "--seed", "2", "--bind", "127.0.0.1:0", "--stop-on-eof"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto level = server::persistence::parse_level_json(slurp(world / "level.json"));
    ASSERT_TRUE(level) << level.error().message;
    EXPECT_EQ(level->worldgen, server::persistence::WorldgenKind::TerrainV5);
}

}  // namespace

}  // namespace server_world_process_test
