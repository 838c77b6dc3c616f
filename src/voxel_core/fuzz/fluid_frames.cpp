// Level and current frames as a client receives them; the first byte picks the kind and whether
// the frame is full. A refused frame must leave the buffer as it was.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/fluid_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool full = (data[0] & 1) != 0;
    const std::span<const std::uint8_t> payload(data + 1, size - 1);
    if ((data[0] & 2) != 0) {
        std::array<std::uint8_t, 1024> currents;
        currents.fill(0xAB);
        if (voxel_core::fluid_current_decode(payload, full, currents) &&
            !std::all_of(currents.begin(), currents.end(), [](std::uint8_t b) { return b == 0xAB; })) {
            std::abort();
        }
        return 0;
    }
    static std::array<std::uint8_t, 32768> levels;
    levels.fill(0xEE);
    const bool refused = voxel_core::fluid_levels_unpack(payload, full, levels).has_value();
    for (std::uint8_t v : levels) {
        if (refused ? v != 0xEE : (v != 0xEE && v > voxel_core::MAX_FLUID_LEVEL)) std::abort();
    }
    return 0;
}
