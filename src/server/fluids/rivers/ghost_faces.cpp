/*
 * Evens out water across the listed horizontal chunk borders, with lakes paying for or taking back
 * what the border cells gain or lose. ghost_face_pass merges the pending faces into the list and
 * walks it from a cursor until the budget is used up. Each of a face's 32 column pairs goes first
 * to the river exchange and, if no river lies across, to column_fill. A handled face loses its
 * bit, and one a river flows in through is listed again for the next pass. Lake masses, in and out
 * totals and the budget tally are shared through WaterBodies.
 */
#include "server/fluids/rivers/ghost_faces.hpp"

#include <array>
#include <bit>

#include "server/fluids/rivers/river_faces.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
// Bits 0, 1, 4 and 5 (1 + 2 + 16 + 32 = 51), one for each entry of FACES.
constexpr std::uint8_t HORIZONTAL = 51;
constexpr std::array<std::size_t, 4> FACES = {0, 1, 4, 5};

// Local (x, z) of the k-th border column of the chunk on face d, and of its partner across.
std::pair<std::uint32_t, std::uint32_t> border_column(std::size_t d, std::uint32_t k, bool across) {
    // Even faces look toward + and odd ones toward -: on face 0 the own column has x = 31 and its
    // partner x = 0, on face 1 the other way round.
    const std::uint32_t edge = ((d & 1u) == 0) != across ? std::uint32_t{voxel_core::CHUNK_SIZE - 1} : 0u;
    if (d < 2) return {edge, k};
    return {k, edge};
}

// An id at or above BLOCK_KIND_COUNT counts as closed, and the range test comes first so that
// block_is_solid is not asked about it.
bool open_block(const voxel_core::Chunk& chunk, std::uint32_t cell) {
    const voxel_core::BlockId b = chunk.block_at(cell);
    return b < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(b);
}

// One border column pair: C's cells filled from N's generated lake water; the cost, 32 when a
// cell could be filled, and whether C changed.
std::pair<std::uint64_t, bool> column_fill(WaterBodies& bodies, const voxel_core::fluid::FluidWorld& cells,
                                           const world::World& world, ChunkPos ck, vf::FluidChunk& c, ChunkPos nk,
                                           std::size_t d, std::uint32_t k) {
    const auto [cx, cz] = border_column(d, k, false);
    const auto [nx, nz] = border_column(d, k, true);
    const std::uint32_t ccol = voxel_core::column_index(cx, cz);
    const std::uint32_t ncol = voxel_core::column_index(nx, nz);
    // One cell held by the surface solver leaves the whole column alone, at no cost.
    for (std::uint32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) {
        if (c.owned(y * voxel_core::CHUNK_COLUMNS + ccol)) return {0, false};
    }
    const world::WorldChunk* ne = world.chunk_at(nk);
    const world::WorldChunk* ce = world.chunk_at(ck);
    const wg::WaterTable* table = world.cached_water_table(nk.x, nk.z);
    vf::fluid_check(ne != nullptr && ne->fluid.has_value() && table != nullptr, "generated water across");
    if (ce == nullptr || ce->chunk == nullptr || ne->chunk == nullptr) return {0, false};
    if (table->kind_at(ncol) != wg::WaterKind::Lake || cells.chunks.contains(nk)) return {0, false};
    const std::size_t n = wg::lake_number(table->kind[ncol]);
    vf::fluid_check(n < table->lakes.size(), "the chunk's lake");
    const wg::LakeId id = table->lakes[n];
    const auto& lakes = ne->fluid->water.lakes;
    vf::fluid_check(std::any_of(lakes.begin(), lakes.end(), [&](const wg::ChunkLake& l) { return l.id == id; }),
                    "the chunk's lake");
    const auto lake_it = bodies.lakes.lakes.find(id);
    vf::fluid_check(lake_it != bodies.lakes.lakes.end(), "a ready lake");
    vf::LakeEntry& lake = lake_it->second;
    // The lower level holds, so a lake standing below its generated level fills the border no
    // higher than it stands now. It is read once, before the loop changes the lake's mass.
    const std::int32_t surface = std::min<std::int32_t>(table->level[ncol], lake.level());
    const vf::GeneratedSpan span = vf::generated_span(ne->fluid->water, ncol);
    bool fillable = false;
    bool changed = false;
    for (std::int32_t y = voxel_core::CHUNK_SIZE - 1; y >= 0; --y) {
        const std::uint32_t ccell = static_cast<std::uint32_t>(y) * voxel_core::CHUNK_COLUMNS + ccol;
        const std::uint32_t ncell = static_cast<std::uint32_t>(y) * voxel_core::CHUNK_COLUMNS + ncol;
        const std::int32_t wy = voxel_core::chunk_origin(ck.y) + y;
        // The two chunks are horizontal neighbours, so y names the same row in both. Water passes
        // where both cells are open and the neighbour's generated span covers the row.
        if (!span.holds(y) || wy > surface || !open_block(*ce->chunk, ccell) || !open_block(*ne->chunk, ncell)) continue;
        fillable = true;
        const std::int64_t target = vf::generated_mass(surface, wy);
        const std::int64_t mass = c.mass(ccell);
        // The lake gives at most what it has, a negative mass counting as 0, and a surplus flows
        // back. With a target of 4096, a cell of 1000 and a lake of 500 give 500; a cell of 5000
        // gives -904, which the lake receives.
        const std::int64_t delta = std::min(std::max<std::int64_t>(lake.mass, 0), target - mass);
        if (delta == 0) continue;
        c.make_dense()[ccell] = static_cast<std::uint16_t>(mass + delta);
        c.dirty_rows()[static_cast<std::uint32_t>(y)] |= 1u << cz;
        c.wake(ccell);
        // What the cell gains the lake loses, so their sum is kept. lake_in totals water going
        // into cells, lake_out water coming back.
        lake.mass -= delta;
        bodies.lake_face_net -= delta;
        if (delta > 0) {
            bodies.lake_in += static_cast<std::uint64_t>(delta);
        } else {
            bodies.lake_out += static_cast<std::uint64_t>(-delta);
        }
        changed = true;
    }
    return {fillable ? 32u : 0u, changed};
}

// Handled and dropped faces have already lost their bits, so this counts what is still listed,
// out-of-range faces included.
std::uint64_t listed_bits(const std::vector<SeaFace>& faces) {
    std::uint64_t n = 0;
    for (const SeaFace& f : faces) n += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(f.mask & HORIZONTAL)));
    return n;
}

}  // namespace

void ghost_face_pass(WaterBodies& bodies, const std::set<ChunkPos>& generated, RiverCells river,
                     const world::World& world, const InSimRange& in_range) {
    WaterBodies& b = bodies;
    std::vector<SeaFace>& faces = b.ghost_faces;
    faces.insert(faces.end(), b.ghost_faces_pending.begin(), b.ghost_faces_pending.end());
    b.ghost_faces_pending.clear();
    // The pending list can name a chunk several times, as `fed` below holds one entry per face, so
    // the entries are merged before the cursor is looked up.
    sort_merge_faces(faces);
    std::uint64_t spent = b.ghost_spent;
    b.ghost_spent = 0;
    const std::size_t m = faces.size();
    const std::size_t start = face_walk_start(faces, b.ghost_cursor);
    bool stopped = false;
    std::vector<SeaFace> fed;  // faces a river flows in through: handled again next tick
    for (std::size_t i = 0; i < m && !stopped; ++i) {
        SeaFace& f = faces[(start + i) % m];
        vf::FluidChunk* c = river.cells.find_chunk(f.key);
        if (c == nullptr) {
            // A zero mask marks the entry for removal after the walk; erasing it here would shift
            // the entries that start + i has yet to reach.
            f.mask = 0;
            continue;
        }
        // Out of range, the entry keeps its bits and waits for a later pass.
        if (!in_range(f.key)) continue;
        f.mask &= HORIZONTAL;
        for (const std::size_t d : FACES) {
            if ((f.mask & (1u << d)) == 0) continue;
            const ChunkPos nk = vf::offset_key(f.key, d);
            const bool live = river.cells.chunks.contains(nk)
                                  ? generated.contains(nk) && !in_range(nk)
                                  : unmaterialised_water_kind(river.cells, world, nk) == Unmaterialised::Generated;
            if (!live) {
                f.mask &= static_cast<std::uint8_t>(~(1u << d));
                continue;
            }
            // A face starts if 1024 still fits (32 pairs at 32 each), though the real cost is what
            // gets added. With a budget of 3000, 2000 already spent stops the walk (3024), while
            // 1900 lets the face run.
            if (spent + GHOST_FACE_COST > b.ghost_budget) {
                b.ghost_cursor = f.key;
                b.ghost_deferred += GHOST_FACE_COST * listed_bits(faces);
                // Some faces go without their exchange this time, so the sweep registers the
                // inflow edges of the listed chunks with the couplings, moving no water.
                river_edge_sweep(river.reaches, river.rivers, river.cells, river.tick, world, faces, in_range);
                stopped = true;
                break;
            }
            bool changed = false;
            bool inflow = false;
            for (std::uint32_t k = 0; k < voxel_core::CHUNK_SIZE; ++k) {
                if (const auto r = river_face_column(river, world, f.key, nk, d, k)) {
                    spent += r->cost;
                    inflow = inflow || r->inflow;
                    continue;
                }
                const auto [cost, moved] = column_fill(b, river.cells, world, f.key, *c, nk, d, k);
                spent += cost;
                changed = changed || moved;
            }
            // River columns publish their own writes in river_exchange; this covers what
            // column_fill changed, once per face.
            if (changed) {
                take_chunk_rows(river.wire, river.cells, f.key);
                river.snapshot_stale.insert(f.key);
            }
            if (inflow) fed.push_back({f.key, static_cast<std::uint8_t>(1u << d)});
            ++b.ghost_faces_handled;
            f.mask &= static_cast<std::uint8_t>(~(1u << d));
        }
    }
    std::erase_if(faces, [](const SeaFace& f) { return f.mask == 0; });
    // The fed faces had their bits cleared like other handled ones; the pending list brings them
    // back at the next pass.
    b.ghost_faces_pending.insert(b.ghost_faces_pending.end(), fed.begin(), fed.end());
}

}  // namespace server::fluids
