/*
 * Brings the surface tiles and the ownership map into line with the chunks the fluid world holds
 * now. One upkeep tick retries waiting column extensions, handles the listed resets and booked
 * releases, drops records of columns without chunks and creates those of new columns. It then ages
 * the settled marks and runs the own pass, which skips tiles still marked settled, so the ageing
 * has to come first. Last, far tiles are released and empty ones removed. The reset list, the
 * retry list, the mark counter and the own cursor carry the state from one tick to the next.
 */
#include "server/fluids/surface/upkeep.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "server/fluids/cells/world_chunks.hpp"
#include "voxel_core/fluid/surface/own.hpp"
#include "voxel_core/worldgen/heightmap.hpp"

namespace server::fluids {

namespace {

namespace vs = voxel_core::fluid::surface;
using vs::TileKey;

// The result may be null, and each caller tests it before use.
const voxel_core::worldgen::WaterTable* table_of(const world::World& world, TileKey k) {
    return world.cached_water_table(k.first, k.second);
}

// One lake or river column is enough; a chunk column with none gets a null ownership record.
bool lake_or_river(const voxel_core::worldgen::WaterTable& t) {
    for (std::size_t c = 0; c < vs::TILE_COLUMNS; ++c) {
        const auto kind = t.kind_at(c);
        if (kind == voxel_core::worldgen::WaterKind::Lake || kind == voxel_core::worldgen::WaterKind::River) return true;
    }
    return false;
}

// The comparison is strict: with a radius of 8, distance 8 is still near and 9 is far. The level
// is asked at chunk height 0, so a whole column gets one answer, and with regions disabled no tile
// is far.
bool far_tile(const RegionView& regions, const SimLevelOf& level_of, TileKey k) {
    return regions.enabled && regions.radius < level_of(ChunkPos{k.first, 0, k.second}).distance;
}

void reset_ghosts(vs::SurfaceTiles& tiles, std::uint32_t slot) {
    // The walk uses a copy of the bits, so it does not depend on what clearing a ghost changes in
    // the tile.
    const vs::ColumnBits ghosts = tiles.tiles[slot].ghost;
    vs::for_each_bit(ghosts, [&](std::uint32_t c) { tiles.clear_ghost(slot, c); });
}

std::size_t live_count(const vs::SurfaceTile& t) {
    std::size_t n = 0;
    for (const std::uint32_t w : t.live) n += static_cast<std::size_t>(__builtin_popcount(w));
    return n;
}

// Visits each tile at most once a tick, starting where the last tick stopped. With tiles A, B, C
// and the cursor at B, column 200, the order is B from 200, then C and A from 0; if the pass stops
// in C at column 512, the cursor becomes C, 512.
void own_pass_from_cursor(voxel_core::fluid::FluidWorld& cells, voxel_core::fluid::surface::SurfaceTiles& tiles, voxel_core::fluid::surface::SurfaceOwnState& surface, const world::World& world) {
    std::vector<TileKey> keys;
    for (const auto& [k, v] : surface.ownership) keys.push_back(k);
    if (keys.empty()) return;
    const std::size_t m = keys.size();
    vs::OwnCursor& cursor = surface.own_cursor;
    // lower_bound needs the keys in ascending order, as the ownership map must yield them. If the
    // cursor's tile is gone, the search lands on the next key, which then starts at column 0; past
    // the last key it wraps to the first.
    std::size_t p = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), cursor.tile) - keys.begin());
    if (p == m) p = 0;
    std::uint64_t column = keys[p] == cursor.tile ? cursor.column : 0;
    std::uint64_t used = 0;
    const bool no_columns = world.water_tables.empty();
    for (std::size_t visited = 0; visited < m; ++visited) {
        const TileKey k = keys[p];
        // A settled tile is skipped only from its start; one left half done is resumed regardless
        // of its mark.
        const bool skip = no_columns || (column == 0 && vs::tile_settled(surface, cells, k.first, k.second));
        const auto* table = table_of(world, k);
        if (!skip && table != nullptr && surface.record(k) != nullptr) {
            // The spent amount is handed from tile to tile, so all visits of the tick draw on one
            // budget. A next column below TILE_COLUMNS means the pass stopped inside this tile.
            const auto [next, spent] = vs::surface_own_pass(surface, cells, tiles, k.first, k.second,
                                                            *table, column, used);
            used = spent;
            if (next < vs::TILE_COLUMNS) {
                cursor = {k, next};
                return;
            }
        }
        column = 0;
        p = (p + 1) % m;
    }
    // After m steps p is back where it began, so the next tick starts at the same tile, from its
    // first column.
    cursor = {keys[p], 0};
}

// At most 4 waiting extensions a tick: the list turns left by that many, and its last entries
// (the longest-waiting) are tried; a done one is replaced by the list's last entry.
void retry_extensions(TileUpkeep& upkeep, voxel_core::fluid::FluidWorld& cells, const std::set<ChunkPos>& generated,
                      const world::World& world) {
    auto& retries = upkeep.tile_retries;
    const std::size_t n = std::min<std::size_t>(retries.size(), 4);
    std::rotate(retries.begin(), retries.begin() + static_cast<std::ptrdiff_t>(n), retries.end());
    // With a to f waiting, the rotation gives e f a b c d, and a to d are tried. If a succeeds, d
    // takes its place and i stays, so d is tried next rather than skipped. Failed entries remain
    // in the list.
    for (std::size_t i = retries.size() - n; i < retries.size();) {
        if (generated_column_extend(cells, generated, world, retries[i].first, retries[i].second)) {
            retries[i] = retries.back();
            retries.pop_back();
        } else {
            ++i;
        }
    }
}

}  // namespace

bool generated_column_extend(voxel_core::fluid::FluidWorld& cells, const std::set<ChunkPos>& generated,
                             const world::World& world, std::int32_t x, std::int32_t z) {
    std::optional<std::int32_t> y0, y1;
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        if (!generated.contains({x, y, z})) continue;
        if (!y0) y0 = y;
        y1 = y;
    }
    // No generated chunk in the column means there is nothing to extend, which counts as done and
    // keeps the column out of the retries.
    if (!y0) return true;
    // Null when the chunk is not loaded or carries no fluid data; that end of the column then asks
    // for no extension.
    const auto record = [&](std::int32_t y) -> const voxel_core::worldgen::GeneratedWater* {
        const world::WorldChunk* e = world.chunk_at({x, y, z});
        return e == nullptr || !e->fluid ? nullptr : &e->fluid->water;
    };
    constexpr std::uint8_t NONE = voxel_core::worldgen::NO_WATER_BOTTOM;
    // Up: water reaching the top rows of the highest chunk (without its own levels, a column
    // that starts at or under the sea level's row of that chunk).
    bool up = false;
    if (const auto* w = record(*y1)) {
        // The sea level as a row of this chunk, at most the top row. For a chunk wholly above the
        // sea it is negative, so no column's bottom can pass the test below.
        const std::int32_t sea_row = std::min(voxel_core::CHUNK_SIZE - 1, voxel_core::worldgen::SEA_LEVEL - voxel_core::chunk_origin(*y1));
        for (std::size_t c = 0; c < voxel_core::CHUNK_COLUMNS && !up; ++c) {
            const std::uint8_t bottom = w->bottom[c];
            // With its own levels, a column with top 30 and bottom 12 counts, while top 29 does
            // not.
            up = w->top ? (*w->top)[c] >= 30 && (*w->top)[c] >= bottom : bottom != NONE && bottom <= sea_row;
        }
    }
    // Down: water standing on the floor of the lowest chunk.
    bool down = false;
    if (const auto* w = record(*y0)) down = std::find(w->bottom.begin(), w->bottom.end(), 0) != w->bottom.end();
    const ServerFluidChunks chunks(world);
    bool done = true;
    const auto extend = [&](std::int32_t y) {
        const ChunkPos key{x, y, z};
        cells.ensure_chunk(chunks, key);
        // The outcome is read from the chunk map: if the chunk is not there after the call, the
        // caller has to try again.
        if (!cells.chunks.contains(key)) done = false;
    };
    if (up) extend(*y1 + 1);
    if (down) extend(*y0 - 1);
    return done;
}

void list_tile_resets(TileUpkeep& upkeep, const std::set<ChunkPos>& generated_chunks) {
    if (upkeep.generated_seen == generated_chunks) return;
    std::vector<ChunkPos> laid;
    // Only additions are listed: seen A, B and now B, C gives C. The seen set also forgets A, so A
    // is listed again if it is laid again later.
    std::set_difference(generated_chunks.begin(), generated_chunks.end(), upkeep.generated_seen.begin(),
                        upkeep.generated_seen.end(), std::back_inserter(laid));
    for (const ChunkPos k : laid) {
        const TileKey column{k.x, k.z};
        // Several chunks laid in one column need a single reset.
        if (std::find(upkeep.tile_resets.begin(), upkeep.tile_resets.end(), column) == upkeep.tile_resets.end()) {
            upkeep.tile_resets.push_back(column);
        }
    }
    upkeep.generated_seen = generated_chunks;
}

void age_settled_marks(TileUpkeep& upkeep, vs::SurfaceOwnState& surface, const vs::SurfaceTiles& tiles,
                       const voxel_core::fluid::FluidWorld& cells) {
    const std::uint64_t r = upkeep.mark_counter++;
    for (auto& [k, own] : surface.ownership) {
        if (!own || (own->settled == 0 && own->quiet == 0)) continue;
        const auto slot = tiles.tile_index(k.first, k.second);
        if (!slot || tiles.steps[*slot].awake != 0 || tiles.jobs[*slot].active != 0) {
            // A tile without a slot, awake or just stepped loses both marks; the periodic clearing
            // below takes only the settled one.
            own->settled = 0;
            // Tile (2, 5) has the offset 5 + 3 * 2 = 11, so it is cleared when the counter is 4,
            // 20 and so on. Negative coordinates wrap to unsigned, which keeps the remainder right
            // because 16 divides 2^64: (-1, 0) is cleared at 2, 18 and so on.
            own->quiet = 0;
        } else if ((r + static_cast<std::uint64_t>(static_cast<std::int64_t>(k.second) + 3 * static_cast<std::int64_t>(k.first))) % 16 == 15) {
            own->settled = 0;
        }
    }
    for (const ChunkPos key : cells.changed_keys) {
        if (vs::TileOwnership* own = surface.record({key.x, key.z})) {
            own->settled = 0;
            own->quiet = 0;
        }
    }
}

void tile_upkeep(UpkeepView view, const world::World& world, const RegionView& regions, const SimLevelOf& level_of) {
    const vs::LakeGenerator generator{world.seed, world.generator_kind};
    // Runs before the resets, so a column whose extension fails below is not tried twice in one
    // tick.
    retry_extensions(view.upkeep, view.cells, view.generated_chunks, world);
    const auto resets = std::move(view.upkeep.tile_resets);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly before new
    // entries are added.
    view.upkeep.tile_resets.clear();
    for (const TileKey& k : resets) {
        if (const auto slot = view.tiles.tile_index(k.first, k.second)) {
            reset_ghosts(view.tiles, *slot);
            view.upkeep.tiles_changed = true;
        }
        // The extension is attempted for every reset column; the search only keeps a failed one
        // from entering the retries twice.
        if (!generated_column_extend(view.cells, view.generated_chunks, world, k.first, k.second) &&
            std::find(view.upkeep.tile_retries.begin(), view.upkeep.tile_retries.end(), k) == view.upkeep.tile_retries.end()) {
            view.upkeep.tile_retries.push_back(k);
        }
        const auto* table = table_of(world, k);
        // A far tile is not scanned, as its owned columns would be released again further down.
        if (table != nullptr && !far_tile(regions, level_of, k)) {
            vs::surface_own_scan_tile(view.surface, view.cells, view.tiles, k.first, k.second, *table, generator);
        }
    }
    const auto requests = std::move(view.own_column_requests);
    view.own_column_requests.clear();
    // These releases come before the own pass, which then judges the columns it reaches in their
    // released state.
    for (const BlockPos p : requests) vs::surface_disown_around(view.surface, view.cells, view.tiles, p);

    std::vector<TileKey> columns;
    for (const auto& [key, chunk] : view.cells.chunks) columns.push_back({key.x, key.z});
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    // Collected first and erased afterwards, since erasing inside the loop would invalidate its
    // iterator.
    std::vector<TileKey> gone;
    for (const auto& [k, own] : view.surface.ownership) {
        if (!std::binary_search(columns.begin(), columns.end(), k)) gone.push_back(k);
    }
    for (const TileKey& k : gone) {
        if (const auto slot = view.tiles.tile_index(k.first, k.second)) {
            const vs::ColumnBits live = view.tiles.tiles[*slot].live;
            // The live columns are released while the record still exists, and from a copy of the
            // bits, because releasing changes the tile's own.
            vs::for_each_bit(live, [&](std::uint32_t c) {
                vs::surface_disown_column(view.surface, view.cells, view.tiles, *slot, k.first, k.second, c);
            });
        }
        view.surface.ownership.erase(k);
    }
    for (const TileKey& k : columns) {
        if (view.surface.ownership.contains(k)) continue;
        const auto* table = table_of(world, k);
        if (table != nullptr && lake_or_river(*table)) {
            view.surface.ownership[k] =
                vs::TileOwnership::create(vs::TileLakeRecord::build(generator, k.first, k.second, *table), *table);
        } else {
            // The null entry marks the column as examined: its table is not searched again while
            // the column keeps a chunk, and the own pass leaves it alone.
            view.surface.ownership[k] = nullptr;
        }
    }
    age_settled_marks(view.upkeep, view.surface, view.tiles, view.cells);
    own_pass_from_cursor(view.cells, view.tiles, view.surface, world);

    std::uint64_t live = 0;
    for (std::uint32_t slot = 0; slot < view.tiles.tiles.size(); ++slot) {
        const vs::SurfaceTile& t = view.tiles.tiles[slot];
        const TileKey k{t.tile_x, t.tile_z};
        // The index test passes over slots that the tile index no longer maps to.
        if (live_count(t) != 0 && view.tiles.tile_index(k.first, k.second) == slot && far_tile(regions, level_of, k)) {
            for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
                if (view.cells.chunks.contains({k.first, y, k.second})) {
                    vs::surface_disown_chunk(view.surface, view.cells, view.tiles, {k.first, y, k.second});
                }
            }
        }
        // Counted after the release above, so columns just given back do not enter the maximum.
        live += live_count(view.tiles.tiles[slot]);
    }
    view.upkeep.live_column_max = std::max(view.upkeep.live_column_max, live);

    for (std::uint32_t slot = 0; slot < view.tiles.tiles.size(); ++slot) {
        const vs::SurfaceTile& t = view.tiles.tiles[slot];
        const bool empty = std::all_of(t.live.begin(), t.live.end(), [](std::uint32_t w) { return w == 0; }) &&
                           std::all_of(t.ghost.begin(), t.ghost.end(), [](std::uint32_t w) { return w == 0; });
        if (!empty || view.tiles.steps[slot].awake != 0 || view.tiles.tile_index(t.tile_x, t.tile_z) != slot) continue;
        bool has_chunk = false;
        for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
            has_chunk = has_chunk || view.cells.chunks.contains({t.tile_x, y, t.tile_z});
        }
        // A tile goes only when it has no live or ghost column, is asleep and has no fluid chunk
        // at any height; one with a chunk is kept even when empty.
        if (!has_chunk) view.tiles.remove_tile(slot);
    }
}

}  // namespace server::fluids
