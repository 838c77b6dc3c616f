// The links between a chunk's sides through its open cells, on shaped chunks and against a cell
// by cell flood on random ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/mesh/face_links.hpp"

namespace voxel_core::mesh::mesh_face_links_test {
namespace {

// Stone wherever `solid` says so.
Chunk shaped(const std::function<bool(unsigned, unsigned, unsigned)>& solid) {
    // Only solid cells are written. The others keep the state of a default Chunk, which the "all
    // air" case expects to be open.
    Chunk c;
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned z = 0; z < 32; ++z)
            for (unsigned x = 0; x < 32; ++x)
                if (solid(x, y, z)) chunk_set_block(c, cell_index(x, y, z), blocks::STONE);
    return c;
}

// Turns a list of side pairs into a link mask. The order within a pair does not matter, as
// face_link_bit is tested to be symmetric, and an empty list gives 0.
FaceLinks pairs(std::initializer_list<std::pair<unsigned, unsigned>> list) {
    FaceLinks l = 0;
    for (const auto& [a, b] : list) l |= FaceLinks(1u << face_link_bit(a, b));
    return l;
}

// One cell at a time: each run of open cells and the sides it touches.
FaceLinks reference_links(const Chunk& c) {
    // A cell is marked when it is pushed, not when it is popped, so it enters the stack at most
    // once even if several neighbours reach it.
    std::vector<std::uint8_t> seen(32768, 0);
    FaceLinks links = 0;
    for (std::uint32_t start = 0; start < 32768; ++start) {
        // A start that is open and unseen begins a new run; the flood below then marks that whole
        // run before the scan moves on.
        if (seen[start] || c.solid_at(start)) continue;
        unsigned sides = 0;
        std::vector<std::uint32_t> stack{start};
        seen[start] = 1;
        while (!stack.empty()) {
            const std::uint32_t n = stack.back();
            stack.pop_back();
            // The index is x + 32z + 1024y, so 1061 is x = 5, y = 1, z = 1. Storing the parts as
            // x, y, z lets side / 2 pick the axis.
            const int p[3] = {int(n % 32), int(n / 1024), int((n / 32) % 32)};  // x, y, z
            for (unsigned f = 0; f < 6; ++f) {
                int q[3] = {p[0], p[1], p[2]};
                const unsigned axis = f / 2;
                q[axis] += f % 2 == 0 ? 1 : -1;
                // Stepping out of the chunk means the run touches side f. That is noted and the
                // step is dropped, since nothing outside is looked at.
                if (q[axis] < 0 || q[axis] > 31) {
                    sides |= 1u << f;
                    continue;
                }
                const std::uint32_t m = cell_index(std::uint32_t(q[0]), std::uint32_t(q[1]), std::uint32_t(q[2]));
                if (seen[m] || c.solid_at(m)) continue;
                seen[m] = 1;
                stack.push_back(m);
            }
        }
        // A run links each pair among the sides it touches: sides 0, 2 and 3 give (0,2), (0,3) and
        // (2,3). One side alone gives no link, and links from separate runs are joined by OR.
        for (unsigned a = 0; a < 6; ++a)
            for (unsigned b = a + 1; b < 6; ++b)
                if ((sides >> a & 1u) && (sides >> b & 1u)) links |= FaceLinks(1u << face_link_bit(a, b));
    }
    return links;
}

// Six sides make 15 unordered pairs. Each has to have its own bit, and together the bits have to
// fill ALL_FACE_LINKS exactly.
TEST(FaceLinks, PairBitsAreDistinctAndSymmetric) {
    FaceLinks all = 0;
    for (unsigned a = 0; a < 6; ++a)
        for (unsigned b = a + 1; b < 6; ++b) {
            EXPECT_EQ(face_link_bit(a, b), face_link_bit(b, a));
            EXPECT_EQ(all & (1u << face_link_bit(a, b)), 0u) << a << " " << b;
            all |= FaceLinks(1u << face_link_bit(a, b));
        }
    EXPECT_EQ(all, ALL_FACE_LINKS);
    // Even with every link set, a side does not count as linked to itself.
    for (unsigned a = 0; a < 6; ++a) EXPECT_FALSE(faces_linked(ALL_FACE_LINKS, a, a));
}

// Sides +x 0, -x 1, +y 2, -y 3, +z 4, -z 5.
TEST(FaceLinks, ShapedChunks) {
    // Open for y 10..12 and z 4..5 over the full length of x, so it reaches only the two x sides.
    const auto tunnel_x = [](unsigned, unsigned y, unsigned z) { return !(y >= 10 && y < 13 && z >= 4 && z < 6); };
    struct Case {
        const char* what;
        std::function<bool(unsigned, unsigned, unsigned)> solid;
        FaceLinks links;
    };
    // The expected masks are written out by hand. The floor case drops the five pairs that contain
    // side 3 and keeps the other ten, while the run at x = 31, y = 0 spans all z and so touches
    // sides 0, 3, 4 and 5, which makes six pairs.
    const Case cases[] = {
        {"all air", [](unsigned, unsigned, unsigned) { return false; }, ALL_FACE_LINKS},
        {"all stone", [](unsigned, unsigned, unsigned) { return true; }, 0},
        {"a floor: the air above touches all but the bottom",
         [](unsigned, unsigned y, unsigned) { return y < 8; }, FaceLinks(ALL_FACE_LINKS & ~pairs({{0, 3}, {1, 3}, {2, 3}, {3, 4}, {3, 5}}))},
        {"a floor with one hole through it", [](unsigned x, unsigned y, unsigned z) { return y < 8 && !(x == 7 && z == 9); },
         ALL_FACE_LINKS},
        {"a tunnel along x", tunnel_x, pairs({{0, 1}})},
        {"a bend from +x up to the top",
         [](unsigned x, unsigned y, unsigned z) {
             // Leg and shaft share the cell (5, 5, 5). Without that common cell they would be two
             // runs with one side each, and the link would be lost.
             const bool leg = y == 5 && z == 5 && x >= 5;
             const bool shaft = x == 5 && z == 5 && y >= 5;
             return !(leg || shaft);
         },
         pairs({{0, 2}})},
        {"a sealed pocket", [](unsigned x, unsigned y, unsigned z) { return !(x > 3 && x < 28 && y > 3 && y < 28 && z > 3 && z < 28); },
         0},
        {"a pocket one cell short of the -z side", [](unsigned x, unsigned y, unsigned z) { return !(x > 3 && x < 28 && y > 3 && y < 28 && z >= 1 && z < 28); },
         0},
        {"two tunnels that never meet",
         [](unsigned x, unsigned y, unsigned z) { return !((y == 3 && z == 3) || (y == 20 && x == 20)); }, pairs({{0, 1}, {4, 5}})},
        {"a run along the last bit of x", [](unsigned x, unsigned y, unsigned) { return !(x == 31 && y == 0); },
         pairs({{0, 3}, {0, 4}, {0, 5}, {3, 4}, {3, 5}, {4, 5}})},
        {"cells meeting only at a corner do not join",
         [](unsigned x, unsigned y, unsigned z) { return !((y == 4 && z == 4 && x <= 10) || (y == 5 && z == 5 && x >= 11)); },
         0},
    };
    // The reference flood has to meet the same written answers, which supports using it as the
    // yardstick for random chunks below.
    for (const Case& c : cases) {
        const Chunk chunk = shaped(c.solid);
        EXPECT_EQ(face_links(chunk), c.links) << c.what;
        EXPECT_EQ(reference_links(chunk), c.links) << c.what << " (reference)";
    }
}

// Porous rock at several densities, and worm-like runs, against the cell by cell flood.
TEST(FaceLinks, RandomChunksMatchTheCellFlood) {
    std::mt19937 rng(20270102);
    for (const double open : {0.05, 0.2, 0.3, 0.45, 0.7}) {
        for (int k = 0; k < 4; ++k) {
            std::bernoulli_distribution is_open(open);
            std::vector<std::uint8_t> cells(32768);
            // `open` is the chance that a cell is open, so 0.05 gives mostly small separate
            // pockets and 0.7 large joined spaces.
            for (auto& c : cells) c = is_open(rng) ? 0 : 1;
            const Chunk chunk = shaped([&](unsigned x, unsigned y, unsigned z) { return cells[cell_index(x, y, z)] != 0; });
            EXPECT_EQ(face_links(chunk), reference_links(chunk)) << open << " " << k;
        }
    }
    // A worm carves one cell per step and moves by one along one axis, so its open cells form a
    // single run of at most 400 cells.
    for (int k = 0; k < 8; ++k) {
        std::vector<std::uint8_t> cells(32768, 1);
        std::uniform_int_distribution<int> any(0, 31), step(0, 5);
        int p[3] = {any(rng), any(rng), any(rng)};
        for (int i = 0; i < 400; ++i) {
            cells[cell_index(std::uint32_t(p[0]), std::uint32_t(p[1]), std::uint32_t(p[2]))] = 0;
            const int f = step(rng);
            // At the chunk border the clamp leaves the worm in place, so the index stays valid and
            // the run stays connected.
            p[f / 2] = std::clamp(p[f / 2] + (f % 2 == 0 ? 1 : -1), 0, 31);
        }
        const Chunk chunk = shaped([&](unsigned x, unsigned y, unsigned z) { return cells[cell_index(x, y, z)] != 0; });
        EXPECT_EQ(face_links(chunk), reference_links(chunk)) << "worm " << k;
    }
}

}  // namespace
}  // namespace voxel_core::mesh::mesh_face_links_test
