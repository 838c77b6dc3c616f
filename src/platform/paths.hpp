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

// The running executable's absolute path.
base::Result<std::filesystem::path> executable_path();

}  // namespace platform
