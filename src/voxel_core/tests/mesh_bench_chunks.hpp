/*
 * Builds flat arrays of 32768 block ids, one 32x32x32 chunk each, in which 0 is an open cell. The
 * generators return a new array and depend only on their arguments, so the same arguments give the
 * same chunk again. place_emitters then edits such an array in place and takes only cells that are
 * still open, so it has to run after the terrain or caves are made.
 */
#pragma once
// Representative chunks for the meshing and light benchmarks.
#include <cmath>

#include "voxel_core/tests/mesh_test_chunks.hpp"

namespace voxel_core::testing {

// Rolling surface around local height `base` in chunk column (cx, cz): grass, three dirt, stone and ores.
inline std::vector<std::uint16_t> terrain_ids(int cx, int cz, int base, int chunk_y = 0) {
    std::vector<std::uint16_t> ids(32768, 0);
    for (int z = 0; z < 32; ++z)
        for (int x = 0; x < 32; ++x) {
            // The waves take world coordinates, so the surface runs on across column borders: x =
            // 31 of column 3 is 127 and x = 0 of column 4 is 128.
            const double wx = cx * 32 + x, wz = cz * 32 + z;
            const int h = base + static_cast<int>(std::lround(6 * std::sin(wx * 0.11) * std::cos(wz * 0.07) +
                                                              3 * std::sin((wx + wz) * 0.23)));
            for (int y = 0; y < 32; ++y) {
                const int wy = chunk_y * 32 + y;
                std::uint16_t id = 0;
                // With h = 16, heights 0..11 are stone or ore, 12..14 are id 2 and 15 is the
                // surface id; from 16 up the cell stays 0.
                if (wy < h - 4) id = ((x * 7 + y * 13 + z * 5) % 97 == 0) ? 34 : 1;
                else if (wy < h - 1) id = 2;
                else if (wy < h) id = (x + z) % 11 == 0 ? 42 : 3;
                ids[cell(x, y, z)] = id;
            }
        }
    return ids;
}

inline std::vector<std::uint16_t> cave_ids(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint16_t> ids(32768, 1);
    for (int t = 0; t < 3; ++t) {  // winding tunnels of overlapping spheres
        double px = rng() % 32, py = rng() % 32, pz = rng() % 32;
        for (int s = 0; s < 40; ++s) {
            const int r = 2 + static_cast<int>(rng() % 3);
            for (int y = -r; y <= r; ++y)
                for (int z = -r; z <= r; ++z)
                    for (int x = -r; x <= r; ++x) {
                        const int cx = static_cast<int>(px) + x, cy = static_cast<int>(py) + y,
                                  cz = static_cast<int>(pz) + z;
                        // The walk below is not clamped, so a sphere can lie partly or wholly
                        // outside the chunk and is clipped here.
                        if (x * x + y * y + z * z <= r * r && cx >= 0 && cy >= 0 && cz >= 0 && cx < 32 && cy < 32 &&
                            cz < 32)
                            ids[cell(cx, cy, cz)] = 0;
                    }
            // The draw is made a double before the subtraction; in unsigned arithmetic 0 - 2 would
            // wrap around.
            px += static_cast<double>(rng() % 5) - 2.0;
            py += static_cast<double>(rng() % 3) - 1.0;
            pz += static_cast<double>(rng() % 5) - 2.0;
        }
    }
    // Ores may also land in carved cells or hit one cell twice, so at most 400 cells change.
    for (int n = 0; n < 400; ++n) ids[rng() % 32768] = static_cast<std::uint16_t>(34 + rng() % 5);
    return ids;
}

inline std::vector<std::uint16_t> checkerboard_ids() {
    // Solid cells touch only at edges and corners, so no two faces can merge into a larger quad.
    std::vector<std::uint16_t> ids(32768, 0);
    for (int y = 0; y < 32; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x)
                if ((x + y + z) % 2 == 0) ids[cell(x, y, z)] = 1;
    return ids;
}

// Places `count` emitters (mixed kinds) on open cells of `ids`.
inline void place_emitters(std::vector<std::uint16_t>& ids, unsigned count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    // The cap on tries ends the loop when too few open cells are left; fewer than `count` emitters
    // are then placed.
    for (unsigned placed = 0, tries = 0; placed < count && tries < 1000000; ++tries) {
        const auto n = rng() % 32768;
        if (ids[n] != 0) continue;
        ids[n] = static_cast<std::uint16_t>(26 + rng() % 5);
        ++placed;
    }
}

}  // namespace voxel_core::testing
