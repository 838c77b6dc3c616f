// A local world end to end under Xvfb: the real client starts the real server beside it as
// its child on loopback, loads, plays, quits with a save; and the starts that fail.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <functional>
#include <csignal>
#include <thread>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "base/json/reader.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/paths.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path scratch(std::string_view name) {
    const fs::path p = test_scratch::own_folder(TZN_TEST_SCRATCH, "sp-" + std::string(name));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// A flat world the real server made, so that the sanitized build loads it within the run.
fs::path flat_world(std::string_view name) {
    session_test::SessionServer server(std::string("sp-") + std::string(name));
    EXPECT_TRUE(server.address()) << server.err();
    EXPECT_EQ(server.stop(), 0);
    return server.world();
}

std::vector<std::string> cmdline_of(int pid) {
    const std::string raw = platform::read_file(fmt::format("/proc/{}/cmdline", pid), 1 << 16).value_or("");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\0') continue;
        out.push_back(raw.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

// The child's pid from the client's "local server: pid N on ..." line.
int child_pid(game_test::ClientRun& run) {
    constexpr std::string_view MARK = "local server: pid ";
    if (!run.wait_for(" on ", 60s) || !run.wait_for(MARK, 60s)) return 0;
    const std::size_t at = run.err().find(MARK);
    return std::atoi(run.err().c_str() + at + MARK.size());
}

// The figures of the timing line by key; -2 for a key it lacks.
std::map<std::string, long long> timings(const std::string& out) {
    std::map<std::string, long long> v;
    const std::size_t at = out.find("singleplayer: spawn_ms=");
    if (at == std::string::npos) return v;
    std::istringstream line(out.substr(at + 14, out.find('\n', at) - at - 14));
    for (std::string pair; line >> pair;) {
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) v[pair.substr(0, eq)] = std::stoll(pair.substr(eq + 1));
    }
    return v;
}

std::string program_beside_client() {
    auto self = platform::executable_path();
    return self ? (self->parent_path() / "server").string() : std::string();
}

// The client on a world as an automated run (the player "bot", a small window, no far terrain:
// llvmpipe under the sanitizers would spend the run's time drawing it).
std::vector<std::string> client_args(const std::string& world, const fs::path& data, int exit_after) {
    return {"--singleplayer", world, "--exit-after", std::to_string(exit_after), "--data-dir", data.string(), "--name", "bot",
            "--resolution", "480x270", "--disable", "lod"};
}

class SingleplayerRun : public testing::Test {
protected:
    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        x11_test::skip_leak_check_in_children();
    }
};

TEST_F(SingleplayerRun, PlaysAWorldLoadsQuitsAndSaves) {
    const fs::path world = flat_world("play");
    const fs::path data = scratch("play-data");
    // The timer counts from the client's start and must outlast the load and a second of play:
    // the sanitized build under llvmpipe is in play within 10 s alone, so 60 s leaves a loaded
    // machine six times that.
    game_test::ClientRun run(client_args(world.string(), data, 60));
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const int pid = child_pid(run);
    ASSERT_GT(pid, 0) << run.err();
    // An existing world: no generator or seed on the child's command line.
    EXPECT_EQ(cmdline_of(pid), (std::vector<std::string>{program_beside_client(), "--bind", "127.0.0.1:0", "--world",
                                                         world.string(), "--stop-on-eof", "--status", "off",
                                                         "--server-name=" + world.filename().string(), "--metrics-out",
                                                         (world / "server-metrics.json").string()}));
    EXPECT_EQ(run.wait(400s), 0) << run.err();
    EXPECT_NE(::kill(pid, 0), 0);  // the child has gone too

    EXPECT_EQ(game_test::count_of(run.out(), "singleplayer: spawn_ms="), 1u) << run.out();
    auto t = timings(run.out());
    for (const char* key : {"spawn_ms", "listening_ms", "welcome_ms", "loaded_ms", "quit_ms", "saved_ms"}) {
        ASSERT_TRUE(t.contains(key)) << key << run.out();
        EXPECT_GE(t[key], 0) << key << run.out() << run.err();
    }
    EXPECT_NE(run.err().find("loading complete: "), std::string::npos) << run.err();

    const auto record = base::json::read_json_file(world / "client.json");
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_GT(record->find("play_s")->as_u64().value_or(0), 0u);
    const std::string thumb = platform::read_file(world / "thumb.jpg", 1 << 20).value_or("");
    ASSERT_GT(thumb.size(), 20u) << run.err();
    // SOI, the JFIF APP0 with version 1.02 and density 1 x 1 without units.
    EXPECT_EQ(thumb.substr(0, 4), std::string("\xFF\xD8\xFF\xE0", 4));
    EXPECT_EQ(thumb.substr(6, 5), std::string("JFIF\0", 5));
    EXPECT_EQ(thumb.substr(11, 7), std::string("\x01\x02\x00\x00\x01\x00\x01", 7));
    const std::size_t sof = thumb.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(thumb[i])); };
    EXPECT_EQ(byte(sof + 5) << 8 | byte(sof + 6), 216u);
    EXPECT_EQ(byte(sof + 7) << 8 | byte(sof + 8), 384u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(byte(sof + 11 + 3 * c), 0x11u) << "component " << c << " is subsampled";
    EXPECT_FALSE(fs::exists(world / "thumb-shot.png"));
    EXPECT_NE(platform::read_file(world / "server.log", 1 << 22).value_or("").find("listening on "), std::string::npos);
}

// --seed gives the new world its seed, without it a random one: the world's record, the
// server's command line and the level the server saved all carry the same number.
TEST_F(SingleplayerRun, ANewWorldStartsOnTheGeneratorAndSeedOfItsRecord) {
    for (const std::optional<std::uint64_t> given : {std::optional<std::uint64_t>(12345), std::optional<std::uint64_t>()}) {
        SCOPED_TRACE(given ? "--seed 12345" : "no --seed");
        const fs::path data = scratch(given ? "seeded-data" : "new-data");
        auto args = client_args("Fresh Start", data, 3);
        if (given) args.insert(args.end(), {"--seed", std::to_string(*given)});
        game_test::ClientRun run(args);
        if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
        const int pid = child_pid(run);
        ASSERT_GT(pid, 0) << run.err();
        const fs::path world = data / "worlds" / "fresh-start";
        const auto record = base::json::read_json_file(world / "client.json");
        ASSERT_TRUE(record) << record.error().message;
        const std::uint64_t seed = record->find("seed")->as_u64().value();
        if (given) {
            EXPECT_EQ(seed, *given);
        }
        EXPECT_EQ(cmdline_of(pid), (std::vector<std::string>{program_beside_client(), "--bind", "127.0.0.1:0", "--world",
                                                             world.string(), "--stop-on-eof", "--status", "off",
                                                             "--server-name=Fresh Start", "--worldgen", "terrain-v5", "--seed",
                                                             std::to_string(seed), "--metrics-out",
                                                             (world / "server-metrics.json").string()}));
        EXPECT_EQ(run.wait(180s), 0) << run.err();
        EXPECT_EQ(game_test::count_of(run.out(), "singleplayer: spawn_ms="), 1u) << run.out();
        EXPECT_NE(::kill(pid, 0), 0);
        // Saved by the child before it stopped.
        const auto level = base::json::read_json_file(world / "level.json");
        ASSERT_TRUE(level) << level.error().message;
        ASSERT_NE(level->find("seed"), nullptr);
        EXPECT_EQ(level->find("seed")->as_u64(), seed);
    }
}

TEST_F(SingleplayerRun, FailedStartsSayWhy) {
    const fs::path data = scratch("fail-data");
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;
        std::vector<std::string> expected;
    };
    std::optional<platform::FileLock> held;
    const Case cases[] = {
        {"corrupt-level",
         [](const fs::path& w) { std::ofstream(w / "level.json") << "{not json"; },
         {"singleplayer: the world server stopped (exit code: 1) before it was ready.\n", "error: server startup failed: "}},
        {"unwritable-log", [](const fs::path& w) {
             std::ofstream(w / "level.json") << "{}";
             fs::create_directories(w / "server.log");  // a folder where the log goes: the open is refused
         },
         {"singleplayer: cannot start ", "server.log: Is a directory"}},
        {"still-saving",
         [&held](const fs::path& w) {
             std::ofstream(w / "level.json") << "{}";
             held.emplace(platform::lock_file(w / "session.lock").value());
         },
         {"singleplayer: the world is still saving; try again in a moment"}},
        {"not-a-world", [](const fs::path&) {}, {" is not a world folder"}},
    };
    for (const Case& c : cases) {
        const fs::path w = data / c.name;
        fs::create_directories(w);
        c.prepare(w);
        game_test::ClientRun run(client_args(w.string(), data, 30));
        if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
        EXPECT_EQ(run.wait(120s), 1) << c.name << run.err();
        for (const std::string& text : c.expected) EXPECT_NE(run.err().find(text), std::string::npos) << c.name << ": " << run.err();
        EXPECT_EQ(run.out().find("singleplayer: spawn_ms="), std::string::npos) << c.name;
        held.reset();
    }
}

TEST_F(SingleplayerRun, AMissingServerProgramIsNamed) {
    // A client of its own in a folder without the server: a hard link keeps it cheap.
    const fs::path dir = scratch("lonely");
    auto self = platform::executable_path();
    ASSERT_TRUE(self);
    const fs::path real = self->parent_path() / "client";
    if (!fs::exists(real)) GTEST_SKIP() << "the client program is not built beside the tests";
    std::error_code ec;
    fs::create_hard_link(real, dir / "client", ec);
    if (ec) GTEST_SKIP() << "no hard link here: " << ec.message();
    fs::create_directory_symlink(fs::read_symlink(self->parent_path() / "assets", ec), dir / "assets", ec);
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Null;
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Pipe;
    const std::vector<std::string> args{"--singleplayer", "W", "--exit-after", "30", "--data-dir", (dir / "data").string(),
                                        "--resolution", "480x270"};
    auto child = platform::ChildProcess::spawn(dir / "client", args, o);
    ASSERT_TRUE(child) << child.error().message;
    std::string err;
    std::thread drain([&] { err = platform::read_to_end(child->stderr_fd()).value_or(""); });
    (void)platform::read_to_end(child->stdout_fd());
    drain.join();
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 1})) << err;
    EXPECT_NE(err.find("singleplayer: " + (dir / "server").string() + " is missing next to the game"), std::string::npos) << err;
}

TEST_F(SingleplayerRun, AChildThatDiesWhileLoadingEndsTheRun) {
    const fs::path world = flat_world("dies");
    const fs::path data = scratch("dies-data");
    game_test::ClientRun run(client_args(world.string(), data, 120));
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const int pid = child_pid(run);
    ASSERT_GT(pid, 0) << run.err();
    ASSERT_TRUE(run.wait_for("connecting to 127.0.0.1:", 60s)) << run.err();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(run.wait(120s), 1) << run.err();
    // The client watches its server and names its end at once, not at the connection's timeout.
    EXPECT_NE(run.err().find("the world server stopped (signal: 9) while the world was loading."), std::string::npos)
        << run.err();
}

TEST_F(SingleplayerRun, AClientThatDiesLeavesItsServerToSaveAndStop) {
    const fs::path world = flat_world("orphan");
    const fs::path data = scratch("orphan-data");
    game_test::ClientRun run(client_args(world.string(), data, 120));
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const int pid = child_pid(run);
    ASSERT_GT(pid, 0) << run.err();
    ASSERT_TRUE(run.wait_for("connecting to 127.0.0.1:", 60s)) << run.err();
    run.signal(SIGKILL);
    EXPECT_EQ(run.wait(30s), -1);
    // Its stdin closed with the client: the server makes its final save and ends by itself.
    std::string log;
    for (int i = 0; i < 600 && log.find("final save: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        log = platform::read_file(world / "server.log", 1 << 22).value_or("");
    }
    EXPECT_NE(log.find("stdin closed, stopping"), std::string::npos) << log;
    EXPECT_NE(log.find("final save: "), std::string::npos) << log;
    EXPECT_TRUE(x11_test::none_naming_within(world, 60s)) << "the world's server still runs";
}

// A Ctrl-C in the game's terminal reaches the game's group: the game ends, and its server, which
// is not in that group, stops because its input closed, with its final save; it never sees the
// signal, of which a second quick one would end it before that save.
TEST_F(SingleplayerRun, ACtrlCInTheGamesTerminalLeavesItsServerToSaveAndStop) {
    const fs::path world = flat_world("ctrl-c");
    const fs::path data = scratch("ctrl-c-data");
    game_test::ClientRun run(client_args(world.string(), data, 120), true);
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const int pid = child_pid(run);
    ASSERT_GT(pid, 0) << run.err();
    ASSERT_TRUE(run.wait_for("connecting to 127.0.0.1:", 60s)) << run.err();
    ASSERT_EQ(::kill(-run.pid(), SIGINT), 0);
    EXPECT_EQ(run.wait(60s), 0) << run.err();
    std::string log;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         log.find("final save: ") == std::string::npos && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
        log = platform::read_file(world / "server.log", 1 << 22).value_or("");
    }
    EXPECT_NE(log.find("stdin closed, stopping (--stop-on-eof)"), std::string::npos) << log;
    EXPECT_NE(log.find(", saved true\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("SIGINT"), std::string::npos) << log;
    EXPECT_TRUE(x11_test::none_naming_within(world, 60s)) << "the world's server still runs";
}

// A client with the agent bridge starts its world's server with a managed endpoint of its own,
// paired with the client's run id, so that one agent can pair with both.
TEST_F(SingleplayerRun, AnAgentBridgedClientPairsItsWorldsServer) {
    const fs::path world = flat_world("paired");
    const fs::path data = scratch("paired-data");
    const std::string name = "sp-paired-" + std::to_string(::getpid());
    const fs::path devtool = fs::current_path() / "target" / "devtool";
    std::vector<std::string> args = client_args(world.string(), data, 120);
    args.insert(args.end(), {"--agent-bridge", name});
    game_test::ClientRun run(args);
    if (!run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const int pid = child_pid(run);
    ASSERT_GT(pid, 0) << run.err();
    const std::vector<std::string> cmd = cmdline_of(pid);
    const std::vector<std::string> devtools{"--devtools", "--devtools-name", name + "-server"};
    EXPECT_NE(std::search(cmd.begin(), cmd.end(), devtools.begin(), devtools.end()), cmd.end())
        << fmt::format("{}", fmt::join(cmd, " "));

    const auto run_id_of = [](const base::json::Value& endpoint, std::string_view key) {
        const base::json::Value* bridge = endpoint.find("bridge");
        const base::json::Value* v = bridge ? bridge->find(key) : nullptr;
        return v && v->as_string() ? *v->as_string() : std::string();
    };
    const auto client = base::json::read_json_file(devtool / name / "endpoint.json");
    ASSERT_TRUE(client) << client.error().message;
    const std::string client_run = run_id_of(*client, "run_id");
    ASSERT_EQ(client_run.size(), 32u);
    std::string server_pairing;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         server_pairing.empty() && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
        if (auto server = base::json::read_json_file(devtool / (name + "-server") / "endpoint.json")) {
            server_pairing = run_id_of(*server, "pairing_id");
        }
    }
    EXPECT_EQ(server_pairing, client_run) << run.err();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(60s), 0) << run.err();
    EXPECT_TRUE(x11_test::none_naming_within(world, 60s)) << "the world's server still runs";
    fs::remove_all(devtool / name);
    fs::remove_all(devtool / (name + "-server"));
}

}  // namespace
