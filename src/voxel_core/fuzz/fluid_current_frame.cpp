// Current frames as a client receives them: the first byte picks full or delta. A rejected frame
// leaves the grid alone; an accepted delta's grid survives a full frame round trip.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "voxel_core/fluid/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    namespace vf = voxel_core::fluid;
    const bool full = (data[0] & 1u) != 0;
    const std::span<const std::uint8_t> frame(data + 1, size - 1);
    vf::CurrentGrid grid{};
    grid[7] = 0x31;
    const vf::CurrentGrid before = grid;
    const auto r = vf::fluid_current_receive(frame, full, grid);
    if (!r) {
        if (grid != before) std::abort();
        return 0;
    }
    if (full) return 0;
    // The payload's bitmap names the columns that were set.
    std::vector<std::uint8_t> out;
    vf::current_codec_compress(std::span<const std::uint8_t>(grid.data(), grid.size()), out);
    vf::CurrentGrid again{};
    if (!vf::fluid_current_receive(out, true, again) || again != grid) std::abort();
    return 0;
}
