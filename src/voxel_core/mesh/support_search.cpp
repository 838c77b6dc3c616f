/*
 * Finds, for each unanchored cell connected to an anchor, how many cells would lose their last
 * link to an anchor without it. One depth-first walk per connected group numbers the cells and
 * tracks the earliest number each subtree can reach, with all anchors acting as number 0. The
 * caller resets the grid, sets the present and anchored bits, then searches.
 */
#include "voxel_core/mesh/support_search.hpp"

#include <algorithm>

namespace voxel_core::mesh {

void support_grid_reset(SupportViewGrid& g, std::uint32_t sx, std::uint32_t sy, std::uint32_t sz) {
    g.size = {std::clamp(sx, 1u, 64u), std::clamp(sy, 1u, 64u), std::clamp(sz, 1u, 64u)};
    // The extra two cells per axis form a border, so neighbour lookups need no bounds test. Border
    // cells must not be present unless anchored, or the walk could step outside the grid.
    g.stride_z = g.size[0] + 2;
    g.stride_y = (g.size[0] + 2) * (g.size[2] + 2);
    const std::size_t cells = std::size_t{g.stride_y} * (g.size[1] + 2);
    const std::size_t words = (cells + 63) / 64;
    g.present.assign(words, 0);
    g.anchored.assign(words, 0);
}

void support_search(SupportViewGrid& g) {
    const std::size_t n_cells = g.present.size() * 64;
    g.discovery.assign(n_cells, 0);
    g.low.assign(n_cells, 0);
    g.carried.assign(n_cells, 0);
    // Not cleared, since a cell's state is written on discovery before it is read.
    g.walk_state.resize(n_cells);
    // Trying order: down, +x, -x, +z, -z, up.
    constexpr unsigned OPPOSITE[6] = {5, 2, 1, 4, 3, 0};
    const std::int64_t off[6] = {-static_cast<std::int64_t>(g.stride_y), 1, -1, g.stride_z,
                                 -static_cast<std::int64_t>(g.stride_z), g.stride_y};
    auto at = [&](std::uint32_t c, unsigned d) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(c) + off[d]); };
    auto bit = [](const std::vector<std::uint64_t>& set, std::uint32_t i) {
        return ((set[i >> 6] >> (i & 63)) & 1u) != 0;
    };
    std::uint32_t counter = 1;
    std::uint32_t unanchored = 0;
    for (std::uint32_t start = 0; start < n_cells; ++start) {
        if (!bit(g.present, start) || bit(g.anchored, start)) continue;
        ++unanchored;
        if (g.discovery[start] != 0) continue;
        bool grounded = false;
        for (unsigned d = 0; d < 6 && !grounded; ++d) grounded = bit(g.anchored, at(start, d));
        if (!grounded) continue;

        g.discovery[start] = g.low[start] = counter++;
        // The low three bits hold the next direction to try, the rest the direction back to the
        // parent; 7 marks the walk's start.
        g.walk_state[start] = 7 * 8;
        std::uint32_t c = start;
        for (;;) {
            const unsigned d = g.walk_state[c] & 7u;
            if (d < 6) {
                g.walk_state[c] = static_cast<std::uint8_t>((g.walk_state[c] & ~7u) | (d + 1));
                const std::uint32_t n = at(c, d);
                if (bit(g.anchored, n)) {
                    g.low[c] = 0;
                } else if (bit(g.present, n)) {
                    if (g.discovery[n] != 0) {
                        g.low[c] = std::min(g.low[c], g.discovery[n]);
                    } else {
                        g.discovery[n] = g.low[n] = counter++;
                        g.walk_state[n] = static_cast<std::uint8_t>(OPPOSITE[d] * 8);
                        c = n;
                    }
                }
                continue;
            }
            const unsigned parent = g.walk_state[c] >> 3;
            if (parent == 7) break;
            const std::uint32_t p = at(c, parent);
            g.low[p] = std::min(g.low[p], g.low[c]);
            // The subtree reaches nothing found before p, so it hangs on p alone. In a chain of
            // cells 1, 2, 3 with only 1 touching an anchor, cell 2 carries 1 and cell 1 carries 2.
            if (g.low[c] >= g.discovery[p]) {
                // Numbers are handed out in walk order, so all those from discovery[c] on belong
                // to this subtree.
                const std::uint32_t subtree = std::min<std::uint32_t>(counter - g.discovery[c], SUPPORT_MAX_COUNT);
                g.carried[p] = static_cast<std::uint16_t>(std::min<std::uint32_t>(g.carried[p] + subtree, SUPPORT_MAX_COUNT));
            }
            c = p;
        }
    }
    g.unanchored_cells = unanchored;
    g.reached_cells = counter - 1;
    // Walks start only beside anchors, so cells still unnumbered have no path to one.
    for (std::uint32_t i = 0; i < n_cells; ++i)
        if (bit(g.present, i) && !bit(g.anchored, i) && g.discovery[i] == 0) g.carried[i] = SUPPORT_FLOATING;
}

}  // namespace voxel_core::mesh
