#pragma once
// Which of a chunk's six sides reach one another through its open (not solid) cells: a sight
// line that enters a chunk through one side can only leave it through a side linked to it.
#include <cstdint>

#include "voxel_core/chunk.hpp"

namespace voxel_core::mesh {

// Fifteen bits, one for each pair of distinct sides in face order +x, -x, +y, -y, +z, -z.
using FaceLinks = std::uint16_t;
inline constexpr FaceLinks ALL_FACE_LINKS = 0x7FFF;

constexpr unsigned face_link_bit(unsigned a, unsigned b) {
    if (a > b) {
        const unsigned t = a;
        a = b;
        b = t;
    }
    // Pairs (0,1)..(0,5), (1,2)..(1,5), ... numbered in that order.
    return a * 5 - a * (a - 1) / 2 + (b - a - 1);
}

constexpr bool faces_linked(FaceLinks links, unsigned a, unsigned b) {
    return a != b && ((links >> face_link_bit(a, b)) & 1u) != 0;
}

// The links of one chunk's cells, six-connected: two sides are linked when one run of open cells
// touches both.
FaceLinks face_links(const Chunk& chunk);

}  // namespace voxel_core::mesh
