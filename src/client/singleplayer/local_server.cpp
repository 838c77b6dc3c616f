#include "client/singleplayer/local_server.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <thread>

#include "base/channel.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "engine/log.hpp"
#include "game/cli.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/thread_name.hpp"
#include "platform/udp_socket.hpp"

namespace client::singleplayer {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view LISTENING = "listening on ";
constexpr std::size_t TAIL_BYTES = 2048;
constexpr std::size_t TAIL_LINES = 8;
constexpr std::string_view PAIRING_ENV = "TZN_AGENT_BRIDGE_PAIRING_ID";


// Trailing white space off (the line end with it).
std::string_view trim_end(std::string_view text) {
    const std::string_view t = base::trim(text, base::Spaces::Unicode);
    if (t.empty()) return t;
    return text.substr(0, static_cast<std::size_t>(t.data() - text.data()) + t.size());
}

}  // namespace

std::vector<std::string> local_server_args(const LocalServerLaunch& l) {
    std::vector<std::string> a;
    a.emplace_back("--bind");
    if (!l.lan) {
        a.emplace_back("127.0.0.1:0");
    } else {
        a.push_back(fmt::format("0.0.0.0:{}", l.lan_port));
    }
    // Values in the form the server's reader takes back: a relative folder such as "--w" is
    // written "--world=--w", not split from its option.
    game::cli::append_option(a, "world", l.folder.string());
    a.emplace_back("--stop-on-eof");
    a.emplace_back("--status");
    if (l.lan && l.lan_port != 0) {
        a.push_back(std::to_string(static_cast<std::uint16_t>(l.lan_port + 1)));
    } else {
        a.emplace_back("off");
    }
    a.push_back("--server-name=" + std::string(base::utf8_truncate(l.world_name, 32)));
    if (l.seed) {
        a.insert(a.end(), {"--worldgen", "terrain-v5", "--seed"});
        a.push_back(std::to_string(*l.seed));
    }
    if (l.metrics) {
        game::cli::append_option(a, "metrics-out", l.metrics->string());
    }
    if (l.creatures) {
        a.emplace_back("--creatures");
        a.emplace_back(*l.creatures == CreatureRule::On ? "on" : "off");
    }
    if (l.devtools) {
        a.emplace_back("--devtools");
        game::cli::append_option(a, "devtools-name", l.devtools->first);
    }
    return a;
}

std::vector<std::pair<std::string, std::optional<std::string>>> local_server_env(const LocalServerLaunch& l) {
    if (!l.devtools) return {};
    return {{std::string(PAIRING_ENV), l.devtools->second}};
}

std::string exit_status_text(const platform::ExitStatus& s) {
    if (s.kind == platform::ExitStatus::Kind::Signaled) return fmt::format("signal: {}", s.code);
    const auto bits = static_cast<std::uint32_t>(s.code);
    if (bits & 0x80000000u) return fmt::format("exit code: 0x{:x}", bits);
    return fmt::format("exit code: {}", s.code);
}

void LocalServer::send_line(std::string_view bytes) {
    if (!stdin_pipe) return;
    if (auto written = platform::write_all(stdin_pipe.get(), bytes); !written)
        engine::log::warn("local server stdin", "{}", written.error().message);
}

std::optional<platform::ExitStatus> LocalServer::poll_exit() {
    if (exit_status) return exit_status;
    auto s = child.try_wait();
    if (s && *s) exit_status = **s;
    return exit_status;
}

void LocalServer::reap() {
    if (poll_exit()) return;
    (void)child.kill();  // refused only once it has ended, which the wait below then reads
    if (auto s = child.wait()) exit_status = *s;
}

base::Result<LocalServer> launch_server_process(const LocalServerLaunch& l, WorldClaim claim) {
    auto server =
        spawn_piped_child(l.program, local_server_args(l), local_server_env(l), l.folder / "server.log", std::move(claim));
    if (!server) return server;
    server->folder = l.folder;
    server->world_name = l.world_name;
    server->lan = l.lan;
    server->lan_port = l.lan_port;
    return server;
}

base::Result<LocalServer> spawn_piped_child(const fs::path& program, const std::vector<std::string>& args,
                                            const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                                            const fs::path& log_path, WorldClaim claim) {
    // Emptied for this start when it is this start's: a server that took the world first is
    // writing this log. The child's stderr then appends to it by itself.
    // The log is the client's own file: a link in its place (a world shared with its links) goes,
    // as the opens below follow one and would empty and fill the file it names, anywhere. So does
    // a second name of it (a world snapshotted by hard links) when this start empties the log:
    // emptied in place, the other name's content would go with it.
    std::error_code link_ec;
    const fs::file_status st = fs::symlink_status(log_path, link_ec);
    const bool link = fs::is_symlink(st) ||
                      (claim.owns_log && fs::is_regular_file(st) && fs::hard_link_count(log_path, link_ec) > 1 && !link_ec);
    if (link && !fs::remove(log_path, link_ec) && link_ec)
        return base::fail(base::ErrorKind::Io, fmt::format("{}: a link that cannot be removed ({})", log_path.string(),
                                                           link_ec.message()));
    auto err_log = platform::open_for_append(log_path, claim.owns_log);
    if (!err_log) return std::unexpected(err_log.error());
    claim.lock.release();
    platform::SpawnOptions o;
    o.stdin_mode = platform::Stdio::Pipe;
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Fd;
    o.stderr_fd = err_log->get();
    o.env_changes = env;
    // A Ctrl-C or a hang-up of the game's terminal is the game's to answer, not the server's:
    // two quick Ctrl-C would end a server that shares the game's group before its final save.
    // The game's end closes the server's input, and the server then saves and stops.
    o.new_session = true;
    const Clock::time_point started = Clock::now();
    auto child = platform::ChildProcess::spawn(program, args, o);
    const Clock::duration spawn_time = std::max(Clock::now() - started, Clock::duration::zero());
    if (!child) return std::unexpected(child.error());
    platform::UniqueFd out = child->take_stdout();
    platform::UniqueFd stdin_pipe = child->take_stdin();
    auto out_log = platform::open_for_append(log_path, false);
    auto [sender, receiver] = base::channel<std::string>();
    if (!out_log) {
        (void)child->kill();
        (void)child->wait();
        return std::unexpected(out_log.error());
    }
    try {
        std::thread(pump_server_stdout, std::move(out), std::move(*out_log), std::move(sender)).detach();
    } catch (const std::system_error& e) {
        (void)child->kill();
        (void)child->wait();
        return base::fail(base::ErrorKind::Io, std::string("cannot start the reader thread: ") + e.what());
    }
    LocalServer server(std::move(*child), std::move(receiver));
    server.stdin_pipe = std::move(stdin_pipe);
    server.log_path = log_path;
    server.spawn_time = spawn_time;
    server.started = started;
    server.start_guard = std::move(claim.guard);
    return server;
}

void pump_server_stdout(platform::UniqueFd pipe, platform::UniqueFd log, base::Sender<std::string> lines) {
    (void)platform::set_thread_name("local-server-stdout");  // a name only helps a debugger
    std::array<std::uint8_t, 8192> buffer{};
    std::string piece;
    const auto deliver = [&] {
        if (piece.empty()) return;
        (void)platform::write_all(log.get(), piece);  // the log is best effort; the child runs on
        (void)lines.send(std::string(trim_end(base::utf8_lossy(piece))));  // false: nobody listens any more
        piece.clear();
    };
    for (;;) {
        auto n = platform::read_some(pipe.get(), buffer);
        if (!n || *n == 0) break;
        for (std::size_t i = 0; i < *n; ++i) {
            piece.push_back(static_cast<char>(buffer[i]));
            if (buffer[i] == '\n' || piece.size() == STDOUT_PIECE) deliver();
        }
    }
    deliver();
}

std::optional<WorldClaim> claim_world_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return WorldClaim{{}, true};
    WorldClaim claim{{}, true};
    // The guard first: this check's brief hold of the world's lock then never meets the moment at
    // which the server of another start, still holding the guard, takes it.
    auto guard = platform::lock_folder(folder);
    if (!guard && guard.error().kind == base::ErrorKind::Busy) return std::nullopt;
    if (guard) claim.guard = std::move(*guard);
    auto lock = platform::lock_file(folder / "session.lock", platform::LockLinks::Refuse);
    if (!lock && lock.error().kind == base::ErrorKind::Busy) return std::nullopt;
    if (lock) claim.lock = std::move(*lock);
    return claim;
}

bool world_folder_busy(const fs::path& folder) { return !claim_world_folder(folder); }

bool udp_port_free(std::uint16_t port) {
    for (const std::array<std::uint8_t, 4> ip : {std::array<std::uint8_t, 4>{0, 0, 0, 0}, std::array<std::uint8_t, 4>{127, 0, 0, 1}}) {
        if (!platform::UdpSocket::bind(platform::Ipv4Endpoint{ip, port})) return false;
    }
    return true;
}

std::uint16_t pick_lan_port() {
    for (std::uint16_t p = 24650; p <= 24659; ++p)
        if (udp_port_free(p) && udp_port_free(static_cast<std::uint16_t>(p + 1))) return p;
    return 0;
}

std::optional<std::uint16_t> listening_port(std::string_view line) {
    const std::string_view t = base::trim(line, base::Spaces::Unicode);
    if (t.size() <= 12 || !t.starts_with(LISTENING)) return std::nullopt;
    auto addr = game::net::parse_socket_addr(t.substr(LISTENING.size()));
    if (!addr) return std::nullopt;
    return addr->port;
}

PollResult poll_local_server(LocalServer& s, Clock::time_point now) {
    if (s.ready) return PollReady{game::net::SocketAddr::v4(127, 0, 0, 1, s.port)};
    while (auto line = s.lines ? s.lines->try_recv() : std::nullopt) {
        if (auto port = listening_port(*line)) {
            s.ready = true;
            s.port = *port;
            s.listening_at = now;
            s.lines.reset();
            s.start_guard.release();  // the child holds the world's lock before it listens
            return PollReady{game::net::SocketAddr::v4(127, 0, 0, 1, s.port)};
        }
    }
    if (auto status = s.poll_exit())
        return PollFailed{fmt::format("the world server stopped ({}) before it was ready", exit_status_text(*status))};
    if (now - s.started > READY_LIMIT) return PollFailed{"the world server was not ready within 30 s"};
    return PollPending{};
}

std::string server_log_tail(const fs::path& log_path) {
    auto bytes = platform::read_file_tail(log_path, TAIL_BYTES);
    if (!bytes) return {};
    const std::string text = base::utf8_lossy(*bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    const std::size_t first = lines.size() > TAIL_LINES ? lines.size() - TAIL_LINES : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace client::singleplayer
