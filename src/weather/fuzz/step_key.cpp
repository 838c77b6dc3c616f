// Step keys arrive from the wire (clients) and from weather.bin: a key that decodes must re-encode
// to a key that decodes to the same cells.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "weather/step_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto key = weather::parse_step_key(std::span<const std::uint8_t>(data, size));
    if (!key || !key->full()) return 0;
    auto cells = weather::decode_step_key(*key);
    if (!cells) return 0;
    const auto again = weather::make_step_key(key->tx, key->tz, key->step, *cells);
    auto back = weather::decode_step_key(again);
    if (!back || *back != *cells) std::abort();
    return 0;
}
