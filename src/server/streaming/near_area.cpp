#include "server/streaming/near_area.hpp"

#include <algorithm>
#include <array>

namespace server::streaming {

namespace {

constexpr std::int32_t SPAN = 12;
constexpr std::size_t OFFSETS = (2 * SPAN + 1) * (2 * SPAN + 1);
constexpr std::uint64_t LAYERS = 8;

// Squared distances of every column offset of the whole square, ascending: unlike the view's
// round table, a radius past 13 reaches its corners.
const std::array<std::int32_t, OFFSETS>& offset_distances() {
    static const std::array<std::int32_t, OFFSETS> table = [] {
        std::array<std::int32_t, OFFSETS> d{};
        std::size_t i = 0;
        for (std::int32_t dz = -SPAN; dz <= SPAN; ++dz)
            for (std::int32_t dx = -SPAN; dx <= SPAN; ++dx) d[i++] = dx * dx + dz * dz;
        std::sort(d.begin(), d.end());
        return d;
    }();
    return table;
}

}  // namespace

std::uint64_t inner(std::uint8_t radius) {
    const std::int32_t reach = std::max<std::int32_t>(radius - 1, 0);
    const auto& table = offset_distances();
    const auto end = std::upper_bound(table.begin(), table.end(), reach * reach);
    return LAYERS * static_cast<std::uint64_t>(end - table.begin());
}

}  // namespace server::streaming
