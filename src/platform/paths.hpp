#pragma once
// Where the program keeps its data, and where the program itself lives.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace platform {

inline constexpr std::string_view APP_DIR_NAME = "terravell-zint";

// $XDG_DATA_HOME/terravell-zint, else $HOME/.local/share/terravell-zint. An
// empty or relative XDG_DATA_HOME is ignored; without a usable home the
// account's home from the user database is used. Never a shared temporary
// folder. The folder is not created.
base::Result<std::filesystem::path> data_dir();

// The rule above over given values, so it can be checked without touching
// the environment. account_home is the user database's home folder.
base::Result<std::filesystem::path> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                  std::optional<std::string_view> home,
                                                  std::optional<std::string_view> account_home);

// When no folder can be made at `path` because it, or a folder on its way, is a link to
// nothing (a drive not mounted yet): the text naming that link and where it leads. Making the
// folder would otherwise fail with the system's "File exists".
std::optional<std::string> link_to_nothing(const std::filesystem::path& path);
// Creates a folder and those missing above it. Fails with Io as "FOLDER: reason", the reason
// naming the link when a link to nothing stands in the way.
base::Status create_folders(const std::filesystem::path& folder);

// The running executable's absolute path: program_file_of this process.
base::Result<std::filesystem::path> executable_path();

// The absolute path of the program a process runs, by its link in /proc (/proc/<pid>/exe): the
// file's path now, a move followed. A file replaced while it runs (an update or a rebuild writes
// the new program in its place) or removed is named by the path it had, where the replacement
// is, rather than by the kernel's "<path> (deleted)", which names nothing: the program started,
// or a folder looked up, by that name is the one that stands there now.
base::Result<std::filesystem::path> program_file_of(const std::filesystem::path& exe_link);

}  // namespace platform
