/*
 * Builds the generated water of a chunk column as a table with one level, kind and current per
 * column, then cuts that table into the water cells of single chunks. Rivers and lakes enter the
 * table first and the sea fills what is left; river columns also get a piece number, assigned once
 * they are all known. water_cells_from_table clips the table to one chunk and renumbers the lakes
 * and pieces that appear there. The lookups at the end read a stored table and record through
 * FluidWaterView to find the river at a block and whether its reach is live.
 */
#include "voxel_core/worldgen/water.hpp"

#include <algorithm>
#include <atomic>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/water_frame.hpp"
#include "voxel_core/worldgen/invariant.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/plan.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"
#include "voxel_core/worldgen/valley.hpp"

namespace voxel_core::worldgen {
namespace {

// Keeps a piece number within 16 bits: the largest along distance below 2^21 is 2097151, and
// divided by 32 that is 65535.
constexpr std::int64_t ALONG_LIMIT = std::int64_t{1} << 21;

std::atomic<std::uint64_t> g_lakes_over_limit{0};

// Slots follow the order in which columns first meet a lake, and the slot goes into the column's
// kind byte. Existing entries must therefore keep their place; new ones are only appended.
std::size_t lake_slot_of(std::vector<LakeId>& lakes, const LakeId& id) {
    const auto it = std::find(lakes.begin(), lakes.end(), id);
    if (it != lakes.end()) return static_cast<std::size_t>(it - lakes.begin());
    lakes.push_back(id);
    return lakes.size() - 1;
}

// Has to run after rivers and lakes are placed, because it takes only columns that still have no
// kind. A river bed below 62 thus keeps its own level and piece.
void sea_fill(WaterTable& t, const ColumnHeights& heights) {
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        if (heights[i] <= 61 && t.kind_at(i) == WaterKind::None) {
            t.level[i] = 62;
            t.kind[i] = static_cast<std::uint8_t>(WaterKind::Sea);
        }
    }
}

}  // namespace

base::json::Value reach_id_to_json(const ReachId& id) {
    base::json::Value v = base::json::Value::object();
    v.set("a", base::json::Array{base::json::Value(id.ax), base::json::Value(id.az)});
    v.set("piece", base::json::Value(id.piece));
    return v;
}

base::Result<ReachId> reach_id_from_json(const base::json::Value& v) {
    const auto a = base::json::get_array(v, "/a");
    if (!a) return std::unexpected(a.error());
    // Only the first two elements are read below, so without this check a longer array would pass
    // unnoticed.
    if ((*a)->size() != 2) return base::fail(base::ErrorKind::Corrupt, "/a: expected two numbers");
    const auto ax = base::json::get_int<std::int32_t>(v, "/a/0");
    if (!ax) return std::unexpected(ax.error());
    const auto az = base::json::get_int<std::int32_t>(v, "/a/1");
    if (!az) return std::unexpected(az.error());
    const auto piece = base::json::get_int<std::uint16_t>(v, "/piece");
    if (!piece) return std::unexpected(piece.error());
    return ReachId{*ax, *az, *piece};
}

// piece_of stores the index into pieces plus one, which leaves 0 free to mean that the column has
// no piece.
std::optional<ReachId> WaterTable::piece_at(std::size_t col) const {
    if (!piece_of || (*piece_of)[col] == 0) return std::nullopt;
    return pieces[(*piece_of)[col] - 1U];
}

// Judges by kind alone; level and current play no part.
bool WaterTable::empty() const {
    return std::all_of(kind.begin(), kind.end(), [](std::uint8_t k) { return k == 0; });
}

// Numbers the pieces by sorted id, so the numbering does not depend on the order of the river
// columns. With ids B, A, B the list becomes A, B and the columns get 2, 1, 2. Without river
// columns piece_of is left unset, which lets lookups stop early.
void collect_pieces(WaterTable& table, const std::vector<RiverColumnPiece>& river_columns) {
    if (river_columns.empty()) {
        table.pieces.clear();
        table.piece_of.reset();
        return;
    }
    std::vector<ReachId> ids;
    ids.reserve(river_columns.size());
    for (const RiverColumnPiece& r : river_columns) ids.push_back(r.id);
    std::stable_sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::array<std::uint8_t, CHUNK_COLUMNS> piece_of{};
    for (const RiverColumnPiece& r : river_columns) {
        const auto it = std::lower_bound(ids.begin(), ids.end(), r.id);
        check_invariant(it != ids.end() && *it == r.id, "collected");
        const auto p = static_cast<std::size_t>(it - ids.begin());
        // The stored byte is p + 1, so index 254 is the last one that fits; one more would wrap to
        // 0 and read as no piece.
        check_invariant(p <= MAX_TABLE_PIECES - 1, "≤ 255 pieces in a chunk column");
        piece_of[r.col] = static_cast<std::uint8_t>(p + 1);
    }
    table.pieces = std::move(ids);
    table.piece_of = piece_of;
}

// Lays out a fixed test pattern by formula, with no seed or heights: sea at negative x, one round
// lake, and eight straight rivers that run along x. Returns nothing for a chunk column that none
// of them touches.
std::optional<WaterTable> flat_river_table(std::int32_t cx, std::int32_t cz) {
    WaterTable t;
    std::vector<RiverColumnPiece> rivers;
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        const std::int64_t x = CHUNK_SIZE * static_cast<std::int64_t>(cx) + static_cast<std::int64_t>(i % CHUNK_SIZE);
        const std::int64_t z = CHUNK_SIZE * static_cast<std::int64_t>(cz) + static_cast<std::int64_t>(i / CHUNK_SIZE);
        if (cx < 0) {
            t.level[i] = 62;
            t.kind[i] = static_cast<std::uint8_t>(WaterKind::Sea);
            continue;
        }
        // 577 is 24 * 24 + 1, so the lake holds the columns up to exactly 24 blocks from (128,
        // 64).
        if ((x - 128) * (x - 128) + (z - 64) * (z - 64) < 577) {
            t.level[i] = 71;
            t.kind[i] = lake_kind_byte(lake_slot_of(t.lakes, {0, 0}));
            continue;
        }
        // Adding 4 centres each strip on a multiple of 128: the remainders 0 to 8 cover z from
        // 128k - 4 to 128k + 4, nine columns, and k from 0 to 7 gives the eight rivers. The floor
        // forms keep this right for negative z.
        const std::int64_t w = z + 4;
        const std::int64_t k = base::floor_div<std::int64_t>(w, 128);
        if (cx <= 31 && base::floor_mod<std::int64_t>(w, 128) <= 8 && k >= 0 && k <= 7) {
            t.level[i] = static_cast<std::int16_t>(62 + cx / 4);
            t.current[i] = FLAT_RIVER_CURRENT;
            t.kind[i] = static_cast<std::uint8_t>(WaterKind::River);
            // Pieces count from the high end at x = 1023 down toward the sea. In chunk cx = 5, x
            // runs from 160 to 191, so the whole strip gets piece 26, at level 62 + 5 / 4 = 63.
            rivers.push_back({static_cast<std::uint16_t>(i),
                              ReachId{static_cast<std::int32_t>(k), 0, static_cast<std::uint16_t>((1023 - x) / 32)}});
        }
    }
    collect_pieces(t, rivers);
    if (t.empty()) return std::nullopt;
    return t;
}

// Standing water is tried before rivers in each column, so a lake wins where both reach. Columns
// that neither floods keep kind None, ready for sea_fill.
WaterTable rivers_and_lakes_table(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz) {
    const std::int32_t x0 = chunk_origin(cx);
    const std::int32_t z0 = chunk_origin(cz);
    const auto segments = river_segments_near(v5, seed, x0, z0, x0 + CHUNK_SIZE - 1, z0 + CHUNK_SIZE - 1);
    // terrain-v5's ponds hold water like its lakes, listed after them.
    const auto lakes = v5::standing_water_near(v5 ? 1 : 0, seed, x0, z0, x0 + CHUNK_SIZE - 1, z0 + CHUNK_SIZE - 1);
    WaterTable t;
    std::vector<RiverColumnPiece> rivers;
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        const std::int32_t x = x0 + static_cast<std::int32_t>(i % CHUNK_SIZE);
        const std::int32_t z = z0 + static_cast<std::int32_t>(i / CHUNK_SIZE);
        bool done = false;
        for (const LakeSite& lake : lakes) {
            const std::int64_t d2 = lake_distance_sq(lake, x, z);
            const std::int64_t r = lake.radius;
            if (d2 <= r * r) {
                t.kind[i] = lake_kind_byte(lake_slot_of(t.lakes, {lake.cell_x, lake.cell_z}));
                t.level[i] = lake.level;
                done = true;
                break;
            }
            // A column within 8 blocks outside a lake's rim ends the search, so lakes later in the
            // list cannot flood it. done stays false, which means a river still can. With radius
            // 10, a d2 up to 100 is lake and up to 324 is this ring.
            if (d2 <= (r + 8) * (r + 8)) break;
        }
        if (done || segments.empty()) continue;
        const RiverColumn rc = river_column_at(segments, x, z);
        if (rc.water == RiverWater::None) continue;
        // A river mouth that has become sea takes no piece and no current, so it looks like the
        // columns sea_fill adds and has no reach.
        if (rc.water == RiverWater::Sea) {
            t.level[i] = 62;
            t.kind[i] = static_cast<std::uint8_t>(WaterKind::Sea);
            continue;
        }
        check_invariant(rc.along >= 0 && rc.along < ALONG_LIMIT, "0 ≤ along < 2 Mm");
        t.level[i] = static_cast<std::int16_t>(rc.water_level);
        t.current[i] = rc.in_style;
        t.kind[i] = static_cast<std::uint8_t>(WaterKind::River);
        rivers.push_back({static_cast<std::uint16_t>(i),
                          ReachId{rc.in_cell_x, rc.in_cell_z, static_cast<std::uint16_t>(rc.along / 32)}});
    }
    collect_pieces(t, rivers);
    return t;
}

// A returned table has at least one water column, since an empty one becomes nullopt. The heights
// matter only to the kinds with a sea fill; FlatRiver ignores them.
std::optional<WaterTable> generated_water_table(std::uint64_t seed, WorldgenKind kind, std::int32_t cx,
                                                std::int32_t cz, const ColumnHeights& heights) {
    std::optional<WaterTable> out;
    switch (kind) {
        case WorldgenKind::TerrainV1:
        case WorldgenKind::TerrainV2:
        case WorldgenKind::Flat: return std::nullopt;
        case WorldgenKind::TerrainV3:
        case WorldgenKind::FlatCoast: {
            WaterTable t;
            for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
                if (heights[i] < 62) {
                    t.level[i] = 62;
                    t.kind[i] = static_cast<std::uint8_t>(WaterKind::Sea);
                }
            }
            out = std::move(t);
            break;
        }
        case WorldgenKind::FlatRiver: return flat_river_table(cx, cz);
        case WorldgenKind::TerrainV4:
        case WorldgenKind::TerrainV5: {
            WaterTable t = rivers_and_lakes_table(kind == WorldgenKind::TerrainV5, seed, cx, cz);
            sea_fill(t, heights);
            out = std::move(t);
            break;
        }
    }
    if (!out || out->empty()) return std::nullopt;
    return out;
}

// Relaxed order is enough because the counter guards no other data.
std::uint64_t water_cells_lakes_over_limit() { return g_lakes_over_limit.load(std::memory_order_relaxed); }

// Clips each column's water, from the block above ground up to its level, to the 32 layers of
// chunk cy and stores the ends as in-chunk y. With ground 58, level 62 and cy = 1, lo = 59 and hi
// = 62 become bottom 27 and top 30. Returns nothing when no column has water in this chunk.
std::optional<ChunkWater> water_cells_from_table(const std::optional<WaterTable>& table, const ColumnHeights& heights,
                                                 std::int32_t cy) {
    if (!table) return std::nullopt;
    const WaterTable& t = *table;
    const std::int64_t y0 = CHUNK_SIZE * static_cast<std::int64_t>(cy);
    const std::int64_t y1 = y0 + CHUNK_SIZE - 1;
    const std::int32_t sea_top = generated_water_default_top(bounded_layer(cy));
    GeneratedWater w;
    w.cy = cy;
    w.bottom.fill(NO_WATER_BOTTOM);
    ColumnBytes top{}, current{}, lake_slot{}, piece_slot{}, above{};
    std::array<bool, MAX_CHUNK_LAKES> lake_used{};
    std::array<bool, MAX_TABLE_PIECES> piece_used{};
    bool any_wet = false;
    bool over_limit = false;
    bool all_sea = true;
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        const std::int64_t lo = std::max<std::int64_t>(static_cast<std::int64_t>(heights[i]) + 1, y0);
        const std::int64_t hi = std::min<std::int64_t>(t.level[i], y1);
        // Also drops columns without water, whose level of -32768 puts hi below lo.
        if (lo > hi) continue;
        const std::uint8_t kb = t.kind[i];
        if (water_kind_of(kb) == WaterKind::Lake) {
            const std::size_t j = lake_number(kb);
            // The test comes before any_wet is set, so a chunk wet only through such a lake yields
            // no record.
            if (j >= MAX_CHUNK_LAKES) {
                over_limit = true;
                continue;
            }
            lake_used[j] = true;
            lake_slot[i] = static_cast<std::uint8_t>(j + 1);
        }
        any_wet = true;
        // Only columns with water inside this chunk count, so a table with rivers can still give
        // an all-sea chunk lower or higher up.
        if (water_kind_of(kb) != WaterKind::Sea) all_sea = false;
        w.bottom[i] = static_cast<std::uint8_t>(lo - y0);
        top[i] = static_cast<std::uint8_t>(hi - y0);
        current[i] = t.current[i];
        if (t.piece_of && (*t.piece_of)[i] != 0) {
            const std::uint8_t n = (*t.piece_of)[i];
            piece_used[n - 1U] = true;
            piece_slot[i] = n;
            // Records how far the surface lies above this chunk's part of the column: 1 when it
            // ends here, more when water continues overhead, at most 255. Level 70 in chunk cy = 1
            // has hi = 63 and gives 8.
            above[i] = static_cast<std::uint8_t>(1 + std::min<std::int64_t>(t.level[i] - hi, 254));
        }
    }
    if (over_limit) g_lakes_over_limit.fetch_add(1, std::memory_order_relaxed);
    if (!any_wet) return std::nullopt;

    // Lakes are renumbered by id among those present here, so the record does not depend on the
    // table's slot order. If slots 0 and 1 hold (5, 0) and (2, 0), then (2, 0) becomes slot 1 and
    // (5, 0) slot 2. Entry 0 of the remap stays 0 for columns without a lake.
    std::vector<std::size_t> used_lakes;
    for (std::size_t j = 0; j < std::min(t.lakes.size(), MAX_CHUNK_LAKES); ++j)
        if (lake_used[j]) used_lakes.push_back(j);
    std::stable_sort(used_lakes.begin(), used_lakes.end(),
                     [&](std::size_t a, std::size_t b) { return t.lakes[a] < t.lakes[b]; });
    std::array<std::uint8_t, MAX_CHUNK_LAKES + 1> lake_remap{};
    for (std::size_t n = 0; n < used_lakes.size(); ++n) {
        lake_remap[used_lakes[n] + 1] = static_cast<std::uint8_t>(n + 1);
        w.lakes.push_back({t.lakes[used_lakes[n]], LAKE_LEVEL_UNLIMITED});
    }
    // collect_pieces already sorted the list, so skipping the unused entries is enough to keep it
    // in id order. Table pieces 3 and 7 become 1 and 2.
    std::array<std::uint8_t, MAX_TABLE_PIECES + 1> piece_remap{};
    for (std::size_t p = 0; p < std::min(t.pieces.size(), MAX_TABLE_PIECES); ++p) {
        if (!piece_used[p]) continue;
        w.pieces.push_back({t.pieces[p], 0});
        piece_remap[p + 1] = static_cast<std::uint8_t>(w.pieces.size());
    }
    // An array that holds nothing but its default is left out of the record. Readers must rebuild
    // the same default: column_top for top, and an above of 1 in water_level_at. A change to one
    // side needs the same change to the other.
    bool top_default = true, any_current = false, any_lake = false, any_piece = false, above_all_one = true;
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        lake_slot[i] = lake_remap[lake_slot[i]];
        piece_slot[i] = piece_remap[piece_slot[i]];
        const bool wet = w.bottom[i] != NO_WATER_BOTTOM;
        if (top[i] != (wet ? sea_top : 0)) top_default = false;
        any_current = any_current || current[i] != 0;
        any_lake = any_lake || lake_slot[i] != 0;
        if (piece_slot[i] != 0) {
            any_piece = true;
            above_all_one = above_all_one && above[i] == 1;
        }
    }
    if (!top_default) w.top = top;
    if (any_current) w.current = current;
    if (any_lake) w.lake_slot = lake_slot;
    if (any_piece) {
        w.piece_slot = piece_slot;
        if (!above_all_one) w.above = above;
    } else {
        w.pieces.clear();
    }
    return ChunkWater{std::move(w), all_sea};
}

namespace {
std::int32_t column_top(const GeneratedWater& r, std::size_t col) {
    if (r.top) return (*r.top)[col];
    if (r.bottom[col] == NO_WATER_BOTTOM) return 0;
    return generated_water_default_top(bounded_layer(r.cy));
}
}  // namespace

// Gives the surface as in-chunk y. A dry column gives 0, the same as a surface in the lowest
// layer, so callers need bottom to tell the two apart.
std::int32_t water_level_at(const GeneratedWater& r, std::int32_t cy, std::size_t col) {
    const std::int32_t base = column_top(r, col);
    if (r.lake_slot && (*r.lake_slot)[col] != 0) {
        const std::int64_t lake = r.lakes.at((*r.lake_slot)[col] - 1U).level;
        // A lake's level can only lower the stored top, and the result is negative once that level
        // falls below the chunk.
        return static_cast<std::int32_t>(std::min<std::int64_t>(lake - CHUNK_SIZE * static_cast<std::int64_t>(cy), base));
    }
    if (r.piece_slot && (*r.piece_slot)[col] != 0) {
        const std::int32_t above = r.above ? (*r.above)[col] : 1;
        const std::int32_t offset = r.pieces.at((*r.piece_slot)[col] - 1U).offset;
        // above restores the part of the surface cut off by the chunk before the offset is taken
        // away. With base 31 and above 8 the surface is at 38: an offset of 7 still fills the
        // chunk to 31, while 8 gives 30. The cap keeps a surface overhead at the top layer.
        return std::min(base + above - 1 - offset, CHUNK_SIZE - 1);
    }
    return base;
}

// The record and the table must belong to the same chunk column: the record says which cells are
// wet, the table how deep they lie.
GeneratedCell generated_water_cell(const GeneratedWater& r, const WaterTable& table, std::int32_t cy,
                                   std::uint32_t cell) {
    const std::size_t col = cell % CHUNK_COLUMNS;
    const std::int32_t y = static_cast<std::int32_t>((cell / CHUNK_COLUMNS) & 0xffU);
    // Columns of lakes beyond the slot limit kept the bottom value 32 and leave here, so the lake
    // lookup below may insist on a match.
    if (y < r.bottom[col] || y > column_top(r, col)) return {};
    std::int64_t g = table.level[col];
    if (table.kind_at(col) == WaterKind::Lake) {
        const std::size_t j = lake_number(table.kind[col]);
        check_invariant(j < table.lakes.size(), "the chunk's lake");
        // The search goes by id because the record's lake numbers differ from the table's.
        const auto it = std::find_if(r.lakes.begin(), r.lakes.end(),
                                     [&](const ChunkLake& l) { return l.id == table.lakes[j]; });
        check_invariant(it != r.lakes.end(), "the chunk's lake");
        g = std::min<std::int64_t>(g, it->level);
    }
    const std::int64_t wy = CHUNK_SIZE * static_cast<std::int64_t>(cy) + y;
    if (wy > g) return {};
    // Mass grows by 82 for each block under the surface: with g = 62, a cell at y = 62 has 4096
    // and one at y = 60 has 4260.
    return {true, static_cast<std::uint32_t>(4096 + 82 * (g - wy))};
}

ChunkKey chunk_key_of(std::int32_t x, std::int32_t y, std::int32_t z) {
    return {chunk_coord_of(x), chunk_coord_of(y), chunk_coord_of(z)};
}

// Uses y only to pick the chunk, so a block above the surface or in the bed still finds the river
// of its column. A nonzero override gives nothing, since the generated table no longer speaks for
// that chunk.
std::optional<GeneratedRiver> generated_river_at(const FluidWaterView& world, std::int32_t x, std::int32_t y,
                                                 std::int32_t z) {
    const ChunkKey key = chunk_key_of(x, y, z);
    if (world.cell_override_at(key) != 0) return std::nullopt;
    const auto entry = world.fluid_chunk_entry(key);
    if (!entry || !entry->table || !entry->table->piece_of) return std::nullopt;
    const WaterTable& t = *entry->table;
    const auto col = column_index(local_coord_of(x), local_coord_of(z));
    const auto piece = t.piece_at(col);
    if (!piece || t.kind_at(col) != WaterKind::River) return std::nullopt;
    return GeneratedRiver{x, z, *piece, t.level[col], world.cached_column_info(x, z)};
}

// Searches only the columns of the block's own chunk, so a closer river across the border is not
// found. Distance is horizontal, and a given id in only limits the search to that piece. The
// override state is not checked here; river_reach_live_at does so before it calls.
std::optional<NearestRiver> nearest_river_column(const FluidWaterView& world, std::int32_t x, std::int32_t y,
                                                 std::int32_t z, const std::optional<ReachId>& only) {
    const ChunkKey key = chunk_key_of(x, y, z);
    const auto entry = world.fluid_chunk_entry(key);
    if (!entry || !entry->table || !entry->table->piece_of) return std::nullopt;
    const WaterTable& t = *entry->table;
    const std::int32_t bx = local_coord_of(x);
    const std::int32_t bz = local_coord_of(z);
    std::optional<std::size_t> best;
    std::int64_t best_d = 0;
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        const auto piece = t.piece_at(i);
        if (!piece || t.kind_at(i) != WaterKind::River) continue;
        if (only && *piece != *only) continue;
        const std::int64_t dx = static_cast<std::int64_t>(i % CHUNK_SIZE) - bx;
        const std::int64_t dz = static_cast<std::int64_t>(i / CHUNK_SIZE) - bz;
        const std::int64_t d = dx * dx + dz * dz;
        // The strict comparison lets the first of equally near columns win, the one with the
        // smaller z and then the smaller x.
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    if (!best) return std::nullopt;
    return NearestRiver{*t.piece_at(*best), chunk_origin(key.x) + static_cast<std::int32_t>(*best % CHUNK_SIZE),
                        chunk_origin(key.z) + static_cast<std::int32_t>(*best / CHUNK_SIZE)};
}

// Prefers the reach of the block's own column and falls back to the nearest one in the chunk, so
// blocks beside a river are judged by that river. Without a reach the answer is false.
bool river_reach_live_at(const FluidWaterView& world, std::int32_t x, std::int32_t y, std::int32_t z) {
    const ChunkKey key = chunk_key_of(x, y, z);
    if (world.cell_override_at(key) != 0) return false;
    const auto entry = world.fluid_chunk_entry(key);
    if (!entry || !entry->table || entry->table->pieces.empty()) return false;
    std::optional<ReachId> id;
    if (const auto r = generated_river_at(world, x, y, z)) id = r->id;
    else if (const auto n = nearest_river_column(world, x, y, z, std::nullopt)) id = n->id;
    if (!id) return false;
    // An empty map means no reach has a status, so the lookup can be skipped. A reach with no
    // status counts as live, as do 0 and 1; from 2 upward it does not.
    if (world.reach_status_empty()) return true;
    const auto status = world.reach_status(*id);
    return !status || *status < 2;
}

}  // namespace voxel_core::worldgen
