#pragma once
// Environment variables of this process.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace platform {

// The variable's value; none when it is not set (an empty value is returned as "").
std::optional<std::string> get_env(std::string_view name);

// Names must be non-empty and free of '=' and NUL; values free of NUL.
base::Status set_env(std::string_view name, std::string_view value);
base::Status unset_env(std::string_view name);

}  // namespace platform
