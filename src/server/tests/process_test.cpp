// The running program: start-up lines, the world lock, the admin token file,
// standard-input control and the ways it stops.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "engine/app.hpp"
#include "game/client_net_plugin.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "platform/fd.hpp"
#include "server/tests/server_process.hpp"

namespace server_process_test {

namespace {

using namespace std::chrono_literals;
using server_test::count_of;
using server_test::log_messages;
using server_test::Outcome;
using server_test::ServerProcess;

std::vector<std::string> base_args(const std::filesystem::path& world) {
    // These runs are about the process, not the terrain: the flat generator keeps them quick.
    return {"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat"};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool is_lower_hex(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(ServerProcess, StdinControl) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        std::string input;
        std::vector<std::string> logged;      // in this order
        std::vector<std::string> not_logged;
    };
    const std::string long_line(10000, 'x');
    const std::vector<Case> cases = {
        {"crlf", {}, "stop\r\n", {"stdin: stop", "shutdown requested"}, {"stdin: ignored \"stop\\r\""}},
        {"long line", {}, long_line + "\nStop\nstop\n",
         {"stdin: ignored a line over 4096 bytes", "stdin: ignored \"Stop\"", "stdin: stop"}, {}},
        {"longest line", {}, std::string(4095, 'y') + "\nstop\n",
         {"stdin: ignored \"" + std::string(64, 'y') + "\"", "stdin: stop"},
         {"stdin: ignored a line over 4096 bytes"}},
        {"pause resume", {}, "pause\nresume\n\n\r\nstop\n", {"host: paused", "host: resumed"}, {"stdin: ignored \"\\r\""}},
        {"after stop", {}, "stop\npause\n", {"stdin: stop", "shutdown requested"}, {"host: paused"}},
        {"eof with switch", {"--stop-on-eof"}, "", {"stdin closed, stopping (--stop-on-eof)", "shutdown requested"}, {}},
        {"last line without feed", {}, "stop", {"stdin: stop"}, {}},
    };
    for (const Case& c : cases) {
        const auto world = server_test::fresh_dir("stdin");
        // The input arrives in one write, before the first tick.
        const Outcome r = server_test::run_server(with(base_args(world), c.extra), c.input);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const auto lines = log_messages(r.err);
        std::size_t at = 0;
        for (const auto& want : c.logged) {
            auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), want);
            ASSERT_NE(it, lines.end()) << c.name << ": " << want << "\n" << r.err;
            EXPECT_EQ(count_of(lines, want), 1) << c.name << ": " << want;
            at = static_cast<std::size_t>(it - lines.begin()) + 1;
        }
        for (const auto& unwanted : c.not_logged) EXPECT_EQ(count_of(lines, unwanted), 0) << c.name << ": " << unwanted;
    }
}

TEST(ServerProcess, EndOfInputWithoutSwitchKeepsRunningUntilExitAfter) {
    const auto world = server_test::fresh_dir("eof");
    const auto started = std::chrono::steady_clock::now();
    ServerProcess p(with(base_args(world), {"--exit-after", "2"}));
    // Up and reading its input (the admin token line comes first) before the input ends.
    ASSERT_TRUE(p.wait_for_stdout_lines(1, test_waits::LIMIT)) << "the admin token line\n" << p.err();
    p.close_stdin();
    const Outcome r = p.finish();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(took, 2s);
    const auto lines = log_messages(r.err);
    EXPECT_EQ(count_of(lines, "shutdown requested"), 1);
    EXPECT_EQ(count_of(lines, "stdin closed, stopping (--stop-on-eof)"), 0);
}

TEST(ServerProcess, StartupLinesAndTheWorldLock) {
    const auto world = server_test::fresh_dir("lock");
    ServerProcess first(with(base_args(world), {"--stop-on-eof", "stray-positional"}));
    ASSERT_TRUE(first.wait_for_stdout_lines(1, test_waits::LIMIT)) << "the admin token line\n" << first.err();
    EXPECT_TRUE(first.out().starts_with("admin token: " + (world / "admin.token").string() + "\n")) << first.out();

    const Outcome second = server_test::run_server(base_args(world));
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "error: world in use (another server is running or still saving it)\n");

    first.close_stdin();
    const Outcome r = first.finish();
    EXPECT_EQ(r.status, 0) << r.err;

    // Free again once the first has ended.
    const Outcome third = server_test::run_server(with(base_args(world), {"--stop-on-eof"}));
    EXPECT_EQ(third.status, 0) << third.err;
}

// A client app as the game builds it: the same protocol, its transport aimed at the server.
struct TestClient {
    engine::App app;
    explicit TestClient(const game::net::SocketAddr& server) {
        app.add_plugin(game::replication::ReplicationPlugins{});
        app.add_plugin(game::protocol::SharedPlugin{});
        app.add_plugin(game::net::NetClientPlugin{});
        app.finish();
        app.cleanup();
        auto ok = game::net::start_client_transport(app.world(), server, 77);
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message);
    }
    game::net::ConnectionState state() {
        const auto* c = app.world().get_resource<game::net::NetClient>();
        return c && c->transport ? c->transport->state() : game::net::ConnectionState::Disconnected;
    }
    bool pump_until(game::net::ConnectionState wanted, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            app.update();
            if (state() == wanted) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST(ServerProcess, ListensAndAClientJoins) {
    const auto world = server_test::fresh_dir("join");
    ServerProcess p(with(base_args(world), {"--stop-on-eof"}));
    ASSERT_TRUE(p.wait_for_stdout_lines(2, test_waits::LIMIT)) << "the two start-up lines\n" << p.err();
    // Both lines reached the pipe while the server runs on: not held back until its exit.
    EXPECT_TRUE(p.running());
    const std::string& out = p.out();
    const std::string first = "admin token: " + (world / "admin.token").string() + "\n";
    ASSERT_TRUE(out.starts_with(first)) << out;
    const std::string second = out.substr(first.size());
    ASSERT_TRUE(second.starts_with("listening on 127.0.0.1:")) << second;
    auto addr = game::net::parse_socket_addr(second.substr(13, second.size() - 14));
    ASSERT_TRUE(addr) << second;
    EXPECT_NE(addr->port, 0);

    TestClient client(*addr);
    ASSERT_TRUE(client.pump_until(game::net::ConnectionState::Connected, test_waits::LIMIT))
        << "the client's connection\n" << p.err();
    // The client is connected before the server's next tick has run its join.
    ASSERT_TRUE(p.wait_for_stderr(" joined as player 1\n", test_waits::LIMIT, [&] { client.app.update(); }))
        << "the server's join line\n" << p.err();
    p.close_stdin();
    // The server says goodbye in its last frame: the client learns why, rather than timing out.
    ASSERT_TRUE(client.pump_until(game::net::ConnectionState::Disconnected, test_waits::LIMIT))
        << "the client's disconnection";
    const auto* net = client.app.world().get_resource<game::net::NetClient>();
    ASSERT_TRUE(net != nullptr && net->transport != nullptr);
    EXPECT_EQ(net->transport->disconnect_reason(), game::net::DisconnectReason::ServerShutdown);
    const Outcome r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out) << "nothing else on standard output";
    EXPECT_NE(r.err.find(" joined as player 1\n"), std::string::npos) << r.err;
}

// A host's Ctrl-C, a service manager's SIGTERM and a closed terminal's SIGHUP stop the server as
// `stop` does: the players
// are told, the final save runs and the exit status is 0.
TEST(ServerProcess, InterruptTerminateAndHangUpStopWithTheFinalSave) {
    const std::vector<std::pair<int, std::string>> cases = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [sig, name] : cases) {
        const auto world = server_test::fresh_dir("signal");
        // A runner that ignores the signal would hand that on to the server, which keeps it.
        struct sigaction dfl {}, before {};
        dfl.sa_handler = SIG_DFL;
        ASSERT_EQ(::sigaction(sig, &dfl, &before), 0);
        ServerProcess p(base_args(world));
        ::sigaction(sig, &before, nullptr);
        const auto addr = server_test::listen_address(p);
        ASSERT_TRUE(addr) << name << "\n" << p.err();
        TestClient client(*addr);
        ASSERT_TRUE(p.wait_for_stderr(" joined as player 1\n", test_waits::LIMIT, [&] { client.app.update(); }))
            << name << ": the join line\n" << p.err();

        ASSERT_EQ(::kill(p.pid(), sig), 0) << name;
        ASSERT_TRUE(client.pump_until(game::net::ConnectionState::Disconnected, test_waits::LIMIT))
            << name << ": the client's disconnection";
        const auto* net = client.app.world().get_resource<game::net::NetClient>();
        ASSERT_TRUE(net != nullptr && net->transport != nullptr);
        EXPECT_EQ(net->transport->disconnect_reason(), game::net::DisconnectReason::ServerShutdown) << name;
        const Outcome r = p.finish();
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        const auto lines = log_messages(r.err);
        EXPECT_EQ(count_of(lines, name + ": stop"), 1) << r.err;
        EXPECT_EQ(count_of(lines, "shutdown requested"), 1) << r.err;
        EXPECT_NE(r.err.find(", saved true\n"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::exists(world / "clock.json")) << name;
    }
}

// A second signal ends a server whose stop hangs, as that signal would have. Both wait while
// the server is held stopped; the watcher then takes SIGINT first (the lower number).
TEST(ServerProcess, ASecondSignalEndsTheServerAtOnce) {
    const auto world = server_test::fresh_dir("second-signal");
    ServerProcess p(base_args(world));
    ASSERT_TRUE(server_test::listen_address(p)) << p.err();
    for (int sig : {SIGSTOP, SIGINT, SIGTERM, SIGCONT}) ASSERT_EQ(::kill(p.pid(), sig), 0) << sig;
    const Outcome r = p.finish();
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    const auto lines = log_messages(r.err);
    EXPECT_EQ(count_of(lines, "SIGINT: stop"), 1) << r.err;
    // The log's last word is the hurried end, not the stop, which reads as a save on its way.
    EXPECT_EQ(count_of(lines, "SIGTERM again: ending at once, before the stop has finished"), 1) << r.err;
    // The world opens again, and stops as usual.
    const Outcome again = server_test::run_server(with(base_args(world), {"--stop-on-eof"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(", saved true\n"), std::string::npos) << again.err;
}

// A closed terminal hangs up twice (its shell passes one on, the system sends one as the shell
// ends), and a Ctrl-C just before the window closes is followed by a hang-up: the server still
// stops once, with its final save.
TEST(ServerProcess, AClosedTerminalsHangUpsStopTheServerWithItsFinalSave) {
    const struct {
        const char* name;
        int first;
        std::string first_line;
    } cases[] = {{"hung up twice", SIGHUP, "SIGHUP: stop"}, {"interrupted, then hung up", SIGINT, "SIGINT: stop"}};
    for (const auto& c : cases) {
        const auto world = server_test::fresh_dir(std::string("hang-up-") + c.name);
        struct sigaction dfl {}, before {};
        dfl.sa_handler = SIG_DFL;
        ASSERT_EQ(::sigaction(c.first, &dfl, &before), 0);
        ServerProcess p(base_args(world));
        ::sigaction(c.first, &before, nullptr);
        ASSERT_TRUE(server_test::listen_address(p)) << c.name << "\n" << p.err();
        ASSERT_EQ(::kill(p.pid(), c.first), 0) << c.name;
        ASSERT_TRUE(p.wait_for_stderr(c.first_line, test_waits::LIMIT, [] {})) << c.name << "\n" << p.err();
        (void)::kill(p.pid(), SIGHUP);  // it may have ended already
        const Outcome r = p.finish();
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.signal, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(", saved true\n"), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_TRUE(std::filesystem::exists(world / "clock.json")) << c.name;
    }
}

// "server &" in a shell on a terminal: the server is a job in the terminal's background, where a
// read of the terminal would halt the whole process (world, players, the stop) until it is
// brought back. A line typed for the shell leaves it running and a SIGTERM stops it with its
// final save. In the terminal's foreground it reads its lines and stops on `stop`.
TEST(ServerProcess, AJobInATerminalsBackgroundRunsOnAndInTheForegroundReadsIt) {
    const struct {
        const char* name;
        bool foreground;
    } cases[] = {{"background", false}, {"foreground", true}};
    for (const auto& c : cases) {
        const auto world = server_test::fresh_dir(std::string("job-") + c.name);
        platform::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY));
        ASSERT_TRUE(terminal.valid()) << c.name;
        ASSERT_EQ(::grantpt(terminal.get()), 0);
        ASSERT_EQ(::unlockpt(terminal.get()), 0);
        const std::string pts = ::ptsname(terminal.get());
        // Typed before the server reads: the first thing its reader meets.
        ASSERT_TRUE(platform::write_all(terminal.get(), std::string_view("hello\n")));
        // The shell leads a session whose controlling terminal this is; with job control the
        // job gets a process group of its own, in the background.
        const std::string script = std::string(R"(exec <"$1"; shift; )") +
                                   (c.foreground ? R"(exec "$@")" : R"(set -m; "$@" & echo "job $!"; wait "$!")");
        std::vector<std::string> args = {"-c", script, "sh", pts, server_test::SERVER_PATH.string()};
        for (const std::string& a : base_args(world)) args.push_back(a);
        platform::SpawnOptions o;
        o.new_session = true;
        ServerProcess p(args, "/bin/bash", o);
        ASSERT_TRUE(p.wait_for_stdout_lines(c.foreground ? 2 : 3, test_waits::LIMIT)) << c.name << "\n" << p.out() << p.err();
        if (c.foreground) {
            ASSERT_TRUE(p.wait_for_stderr("stdin: ignored \"hello\"", test_waits::LIMIT, [] {})) << c.name << "\n" << p.err();
            ASSERT_TRUE(platform::write_all(terminal.get(), std::string_view("stop\n")));
        } else {
            const std::size_t at = p.out().find("job ");
            ASSERT_NE(at, std::string::npos) << p.out();
            ASSERT_EQ(::kill(std::stoi(p.out().substr(at + 4)), SIGTERM), 0);
        }
        const Outcome r = p.finish();
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(", saved true\n"), std::string::npos) << c.name << "\n" << r.err;
        // In the background the line stays the shell's.
        EXPECT_EQ(r.err.find("stdin: ignored \"hello\"") != std::string::npos, c.foreground) << c.name << "\n" << r.err;
    }
}

TEST(ServerProcess, AdminTokenFile) {
    const auto world = server_test::fresh_dir("token") / "new" / "world";
    const Outcome r1 = server_test::run_server(with(base_args(world), {"--stop-on-eof"}));
    ASSERT_EQ(r1.status, 0) << r1.err;
    const auto path = world / "admin.token";
    auto token = platform::read_file(path);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 64u);
    EXPECT_TRUE(is_lower_hex(*token)) << *token;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(r1.err.find(*token), std::string::npos);
    EXPECT_EQ(r1.out.find(*token), std::string::npos);

    const Outcome r2 = server_test::run_server(with(base_args(world), {"--stop-on-eof"}));
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(platform::read_file(path).value_or(""), *token);

    { std::ofstream(path, std::ios::trunc) << std::string(63, '7'); }
    const Outcome bad = server_test::run_server(with(base_args(world), {"--stop-on-eof"}));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    // The world is opened first; its warnings may come before the error line.
    EXPECT_EQ(bad.err.substr(bad.err.rfind("error: ")), "error: server startup failed: " + path.string() +
                           " does not hold 64 hex digits; delete it and restart to create a new token\n");
}

// A service manager may start the server with a standard stream closed: the files the server
// opens must not take its number, or its log and start-up lines go into the world lock.
TEST(ServerProcess, AStreamClosedAtTheStartLeavesTheWorldFilesAlone) {
    const struct {
        const char* name;
        const char* redirection;
    } cases[] = {{"output", ">&-"}, {"errors", "2>&-"}, {"input and errors", "<&- 2>&-"}, {"all three", "<&- >&- 2>&-"}};
    for (const auto& c : cases) {
        const auto world = server_test::fresh_dir(std::string("closed-") + c.name);
        std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirection,
                                         server_test::SERVER_PATH.string()};
        for (const std::string& a : with(base_args(world), {"--exit-after", "1"})) args.push_back(a);
        ServerProcess p(args, "/bin/sh");
        const Outcome r = p.finish();
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(platform::read_file(world / "session.lock").value_or("unreadable"), "") << c.name;
        EXPECT_EQ(platform::read_file(world / "admin.token").value_or("").size(), 64u) << c.name;
    }
}

// The game that started a server and read its output may crash: its end of the input closes and
// the server stops, its log lines of that stop going to a pipe nobody reads.
TEST(ServerProcess, AServerWhoseOutputIsNoLongerReadStillStopsWithItsFinalSave) {
    const struct {
        const char* name;
        const char* input;
    } cases[] = {{"stop line", "stop\n"}, {"end of input", ""}};
    for (const auto& c : cases) {
        const auto world = server_test::fresh_dir(std::string("unread-") + c.name);
        ServerProcess p(with(base_args(world), {"--stop-on-eof"}));
        ASSERT_TRUE(server_test::listen_address(p)) << c.name << "\n" << p.err();
        p.close_output();
        p.write(c.input);
        p.close_stdin();
        const Outcome r = p.finish();
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.signal, 0) << c.name;
        EXPECT_TRUE(std::filesystem::exists(world / "clock.json")) << c.name << ": no final save";
    }
}

TEST(ServerProcess, StartupFailures) {
    const auto dir = server_test::fresh_dir("fail");
    // A file where the world folder should be cannot be locked.
    { std::ofstream(dir / "file") << "x"; }
    const Outcome not_folder = server_test::run_server(base_args(dir / "file" / "world"));
    EXPECT_EQ(not_folder.status, 1);
    EXPECT_TRUE(not_folder.err.starts_with("error: cannot lock the world folder: ")) << not_folder.err;

    const Outcome v6 = server_test::run_server({"--world", (dir / "w6").string(), "--bind", "[::1]:0", "--worldgen", "flat"});
    EXPECT_EQ(v6.status, 1);
    EXPECT_EQ(v6.err.substr(v6.err.rfind("error: ")),
              "error: server startup failed: cannot bind [::1]:0: the transport speaks IPv4 only\n");

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's reserved memory cannot live under an address space limit
    // Threads of 1 GiB stacks in 4 GiB of address space: the task pools meet the limit a small
    // host's thread or memory limit sets, before the world is opened.
    std::vector<std::string> limited = {"-c", "ulimit -s 1048576 && ulimit -v 4194304 && exec \"$0\" \"$@\"",
                                        server_test::SERVER_PATH.string()};
    for (const std::string& a : base_args(dir / "threads")) limited.push_back(a);
    ServerProcess threads(limited, "/bin/sh");
    threads.close_stdin();
    const Outcome refused = threads.finish(test_waits::LIMIT);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("error: server startup failed: the compute pool cannot start its thread "),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "threads" / "level.json"));
#endif
}

// A named pipe where a file of the world should be is refused at once, or replaced by the save
// where the world goes on without the file: opening one to read would wait, with the world
// locked, for a writer that never comes.
TEST(ServerProcess, NamedPipesInPlaceOfWorldFilesAreNotWaitedOn) {
    const auto made = server_test::fresh_dir("pipes-made") / "world";
    const Outcome first = server_test::run_server(with(base_args(made), {"--stop-on-eof"}));
    ASSERT_EQ(first.status, 0) << first.err;
    struct Case {
        const char* file;
        const char* refusal;  // after the path; none where the world goes on
    };
    for (const Case c : {Case{"level.json", ": not a regular file"}, Case{"objects.json", ": not a regular file"},
                         Case{"admin.token", ": not a regular file"},
                         Case{"region/r.0.0.0.bin", ": read failed: not a regular file"}, Case{"clock.json", nullptr},
                         Case{"weather.bin", nullptr}}) {
        const auto world = server_test::fresh_dir("pipes") / "world";
        std::filesystem::copy(made, world, std::filesystem::copy_options::recursive);
        std::filesystem::remove(world / c.file);
        ASSERT_EQ(::mkfifo((world / c.file).c_str(), 0644), 0) << c.file;
        const Outcome r = server_test::run_server(with(base_args(world), {"--stop-on-eof"}));
        const std::string shown = (world / c.file).string();
        for (std::size_t at = 0, end = 0; at < r.err.size(); at = end + 1) {
            end = std::min(r.err.find('\n', at), r.err.size());
            const std::string_view line = std::string_view(r.err).substr(at, end - at);
            const std::size_t first = line.find(shown);
            EXPECT_TRUE(first == std::string_view::npos || line.find(shown, first + 1) == std::string_view::npos)
                << "the path named twice\n" << line;
        }
        if (c.refusal != nullptr) {
            EXPECT_EQ(r.status, 1) << c.file << "\n" << r.err;
            EXPECT_NE(r.err.find(shown + c.refusal), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.file << "\n" << r.err;
            EXPECT_TRUE(std::filesystem::is_regular_file(world / c.file)) << c.file << ": not saved over the pipe";
        }
    }
}

}  // namespace

}  // namespace server_process_test
