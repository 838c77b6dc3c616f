#pragma once
// The world's own server: the real `server` program beside the client, started as a child on
// the world folder with an argument vector (never a shell line), its standard error in the
// world's `server.log`, its standard output copied there and forwarded line by line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "engine/tasks.hpp"
#include "game/net/address.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"

namespace client::singleplayer {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view SP_LOG = "singleplayer";
inline constexpr std::string_view LOCAL_SERVER_LOG = "local server";
inline constexpr std::size_t STDOUT_PIECE = 65536;
inline constexpr std::chrono::seconds READY_LIMIT{30};

// Resource: the creature rule of one start (--creatures).
enum class CreatureRule : std::uint8_t { Off = 0, On = 1 };

struct LocalServerLaunch {
    std::optional<std::uint64_t> seed;  // a new world only
    std::filesystem::path program;
    std::filesystem::path folder;
    std::string world_name;
    std::optional<std::filesystem::path> metrics;
    std::optional<std::pair<std::string, std::string>> devtools;  // the server's devtools name, pairing id
    bool lan = false;
    std::uint16_t lan_port = 0;
    std::optional<CreatureRule> creatures;
};

std::vector<std::string> local_server_args(const LocalServerLaunch& launch);
// Extra environment of the child: the pairing id, with the bridge only.
std::vector<std::pair<std::string, std::optional<std::string>>> local_server_env(const LocalServerLaunch& launch);

// Resource: the running child. Dropping it closes the child's stdin but never kills it: the
// child stops by itself on end of input (--stop-on-eof) after its final save.
struct LocalServer {
    LocalServer(platform::ChildProcess c, base::Receiver<std::string> l) : child(std::move(c)), lines(std::move(l)) {
        child.detach();
    }
    LocalServer(LocalServer&&) noexcept = default;
    LocalServer& operator=(LocalServer&&) noexcept = default;

    platform::ChildProcess child;
    platform::UniqueFd stdin_pipe;
    std::filesystem::path log_path;
    std::filesystem::path folder;
    std::string world_name;
    std::optional<platform::ExitStatus> exit_status;
    Clock::duration spawn_time{0};
    Clock::time_point started;
    std::optional<Clock::time_point> listening_at, welcome_at, loaded_at, quit_at, stdin_closed_at, saved_at;
    // Dropped once the address line is seen, so later lines go to the log alone.
    std::optional<base::Receiver<std::string>> lines;
    bool lan = false;
    std::uint16_t lan_port = 0;
    bool ready = false;
    std::uint16_t port = 0;
    bool connect_issued = false;
    // The child's end after its address line was told to the player.
    bool end_reported = false;
    // The world folder's own lock, from the start's check until the child's address line: the
    // child takes the world's lock itself, and until it has, this keeps the check of another
    // start from finding the world free and starting a second server on it.
    platform::FileLock start_guard;

    // The whole text to the child's stdin; a failure is logged, never raised.
    void send_line(std::string_view bytes);
    // Closes the child's stdin (it then saves and stops).
    void close_stdin() { stdin_pipe.reset(); }
    // The exit status, read without waiting; none while it runs.
    std::optional<platform::ExitStatus> poll_exit();
    // Afterwards the child is gone and its status known: killed and waited for if it ran.
    void reap();
};

// Resource, replaced at every start: what the loading screen and the world card read.
struct LocalStart {
    std::optional<Clock::time_point> listening_at;
    std::uint64_t seed = 0;
    Clock::time_point started;
};

// "exit code: N" (hexadecimal with 0x for a code with the top bit set), or "signal: N".
std::string exit_status_text(const platform::ExitStatus& status);

// A start's claim on its world folder, from its busy check to its spawn.
struct WorldClaim {
    // Held until the log is emptied: a check that let go at once would leave a moment in which a
    // server of another start takes the world and writes to that log, which this start then
    // empties under it.
    platform::FileLock lock;
    // The log is this start's to empty: the lock is held, or the folder cannot be locked at all,
    // which stops this start's server at its lock step too, and the report of that failure shows
    // the log's last lines: this start's, not the last session's. A stand-in with no claim
    // appends to it.
    bool owns_log = false;
    // The folder's own lock, handed on to the started server's LocalServer; unheld when the
    // folder cannot be locked.
    platform::FileLock guard;
};

// `claim` is the world's from claim_world_folder, handed on to the spawn.
base::Result<LocalServer> launch_server_process(const LocalServerLaunch& launch, WorldClaim claim);
// Empties the log when `claim` owns it, lets the lock go, spawns with stdin and stdout piped and
// stderr appending to the log, and starts the "local-server-stdout" reader thread. The lock is
// let go before the spawn, as the child takes it itself and would find it held; the claim's
// folder guard goes to the result.
base::Result<LocalServer> spawn_piped_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                                            const std::filesystem::path& log_path, WorldClaim claim);
// The reader thread's body: raw bytes to the log, trimmed lines (64 KiB pieces at most) to the channel.
void pump_server_stdout(platform::UniqueFd pipe, platform::UniqueFd log, base::Sender<std::string> lines);

// The world's claim for a start, its folder guard and its lock taken at its busy check. None
// when another process holds either: the server of an earlier session, still saving, or another
// start whose server has not taken the world yet. An unheld lock when the folder cannot be locked
// at all (its lock file a link or a folder), which its server then meets too and names.
std::optional<WorldClaim> claim_world_folder(const std::filesystem::path& folder);
// Another process holds the world's lock.
bool world_folder_busy(const std::filesystem::path& folder);
bool udp_port_free(std::uint16_t port);
std::uint16_t pick_lan_port();

// The port of a "listening on ADDR" line, trimmed; none for any other line.
std::optional<std::uint16_t> listening_port(std::string_view line);

struct PollPending {};
struct PollReady {
    game::net::SocketAddr address;
};
struct PollFailed {
    std::string reason;
};
using PollResult = std::variant<PollPending, PollReady, PollFailed>;
PollResult poll_local_server(LocalServer& server, Clock::time_point now);

// The last 8 lines of the last 2048 bytes of the log.
std::string server_log_tail(const std::filesystem::path& log_path);

}  // namespace client::singleplayer
