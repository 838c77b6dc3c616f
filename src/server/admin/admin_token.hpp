#pragma once
// The admin token: 32 random bytes as 64 hex digits, kept in the world folder
// so it survives restarts, or made fresh for a world without one.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace server::admin {

inline constexpr std::string_view ADMIN_TOKEN_FILE = "admin.token";
inline constexpr std::size_t ADMIN_TOKEN_DIGITS = 64;

struct AdminToken {
    std::string text;
};

base::Result<std::string> new_admin_token();

// Reads <folder>/admin.token, or creates it (owner-only, never over an
// existing file) when there is none.
base::Result<std::string> read_admin_token(const std::filesystem::path& folder);

}  // namespace server::admin
