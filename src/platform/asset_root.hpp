#pragma once
// Where the game's data files (textures, models, sounds, fonts, shaders) live.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace platform {

inline constexpr std::string_view ASSET_ROOT_ENV = "TZN_ASSET_ROOT";

// TZN_ASSET_ROOT when it is set, not empty and valid UTF-8; otherwise the
// folder "assets" beside the running program, whether or not it exists; only
// when the program's own path is unknown, "assets" in the working folder. The
// result is made absolute; when that fails it is returned as it is.
std::filesystem::path asset_root();

// The rule above over given values, so it can be checked without touching the
// environment. `program` is the running executable's path, when known.
std::filesystem::path asset_root_from(const std::optional<std::string>& env_value,
                                      const base::Result<std::filesystem::path>& program);

}  // namespace platform
