// The game app as players and scripts start it: option errors end it with status 2 and one
// line before any window, a connection that cannot start ends it with 1, and an automated
// run joins under its generated name and exits on its timer, or with 1 when the server stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "base/tests/scratch.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "test_paths.hpp"

namespace client_game_app_process_test {

namespace {

using namespace std::chrono_literals;
using game_test::ClientRun;

// Without a display no window can open: a run that got as far as a window would fail differently.
struct NoDisplay {
    NoDisplay() {
        if (const char* d = std::getenv("DISPLAY")) saved = d;
        unsetenv("DISPLAY");
    }
    ~NoDisplay() {
        if (saved) setenv("DISPLAY", saved->c_str(), 1);
    }
    std::optional<std::string> saved;
};

TEST(GameAppProcess, OptionErrorsEndWithStatusTwoAndOneLineBeforeAnyWindow) {
    NoDisplay no_display;
    const std::string tail = "\nRun with --help for usage.\n";
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "game-app-options");
    std::filesystem::create_directories(dir);
    const std::string latin1_token = (dir / "latin1.token").string();
    std::ofstream(latin1_token, std::ios::binary) << "caf\xe9\r\n";
    // Refused at once: opening it waited for a writer, so the client never started.
    const std::string pipe_token = (dir / "pipe.token").string();
    std::filesystem::remove(pipe_token);
    ASSERT_EQ(::mkfifo(pipe_token.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--connect", "127.0.0.1:9", "--autopilot", "jog"},
         "--autopilot jog: unknown script jog: expected walk, fly, build, demolish, flood, mixed, idle, tnt, cannon, "
         "wreck, fire, worst, explore, sea, lumber, world, boat, river, dam, drain, water, torchlight, overlook, "
         "herdwatch, creatures, weatherwatch"},
        {{"--connect", "127.0.0.1:9", "--ui-open", "door"},
         "--ui-open door: `door`: expected pause, palette, settings, support or inspect"},
        {{"--connect", "127.0.0.1:9", "--ui-open", "palette"}, "--ui-open is a test hook: debug builds or --autopilot only"},
        {{"--connect", "127.0.0.1:9", "--open", "--creatures", "on"}, "--open goes with --singleplayer"},
        {{"--connect", "127.0.0.1:9", "--creatures", "maybe", "--singleplayer", "w"}, "--creatures maybe: expected on or off"},
        // A world that can be neither found nor made under that name.
        {{"--singleplayer", "", "--exit-after", "5"}, "--singleplayer : world name \"\" is not 1-32 characters"},
        {{"--connect", "127.0.0.1:9", "--update-auto"}, "--update-auto is a test hook: it needs --exit-after"},
        {{"--connect", "127.0.0.1:9", "--page", "Worlds"},
         "--page Worlds: page `Worlds`: expected worlds, servers or settings"},
        {{"--connect", "127.0.0.1:9", "--skywatch-at", "07:00"},
         "--skywatch-at and --skywatch-out go with --autopilot skywatch"},
        {{"--connect", "127.0.0.1:9", "--autopilot", "skywatch"}, "--autopilot skywatch needs --skywatch-out PATH"},
        {{"--connect", "127.0.0.1:9", "--autopilot", "skywatch", "--skywatch-out", "o.json", "--skywatch-at", "23:60"},
         "--skywatch-at 23:60: expected HH:MM, hours (0 to 24) or sunset"},
        {{"--connect", "127.0.0.1:9", "--preset", "ultra"},
         "--preset ultra: unknown preset `ultra`: expected low, medium, high, raster-high or raster-low"},
        {{"--connect", "127.0.0.1:9", "--horizon", "far"}, "--horizon far: expected metres, got far"},
        {{"--connect", "127.0.0.1:9", "--disable", "water,fog"},
         "--disable water,fog: unknown feature `fog`: expected lod, clouds, foliage, waves, marks, water, shadows, ssao, "
         "blocklight, taa, bloom, shafts or pointlights, the M4.3 light parts lightlaw, stonefix, relief, farpath or "
         "moonshadows, or the M4.4 fire parts firefx, smoke, embers, haze, impostors or firesway, creatures or "
         "occlusion, or the M4.7 weather parts weather, storm-towers, or the M4.8 look parts grade, outline, blockvar, "
         "contactshadows, contact or charlook"},
        {{"--connect", "127.0.0.1:9", "--name", "a", "--admin-token-file", "/nonexistent/token"},
         "--admin-token-file /nonexistent/token: No such file or directory (os error 2)"},
        {{"--connect", "127.0.0.1:9", "--name", "a", "--admin-token-file", latin1_token},
         "--admin-token-file " + latin1_token + ": stream did not contain valid UTF-8"},
        {{"--connect", "127.0.0.1:9", "--name", "a", "--admin-token-file", pipe_token},
         "--admin-token-file " + pipe_token + ": not a regular file"},
        {{"--connect", "127.0.0.1:9", "--name", "a", "--bench-seconds", "4"},
         "--bench-seconds 4: expected whole seconds in 5..=600"},
        {{"--connect", "127.0.0.1:9", "--audio", "loud"}, "--audio loud: expected off, speakers, headphones or mono"},
        {{"--connect", "127.0.0.1:9", "--audio", "off", "--volume", "7"}, "--volume 7: expected 0..1"},
    };
    for (const Case& c : cases) {
        ClientRun run(c.args);
        if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
        EXPECT_EQ(run.wait(30s), 2) << c.message;
        EXPECT_EQ(run.out(), "") << c.message;
        EXPECT_EQ(run.err(), "error: " + c.message + tail);
    }
    std::filesystem::remove_all(dir);
}

TEST(GameAppProcess, AConnectionThatCannotStartLogsItAndEndsWithOneBeforeAWindow) {
    NoDisplay no_display;
    // The transport speaks IPv4 only.
    ClientRun run({"--connect", "[::1]:9", "--name", "alice"});
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    EXPECT_EQ(run.wait(30s), 1);
    EXPECT_NE(run.err().find("cannot connect: "), std::string::npos) << run.err();
    // Without a display an opening window would have failed with its own line.
    EXPECT_EQ(run.err().find("window: "), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find("Quitting the application"), std::string::npos) << run.err();
}

// The game builds no sound with "--audio off", so a log asked for beside it is never written:
// the run says so, whatever else ends it.
TEST(GameAppProcess, ALogThatAudioOffLeavesUnwrittenIsNamedOnStandardError) {
    NoDisplay no_display;
    ClientRun run({"--connect", "[::1]:9", "--name", "alice", "--audio", "off", "--sound-log", "s.jsonl"});
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    EXPECT_EQ(run.wait(30s), 1);
    EXPECT_NE(run.err().find("warning: --sound-log s.jsonl is not written with --audio off\n"), std::string::npos) << run.err();
}

// A copy moved out of the build without its assets, started from a folder that holds another
// build's partial "assets" (the source tree's shaders): it must name its own missing folder and
// end with 1, never load the working folder's files and stop half-way on what they lack.
TEST(GameAppProcess, AMovedCopyWithoutItsAssetsNamesItsOwnFolderNotTheWorkingFolders) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    namespace fs = std::filesystem;
    auto self = platform::executable_path();
    ASSERT_TRUE(self.has_value());
    const fs::path built = self->parent_path() / "client";
    if (!fs::exists(built)) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "game-app-moved");
    const fs::path moved = dir / "moved \xc3\xa9";
    const fs::path work = dir / "work";
    fs::create_directories(moved);
    fs::create_directories(work / "assets");
    fs::create_directory_symlink(TZN_SHADER_DIR, work / "assets" / "shaders");
    // A hard link keeps the copy's own path, as a copy would, without writing the program again.
    std::error_code ec;
    fs::create_hard_link(built, moved / "client", ec);
    if (ec) fs::copy_file(built, moved / "client");

    ClientRun run(moved / "client", {"--menu", "--exit-after", "30", "--settings", (dir / "settings.json").string()},
                  work);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(60s), 1) << run.err();
    EXPECT_NE(run.err().find((moved / "assets" / "shaders").string()), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find((work / "assets").string()), std::string::npos) << run.err();
    fs::remove_all(dir);
}

struct GameAppServer : ::testing::Test {
    session_test::SessionServer server{::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                       {"--time-of-day", "0.5"}};
};

TEST_F(GameAppServer, AnAutomatedRunJoinsAsPlayerPidAndExitsOnItsTimer) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    // Time for the initial load while llvmpipe draws the terrain and the HUD in the sanitized
    // build: the low preset's view radius without far terrain loads in about a second and a half
    // alone, so 20 s holds it many times over beside a full test run.
    ClientRun run({"--connect", addr->to_string(), "--exit-after", "20", "--preset", "low", "--disable", "lod"});
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const std::string name = "player-" + std::to_string(run.pid());
    EXPECT_EQ(run.wait(150s), 0) << run.err() << "\nthe server:\n" << server.err();
    EXPECT_NE(run.err().find("connecting to " + addr->to_string() + " as " + name + " (client id "), std::string::npos)
        << run.err();
    EXPECT_NE(run.err().find("initial load complete in "), std::string::npos) << run.err();
    EXPECT_EQ(game_test::count_of(run.err(), "client stats: "), 1u) << run.err();
    EXPECT_EQ(run.err().find("chunks_received=0 "), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("exit: code 0, teardown_skipped, "), std::string::npos) << run.err();
}

TEST_F(GameAppServer, AnAutomatedRunEndsWithOneWhenTheServerStops) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    ClientRun run({"--connect", addr->to_string(), "--exit-after", "120", "--preset", "low", "--disable", "lod"});
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(run.wait_for("initial load complete", 60s)) << run.err() << "\nthe server:\n" << server.err();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(run.wait(60s), 1) << run.err();
    EXPECT_NE(run.err().find("disconnected from the server"), std::string::npos) << run.err();
    EXPECT_EQ(game_test::count_of(run.err(), "client stats: "), 1u) << run.err();
    EXPECT_NE(run.err().find("exit: code 1, teardown_skipped, "), std::string::npos) << run.err();
}

}  // namespace

}  // namespace client_game_app_process_test
