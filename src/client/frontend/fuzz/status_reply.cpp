// The server list's reader of status reply datagrams: any bytes, at most one
// datagram's worth; an accepted reply holds only texts within their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "client/frontend/status_query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = client::frontend::read_status_reply(std::span<const std::uint8_t>(data, size));
    if (!answer) return 0;
    if (size > client::frontend::STATUS_DATAGRAM || !game::status::status_texts_valid(answer->reply)) std::abort();
    return 0;
}
