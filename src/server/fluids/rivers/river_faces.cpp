/*
 * Moves water between a chunk's border cells and the river standing as generated water across the
 * face. river_face_column finds the column pair, river_edge_probe describes the river side
 * (levels, capacity, flow, direction) and river_exchange moves the mass: outflow takes the cells'
 * surplus to the piece's reach, inflow asks the couplings for a grant and places what the reach
 * gives. Cell writes go through CellWrites, which publishes the touched chunks afterwards.
 * river_edge_sweep registers inflow edges with the same couplings without moving water. Each mass
 * moved is booked in the reach and river totals, so cells and books must change together.
 */
#include "server/fluids/rivers/river_faces.hpp"

#include <algorithm>
#include <bit>
#include <set>
#include <vector>

#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

// Rows an exchange scans above the river bed.
constexpr std::int32_t EXCHANGE_ROWS = 64;

// Directions in sixteenths of a turn pointing into the chunk through each horizontal face.
std::uint32_t inward_direction(std::uint8_t face) {
    // Direction 0 is +x, 4 is +z, 8 is -x and 12 is -z. Face 0 is the chunk's +x side, so water
    // entering there heads toward -x, which is 8.
    switch (face) {
        case 0: return 8;
        case 1: return 0;
        case 4: return 12;
        case 5: return 4;
        default: break;
    }
    vf::fluid_check(false, "not an axis normal: ");
    return 0;
}

// The shorter way round the circle of 16: for 15 and 1 the two ways are 14 and 2, so the distance
// is 2. The largest possible is 8.
std::uint32_t turn_distance(std::uint32_t a, std::uint32_t b) { return std::min((a - b) & 15u, (b - a) & 15u); }

// A cell of the world as the exchange sees it: its fluid chunk (if any) and whether it is open.
struct CellRef {
    // Null where no fluid chunk exists; `open` stays false where the world has no blocks for the
    // cell. Both must be tested before the cell is written.
    vf::FluidChunk* chunk = nullptr;
    ChunkPos key;
    std::uint32_t cell = 0;
    bool open = false;
};

CellRef cell_ref(voxel_core::fluid::FluidWorld& cells, const world::World& world, BlockPos p) {
    CellRef r;
    r.key = voxel_core::chunk_pos_of(p);
    r.cell = voxel_core::cell_index(voxel_core::local_pos_of(p));
    r.chunk = cells.find_chunk(r.key);
    const world::WorldChunk* e = world.chunk_at(r.key);
    if (e != nullptr && e->chunk != nullptr) {
        const voxel_core::BlockId b = e->chunk->block_at(r.cell);
        r.open = b < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(b);
    }
    return r;
}

// The same test as in cell_ref without needing a fluid chunk, for the river side, whose water is
// not in cells.
bool cell_open(const world::World& world, BlockPos p) {
    const world::WorldChunk* e = world.chunk_at(voxel_core::chunk_pos_of(p));
    if (e == nullptr || e->chunk == nullptr) return false;
    const voxel_core::BlockId b = e->chunk->block_at(voxel_core::cell_index(voxel_core::local_pos_of(p)));
    return b < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(b);
}

// The mass a cell holds at rest: 4096 in the surface row and 82 more for each row below it,
// nothing above. With surface 10, row 7 gives 3 * 82 + 4096 = 4342 and row 11 gives 0.
std::int64_t row_target(std::int32_t surface, std::int32_t row) {
    return row > surface ? 0 : std::int64_t{surface - row} * 82 + 4096;
}

// The cells of one exchange with a changed mass, in the order they changed.
struct CellWrites {
    // Chunks are remembered, not cells, and each once, so flush takes a chunk's rows a single time
    // however many of its cells changed.
    std::set<ChunkPos> chunks;
    void set(CellRef& c, std::int64_t mass) {
        // Cells store 16 bits, so a mass outside that range would be cut by the cast below and
        // water would be lost or made.
        vf::fluid_check(mass >= 0 && mass <= 0xFFFF, "a cell mass within 16 bits");
        c.chunk->make_dense()[c.cell] = static_cast<std::uint16_t>(mass);
        const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(c.cell);
        c.chunk->dirty_rows()[l.y] |= 1u << l.z;
        c.chunk->wake(c.cell);
        chunks.insert(c.key);
    }
    void flush(const RiverCells& river) {
        for (const ChunkPos k : chunks) {
            take_chunk_rows(river.wire, river.cells, k);
            river.snapshot_stale.insert(k);
        }
    }
};

// The water level at the edge: the top of the first run of water above the bed, in mass units.
std::int64_t edge_level(const voxel_core::fluid::FluidWorld& cells, const world::World& world, std::int32_t x,
                        std::int32_t z, std::int32_t bed) {
    // Without water the level is the top of the bed. With bed 9, row 10 full and 2048 in row 11,
    // it is 11 * 4096 + 2048 = 47104. Dry rows below the first water are passed over; the first
    // gap above it ends the run, so water hanging higher does not count.
    std::int64_t level = std::int64_t{bed + 1} * 4096;
    bool in_run = false;
    for (std::int32_t row = bed + 1; row <= bed + EXCHANGE_ROWS; ++row) {
        const BlockPos p{x, row, z};
        const vf::FluidChunk* chunk = cells.find_chunk(voxel_core::chunk_pos_of(p));
        if (chunk == nullptr) break;
        const std::uint16_t m = chunk->mass(voxel_core::cell_index(voxel_core::local_pos_of(p)));
        if (cell_open(world, p) && m > 0) {
            level = std::int64_t{row} * 4096 + m;
            in_run = true;
        } else if (in_run) {
            break;
        }
    }
    return level;
}

vf::CouplingEdge coupling_edge(const RiverEdge& e) {
    vf::CouplingEdge ce;
    ce.key = e.key;
    ce.x = e.x;
    ce.z = e.z;
    ce.face = e.face;
    ce.amount = e.flow;
    return ce;
}

vf::CouplingRecord* coupling_record(vf::Couplings& c, const vf::ReachId& key) {
    // A binary search, so the records must be sorted by key. The pointer is good until the records
    // change.
    const auto it = std::lower_bound(c.records.begin(), c.records.end(), key,
                                     [](const vf::CouplingRecord& r, const vf::ReachId& k) { return r.key < k; });
    return it != c.records.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

// Describes the river column across a face, or gives nothing if the neighbour has no cached table,
// the column is no river or it belongs to no piece. It is not read-only: the flow lookup goes
// through the cache in `rivers`.
std::optional<RiverEdge> river_edge_probe(RiverBodies& rivers, const world::World& world, ChunkPos neighbour,
                                          std::uint32_t nx, std::uint32_t nz, std::uint8_t face) {
    const std::uint32_t inward = inward_direction(face);
    const wg::WaterTable* table = world.cached_water_table(neighbour.x, neighbour.z);
    if (table == nullptr) return std::nullopt;
    const std::uint32_t col = voxel_core::column_index(nx, nz);
    if (table->kind_at(col) != wg::WaterKind::River) return std::nullopt;
    const auto piece = table->piece_at(col);
    if (!piece) return std::nullopt;
    RiverEdge e;
    e.key = *piece;
    e.x = voxel_core::chunk_origin(neighbour.x) + static_cast<std::int32_t>(nx);
    e.z = voxel_core::chunk_origin(neighbour.z) + static_cast<std::int32_t>(nz);
    e.face = face;
    e.surface = table->level[col];
    e.bed = world.cached_column_info(e.x, e.z);
    // The current is packed, with the speed in the low 4 bits and the direction in sixteenths of a
    // turn above them.
    const std::uint32_t speed = table->current[col] & 15u;
    const std::uint32_t dir = table->current[col] >> 4;
    // Depth times speed times 4096, over 64: surface 60, bed 56 and speed 8 give 4 * 8 * 64 =
    // 2048. A surface below the bed counts as depth 0.
    e.capacity = (std::max<std::int64_t>(0, std::int64_t{e.surface} - e.bed) * speed * 4096) >> 6;
    // The face's flow is kept by the column on its -x (or -z) side.
    std::int32_t fx = e.x;
    // Face 0 has the river on the +x side, so the shared face is kept one column back, by the
    // chunk's own border column. For faces 1 and 5 the river column keeps it itself.
    std::int32_t fz = e.z;
    if (face == 0) fx -= 1;
    if (face == 4) fz -= 1;
    const auto [flow_x, flow_z] =
        unpack_flow(rivers.flow_cache.river_flow_at(world.seed, world.generator_kind, fx, fz));
    // The amount alone; which way the water goes is decided below from the current's direction.
    e.flow = std::abs(std::int64_t{face < 2 ? flow_x : flow_z});
    if (speed == 0) {
        e.direction = EdgeClass::Along;
    } else if (turn_distance(dir, inward) <= 3) {
        e.direction = EdgeClass::Inflow;
    } else if (turn_distance(dir, (inward + 8) & 15u) <= 3) {
        e.direction = EdgeClass::Outflow;
    }
    return e;
}

RiverExchange river_exchange(RiverCells river, const world::World& world, ChunkPos ck, std::uint32_t cx,
                             std::uint32_t cz, const RiverEdge& edge) {
    RiverExchange out;
    // One chunk of a vertical stack handles the edge, the one holding the row just above the bed;
    // otherwise the same edge would be exchanged several times. Its rows may still reach into the
    // chunk above.
    if (voxel_core::chunk_coord_of(edge.bed + 1) != ck.y) return out;
    const std::int32_t x = voxel_core::chunk_origin(ck.x) + static_cast<std::int32_t>(cx);
    const std::int32_t z = voxel_core::chunk_origin(ck.z) + static_cast<std::int32_t>(cz);
    // At most 64 rows, so each fits a bit of `rows`, where bit 0 is the row above the bed.
    const std::int32_t top = std::min(edge.bed + EXCHANGE_ROWS, std::int32_t{edge.surface});
    if (top <= edge.bed) return out;
    // The rows whose cells on both sides are open; a column the surface solver holds is left alone.
    std::uint64_t rows = 0;
    for (std::int32_t row = edge.bed + 1; row <= top; ++row) {
        const CellRef c = cell_ref(river.cells, world, {x, row, z});
        if (c.chunk != nullptr && c.chunk->owned(c.cell)) return out;
        if (c.chunk != nullptr && c.open && cell_open(world, {edge.x, row, edge.z})) rows |= 1ull << (row - edge.bed - 1);
    }
    out.cost = static_cast<std::uint64_t>(top - edge.bed);
    if (edge.direction == EdgeClass::Along) return out;

    ReachWorld& reaches = river.reaches;
    const vf::ReachRecord* reach = reaches.state.net.find(edge.key);
    // The reach's surface stands k rows below the generated one; without a reach it is taken as
    // generated.
    const std::int32_t k = reach != nullptr ? reach->last_k() : 0;
    CellWrites writes;
    // Visits the set rows from the highest down: bits 101 give bed + 3, then bed + 1. The cells of
    // these rows were found to have a fluid chunk, so the callbacks use c.chunk unchecked.
    const auto each_row_down = [&](auto&& f) {
        for (std::uint64_t bits = rows; bits != 0;) {
            const int hi = 63 - std::countl_zero(bits);
            bits &= ~(1ull << hi);
            f(edge.bed + 1 + hi);
        }
    };

    if (edge.direction == EdgeClass::Outflow) {
        std::int32_t surface = edge.surface - k;
        const wg::WaterTable* own = world.cached_water_table(ck.x, ck.z);
        if (k == 0 && own != nullptr && own->kind_at(voxel_core::column_index(cx, cz)) == wg::WaterKind::River) {
            surface = own->level[voxel_core::column_index(cx, cz)];
        }
        // At most four times the capacity leaves in one exchange, the upper rows first. With a
        // capacity of 2048 and surpluses of 5000 and 4000, the first row gives 5000 and the second
        // the remaining 3192.
        const std::int64_t allowance = 4 * edge.capacity;
        std::int64_t a = allowance;
        each_row_down([&](std::int32_t row) {
            CellRef c = cell_ref(river.cells, world, {x, row, z});
            const std::int64_t mass = c.chunk->mass(c.cell);
            const std::int64_t excess = mass - row_target(surface, row);
            if (excess < 0 || a == 0) return;
            const std::int64_t t = std::min(excess, a);
            if (t == 0) return;
            writes.set(c, mass - t);
            a -= t;
        });
        const std::int64_t taken = allowance - a;
        writes.flush(river);
        if (taken == 0) return out;
        // Cells lost `taken`, so the net goes down by it; the same amount must reach the reach
        // through one of the two calls below.
        reaches.face_net -= taken;
        reaches.river_out += static_cast<std::uint64_t>(taken);
        if (reach_deliver(reaches, edge.key, taken)) {
            river.rivers.river_face_out += static_cast<std::uint64_t>(taken);
        } else {
            // The piece's reach comes into being at the step, holding what arrived.
            reach_arrival(reaches, edge.key, taken);
            river.rivers.natural_face_out += static_cast<std::uint64_t>(taken);
        }
        return out;
    }

    // Set even if no water is granted, so that ghost_face_pass lists the face again.
    out.inflow = true;
    const std::int64_t level = edge_level(river.cells, world, x, z, edge.bed);
    // The cells stand at least 1024 above a full surface row: for surface 60 the threshold is
    // reached with 1024 in row 61.
    const bool backwater = level >= std::int64_t{edge.surface} * 4096 + 5120;
    // A backwater edge of a reach the network lacks has the reach created at the next reach
    // phase, so that the water backing up is booked to it.
    const std::int64_t g = vf::reach_coupling(reaches.couplings, reaches.state.net, coupling_edge(edge),
                                              backwater ? vf::CouplingMode::Backwater : vf::CouplingMode::Grant, true,
                                              river.tick,
                                              [&river](const wg::ReachId& k) { reach_resolve_later(river.rivers, k); });
    if (backwater) ++river.rivers.backwater;
    if (g <= 0) return out;
    // What the cells below their targets can take of the grant, then what the reach gives of it.
    const std::int32_t surface = edge.surface - k;
    // A first pass that just measures, capped at the grant, so that no more is drawn from the
    // reach than the cells can hold. With a grant of 5000 and deficits of 4096 and 4178, wanted is
    // 4096 + 904 = 5000.
    std::int64_t wanted = 0;
    each_row_down([&](std::int32_t row) {
        const CellRef c = cell_ref(river.cells, world, {x, row, z});
        const std::int64_t deficit = row_target(surface, row) - c.chunk->mass(c.cell);
        if (deficit > 0) wanted += std::min(deficit, g - wanted);
    });
    // A reach may give less than wanted. Without one in the network the whole amount is added and
    // booked as natural inflow below.
    const std::int64_t added = reach != nullptr ? reach_draw(reaches, edge.key, wanted) : wanted;
    std::int64_t left = added;
    // The same rows in the same order as the measuring pass, with no cell changed in between, so
    // up to `wanted` finds room. If the reach gave 4500 of the 5000, the rows get 4096 and 404.
    each_row_down([&](std::int32_t row) {
        CellRef c = cell_ref(river.cells, world, {x, row, z});
        const std::int64_t mass = c.chunk->mass(c.cell);
        const std::int64_t deficit = row_target(surface, row) - mass;
        if (deficit <= 0 || left == 0) return;
        const std::int64_t t = std::min(deficit, left);
        writes.set(c, mass + t);
        left -= t;
    });
    vf::fluid_check(left == 0, "a river grant placed in its cells");
    writes.flush(river);
    // Takes the unused part of the grant back off the record, 500 in that example. It comes before
    // the return for nothing added, so that a wholly unused grant is taken off too.
    if (vf::CouplingRecord* rec = coupling_record(reaches.couplings, edge.key)) rec->granted -= g - added;
    if (added == 0) return out;
    reaches.face_net += added;
    river.rivers.river_in += static_cast<std::uint64_t>(added);
    if (reach != nullptr) {
        river.rivers.river_face_in += static_cast<std::uint64_t>(added);
    } else {
        river.rivers.natural_face_in += static_cast<std::uint64_t>(added);
    }
    return out;
}

std::optional<RiverExchange> river_face_column(RiverCells river, const world::World& world, ChunkPos ck, ChunkPos nk,
                                               std::size_t face, std::uint32_t k) {
    // An empty result means no river exchange applies here, and ghost_face_pass then tries
    // column_fill on the pair. A neighbour with its own cells is not exchanged with.
    if (river.cells.chunks.contains(nk)) return std::nullopt;
    // The border column of the chunk on that face, and its partner across the face.
    const std::uint32_t own = (face & 1u) == 0 ? std::uint32_t{voxel_core::CHUNK_SIZE - 1} : 0u;
    const std::uint32_t across = voxel_core::CHUNK_SIZE - 1 - own;
    const bool along_z = face < 2;
    const auto edge = river_edge_probe(river.rivers, world, nk, along_z ? across : k, along_z ? k : across,
                                       static_cast<std::uint8_t>(face));
    if (!edge) return std::nullopt;
    return river_exchange(river, world, ck, along_z ? own : k, along_z ? k : own, *edge);
}

void river_edge_sweep(ReachWorld& reaches, RiverBodies& rivers, const voxel_core::fluid::FluidWorld& cells,
                      std::uint64_t tick, const world::World& world, std::span<const SeaFace> faces,
                      const InSimRange& in_range) {
    // Goes by the listed chunks and tries all four horizontal faces of each; the mask is not
    // consulted.
    for (const SeaFace& f : faces) {
        if (cells.find_chunk(f.key) == nullptr || !in_range(f.key)) continue;
        for (const std::uint8_t d : {0, 1, 4, 5}) {
            const ChunkPos nk = vf::offset_key(f.key, d);
            if (cells.chunks.contains(nk) || unmaterialised_water_kind(cells, world, nk) != Unmaterialised::Generated) {
                continue;
            }
            // The neighbour's border column touching the face: x or z is 0 across an even face and
            // 31 across an odd one.
            const std::uint32_t across = (d & 1u) == 0 ? 0u : voxel_core::CHUNK_SIZE - 1u;
            for (std::uint32_t k = 0; k < voxel_core::CHUNK_SIZE; ++k) {
                const auto e = river_edge_probe(rivers, world, nk, d < 2 ? across : k, d < 2 ? k : across, d);
                // The same height test as in river_exchange, so an edge is registered for the
                // chunk that would exchange it.
                if (!e || e->direction != EdgeClass::Inflow || voxel_core::chunk_coord_of(e->bed + 1) != f.key.y) continue;
                (void)vf::reach_coupling(reaches.couplings, reaches.state.net, coupling_edge(*e),
                                         vf::CouplingMode::Register, true, tick, nullptr);
            }
        }
    }
}

}  // namespace server::fluids
