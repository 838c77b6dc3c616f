/*
 * Decides which columns of a tile the surface may own and moves them between the cells and the
 * surface tiles. The water table and an optional lake record give each tile a fixed set of
 * candidate columns; a measurement of the cells then tells whether a candidate can be claimed now.
 * One entry point claims all it can at once, while the budgeted pass walks the candidates over
 * several calls, waits for repeated good measurements and also releases owned columns. The pass
 * first collects its decisions and then applies them, since claims and releases change the tiles
 * it reads. A tile counts as settled after a full pass that found nothing to do.
 */
#include "voxel_core/fluid/surface/own.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "voxel_core/fluid/surface/head.hpp"
#include "voxel_core/worldgen/reach.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::fluid::surface {

namespace {

using worldgen::WaterKind;

// The low four bits must be non-zero for there to be a current at all; the high four are its
// direction in sixteenths of a circle. `turn` rotates the wanted direction to 0, and the test
// accepts less than a quarter turn either way. With turn 8, direction 7 gives e = 15, which is 1
// away from 0 and passes; direction 4 gives 12, which is 4 away and fails.
bool points_at(std::uint8_t current, std::uint32_t turn) {
    if ((current & 0x0Fu) == 0) return false;
    const std::uint32_t e = ((current >> 4) + turn) % 16;
    return std::min(e, 16 - e) < 4;
}

bool has_kind(const worldgen::WaterTable& table, WaterKind kind) {
    for (std::uint32_t c = 0; c < TILE_COLUMNS; ++c) {
        if (table.kind_at(c) == kind) return true;
    }
    return false;
}

bool has_lake_or_river(const worldgen::WaterTable& table) {
    return has_kind(table, WaterKind::Lake) || has_kind(table, WaterKind::River);
}

}  // namespace

// Without a lake record, lake and river columns are both plain generated water. With one, lakes
// carry their ground height, dry columns near a lake become shore, and rivers need the neighbour
// test below. `TileOwnership::create` builds the candidate bits from this result, and the pass
// checks that a candidate still has an owner, so the answer must depend on nothing but the record
// and the table.
std::optional<ColumnOwner> column_owner(const TileLakeRecord* lake, const worldgen::WaterTable& table, std::uint32_t c) {
    fluid_check(c < TILE_COLUMNS, "a column of the tile");
    const WaterKind kind = table.kind_at(c);
    const std::int16_t level = table.level[c];
    if (lake == nullptr) {
        if (kind == WaterKind::Lake || kind == WaterKind::River) return ColumnOwner{OwnerClass::Generated, 0, level};
        return std::nullopt;
    }
    switch (kind) {
        case WaterKind::None:
            if (lake->shore[c] == NO_FLOOR) return std::nullopt;
            return ColumnOwner{OwnerClass::Shore, 0, lake->shore[c]};
        case WaterKind::Sea: return std::nullopt;
        case WaterKind::Lake: return ColumnOwner{OwnerClass::Lake, (*lake->ground)[c], level};
        case WaterKind::River: break;
    }
    // A river column that a lake's outflow runs into stays with the cells.
    const std::uint32_t x = c & (CHUNK_SIZE - 1);
    const std::uint32_t z = c >> CHUNK_SHIFT;
    const auto lake_towards = [&](std::uint32_t n, std::uint32_t turn) {
        return table.kind_at(n) == WaterKind::Lake && points_at(table.current[n], turn);
    };
    // Each turn matches the side the neighbour lies on: direction 0 runs towards +x, 4 towards +z,
    // 8 towards -x and 12 towards -z. The bounds keep the lookups inside the tile, so a lake
    // across the tile's border has no say here.
    if ((x > 0 && lake_towards(c - 1, 0)) || (x < CHUNK_SIZE - 1 && lake_towards(c + 1, 8)) ||
        (z > 0 && lake_towards(c - CHUNK_SIZE, 12)) || (z < CHUNK_SIZE - 1 && lake_towards(c + CHUNK_SIZE, 4))) {
        return std::nullopt;
    }
    return ColumnOwner{OwnerClass::Generated, 0, level};
}

std::unique_ptr<std::array<std::pair<std::int32_t, std::int32_t>, TILE_COLUMNS>> lake_flow_field(
    const LakeGenerator& generator, std::int32_t tile_x, std::int32_t tile_z) {
    using worldgen::WorldgenKind;
    auto flows = std::make_unique<std::array<std::pair<std::int32_t, std::int32_t>, TILE_COLUMNS>>();
    const bool reaches = generator.kind == WorldgenKind::TerrainV4 || generator.kind == WorldgenKind::TerrainV5;
    // For the other generator kinds the field stays all zero, because `make_unique`
    // value-initialises the array.
    if (!reaches && generator.kind != WorldgenKind::FlatRiver) return flows;
    // The stream function at the tile's 33 x 33 column corners.
    constexpr std::int32_t N = CHUNK_SIZE + 1;
    std::vector<std::int32_t> psi(static_cast<std::size_t>(N * N));
    std::optional<worldgen::WaterColumnCache> cache;
    if (reaches) cache.emplace(generator.seed, generator.kind);
    for (std::int32_t j = 0; j < N; ++j) {
        const std::int32_t z = chunk_origin(tile_z) + j;
        for (std::int32_t i = 0; i < N; ++i) {
            std::int32_t v = 0;
            if (reaches) {
                v = worldgen::reach_psi(*cache, chunk_origin(tile_x) + i, z);
            } else {
                // The mask finds the nearest multiple of 128 but also drops the top eight bits of
                // a negative z; multiplying by 768 = 3 * 256 in 32-bit unsigned arithmetic wraps
                // that loss away. The result is a ramp that repeats every 128 columns: z = -4
                // gives 6912, z = 0 gives 3840, and z = 5 gives 0.
                v = std::clamp(static_cast<std::int32_t>(static_cast<std::uint32_t>(((z + 64) & 0xFFFF80) - z) * 768u + 3840u),
                               0, 6912);
            }
            psi[static_cast<std::size_t>(j * N + i)] = v;
        }
    }
    const auto g = [&](std::int32_t i, std::int32_t j) { return psi[static_cast<std::size_t>(j * N + i)]; };
    for (std::int32_t cz = 0; cz < CHUNK_SIZE; ++cz) {
        for (std::int32_t cx = 0; cx < CHUNK_SIZE; ++cx) {
            const std::int32_t corner = g(cx + 1, cz + 1);
            // Each flow is the difference of psi between the two corners of a column edge, the +x
            // edge first and the +z edge second. On the flat river's ramp a column at z = 0 gets
            // 3072 - 3840 = -768 across its +x edge and 0 across its +z edge, as psi does not vary
            // with x there.
            const std::uint32_t column = column_index(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cz));
            (*flows)[column] = {corner - g(cx + 1, cz), corner - g(cx, cz + 1)};
        }
    }
    return flows;
}

std::optional<TileLakeRecord> TileLakeRecord::build(std::optional<LakeGenerator> generator, std::int32_t tile_x,
                                                    std::int32_t tile_z, const worldgen::WaterTable& table) {
    if (!generator || !has_kind(table, WaterKind::Lake)) return std::nullopt;
    TileLakeRecord record;
    for (std::int32_t c = 0; c < static_cast<std::int32_t>(TILE_COLUMNS); ++c) {
        std::int16_t shore = NO_FLOOR;
        if (table.kind_at(static_cast<std::size_t>(c)) == WaterKind::None) {
            const std::int32_t x = local_coord_of(c);
            const std::int32_t z = c >> CHUNK_SHIFT;
            // A dry column takes the highest level among the lake columns in the 5 x 5 square
            // around it. Neighbours outside the tile are skipped, so a lake in the next tile makes
            // no shore here.
            for (std::int32_t dx = -2; dx <= 2; ++dx) {
                for (std::int32_t dz = -2; dz <= 2; ++dz) {
                    const std::int32_t nx = x + dx;
                    const std::int32_t nz = z + dz;
                    if (nx < 0 || nx >= CHUNK_SIZE || nz < 0 || nz >= CHUNK_SIZE) continue;
                    const std::size_t n = column_index(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(nz));
                    if (table.kind_at(n) == WaterKind::Lake) shore = std::max(shore, table.level[n]);
                }
            }
        }
        record.shore[static_cast<std::size_t>(c)] = shore;
    }
    record.ground = std::make_unique<std::array<std::int16_t, TILE_COLUMNS>>();
    const auto heights = worldgen::chunk_column_heights(generator->seed, generator->kind, tile_x, tile_z);
    std::copy_n(heights.begin(), TILE_COLUMNS, record.ground->begin());
    record.flows = lake_flow_field(*generator, tile_x, tile_z);
    return record;
}

std::unique_ptr<TileOwnership> TileOwnership::create(std::optional<TileLakeRecord> lake, const worldgen::WaterTable& table) {
    auto own = std::make_unique<TileOwnership>();
    own->floor_memo.fill(NO_FLOOR);
    // All bits set, so the first pass that meets an owned column checks its walls.
    own->recheck.fill(~0u);
    own->lake = std::move(lake);
    const TileLakeRecord* l = own->lake ? &*own->lake : nullptr;
    for (std::uint32_t c = 0; c < TILE_COLUMNS; ++c) {
        if (column_owner(l, table, c)) set_bit(own->candidates, c);
    }
    return own;
}

// Bit k tells that layer k has a chunk and bit 8 + k that it is sealed, which keeps the two groups
// apart for up to eight layers. Layers 0 and 2 present with layer 2 sealed give 1 + 4 + 1024 =
// 1029. Changes to the cells inside a chunk do not show in it.
std::uint32_t chunk_signature(const TileChunks& view) {
    std::uint32_t s = 0;
    for (std::size_t k = 0; k < COLUMN_LAYERS; ++k) {
        if (view.layers[k] == nullptr) continue;
        s |= 1u << k;
        if (view.layers[k]->sealed != 0) s |= 1u << (8 + k);
    }
    return s;
}

// The stored flag holds only for the chunks it was computed with: once a chunk appears, goes or
// changes its seal, the signature differs and the tile needs scanning again.
bool tile_settled(SurfaceOwnState& state, FluidWorld& world, std::int32_t tile_x, std::int32_t tile_z) {
    const TileOwnership* own = state.record({tile_x, tile_z});
    if (own == nullptr || own->settled == 0) return false;
    return chunk_signature(column_chunks_keyed(world, tile_x, tile_z)) == own->signature;
}

namespace {

std::optional<RiverColumn> lake_target(const TileOwnership& own, const worldgen::WaterTable& table, std::uint32_t c) {
    if (!own.lake || table.kind_at(c) != WaterKind::Lake) return std::nullopt;
    const auto flow = own.lake->flows ? (*own.lake->flows)[c] : std::pair<std::int32_t, std::int32_t>{0, 0};
    // The target is the top of the cell at the table's level, in 4096ths: level 12 gives 53248 =
    // 13 * 4096. A missing flow field counts as no flow.
    return RiverColumn{flow.first, flow.second, static_cast<std::int32_t>(table.level[c]) * 4096 + 4096};
}

ColumnMeasure measure_for(const TileChunks& view, const ColumnOwner& o, std::int32_t x, std::int32_t z,
                          std::int16_t& memo) {
    const bool free = o.owner == OwnerClass::Lake;
    return surface_column_measure(view, x, z, o.level, memo, free ? MEASURE_FREE : 0, free ? o.ground : 0);
}

std::int32_t world_x(std::int32_t tile_x, std::uint32_t c) { return chunk_origin(tile_x) + static_cast<std::int32_t>(c & (CHUNK_SIZE - 1)); }
std::int32_t world_z(std::int32_t tile_z, std::uint32_t c) { return chunk_origin(tile_z) + static_cast<std::int32_t>(c >> CHUNK_SHIFT); }

bool wall_cell(const FluidChunk* ch, std::uint32_t cell) { return ch != nullptr && ch->walls.wall(cell); }

// The owned column's cells are still closed in by walls and present, unsealed chunks.
bool enclosed(const TileChunks& view, std::int32_t x, std::int32_t z, std::int32_t f, std::int32_t t) {
    const FluidChunk* floor = view.at_y(f);
    if (floor == nullptr || floor->sealed != 0 || !wall_cell(floor, column_cell(x, f, z))) return false;
    for (std::int32_t layer = chunk_coord_of(f + 1); layer <= chunk_coord_of(t - 1); ++layer) {
        const FluidChunk* ch = view.at_y(chunk_origin(layer));
        if (ch == nullptr || ch->sealed != 0) return false;
    }
    // A ceiling more than 64 cells above the floor is not checked, and neither is one in a layer
    // without a chunk; a ceiling in a loaded chunk has to be a wall in an unsealed one.
    if (t - f <= 64) {
        const FluidChunk* ceiling = view.at_y(t);
        if (ceiling != nullptr && (ceiling->sealed != 0 || !wall_cell(ceiling, column_cell(x, t, z)))) return false;
    }
    return true;
}

// Shifting drops the bits below the start, so from 37 with bit 40 set the word shows bit 3 and the
// result is 37 + 3 = 40. An empty word moves on to the next multiple of 32. Zero is tested first
// because `__builtin_ctz` is undefined for it.
std::uint32_t next_candidate(const ColumnBits& bits, std::uint64_t from) {
    for (std::uint64_t c = from; c < TILE_COLUMNS;) {
        const std::uint32_t word = bits[c >> 5] >> (c & 31u);
        if (word != 0) return static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(__builtin_ctz(word));
        c = (c | 31u) + 1;
    }
    return TILE_COLUMNS;
}

}  // namespace

void surface_own_scan_tile(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, std::int32_t tile_x,
                           std::int32_t tile_z, const worldgen::WaterTable& table, std::optional<LakeGenerator> generator) {
    if (!has_lake_or_river(table)) return;
    auto& slot_value = state.ownership[{tile_x, tile_z}];
    if (!slot_value) slot_value = TileOwnership::create(TileLakeRecord::build(generator, tile_x, tile_z, table), table);
    const auto slot = tiles.tile_index(tile_x, tile_z);
    const TileChunks view = column_chunks_keyed(world, tile_x, tile_z);
    for (std::uint32_t c = 0; c < TILE_COLUMNS; ++c) {
        TileOwnership& own = *state.ownership.at({tile_x, tile_z});
        const auto o = column_owner(own.lake ? &*own.lake : nullptr, table, c);
        if (!o) continue;
        if (slot && (tiles.tiles[*slot].is_live(c) || tiles.tiles[*slot].is_ghost(c))) continue;
        // The memo is updated in the record itself here, and one successful measurement is enough
        // to claim; the budgeted pass works on a copy and counts scans first.
        const ColumnMeasure m = measure_for(view, *o, world_x(tile_x, c), world_z(tile_z, c), own.floor_memo[c]);
        if (m.found) surface_claim_column(state, world, tiles, tile_x, tile_z, c, m.floor, m.ceiling, lake_target(own, table, c));
    }
}

// Resumes at column `start` and returns the next column with the budget used so far, so a caller
// can spread one tile over several calls or one budget over several tiles. The budget counts the
// candidates visited, not the columns skipped between them.
std::pair<std::uint64_t, std::uint64_t> surface_own_pass(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles,
                                                         std::int32_t tile_x, std::int32_t tile_z,
                                                         const worldgen::WaterTable& table, std::uint64_t start,
                                                         std::uint64_t budget_used) {
    std::vector<OwnScanEntry> work = std::move(state.scan);
    work.clear();
    const TileChunks view = column_chunks_keyed(world, tile_x, tile_z);
    const auto slot = tiles.tile_index(tile_x, tile_z);
    TileOwnership* own = state.record({tile_x, tile_z});
    fluid_check(own != nullptr, "a scanned tile has candidates");
    const std::uint32_t signature = chunk_signature(view);
    // `quiet` gathers the outcome over all the calls of one pass: it is set at column 0 and can
    // only be lost after that, also when the chunks change midway, since the columns already
    // visited were judged against the old ones.
    if (start == 0) {
        own->quiet = 1;
    } else if (signature != own->signature) {
        own->quiet = 0;
    }
    ColumnBits recheck = own->recheck;
    if (signature != own->signature) recheck.fill(~0u);
    own->signature = signature;
    const TileLakeRecord* lake = own->lake ? &*own->lake : nullptr;
    std::uint64_t p = start;
    std::uint64_t b = budget_used;
    bool all_quiet = true;
    while (p < TILE_COLUMNS && b < OWN_PASS_BUDGET) {
        p = next_candidate(own->candidates, p);
        if (p >= TILE_COLUMNS) break;
        const auto c = static_cast<std::uint32_t>(p);
        ++b;
        ++p;
        const std::int32_t x = world_x(tile_x, c);
        const std::int32_t z = world_z(tile_z, c);
        const SurfaceTile* tile = slot ? &tiles.tiles[*slot] : nullptr;
        if (tile != nullptr && tile->is_live(c) && !tile->is_ghost(c)) {
            const bool check = bit_of(recheck, c);
            clear_bit(recheck, c);
            const std::int32_t f = (*tile->floor)[c];
            const std::int32_t t = (*tile->ceiling)[c];
            // The walls are checked only where the recheck bit was set, while the fill limit is
            // tested on each visit. It is the same limit the mirror pass uses for full columns.
            const bool release = (check && !enclosed(view, x, z, f, t)) || (*tile->head)[c] >= t * 4096 - 4096;
            if (release) {
                work.push_back({c, OwnAction::Release, NO_FLOOR, f, t});
                all_quiet = false;
            }
            continue;
        }
        const auto o = column_owner(lake, table, c);
        fluid_check(o.has_value(), "a candidate column");
        if (tile != nullptr && tile->is_ghost(c)) continue;
        std::int16_t memo = own->floor_memo[c];
        const ColumnMeasure m = measure_for(view, *o, x, z, memo);
        if (m.found) {
            work.push_back({c, OwnAction::Still, memo, m.floor, m.ceiling});
            all_quiet = false;
        } else if (memo != own->floor_memo[c] || own->stable_scans[c] != 0) {
            work.push_back({c, OwnAction::Memo, memo, 0, 0});
            all_quiet = false;
        }
    }
    // Bits of owned columns the budget did not reach stay set for a later call. That matters after
    // a signature change, as the new signature is already stored and will not set them again.
    own->recheck = recheck;
    if (!all_quiet) own->quiet = 0;
    for (const OwnScanEntry& e : work) {
        const auto c = static_cast<std::uint32_t>(e.column);
        TileOwnership& rec = *state.record({tile_x, tile_z});
        switch (e.action) {
            case OwnAction::Release:
                fluid_check(slot.has_value(), "an owned column's tile");
                surface_disown_column(state, world, tiles, *slot, tile_x, tile_z, c);
                break;
            case OwnAction::Memo:
                rec.floor_memo[c] = e.floor_memo;
                rec.stable_scans[c] = 0;
                break;
            case OwnAction::Still:
                rec.floor_memo[c] = e.floor_memo;
                // Capped at 255 so that the byte does not wrap to 0 and lose the count.
                rec.stable_scans[c] = static_cast<std::uint8_t>(std::min(rec.stable_scans[c] + 1, 255));
                if (rec.stable_scans[c] >= CLAIM_SCANS) {
                    surface_claim_column(state, world, tiles, tile_x, tile_z, c, e.floor, e.ceiling, lake_target(rec, table, c));
                }
                break;
        }
    }
    if (p >= TILE_COLUMNS) {
        p = TILE_COLUMNS;
        TileOwnership& rec = *state.record({tile_x, tile_z});
        // Settling takes a surface tile and a whole pass without a single entry; a claim made just
        // above has cleared `quiet` again.
        rec.settled = tiles.tile_index(tile_x, tile_z).has_value() && rec.quiet != 0 ? 1 : 0;
    }
    state.scan = std::move(work);
    return {p, b};
}

TileOwnership& surface_claim_column(SurfaceOwnState& state, FluidWorld& world, SurfaceTiles& tiles, std::int32_t tile_x,
                                    std::int32_t tile_z, std::uint32_t c, std::int32_t floor, std::int32_t ceiling,
                                    std::optional<RiverColumn> lake_target) {
    const TileChunks view = column_chunks_keyed(world, tile_x, tile_z);
    const auto [m, drained] =
        surface_column_write(state.lists, view, world_x(tile_x, c), world_z(tile_z, c), floor, ceiling, 0, 0, true, false, 0);
    (void)drained;
    // The cells handed over by the write are woken at once and the list emptied, because the
    // mirror pass appends to the same list and would wake them a second time.
    for (const BlockPos p : state.lists.released_cells) {
        wake_cell_and_neighbours(world, p);
        world.wake_spill_sources(p);
    }
    state.lists.released_cells.clear();
    const std::uint32_t slot = tiles.tile_or_insert(tile_x, tile_z);
    const auto mass = static_cast<std::int32_t>(m);
    tiles.set_live(slot, c, static_cast<std::int16_t>(floor), static_cast<std::int16_t>(ceiling), mass);
    tiles.reset_faces(slot, c);
    if (lake_target) tiles.set_river(slot, c, lake_target);
    TileOwnership* own = state.record({tile_x, tile_z});
    fluid_check(own != nullptr, "ownership state of a tile with candidates");
    // Equal to the live mass, so the mirror pass sees the column as unchanged until its water
    // moves.
    own->written_mass[c] = mass;
    own->stable_scans[c] = 0;
    own->settled = 0;
    own->quiet = 0;
    ++state.claims;
    return *own;
}

}  // namespace voxel_core::fluid::surface
