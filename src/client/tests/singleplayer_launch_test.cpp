// The local server's launch: the argument table, the readiness line, the failure texts and the
// log's tail, with a shell script standing in for the server where the real one cannot act.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL_keycode.h>

#include "base/channel.hpp"
#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/launch.hpp"
#include "client/app/options.hpp"
#include "client/shell/relaunch.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/singleplayer/loading.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/plugin.hpp"
#include "client/singleplayer/quit.hpp"
#include "client/singleplayer/start.hpp"
#include "client/singleplayer/store.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "test_paths.hpp"

namespace client_singleplayer_launch_test {

namespace {

namespace fs = std::filesystem;
using namespace client::singleplayer;
using namespace std::chrono_literals;

fs::path scratch(std::string_view name) {
    return test_scratch::fresh_folder(TZN_TEST_SCRATCH, fmt::format("sp-launch-{}", name));
}

TEST(LocalServerArgs, FollowTheTable) {
    LocalServerLaunch l;
    l.program = "/x/server";
    l.folder = "/w/my world";
    l.world_name = std::string(30, 'a') + "\xC3\xA9\xC3\xA9";  // 34 bytes: cut before the second é
    using V = std::vector<std::string>;
    const std::string cut = "--server-name=" + std::string(30, 'a') + "\xC3\xA9";
    EXPECT_EQ(local_server_args(l), (V{"--bind", "127.0.0.1:0", "--world", "/w/my world", "--stop-on-eof", "--status", "off", cut}));
    l.seed = 18446744073709551615u;
    l.metrics = "/w/my world/server-metrics.json";
    l.creatures = CreatureRule::Off;
    l.devtools = std::pair{std::string("agent-server"), std::string("pair-1")};
    EXPECT_EQ(local_server_args(l),
              (V{"--bind", "127.0.0.1:0", "--world", "/w/my world", "--stop-on-eof", "--status", "off", cut, "--worldgen",
                 "terrain-v5", "--seed", "18446744073709551615", "--metrics-out", "/w/my world/server-metrics.json",
                 "--creatures", "off", "--devtools", "--devtools-name", "agent-server"}));
    EXPECT_EQ(local_server_env(l), (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                       {"TZN_AGENT_BRIDGE_PAIRING_ID", std::string("pair-1")}}));
    LocalServerLaunch lan;
    lan.folder = "w";
    lan.lan = true;
    lan.lan_port = 65535;
    const V args = local_server_args(lan);
    EXPECT_EQ(args[1], "0.0.0.0:65535");
    EXPECT_EQ(args[6], "0");  // the status port wraps around
    lan.lan_port = 0;
    EXPECT_EQ(local_server_args(lan)[1], "0.0.0.0:0");
    EXPECT_EQ(local_server_args(lan)[6], "off");
    EXPECT_TRUE(local_server_env(lan).empty());
    lan.folder = "--w";  // a relative folder the server would read as an option
    EXPECT_EQ(local_server_args(lan)[2], "--world=--w");
    EXPECT_EQ(local_server_args(lan)[3], "--stop-on-eof");
}

TEST(LocalServerReadiness, TheListeningLineAndStatusTexts) {
    EXPECT_EQ(listening_port("listening on 127.0.0.1:24650"), 24650);
    EXPECT_EQ(listening_port("  listening on 0.0.0.0:24652 \r"), 24652);
    EXPECT_EQ(listening_port("listening on [::1]:7"), 7);
    EXPECT_FALSE(listening_port("listening on "));
    EXPECT_FALSE(listening_port("listening on soon"));
    EXPECT_FALSE(listening_port("devtools listening on 127.0.0.1:5"));
    using K = platform::ExitStatus::Kind;
    EXPECT_EQ(exit_status_text({K::Exited, 3}), "exit code: 3");
    EXPECT_EQ(exit_status_text({K::Exited, static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text({K::Signaled, 9}), "signal: 9");
}

TEST(LocalServerLog, TailIsTheLastEightLinesOfTheLast2048Bytes) {
    const fs::path dir = scratch("tail");
    EXPECT_EQ(server_log_tail(dir / "missing.log"), "");
    std::ofstream(dir / "empty.log").flush();
    EXPECT_EQ(server_log_tail(dir / "empty.log"), "");
    // A pipe in the log's place is passed over rather than waited on for a writer.
    ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
    EXPECT_EQ(server_log_tail(dir / "pipe.log"), "");
    {
        std::ofstream big(dir / "big.log");
        for (int i = 0; i < 200; ++i) big << "line " << i << " " << std::string(40, 'x') << "\r\n";
    }
    const std::string tail = server_log_tail(dir / "big.log");
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 7);
    EXPECT_TRUE(tail.starts_with("line 192 ")) << tail;
    EXPECT_TRUE(tail.ends_with("line 199 " + std::string(40, 'x'))) << tail;
    fs::remove_all(dir);
}

// A stand-in child: the script's output is what a server would print. Started as a start starts
// its server, holding the world until the log is emptied.
base::Result<LocalServer> stand_in(const fs::path& dir, const std::string& script) {
    return spawn_piped_child("/bin/sh", {"-c", script}, {}, dir / "server.log", claim_world_folder(dir).value());
}

PollResult poll_until_done(LocalServer& s, Clock::time_point now_base, std::chrono::milliseconds offset) {
    // A busy machine can take seconds to start a shell: the wait is for the answer itself.
    for (const auto end = Clock::now() + 60s; Clock::now() < end;) {
        PollResult r = poll_local_server(s, now_base + offset);
        if (!std::holds_alternative<PollPending>(r)) return r;
        std::this_thread::sleep_for(10ms);
    }
    return PollPending{};
}

TEST(LocalServerProcess, ReadyAfterNoiseAndEveryByteInTheLog) {
    const fs::path dir = scratch("ready");
    std::ofstream(dir / "server.log") << "old run\n";
    auto s = stand_in(dir, "echo noise; echo 'listening on nowhere'; echo oops >&2; echo '  listening on 0.0.0.0:24652  '; read x");
    ASSERT_TRUE(s) << s.error().message;
    const PollResult r = poll_until_done(*s, s->started, 0ms);
    ASSERT_TRUE(std::holds_alternative<PollReady>(r));
    EXPECT_EQ(std::get<PollReady>(r).address.to_string(), "127.0.0.1:24652");
    EXPECT_TRUE(s->ready);
    EXPECT_EQ(s->port, 24652);
    EXPECT_FALSE(s->lines);  // later lines reach the log alone
    s->close_stdin();  // the script's read sees end of file and it ends
    for (int i = 0; i < 300 && !s->poll_exit(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(s->poll_exit());
    std::this_thread::sleep_for(50ms);  // the reader thread writes its last bytes
    const std::string log = platform::read_file(dir / "server.log", 1 << 16).value();
    EXPECT_EQ(log.find("old run"), std::string::npos);  // emptied at the start
    for (const char* part : {"noise\n", "oops\n", "  listening on 0.0.0.0:24652  \n"}) EXPECT_NE(log.find(part), std::string::npos) << part;
    fs::remove_all(dir);
}

TEST(LocalServerProcess, AChildThatDiesBeforeReadyReportsItsStatus) {
    const fs::path dir = scratch("dies");
    auto s = stand_in(dir, "echo 'error: server startup failed: level.json: bad' >&2; exit 3");
    ASSERT_TRUE(s);
    const PollResult r = poll_until_done(*s, s->started, 0ms);
    ASSERT_TRUE(std::holds_alternative<PollFailed>(r));
    EXPECT_EQ(std::get<PollFailed>(r).reason, "the world server stopped (exit code: 3) before it was ready");
    EXPECT_EQ(server_log_tail(s->log_path), "error: server startup failed: level.json: bad");
    fs::remove_all(dir);
}

TEST(LocalServerProcess, NotReadyWithin30SecondsIsKilledByTheReap) {
    const fs::path dir = scratch("hang");
    auto s = stand_in(dir, "exec sleep 60");
    ASSERT_TRUE(s);
    // The limit is measured from `started`: exactly 30 s still waits.
    EXPECT_TRUE(std::holds_alternative<PollPending>(poll_local_server(*s, s->started + 30s)));
    const PollResult r = poll_local_server(*s, s->started + 30s + 1ms);
    ASSERT_TRUE(std::holds_alternative<PollFailed>(r));
    EXPECT_EQ(std::get<PollFailed>(r).reason, "the world server was not ready within 30 s");
    s->reap();
    ASSERT_TRUE(s->exit_status);
    EXPECT_EQ(*s->exit_status, (platform::ExitStatus{platform::ExitStatus::Kind::Signaled, SIGKILL}));
    fs::remove_all(dir);
}

TEST(LocalServerProcess, LongLinesArriveIn64KiBPiecesAndDroppingDoesNotKill) {
    const fs::path dir = scratch("long");
    auto s = stand_in(dir, "head -c 70000 /dev/zero | tr '\\0' 'a'; echo; read x; echo done-after-eof");
    ASSERT_TRUE(s);
    std::vector<std::string> lines;
    for (int i = 0; i < 300 && lines.size() < 2; ++i) {
        while (auto l = s->lines->try_recv()) lines.push_back(*l);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), STDOUT_PIECE);
    EXPECT_EQ(lines[1].size(), 70000 - STDOUT_PIECE);
    const pid_t pid = s->child.pid();
    { LocalServer dropped = std::move(*s); }  // closes stdin without a kill: the child finishes on its own
    for (int i = 0; i < 300; ++i) {
        if (platform::read_file(dir / "server.log", 1 << 20).value_or("").find("done-after-eof") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(platform::read_file(dir / "server.log", 1 << 20).value_or("").find("done-after-eof"), std::string::npos);
    int st = 0;
    (void)::waitpid(pid, &st, 0);  // reap the detached stand-in
    fs::remove_all(dir);
}

// The terminal's Ctrl-C and hang-up go to its foreground group and its session: they reach the
// game, whose end closes the server's input, and never the server itself, which a second quick
// Ctrl-C would end before its final save.
TEST(LocalServerProcess, TheTerminalsSignalsReachTheGameAlone) {
    const fs::path dir = scratch("session");
    auto s = stand_in(dir, "read x; exit 0");
    ASSERT_TRUE(s) << s.error().message;
    const pid_t pid = s->child.pid();
    // Set before the program runs: the child is the leader of a new session and group.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    s->close_stdin();
    for (int i = 0; i < 300 && !s->poll_exit(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s->poll_exit(), (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 0}));
    fs::remove_all(dir);
}

TEST(LocalServerProcess, ABusyWorldAndAMissingProgram) {
    const fs::path dir = scratch("busy");
    EXPECT_FALSE(world_folder_busy(dir));
    EXPECT_FALSE(world_folder_busy(dir / "missing"));
    auto held = platform::lock_file(dir / "session.lock");
    ASSERT_TRUE(held);
    EXPECT_TRUE(world_folder_busy(dir));
    auto missing = spawn_piped_child(dir / "no-server", {}, {}, dir / "server.log", {});
    EXPECT_FALSE(missing);
    auto unwritable = spawn_piped_child("/bin/true", {}, {}, dir / "no-such-folder" / "server.log", {});
    ASSERT_FALSE(unwritable);
    EXPECT_NE(unwritable.error().message.find("server.log"), std::string::npos);
    // A named pipe at the log's name: refused at once and named, not waited on for a reader.
    const fs::path pipe = dir / "piped" / "server.log";
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto piped = spawn_piped_child("/bin/true", {}, {}, pipe, {});
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().message, pipe.string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    fs::remove_all(dir);
}

// A world folder that came with a link or a second name in the log's place (a shared world, one
// snapshotted by hard links): the start empties its own log, not the file the other name names,
// and the server's lines land in it.
TEST(LocalServerProcess, ALinkInTheLogsPlaceIsReplacedNotFollowed) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a second name" : "a link");
        const fs::path dir = scratch(hard ? "hard-linked-log" : "linked-log");
        const fs::path elsewhere = dir / "elsewhere.txt";
        std::ofstream(elsewhere) << "the player's own file\n";
        const fs::path world = dir / "world";
        fs::create_directories(world);
        if (hard)
            fs::create_hard_link(elsewhere, world / "server.log");
        else
            fs::create_symlink(elsewhere, world / "server.log");
        // It waits on its input, so the start sees it ready before it ends, however slow the machine.
        auto s = stand_in(world, "echo 'listening on 127.0.0.1:5'; read x");
        ASSERT_TRUE(s) << s.error().message;
        ASSERT_TRUE(std::holds_alternative<PollReady>(poll_until_done(*s, Clock::now(), 0ms)));
        s->reap();
        EXPECT_EQ(platform::read_file(elsewhere, 1 << 16).value(), "the player's own file\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(world / "server.log")));
        EXPECT_EQ(fs::hard_link_count(world / "server.log"), 1u);
        for (int i = 0; i < 600 && platform::read_file(world / "server.log", 1 << 16).value_or("").empty(); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(platform::read_file(world / "server.log", 1 << 16).value(), "listening on 127.0.0.1:5\n");
        fs::remove_all(dir);
    }
}

// Two starts of one world at once: a start holds the world from its check until its log is
// emptied, so the server of another start cannot take the world in between and begin the log
// that this start would then empty. Its child, a stand-in that takes the lock as the server does
// (once told to, so the moment before it has is seen), finds it let go, and from then on holds
// off every later start. In that moment another start is held off too: it would start a second
// server, one of the two would stop as the world is in use, and its error would land in the log.
TEST(LocalServerProcess, AStartHoldsTheWorldUntilItsLogIsEmptiedAndItsServerTakesItOver) {
    if (!fs::exists("/usr/bin/flock")) GTEST_SKIP() << "no flock program";
    const fs::path dir = scratch("claim");
    std::ofstream(dir / "server.log") << "old run\n";
    std::optional<WorldClaim> claim = claim_world_folder(dir);
    ASSERT_TRUE(claim && claim->lock.held());
    EXPECT_TRUE(world_folder_busy(dir));
    EXPECT_FALSE(claim_world_folder(dir));
    const std::string script = fmt::format(
        "read go; exec 9<>'{}'; flock -n 9 || {{ echo 'error: world in use' >&2; exit 2; }}; echo 'listening on 127.0.0.1:5'; "
        "read x; exit 0",
        (dir / "session.lock").string());
    auto s = spawn_piped_child("/bin/sh", {"-c", script}, {}, dir / "server.log", std::move(*claim));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_FALSE(claim_world_folder(dir)) << "another start in the moment before the server takes the world";
    s->send_line("go\n");
    PollResult r = PollPending{};
    for (const auto end = Clock::now() + 60s; std::holds_alternative<PollPending>(r) && Clock::now() < end;
         std::this_thread::sleep_for(10ms))
        r = poll_local_server(*s, s->started);
    ASSERT_TRUE(std::holds_alternative<PollReady>(r)) << server_log_tail(dir / "server.log");
    EXPECT_FALSE(claim_world_folder(dir));
    EXPECT_EQ(platform::read_file(dir / "server.log", 1 << 16).value(), "listening on 127.0.0.1:5\n");
    s->close_stdin();
    for (const auto end = Clock::now() + 60s; !s->poll_exit() && Clock::now() < end;) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s->poll_exit(), (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 0}));

    // Without the world's lock nothing is emptied: the log may be a running server's.
    auto unheld = spawn_piped_child("/bin/sh", {"-c", "echo second >&2"}, {}, dir / "server.log", {});
    ASSERT_TRUE(unheld) << unheld.error().message;
    for (const auto end = Clock::now() + 60s; !unheld->poll_exit() && Clock::now() < end;) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(platform::read_file(dir / "server.log", 1 << 16).value(), "listening on 127.0.0.1:5\nsecond\n");
    fs::remove_all(dir);
}

// A world folder that cannot be locked (its lock file a folder, a link, or one the player may not
// open) is no other start's either: its server stops at the lock, and that start's report shows
// what this start printed, not the lines of the last session that played the world. A link is
// not followed: the lock is the folder's own, and a dangling one makes nothing where it points.
TEST(LocalServerProcess, AWorldThatCannotBeLockedHasItsLogEmptiedAsAnyStart) {
    const fs::path dir = scratch("unlockable");
    const std::function<void(const fs::path&)> lock_files[] = {
        [](const fs::path& lock) { fs::create_directory(lock); },
        [&](const fs::path& lock) { fs::create_symlink(dir / "elsewhere", lock); },
    };
    for (const auto& make_lock : lock_files) {
        const fs::path world = dir / "world";
        fs::remove_all(world);
        fs::create_directories(world);
        std::ofstream(world / "server.log") << "final save: saved true\n";
        make_lock(world / "session.lock");
        auto claim = claim_world_folder(world);
        ASSERT_TRUE(claim) << "not busy: its server meets the error and names it";
        EXPECT_FALSE(claim->lock.held());
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
        auto s = spawn_piped_child("/bin/sh", {"-c", "echo 'error: cannot lock the world folder' >&2; exit 1"}, {},
                                   world / "server.log", std::move(*claim));
        ASSERT_TRUE(s) << s.error().message;
        for (const auto end = Clock::now() + 60s; !s->poll_exit() && Clock::now() < end;) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(s->poll_exit());
        EXPECT_EQ(platform::read_file(world / "server.log", 1 << 16).value(), "error: cannot lock the world folder\n");
    }
    fs::remove_all(dir);
}

// A --singleplayer value that names no world and cannot make one ends the run as a bad option
// value would, before the app runs: the option's message and status 2.
TEST(SingleplayerWorld, AWorldThatCannotBeMadeIsAnOptionError) {
    const fs::path dir = scratch("no-world");
    { std::ofstream(dir / "plain") << "x"; }
    const struct {
        std::string world;
        fs::path data_dir;
        std::string message;
    } cases[] = {
        {"", dir, "--singleplayer : world name \"\" is not 1-32 characters"},
        {std::string(33, 'w'), dir, "--singleplayer " + std::string(33, 'w') + ": world name \"" + std::string(33, 'w') + "\" is not 1-32 characters"},
        // Its worlds folder cannot be made under a plain file.
        {"Fine", dir / "plain", "--singleplayer Fine: "},
        // Only a folder may come in bytes that are not text.
        {"j\xF6rg", dir, "--singleplayer j\xEF\xBF\xBDrg: no such folder, and a world name must be UTF-8 text"},
    };
    for (const auto& c : cases) {
        SingleplayerOptions o;
        o.world = c.world;
        o.data_dir = c.data_dir;
        o.automated = true;
        EXPECT_EXIT(
            {
                engine::App app;
                app.add_plugin(SingleplayerPlugin{o});
            },
            testing::ExitedWithCode(2), "error: " + c.message)
            << c.world;
    }
    EXPECT_FALSE(fs::exists(dir / "worlds"));
}

// A world's name wins over a folder of that name that holds no world, as where the client
// starts beside one; a world folder and any other folder are taken as given.
TEST(SingleplayerWorld, AWorldsNameWinsOverAFolderHoldingNoWorld) {
    const fs::path dir = scratch("named");
    const fs::path worlds = dir / "worlds";
    const auto named = create_world(worlds, "build", 7);
    ASSERT_TRUE(named) << named.error().message;
    fs::create_directories(dir / "build");
    fs::create_directories(dir / "plain");
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    const auto by_name = resolve_singleplayer_world(worlds, "build", std::nullopt);
    const auto kept = resolve_singleplayer_world(worlds, "plain", 9);
    const auto by_path = resolve_singleplayer_world(worlds, named->string(), std::nullopt);
    fs::current_path(was);
    ASSERT_TRUE(by_name) << by_name.error().message;
    EXPECT_EQ(*by_name, *named);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept, fs::path("plain"));
    EXPECT_EQ(list_worlds(worlds).size(), 1u);
    ASSERT_TRUE(by_path) << by_path.error().message;
    EXPECT_EQ(*by_path, *named);
}

TEST(LocalServerQuit, TimingLineAndPlayedSeconds) {
    auto [tx, rx] = base::channel<std::string>();
    auto child = platform::ChildProcess::spawn("/bin/true", {});
    ASSERT_TRUE(child);
    LocalServer s(std::move(*child), std::move(rx));
    const Clock::time_point t0 = Clock::now();
    s.started = t0;
    s.spawn_time = 3ms;
    EXPECT_EQ(timing_line(s), "singleplayer: spawn_ms=3 listening_ms=-1 welcome_ms=-1 loaded_ms=-1 quit_ms=-1 saved_ms=-1");
    EXPECT_EQ(seconds_played(s, t0 + 100s), 0u);
    s.listening_at = t0 + 1500ms;
    s.welcome_at = t0 + 1400ms;  // before listening: counts 0
    s.loaded_at = t0 + 2s;
    s.quit_at = t0 + 62s + 900ms;
    s.stdin_closed_at = t0 + 63s;
    s.saved_at = t0 + 64s + 250ms;
    EXPECT_EQ(timing_line(s), "singleplayer: spawn_ms=3 listening_ms=1500 welcome_ms=0 loaded_ms=600 quit_ms=100 saved_ms=1250");
    EXPECT_EQ(seconds_played(s, t0 + 1000s), 60u);
    s.reap();
}

TEST(Relaunch, ArgumentsByTarget) {
    using V = std::vector<std::string>;
    EXPECT_EQ(client::shell::relaunch_args(client::shell::RelaunchMenu{}, std::nullopt, std::nullopt, std::nullopt), V{"--menu"});
    EXPECT_EQ(client::shell::relaunch_args(client::shell::RelaunchMenu{"servers", "a notice with spaces"}, std::nullopt, fs::path("/d"),
                                    fs::path("/s.json")),
              (V{"--menu", "--page", "servers", "--notice", "a notice with spaces", "--data-dir", "/d", "--settings", "/s.json"}));
    EXPECT_EQ(client::shell::relaunch_args(client::shell::RelaunchSingleplayer{"/w/x", true}, std::nullopt, fs::path("/d"), std::nullopt),
              (V{"--singleplayer", "/w/x", "--data-dir", "/d", "--open"}));
}

// A data folder named in bytes that are not UTF-8 (a home folder in an older encoding) reaches
// the next client whole: its world, data folder and settings file read back as written.
TEST(Relaunch, FoldersThatAreNotUtf8ReadBack) {
    const fs::path world = "/home/j\xF6rg/worlds/w";
    const fs::path data = "/home/j\xF6rg";
    const fs::path settings = "/home/j\xF6rg/settings.json";
    const auto args = client::shell::relaunch_args(client::shell::RelaunchSingleplayer{world, true}, std::nullopt,
                                                   data, settings);
    auto parsed = game::cli::parse_arguments(client::app::client_command_line(),
                                             std::vector<std::string_view>(args.begin(), args.end()));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    const auto launch = client::app::read_launch_options(*parsed);
    ASSERT_TRUE(launch.has_value()) << launch.error();
    EXPECT_EQ(launch->flags.singleplayer, world.string());
    EXPECT_EQ(launch->flags.data_dir, data);
    EXPECT_EQ(launch->flags.settings, settings);
}

TEST(Relaunch, ThePlacementKeepsAnExplicitWindowOfLogicalSize) {
    using client::shell::relaunch_placement;
    using client::shell::WindowRecord;
    const auto at = [](std::uint32_t w, std::uint32_t h, float scale = 1.0f) {
        return WindowRecord{true, 100, 40, w, h, scale, std::nullopt, 0};
    };
    EXPECT_FALSE(relaunch_placement(at(319, 720)));
    EXPECT_FALSE(relaunch_placement(at(1280, 16385)));
    EXPECT_TRUE(relaunch_placement(at(320, 320)));
    EXPECT_TRUE(relaunch_placement(at(16384, 16384)));
    const auto hidpi = relaunch_placement(at(2560, 1440, 2.0f));
    ASSERT_TRUE(hidpi);
    EXPECT_EQ(std::pair(hidpi->width, hidpi->height), std::pair(1280u, 720u));
    EXPECT_EQ(std::pair(hidpi->x, hidpi->y), std::pair(100, 40));
    // The override wins over the scale factor; halves round away from zero.
    WindowRecord over = at(1281, 721, 2.0f);
    over.scale_factor_override = 1.0f;
    EXPECT_EQ(relaunch_placement(over)->width, 1281u);
    EXPECT_EQ(relaunch_placement(at(1281, 721, 2.0f))->width, 641u);
    WindowRecord centred = at(1280, 720);
    centred.explicit_position = false;
    EXPECT_FALSE(relaunch_placement(centred));
    WindowRecord parked = at(1280, 720);
    parked.parked = true;
    EXPECT_FALSE(relaunch_placement(parked));
    WindowRecord full = at(1920, 1080);
    full.mode = 2;
    EXPECT_EQ(relaunch_placement(full)->mode, "fullscreen");
}

TEST(Relaunch, TheNewClientOpensWhereThisWindowIsAndTheSettingsKeepIt) {
    const fs::path dir = client::shell::testing::sandbox();
    const fs::path settings = dir / "settings.json";
    std::ofstream(settings) << R"({"format": 2, "name": "ada"})";
    const fs::path script = dir / "client.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > \"" << (dir / "args.txt").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    client::shell::LaunchOptions launch;
    launch.program = script;
    launch.settings = settings;
    client::shell::testing::ShellApp t{client::shell::FlowPlugin{launch}, false};
    t.w.insert_resource(client::shell::SettingsFile{settings, false});
    t.w.insert_resource(client::shell::WindowRecord{true, 70, 50, 1600, 900, 1.0f, std::nullopt, 1});
    std::vector<std::string> lines;
    engine::log::set_count_hook([&](engine::log::Level level, std::string_view target, std::string_view msg) {
        if (target == "relaunch") lines.push_back(fmt::format("{} {}: {}", level == engine::log::Level::Error ? "E" : "I", target, msg));
    });
    ASSERT_TRUE(client::shell::relaunch_client(t.w, client::shell::RelaunchMenu{"worlds", std::nullopt}));
    // A program that cannot start is an error of its own; the caller ends with 1.
    t.w.resource_mut<client::shell::LaunchOptions>().program = dir / "missing";
    EXPECT_FALSE(client::shell::relaunch_client(t.w, client::shell::RelaunchMenu{"worlds", std::nullopt}));
    engine::log::set_count_hook({});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "I relaunch: " + script.string() + " --menu --page worlds --window 70,50,1600,900,borderless --settings " +
                            settings.string());
    EXPECT_TRUE(lines[2].starts_with("E relaunch: cannot start " + (dir / "missing").string() + ": ")) << lines[2];
    std::string args;
    for (int i = 0; i < 200 && args.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(dir / "args.txt");
        std::getline(in, args);
    }
    EXPECT_EQ(args, "--menu --page worlds --window 70,50,1600,900,borderless --settings " + settings.string());
    const auto saved = base::json::read_json_file(settings);
    ASSERT_TRUE(saved);
    const base::json::Value* window = saved->find("window");
    ASSERT_TRUE(window && window->find("w"));
    EXPECT_EQ(window->find("x")->as_i64(), 70);
    EXPECT_EQ(window->find("w")->as_u64(), 1600u);
    EXPECT_EQ(*window->find("mode")->as_string(), "borderless");
    EXPECT_EQ(*saved->find("name")->as_string(), "ada");
}

// Esc and a click on Cancel that land in one loading frame (a slow one, as loading frames can
// be) leave the wait once: one new client, not two windows on the menu.
TEST(Relaunch, EscapeAndCancelInOneLoadingFrameStartOneClient) {
    client::shell::LaunchOptions launch;
    launch.program = fs::path("/bin/true");
    client::shell::testing::ShellApp t{client::shell::FlowPlugin{launch}, false};
    t.app.add_plugin(LoadingPlugin{});
    ASSERT_TRUE(t.settle_fonts());
    t.w.resource_mut<engine::NextState<client::shell::Screen>>().set(client::shell::Screen::Loading);
    for (int i = 0; i < 3; ++i) t.step();
    const engine::Entity cancel = t.by_id("loading.cancel");
    ASSERT_FALSE(cancel.is_none());
    int started = 0;
    engine::log::set_count_hook([&](engine::log::Level level, std::string_view target, std::string_view) {
        if (target == "relaunch" && level == engine::log::Level::Info) ++started;
    });
    t.w.send(ui_toolkit::KeyboardInput{0, SDLK_ESCAPE, true, false, 0});
    t.w.send(ui_toolkit::Activate{cancel});
    t.step();
    t.step();
    engine::log::set_count_hook({});
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(t.app.should_exit());
    EXPECT_EQ(t.app.should_exit()->code, 0);
}

}  // namespace

}  // namespace client_singleplayer_launch_test
