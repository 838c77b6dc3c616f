#pragma once
// Other running copies of the installed game: processes whose executable lies inside the
// install's program folder. An update waits until there are none, since the installer replaces
// what that folder holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct GameProcess {
    std::uint32_t pid = 0;
    std::string image_path;  // as the system reports it
    friend bool operator==(const GameProcess&, const GameProcess&) = default;
};

// Paths compare byte for byte (Linux names are case-sensitive); a folder key ends in one '/'.
std::string normalize_path_key(std::string_view path);
std::string normalize_dir_key(std::string_view folder);

// Every process but `own_pid` whose executable lies in `folder` or below it, through the folder
// as written or its resolved form. Never fails: what cannot be read is left out.
std::vector<GameProcess> find_game_processes(const std::filesystem::path& folder, std::uint32_t own_pid,
                                             const std::filesystem::path& proc_root = "/proc");
// The same, or none when the process list itself cannot be read (a caller that must not take
// "no list" for "no copies").
std::optional<std::vector<GameProcess>> try_find_game_processes(const std::filesystem::path& folder,
                                                                std::uint32_t own_pid,
                                                                const std::filesystem::path& proc_root = "/proc");

// Whether any listed executable is the world server program.
bool lists_server(const std::vector<GameProcess>& processes);

}  // namespace updater
