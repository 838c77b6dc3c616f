#pragma once
// The record by which a server describes itself to players who have not joined yet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/protocol/wire.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace game::status {

inline constexpr std::string_view GAME_VERSION = "0.1.21";

inline constexpr std::size_t VERSION_LIMIT = 24;
inline constexpr std::size_t NAME_LIMIT = 32;
inline constexpr std::size_t MOTD_LIMIT = 64;
inline constexpr std::size_t WORLDGEN_LIMIT = 16;

struct ServerStatus {
    std::uint32_t protocol = 0;
    std::string version;
    std::string name;
    std::string motd;
    std::string worldgen;
    std::uint8_t reserved = 0;
    std::uint16_t players = 0;
    std::uint16_t max_players = 0;
    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// What the record is built from out of the running server's settings.
struct StatusSettings {
    std::string name;
    std::string motd;
    voxel_core::worldgen::WorldgenKind worldgen = voxel_core::worldgen::WorldgenKind::TerrainV1;
    std::uint64_t max_clients = 0;
};

std::uint16_t saturate_u16(std::uint64_t n);

ServerStatus build_server_status(const StatusSettings& settings, std::uint16_t players);

// Removes control characters, then cuts each text to its limit on a character boundary.
void sanitize_status_texts(ServerStatus& status);

bool status_texts_valid(const ServerStatus& status);

// C0 controls, DEL and the C1 controls.
constexpr bool is_status_control(char32_t cp) { return cp <= 31 || (cp >= 127 && cp <= 159); }

}  // namespace game::status

namespace game::protocol {
template <> struct Codec<status::ServerStatus> {
    static void put(Writer& w, const status::ServerStatus& v);
    static status::ServerStatus get(Cursor& in);
};
}  // namespace game::protocol
