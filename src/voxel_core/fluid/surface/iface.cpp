/*
 * Exchanges water between the surface's live columns and the free fluid cells beside them. For
 * each tile with an ownership record that is near a change or has active jobs, a pass collects the
 * live columns bordering free ones, lets each pour into or draw from its open neighbours, then
 * drains loose water out of the tile's own columns where its chunks changed. Column masses and
 * heads change at once, while the owned cells that mirror them are left as they are and the tile
 * is flagged through mirror_due.
 */
#include "voxel_core/fluid/surface/iface.hpp"

#include <algorithm>
#include <limits>

#include "voxel_core/fluid/surface/head.hpp"
#include "voxel_core/fluid/surface/own.hpp"

namespace voxel_core::fluid::surface {

// Finds the top cell of the mass at rest and what it holds. On floor 10, mass 5000 gives cell 12
// with 887, 4096 gives cell 11 full, and 0 gives cell 11 empty.
std::pair<std::int32_t, std::int32_t> surface_cell_of(std::int32_t mass, std::int32_t floor) {
    const std::int64_t m = std::max(mass, 0);
    const std::int64_t n = full_cells(m);
    const std::int64_t r = m - full_mass(n);
    if (r > 0) return {floor + static_cast<std::int32_t>(n) + 1, static_cast<std::int32_t>(still_head(n, r).top)};
    if (n >= 1) return {floor + static_cast<std::int32_t>(n), 4096};
    return {floor + 1, 0};
}

namespace {

bool open_cell(const FluidWorld& world, BlockPos p) {
    const FluidChunk* ch = world.find_chunk(chunk_pos_of(p));
    if (ch == nullptr || ch->sealed != 0) return false;
    const std::uint32_t cell = cell_index(local_pos_of(p));
    return !ch->walls.wall(cell) && !ch->owned(cell);
}

// The column is neither live nor ghost; a column of a missing tile is free.
bool free_column(const SurfaceTiles& tiles, ColumnRef r) {
    if (!r.exists()) return true;
    const SurfaceTile& t = tiles.tiles[r.slot];
    return !t.is_live(r.column) && !t.is_ghost(r.column);
}

// The head is derived from mass and floor, so it has to be renewed with each new mass.
void set_column_mass(SurfaceTiles& tiles, std::uint32_t slot, std::uint32_t c, std::int32_t mass) {
    SurfaceTile& t = tiles.tiles[slot];
    (*t.mass)[c] = mass;
    (*t.head)[c] = column_head(mass, (*t.floor)[c]);
    tiles.wake(slot, c);
}

// Pours into or takes from the free neighbours of one interface column; returns the new mass.
std::int32_t exchange(SurfaceOwnState& state, FluidWorld& world, std::int32_t x, std::int32_t z, std::int32_t f,
                      std::int32_t mass, std::uint8_t mask) {
    auto [y, a] = surface_cell_of(mass, f);
    std::int64_t ref = a;
    std::int64_t avail = a;
    // A top of at most 511 with a full cell below it is passed over: the exchange works at the
    // full cell, with both cells' water available. On floor 10, mass 4396 has 295 in cell 12, so y
    // becomes 11 and avail 4391.
    if (a <= 511 && y - 1 > f) {
        y -= 1;
        ref = 4096;
        avail = static_cast<std::int64_t>(a) + 4096;
    }
    std::int64_t m = mass;
    for (std::size_t d = 0; d < 4; ++d) {
        if (((mask >> d) & 1u) == 0) continue;
        const BlockPos np{x + TILE_DIR[d][0], y, z + TILE_DIR[d][1]};
        if (!open_cell(world, np)) continue;
        const std::int64_t b = world.mass_at(np);
        if (b < ref) {
            if (ref > 511 || b > 255) {
                // A fifth of the difference flows: ref 4096 against 96 gives 800. ref stays the
                // same for all four sides while avail shrinks, so the outflows together cannot
                // exceed what was available.
                const std::int64_t amount = std::min(avail, (ref - b) / 5);
                if (amount >= 1) {
                    surface_iface_add(state, world, np, static_cast<std::int32_t>(amount));
                    m -= amount;
                    avail -= amount;
                    state.iface_out_total += static_cast<std::uint64_t>(amount);
                }
            }
            continue;
        }
        // The neighbour holds at least as much as ref. Its supply is the unbroken wet run above y
        // plus the open cells down to the column's floor; the first closed cell ends the count.
        std::int32_t top = y;
        for (std::int32_t k = 1; k <= 64; ++k) {
            const BlockPos up{np.x, y + k, np.z};
            if (!open_cell(world, up) || world.mass_at(up) == 0) break;
            top = up.y;
        }
        std::int64_t sum = 0;
        for (std::int32_t cy = top; cy >= f + 1; --cy) {
            const BlockPos cp{np.x, cy, np.z};
            if (!open_cell(world, cp)) break;
            sum += world.mass_at(cp);
        }
        sum = std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max());
        if (!(ref < b && (ref > 255 || b > 511))) continue;
        const std::int64_t amount = std::min(sum, (b - ref) / 5);
        if (amount <= 0) continue;
        std::int64_t left = amount;
        // Takes from the highest wet cell down. The amount is at most the sum just counted over
        // these same cells, so the walk ends before leaving them. With 200 to take and 50 in the
        // top cell, 150 is left for the cells below.
        for (std::int32_t cy = top; left > 0; --cy) {
            const BlockPos cp{np.x, cy, np.z};
            fluid_check(open_cell(world, cp), "a counted cell");
            const std::int64_t held = world.mass_at(cp);
            const std::int64_t r = std::min(held, left);
            if (held != 0) surface_iface_add(state, world, cp, static_cast<std::int32_t>(-r));
            left -= r;
        }
        m += amount;
        state.iface_in_total += static_cast<std::uint64_t>(amount);
    }
    return static_cast<std::int32_t>(m);
}

}  // namespace

// The chunk has to exist, which exchange establishes through open_cell. A tile with an ownership
// record has its settled and quiet values reset because its cells change.
void surface_iface_add(SurfaceOwnState& state, FluidWorld& world, BlockPos p, std::int32_t amount) {
    const ChunkPos key = chunk_pos_of(p);
    if (TileOwnership* own = state.record({key.x, key.z})) {
        own->settled = 0;
        own->quiet = 0;
    }
    FluidChunk* ch = world.find_chunk(key);
    fluid_check(ch != nullptr, "interface cell in a present chunk");
    const std::uint32_t cell = cell_index(local_pos_of(p));
    add_clamped(ch->make_dense()[cell], amount, world.clamped);
    mark_cell_changed(*ch, cell);
    state.lists.touch(key);
    wake_cell_and_neighbours(world, p);
}

void surface_iface_pass(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, bool stepped) {
    state.changed_chunk_keys.clear();
    state.changed_tiles.clear();
    if (stepped) {
        // world.changed_keys has to arrive in ChunkPos order, since this copy is binary searched
        // below without being sorted. Without a step both lists stay empty, and only tiles with
        // active jobs are handled.
        state.changed_chunk_keys = world.changed_keys;
        for (const ChunkPos k : state.changed_chunk_keys) state.changed_tiles.push_back({k.x, k.z});
        std::sort(state.changed_tiles.begin(), state.changed_tiles.end());
        state.changed_tiles.erase(std::unique(state.changed_tiles.begin(), state.changed_tiles.end()), state.changed_tiles.end());
    }
    const auto changed = [&](TileKey k) {
        return std::binary_search(state.changed_tiles.begin(), state.changed_tiles.end(), k);
    };
    std::vector<TileKey> keys;
    for (const auto& [k, own] : state.ownership) {
        if (own) keys.push_back(k);
    }
    for (const TileKey& key : keys) {
        const auto slot_of = tiles.tile_index(key.first, key.second);
        if (!slot_of) continue;
        const std::uint32_t slot = *slot_of;
        const auto [tx, tz] = key;
        const bool own_changed = changed(key);
        const bool near = own_changed || changed({tx + 1, tz}) || changed({tx - 1, tz}) || changed({tx, tz + 1}) ||
                          changed({tx, tz - 1});
        // Water crosses only the four sides of a column, so changes in diagonal tiles do not
        // count.
        if (!near && tiles.jobs[slot].active == 0) continue;
        std::uint8_t layers = 0;
        if (own_changed) {
            for (std::int32_t y = MIN_CHUNK_Y; y <= MAX_CHUNK_Y; ++y) {
                if (std::binary_search(state.changed_chunk_keys.begin(), state.changed_chunk_keys.end(), ChunkPos{tx, y, tz})) {
                    layers |= static_cast<std::uint8_t>(1u << (y - MIN_CHUNK_Y));
                }
            }
        }
        bool tile_changed = false;
        state.iface_entries.clear();
        const ColumnBits live = tiles.tiles[slot].live;
        // Candidates are gathered before any exchange in this tile, so one column's flow does not
        // decide whether the next is considered. The mask keeps every free side; exchange tests
        // again whether the cell there is open.
        for_each_bit(live, [&](std::uint32_t c) {
            std::uint8_t mask = 0;
            for (std::size_t d = 0; d < 4; ++d) {
                if (free_column(tiles, tiles.neighbour(slot, c, d))) mask |= static_cast<std::uint8_t>(1u << d);
            }
            if (mask == 0) return;
            const SurfaceTile& t = tiles.tiles[slot];
            const std::int32_t f = (*t.floor)[c];
            auto [y, a] = surface_cell_of((*t.mass)[c], f);
            // Has to match the choice of cell in exchange, or columns would be tested at a height
            // where they do not exchange.
            if (a < 512 && y - 1 > f) y -= 1;
            // c holds x in its low five bits and z above them: 70 is x 6, z 2.
            const std::int32_t x = chunk_origin(tx) + static_cast<std::int32_t>(c & (CHUNK_SIZE - 1));
            const std::int32_t z = chunk_origin(tz) + static_cast<std::int32_t>(c >> CHUNK_SHIFT);
            for (std::size_t d = 0; d < 4; ++d) {
                if (((mask >> d) & 1u) != 0 && open_cell(world, {x + TILE_DIR[d][0], y, z + TILE_DIR[d][1]})) {
                    state.iface_entries.push_back({c, mask});
                    return;
                }
            }
        });
        for (const auto& [col, mask] : state.iface_entries) {
            const auto c = static_cast<std::uint32_t>(col);
            const SurfaceTile& t = tiles.tiles[slot];
            const std::int32_t before = (*t.mass)[c];
            const std::int32_t after = exchange(state, world, chunk_origin(tx) + static_cast<std::int32_t>(c & (CHUNK_SIZE - 1)),
                                                chunk_origin(tz) + static_cast<std::int32_t>(c >> CHUNK_SHIFT), (*t.floor)[c], before, mask);
            if (after != before) {
                set_column_mass(tiles, slot, c, after);
                tile_changed = true;
            }
        }
        if (layers != 0) {
            const TileChunks view = column_chunks_keyed(world, tx, tz);
            const ColumnBits live_now = tiles.tiles[slot].live;
            for_each_bit(live_now, [&](std::uint32_t c) {
                const SurfaceTile& t = tiles.tiles[slot];
                const std::int32_t f = (*t.floor)[c];
                const std::int32_t top = (*t.ceiling)[c];
                bool touches = false;
                // Floor 30 and ceiling 70 leave cells 31 to 69, layers 0 to 2; one changed layer
                // among them is enough for the whole column to be drained.
                for (std::int32_t l = chunk_coord_of(f + 1); l <= chunk_coord_of(top - 1); ++l) {
                    if (l >= MIN_CHUNK_Y && l <= MAX_CHUNK_Y && ((layers >> (l - MIN_CHUNK_Y)) & 1u) != 0) touches = true;
                }
                if (!touches) return;
                const std::int32_t x = chunk_origin(tx) + static_cast<std::int32_t>(c & (CHUNK_SIZE - 1));
                const std::int32_t z = chunk_origin(tz) + static_cast<std::int32_t>(c >> CHUNK_SHIFT);
                const std::uint32_t drained = surface_column_drain(state.lists, view, x, z, f + 1, top);
                state.drained_total += drained;
                if (drained != 0) {
                    set_column_mass(tiles, slot, c, (*t.mass)[c] + static_cast<std::int32_t>(drained));
                    tile_changed = true;
                }
            });
        }
        // The owned cells still hold the earlier masses at this point, so one changed column is
        // enough to flag the tile.
        if (tile_changed) {
            TileOwnership* own = state.record(key);
            fluid_check(own != nullptr, "ownership state of a tile with candidates");
            own->mirror_due = 1;
        }
    }
}

}  // namespace voxel_core::fluid::surface
