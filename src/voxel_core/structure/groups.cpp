/*
 * Works out which marked blocks hang together without support, and cuts block lists into
 * connected, body-sized pieces. confirm_detached_sets checks the grid's ungrounded sets against
 * the world, and collect_unsupported_groups then reads off those still without ground or live
 * fronts. The splitting functions use a small union-find over list indices, joining face
 * neighbours. Results come out in a fixed order that follows from the positions, not from the
 * order of the search.
 */
#include "voxel_core/structure/groups.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <tuple>

#include "base/bytes.hpp"
#include "base/hash.hpp"

namespace voxel_core::structure {

namespace {

// Halves the path while climbing, which keeps later lookups short.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find_root(parent, a);
    const std::uint32_t rb = find_root(parent, b);
    if (ra == rb) return;
    // The smaller index becomes the root, so a root is the first member of its set.
    parent[std::max(ra, rb)] = std::min(ra, rb);
}

// Compares first cells, so the groups must be non-empty and already sorted inside.
void sort_groups(std::vector<Group>& groups) {
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return xyz_less(a.front(), b.front()); });
}

// Examines one block's neighbours against the world; true when anything changed.
bool confirm_block(SupportGrid& grid, const SupportWorld& world, std::uint32_t root, BlockPos p) {
    bool changed = false;
    for (const BlockPos& d : NEIGHBOURS) {
        const BlockPos n = offset(p, d);
        const SupportLabel label = support_label_at(grid, n);
        // A neighbour in the same set tells nothing new.
        if (label.marked && find_support_root(grid, label.set) == root) continue;
        if (n.y >= AIR_FROM_Y) continue;
        const std::optional<BlockId> id = world.loaded_block_at(n);
        if (id && !support_solid(*id)) continue;
        // An unloaded neighbour counts as support, so nothing comes down merely because a chunk is
        // absent.
        if (!id || below_terrain(world, n)) {
            grid.grounded[root] = 1;
            return true;
        }
        if (label.marked) {
            (void)union_support_sets(grid, root, label.set);
            return true;
        }
        // A solid block the search has not marked yet is handed back as a seed, and the other
        // neighbours are still checked.
        grid.seeds.push_back(n);
        changed = true;
    }
    return changed;
}

}  // namespace

// Checks the marked blocks of ungrounded sets against the world as it is now. True means that a
// set was grounded, sets were joined or seeds were added, so the earlier result no longer stands.
bool confirm_detached_sets(SupportGrid& grid, const SupportWorld& world) {
    bool changed = false;
    for (std::size_t i = 0; i < grid.marked.size(); ++i) {
        const MarkedBlock m = grid.marked[i];
        if (m.set == NO_LABEL) continue;
        // Looked up per block, since an earlier block in this loop may have joined sets.
        const std::uint32_t root = find_support_root(grid, m.set);
        if (grid.grounded[root] != 0) continue;
        const std::optional<BlockId> id =
            m.pos.y >= AIR_FROM_Y ? std::optional<BlockId>{0} : world.loaded_block_at(m.pos);
        if (!id) {
            clear_support_block(grid, i);
            // Without the chunk the set cannot be shown to hang free, so it is treated as
            // supported.
            grid.grounded[root] = 1;
            changed = true;
            continue;
        }
        if (!support_solid(*id)) {
            // The block is gone from the world, which is not reported as a change.
            clear_support_block(grid, i);
            continue;
        }
        if (confirm_block(grid, world, root, m.pos)) changed = true;
    }
    return changed;
}

std::vector<Group> collect_unsupported_groups(SupportGrid& grid) {
    const auto sets = static_cast<std::uint32_t>(grid.parent.size());
    grid.group_index.assign(sets, NO_LABEL);
    std::vector<Group> groups;
    for (std::uint32_t s = 0; s < sets; ++s) {
        // Groups are made for roots only, and a set with live fronts is passed over because its
        // search is not finished.
        if (grid.parent[s] != s || grid.grounded[s] != 0 || grid.live_fronts[s] != 0) continue;
        grid.group_index[s] = static_cast<std::uint32_t>(groups.size());
        groups.emplace_back();
    }
    for (const MarkedBlock& m : grid.marked) {
        if (m.set == NO_LABEL) continue;
        const std::uint32_t g = grid.group_index[find_support_root(grid, m.set)];
        if (g != NO_LABEL) groups[g].push_back(m.pos);
    }
    // A set whose blocks were all cleared is empty here and has no first cell to sort by. This
    // must follow the filling, which uses the group indices.
    std::erase_if(groups, [](const Group& g) { return g.empty(); });
    for (Group& g : groups) std::sort(g.begin(), g.end(), xyz_less);
    sort_groups(groups);
    // A cleared block may have been the link between two parts of a set, so the sets must be split
    // again by contact.
    if (!grid.cleared) return groups;
    std::vector<Group> parts;
    for (Group& g : groups)
        for (Group& part : split_connected(std::move(g))) parts.push_back(std::move(part));
    // Parts of different groups can interleave, so the order of the groups does not carry over to
    // the parts.
    if (parts.size() >= 2) sort_groups(parts);
    return parts;
}

// Sorts and removes duplicates, then joins face neighbours found by binary search. Parts come out
// ordered by their smallest cell, each sorted by (x, y, z); an empty list gives no parts.
std::vector<Group> split_connected(std::vector<BlockPos> positions) {
    std::sort(positions.begin(), positions.end(), xyz_less);
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const auto n = static_cast<std::uint32_t>(positions.size());
    std::vector<std::uint32_t> parent(n);
    for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
    // Three directions suffice, as a touching pair is found from its lower cell.
    static constexpr std::array<BlockPos, 3> FORWARD{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (std::uint32_t i = 0; i < n; ++i) {
        for (const BlockPos& d : FORWARD) {
            const BlockPos q = offset(positions[i], d);
            const auto it = std::lower_bound(positions.begin(), positions.end(), q, xyz_less);
            if (it != positions.end() && *it == q) unite(parent, i, static_cast<std::uint32_t>(it - positions.begin()));
        }
    }
    std::vector<Group> parts;
    std::vector<std::uint32_t> part_of(n, NO_LABEL);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t r = find_root(parent, i);
        if (part_of[r] == NO_LABEL) {
            part_of[r] = static_cast<std::uint32_t>(parts.size());
            parts.emplace_back();
        }
        parts[part_of[r]].push_back(positions[i]);
    }
    return parts;
}

// One body may span up to 32 cells per axis, 4096 cells of bounding box and 16 kinds of block. A
// box of 32 x 16 x 8 is exactly 4096 and fits, while 17 x 16 x 16 is 4352 and does not. Empty
// space in the box counts too.
bool fits_debris_shape(const std::vector<PieceCell>& cells) {
    if (cells.empty()) return false;
    BlockPos lo = cells.front().pos;
    BlockPos hi = lo;
    std::vector<BlockId> ids;
    for (const PieceCell& c : cells) {
        lo = {std::min(lo.x, c.pos.x), std::min(lo.y, c.pos.y), std::min(lo.z, c.pos.z)};
        hi = {std::max(hi.x, c.pos.x), std::max(hi.y, c.pos.y), std::max(hi.z, c.pos.z)};
        if (std::find(ids.begin(), ids.end(), c.block) == ids.end()) ids.push_back(c.block);
    }
    // Widened before subtracting, so far-apart coordinates cannot overflow.
    const std::int64_t ex = std::int64_t{hi.x} - lo.x + 1;
    const std::int64_t ey = std::int64_t{hi.y} - lo.y + 1;
    const std::int64_t ez = std::int64_t{hi.z} - lo.z + 1;
    const bool extents = ex <= 32 && ey <= 32 && ez <= 32;
    return extents && ex * ey * ez <= 4096 && ids.size() <= 16;
}

// Cuts the cells into cubic tiles, splits each tile into connected pieces and repeats with half
// the edge for those that do not fit. `edge` must be a power of two no larger than 16: the shift
// needs the first, the 4096 slots the second.
void pieces_apart(std::vector<PieceCell> cells, std::int32_t edge, std::vector<std::vector<PieceCell>>& out) {
    const int shift = std::countr_zero(static_cast<std::uint32_t>(edge));
    // The shift rounds down for negative coordinates too: with edge 16, x = -1 is in tile -1,
    // which starts at -16.
    const auto tile = [shift](const BlockPos& p) { return std::tuple{p.x >> shift, p.y >> shift, p.z >> shift}; };
    // Brings the cells of a tile together, so one run of the list is one tile. Within a piece the
    // order is (y, x, z).
    std::sort(cells.begin(), cells.end(), [&](const PieceCell& a, const PieceCell& b) {
        return std::tuple{tile(a.pos), a.pos.y, a.pos.x, a.pos.z} < std::tuple{tile(b.pos), b.pos.y, b.pos.x, b.pos.z};
    });
    std::vector<std::uint32_t> grid(4096, NO_LABEL);
    std::size_t begin = 0;
    while (begin < cells.size()) {
        std::size_t end = begin + 1;
        while (end < cells.size() && tile(cells[end].pos) == tile(cells[begin].pos)) ++end;
        const auto [tx, ty, tz] = tile(cells[begin].pos);
        const BlockPos origin{tx * edge, ty * edge, tz * edge};
        const auto n = static_cast<std::uint32_t>(end - begin);
        const auto slot = [&](const BlockPos& p) {
            // For edge 16, the cell 1, 2, 3 from the origin gets 1 + 16 * (2 + 16 * 3) = 801.
            return static_cast<std::size_t>((p.x - origin.x) + edge * ((p.y - origin.y) + edge * (p.z - origin.z)));
        };
        const auto inside = [&](const BlockPos& p) {
            // Only upper limits are tested, because the neighbours asked for lie one step forward.
            return p.x - origin.x < edge && p.y - origin.y < edge && p.z - origin.z < edge;
        };
        std::vector<std::uint32_t> parent(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            parent[k] = k;
            grid[slot(cells[begin + k].pos)] = k;
        }
        static constexpr std::array<BlockPos, 3> FORWARD{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        for (std::uint32_t k = 0; k < n; ++k)
            for (const BlockPos& d : FORWARD) {
                const BlockPos q = offset(cells[begin + k].pos, d);
                if (!inside(q)) continue;
                const std::uint32_t j = grid[slot(q)];
                if (j != NO_LABEL) unite(parent, k, j);
            }
        std::vector<std::vector<PieceCell>> pieces;
        std::vector<std::uint32_t> piece_of(n, NO_LABEL);
        // Clears just the used slots, so the table is empty for the next tile without a full
        // refill. It must follow the unions, which read it.
        for (std::uint32_t k = 0; k < n; ++k) grid[slot(cells[begin + k].pos)] = NO_LABEL;
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t r = find_root(parent, k);
            if (piece_of[r] == NO_LABEL) {
                piece_of[r] = static_cast<std::uint32_t>(pieces.size());
                pieces.emplace_back();
            }
            pieces[piece_of[r]].push_back(cells[begin + k]);
        }
        for (auto& piece : pieces) {
            // With an edge of 16 or less the box always fits, so only too many kinds of block lead
            // to another cut. Edge 1 ends the recursion.
            if (edge != 1 && !fits_debris_shape(piece)) {
                pieces_apart(std::move(piece), edge / 2, out);
            } else {
                out.push_back(std::move(piece));
            }
        }
        begin = end;
    }
}

// Hashes the count, then position and block of each cell in list order. The same cells in another
// order give another key, so lists to be compared must be built in the same order.
std::uint64_t debris_piece_key(const std::vector<PieceCell>& cells) {
    base::ByteWriter w;
    w.u64(cells.size());
    for (const PieceCell& c : cells) {
        w.i32(c.pos.x);
        w.i32(c.pos.y);
        w.i32(c.pos.z);
        w.u16(c.block);
    }
    return base::siphash13(base::SipKey{}, w.data());
}

// The lowest cell, with ties settled by x and then z, whatever the list order. The list must not
// be empty.
BlockPos piece_ref_cell(const std::vector<PieceCell>& cells) {
    BlockPos best = cells.front().pos;
    for (const PieceCell& c : cells)
        if (std::tie(c.pos.y, c.pos.x, c.pos.z) < std::tie(best.y, best.x, best.z)) best = c.pos;
    return best;
}

}  // namespace voxel_core::structure
