// The transport's handshake packets and the socket address reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "game/net/address.hpp"
#include "game/net/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto hello = game::net::decode_hello(bytes)) {
        if (game::net::decode_hello(game::net::encode_hello(*hello)) != hello) __builtin_trap();
    }
    (void)game::net::decode_welcome(bytes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto addr = game::net::parse_socket_addr(text)) {
        // What is printed reads back as the same address.
        if (game::net::parse_socket_addr(addr->to_string()) != addr) __builtin_trap();
    }
    return 0;
}
