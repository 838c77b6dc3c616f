#pragma once
#include <cstdint>
#include <variant>

#include "game/protocol/wire.hpp"

namespace game::protocol::lod {

// A packed far-terrain tile: a u32 raw size, then one LZ4 block (opened by the far-terrain code).
struct Tile {
    std::uint8_t level = 0;
    std::int32_t tx = 0;
    std::int32_t tz = 0;
    std::uint16_t c = 0;
    Bytes data;
    friend bool operator==(const Tile&, const Tile&) = default;
};

// Names a tile without data.
struct Key {
    std::uint8_t level = 0;
    std::int32_t tx = 0;
    std::int32_t tz = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

struct LodMsg {
    std::variant<Tile, Key> msg;
    friend bool operator==(const LodMsg&, const LodMsg&) = default;
};

// The client takes tiles of levels 1 to 4 only.
inline constexpr bool lod_level_accepted(std::uint8_t level) { return level >= 1 && level <= 4; }

}  // namespace game::protocol::lod

namespace game::protocol {
template <> struct Codec<lod::LodMsg> {
    static void put(Writer& w, const lod::LodMsg& v);
    static lod::LodMsg get(Cursor& in);
};
}  // namespace game::protocol
