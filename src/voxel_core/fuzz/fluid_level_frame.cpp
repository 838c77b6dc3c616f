// Level frames as a client receives them: the first byte picks full or delta. An accepted frame
// leaves only levels 0..16, and the grid it gives survives a full frame round trip.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/fluid/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    namespace vf = voxel_core::fluid;
    const bool full = (data[0] & 1u) != 0;
    vf::LevelGrid grid{};
    grid[100] = 5;
    const vf::LevelGrid before = grid;
    const auto r = vf::fluid_levels_receive(std::span<const std::uint8_t>(data + 1, size - 1), full, grid);
    if (!r) {
        if (grid != before) std::abort();
        return 0;
    }
    if (std::any_of(grid.begin(), grid.end(), [](std::uint8_t v) { return v > 16; })) std::abort();
    vf::LevelGrid again{};
    if (!vf::fluid_levels_receive(vf::fluid_levels_pack_full(grid), true, again) || again != grid) std::abort();
    return 0;
}
