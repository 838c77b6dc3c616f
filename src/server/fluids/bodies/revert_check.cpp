/*
 * Runs a due revert request through a chain of steps and returns the first result that is not a
 * pass. `sea_revert_check` collects the chunks the request covers, applies the column or the sea
 * chunk rules to them, gathers the watched neighbours their water touches into a plan, and last
 * has the blocks of edited chunks compared. The fluid state and the world are read and left as
 * they are; `SeaBlockChecks` is the one thing written, and it carries background checks from one
 * call to the next. A request that must wait is therefore examined again from the first step when
 * it is retried.
 */
#include "server/fluids/bodies/revert_check.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "server/fluids/bodies/sea_revert.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

constexpr std::size_t UP = 2;  // +y
// A face has as many cells as a chunk has columns, in all six directions.
constexpr std::uint32_t FACE_CELLS = voxel_core::CHUNK_COLUMNS;

// A running block check is retried after 8, any other stage after 256.
RevertNotYet not_yet(std::uint64_t now, std::uint32_t stage, std::uint8_t reason = 0) {
    return {now + (stage == STAGE_CHECKS_RUNNING ? REVERT_CHECK_RETRY : REVERT_RETRY), stage, reason};
}

// A loaded chunk's generated water with its column's table (both or none).
struct GeneratedOf {
    const wg::ChunkWater* water = nullptr;
    const wg::WaterTable* table = nullptr;
};

// None when the chunk is not in the world, has no generated water, or its column's table is not in
// the cache. The pointers lead into the world's own data, so they are for use within one check and
// not for keeping.
std::optional<GeneratedOf> generated_water_of(const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    if (e == nullptr || !e->fluid) return std::nullopt;
    const wg::WaterTable* table = world.cached_water_table(key.x, key.z);
    if (table == nullptr) return std::nullopt;
    return GeneratedOf{&*e->fluid, table};
}

bool sea_flagged(const world::WorldChunk& e) { return e.fluid && e.fluid->all_sea; }

// As `generated_water_of`, but limited to chunks flagged as all sea.
std::optional<GeneratedOf> sea_water_of(const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    if (e == nullptr || !sea_flagged(*e)) return std::nullopt;
    return generated_water_of(world, key);
}

// A chunk without an activity record counts as quiet.
bool has_active_cells(const vf::FluidChunk& c) { return c.activity && c.activity->active_count != 0; }

bool has_devices(const DeviceRegistry& devices, ChunkPos key) {
    const auto it = devices.device_chunks.find(key);
    // An entry whose spring and drain lists are both empty counts as no devices.
    return it != devices.device_chunks.end() && (!it->second.springs.empty() || !it->second.drains.empty());
}

bool holds_water(const vf::FluidChunk& c) {
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        if (c.mass(i) != 0) return true;
    }
    return false;
}

// The walls of a neighbour: its fluid record's, or the world chunk's blocks when it has none.
// A neighbour's walls: the fluid chunk's own, or built from its blocks. The built mask is held
// by value and found through `walls()`, so a copy of the struct never points into the original.
struct NeighbourWalls {
    const vf::SolidMask* borrowed = nullptr;
    vf::SolidMask built;
    const vf::SolidMask& walls() const { return borrowed != nullptr ? *borrowed : built; }
};

NeighbourWalls walls_of(const vf::FluidChunk* fc, const world::WorldChunk& e) {
    NeighbourWalls w;
    if (fc != nullptr) {
        w.borrowed = &fc->walls;
    } else {
        // A chunk without blocks is taken as solid, so no open pair and thus no contact is found
        // towards it.
        w.built = e.chunk != nullptr ? vf::SolidMask::of_chunk(*e.chunk) : vf::SolidMask::full();
    }
    return w;
}

// True when `touch` holds for some face pair of C towards direction d whose two cells are open.
template <typename Touch>
bool any_open_pair(const vf::SolidMask& c_walls, const vf::SolidMask& n_walls, std::size_t d, Touch&& touch) {
    for (std::uint32_t k = 0; k < FACE_CELLS; ++k) {
        // `cc` is the cell on C's side of the face and `nc` the one it meets in the neighbour,
        // each an index into its own chunk.
        const std::uint32_t cc = vf::face_cell(d, k);
        const std::uint32_t nc = vf::across_face(d, cc);
        if (c_walls.wall(cc) || n_walls.wall(nc)) continue;
        if (touch(cc, nc)) return true;
    }
    return false;
}

bool same_request(RevertRequest a, RevertRequest b) { return a == b; }

// A generated chunk's river pieces are held by the reach network, coupled to the column, or the
// chunk waits for its reach.
bool reach_busy(const ReachWorld& reaches, const RiverBodies& rivers, const wg::GeneratedWater& record, ChunkPos key) {
    const auto in_column = [&](std::int32_t x, std::int32_t z) { return voxel_core::chunk_coord_of(x) == key.x && voxel_core::chunk_coord_of(z) == key.z; };
    for (const wg::ChunkPiece& p : record.pieces) {
        // A reach in the network holds the chunk wherever along the reach it is active; the
        // coupling records and edges below count only when they lie in this chunk's column.
        if (reaches.state.net.find(p.id) != nullptr) return true;
        for (const vf::CouplingRecord& r : reaches.couplings.records) {
            if (r.key == p.id && in_column(r.x, r.z)) return true;
        }
        for (const vf::CouplingEdge& e : reaches.couplings.edges_seen) {
            if (e.key == p.id && in_column(e.x, e.z)) return true;
        }
    }
    return std::any_of(rivers.waiting_chunks.begin(), rivers.waiting_chunks.end(),
                       [&](const WaitingChunk& w) { return w.key == key; });
}

// The column's tile is awake, or river faces lie in it or on its west and north borders.
bool tile_busy(const voxel_core::fluid::surface::SurfaceTiles& tiles, std::int32_t x, std::int32_t z) {
    namespace vs = voxel_core::fluid::surface;
    if (const auto slot = tiles.tile_index(x, z)) {
        // A settled tile sleeps; no calm record is kept for an awake one, so it waits.
        if (*slot < tiles.steps.size() && tiles.steps[*slot].awake != 0) return true;
    }
    const vs::RiverFaces& faces = tiles.river_faces;
    // Relies on the keys being ordered by tile first: the first key not below the tile's lowest
    // one belongs to the tile exactly when the tile has any face.
    const auto first = faces.lower_bound(vs::RiverFaceKey{x, z, 0, 0});
    if (first != faces.end() && first->first.tile_x == x && first->first.tile_z == z) return true;
    constexpr std::uint32_t last = voxel_core::CHUNK_SIZE - 1;
    for (std::uint32_t r = 0; r < voxel_core::CHUNK_SIZE; ++r) {
        // A border face is stored under the tile to its west (direction 0) or north (direction 1),
        // in that tile's last row of columns, so the search above does not find it.
        if (faces.contains(vs::RiverFaceKey{x - 1, z, static_cast<std::uint16_t>(voxel_core::column_index(last, r)), 0})) return true;
        if (faces.contains(vs::RiverFaceKey{x, z - 1, static_cast<std::uint16_t>(voxel_core::column_index(r, last)), 1})) return true;
    }
    return false;
}

// Masses in fluid cell order and of full chunk length, as `chunk_generated_mass_delta` demands.
std::vector<std::uint16_t> masses_of(const vf::FluidChunk& c) {
    std::vector<std::uint16_t> m(voxel_core::CHUNK_CELLS);
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) m[i] = c.mass(i);
    return m;
}

// The steps below answer Ready (with no plan) when the request passes them.
const RevertOutcome PASSED = RevertReady{};
bool passed(const RevertOutcome& r) { return std::holds_alternative<RevertReady>(r); }

// Steps 2 of a column request: contact with the sea, lakes and rivers, openings, quiet, tile,
// reaches and water.
RevertOutcome check_column(const FluidSim& fluid, const world::World& world, const InSimRange& in_range,
                           RevertRequest request, std::span<const ChunkPos> keys, std::uint64_t now) {
    // Water touching a sea-flagged neighbour through open cells keeps the column out.
    for (const ChunkPos c : keys) {
        const vf::FluidChunk* fc = fluid.cells.find_chunk(c);
        if (fc == nullptr || world.chunk_at(c) == nullptr) continue;
        for (std::size_t d = 0; d < 6; ++d) {
            const ChunkPos n = vf::offset_key(c, d);
            const world::WorldChunk* ne = world.chunk_at(n);
            if (ne == nullptr || !sea_flagged(*ne)) continue;
            const NeighbourWalls nw = walls_of(fluid.cells.find_chunk(n), *ne);
            // The request's own water decides here, in all six directions. Water on the top layer
            // below an open sea cell counts too, unlike in `make_plan`, and water on the sea's
            // side alone does not.
            if (any_open_pair(fc->walls, nw.walls(), d, [&](std::uint32_t cc, std::uint32_t) { return fc->mass(cc) != 0; })) {
                return not_yet(now, STAGE_ALONE);
            }
        }
    }
    // Lake water is watched like river water: its chunks revert with their lake's tables.
    bool watched = false;
    for (const ChunkPos c : keys) {
        // A member that is in the request only because the chunk above or below it is generated
        // does not make the column watched.
        if (!fluid.generated_chunks.contains(c)) continue;
        const auto g = generated_water_of(world, c);
        if (g && (!g->water->water.pieces.empty() || !g->water->water.lakes.empty())) watched = true;
    }
    // Goes over the whole height of the column, not just `keys`, so a deferred opening in a layer
    // without fluid cells is found as well.
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        if (fluid.openings.deferred_keys.contains({request.x, y, request.z})) {
            // A watched column waits for the opening to be dealt with; another column's request is
            // dropped.
            return watched ? RevertOutcome{not_yet(now, STAGE_BUSY, REASON_BUSY)} : RevertOutcome{RevertGiveUp{}};
        }
    }
    if (watched) {
        for (const ChunkPos c : keys) {
            const vf::FluidChunk* fc = fluid.cells.find_chunk(c);
            // An empty `in_range` lets every chunk through. The null test has to come first, as
            // the later tests read the fluid chunk.
            if (fc == nullptr || (in_range && !in_range(c)) || has_active_cells(*fc) || has_devices(fluid.devices, c)) {
                return not_yet(now, STAGE_BUSY, REASON_BUSY);
            }
        }
    }
    if (tile_busy(fluid.tiles, request.x, request.z)) return not_yet(now, STAGE_BUSY, REASON_TILE);
    for (const ChunkPos c : keys) {
        const auto g = generated_water_of(world, c);
        if (g && reach_busy(fluid.reaches, fluid.rivers, g->water->water, c)) return not_yet(now, STAGE_BUSY, REASON_REACH);
    }
    // One entry for each chunk, so that differences can balance across the column: water that
    // moved from one layer to the next adds to one delta and takes from the other.
    std::vector<std::optional<std::int64_t>> deltas;
    deltas.reserve(keys.size());
    for (const ChunkPos c : keys) {
        const world::WorldChunk* e = world.chunk_at(c);
        const vf::FluidChunk* fc = fluid.cells.find_chunk(c);
        if (e == nullptr || fc == nullptr) return RevertGiveUp{};
        // A member that is not itself generated is compared with 0. If the chunk at y = 2 is
        // generated and the one at y = 3 is a member through it, the upper one passes only while
        // it is nearly dry, at most 150 in a cell.
        const bool generated = fluid.generated_chunks.contains(c) && e->fluid;
        deltas.push_back(chunk_generated_mass_delta(c.y, masses_of(*fc), fc->walls, generated ? &e->fluid->water : nullptr,
                                                    generated ? world.cached_water_table(c.x, c.z) : nullptr));
    }
    if (const auto differs = revert_water_outcome(deltas, now)) return *differs;
    return PASSED;
}

// Step 3 of a chunk request.
RevertOutcome check_sea_chunk(const voxel_core::fluid::FluidWorld& cells, const voxel_core::fluid::surface::SurfaceTiles& tiles,
                              const DeviceRegistry& devices, const world::World& world, RevertRequest request,
                              std::uint64_t now) {
    const ChunkPos c = request.chunk();
    const vf::FluidChunk* fc = cells.find_chunk(c);
    const auto sea = sea_water_of(world, c);
    // Without its fluid cells or its sea data there is nothing to hand back, so the request is
    // dropped; the tests below only delay it.
    if (fc == nullptr || !sea) return RevertGiveUp{};
    // River pieces anywhere in the column's table or a surface tile over the column hold the
    // chunk, even when its own cells are quiet.
    if (!sea->table->pieces.empty() || tiles.tile_index(c.x, c.z) || has_active_cells(*fc) || has_devices(devices, c)) {
        return not_yet(now, STAGE_BUSY, REASON_BUSY);
    }
    if (!sea_chunk_is_generated(cells, world, c)) return not_yet(now, STAGE_BUSY, REASON_WATER_DIFFERS);
    return PASSED;
}

// Step 4: the watched neighbours this water touches, or why there can be no plan.
RevertOutcome make_plan(const vf::FluidWorld& cells, const std::set<ChunkPos>& sea_chunks,
                        const std::set<ChunkPos>& generated_chunks, const world::World& world, RevertRequest request,
                        std::span<const ChunkPos> keys, std::uint64_t now, std::vector<RevertRequest>& plan) {
    for (const ChunkPos c : keys) {
        const vf::FluidChunk* fc = cells.find_chunk(c);
        if (fc == nullptr || world.chunk_at(c) == nullptr) return not_yet(now, STAGE_NO_PLAN);
        for (std::size_t d = 0; d < 6; ++d) {
            const ChunkPos n = vf::offset_key(c, d);
            const world::WorldChunk* ne = world.chunk_at(n);
            if (ne == nullptr) continue;
            if (const vf::FluidChunk* nf = cells.find_chunk(n)) {
                // Water resting on the top layer does not pull the chunk above in; the chunk
                // above pouring down does.
                const bool contact = any_open_pair(fc->walls, nf->walls, d, [&](std::uint32_t cc, std::uint32_t nc) {
                    // The neighbour's water counts in every direction, the request's own in all
                    // but up. With 500 in `cc` and an empty `nc`, a neighbour beside or below is
                    // in contact and one above is not; with water in `nc` all are.
                    return nf->mass(nc) != 0 || (d != UP && fc->mass(cc) != 0);
                });
                if (!contact) continue;
                RevertRequest candidate;
                // Sea chunks are reverted one by one and other generated water by column, so the
                // neighbour's kind decides which key stands for it.
                if (sea_chunks.contains(n)) {
                    candidate = RevertKey::sea(n);
                } else if (column_revert_member(sea_chunks, generated_chunks, n)) {
                    candidate = RevertKey::column(n.x, n.z);
                } else {
                    // A neighbour nobody watches may be touched while it is dry and quiet. If it
                    // holds water or has active cells, no request would revert it along with this
                    // one, so the request waits.
                    if (!has_active_cells(*nf) && !holds_water(*nf)) continue;
                    return not_yet(now, STAGE_NO_PLAN);
                }
                // Layers of a column are each other's neighbours and lead back to the request
                // itself, and several layers can meet the same neighbouring column; both are left
                // out so that a request is listed once.
                if (same_request(candidate, request) || std::find(plan.begin(), plan.end(), candidate) != plan.end()) {
                    continue;
                }
                plan.push_back(candidate);
                continue;
            }
            // Resting water on the top layer does not rise into the cells above, whatever they
            // are; otherwise a surface on a chunk's top layer could never be handed back.
            if ((ne->fluid && !ne->fluid->all_sea) || d == UP) continue;
            const auto sea = sea_water_of(world, n);
            const NeighbourWalls nw = walls_of(nullptr, *ne);
            const bool outside = any_open_pair(fc->walls, nw.walls(), d, [&](std::uint32_t cc, std::uint32_t nc) {
                if (fc->mass(cc) == 0) return false;
                // Water may rest against a neighbour's cell only if that cell holds generated sea
                // water; against open air, or where the sea data is not at hand, it counts as
                // outside. The low bits of a fluid cell index are its column, which is what
                // `generated_span` takes.
                return !sea || !vf::generated_span(sea->water->water, nc & (voxel_core::CHUNK_COLUMNS - 1))
                                .holds(static_cast<std::int32_t>(voxel_core::local_pos_of_cell(nc).y));
            });
            if (outside) return not_yet(now, STAGE_NO_PLAN);
        }
    }
    return PASSED;
}

// The starter copies the seed and the generator kind, so a task does not reach into the world
// while it changes. The shared pointer in the task keeps the compared chunk alive until the check
// ends, even if the world drops it.
BlockCheckStarter block_check_starter(const world::World& world, engine::TaskPool* pool) {
    const std::uint64_t seed = world.seed;
    const auto kind = world.generator_kind;
    return [pool, seed, kind](ChunkPos k, std::shared_ptr<const voxel_core::Chunk> blocks) -> BlockCheckStart {
        // Without a pool the result comes back at once, so the request can pass the block step in
        // this same call.
        if (pool == nullptr) return check_chunk_blocks(seed, kind, k, *blocks);
        return pool->spawn([seed, kind, k, blocks] { return check_chunk_blocks(seed, kind, k, *blocks); });
    };
}

}  // namespace

bool column_revert_member(const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated, ChunkPos key) {
    if (sea_chunks.contains(key)) return false;
    // One generated chunk at y = 3 makes layers 2, 3 and 4 members, except for a layer that is a
    // sea chunk.
    return generated.contains(key) || generated.contains({key.x, key.y + 1, key.z}) ||
           generated.contains({key.x, key.y - 1, key.z});
}

std::vector<ChunkPos> revert_request_keys(const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated,
                                          const voxel_core::fluid::FluidWorld& cells, RevertRequest request) {
    std::vector<ChunkPos> out;
    if (request.tag == RevertKey::Tag::SeaChunk) {
        // A chunk that has left the sea set since the request was made gives no keys, which
        // `sea_revert_check` answers by giving up.
        if (sea_chunks.contains(request.chunk())) out.push_back(request.chunk());
        return out;
    }
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        const ChunkPos c{request.x, y, request.z};
        // Members without fluid cells are left out, as they have no masses to compare.
        if (column_revert_member(sea_chunks, generated, c) && cells.chunks.contains(c)) out.push_back(c);
    }
    return out;
}

RevertOutcome sea_revert_check(const FluidSim& fluid, SeaBlockChecks& checks, const world::World& world,
                               const InSimRange& in_range, RevertRequest request, std::uint64_t now,
                               engine::TaskPool* pool) {
    const std::vector<ChunkPos> keys = revert_request_keys(fluid.sea_chunks, fluid.generated_chunks, fluid.cells, request);
    if (keys.empty()) return RevertGiveUp{};
    vf::fluid_check(keys.size() <= 8, "a request covers at most the 8 layers of its column");
    // The water steps come before the block checks because a block check generates a whole chunk
    // anew; a request whose water is still moving or different does not start one.
    RevertOutcome early = request.tag == RevertKey::Tag::GeneratedColumn
                              ? check_column(fluid, world, in_range, request, keys, now)
                              : check_sea_chunk(fluid.cells, fluid.tiles, fluid.devices, world, request, now);
    if (!passed(early)) return early;
    std::vector<RevertRequest> plan;
    if (RevertOutcome no_plan = make_plan(fluid.cells, fluid.sea_chunks, fluid.generated_chunks, world, request, keys, now, plan); !passed(no_plan)) return no_plan;

    std::vector<BlockCheckKey> edited;
    for (const ChunkPos k : keys) {
        const world::WorldChunk* e = world.chunk_at(k);
        if (e == nullptr || e->chunk == nullptr) return RevertGiveUp{};
        // A stamp of 0 means the blocks were never edited, so they need no check; any other stamp
        // serves as the revision that tells a held result from a stale one.
        if (e->edit_stamp != 0) edited.push_back({k, e->chunk, e->edit_stamp});
    }
    if (!edited.empty()) {
        // Waits here discard the plan, and the retry builds it again from the water as it is then.
        if (const auto later = revert_block_checks(checks, edited, now, block_check_starter(world, pool))) return *later;
    }
    // Ready speaks for this request's chunks alone: the neighbours in the plan were found by
    // contact, and their own water and blocks have not been checked here.
    return RevertReady{std::move(plan)};
}

}  // namespace server::fluids
