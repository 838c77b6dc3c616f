/*
 * Fills buffers from getrandom, looping until every byte has arrived, and assembles a 64-bit
 * number from eight such bytes. When a request fails, bytes already written stay in the buffer.
 */
#include "platform/random.hpp"

#include <cerrno>

#include <sys/random.h>

#include "platform/os_error.hpp"

namespace platform {

base::Status random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Requests above 256 bytes may come back short; keep asking.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error("getrandom"));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

base::Result<std::uint64_t> random_u64() {
    std::uint8_t b[8];
    if (auto s = random_bytes(b); !s) return std::unexpected(s.error());
    std::uint64_t v = 0;
    // b[0] ends up lowest on any machine: bytes 02 01 followed by zeros give 0x0102.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

}  // namespace platform
