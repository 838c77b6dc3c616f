// Status queries come from any address on the network.
#include <cstddef>
#include <cstdint>
#include <span>

#include "server/status/status_port.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto nonce = server::status::parse_status_query(bytes);
    if (nonce && (size != server::status::STATUS_QUERY_SIZE || (*nonce)[0] != data[5])) __builtin_trap();
    return 0;
}
