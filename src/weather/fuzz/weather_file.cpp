// weather.bin comes from disk, where anything may stand: a file the reader takes must write back
// to the same bytes' meaning and read again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "weather/save_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto snapshot = weather::read_weather(std::span<const std::uint8_t>(data, size));
    if (!snapshot) return 0;
    auto again = weather::read_weather(weather::save_weather(*snapshot));
    if (!again || again->tiles.size() != snapshot->tiles.size() || again->storms != snapshot->storms) std::abort();
    return 0;
}
