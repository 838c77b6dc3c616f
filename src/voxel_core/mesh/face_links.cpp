/*
 * Finds which chunk sides are joined through open cells by flood filling each connected open
 * region. Uniform chunks are answered at once; a mixed one is filled with whole runs of open cells
 * along x, taken from a stack. Each region collects the sides it touches, and the links of all
 * regions are combined.
 */
#include "voxel_core/mesh/face_links.hpp"

#include <array>
#include <bit>
#include <vector>

namespace voxel_core::mesh {
namespace {

// The run of set bits of `open` that holds bit `at`.
std::uint32_t run_at(std::uint32_t open, unsigned at) {
    // Widened to 64 bits so that bits 32 and up read as closed: `above` is then never zero, and
    // the shift by hi = 32 stays defined. Bit `at` must be set in `open`.
    const std::uint64_t m = open;
    const std::uint64_t above = ~m & (~std::uint64_t{0} << at);  // first closed bit at or after `at`
    const std::uint64_t below = ~m & ((std::uint64_t{1} << at) - 1);
    const unsigned hi = static_cast<unsigned>(std::countr_zero(above));       // 32 when open to the top
    const unsigned lo = below == 0 ? 0u : 64u - static_cast<unsigned>(std::countl_zero(below));
    // With open bits 2, 3, 5 and 6 and `at` 3, hi is 4 and lo is 2, which leaves bits 2 and 3.
    return static_cast<std::uint32_t>(((std::uint64_t{1} << hi) - 1) & ~((std::uint64_t{1} << lo) - 1));
}

// Sides 0, 2 and 5 give the pairs (0,2), (0,5) and (2,5), bits 1, 4 and 11; a single side gives no
// link.
FaceLinks links_of_sides(unsigned sides) {
    FaceLinks links = 0;
    for (unsigned a = 0; a < 6; ++a)
        for (unsigned b = a + 1; b < 6; ++b)
            if (((sides >> a) & 1u) != 0 && ((sides >> b) & 1u) != 0) links |= FaceLinks(1u << face_link_bit(a, b));
    return links;
}

}  // namespace

FaceLinks face_links(const Chunk& chunk) {
    switch (chunk.solid_kind()) {
        case SolidMaskKind::AllEmpty: return ALL_FACE_LINKS;
        case SolidMaskKind::AllSolid: return 0;
        case SolidMaskKind::Mixed: break;
    }
    // Rows are y * 32 + z with bit x; the fill walks whole runs along x at a time.
    std::array<std::uint32_t, 1024> open{};
    const std::span<const std::uint32_t> solid = chunk.solid_words();
    for (unsigned r = 0; r < 1024; ++r) open[r] = ~solid[r];
    std::array<std::uint32_t, 1024> seen{};
    struct Run {
        std::uint16_t row;
        std::uint32_t bits;
    };
    std::vector<Run> stack;
    FaceLinks links = 0;
    for (unsigned r0 = 0; r0 < 1024 && links != ALL_FACE_LINKS; ++r0) {
        while (const std::uint32_t fresh = open[r0] & ~seen[r0]) {
            const std::uint32_t first = run_at(open[r0], static_cast<unsigned>(std::countr_zero(fresh)));
            // Runs are marked when pushed, not when popped, so none enters the stack twice.
            seen[r0] |= first;
            stack.push_back({static_cast<std::uint16_t>(r0), first});
            unsigned sides = 0;
            while (!stack.empty()) {
                const Run run = stack.back();
                stack.pop_back();
                const unsigned y = run.row / 32, z = run.row % 32;
                if ((run.bits >> 31) != 0) sides |= 1u << 0;
                if ((run.bits & 1u) != 0) sides |= 1u << 1;
                if (y == 31) sides |= 1u << 2;
                if (y == 0) sides |= 1u << 3;
                if (z == 31) sides |= 1u << 4;
                if (z == 0) sides |= 1u << 5;
                const auto spread = [&](unsigned row) {
                    // Unseen open cells sharing an x with this run; they may belong to several
                    // runs of that row, and each is pushed whole, even where it extends past the
                    // overlap.
                    std::uint32_t touch = open[row] & ~seen[row] & run.bits;
                    while (touch != 0) {
                        const std::uint32_t next = run_at(open[row], static_cast<unsigned>(std::countr_zero(touch)));
                        seen[row] |= next;
                        touch &= ~next;
                        stack.push_back({static_cast<std::uint16_t>(row), next});
                    }
                };
                if (z > 0) spread(run.row - 1);
                if (z < 31) spread(run.row + 1);
                if (y > 0) spread(run.row - 32);
                if (y < 31) spread(run.row + 32);
            }
            // Joined per region, since two sides touched only by separate regions are not linked.
            links |= links_of_sides(sides);
        }
    }
    return links;
}

}  // namespace voxel_core::mesh
