// Handing owned columns back to the cell model.
#include <algorithm>
#include <array>

#include "voxel_core/fluid/surface/own.hpp"

namespace voxel_core::fluid::surface {

// Looks up the chunk of p once and wakes p and its face neighbours inside that chunk directly;
// neighbours across a border go through world.wake_at, even when the chunk of p is absent.
void wake_cell_and_neighbours(FluidWorld& world, BlockPos p) {
    const ChunkPos key = chunk_pos_of(p);
    const LocalPos l = local_pos_of(p);
    const std::array<std::int32_t, 3> at = {l.x, l.y, l.z};
    const auto inside = [&](std::size_t d) {
        const std::int32_t v = at[d / 2] + FACE_STEPS[d][d / 2];
        return v >= 0 && v <= CHUNK_SIZE - 1;
    };
    if (FluidChunk* ch = world.find_chunk(key)) {
        ch->wake(cell_index(l));
        for (std::size_t d = 0; d < 6; ++d) {
            if (inside(d)) ch->wake(cell_index(local_pos_of(offset_pos(p, d))));
        }
    }
    for (std::size_t d = 0; d < 6; ++d) {
        if (!inside(d)) world.wake_at(offset_pos(p, d));
    }
}

// Writes the column's water back into the cells, wakes the cells around it so that the cell model
// takes over, then empties the solver's entry. The values are read out first, because the reset at
// the end overwrites mass and head.
void surface_disown_column(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, std::uint32_t slot,
                           std::int32_t tile_x, std::int32_t tile_z, std::uint32_t c) {
    fluid_check(slot < tiles.tiles.size() && c < TILE_COLUMNS, "a column of a present tile");
    SurfaceTile& tile = tiles.tiles[slot];
    const std::int32_t f = (*tile.floor)[c];
    const std::int32_t t = (*tile.ceiling)[c];
    const std::int32_t mass = (*tile.mass)[c];
    const std::int32_t head = (*tile.head)[c];
    const std::int32_t x = chunk_origin(tile_x) + static_cast<std::int32_t>(c & (CHUNK_SIZE - 1));
    const std::int32_t z = chunk_origin(tile_z) + static_cast<std::int32_t>(c >> CHUNK_SHIFT);
    const TileChunks view = column_chunks_keyed(world, tile_x, tile_z);
    // A negative mass is written as 0. The head counts 4096 per block, so the level passed is in
    // whole blocks above floor + 1: floor 10 and head 13.5 * 4096 give 13 - 10 - 1 = 2.
    const auto [written, drained] = surface_column_write(state.lists, view, x, z, f, t, static_cast<std::uint32_t>(std::max(mass, 0)),
                                                         (head >> 12) - f - 1, false, false, 0);
    (void)written;
    state.lists.released_cells.clear();
    state.drained_total += static_cast<std::int32_t>(drained);
    // With ceiling = floor + 1 there is no cell between them and nothing to wake. Otherwise floor
    // 10 and ceiling 14 wake 10 to 14 in the column itself and 11 to 13 beside it.
    if (f + 1 < t) {
        const auto wake_span = [&](std::int32_t cx, std::int32_t cz, std::int32_t lo, std::int32_t hi, bool same_tile) {
            for (std::int32_t y = lo; y <= hi; ++y) {
                if (!same_tile) {
                    world.wake_at({cx, y, cz});
                    continue;
                }
                if (FluidChunk* ch = view.at_y(y)) ch->wake(column_cell(cx, y, cz));
            }
        };
        wake_span(x, z, f, t, true);
        for (std::size_t d = 0; d < 4; ++d) {
            const std::int32_t nx = x + TILE_DIR[d][0];
            const std::int32_t nz = z + TILE_DIR[d][1];
            const bool same = chunk_coord_of(nx) == tile_x && chunk_coord_of(nz) == tile_z;
            wake_span(nx, nz, f + 1, t - 1, same);
        }
        world.wake_spill_sources({x, t - 1, z});
    }
    clear_bit(tile.live, c);
    (*tile.mass)[c] = 0;
    (*tile.head)[c] = f * 4096 + 4096;
    tiles.set_river(slot, c, std::nullopt);
    tiles.reset_faces(slot, c);
    // The record may be absent. Where present, the column's stable scans start over and the tile
    // loses its settled and quiet marks, since its ownership has changed.
    if (TileOwnership* own = state.record({tile_x, tile_z})) {
        own->written_mass[c] = 0;
        own->stable_scans[c] = 0;
        own->settled = 0;
        own->quiet = 0;
    }
    ++state.releases;
}

namespace {

void unsettle(SurfaceOwnState& state, TileKey key) {
    if (TileOwnership* own = state.record(key)) {
        own->settled = 0;
        own->quiet = 0;
    }
}

}  // namespace

// Forgets saved river flows and unsettles the tiles even where no column is live. At a tile corner
// the 3 x 3 straddles four tiles, so key and slot are worked out per column.
void surface_disown_around(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, BlockPos p) {
    tiles.forget_river_faces(p.x, p.z);
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
        for (std::int32_t dz = -1; dz <= 1; ++dz) {
            const std::int32_t x = p.x + dx;
            const std::int32_t z = p.z + dz;
            const TileKey key{chunk_coord_of(x), chunk_coord_of(z)};
            const std::uint32_t c =
                column_index(static_cast<std::uint32_t>(local_coord_of(x)), static_cast<std::uint32_t>(local_coord_of(z)));
            unsettle(state, key);
            const auto slot = tiles.tile_index(key.first, key.second);
            if (!slot) continue;
            const SurfaceTile& tile = tiles.tiles[*slot];
            if (tile.is_live(c) && (*tile.floor)[c] <= p.y && p.y <= (*tile.ceiling)[c]) {
                surface_disown_column(state, world, tiles, *slot, key.first, key.second, c);
            }
        }
    }
}

namespace {

// Compares the inclusive span with the layer's block range. Layer 1 covers 32 to 63, so a ceiling
// of 32 reaches it and one of 31 does not.
bool reaches_layer(const SurfaceTile& tile, std::uint32_t c, std::int32_t layer) {
    return (*tile.floor)[c] <= chunk_origin(layer) + CHUNK_SIZE - 1 && (*tile.ceiling)[c] >= chunk_origin(layer);
}

}  // namespace

void surface_disown_chunk(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, ChunkPos key) {
    unsettle(state, {key.x, key.z});
    const auto slot = tiles.tile_index(key.x, key.z);
    if (!slot) return;
    // A copy, because surface_disown_column clears bits in tile.live while this loop walks them.
    const ColumnBits live = tiles.tiles[*slot].live;
    for_each_bit(live, [&](std::uint32_t c) {
        if (reaches_layer(tiles.tiles[*slot], c, key.y)) surface_disown_column(state, world, tiles, *slot, key.x, key.z, c);
    });
}

// Uses the same test as surface_disown_chunk, so a column that merely touches the layer with its
// floor or ceiling counts too.
std::optional<std::uint32_t> compact_column_owner(const SurfaceTiles& tiles, ChunkPos key) {
    const auto slot = tiles.tile_index(key.x, key.z);
    if (!slot) return std::nullopt;
    const SurfaceTile& tile = tiles.tiles[*slot];
    bool found = false;
    for_each_bit(tile.live, [&](std::uint32_t c) { found = found || reaches_layer(tile, c, key.y); });
    return found ? slot : std::nullopt;
}

}  // namespace voxel_core::fluid::surface
