#pragma once
// The update program: applies a downloaded package to an install after the game has exited.
//
//   update --root <dir> --package <file> --sha256 <hex> [--wait-pid <pid>] [--wait-timeout <s>]
//          [-- <relaunch args...>]
//
// In order: takes root/update.lock; waits (pidfd, at most --wait-timeout seconds, 60 by default)
// for the process --wait-pid to end; opens the package once and hashes that descriptor, which
// must give --sha256; extracts the same descriptor (tar, gzip or not) into root/current.new,
// refusing absolute paths, "..", links and anything but regular files and folders; checks the
// extracted manifest.json (and that its channel is the install's) and the client program;
// refuses while another program of the install runs from current (started since the game
// checked), and then starts no second window beside a client among them; swaps current.new in
// as current, keeping the version it replaces as root/previous (an older previous is dropped,
// unless a program runs from it: then it stays and the replaced one goes); starts
// root/current/client with the relaunch arguments in a session of its own.
// Any failure before the swap leaves current as it was; the swap itself is one exchange of two
// names, or, where the file system cannot exchange, two renames with the first undone on failure.
// Every failure but another update's lock is left beside the package (<package>.failed) for the
// game to show, a game that did not end in time among them; once the game has ended it is
// started again after a failure too.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"
#include "updater/digest.hpp"
#include "updater/release_package.hpp"  // PACKAGE_MAX_BYTES

namespace updater {

inline constexpr std::string_view NEW_FOLDER = "current.new";
// Holds the old version only between the two renames of a swap without exchange; the next run
// puts it back when current is missing.
inline constexpr std::string_view OLD_FOLDER = "current.old";
inline constexpr std::string_view PREVIOUS_FOLDER = "previous";
inline constexpr std::string_view CLIENT_PROGRAM = "client";
inline constexpr std::string_view UPDATE_LOCK = "update.lock";

// A line sink; every line begins with "update: ".
using LogSink = std::function<void(std::string_view)>;

struct ExtractLimits {
    std::uint64_t max_bytes = std::uint64_t{16} << 30;  // all files' contents together
    std::size_t max_entries = 100'000;
    std::size_t max_path_bytes = 1024;
};

// The entry's path below the extraction folder with "." and empty parts dropped (empty for the
// folder itself), or why it is refused: absolute, or holding a ".." part.
std::variant<std::filesystem::path, std::string> safe_entry_path(std::string_view name);

// Extracts the archive read from fd (positioned reads from offset 0) into dest, which must not
// exist yet and is created. Only regular files and folders are written; every file is flushed.
// On failure dest may hold part of the archive: the caller removes it.
base::Status extract_package(int fd, const std::filesystem::path& dest, const ExtractLimits& limits = {});

// The file-system steps of the swap, replaceable so tests can make them fail on cue.
struct SwapSteps {
    std::function<base::Status(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<base::Status(const std::filesystem::path&, const std::filesystem::path&)> rename;
    static SwapSteps system();
};

// Makes root/current.new the current version and keeps the replaced one as root/previous.
// Fails only with current unchanged (or, should undoing a rename fail too, with the old version
// in root/current.old and the message saying so). Losing the previous copy is only logged.
// `previous_in_use`, when not empty, says why root/previous must stay as it is (a program runs
// from it): the replaced version is then dropped instead, and that is logged.
base::Status swap_in_new_version(const std::filesystem::path& root, const SwapSteps& steps, const LogSink& log,
                                 std::string_view previous_in_use = {});

struct InstallRequest {
    std::filesystem::path root;
    std::filesystem::path package;
    Sha256Digest sha256{};
    std::optional<pid_t> wait_pid;
    std::chrono::milliseconds wait_timeout{std::chrono::seconds(60)};
    std::vector<std::string> relaunch_args;
};

// The command line after argv[0]; the error message names the options.
base::Result<InstallRequest> parse_install_args(std::span<const std::string> args);
inline constexpr std::string_view INSTALL_USAGE =
    "usage: update --root <dir> --package <file> --sha256 <hex> [--wait-pid <pid>] [--wait-timeout <seconds>] "
    "[-- <relaunch args...>]";

struct InstallOptions {
    SwapSteps swap = SwapSteps::system();
    bool relaunch = true;
    ExtractLimits limits;
};

// The whole run; the error message is the one line the program prints after "update: ".
base::Status run_install(const InstallRequest& request, const LogSink& log, const InstallOptions& options = {});

}  // namespace updater
