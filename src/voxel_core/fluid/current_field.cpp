/*
 * Samples a stream function at the block corners of a chunk column and turns the differences
 * between adjacent corners into face flows. Corners are taken at world coordinates, so chunks that
 * share an edge compute the same values there.
 */
#include "voxel_core/fluid/current_field.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "voxel_core/worldgen/reach.hpp"

namespace voxel_core::fluid {

std::int32_t river_psi_flat(std::int32_t z) {
    // In wrapping 32-bit arithmetic, as the generator defines it.
    const auto u = static_cast<std::uint32_t>(z);
    // Rounds z to the nearest multiple of 128, the middle of a river band. Around 0 the value
    // falls by 768 a block from 6912 at z = -4 to 0 at z = 5. The mask also drops the top eight
    // bits, which cannot change the product, as 768 * 2^24 is a multiple of 2^32.
    const auto band = static_cast<std::int32_t>((u + 64u) & 0xFFFF80u);
    const auto v = static_cast<std::int32_t>(768u * static_cast<std::uint32_t>(band - z) + 3840u);
    return std::clamp(v, 0, 6912);
}

std::unique_ptr<CurrentField> river_current_field(std::uint64_t seed, worldgen::WorldgenKind kind, std::int32_t cx,
                                                  std::int32_t cz) {
    constexpr std::size_t N = CHUNK_SIZE + 1;
    std::vector<std::int32_t> psi(N * N, 0);
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    std::optional<worldgen::WaterColumnCache> cache;
    if (kind == worldgen::WorldgenKind::TerrainV4 || kind == worldgen::WorldgenKind::TerrainV5) cache.emplace(seed, kind);
    for (std::size_t r = 0; r < N; ++r) {
        for (std::size_t c = 0; c < N; ++c) {
            const std::int32_t x = x0 + static_cast<std::int32_t>(c);
            const std::int32_t z = z0 + static_cast<std::int32_t>(r);
            std::int32_t v = 0;
            if (cache) {
                v = worldgen::reach_psi(*cache, x, z);
            } else if (kind == worldgen::WorldgenKind::FlatRiver) {
                v = river_psi_flat(z);
            }
            psi[r * N + c] = v;
        }
    }
    auto out = std::make_unique<CurrentField>();
    for (std::size_t r = 0; r < CHUNK_SIZE; ++r) {
        for (std::size_t c = 0; c < CHUNK_SIZE; ++c) {
            // Takes the column first, then the row. Over a column's four faces each corner counts
            // once with plus and once with minus, so inflow equals outflow. In the flat river the
            // column at z = 0 gets x = 3072 - 3840 = -768 and z = 0.
            const auto at = [&](std::size_t cc, std::size_t rr) { return psi[rr * N + cc]; };
            (*out)[r * CHUNK_SIZE + c] = ColumnFlow{at(c + 1, r + 1) - at(c + 1, r), at(c, r + 1) - at(c + 1, r + 1)};
        }
    }
    return out;
}

}  // namespace voxel_core::fluid
