/*
 * Lets solver columns at a tile border exchange water with a generated lake on the other side.
 * Each lake column there becomes a clamp, a ghost column whose head and share come from the lake's
 * mass. Before a solver step, the clamps are rebuilt if a digest of their inputs changed, the
 * awake ones are admitted within a budget, and the ghosts are written. After the step, the flow
 * through the clamped faces is booked against the lakes. The settlement reads the same clamp and
 * reference lists the step ran with, so no rebuild may fall between the two.
 */
#include "server/fluids/tile_clamps.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "server/fluids/fluid_world.hpp"
#include "server/fluids/sea.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/lakes.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
namespace wg = voxel_core::worldgen;

constexpr std::uint64_t FNV_START = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;
// The order +x, -x, +z, -z is shared: border_edges, Edge::dir, the neighbour slots and the switch
// in face_inflow all rely on it.
constexpr std::array<std::array<std::int32_t, 2>, 4> DIR = {{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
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
    // The solver side is named by its tile slot, the outside by tile coordinates, since the
    // outside column may have no tile yet.
    std::uint32_t solver_tile = 0;
    // Both column numbers count within their own tile, as z * 32 + x.
    std::uint16_t outside = 0;
    std::uint16_t solver = 0;
    // Index into DIR, pointing from the solver column to the outside one.
    std::uint8_t dir = 0;
};

// An edge that passed the lake tests, with what its clamp needs: the lake, its water level and the
// ground under it.
struct Candidate {
    Edge edge;
    wg::LakeId lake;
    std::int32_t level = 0;
    std::int16_t floor = 0;
};

// A position without a block value counts as closed, and the range test comes before the solidity
// lookup so that an id beyond the known kinds never reaches it.
bool open_block(const world::World& world, voxel_core::BlockPos p) {
    const auto b = world.block_at(p);
    return b && *b < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(*b);
}

// The generated data of the outside column's chunk column: the world's when it has the column
// loaded (then `loaded`), else the cache's.
struct ColumnData {
    // Null when there is no table; lake_candidate then drops the edge.
    const wg::WaterTable* table = nullptr;
    const wg::ColumnHeights* heights = nullptr;  // cache only
    bool loaded = false;
};

// A single loaded chunk at any height makes the column count as loaded.
bool column_loaded(const world::World& world, std::int32_t x, std::int32_t z) {
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        if (world.chunk_at({x, y, z}) != nullptr) return true;
    }
    return false;
}

ColumnData column_data(const TileClamps& clamps, const world::World& world, std::int32_t x, std::int32_t z) {
    if (column_loaded(world, x, z)) return {world.cached_water_table(x, z), nullptr, true};
    const auto it = clamps.cache.find({x, z});
    // A column missing from the cache and one remembered as having no water both give empty data.
    // The pointers returned otherwise last until the cache is cleared.
    if (it == clamps.cache.end() || !it->second) return {};
    return {&(*it->second)->table, &(*it->second)->heights, false};
}

void fill_cache(TileClamps& clamps, const world::World& world, const std::vector<Edge>& edges) {
    // Checked once, before filling: the entries this rebuild needs are not dropped halfway, though
    // the cache may end above the limit.
    if (clamps.cache.size() >= CLAMP_CACHE_LIMIT) clamps.cache.clear();
    for (const Edge& e : edges) {
        const std::pair key{e.tile_x, e.tile_z};
        if (column_loaded(world, e.tile_x, e.tile_z) || clamps.cache.contains(key)) continue;
        auto column = std::make_unique<CachedColumn>();
        // The heights come first because the water table is computed from them.
        column->heights = world.generator().heights(world.seed, world.generator_kind, e.tile_x, e.tile_z);
        auto table = world.generator().water_table(world.seed, world.generator_kind, e.tile_x, e.tile_z, column->heights);
        if (!table) {
            // The empty entry remembers that this column has no table, so the generator is not
            // asked again until the cache is cleared.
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
        // Tiles with ghosts alone have no solver column, and a slot the index no longer maps to is
        // out of use.
        if (live_bits(t) == 0 || tiles.tile_index(t.tile_x, t.tile_z) != slot) continue;
        for (std::uint8_t d = 0; d < 4; ++d) {
            const std::int32_t nx = t.tile_x + DIR[d][0];
            const std::int32_t nz = t.tile_z + DIR[d][1];
            const auto n = tiles.tile_index(nx, nz);
            for (std::uint32_t k = 0; k < 32; ++k) {
                // Walks the 32 columns along one side. For +x and k = 2, column 95 (x 31, z 2)
                // faces column 64 (x 0, z 2); for +z and k = 5, column 997 faces column 5.
                const std::uint32_t col = d == 0 ? 32 * k + 31 : d == 1 ? 32 * k : d == 2 ? 992 + k : k;
                const std::uint32_t across = d == 0 ? col - 31 : d == 1 ? col + 31 : d == 2 ? col - 992 : col + 992;
                if (!t.is_live(col)) continue;
                // If the column across is live too, the solver owns both sides of the face and no
                // clamp is needed.
                if (n && tiles.tiles[*n].is_live(across)) continue;
                edges.push_back({nx, nz, slot, static_cast<std::uint16_t>(across), static_cast<std::uint16_t>(col), d});
            }
        }
    }
    return edges;
}

// A lake column across the edge whose lake is ready and whose water stands above the ground,
// in a chunk that still holds it as generated water, open from the ground up to its level.
std::optional<Candidate> lake_candidate(const FluidWorld& fluid, const world::World& world, const TileClamps& clamps,
                                        const Edge& e) {
    const ColumnData data = column_data(clamps, world, e.tile_x, e.tile_z);
    if (data.table == nullptr || data.table->kind_at(e.outside) != wg::WaterKind::Lake) return std::nullopt;
    const std::size_t n = wg::lake_number(data.table->kind[e.outside]);
    vf::fluid_check(n < data.table->lakes.size(), "the chunk's lake");
    const wg::LakeId lake = data.table->lakes[n];
    // A lake not in the map has no mass to draw on or to book flow against.
    if (!fluid.bodies.lakes.lakes.contains(lake)) return std::nullopt;
    // World position of the outside column: tile x -1 and column 95 give x = -32 + 31 = -1, with z
    // 2 within the tile.
    const std::int32_t wx = e.tile_x * 32 + static_cast<std::int32_t>(e.outside & 31u);
    const std::int32_t wz = e.tile_z * 32 + static_cast<std::int32_t>(e.outside >> 5);
    const std::int32_t level = data.table->level[e.outside];
    const std::int32_t ground = data.loaded ? world.cached_column_info(wx, wz) : (*data.heights)[e.outside];
    if (level <= ground) return std::nullopt;
    if (data.loaded) {
        // The chunk that holds the water's surface; level 70 lies in chunk height 2, and the shift
        // also rounds down for negative levels.
        const ChunkPos at{e.tile_x, level >> 5, e.tile_z};
        // Once this is a fluid chunk, its cells hold the water themselves, and a clamp would stand
        // for the same water again.
        if (fluid.cells.chunks.contains(at) || unmaterialised_water_kind(fluid, world, at) != Unmaterialised::Generated) {
            return std::nullopt;
        }
        // With ground 60 and level 63, blocks 61, 62 and 63 must be open. A column that is not
        // loaded skips this test, having no blocks to ask.
        for (std::int32_t y = ground + 1; y <= level; ++y) {
            if (!open_block(world, {wx, y, wz})) return std::nullopt;
        }
    }
    return Candidate{e, lake, level, static_cast<std::int16_t>(std::min(level, ground))};
}

vs::GhostSpec clamp_payload(const FluidWorld& fluid, const ClampRecord& c) {
    // A clamp over budget keeps its ghost, at the level's top, but both flow bounds are 0 for this
    // step.
    if (c.over_budget) return {c.level_top(), 0, 0};
    const auto share = std::find_if(fluid.clamps.shares.begin(), fluid.clamps.shares.end(),
                                    [&](const LakeShare& s) { return s.lake == c.lake; });
    // lake_shares must have run since the last rebuild, otherwise a new clamp's lake has no entry
    // here.
    vf::fluid_check(share != fluid.clamps.shares.end(), "a ready lake");
    // The head stays at least one block of 4096 units above the floor: for floor 10, no lower than
    // 45056, however little the lake holds.
    const std::int32_t head = std::clamp(share->head, c.floor * 4096 + 4096, c.level_top());
    return {head, LAKE_TAKES, static_cast<std::int32_t>(share->share)};
}

// Builds the clamp and reference lists afresh from the current borders, then clears only those
// ghosts that lost their clamp.
void rebuild(FluidWorld& fluid, const world::World& world) {
    TileClamps& clamps = fluid.clamps;
    vs::SurfaceTiles& tiles = fluid.tiles;
    ++clamps.rebuilds;
    const std::vector<Edge> edges = border_edges(tiles);
    fill_cache(clamps, world, edges);
    std::vector<Candidate> candidates;
    for (const Edge& e : edges) {
        if (auto c = lake_candidate(fluid, world, clamps, e)) candidates.push_back(*c);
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
        ClampRecord r;
        r.lake = first.lake;
        // This may add a tile. The edges hold slot numbers rather than pointers, so they stay
        // usable when the tile list grows.
        r.tile = tiles.tile_or_insert(first.edge.tile_x, first.edge.tile_z);
        r.column = first.edge.outside;
        r.level = first.level;
        r.floor = first.floor;
        r.first = static_cast<std::uint32_t>(refs.size());
        // Gathers the edges that share an outside column. A tile's corner column can face solver
        // columns in two neighbouring tiles, which gives one clamp with two references, stored as
        // the range from first up to but not including end.
        for (; i < candidates.size() && candidates[i].edge.tile_x == first.edge.tile_x &&
               candidates[i].edge.tile_z == first.edge.tile_z && candidates[i].edge.outside == first.edge.outside;
             ++i) {
            refs.push_back({candidates[i].edge.solver_tile, candidates[i].edge.solver, candidates[i].edge.dir});
        }
        r.end = static_cast<std::uint32_t>(refs.size());
        next.push_back(r);
    }
    std::vector<std::pair<std::uint32_t, std::uint16_t>> ghosts;
    for (const ClampRecord& r : next) ghosts.push_back({r.tile, r.column});
    // Sorted for the binary search below.
    std::sort(ghosts.begin(), ghosts.end());
    // Ghosts whose clamp went away are cleared; the payloads of the rest follow in the step.
    for (const auto& g : clamps.ghosts) {
        if (!std::binary_search(ghosts.begin(), ghosts.end(), g) && g.first < tiles.tiles.size()) {
            tiles.clear_ghost(g.first, g.second);
        }
    }
    clamps.clamps = std::move(next);
    clamps.refs = std::move(refs);
    clamps.ghosts = std::move(ghosts);
    // The cursor may equal the size here; spend_budget takes it modulo the number of clamps.
    clamps.cursor = std::min<std::uint64_t>(clamps.cursor, clamps.clamps.size());
}

// A slot without a step entry, such as one just added, counts as asleep.
bool tile_awake(const vs::SurfaceTiles& tiles, std::uint32_t slot) {
    return slot < tiles.steps.size() && tiles.steps[slot].awake != 0;
}

// Round robin from the cursor: an awake clamp is served while its references fit the budget.
void spend_budget(FluidWorld& fluid) {
    // With a budget of 10, the cursor at 0 and awake clamps of 4, 4, 4 and 2 references, the first
    // two take 8, the third would make 12 and is deferred, and the fourth still fits. The next
    // tick starts at the third, so a deferred clamp moves to the front.
    TileClamps& clamps = fluid.clamps;
    const std::size_t m = clamps.clamps.size();
    std::uint64_t admitted = 0;
    std::optional<std::uint64_t> first_over;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t at = (static_cast<std::size_t>(clamps.cursor) + i) % m;
        ClampRecord& c = clamps.clamps[at];
        // The clamp is awake if its ghost's tile or the tile of at least one solver column behind
        // it is.
        bool active = tile_awake(fluid.tiles, c.tile);
        for (std::uint32_t r = c.first; r < c.end && !active; ++r) active = tile_awake(fluid.tiles, clamps.refs[r].tile);
        if (!active) {
            // A sleeping clamp costs nothing and keeps its real payload, not the closed one.
            c.over_budget = false;
            continue;
        }
        const std::uint64_t n = c.end - c.first;
        if (admitted + n > fluid.bodies.ghost_budget) {
            c.over_budget = true;
            // A running total over all ticks, counted in references like the budget.
            clamps.deferred += n;
            if (!first_over) first_over = at;
        } else {
            admitted += n;
            c.over_budget = false;
        }
    }
    // With nothing deferred, the next round starts at the first clamp.
    clamps.cursor = first_over.value_or(0);
    clamps.admitted = admitted;
    fluid.bodies.ghost_spent = admitted;
}

void lake_shares(FluidWorld& fluid) {
    TileClamps& clamps = fluid.clamps;
    clamps.shares.clear();
    for (const ClampRecord& c : clamps.clamps) {
        auto it = std::find_if(clamps.shares.begin(), clamps.shares.end(), [&](const LakeShare& s) { return s.lake == c.lake; });
        if (it == clamps.shares.end()) it = clamps.shares.insert(clamps.shares.end(), LakeShare{c.lake, 0, 0, 0});
        // A deferred clamp adds no faces but still gives its lake an entry; its part goes to the
        // admitted ones.
        it->count += c.over_budget ? 0 : c.end - c.first;
    }
    for (LakeShare& s : clamps.shares) {
        const auto lake = fluid.bodies.lakes.lakes.find(s.lake);
        vf::fluid_check(lake != fluid.bodies.lakes.lakes.end(), "a ready lake");
        // A lake drawn below zero offers nothing, and the conversion to unsigned would otherwise
        // wrap.
        const auto mass = static_cast<std::uint64_t>(std::max<std::int64_t>(lake->second.mass, 0));
        // A mass of 1000 over 3 faces gives 333 each, so unsaturated shares never add up to more
        // than the lake holds. The division is guarded for a lake whose clamps are all deferred.
        s.share = mass / std::max<std::uint64_t>(s.count, 1);
        if (s.share >= 65536) s.share = SHARE_SATURATED;
        s.head = static_cast<std::int32_t>(vf::lake_head_from_mass(lake->second));
    }
}

// The flow from the ghost into the solver column across the reference's face, as the solver's
// step applied it to the column: nothing when the column's tile did not step, or when the tile
// across a border was held back.
std::int64_t face_inflow(const vs::SurfaceTiles& tiles, const ClampRef& r) {
    // The flow arrays of a tile that did not step do not describe this step.
    if (r.tile >= tiles.jobs.size() || tiles.jobs[r.tile].active == 0) return 0;
    const vs::SurfaceTile& t = tiles.tiles[r.tile];
    const std::uint32_t c = r.column;
    const std::uint32_t lx = c & 31u;
    const std::uint32_t lz = c >> 5;
    const auto held = [&](std::uint32_t slot) { return slot == vs::NO_TILE || tiles.jobs[slot].deferred != 0; };
    switch (r.dir) {
        // A column stores the flow over its +x and +z faces, positive when leaving it. Here the
        // ghost lies on that side, so 50 units out count as -50.
        case 0: return lx == 31 && held(t.neighbours[0]) ? 0 : -std::int64_t{(*t.flow_x)[c]};
        case 1:
            if (lx > 0) return (*t.flow_x)[c - 1];
            // The -x face of a border column is stored by its neighbour: for column 64, that is
            // column 95 of the tile on that side.
            return held(t.neighbours[1]) ? 0 : std::int64_t{(*tiles.tiles[t.neighbours[1]].flow_x)[c + 31]};
        case 2: return lz == 31 && held(t.neighbours[2]) ? 0 : -std::int64_t{(*t.flow_z)[c]};
        default:
            if (lz > 0) return (*t.flow_z)[c - 32];
            return held(t.neighbours[3]) ? 0 : std::int64_t{(*tiles.tiles[t.neighbours[3]].flow_z)[c + 992]};
    }
}

}  // namespace

// Sums up what the clamp set depends on, so that a rebuild runs only when one of these inputs
// moved. Tiles without live columns are left out, so the ghost tiles a rebuild adds do not change
// the digest.
std::uint64_t clamp_digest(const FluidWorld& fluid, const world::World& world) {
    std::uint64_t h = FNV_START;
    const vs::SurfaceTiles& tiles = fluid.tiles;
    for (std::uint32_t slot = 0; slot < tiles.tiles.size(); ++slot) {
        const vs::SurfaceTile& t = tiles.tiles[slot];
        const std::uint64_t count = live_bits(t);
        if (count == 0) continue;
        h = (h ^ slot) * FNV_PRIME;
        h = (h ^ count) * FNV_PRIME;
        for (const auto& d : DIR) {
            // The stamps of the four adjoining chunk columns are mixed in, with 0 standing for a
            // column that has none.
            const auto it = world.column_stamps.find(voxel_core::world::column_key({t.tile_x + d[0], t.tile_z + d[1]}));
            h = ((h * FNV_PRIME) ^ (it == world.column_stamps.end() ? 0 : it->second)) * FNV_PRIME;
        }
    }
    // A claim and a release in one tile leave its live count unchanged; these two counters still
    // show it.
    h = (h ^ fluid.surface.claims) * FNV_PRIME;
    h = (h ^ fluid.surface.releases) * FNV_PRIME;
    h = (h ^ fluid.cells.chunks.size()) * FNV_PRIME;
    h = (h ^ fluid.generated_chunks.size()) * FNV_PRIME;
    h = (h ^ fluid.bodies.lakes.lakes.size()) * FNV_PRIME;
    return h;
}

void reservoir_tile_clamps(FluidWorld& fluid, const world::World& world) {
    TileClamps& clamps = fluid.clamps;
    const std::uint64_t h = clamp_digest(fluid, world);
    // The flag forces a rebuild even with an equal digest, and is cleared as it is taken.
    if (fluid.bodies.lakes.clamp_rebuild || h != clamps.digest) {
        fluid.bodies.lakes.clamp_rebuild = false;
        clamps.digest = h;
        rebuild(fluid, world);
    }
    // Budget, shares and payloads are renewed on every call, in this order: the shares count only
    // admitted faces, and the payloads read the shares.
    spend_budget(fluid);
    lake_shares(fluid);
    for (const ClampRecord& c : clamps.clamps) {
        const vs::GhostSpec spec = clamp_payload(fluid, c);
        const auto now = fluid.tiles.ghost_at(c.tile, c.column);
        // Written only if missing or different, so an unchanged ghost is left untouched, while one
        // cleared by a tile reset comes back.
        if (!now || !(*now == spec)) fluid.tiles.set_ghost(c.tile, c.column, c.floor, 32767, spec);
    }
}

void clamp_face_settlement(FluidWorld& fluid) {
    // Without a step the arrays still hold the flows of an earlier one, which would be booked a
    // second time.
    if (!fluid.surface_changed_step) return;
    TileClamps& clamps = fluid.clamps;
    for (const ClampRecord& c : clamps.clamps) {
        std::int64_t sum = 0;
        // Positive means water left the lake. Faces of 30 and -10 sum to 20: the lake's mass and
        // the net account both fall by 20, and lake_in grows by 20, since in and out are seen from
        // the solver's side.
        for (std::uint32_t r = c.first; r < c.end; ++r) sum += face_inflow(fluid.tiles, clamps.refs[r]);
        if (sum == 0) continue;
        const auto lake = fluid.bodies.lakes.lakes.find(c.lake);
        vf::fluid_check(lake != fluid.bodies.lakes.lakes.end(), "a ready lake");
        lake->second.mass -= sum;
        fluid.bodies.lake_face_net -= sum;
        if (sum > 0) {
            fluid.bodies.lake_in += static_cast<std::uint64_t>(sum);
            clamps.lake_face_in += static_cast<std::uint64_t>(sum);
        } else {
            fluid.bodies.lake_out += static_cast<std::uint64_t>(-sum);
            clamps.lake_face_out += static_cast<std::uint64_t>(-sum);
        }
    }
}

// The clamp count and the admitted references describe the latest round; the other four values are
// running totals.
void add_clamp_metrics(const TileClamps& clamps, base::json::Value& lakes) {
    lakes.set("clamps", static_cast<std::uint64_t>(clamps.clamps.size()));
    lakes.set("clamp_rebuilds", clamps.rebuilds);
    lakes.set("clamp_admitted", clamps.admitted);
    lakes.set("clamp_deferred", clamps.deferred);
    lakes.set("clamp_face_in", clamps.lake_face_in);
    lakes.set("clamp_face_out", clamps.lake_face_out);
}

}  // namespace server::fluids
