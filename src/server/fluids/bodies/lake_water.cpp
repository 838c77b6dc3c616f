/*
 * Moves lake water between two forms, a mass with a level index for the whole lake and the cells
 * of single chunks, and keeps the accounts in step. Materialising writes a chunk's generated water
 * into cells and takes the same amount from its lakes; adopting does the matching deduction for a
 * chunk that already has cells, and forgetting gives a chunk back to its lakes. Level changes
 * collect in the lakes' pending list until apply_lake_level_changes copies them to the world and
 * the broadcast list. Chunks whose neighbours must look again are queued as ghost faces, and
 * freshly materialised ones are also listed to be sent whole.
 */
#include "server/fluids/bodies/lake_water.hpp"

#include <algorithm>
#include <array>
#include <bitset>

#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/bodies/sea_account.hpp"
#include "server/fluids/bodies/sea_revert.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
constexpr std::uint8_t HORIZONTAL_FACES = 51;

// For lakes that must already be registered: a missing one fails the check instead of being
// created.
vf::LakeEntry& ready_lake(WaterBodies& bodies, wg::LakeId id) {
    const auto it = bodies.lakes.lakes.find(id);
    vf::fluid_check(it != bodies.lakes.lakes.end(), "a ready lake");
    return it->second;
}

// Binary search, so the records must be sorted by key. lower_bound gives the first key not less
// than the piece, which may be a different river, hence the equality test. Null means that the
// column is filled as generated and no river record is charged.
RiverRecord* river_record_of(std::span<RiverRecord> rivers, const std::optional<wg::ReachId>& piece) {
    if (!piece) return nullptr;
    const auto it = std::lower_bound(rivers.begin(), rivers.end(), *piece,
                                     [](const RiverRecord& r, const wg::ReachId& k) { return r.key < k; });
    return it != rivers.end() && it->key == *piece ? &*it : nullptr;
}

// Sets the index before reading lake.level(), so that the pending entry carries the new height.
// The lake's mass is left alone, and the world's copy of the level stays old until
// apply_lake_level_changes runs. Chunks in the lake's box that have cells get their horizontal
// faces queued, because the water level beside them has moved.
void level_change(voxel_core::fluid::FluidWorld& cells, WaterBodies& bodies, wg::LakeId id, vf::LakeEntry& lake, std::uint64_t index) {
    vf::LakeState& lakes = bodies.lakes;
    lake.level_index = index;
    ++lakes.level_changes;
    lakes.pending.push_back({id.first, id.second, lake.level()});
    lakes.clamp_rebuild = true;
    const auto is_fluid = [&](ChunkPos k) { return cells.chunks.contains(k); };
    for (const ChunkPos k : vf::lake_box_chunks(lake.shape, is_fluid)) {
        bodies.ghost_faces_pending.push_back({k, HORIZONTAL_FACES});
    }
}

// Notes which columns of a credited chunk are a lake's, for the share of its water a save holds
// for the lake; nothing for a chunk without any.
void note_lake_columns(WaterBodies& bodies, ChunkPos key, const wg::WaterTable& table) {
    std::bitset<voxel_core::CHUNK_COLUMNS> lake;
    for (std::uint32_t col = 0; col < voxel_core::CHUNK_COLUMNS; ++col) lake[col] = table.kind_at(col) == wg::WaterKind::Lake;
    if (lake.any()) bodies.lake_columns[key] = lake;
}

}  // namespace

// Returns false, with nothing changed yet, while the chunk's water table is not cached, so the
// call can be repeated later. The chunk must be loaded with a fluid record. The work runs in a
// fixed order: settle the lake levels, place and rewrite the cells while summing them by kind,
// then charge the sums to the sea, river and lake books.
bool materialise_generated_chunk(Materialise into, std::set<ChunkPos>& generated, RiverBodies& river_books,
                                 world::World& world, ChunkPos key, std::span<RiverRecord> rivers) {
    const world::WorldChunk* e = world.chunk_at(key);
    vf::fluid_check(e != nullptr && e->fluid.has_value() && e->chunk != nullptr, "generated water");
    const wg::GeneratedWater& record = e->fluid->water;
    const wg::WaterTable* table = world.cached_water_table(key.x, key.z);
    if (table == nullptr) return false;
    // The per-lake arrays below have a fixed size and are indexed by position in this list.
    vf::fluid_check(record.lakes.size() <= wg::MAX_CHUNK_LAKES, "the chunk's lake");

    // The lakes' levels as their mass gives them, before the chunk's own water leaves them.
    std::array<std::int32_t, wg::MAX_CHUNK_LAKES> slot_level{};
    std::array<std::uint16_t, wg::MAX_CHUNK_LAKES> slot_top{};
    for (std::size_t i = 0; i < record.lakes.size(); ++i) {
        vf::LakeEntry& lake = ready_lake(into.bodies, record.lakes[i].id);
        // Higher indices stand for lower levels. The walk goes down until the chunk's own volume
        // no longer exceeds the mass of the whole lake. With a table of 900, 600, 300, 0, a mass
        // of 500 and index 0, it passes 900 and 600 and stops at index 2.
        if (const auto t = lake.chunk_tables.find(key); t != lake.chunk_tables.end()) {
            std::uint64_t j = lake.level_index;
            const auto volume = [&](std::uint64_t n) { return n < t->second.size() ? t->second[n] : 0; };
            // A lake of negative mass finds no index and keeps its level.
            while (j < t->second.size() && volume(j) > lake.mass) ++j;
            if (lake.mass >= 0 && j != lake.level_index) level_change(into.cells, into.bodies, record.lakes[i].id, lake, j);
        }
        // Read after the possible change above, so the cells are filled to the corrected level.
        slot_level[i] = lake.level();
        // A lake standing between its level and the one above holds part of the layer above its
        // level: the chunk's columns take their share of it in the cell above the level, so that
        // the rest of the lake stands as far between the two levels once this water leaves it.
        const std::uint64_t k = lake.level_index;
        // Index 0 has no level above it, so there is no layer to share out.
        if (k > 0 && k < lake.volumes.size()) {
            const std::int64_t layer = lake.volumes[k - 1] - lake.volumes[k];
            const std::int64_t above = lake.mass - lake.volumes[k];
            if (layer > 0 && above > 0) {
                // The filled part of the layer, scaled to 4096. With volumes of 10000 above and
                // 6000 at the level and a mass of 7000, the layer is 4000 and 1000 of it is held:
                // 1000 * 4096 / 4000 = 1024. The cap keeps the value below 4096 when the mass
                // reaches the upper level.
                slot_top[i] = static_cast<std::uint16_t>(std::min<std::int64_t>(above * 4096 / layer, 4095));
            }
        }
    }

    (void)vf::place_generated(into.cells, key, vf::SolidMask::of_chunk(*e->chunk), record, *table);
    vf::FluidChunk* c = into.cells.find_chunk(key);
    vf::fluid_check(c != nullptr, "just materialised");
    // The loop below writes masses by cell index, which needs the dense form.
    const auto cells = c->make_dense();
    std::uint64_t sea_sum = 0;
    std::uint64_t river_sum = 0;
    std::uint64_t sea_base_add = 0;
    std::array<std::uint64_t, wg::MAX_CHUNK_LAKES> lake_mass{};
    std::bitset<voxel_core::CHUNK_COLUMNS> lake_columns;
    for (std::uint32_t col = 0; col < voxel_core::CHUNK_COLUMNS; ++col) {
        const wg::WaterKind kind = table->kind_at(col);
        const bool lake_column = kind == wg::WaterKind::Lake;
        lake_columns[col] = lake_column;
        std::int32_t level = table->level[col];
        std::size_t slot = 0;
        if (lake_column) {
            const std::size_t n = wg::lake_number(table->kind[col]);
            vf::fluid_check(n < table->lakes.size(), "the chunk's lake");
            // The water table and the record each have their own lake list, so the table's number
            // is matched by id to find the slot in the record.
            const auto it = std::find_if(record.lakes.begin(), record.lakes.end(),
                                         [&](const wg::ChunkLake& l) { return l.id == table->lakes[n]; });
            vf::fluid_check(it != record.lakes.end(), "the chunk's lake");
            slot = static_cast<std::size_t>(it - record.lakes.begin());
            // A lake that has dropped lowers the fill, but one that has risen never lifts it above
            // the table's level: with 62 in the table, a lake at 60 gives 60 and a lake at 64
            // gives 62.
            level = std::min(level, slot_level[slot]);
        }
        RiverRecord* river = kind == wg::WaterKind::River ? river_record_of(rivers, table->piece_at(col)) : nullptr;
        const vf::GeneratedSpan span = vf::generated_span(record, col);
        std::uint64_t column_sum = 0;
        for (std::int32_t y = span.lo; y <= span.hi && y < voxel_core::CHUNK_SIZE; ++y) {
            const std::uint32_t cell = col + static_cast<std::uint32_t>(y) * voxel_core::CHUNK_COLUMNS;
            // Only cells that received water from the placement are rewritten; empty ones stay
            // empty.
            if (cells[cell] == 0) continue;
            const std::int32_t wy = voxel_core::chunk_origin(key.y) + y;
            std::uint16_t generated = wy <= level ? vf::generated_mass(level, wy) : std::uint16_t{0};
            // Replaces the zero from the line above for the one cell over the lake's level, which
            // holds the partly filled layer.
            if (lake_column && wy == level + 1) generated = slot_top[slot];
            // A river that has dropped is filled lower than generated: with level 62 and drop 2,
            // the cells at 61 and 62 are written as 0.
            const std::int32_t filled = river != nullptr ? level - river->drop : level;
            const std::uint16_t written =
                river == nullptr ? generated : (wy <= filled ? vf::generated_mass(filled, wy) : std::uint16_t{0});
            cells[cell] = written;
            column_sum += written;
            // Credits the generated amount, not the written one, so a dropped river still counts
            // in the sea base at its full generated height.
            if (!lake_column) sea_base_add += generated;
        }
        if (lake_column) {
            // Slot numbers start at 1 here, so slot 0 of the record is number 1 and 0 means no
            // lake. The range test guards the array index.
            const std::uint8_t s = record.lake_slot ? (*record.lake_slot)[col] : static_cast<std::uint8_t>(slot + 1);
            if (s >= 1 && s <= wg::MAX_CHUNK_LAKES) lake_mass[s - 1] += column_sum;
        } else if (kind == wg::WaterKind::River) {
            river_sum += column_sum;
            // The river's own record keeps what its cells really received, beside the total in
            // river_in.
            if (river != nullptr) river->written += static_cast<std::int64_t>(column_sum);
        } else {
            sea_sum += column_sum;
        }
    }
    c->store.status = {};
    WaterBodies& b = into.bodies;
    if (into.opening_budget > 0) --into.opening_budget;
    generated.insert(key);
    into.snapshot_stale.insert(key);
    // Watched for its revert, which gives the lakes their water back once it is quiet.
    sea_revert_queue(b, RevertKey::column(key.x, key.z), into.tick);
    b.materialised_mass += sea_sum;
    river_books.river_in += river_sum;
    ++b.gen_materialised;
    // Lake columns are not part of this credit; their water is charged to the lakes below.
    sea_base_credit_chunk(b, key, sea_base_add);
    if (lake_columns.any()) b.lake_columns[key] = lake_columns;

    // The lakes hand the chunk's water over to its cells.
    for (std::size_t i = 0; i < record.lakes.size(); ++i) {
        vf::LakeEntry& lake = ready_lake(b, record.lakes[i].id);
        b.lake_in += lake_mass[i];
        lake.mass -= static_cast<std::int64_t>(lake_mass[i]);
        // What the cells took was counted exactly; the table's own figure is not needed.
        (void)vf::lake_chunk_to_cells(lake, key, lake.level_index);
        // Judged only after the mass has gone down and the chunk has been handed over, so the
        // level fits what the lake still holds.
        if (const auto next = vf::lake_level_step(lake.volumes, lake.level_index, lake.mass)) {
            level_change(into.cells, b, record.lakes[i].id, lake, *next);
        }
    }
    b.ghost_faces_pending.push_back({key, HORIZONTAL_FACES});
    mark_chunk_changed(into.wire, key);
    claim_zero_levels(into.cells, into.wire, key);
    // send_materialised_whole reads this list to mark the chunk for the sessions that know it.
    into.wire.sent_whole.push_back(key);
    return true;
}

// Sums the water the generator would put in the chunk's open cells outside lake columns, whatever
// the cells hold now. Gives 0 when the chunk, its fluid record, its water table or its cells are
// absent.
std::uint64_t generated_non_lake_mass(const voxel_core::fluid::FluidWorld& cells, const world::World& world,
                                      ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    const wg::WaterTable* table = world.cached_water_table(key.x, key.z);
    const vf::FluidChunk* c = cells.find_chunk(key);
    if (e == nullptr || !e->fluid || table == nullptr || c == nullptr) return 0;
    std::uint64_t sum = 0;
    for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
        // The low bits of a cell number are its column, as cells are numbered col + y *
        // CHUNK_COLUMNS; the mask relies on the column count being a power of two.
        const std::uint32_t col = cell & (voxel_core::CHUNK_COLUMNS - 1);
        if (table->kind_at(col) == wg::WaterKind::Lake || c->walls.wall(cell)) continue;
        const auto l = voxel_core::local_pos_of_cell(cell);
        // The generator's lookup takes the index that cell_index builds from a position, so the
        // loop's own cell number is converted first.
        const std::uint32_t packed = voxel_core::cell_index(l);
        const auto g = wg::generated_water_cell(e->fluid->water, *table, key.y, packed);
        if (g.water) sum += g.mass;
    }
    return sum;
}

// For a chunk that already has its cells when its lake is registered. Unlike materialising, it
// writes no water and steps no level; it only takes the chunk's share out of the lake's mass and
// starts watching the chunk.
void adopt_loaded_lake_chunk(WaterBodies& bodies, std::set<ChunkPos>& generated, const voxel_core::fluid::FluidWorld& cells,
                             std::uint64_t tick, const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    if (e == nullptr || !e->fluid || cells.find_chunk(key) == nullptr) return;
    bool adopted = false;
    for (const wg::ChunkLake& l : e->fluid->water.lakes) {
        const auto it = bodies.lakes.lakes.find(l.id);
        // A lake that is not registered, or has no table for this chunk, has counted none of its
        // water, so there is nothing to take off.
        if (it == bodies.lakes.lakes.end() || !it->second.chunk_tables.contains(key)) continue;
        vf::LakeEntry& lake = it->second;
        // The lake's figure counted this water at the index it was registered with.
        lake.mass -= vf::lake_chunk_to_cells(lake, key, lake.counted_index);
        bodies.lakes.clamp_rebuild = true;
        adopted = true;
    }
    // A chunk that no lake gave up is neither marked as generated nor watched from here.
    if (!adopted) return;
    generated.insert(key);
    watch_adopted_chunk(bodies, cells, tick, world, key);
    bodies.ghost_faces_pending.push_back({key, HORIZONTAL_FACES});
}

// Gives the chunk its sea base credit, notes its lake columns and queues its column for the revert
// check. Without a cached water table the lake columns are skipped, and a newly computed credit
// comes out as 0.
void watch_adopted_chunk(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells, std::uint64_t tick,
                         const world::World& world, ChunkPos key) {
    // A chunk back with the cells it was unloaded with gets the credit it left with.
    if (!sea_base_restore_chunk(bodies, key)) sea_base_credit_chunk(bodies, key, generated_non_lake_mass(cells, world, key));
    if (const wg::WaterTable* table = world.cached_water_table(key.x, key.z)) note_lake_columns(bodies, key, *table);
    sea_revert_queue(bodies, RevertKey::column(key.x, key.z), tick);
}

// Undoes the handover for a chunk that left without water. True only when at least one lake took
// the chunk back; otherwise the generated mark stays and nothing is rebuilt.
bool forget_unloaded_lake_chunk(WaterBodies& bodies, std::set<ChunkPos>& generated, ChunkPos key, std::uint64_t mass) {
    // Water in its cells comes back with the save, and the books wait for it.
    if (mass != 0 || !generated.contains(key)) return false;
    bool returned = false;
    // The call stands left of the ||, so each lake is asked even after one has taken the chunk
    // back; the other way round, the loop would stop calling after the first success.
    for (auto& [id, lake] : bodies.lakes.lakes) returned = vf::lake_chunk_from_cells(lake, key) || returned;
    if (!returned) return false;
    bodies.lakes.clamp_rebuild = true;
    generated.erase(key);
    return true;
}

// Changes are applied in the order they were queued, so the last one for a lake wins. Each change
// goes through all loaded chunks, because a chunk's fluid record holds its own copy of the lake's
// level.
void apply_lake_level_changes(WaterBodies& bodies, world::World& world) {
    vf::LakeState& lakes = bodies.lakes;
    for (const vf::LakeLevelChange& change : lakes.pending) {
        const wg::LakeId id{change.x, change.z};
        world.lake_levels.insert_or_assign(id, change.level);
        for (auto& [pos, entry] : world.chunks) {
            if (!entry.fluid) continue;
            for (wg::ChunkLake& l : entry.fluid->water.lakes) {
                if (l.id == id) l.level = change.level;
            }
        }
        bodies.lake_broadcast.push_back(change);
    }
    // Cleared once everything is handed on, or the next call would broadcast the same changes
    // again.
    lakes.pending.clear();
}

// Lets the lakes step to the levels their mass gives, then queues the faces of the affected chunks
// and publishes the changes in the same pass, so the world's levels do not lag behind the lakes.
void lake_pass(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells, world::World& world) {
    std::vector<ChunkPos> ghosts;
    vf::lake_level_steps(bodies.lakes, [&](ChunkPos k) { return cells.chunks.contains(k); }, ghosts);
    for (const ChunkPos k : ghosts) bodies.ghost_faces_pending.push_back({k, HORIZONTAL_FACES});
    apply_lake_level_changes(bodies, world);
}

void send_materialised_whole(const FluidWire& wire, FluidSession& s, const voxel_core::ChunkPosSet& known) {
    // Only with this window's frames, so that the whole frame carries the materialised levels
    // and no delta of them follows.
    if (!wire.frames_ready) return;
    // The list is left as it is, since other sessions read it too. Chunks this session does not
    // know are passed over.
    for (const ChunkPos k : wire.sent_whole) {
        if (known.contains(k)) s.fluid_dirty.insert(k);
    }
}

}  // namespace server::fluids
