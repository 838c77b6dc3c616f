#pragma once
// The smaller records of a client's session: the welcome, chat, names, pings, the server's
// description, and the messages raised for other subsystems.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/protocol/status.hpp"
#include "game/protocol/wire.hpp"

namespace game::mirror {

// Resource inserted on the server's welcome: its presence means a session has started.
struct ServerWelcome {
    std::uint32_t player_id = 0;
    protocol::Vec3 spawn;
    std::uint32_t welcome_tag = 0;
};

// Resource: the world record the Welcome carries (its cloud seed, level.json's `cloud_seed`).
struct WorldInfo {
    std::uint32_t cloud_seed = 0;
};

// Resource: the chunk view radius this session streams, 2..12.
struct GrantedRadius {
    std::uint8_t value = 0;
};

// Resource: the last valid day clock.
struct DayClock {
    std::uint64_t value = 0;
    std::uint32_t tick = 0;
    float day_fraction = 0.0f;
    float day_len_s = 0.0f;
    bool paused = false;
};

// Resource: chunks expected for the granted radius and chunks mirrored when last counted.
struct LoadTarget {
    std::uint64_t target = 0;
    std::uint64_t loaded = 0;
};

inline constexpr std::size_t CHAT_LINES = 8;
inline constexpr std::size_t CHAT_LINE_BYTES = 256;

struct ChatLine {
    std::string text;
    std::chrono::nanoseconds received{0};
    std::uint32_t from = 0;
};

// Resource: the last lines, oldest first.
struct ChatLog {
    std::deque<ChatLine> lines;
};

struct PlayerNameEntry {
    std::uint32_t id = 0;
    std::string name;
    friend bool operator==(const PlayerNameEntry&, const PlayerNameEntry&) = default;
};

// Resource: as the newest player list gave it.
struct PlayerNames {
    std::vector<PlayerNameEntry> players;
};

struct PingEntry {
    std::uint32_t id = 0;
    std::uint32_t ping = 0;
};

// Resource.
struct PlayerPingTable {
    std::vector<PingEntry> pings;
    std::optional<std::chrono::steady_clock::time_point> received;
};

// Resource inserted on the welcome; texts cleaned.
struct ServerInfo {
    status::ServerStatus status;
};

// Resource written by the connect start.
struct ChosenName {
    std::string name;
};

// Resource: the admin token given at start-up.
struct AdminToken {
    std::string token;
};

// Client messages.
struct FxEvent {
    protocol::BlockPos pos;
    std::uint16_t value = 0;
    std::uint8_t extra = 0;
    std::uint8_t kind = 0;
    bool second_list = false;
    friend bool operator==(const FxEvent&, const FxEvent&) = default;
};

struct BlockBroken {
    protocol::BlockPos pos;
    std::uint32_t actor = 0;
    std::uint16_t block = 0;
    friend bool operator==(const BlockBroken&, const BlockBroken&) = default;
};

struct BlockPlaced {
    protocol::BlockPos pos;
    std::uint32_t actor = 0;
    std::uint16_t block = 0;
    friend bool operator==(const BlockPlaced&, const BlockPlaced&) = default;
};

struct StatusReply {
    std::uint32_t nonce = 0;
    status::ServerStatus status;
};

// A server's answer to a status query: the u32 at bytes 5..8 and the record after the 9-byte
// header; none for a datagram shorter than 9 bytes or a record that does not decode.
std::optional<StatusReply> parse_status_reply(std::span<const std::uint8_t> datagram);

// A code point above 31 and outside 127..159.
bool is_display_char(char32_t c);
// At most 256 bytes (cut back to a character start), then only displayable characters.
std::string clean_chat_text(std::string_view text);
// 1 to 16 bytes of ASCII letters, digits, '_' and '-'.
bool player_name_sendable(std::string_view name);

}  // namespace game::mirror
