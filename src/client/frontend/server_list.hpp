#pragma once
// The saved servers (the "servers" section of settings.json) and the one
// syntax of a typed server address.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "client/shell/flow_types.hpp"
#include "engine/world.hpp"

namespace client::frontend {

inline constexpr std::uint16_t DEFAULT_GAME_PORT = 24650;
inline constexpr std::size_t MAX_SERVERS = 64;
inline constexpr std::size_t SERVER_NAME_CHARS = 32;
inline constexpr std::size_t MAX_ADDRESS_BYTES = 260;

struct ServerEntry {
    std::string name;
    std::string addr;  // as typed, not normalised
    friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

// Resource: the list in display order; revision grows with every save.
struct Servers {
    std::vector<ServerEntry> entries;
    std::uint64_t revision = 1;
};

struct ServerAddress {
    std::string host;  // canonical IP text or a lower-case host name
    std::uint16_t port = DEFAULT_GAME_PORT;
    friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

// Errors are texts meant for the player.
std::expected<ServerAddress, std::string> parse_server_address(std::string_view text);
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);
// 1 to `max_chars` code points, not blank, no control character.
bool valid_label(std::string_view text, std::size_t max_chars);

// The stored array's valid entries, at most 64; anything else is skipped.
std::vector<ServerEntry> servers_from_section(const base::json::Value* section);
base::json::Value servers_section(const std::vector<ServerEntry>& entries);

// Start-up: inserts Servers from the settings file.
void load_server_list(engine::World& world);
// Grows the revision, then writes the section (re-reading the file first).
base::Status save_server_list(Servers& servers, const shell::SettingsFile* file);

}  // namespace client::frontend
