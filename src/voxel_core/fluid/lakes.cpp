/*
 * Keeps each lake's water as a single mass and lets its surface level follow. A shape comes from
 * the world kind and a cell; per-chunk volume tables are built from that shape and the ground, and
 * registration sums them into the lake's own table, resuming a stored state if there is one.
 * Chunks then move between the lake's two table maps as their water turns into fluid cells and
 * back, and the sums must follow each move. The level step compares the mass with the sums and
 * queues any change for the world; it leaves the mass alone.
 */
#include "voxel_core/fluid/lakes.hpp"

#include <algorithm>
#include <limits>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"

namespace voxel_core::fluid {

namespace {

constexpr std::int64_t CELL_MASS = 4096;
// Added for each block a cell lies below the surface: two blocks down it holds 4096 + 2 * 82 =
// 4260.
constexpr std::int64_t DEPTH_MASS = 82;

std::int32_t chunk_of(std::int64_t block) { return static_cast<std::int32_t>(chunk_coord_of(block)); }

}  // namespace

bool LakeShape::holds_column(std::int32_t x, std::int32_t z) const {
    // The squares are taken in 64 bits because a far column's offset squared would overflow 32. A
    // column exactly at the radius belongs to the lake.
    const std::int64_t dx = std::int64_t{x} - centre_x;
    const std::int64_t dz = std::int64_t{z} - centre_z;
    return dx * dx + dz * dz <= std::int64_t{radius} * radius;
}

namespace {

// A generated disc as a basin; none for a level a basin cannot carry.
std::optional<LakeShape> shape_of(const worldgen::LakeSite& site) {
    // The rim is kept as an unsigned 16-bit height, so a negative level would wrap to a large one.
    if (site.level < 0 || site.depth < 0 || site.radius <= 0) return std::nullopt;
    return LakeShape{site.cell_x, site.cell_z,  site.centre_x, site.centre_z, site.radius,
                     static_cast<std::uint16_t>(site.level), site.depth};
}

std::optional<LakeShape> pit_basin(std::uint8_t flavour, std::uint64_t seed, std::int32_t x, std::int32_t z) {
    const auto site = worldgen::pit_lake_at(flavour, seed, x, z);
    return site ? shape_of(*site) : std::nullopt;
}

}  // namespace

std::optional<LakeShape> reservoir_pond_shape(std::uint64_t seed, worldgen::WorldgenKind kind, std::int32_t x,
                                              std::int32_t z) {
    namespace v5 = worldgen::v5;
    switch (kind) {
        case worldgen::WorldgenKind::FlatRiver:
            // Centre (128, 64), radius 24, rim at block 71, up to 5 blocks deep.
            if (x == 0 && z == 0) return LakeShape{0, 0, 128, 64, 24, 71, 5};
            return std::nullopt;
        case worldgen::WorldgenKind::TerrainV4:
            return pit_basin(0, seed, x, z);
        case worldgen::WorldgenKind::TerrainV5: {
            const auto id = v5::decode_water_id(x, z);
            if (!id) return std::nullopt;
            if (id->kind == v5::WaterIdKind::Lake) return pit_basin(1, seed, x, z);
            const auto pond = v5::pond_by_id(seed, x, z);
            // The pond counts only when its own cell is the one asked for; otherwise the kind of
            // the id decides below.
            if (pond && pond->cell_x == x && pond->cell_z == z) return shape_of(v5::as_lake_site(*pond));
            // A spring or side pond cell that is no pond may still be a pit lake's.
            if (id->kind != v5::WaterIdKind::BasinPond) return pit_basin(1, seed, x, z);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Worked column: with ground at 68 and the rim at 71, level 0 fills blocks 69 to 71 for 4260 +
// 4178 + 4096 = 12534, level 1 gives 8274, level 2 gives 4096 and deeper levels 0.
std::vector<std::int64_t> chunk_lake_volumes(const LakeShape& shape, ChunkPos chunk, const GroundOf& ground) {
    fluid_check(shape.depth >= 0, "a lake depth of 0 or more");
    std::vector<std::int64_t> table(static_cast<std::size_t>(shape.depth) + 1, 0);
    const std::int32_t bottom = chunk_origin(chunk.y);
    const std::int32_t top = bottom + CHUNK_SIZE - 1;
    for (std::int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
        for (std::int32_t lx = 0; lx < CHUNK_SIZE; ++lx) {
            const std::int32_t x = chunk_origin(chunk.x) + lx;
            const std::int32_t z = chunk_origin(chunk.z) + lz;
            if (!shape.holds_column(x, z)) continue;
            // Water below this chunk is left to the chunk underneath, so stacked chunks count no
            // cell twice.
            const std::int32_t from = std::max(ground(x, z) + 1, bottom);
            for (std::size_t n = 0; n < table.size(); ++n) {
                const std::int32_t surface = shape.rim - static_cast<std::int32_t>(n);
                for (std::int32_t y = from; y <= std::min(top, surface); ++y) {
                    // The depth is measured from the lake's surface even when that lies above this
                    // chunk, so the tables of stacked chunks add up to the whole column.
                    table[n] += CELL_MASS + DEPTH_MASS * (surface - y);
                }
            }
        }
    }
    return table;
}

std::vector<std::pair<ChunkPos, std::vector<std::int64_t>>> lake_chunk_tables(const LakeShape& shape,
                                                                              const GroundOf& ground) {
    std::vector<std::pair<ChunkPos, std::vector<std::int64_t>>> out;
    const std::int64_t r = shape.radius;
    // The box is computed in 64 bits and may hold chunks the disc misses; their tables are all
    // zero and are dropped.
    for (std::int32_t x = chunk_of(shape.centre_x - r); x <= chunk_of(shape.centre_x + r); ++x) {
        for (std::int32_t z = chunk_of(shape.centre_z - r); z <= chunk_of(shape.centre_z + r); ++z) {
            for (std::int32_t y = chunk_of(std::int64_t{shape.rim} - shape.depth - 1); y <= chunk_of(shape.rim); ++y) {
                std::vector<std::int64_t> t = chunk_lake_volumes(shape, {x, y, z}, ground);
                if (std::any_of(t.begin(), t.end(), [](std::int64_t v) { return v != 0; })) {
                    out.emplace_back(ChunkPos{x, y, z}, std::move(t));
                }
            }
        }
    }
    return out;
}

void reservoir_register(LakeState& state, const LakeShape& shape,
                        std::vector<std::pair<ChunkPos, std::vector<std::int64_t>>> chunks, float build_us,
                        const std::function<bool(ChunkPos)>& held_in_cells) {
    fluid_check(shape.depth >= 0, "a lake depth of 0 or more");
    // The sort must be stable: the maps below overwrite on a repeated key, so equal chunks have to
    // keep their given order for the later table to win.
    std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    LakeEntry lake;
    lake.shape = shape;
    for (auto& [key, table] : chunks) {
        (held_in_cells(key) ? lake.held_tables : lake.chunk_tables).insert_or_assign(key, std::move(table));
    }
    // Should one chunk have landed in both maps, the held table wins and its water stays out of
    // the sums.
    for (const auto& [key, table] : lake.held_tables) lake.chunk_tables.erase(key);
    // One entry more than the chunk tables have, so the last stays 0 for a drained lake when the
    // tables come from chunk_lake_volumes.
    const std::size_t n = static_cast<std::size_t>(shape.depth) + 2;
    lake.volumes.assign(n, 0);
    for (const auto& [key, table] : lake.chunk_tables) {
        for (std::size_t i = 0; i < std::min(n, table.size()); ++i) lake.volumes[i] += table[i];
    }
    const LakeId id{shape.cell_x, shape.cell_z};
    // The stored state is used up here, so registering the same lake again without a new one
    // starts it full.
    if (const auto saved = state.stored.find(id); saved != state.stored.end()) {
        lake.mass = std::max<std::int64_t>(saved->second.mass, 0);
        lake.level_index = static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(saved->second.level_index, 0, static_cast<std::int64_t>(n - 1)));
        state.stored.erase(saved);
    } else {
        lake.mass = lake.volumes[0];
        lake.level_index = 0;
    }
    lake.counted_index = lake.level_index;
    state.table_us.push_back(build_us);
    // Index and level are read before the entry is moved into the map.
    const std::uint64_t index = lake.level_index;
    const std::int16_t level = lake.level();
    state.lakes.insert_or_assign(id, std::move(lake));
    // A lake resumed below its rim has to announce its level, since the world would otherwise not
    // learn of it from here.
    if (index != 0) state.pending.push_back({id.first, id.second, level});
    state.clamp_rebuild = true;
}

namespace {

// The lake's table is one entry longer than a chunk's, so the deepest index reads as 0 here.
std::int64_t table_at(const std::vector<std::int64_t>& table, std::uint64_t index) {
    return index < table.size() ? table[index] : 0;
}

// A stored mass may be anything up to the i64 limit.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum can only overflow when both terms have the same sign, so the sign of one picks the
    // limit.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

StoredLake lake_saved_state(const LakeEntry& lake, const std::function<bool(ChunkPos)>& saved_dry) {
    std::int64_t mass = lake.mass;
    for (const auto& [key, table] : lake.held_tables) {
        if (!saved_dry(key)) mass = add_saturating(mass, table_at(table, lake.level_index));
    }
    return {mass, static_cast<std::int64_t>(lake.level_index)};
}

std::int64_t lake_chunk_to_cells(LakeEntry& lake, ChunkPos chunk, std::uint64_t index) {
    const auto t = lake.chunk_tables.find(chunk);
    if (t == lake.chunk_tables.end()) return 0;
    // The sums are lowered while the table is still in place; the move below empties it. The mass
    // is untouched, so the caller must subtract the returned amount or the lake will seem overfull
    // for its remaining chunks.
    for (std::size_t n = 0; n < std::min(t->second.size(), lake.volumes.size()); ++n) lake.volumes[n] -= t->second[n];
    const std::int64_t counted = table_at(t->second, index);
    lake.held_tables.insert_or_assign(chunk, std::move(t->second));
    lake.chunk_tables.erase(t);
    return counted;
}

// Undoes lake_chunk_to_cells for the sums, but returns no amount: the caller decides how much
// water comes back.
bool lake_chunk_from_cells(LakeEntry& lake, ChunkPos chunk) {
    const auto t = lake.held_tables.find(chunk);
    if (t == lake.held_tables.end()) return false;
    for (std::size_t n = 0; n < std::min(t->second.size(), lake.volumes.size()); ++n) lake.volumes[n] += t->second[n];
    lake.chunk_tables.insert_or_assign(chunk, std::move(t->second));
    lake.held_tables.erase(t);
    return true;
}

std::optional<std::uint64_t> lake_level_step(std::span<const std::int64_t> v, std::uint64_t i, std::int64_t m) {
    const std::size_t n = v.size();
    // A lake whose chunks all hold their water in cells has no level of its own left to move.
    if (n == 0 || v[0] == 0) return std::nullopt;
    // With volumes 12534 and 8274 an eighth of the step is 532: the lake falls from index 0 below
    // 12002 and rises again only at 13066. Masses between the two leave the index where it is.
    if (i + 1 < n && m < v[i] - ((v[i] - v[i + 1]) >> 3)) return i + 1;
    if (i > 0 && i < n && m >= v[i - 1] + ((v[i - 1] - v[i]) >> 3)) return i - 1;
    return std::nullopt;
}

// Finds the first level whose volume the mass covers and interpolates towards the one above. With
// rim 71, volumes 12534 and 8274 and a mass of 10404, index 1 gives a base of 71 * 4096, and half
// the step adds 2048, so the head is 71.5 blocks. A mass above the full volume adds nothing.
std::int64_t lake_head_from_mass(const LakeEntry& lake) {
    const auto& v = lake.volumes;
    std::size_t i = 0;
    while (i < v.size() && v[i] > lake.mass) ++i;
    // A mass under every entry, such as a negative one, is measured from the deepest level.
    if (i == v.size()) i = v.size() - 1;
    std::int64_t head = (static_cast<std::int64_t>(lake.shape.rim) - static_cast<std::int64_t>(i)) * CELL_MASS + CELL_MASS;
    if (i > 0 && v[i] < v[i - 1]) head += (lake.mass - v[i]) * CELL_MASS / (v[i - 1] - v[i]);
    return head;
}

std::vector<ChunkPos> lake_box_chunks(const LakeShape& s, const std::function<bool(ChunkPos)>& is_fluid_chunk) {
    std::vector<ChunkPos> out;
    // One block wider than the disc, so chunks that only touch the shore from outside are
    // included.
    const std::int64_t r = std::int64_t{s.radius} + 1;
    for (std::int32_t x = chunk_of(s.centre_x - r); x <= chunk_of(s.centre_x + r); ++x) {
        for (std::int32_t y = chunk_of(std::int64_t{s.rim} - s.depth - 1); y <= chunk_of(s.rim); ++y) {
            for (std::int32_t z = chunk_of(s.centre_z - r); z <= chunk_of(s.centre_z + r); ++z) {
                if (is_fluid_chunk({x, y, z})) out.push_back({x, y, z});
            }
        }
    }
    return out;
}

void lake_level_steps(LakeState& state, const std::function<bool(ChunkPos)>& is_fluid_chunk,
                      std::vector<ChunkPos>& ghost_chunks) {
    for (auto& [id, lake] : state.lakes) {
        const auto next = lake_level_step(lake.volumes, lake.level_index, lake.mass);
        if (!next) continue;
        // One index per call even if the mass has moved much further; the following calls catch
        // up.
        lake.level_index = *next;
        ++state.level_changes;
        state.pending.push_back({id.first, id.second, lake.level()});
        state.clamp_rebuild = true;
        // Chunks are appended without a check for repeats, so lakes with overlapping boxes can
        // list one twice.
        for (const ChunkPos k : lake_box_chunks(lake.shape, is_fluid_chunk)) ghost_chunks.push_back(k);
    }
}

}  // namespace voxel_core::fluid
