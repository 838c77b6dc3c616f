/*
 * Stores surface tiles in numbered slots and keeps their column data consistent: live or ghost
 * state, mass, head and the flows across column faces. The arrays tiles, jobs and steps run in
 * parallel under one slot number, which index finds from tile coordinates. Links between slots let
 * a column at a tile's edge reach the next tile. Setting a column live or ghost, or resetting its
 * faces, wakes it. commit_steps finally swaps the values computed in steps into the tiles whose
 * job was active.
 */
#include "voxel_core/fluid/surface/tiles.hpp"

#include <algorithm>

#include "base/numeric.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/surface/head.hpp"

namespace voxel_core::fluid::surface {

namespace {

// Needs ghosts sorted by column. For a missing column it returns the place where an insertion
// keeps that order, as set_ghost relies on.
std::vector<GhostEntry>::iterator ghost_search(std::vector<GhostEntry>& ghosts, std::uint32_t c) {
    return std::lower_bound(ghosts.begin(), ghosts.end(), c,
                            [](const GhostEntry& g, std::uint32_t col) { return g.column < col; });
}

void erase_ghost_entries(std::vector<GhostEntry>& ghosts, std::uint32_t c) {
    std::erase_if(ghosts, [c](const GhostEntry& g) { return g.column == c; });
}

}  // namespace

const GhostEntry& SurfaceTile::ghost_entry(std::uint32_t c) const {
    const auto it = std::lower_bound(ghosts.begin(), ghosts.end(), c,
                                     [](const GhostEntry& g, std::uint32_t col) { return g.column < col; });
    fluid_check(it != ghosts.end() && it->column == c, "ghost bit without a ghost entry");
    return *it;
}

std::optional<std::uint32_t> SurfaceTiles::tile_index(std::int32_t tile_x, std::int32_t tile_z) const {
    const auto it = index.find({tile_x, tile_z});
    if (it == index.end()) return std::nullopt;
    return it->second;
}

// Takes a freed slot before adding one at the end, and resets its job and step so that nothing of
// the former tile remains. Links run both ways, with d ^ 1 as the opposite direction: the
// neighbour in direction 0 stores the new slot under 1.
std::uint32_t SurfaceTiles::tile_or_insert(std::int32_t x, std::int32_t z) {
    if (const auto found = tile_index(x, z)) return *found;
    std::uint32_t slot = static_cast<std::uint32_t>(tiles.size());
    if (!free_slots.empty()) {
        slot = free_slots.back();
        free_slots.pop_back();
    }
    SurfaceTile tile;
    tile.tile_x = x;
    tile.tile_z = z;
    const bool replace = slot < tiles.size();
    for (std::size_t d = 0; d < 8; ++d) {
        const auto v = tile_index(x + TILE_DIR[d][0], z + TILE_DIR[d][1]);
        if (!v) continue;
        tile.neighbours[d] = *v;
        tiles[*v].neighbours[d ^ 1u] = slot;
    }
    if (replace) {
        tiles[slot] = std::move(tile);
        jobs[slot] = SurfaceJob{};
        steps[slot] = SurfaceStep{};
    } else {
        tiles.push_back(std::move(tile));
        jobs.emplace_back();
        steps.emplace_back();
    }
    index.emplace(std::pair{x, z}, slot);
    return slot;
}

// Clears the live and ghost bits because the slot may stay in the array, where loops over all
// slots still visit it.
void SurfaceTiles::remove_tile(std::uint32_t slot) {
    SurfaceTile& tile = tiles[slot];
    for (std::size_t d = 0; d < 8; ++d) {
        const std::uint32_t v = tile.neighbours[d];
        if (v != NO_TILE) tiles[v].neighbours[d ^ 1u] = NO_TILE;
        tile.neighbours[d] = NO_TILE;
    }
    index.erase({tile.tile_x, tile.tile_z});
    tile.live = {};
    tile.ghost = {};
    tile.ghosts.clear();
    free_slots.push_back(slot);
    // Only free slots at the end may go: other slots keep their numbers.
    for (;;) {
        // If slots 3 and 4 of 0 to 4 are free, both go; a free slot 2 stays below a used 3. On an
        // empty array this value wraps round, and the empty() test ends the loop.
        const auto last = static_cast<std::uint32_t>(tiles.size()) - 1;
        const auto it = std::find(free_slots.begin(), free_slots.end(), last);
        if (tiles.empty() || it == free_slots.end()) break;
        *it = free_slots.back();
        free_slots.pop_back();
        tiles.pop_back();
        jobs.pop_back();
        steps.pop_back();
    }
}

void SurfaceTiles::wake(std::uint32_t slot, std::uint32_t c) {
    (*steps[slot].calm)[c] = 0;
    steps[slot].awake = 1;
}

// Turns a ghost into a live column by dropping its bit and its entry together. Unlike clear_ghost,
// it keeps river data and face flows.
void SurfaceTiles::set_live(std::uint32_t slot, std::uint32_t c, std::int16_t floor, std::int16_t ceiling,
                            std::int32_t mass) {
    SurfaceTile& t = tiles[slot];
    set_bit(t.live, c);
    if (t.is_ghost(c)) {
        clear_bit(t.ghost, c);
        erase_ghost_entries(t.ghosts, c);
    }
    (*t.floor)[c] = floor;
    (*t.ceiling)[c] = ceiling;
    (*t.mass)[c] = mass;
    (*t.head)[c] = column_head(mass, floor);
    wake(slot, c);
}

// The head is held both in the tile and in the ghost entry, so both are written. A repeated call
// updates the existing entry instead of adding a second one.
void SurfaceTiles::set_ghost(std::uint32_t slot, std::uint32_t c, std::int16_t floor, std::int16_t ceiling,
                             GhostSpec spec) {
    fluid_check(spec.min_flow <= spec.max_flow, "ghost flow bounds in order");
    SurfaceTile& t = tiles[slot];
    clear_bit(t.live, c);
    set_bit(t.ghost, c);
    (*t.floor)[c] = floor;
    (*t.ceiling)[c] = ceiling;
    (*t.mass)[c] = 0;
    (*t.head)[c] = spec.head;
    const auto it = ghost_search(t.ghosts, c);
    if (it != t.ghosts.end() && it->column == c) {
        it->head = spec.head;
        it->min_flow = spec.min_flow;
        it->max_flow = spec.max_flow;
    } else {
        t.ghosts.insert(it, GhostEntry{static_cast<std::uint16_t>(c), spec.head, spec.min_flow, spec.max_flow});
    }
    wake(slot, c);
}

std::optional<GhostSpec> SurfaceTiles::ghost_at(std::uint32_t slot, std::uint32_t c) const {
    const SurfaceTile& t = tiles[slot];
    if (!t.is_ghost(c)) return std::nullopt;
    const GhostEntry& g = t.ghost_entry(c);
    return GhostSpec{g.head, g.min_flow, g.max_flow};
}

void SurfaceTiles::clear_ghost(std::uint32_t slot, std::uint32_t c) {
    SurfaceTile& t = tiles[slot];
    if (!t.is_ghost(c)) return;
    clear_bit(t.ghost, c);
    erase_ghost_entries(t.ghosts, c);
    set_river(slot, c, std::nullopt);
    reset_faces(slot, c);
}

// Crossing a tile edge wraps the coordinate: column 31 (x 31, z 0) in direction 0 gives column 0
// of the next tile. That tile may be absent, so callers test exists() before using the result.
ColumnRef SurfaceTiles::neighbour(std::uint32_t slot, std::uint32_t c, std::size_t d) const {
    const std::uint32_t lx = c & (CHUNK_SIZE - 1);
    const std::uint32_t lz = c >> CHUNK_SHIFT;
    switch (d) {
        case 0: return lx < CHUNK_SIZE - 1 ? ColumnRef{slot, c + 1} : ColumnRef{tiles[slot].neighbours[0], c - (CHUNK_SIZE - 1)};
        case 1: return lx > 0 ? ColumnRef{slot, c - 1} : ColumnRef{tiles[slot].neighbours[1], c + (CHUNK_SIZE - 1)};
        case 2:
            return lz < CHUNK_SIZE - 1 ? ColumnRef{slot, c + CHUNK_SIZE}
                                       : ColumnRef{tiles[slot].neighbours[2], c - (CHUNK_SIZE - 1) * CHUNK_SIZE};
        default:
            return lz > 0 ? ColumnRef{slot, c - CHUNK_SIZE} : ColumnRef{tiles[slot].neighbours[3], c + (CHUNK_SIZE - 1) * CHUNK_SIZE};
    }
}

// A column stores its +x and +z flows, while its -x and -z flows sit in the neighbours' arrays,
// hence the writes for d 1 and 3.
void SurfaceTiles::reset_faces(std::uint32_t slot, std::uint32_t c) {
    SurfaceTile& t = tiles[slot];
    (*t.flow_x)[c] = 0;
    (*t.flow_z)[c] = 0;
    for (std::size_t d = 0; d < 4; ++d) {
        const ColumnRef n = neighbour(slot, c, d);
        if (!n.exists()) continue;
        if (d == 1) (*tiles[n.slot].flow_x)[n.column] = 0;
        if (d == 3) (*tiles[n.slot].flow_z)[n.column] = 0;
        wake(n.slot, n.column);
    }
    wake(slot, c);
}

// Divides each face flow by the mean mass of its two columns, in units of 1/4096, then averages
// opposite faces. A flow of 100 between masses 300 and 500 gives 100 * 4096 / 400 = 1024; with 0
// on the opposite face the result is 512.
std::pair<std::int32_t, std::int32_t> SurfaceTiles::current_at(std::uint32_t slot, std::uint32_t c) const {
    const SurfaceTile& t = tiles[slot];
    if (!t.is_live(c)) return {0, 0};
    std::array<std::int32_t, 4> v{};
    for (std::size_t d = 0; d < 4; ++d) {
        const ColumnRef n = neighbour(slot, c, d);
        if (!n.exists()) continue;
        const SurfaceTile& nt = tiles[n.slot];
        std::int64_t f = 0;
        switch (d) {
            case 0: f = (*t.flow_x)[c]; break;
            case 1: f = (*nt.flow_x)[n.column]; break;
            case 2: f = (*t.flow_z)[c]; break;
            default: f = (*nt.flow_z)[n.column]; break;
        }
        const std::int64_t own = (*t.mass)[c];
        // A neighbour that is not live counts with this column's own mass.
        const std::int64_t s = own + (nt.is_live(n.column) ? (*nt.mass)[n.column] : own);
        const std::int64_t half = s / 2;
        v[d] = half == 0 ? 0 : static_cast<std::int32_t>(f * 4096 / half);
    }
    const auto avg = [](std::int32_t a, std::int32_t b) {
        // Adding as unsigned makes an overflowing sum wrap instead of being undefined.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b)) / 2;
    };
    return {avg(v[0], v[1]), avg(v[2], v[3])};
}

// The swap replaces whole arrays, so an active step must have filled in every column, even
// unchanged ones. Tiles without an active job keep their arrays.
void SurfaceTiles::commit_steps() {
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        if (jobs[k].active == 0) continue;
        SurfaceTile& t = tiles[k];
        SurfaceStep& s = steps[k];
        std::swap(t.mass, s.next_mass);
        std::swap(t.head, s.next_head);
        std::swap(t.flow_x, s.next_flow_x);
        std::swap(t.flow_z, s.next_flow_z);
    }
}

}  // namespace voxel_core::fluid::surface
