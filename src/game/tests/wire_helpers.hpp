/*
 * Turns spaced hex text into wire bytes and checks that a value survives encoding and decoding, so
 * tests can state payloads as readable text.
 */
#pragma once
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "game/protocol/wire.hpp"

namespace wire_test {

// Tokens split at whitespace only: "01 80" gives two bytes, while an unspaced "0180" is one number
// cut down to 80.
inline game::protocol::Bytes hex(std::string_view text) {
    game::protocol::Bytes out;
    std::istringstream in{std::string(text)};
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
    return out;
}

// Encodes, decodes and checks that the reader consumed exactly what the writer wrote.
template <typename T>
void expect_round_trip(const T& value) {
    const auto bytes = game::protocol::encode(value);
    game::protocol::Cursor in(bytes);
    auto back = game::protocol::read<T>(in);
    ASSERT_TRUE(back.has_value()) << game::protocol::wire_error_name(back.error());
    EXPECT_TRUE(*back == value);
    EXPECT_EQ(in.position(), bytes.size());
}

}  // namespace wire_test
