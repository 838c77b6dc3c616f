/*
 * Carries player names, teleport requests, the player list and pings, with players identified by
 * the number that PlayerId holds. The name and teleport codecs delegate to encodings from
 * messages.hpp, while the two list codecs are defined out of line. The codecs sit in a second
 * namespace block because a template can be specialised only in a namespace that encloses it.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/protocol/messages.hpp"

namespace game::protocol::players {

struct PlayerName {
    std::string name;
    friend bool operator==(const PlayerName&, const PlayerName&) = default;
};

// The `PlayerId` value of the player to teleport to; encoded as the `PlayerId` component.
struct TpaRequest {
    std::uint32_t target = 0;
    friend bool operator==(const TpaRequest&, const TpaRequest&) = default;
};

struct PlayerListEntry {
    std::uint32_t id = 0;
    std::string name;
    friend bool operator==(const PlayerListEntry&, const PlayerListEntry&) = default;
};

struct PlayerList {
    std::vector<PlayerListEntry> players;
    friend bool operator==(const PlayerList&, const PlayerList&) = default;
};

struct PlayerPing {
    std::uint32_t id = 0;
    std::uint16_t ping = 0;
    friend bool operator==(const PlayerPing&, const PlayerPing&) = default;
};

// Codec<PlayerPings>::get accepts 64 entries and refuses 65 with InvalidValue. put does not count,
// so whoever builds the list has to stay within the limit.
inline constexpr std::size_t MAX_PLAYER_PINGS = 64;

// Sorted by id, at most 64 entries.
struct PlayerPings {
    std::vector<PlayerPing> pings;
    friend bool operator==(const PlayerPings&, const PlayerPings&) = default;
};

}  // namespace game::protocol::players

namespace game::protocol {
template <> struct Codec<players::PlayerName> {
    static void put(Writer& w, const players::PlayerName& v) { put_text_message(w, v.name); }
    static players::PlayerName get(Cursor& in) { return players::PlayerName{get_text_message(in)}; }
};
template <> struct Codec<players::TpaRequest> {
    // Going through PlayerId keeps the bytes of both types identical if that encoding changes.
    static void put(Writer& w, const players::TpaRequest& v) { Codec<PlayerId>::put(w, PlayerId{v.target}); }
    static players::TpaRequest get(Cursor& in) { return players::TpaRequest{Codec<PlayerId>::get(in).value}; }
};
template <> struct Codec<players::PlayerList> {
    static void put(Writer& w, const players::PlayerList& v);
    static players::PlayerList get(Cursor& in);
};
template <> struct Codec<players::PlayerPings> {
    static void put(Writer& w, const players::PlayerPings& v);
    static players::PlayerPings get(Cursor& in);
};
}  // namespace game::protocol
