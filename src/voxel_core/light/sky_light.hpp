#pragma once
// Sky light: level 15 at and above each block column's top, spreading like block light below it.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/light/planes.hpp"

namespace voxel_core::light {

// World y of the top of each block column of one chunk column, entry x + z * 32.
using ColumnTopTable = std::array<std::int16_t, CHUNK_COLUMNS>;
// The nine tables around a chunk column, index 4 + dx + 3 dz.
using TopTables9 = std::array<const ColumnTopTable*, 9>;

struct SkyUniform {
    bool uniform = false;
    std::uint8_t level = 0;
};

SkyUniform sky_light_uniform(std::int32_t cy, const TopTables9& tops);

// Reusable work area; create it value-initialised, since the flood never writes the planes' border.
struct SkyFloodScratch {
    BitPlane passable;
    BitPlane lit;
    BitPlane next;
    BitPlane front;  // the cells first reached at the current step, zero outside its box
    // [bit plane][y * 16 + z / 2]: 32 cells along x of two columns, even z in the low half.
    std::array<std::array<std::uint64_t, 512>, 4> counters{};
};

// Fills all 16384 bytes: the level of cell n = x + z * 32 + y * 1024 in byte n / 2, low nibble for even n.
void sky_light_columns(std::int32_t cy, const ChunkView& chunk, const Neighbours26& neighbours,
                       const TopTables9& tops, SkyFloodScratch& scratch, std::span<std::uint8_t, 16384> out);

inline void sky_light_columns(std::int32_t cy, const Chunk& chunk, const ChunkNeighbours26& neighbours,
                              const TopTables9& tops, SkyFloodScratch& scratch, std::span<std::uint8_t, 16384> out) {
    std::array<ChunkView, 26> storage{};
    sky_light_columns(cy, mesh::view_of(chunk), neighbour_views(neighbours, storage), tops, scratch, out);
}

// Reused scratch of the point query.
struct SkyQueryState {
    std::vector<std::uint16_t> queue;
    std::array<std::uint64_t, 466> visited{};
};

// Sky level of world cell (x, y, z) by a breadth-first search of at most 14 steps. `blocked(x, y, z)`
// tells whether a world cell blocks light; `tops` are the nine tables around the cell's chunk
// column, or null while they are not all known (the answer is then 15).
template <class Blocked>
std::uint8_t sky_light_at(SkyQueryState& st, const Blocked& blocked, const TopTables9* tops, std::int32_t x,
                          std::int32_t y, std::int32_t z) {
    if (tops == nullptr) {
        return 15;
    }
    const std::int32_t cx = chunk_coord_of(x), cz = chunk_coord_of(z);
    const std::int32_t bx = x - 15, by = y - 15, bz = z - 15;
    auto world_of = [&](std::uint16_t n, std::int32_t& wx, std::int32_t& wy, std::int32_t& wz) {
        wx = bx + n % 31;
        wy = by + (n / 31) % 31;
        wz = bz + n / 961;
    };
    auto open_sky = [&](std::int32_t wx, std::int32_t wy, std::int32_t wz) {
        const std::int32_t dx = chunk_coord_of(wx) - cx, dz = chunk_coord_of(wz) - cz;
        const ColumnTopTable& t = *(*tops)[static_cast<std::size_t>(4 + dx + 3 * dz)];
        return wy >= t[static_cast<std::size_t>(local_coord_of(wz) * CHUNK_SIZE + local_coord_of(wx))];
    };
    auto mark = [&](std::uint16_t n) {
        const bool was = ((st.visited[n >> 6] >> (n & 63)) & 1u) != 0;
        st.visited[n >> 6] |= std::uint64_t{1} << (n & 63);
        return !was;
    };
    // No search gets nearer open sky than the straight distance: where every open-sky cell of
    // the box lies 16 or more steps away (one more than a blocking cell's neighbours start
    // from), nothing is found within the search's 14, and a dark cave's cell is answered without it.
    bool near_sky = false;
    for (std::int32_t dx = -15; dx <= 15 && !near_sky; ++dx) {
        const std::int32_t reach = 15 - (dx < 0 ? -dx : dx);
        for (std::int32_t dz = -reach; dz <= reach; ++dz) {
            const std::int32_t wx = x + dx, wz = z + dz;
            const std::int32_t cdx = chunk_coord_of(wx) - cx, cdz = chunk_coord_of(wz) - cz;
            const ColumnTopTable& t = *(*tops)[static_cast<std::size_t>(4 + cdx + 3 * cdz)];
            const std::int32_t top = t[static_cast<std::size_t>(local_coord_of(wz) * CHUNK_SIZE + local_coord_of(wx))];
            const std::int32_t climb = top > y ? top - y : 0;
            if ((dx < 0 ? -dx : dx) + (dz < 0 ? -dz : dz) + climb <= 15) {
                near_sky = true;
                break;
            }
        }
    }
    if (!near_sky) return 0;
    static constexpr int STEP[6] = {1, -1, 31, -31, 961, -961};
    st.visited.fill(0);
    st.queue.clear();
    constexpr std::uint16_t CENTRE = 14895;
    mark(CENTRE);
    if (blocked(x, y, z)) {
        for (int s : STEP) {
            const auto n = static_cast<std::uint16_t>(CENTRE + s);
            std::int32_t wx, wy, wz;
            world_of(n, wx, wy, wz);
            if (mark(n) && !blocked(wx, wy, wz)) st.queue.push_back(n);
        }
    } else {
        st.queue.push_back(CENTRE);
    }
    std::size_t begin = 0;
    for (int d = 0; d <= 14; ++d) {
        const std::size_t end = st.queue.size();
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint16_t n = st.queue[i];
            std::int32_t wx, wy, wz;
            world_of(n, wx, wy, wz);
            if (open_sky(wx, wy, wz)) {
                return static_cast<std::uint8_t>(15 - d);
            }
            if (d < 14) {
                for (int s : STEP) {
                    const auto m = static_cast<std::uint16_t>(n + s);
                    if (!mark(m)) continue;
                    std::int32_t mx, my, mz;
                    world_of(m, mx, my, mz);
                    if (!blocked(mx, my, mz)) st.queue.push_back(m);
                }
            }
        }
        begin = end;
    }
    return 0;
}

}  // namespace voxel_core::light
