/*
 * Holds the two forms of a weather message and the separate strike message as raw numbers and byte
 * blocks, leaving their meaning to other code. WeatherMsg is encoded out of line; Strike is short
 * enough to be inline.
 */
#pragma once
// The weather view's wire form; its contents are packed and unpacked by the weather code.
#include <cstdint>
#include <variant>
#include <vector>

#include "game/protocol/wire.hpp"

namespace game::protocol::weather {

struct ByteLists {
    std::uint32_t i = 0;
    std::vector<Bytes> lists;
    friend bool operator==(const ByteLists&, const ByteLists&) = default;
};

struct Arrays {
    std::uint32_t j = 0;
    std::vector<Array16> arrays;
    std::uint32_t k = 0;
    std::uint32_t l = 0;
    std::uint64_t m = 0;
    bool n = false;
    friend bool operator==(const Arrays&, const Arrays&) = default;
};

struct WeatherMsg {
    // The order is part of the format: ByteLists is written as index 0 and Arrays as 1.
    std::variant<ByteLists, Arrays> msg;
    friend bool operator==(const WeatherMsg&, const WeatherMsg&) = default;
};

struct Strike {
    Array16 bytes{};
    friend bool operator==(const Strike&, const Strike&) = default;
};

}  // namespace game::protocol::weather

namespace game::protocol {
template <> struct Codec<weather::WeatherMsg> {
    static void put(Writer& w, const weather::WeatherMsg& v);
    static weather::WeatherMsg get(Cursor& in);
};
template <> struct Codec<weather::Strike> {
    // Exactly 16 bytes without a count; if fewer are left, get returns all zeros and the cursor
    // reports Truncated.
    static void put(Writer& w, const weather::Strike& v) { w.array16(v.bytes); }
    static weather::Strike get(Cursor& in) { return weather::Strike{in.array16()}; }
};
}  // namespace game::protocol
