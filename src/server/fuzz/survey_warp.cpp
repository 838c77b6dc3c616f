// The weather warp reads a survey file that anyone may hand it, and the
// standard-input words come from whoever holds the pipe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/input/input.hpp"
#include "server/input/weather_warp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)server::input::parse_weather_warp(bytes, "shower");
    (void)server::input::parse_control_word(bytes);
    (void)server::input::quote_text(server::input::lossy_utf8(bytes.substr(0, 64)));
    return 0;
}
