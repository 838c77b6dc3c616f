#include "server/fluids/bodies/tile_clamps.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <span>
#include <tuple>

#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/state/reaches.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/coupling.hpp"
#include "voxel_core/fluid/generated.hpp"
#include "voxel_core/fluid/lakes.hpp"
#include "voxel_core/worldgen/heightmap.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
namespace wg = voxel_core::worldgen;

constexpr std::uint64_t FNV_START = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;
constexpr const auto& DIR = voxel_core::SIDE_STEPS;
// A lake takes any flow into its ghost: the bound only keeps the solver's sums in range.
constexpr std::int32_t LAKE_TAKES = -(1 << 30);

std::uint64_t live_bits(const vs::SurfaceTile& t) {
    std::uint64_t n = 0;
    for (const std::uint32_t w : t.live) n += static_cast<std::uint64_t>(std::popcount(w));
    return n;
}

// An edge from a solver column to the column across a tile border.
struct Edge {
    std::int32_t tile_x = 0;  // the outside column's tile
    std::int32_t tile_z = 0;
    std::uint32_t solver_tile = 0;
    std::uint16_t outside = 0;
    std::uint16_t solver = 0;
    std::uint8_t dir = 0;
};

struct Candidate {
    Edge edge;
    ClampKind kind = ClampKind::Lake;
    SinkInto into = SinkInto::Lake;
    wg::LakeId lake;
    wg::ReachId reach;
    std::int32_t rate = 0;
    std::int32_t level = 0;
    std::int16_t floor = 0;
    std::uint8_t flow = 0;       // the outside column's flow byte (reach edges: the solver column's)
    bool cells = false;          // a river held in far fluid cells
    std::int64_t edge_flow = 0;  // reach edges: the current into the solver column
};

// The simulation regions as the clamps read them: a chunk column's level, 0 while levels are not
// in force, against the threshold.
struct Sims {
    const RegionView& regions;
    const SimLevelOf& level_of;
    std::uint32_t level(std::int32_t x, std::int32_t z) const {
        return regions.enabled && level_of ? level_of(ChunkPos{x, 0, z}).distance : 0;
    }
    bool far(std::int32_t x, std::int32_t z) const { return regions.enabled && level(x, z) > regions.radius; }
};

std::int32_t world_x(std::int32_t tile_x, std::uint32_t col) {
    return voxel_core::chunk_origin(tile_x) + static_cast<std::int32_t>(col % voxel_core::CHUNK_SIZE);
}
std::int32_t world_z(std::int32_t tile_z, std::uint32_t col) {
    return voxel_core::chunk_origin(tile_z) + static_cast<std::int32_t>(col / voxel_core::CHUNK_SIZE);
}

// The face class of a flow byte toward dir: 0 it flows in against the dir, 1 along it, 2 neither.
std::uint8_t face_class(std::uint8_t flow, std::uint8_t dir) { return vf::face_axis_side(flow, DIR[dir][0], DIR[dir][1]); }
std::int32_t strength(std::uint8_t flow) { return flow & 15; }

bool open_block(const world::World& world, voxel_core::BlockPos p) {
    const auto b = world.block_at(p);
    return b && *b < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(*b);
}

// The generated data of the outside column's chunk column: the world's when it has the column
// loaded (then `loaded`), else the cache's.
struct ColumnData {
    const wg::WaterTable* table = nullptr;
    const wg::ColumnHeights* heights = nullptr;  // cache only
    bool loaded = false;
};

bool column_loaded(const world::World& world, std::int32_t x, std::int32_t z) {
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        if (world.chunk_at({x, y, z}) != nullptr) return true;
    }
    return false;
}

ColumnData column_data(const TileClamps& clamps, const world::World& world, std::int32_t x, std::int32_t z) {
    if (column_loaded(world, x, z)) return {world.cached_water_table(x, z), nullptr, true};
    const auto it = clamps.cache.find({x, z});
    if (it == clamps.cache.end() || !it->second) return {};
    return {&(*it->second)->table, &(*it->second)->heights, false};
}

void fill_cache(TileClamps& clamps, const world::World& world, const std::vector<Edge>& edges) {
    if (clamps.cache.size() >= CLAMP_CACHE_LIMIT) clamps.cache.clear();
    for (const Edge& e : edges) {
        const std::pair key{e.tile_x, e.tile_z};
        if (column_loaded(world, e.tile_x, e.tile_z) || clamps.cache.contains(key)) continue;
        auto column = std::make_unique<CachedColumn>();
        column->heights = world.generator().heights(world.seed, world.generator_kind, e.tile_x, e.tile_z);
        auto table = world.generator().water_table(world.seed, world.generator_kind, e.tile_x, e.tile_z, column->heights);
        if (!table) {
            clamps.cache.emplace(key, std::nullopt);
            continue;
        }
        column->table = std::move(*table);
        clamps.cache.emplace(key, std::move(column));
    }
}

std::vector<Edge> border_edges(const vs::SurfaceTiles& tiles) {
    std::vector<Edge> edges;
    for (std::uint32_t slot = 0; slot < tiles.tiles.size(); ++slot) {
        const vs::SurfaceTile& t = tiles.tiles[slot];
        if (live_bits(t) == 0 || tiles.tile_index(t.tile_x, t.tile_z) != slot) continue;
        for (std::uint8_t d = 0; d < 4; ++d) {
            const std::int32_t nx = t.tile_x + DIR[d][0];
            const std::int32_t nz = t.tile_z + DIR[d][1];
            const auto n = tiles.tile_index(nx, nz);
            constexpr std::uint32_t last = voxel_core::CHUNK_SIZE - 1;
            for (std::uint32_t k = 0; k < voxel_core::CHUNK_SIZE; ++k) {
                const std::uint32_t col = d == 0   ? voxel_core::column_index(last, k)
                                          : d == 1 ? voxel_core::column_index(0, k)
                                          : d == 2 ? voxel_core::column_index(k, last)
                                                   : voxel_core::column_index(k, 0);
                const std::uint32_t across = d == 0   ? col - last
                                             : d == 1 ? col + last
                                             : d == 2 ? col - last * voxel_core::CHUNK_SIZE
                                                      : col + last * voxel_core::CHUNK_SIZE;
                if (!t.is_live(col)) continue;
                if (n && tiles.tiles[*n].is_live(across)) continue;
                edges.push_back({nx, nz, slot, static_cast<std::uint16_t>(across), static_cast<std::uint16_t>(col), d});
            }
        }
    }
    return edges;
}

// The generated flow of a river column with depth `level - ground`.
std::int32_t river_rate(std::int32_t level, std::int32_t ground, std::uint8_t flow) {
    return std::max(level - ground, 0) * strength(flow) * 64;
}

// A river flowing toward the lake column `col` of the tile from one of its in-tile neighbours
// that is a solver column: its rate.
std::optional<std::int32_t> river_into(const world::World& world, const vs::SurfaceTile& t, const wg::WaterTable& table,
                                       std::uint32_t col) {
    constexpr std::uint32_t side = voxel_core::CHUNK_SIZE;
    const std::uint32_t x = col % side;
    const std::uint32_t z = col / side;
    // The neighbours at x - 1, x + 1, z - 1, z + 1 and the normals pointing from them at col.
    const std::array<std::tuple<bool, std::uint32_t, std::uint8_t>, 4> around = {{
        {x > 0, col - 1, 0}, {x < side - 1, col + 1, 1}, {z > 0, col - side, 2}, {z < side - 1, col + side, 3}}};
    for (const auto& [inside, n, dir] : around) {
        if (!inside || table.kind_at(n) != wg::WaterKind::River || strength(table.current[n]) == 0) continue;
        if (face_class(table.current[n], dir) != 1 || !t.is_live(n)) continue;
        const std::int32_t ground = world.cached_column_info(world_x(t.tile_x, n), world_z(t.tile_z, n));
        return river_rate(table.level[n], ground, table.current[n]);
    }
    return std::nullopt;
}

// River mouths inside a tile: a lake column that is no solver column, with a river of the
// solver flowing into it, faces each of its solver neighbours.
void mouth_edges(const world::World& world, const vs::SurfaceTiles& tiles, std::vector<Edge>& edges) {
    for (std::uint32_t slot = 0; slot < tiles.tiles.size(); ++slot) {
        const vs::SurfaceTile& t = tiles.tiles[slot];
        if (live_bits(t) == 0 || tiles.tile_index(t.tile_x, t.tile_z) != slot) continue;
        const wg::WaterTable* table = world.cached_water_table(t.tile_x, t.tile_z);
        if (table == nullptr || table->lakes.empty()) continue;
        for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
            if (t.is_live(c) || table->kind_at(c) != wg::WaterKind::Lake || !river_into(world, t, *table, c)) continue;
            constexpr std::uint32_t side = voxel_core::CHUNK_SIZE;
            const std::uint32_t x = c % side;
            const std::uint32_t z = c / side;
            const std::array<std::tuple<bool, std::uint32_t, std::uint8_t>, 4> around = {{
                {x < side - 1, c + 1, 1}, {x > 0, c - 1, 0}, {z < side - 1, c + side, 3}, {z > 0, c - side, 2}}};
            for (const auto& [inside, n, dir] : around) {
                if (inside && t.is_live(n)) {
                    edges.push_back({t.tile_x, t.tile_z, slot, static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(n), dir});
                }
            }
        }
    }
}

// The rate of a river that drains across the edge: the solver column itself flowing out through
// it, or, when the column across is a lake, a solver river flowing into that lake column.
std::optional<std::int32_t> edge_inflow(const world::World& world, const vs::SurfaceTiles& tiles, const Edge& e) {
    const vs::SurfaceTile& own = tiles.tiles[e.solver_tile];
    if (const wg::WaterTable* table = world.cached_water_table(own.tile_x, own.tile_z)) {
        const std::uint8_t flow = table->current[e.solver];
        if (table->kind_at(e.solver) == wg::WaterKind::River && strength(flow) > 0 && face_class(flow, e.dir) == 1) {
            const std::int32_t ground = world.cached_column_info(world_x(own.tile_x, e.solver), world_z(own.tile_z, e.solver));
            return river_rate(table->level[e.solver], ground, flow);
        }
    }
    const auto n = tiles.tile_index(e.tile_x, e.tile_z);
    if (!n) return std::nullopt;
    const wg::WaterTable* across = world.cached_water_table(e.tile_x, e.tile_z);
    if (across == nullptr || across->kind_at(e.outside) != wg::WaterKind::Lake) return std::nullopt;
    return river_into(world, tiles.tiles[*n], *across, e.outside);
}

// The water across the edge as a ghost candidate: a ready lake standing above the ground, a
// river, or with a river draining into it, a lake (ready or not) or the sea; in a chunk column
// that still holds it as generated water, open from the ground up to its level.
std::optional<Candidate> edge_candidate(const FluidSim& fluid, const world::World& world, const TileClamps& clamps,
                                        const Sims& sims, const Edge& e) {
    const ColumnData data = column_data(clamps, world, e.tile_x, e.tile_z);
    if (data.table == nullptr) return std::nullopt;
    const wg::WaterTable& table = *data.table;
    const std::int32_t wx = world_x(e.tile_x, e.outside);
    const std::int32_t wz = world_z(e.tile_z, e.outside);
    const std::int32_t ground = data.loaded ? world.cached_column_info(wx, wz) : (*data.heights)[e.outside];
    const std::optional<std::int32_t> inflow = edge_inflow(world, fluid.tiles, e);
    Candidate c{e};
    c.flow = table.current[e.outside];
    c.rate = inflow.value_or(0);
    switch (table.kind_at(e.outside)) {
        case wg::WaterKind::Sea:
            if (!inflow) return std::nullopt;
            c.kind = ClampKind::Sink;
            c.into = SinkInto::Sea;
            c.level = wg::SEA_LEVEL;
            if (c.level <= ground) return std::nullopt;
            break;
        case wg::WaterKind::River: {
            c.level = table.level[e.outside];
            if (c.level <= ground) return std::nullopt;
            const auto piece = table.piece_at(e.outside);
            c.kind = piece ? ClampKind::ReachRiver : ClampKind::River;
            if (piece) c.reach = *piece;
            break;
        }
        case wg::WaterKind::Lake: {
            const std::size_t n = wg::lake_number(table.kind[e.outside]);
            vf::fluid_check(n < table.lakes.size(), "the chunk's lake");
            c.lake = table.lakes[n];
            c.level = table.level[e.outside];
            const bool ready = fluid.bodies.lakes.lakes.contains(c.lake);
            if (inflow) {
                c.kind = ClampKind::Sink;
                c.into = ready ? SinkInto::Lake : SinkInto::UnregisteredLake;
            } else {
                if (!ready || c.level <= ground) return std::nullopt;
                c.kind = ClampKind::Lake;
            }
            break;
        }
        default: return std::nullopt;
    }
    if (data.loaded) {
        // Sinks take water whatever holds theirs; other water must still be generated water, but
        // for a watched river in cells of a region too far to be simulated as such.
        const ChunkPos at{e.tile_x, voxel_core::chunk_coord_of(c.level), e.tile_z};
        if (fluid.cells.chunks.contains(at)) {
            if (c.kind == ClampKind::Lake) return std::nullopt;
            if (c.kind != ClampKind::Sink) {
                if (!fluid.generated_chunks.contains(at) || !sims.far(e.tile_x, e.tile_z)) return std::nullopt;
                c.cells = true;
            }
        } else if (c.kind != ClampKind::Sink && unmaterialised_water_kind(fluid.cells, world, at) != Unmaterialised::Generated) {
            return std::nullopt;
        }
        for (std::int32_t y = ground + 1; y <= c.level; ++y) {
            if (!open_block(world, {wx, y, wz})) return std::nullopt;
        }
    }
    c.floor = static_cast<std::int16_t>(std::min(c.level, ground));
    return c;
}

// The river current across the face between the ghost and its solver column.
std::int64_t face_current(RiverBodies& rivers, const world::World& world, std::int32_t gx, std::int32_t gz, std::uint8_t dir) {
    RiverFlowCache& cache = rivers.flow_cache;
    switch (dir) {
        case 0: return unpack_flow(cache.river_flow_at(world.seed, world.generator_kind, gx - 1, gz)).first;
        case 1: return unpack_flow(cache.river_flow_at(world.seed, world.generator_kind, gx, gz)).first;
        case 2: return unpack_flow(cache.river_flow_at(world.seed, world.generator_kind, gx, gz - 1)).second;
        default: return unpack_flow(cache.river_flow_at(world.seed, world.generator_kind, gx, gz)).second;
    }
}

// A river of a reach held wholly in cells that runs beside a dry column: the current across the
// face into the solver column makes the dry column a reach-edge ghost feeding it.
std::optional<Candidate> reach_edge_candidate(const TileClamps& clamps, const vs::SurfaceTiles& tiles,
                                              const ReachWorld& reaches, RiverBodies& rivers, const world::World& world,
                                              const Edge& e) {
    if (clamps.reach_edge_switch != 0) return std::nullopt;
    const vs::SurfaceTile& own = tiles.tiles[e.solver_tile];
    const wg::WaterTable* table = world.cached_water_table(own.tile_x, own.tile_z);
    if (table == nullptr || table->kind_at(e.solver) != wg::WaterKind::River) return std::nullopt;
    const std::optional<wg::ReachId> piece = table->piece_at(e.solver);
    if (!piece) return std::nullopt;
    const ColumnData across = column_data(clamps, world, e.tile_x, e.tile_z);
    if (across.table != nullptr && across.table->kind_at(e.outside) != wg::WaterKind::None) return std::nullopt;
    const std::int32_t sx = world_x(own.tile_x, e.solver);
    const std::int32_t sz = world_z(own.tile_z, e.solver);
    const std::int32_t ground = world.cached_column_info(sx, sz);
    const std::int32_t level = table->level[e.solver];
    if (ground >= level) return std::nullopt;
    const auto closed = reaches.closure.state.find(*piece);
    if (closed == reaches.closure.state.end() || closed->second != REACH_CLOSED) return std::nullopt;
    if (reaches.state.net.find(*piece) != nullptr) return std::nullopt;
    // The face between the two columns is the +x or +z face of the one on its low side.
    const bool low_solver = e.dir == 0 || e.dir == 2;
    const std::int32_t fx = low_solver ? sx : world_x(e.tile_x, e.outside);
    const std::int32_t fz = low_solver ? sz : world_z(e.tile_z, e.outside);
    const auto [across_x, across_z] = unpack_flow(rivers.flow_cache.river_flow_at(world.seed, world.generator_kind, fx, fz));
    const std::int64_t face = e.dir < 2 ? across_x : across_z;
    const std::int64_t into_solver = low_solver ? -face : face;
    if (into_solver <= 0) return std::nullopt;
    vf::fluid_check(ground >= std::numeric_limits<std::int16_t>::min() && ground <= std::numeric_limits<std::int16_t>::max(),
                    "the ground of a reach-edge column fits a signed 16-bit value");
    Candidate c{e};
    c.kind = ClampKind::ReachEdge;
    c.reach = *piece;
    c.rate = edge_inflow(world, tiles, e).value_or(0);
    c.level = level;
    c.floor = static_cast<std::int16_t>(ground);
    c.flow = table->current[e.solver];
    c.edge_flow = into_solver;
    return c;
}

std::int32_t lake_head_within(const WaterBodies& bodies, const ClampRecord& c) {
    const auto lake = bodies.lakes.lakes.find(c.lake);
    vf::fluid_check(lake != bodies.lakes.lakes.end(), "a ready lake");
    const auto head = static_cast<std::int32_t>(vf::lake_head_from_mass(lake->second));
    return std::clamp(head, c.floor * 4096 + 4096, c.level_top());
}

// A downstream reach river is held at the reach's own head once the reach is ready with its
// table; a pending reach's water is not yet a volume the table can read.
std::int32_t reach_head(const ReachWorld& reaches, const ClampRecord& c) {
    const vf::ReachRecord* r = reaches.state.net.find(c.reach);
    if (r == nullptr || !r->ready || r->stage_table.empty()) return c.level_top();
    return vf::reach_head_rule(r->stage_table, r->volume, c.level, c.floor);
}

// The highest head among the clamp's solver columns, and whether one of them stands at the
// ghost's level or above without water.
std::pair<std::int32_t, bool> solver_heads(const TileClamps& clamps, const vs::SurfaceTiles& tiles, const ClampRecord& c) {
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    bool dry_high = false;
    for (std::uint32_t r = c.first; r < c.end; ++r) {
        const ClampRef& ref = clamps.refs[r];
        const vs::SurfaceTile& t = tiles.tiles[ref.tile];
        const std::int32_t head = (*t.head)[ref.column];
        high = std::max(high, head);
        if (head >= c.level_top() && (*t.mass)[ref.column] == 0) dry_high = true;
    }
    return {high, dry_high};
}

// The face an upstream reach river's ghost shows the reach network.
RiverFace river_face_of(const TileClamps& clamps, const vs::SurfaceTiles& tiles, const ClampRecord& c) {
    const vs::SurfaceTile& t = tiles.tiles[c.tile];
    return {c.reach, world_x(t.tile_x, c.column), world_z(t.tile_z, c.column), clamps.refs[c.first].dir, c.flow_sum};
}

// What the ghosts' payloads read (the clamps, the solver's tiles, the lakes) and change (the
// reaches' couplings, the rivers' pieces to resolve), at tick `tick`.
struct PayloadView {
    const TileClamps& clamps;
    const vs::SurfaceTiles& tiles;
    const WaterBodies& bodies;
    ReachWorld& reaches;
    RiverBodies& rivers;
    std::uint64_t tick;
};

// What an upstream reach river grants each of its solver columns this step: the coupling's
// grant over the references, the remainder given back to the coupling record. The face was
// taken with the step's faces, so the edge is not recorded again.
std::int64_t upstream_grant(PayloadView view, ClampRecord& c) {
    const auto [high, dry_high] = solver_heads(view.clamps, view.tiles, c);
    const vf::CouplingMode mode = c.over_budget                                          ? vf::CouplingMode::Register
                                  : high >= c.level * 4096 + 5120 || dry_high ? vf::CouplingMode::Backwater
                                                                                         : vf::CouplingMode::Grant;
    const vf::CouplingEdge edge = vf::river_face_edge(river_face_of(view.clamps, view.tiles, c));
    vf::Couplings& couplings = view.reaches.couplings;
    const std::int64_t granted = vf::reach_coupling(couplings, view.reaches.state.net, edge, mode, false, view.tick,
                                                    [&view](const wg::ReachId& k) { reach_resolve_later(view.rivers, k); });
    const auto n = static_cast<std::int64_t>(c.end - c.first);
    c.result = granted / n;
    const std::int64_t rest = granted - n * c.result;
    if (rest != 0) {
        const auto it = std::lower_bound(couplings.records.begin(), couplings.records.end(), c.reach,
                                         [](const vf::CouplingRecord& r, const wg::ReachId& k) { return r.key < k; });
        if (it != couplings.records.end() && it->key == c.reach) (it->known != 0 ? it->granted : it->plain_total) -= rest;
    }
    return c.result;
}

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// The ghost's head and the bounds of the flow out of it into its solver columns.
vs::GhostSpec clamp_payload(PayloadView view, ClampRecord& c) {
    const std::int32_t top = c.level_top();
    const bool river = c.kind == ClampKind::River || c.kind == ClampKind::ReachRiver;
    if (c.kind == ClampKind::ReachRiver && !c.cells) {
        if (c.upstream) {
            const std::int32_t a = clamp_i32(upstream_grant(view, c));
            return {top, a, a};
        }
        return {reach_head(view.reaches, c), c.over_budget ? 0 : -4 * c.rate, 0};
    }
    if (c.over_budget) {
        c.result = 0;
        return {ghost_head(view.bodies, view.reaches, c), 0, 0};
    }
    if (river) {
        // A river without a reach passes its generated flow; one in far cells the current it carries.
        const auto refs = static_cast<std::int64_t>(c.end - c.first);
        const std::int32_t r = c.kind == ClampKind::River ? c.rate : clamp_i32(c.flow_sum / std::max<std::int64_t>(refs, 1));
        return c.upstream ? vs::GhostSpec{top, 0, r} : vs::GhostSpec{top, -r, 0};
    }
    if (c.kind == ClampKind::Sink) return {ghost_head(view.bodies, view.reaches, c), -4 * c.rate, 0};
    if (c.kind == ClampKind::ReachEdge) {
        // The current is fed in full until the solver stands a sixteenth of a block above the river.
        const std::int64_t above = std::int64_t{solver_heads(view.clamps, view.tiles, c).first} - (std::int64_t{c.level} * 4096 + 4112);
        c.result = std::min(c.flow_sum, std::max<std::int64_t>(above, 0) / 4);
        const std::int32_t fed = clamp_i32(c.flow_sum - c.result);
        return {top, fed, fed};
    }
    const auto share = std::find_if(view.clamps.shares.begin(), view.clamps.shares.end(),
                                    [&](const LakeShare& s) { return s.lake == c.lake; });
    vf::fluid_check(share != view.clamps.shares.end(), "a ready lake");
    const std::int32_t head = std::clamp(share->head, c.floor * 4096 + 4096, top);
    return {head, LAKE_TAKES, static_cast<std::int32_t>(share->share)};
}

// One ghost column from a run of candidates of one outside column; none when its river has no
// strength or its edges disagree on the way it flows.
std::optional<ClampRecord> ghost_of_run(std::span<const Candidate> run) {
    const Candidate& first = run.front();
    ClampRecord r;
    r.kind = first.kind;
    r.into = first.into;
    r.lake = first.lake;
    r.reach = first.reach;
    r.column = first.edge.outside;
    r.level = first.level;
    r.floor = first.floor;
    r.rate = first.rate;
    r.cells = first.cells;
    if (r.kind == ClampKind::ReachEdge) r.flow_sum = first.edge_flow;
    if (r.kind == ClampKind::River || r.kind == ClampKind::ReachRiver) {
        if (strength(first.flow) == 0) return std::nullopt;
        const std::uint8_t cls = face_class(first.flow, first.edge.dir);
        if (cls == 2) return std::nullopt;
        for (const Candidate& c : run) {
            if (face_class(c.flow, c.edge.dir) != cls) return std::nullopt;
        }
        r.upstream = cls == 0;
        r.rate = river_rate(r.level, r.floor, first.flow);
    }
    return r;
}

// Rivers and sinks carry the river current of their own column to the solver's river faces.
std::optional<vs::RiverColumn> river_sample(const ClampRecord& r) {
    if (!r.sample) return std::nullopt;
    return vs::RiverColumn{r.sample_x, r.sample_z, r.level_top()};
}

bool same_sample(const std::optional<vs::RiverColumn>& a, const std::optional<vs::RiverColumn>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->flow_x == b->flow_x && a->flow_z == b->flow_z && a->level == b->level);
}

void rebuild(FluidSim& fluid, const world::World& world, const Sims& sims) {
    TileClamps& clamps = fluid.clamps;
    vs::SurfaceTiles& tiles = fluid.tiles;
    ++clamps.rebuilds;
    std::vector<Edge> edges = border_edges(tiles);
    mouth_edges(world, tiles, edges);
    fill_cache(clamps, world, edges);
    std::vector<Candidate> candidates;
    for (const Edge& e : edges) {
        if (auto c = edge_candidate(fluid, world, clamps, sims, e)) candidates.push_back(*c);
        if (auto c = reach_edge_candidate(clamps, tiles, fluid.reaches, fluid.rivers, world, e)) candidates.push_back(*c);
    }
    // One ghost column per outside column, its references in solver order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const auto ka = std::tuple(a.edge.tile_x, a.edge.tile_z, a.edge.outside, a.edge.solver_tile, a.edge.solver);
        const auto kb = std::tuple(b.edge.tile_x, b.edge.tile_z, b.edge.outside, b.edge.solver_tile, b.edge.solver);
        return ka < kb;
    });
    std::vector<ClampRecord> next;
    std::vector<ClampRef> refs;
    for (std::size_t i = 0; i < candidates.size();) {
        const Candidate& first = candidates[i];
        std::size_t end = i;
        while (end < candidates.size() && candidates[end].edge.tile_x == first.edge.tile_x &&
               candidates[end].edge.tile_z == first.edge.tile_z && candidates[end].edge.outside == first.edge.outside) {
            ++end;
        }
        const std::span<const Candidate> run(candidates.data() + i, end - i);
        i = end;
        std::optional<ClampRecord> r = ghost_of_run(run);
        if (!r) continue;
        r->tile = tiles.tile_or_insert(first.edge.tile_x, first.edge.tile_z);
        r->first = static_cast<std::uint32_t>(refs.size());
        for (const Candidate& c : run) {
            refs.push_back({c.edge.solver_tile, c.edge.solver, c.edge.dir});
            if (r->kind != ClampKind::Lake && r->kind != ClampKind::ReachEdge) {
                const std::int32_t gx = world_x(first.edge.tile_x, r->column);
                const std::int32_t gz = world_z(first.edge.tile_z, r->column);
                r->flow_sum += std::llabs(face_current(fluid.rivers, world, gx, gz, c.edge.dir));
            }
        }
        r->end = static_cast<std::uint32_t>(refs.size());
        if (r->kind != ClampKind::Lake && r->kind != ClampKind::ReachEdge) {
            const auto [fx, fz] = unpack_flow(fluid.rivers.flow_cache.river_flow_at(
                world.seed, world.generator_kind, world_x(first.edge.tile_x, r->column), world_z(first.edge.tile_z, r->column)));
            r->sample = true;
            r->sample_x = fx;
            r->sample_z = fz;
        }
        next.push_back(*r);
    }
    std::vector<std::pair<std::uint32_t, std::uint16_t>> ghosts;
    for (const ClampRecord& r : next) ghosts.push_back({r.tile, r.column});
    std::sort(ghosts.begin(), ghosts.end());
    // Ghosts whose clamp went away are cleared; the payloads of the rest follow in the step.
    for (const auto& g : clamps.ghosts) {
        if (!std::binary_search(ghosts.begin(), ghosts.end(), g) && g.first < tiles.tiles.size()) {
            tiles.clear_ghost(g.first, g.second);
        }
    }
    // A ghost that stays keeps its payload and changes its river sample only when that changed;
    // a new one starts at its head, passing nothing, until the step writes its payload.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::optional<vs::RiverColumn>> old_samples;
    for (const ClampRecord& r : clamps.clamps) old_samples.emplace(std::pair{r.tile, r.column}, river_sample(r));
    for (const ClampRecord& r : next) {
        const std::optional<vs::RiverColumn> sample = river_sample(r);
        const auto old = old_samples.find({r.tile, r.column});
        if (old != old_samples.end() && tiles.ghost_at(r.tile, r.column)) {
            if (!same_sample(old->second, sample)) tiles.set_river(r.tile, r.column, sample);
            continue;
        }
        tiles.set_ghost(r.tile, r.column, r.floor, 32767, {ghost_head(fluid.bodies, fluid.reaches, r), 0, 0});
        tiles.set_river(r.tile, r.column, sample);
    }
    clamps.clamps = std::move(next);
    clamps.refs = std::move(refs);
    clamps.ghosts = std::move(ghosts);
    clamps.cursor = std::min<std::uint64_t>(clamps.cursor, clamps.clamps.size());
}

bool tile_awake(const vs::SurfaceTiles& tiles, std::uint32_t slot) {
    return slot < tiles.steps.size() && tiles.steps[slot].awake != 0;
}

// Round robin from the cursor: an awake clamp is served while its references fit the budget.
void spend_budget(TileClamps& clamps, WaterBodies& bodies, const vs::SurfaceTiles& tiles) {
    const std::size_t m = clamps.clamps.size();
    std::uint64_t admitted = 0;
    std::optional<std::uint64_t> first_over;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t at = (static_cast<std::size_t>(clamps.cursor) + i) % m;
        ClampRecord& c = clamps.clamps[at];
        bool active = tile_awake(tiles, c.tile);
        for (std::uint32_t r = c.first; r < c.end && !active; ++r) active = tile_awake(tiles, clamps.refs[r].tile);
        if (!active) {
            c.over_budget = false;
            continue;
        }
        const std::uint64_t n = c.end - c.first;
        if (admitted + n > bodies.ghost_budget) {
            c.over_budget = true;
            clamps.deferred += n;
            bodies.ghost_deferred += n;  // the shared budget's figure, with the ghost faces'
            if (!first_over) first_over = at;
        } else {
            admitted += n;
            c.over_budget = false;
        }
    }
    clamps.cursor = first_over.value_or(0);
    clamps.admitted = admitted;
    bodies.ghost_spent = admitted;
}

void lake_shares(TileClamps& clamps, const WaterBodies& bodies) {
    clamps.shares.clear();
    for (const ClampRecord& c : clamps.clamps) {
        if (c.kind != ClampKind::Lake) continue;
        auto it = std::find_if(clamps.shares.begin(), clamps.shares.end(), [&](const LakeShare& s) { return s.lake == c.lake; });
        if (it == clamps.shares.end()) it = clamps.shares.insert(clamps.shares.end(), LakeShare{c.lake, 0, 0, 0});
        it->count += c.over_budget ? 0 : c.end - c.first;
    }
    for (LakeShare& s : clamps.shares) {
        const auto lake = bodies.lakes.lakes.find(s.lake);
        vf::fluid_check(lake != bodies.lakes.lakes.end(), "a ready lake");
        const auto mass = static_cast<std::uint64_t>(std::max<std::int64_t>(lake->second.mass, 0));
        s.share = mass / std::max<std::uint64_t>(s.count, 1);
        if (s.share >= 65536) s.share = SHARE_SATURATED;
        s.head = static_cast<std::int32_t>(vf::lake_head_from_mass(lake->second));
    }
}

// The flow from the ghost into the solver column across the reference's face, as the solver's
// step applied it to the column; none (held) when the column's tile did not step, or when the
// tile across a border was held back.
std::optional<std::int64_t> face_inflow(const vs::SurfaceTiles& tiles, const ClampRef& r) {
    if (r.tile >= tiles.jobs.size() || tiles.jobs[r.tile].active == 0) return std::nullopt;
    const vs::SurfaceTile& t = tiles.tiles[r.tile];
    const std::uint32_t c = r.column;
    const std::uint32_t lx = c & (voxel_core::CHUNK_SIZE - 1);
    const std::uint32_t lz = c >> voxel_core::CHUNK_SHIFT;
    const auto held = [&](std::uint32_t slot) { return slot == vs::NO_TILE || tiles.jobs[slot].deferred != 0; };
    switch (r.dir) {
        case 0:
            if (lx == voxel_core::CHUNK_SIZE - 1 && held(t.neighbours[0])) return std::nullopt;
            return -std::int64_t{(*t.flow_x)[c]};
        case 1:
            if (lx > 0) return (*t.flow_x)[c - 1];
            if (held(t.neighbours[1])) return std::nullopt;
            return (*tiles.tiles[t.neighbours[1]].flow_x)[c + (voxel_core::CHUNK_SIZE - 1)];
        case 2:
            if (lz == voxel_core::CHUNK_SIZE - 1 && held(t.neighbours[2])) return std::nullopt;
            return -std::int64_t{(*t.flow_z)[c]};
        default:
            if (lz > 0) return (*t.flow_z)[c - voxel_core::CHUNK_SIZE];
            if (held(t.neighbours[3])) return std::nullopt;
            return (*tiles.tiles[t.neighbours[3]].flow_z)[c + (voxel_core::CHUNK_SIZE - 1) * voxel_core::CHUNK_SIZE];
    }
}

// What crossed a face that no reach or lake takes: carried in the river network's net.
void book_to_ledger(ReachWorld& reaches, RiverBodies& rivers, std::int64_t sum) {
    reaches.face_net += sum;
    if (sum > 0) {
        rivers.river_in += static_cast<std::uint64_t>(sum);
    } else {
        reaches.river_out += static_cast<std::uint64_t>(-sum);
    }
}

// An upstream reach river's face that the step held in part: the coupling gives back what the
// held references were granted and stood for.
void held_share_back(ReachWorld& reaches, const ClampRecord& c, std::uint64_t held) {
    if (held == 0) return;
    vf::Couplings& couplings = reaches.couplings;
    const auto it = std::lower_bound(couplings.records.begin(), couplings.records.end(), c.reach,
                                     [](const vf::CouplingRecord& r, const wg::ReachId& k) { return r.key < k; });
    if (it == couplings.records.end() || it->key != c.reach) return;
    const auto n = static_cast<std::int64_t>(c.end - c.first);
    const auto h = static_cast<std::int64_t>(held);
    (it->known != 0 ? it->granted : it->plain_total) -= h * c.result;
    it->coupled -= c.flow_sum * h / n;
}

}  // namespace

std::int32_t ghost_head(const WaterBodies& bodies, const ReachWorld& reaches, const ClampRecord& c) {
    if (c.kind == ClampKind::ReachRiver && !c.upstream && !c.cells) return reach_head(reaches, c);
    if (c.kind == ClampKind::Sink && c.into == SinkInto::Lake) return lake_head_within(bodies, c);
    return c.level_top();
}

std::uint64_t clamp_digest(const FluidSim& fluid, const world::World& world, const RegionView& regions,
                           const SimLevelOf& level_of) {
    const Sims sims{regions, level_of};
    std::uint64_t h = FNV_START;
    const vs::SurfaceTiles& tiles = fluid.tiles;
    for (std::uint32_t slot = 0; slot < tiles.tiles.size(); ++slot) {
        const vs::SurfaceTile& t = tiles.tiles[slot];
        const std::uint64_t count = live_bits(t);
        if (count == 0) continue;
        h = (h ^ slot) * FNV_PRIME;
        h = (h ^ count) * FNV_PRIME;
        for (const auto& d : DIR) {
            if (sims.far(t.tile_x + d[0], t.tile_z + d[1])) h ^= 1;
            const auto it = world.column_stamps.find(voxel_core::world::column_key({t.tile_x + d[0], t.tile_z + d[1]}));
            h = ((h * FNV_PRIME) ^ (it == world.column_stamps.end() ? 0 : it->second)) * FNV_PRIME;
        }
    }
    h = (h ^ fluid.surface.claims) * FNV_PRIME;
    h = (h ^ fluid.surface.releases) * FNV_PRIME;
    h = (h ^ fluid.cells.chunks.size()) * FNV_PRIME;
    h = (h ^ fluid.generated_chunks.size()) * FNV_PRIME;
    h = (h ^ fluid.bodies.lakes.lakes.size()) * FNV_PRIME;
    return h;
}

void reservoir_tile_clamps(FluidSim& fluid, const world::World& world) {
    const RegionView none;
    const SimLevelOf no_levels;
    reservoir_tile_clamps(fluid, world, none, no_levels);
}

void reservoir_tile_clamps(FluidSim& fluid, const world::World& world, const RegionView& regions,
                           const SimLevelOf& level_of) {
    TileClamps& clamps = fluid.clamps;
    const std::uint64_t h = clamp_digest(fluid, world, regions, level_of);
    if (fluid.bodies.lakes.clamp_rebuild || h != clamps.digest) {
        fluid.bodies.lakes.clamp_rebuild = false;
        clamps.digest = h;
        rebuild(fluid, world, Sims{regions, level_of});
    }
    spend_budget(clamps, fluid.bodies, fluid.tiles);
    lake_shares(clamps, fluid.bodies);
    // The upstream faces of reaches build the step's coupling records before any face asks for
    // its grant, so that each reach shares its limit among all of them.
    clamps.river_faces.clear();
    for (const ClampRecord& c : clamps.clamps) {
        if (c.kind != ClampKind::ReachRiver || !c.upstream || c.cells) continue;
        clamps.river_faces.push_back(river_face_of(clamps, fluid.tiles, c));
    }
    vf::reach_faces_take(fluid.reaches.couplings, fluid.reaches.state.net, clamps.river_faces);
    const PayloadView payloads{clamps, fluid.tiles, fluid.bodies, fluid.reaches, fluid.rivers, fluid.tick};
    for (ClampRecord& c : clamps.clamps) {
        const vs::GhostSpec spec = clamp_payload(payloads, c);
        const auto now = fluid.tiles.ghost_at(c.tile, c.column);
        if (!now || !(*now == spec)) fluid.tiles.set_ghost(c.tile, c.column, c.floor, 32767, spec);
    }
}

void clamp_face_settlement(TileClamps& clamps, FaceBooks books, const voxel_core::fluid::surface::SurfaceTiles& tiles,
                           bool surface_changed) {
    if (!surface_changed) return;
    ReachWorld& reaches = books.reaches;
    RiverBodies& rivers = books.rivers;
    WaterBodies& bodies = books.bodies;
    for (const ClampRecord& c : clamps.clamps) {
        std::int64_t sum = 0;
        std::uint64_t held = 0;
        for (std::uint32_t r = c.first; r < c.end; ++r) {
            const std::optional<std::int64_t> f = face_inflow(tiles, clamps.refs[r]);
            if (f) {
                sum += *f;
            } else {
                ++held;
            }
        }
        const auto in = static_cast<std::uint64_t>(std::max<std::int64_t>(sum, 0));
        const auto out = static_cast<std::uint64_t>(std::max<std::int64_t>(-sum, 0));
        switch (c.kind) {
            case ClampKind::Lake: {
                if (sum == 0) break;
                const auto lake = bodies.lakes.lakes.find(c.lake);
                vf::fluid_check(lake != bodies.lakes.lakes.end(), "a ready lake");
                lake->second.mass -= sum;
                bodies.lake_face_net -= sum;
                bodies.lake_in += in;
                bodies.lake_out += out;
                clamps.lake_face_in += in;
                clamps.lake_face_out += out;
                break;
            }
            case ClampKind::Sink:
                // The river's water leaves it here as it does in the generated world, so the lake
                // behind keeps its mass: the network's net carries it.
                book_to_ledger(reaches, rivers, sum);
                clamps.sink_face_out += out;
                break;
            case ClampKind::ReachRiver:
                book_to_ledger(reaches, rivers, sum);
                clamps.river_face_in += in;
                clamps.river_face_out += out;
                // A river in far cells is no reach's to book.
                if (c.cells) break;
                if (!c.upstream) {
                    if (sum >= 0) break;
                    if (reach_deliver(reaches, c.reach, -sum)) {
                        rivers.river_face_out += out;
                    } else {
                        // The piece's reach comes into being at the step, holding what arrived.
                        reach_arrival(reaches, c.reach, -sum);
                        rivers.natural_face_out += out;
                    }
                    break;
                }
                if (sum >= 0) {
                    if (reaches.state.net.find(c.reach) != nullptr) {
                        // The grant came out of the reach's draw limit; the reach books what it gave.
                        static_cast<void>(reach_draw(reaches, c.reach, sum));
                        rivers.river_face_in += in;
                    } else {
                        rivers.natural_face_in += in;
                        // What the piece granted and the solver did not take waits for its reach.
                        if (held == 0) {
                            vf::add_pending_draw(reaches.couplings, c.reach,
                                                 c.result * static_cast<std::int64_t>(c.end - c.first) - sum);
                            break;
                        }
                    }
                }
                held_share_back(reaches, c, held);
                break;
            case ClampKind::River:
            case ClampKind::ReachEdge:
                // The water behind is no reach's to book: a river without one, or a reach all in cells.
                book_to_ledger(reaches, rivers, sum);
                if (c.kind == ClampKind::River) {
                    clamps.river_face_in += in;
                    clamps.river_face_out += out;
                }
                break;
        }
    }
}

}  // namespace server::fluids
