/*
 * Keeps the walls, masses and awake cells of each fluid chunk, and wakes the cells that a change
 * of water or terrain may set moving. World positions are resolved to a chunk and a cell through
 * the chunk map; reads and wakes pass over chunks without a record, while a mass write needs one.
 * Writes first unpack a compact store, then wake the cell and its six neighbours. The source step
 * builds on these calls, and the cursor adds generated water for chunks that have no record.
 */
#include "voxel_core/fluid/fluid_chunk.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "voxel_core/mode2.hpp"

namespace voxel_core::fluid {

void fluid_invariant_broken(const char* wording) {
    std::fprintf(stderr, "fluid: invariant broken: %s\n", wording);
    std::fflush(stderr);
    std::abort();
}

SolidMask SolidMask::of_chunk(const Chunk& chunk) {
    switch (chunk.solid_kind()) {
        case SolidMaskKind::AllEmpty: return empty();
        case SolidMaskKind::AllSolid: return full();
        default: {
            // The words are copied, so later edits of the world chunk do not show in this mask.
            RowWords w{};
            const auto src = chunk.solid_words();
            std::copy_n(src.begin(), ROWS, w.begin());
            return bits(w);
        }
    }
}

FluidActivity& FluidChunk::ensure_activity() {
    if (!activity) activity = std::make_unique<FluidActivity>();
    return *activity;
}

void FluidChunk::wake(std::uint32_t cell) {
    // Owned cells count as walls in the effective walls and are not made active. Waking marks only
    // the cell; it does not enter the chunk in active_chunks.
    if (owned(cell)) return;
    FluidActivity& a = ensure_activity();
    const std::uint32_t bit = 1u << (cell & 31u);
    // Counting only newly set bits keeps active_count equal to the number of bits in active, which
    // retain_active_chunks relies on. The quiet count restarts even for a cell that was already
    // active.
    if ((a.active[cell >> 5] & bit) == 0) {
        a.active[cell >> 5] |= bit;
        ++a.active_count;
    }
    a.quiet[cell] = 0;
}

void FluidChunk::wake_with_neighbours(ChunkPos key, std::uint32_t cell, std::vector<BlockPos>& outside) {
    wake(cell);
    const LocalPos l = local_pos_of_cell(cell);
    const std::array<std::uint8_t, 3> c = {l.x, l.y, l.z};
    for (std::size_t d = 0; d < 6; ++d) {
        const std::size_t axis = d / 2;
        const bool plus = (d & 1u) == 0;
        const bool on_face = plus ? c[axis] == CHUNK_SIZE - 1 : c[axis] == 0;
        if (on_face) {
            // This record cannot reach another chunk's cells, so their positions are appended for
            // the caller to wake, up to three for a corner cell.
            outside.push_back(offset_pos(block_pos_of(key, l), d));
            continue;
        }
        // Cells are numbered x + 32 * z + 1024 * y, so a step along y is a whole layer.
        const std::uint32_t step = axis == 0 ? 1u : (axis == 1 ? CHUNK_COLUMNS : std::uint32_t{CHUNK_SIZE});
        const std::uint32_t n = plus ? cell + step : cell - step;
        if (!walls.wall(n)) wake(n);
    }
}

std::span<std::uint16_t, CHUNK_CELLS> FluidChunk::make_dense() {
    // The caller is about to write, so the calm passes and the compaction mark start again, even
    // when the store is already dense.
    store.status = {0, 0};
    if (store.compact) {
        // The compact payload may be shared, so it is decoded into this chunk's own cells and only
        // this chunk's hold on it is dropped.
        store.dense = mode2_decode(*store.compact);
        store.compact.reset();
    } else if (store.dense.size() != CHUNK_CELLS) {
        store.dense.assign(CHUNK_CELLS, 0);
    }
    return std::span<std::uint16_t, CHUNK_CELLS>(store.dense.data(), CHUNK_CELLS);
}

FluidChunk* FluidWorld::find_chunk(ChunkPos key) {
    const auto it = chunks.find(key);
    return it == chunks.end() ? nullptr : &it->second;
}

const FluidChunk* FluidWorld::find_chunk(ChunkPos key) const {
    const auto it = chunks.find(key);
    return it == chunks.end() ? nullptr : &it->second;
}

void FluidWorld::wake_at(BlockPos p) {
    if (FluidChunk* c = find_chunk(chunk_pos_of(p))) c->wake(cell_index(local_pos_of(p)));
}

std::uint16_t FluidWorld::mass_at(BlockPos p) const {
    const FluidChunk* c = find_chunk(chunk_pos_of(p));
    return c == nullptr ? 0 : c->mass(cell_index(local_pos_of(p)));
}

void FluidWorld::set_mass_at(BlockPos p, std::uint16_t mass) {
    FluidChunk* c = find_chunk(chunk_pos_of(p));
    // Reading a chunk without a record gives 0, but a write there would lose mass, so it stops the
    // server.
    fluid_check(c != nullptr, "no fluid chunk");
    c->make_dense()[cell_index(local_pos_of(p))] = mass;
    wake_at(p);
    for (std::size_t d = 0; d < 6; ++d) wake_at(offset_pos(p, d));
}

void FluidWorld::retain_active_chunks() {
    std::size_t kept = 0;
    for (const ChunkPos key : active_chunks) {
        const FluidChunk* c = find_chunk(key);
        fluid_check(c != nullptr, "no entry found for key");
        // Kept keys move forward in place and in order; kept never passes the key being read, so
        // no unread key is overwritten.
        if (c->activity && c->activity->active_count != 0) active_chunks[kept++] = key;
    }
    active_chunks.resize(kept);
}

void FluidWorld::insert_chunk(ChunkPos key, SolidMask walls) {
    FluidChunk record;
    record.walls = std::move(walls);
    record.store.dense.assign(CHUNK_CELLS, 0);
    // An existing record under this key is replaced together with its water; the new one starts
    // with every mass at 0.
    chunks.insert_or_assign(key, std::move(record));
    wake_borders_of(key);
}

void FluidWorld::ensure_chunk(const FluidWorldChunks& world, ChunkPos key) {
    const Chunk* chunk = world.world_chunk(key);
    // A chunk with generated water gets no record here: an empty record would take precedence in
    // FluidMassCursor and hide that water.
    if (chunk == nullptr || chunks.contains(key) || world.generated_water_of(key).has_value()) return;
    insert_chunk(key, SolidMask::of_chunk(*chunk));
}

namespace {

// The cell index of (u, v) on the face of direction d: coordinate 0 on the axis of a + direction
// and 31 of a - direction, since it is the neighbour's face that touches the chunk.
std::uint32_t neighbour_face_cell(std::size_t d, std::uint32_t u, std::uint32_t v) {
    const std::uint32_t fixed = (d & 1u) == 0 ? 0u : std::uint32_t{CHUNK_SIZE - 1};
    switch (d / 2) {
        case 0: return cell_index(fixed, u, v);
        case 1: return cell_index(u, fixed, v);
        default: return cell_index(u, v, fixed);
    }
}

}  // namespace

void FluidWorld::wake_borders_of(ChunkPos key) {
    // The member's buffer is borrowed and handed back after the wakes, so that its memory serves
    // the next call.
    std::vector<BlockPos> positions = std::move(border_positions);
    positions.clear();
    for (std::size_t d = 0; d < 6; ++d) {
        const ChunkPos nk = offset_key(key, d);
        const FluidChunk* n = find_chunk(nk);
        if (n == nullptr) continue;
        for (std::uint32_t u = 0; u < CHUNK_SIZE; ++u) {
            for (std::uint32_t v = 0; v < CHUNK_SIZE; ++v) {
                const std::uint32_t cell = neighbour_face_cell(d, v, u);
                if (n->mass(cell) != 0) positions.push_back(block_pos_of(nk, local_pos_of_cell(cell)));
            }
        }
    }
    for (const BlockPos p : positions) wake_at(p);
    positions.clear();
    border_positions = std::move(positions);

    // The face pass misses water that touches the chunk only along an upper edge. These cells are
    // the bottom layer of the four chunks diagonally above, from where water can spill over into
    // this one.
    static constexpr std::array<std::size_t, 4> SIDES = {0, 1, 4, 5};
    for (const std::size_t d : SIDES) {
        const ChunkPos above = {key.x, key.y + 1, key.z};
        FluidChunk* c = find_chunk(offset_key(above, d));
        if (c == nullptr) continue;
        for (std::uint32_t u = 0; u < CHUNK_SIZE; ++u) {
            const std::uint32_t fixed = (d & 1u) == 0 ? 0u : std::uint32_t{CHUNK_SIZE - 1};
            const std::uint32_t cell = d < 2 ? cell_index(fixed, 0, u) : cell_index(u, 0, fixed);
            if (c->mass(cell) != 0 && !c->walls.wall(cell) && !c->owned(cell)) c->wake(cell);
        }
    }
}

void FluidWorld::wake_spill_sources(BlockPos p) {
    static constexpr std::array<std::size_t, 4> SIDES = {0, 1, 4, 5};
    const BlockPos up = offset_pos(p, 2);
    for (const std::size_t d : SIDES) {
        // For p = (5, 10, 5) these are (6, 11, 5), (4, 11, 5), (5, 11, 6) and (5, 11, 4): water
        // that could run over the edge and down into p. Dry cells and walls stay asleep.
        const BlockPos q = offset_pos(up, d);
        FluidChunk* c = find_chunk(chunk_pos_of(q));
        if (c == nullptr) continue;
        const std::uint32_t cell = cell_index(local_pos_of(q));
        if (c->mass(cell) != 0 && !c->walls.wall(cell)) c->wake(cell);
    }
}

void FluidWorld::wake_around(BlockPos p) {
    // Together with the calls below this reaches eleven cells: p, its six face neighbours and the
    // four diagonal ones above.
    wake_spill_sources(p);
    wake_at(p);
    for (std::size_t d = 0; d < 6; ++d) wake_at(offset_pos(p, d));
}

void FluidWorld::wake_open_cell_at(BlockPos p) {
    FluidChunk* c = find_chunk(chunk_pos_of(p));
    if (c == nullptr) return;
    const std::uint32_t cell = cell_index(local_pos_of(p));
    if (!c->walls.wall(cell)) c->wake(cell);
}

std::int64_t FluidWorld::total_mass() const {
    std::int64_t sum = 0;
    for (const auto& [key, c] : chunks) {
        // Compact stores are read cell by cell, since unpacking would change the record. The sum
        // needs 64 bits: one chunk can hold up to 32768 * 65535 = 2147450880, and two such chunks
        // overflow a signed 32-bit value.
        if (c.store.compact) {
            for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) sum += c.mass(i);
        } else {
            for (const std::uint16_t m : c.store.dense) sum += m;
        }
    }
    return sum;
}

void fluid_source_step(std::array<std::int32_t, 6>& out, FluidWorld& world, BlockPos p, std::int32_t rate, bool fill) {
    struct Candidate {
        std::int32_t capacity;
        std::size_t dir;
    };
    std::array<Candidate, 6> cands{};
    std::size_t n = 0;
    for (std::size_t d = 0; d < 6; ++d) {
        const BlockPos q = offset_pos(p, d);
        const FluidChunk* c = world.find_chunk(chunk_pos_of(q));
        if (c == nullptr) continue;
        const std::uint32_t cell = cell_index(local_pos_of(q));
        const std::int32_t m = c->mass(cell);
        // Filling goes up to UNIT only, so a neighbour already at or above it has no capacity and
        // is left out; draining may empty a cell.
        const std::int32_t capacity = fill ? UNIT - m : m;
        if (capacity <= 0 || c->walls.wall(cell) || c->owned(cell)) continue;
        cands[n++] = {capacity, d};
    }
    // Insertion sort by (capacity, direction): at most six entries.
    for (std::size_t i = 1; i < n; ++i) {
        // Ties go to the lower direction, so the same state always gives the same split.
        const Candidate c = cands[i];
        std::size_t j = i;
        for (; j > 0 && (cands[j - 1].capacity > c.capacity ||
                         (cands[j - 1].capacity == c.capacity && cands[j - 1].dir > c.dir));
             --j) {
            cands[j] = cands[j - 1];
        }
        cands[j] = c;
    }
    out.fill(0);
    std::int32_t budget = std::max(rate, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::int32_t>(n - i);
        // Each neighbour is offered an even part of what is left, and what a small one cannot take
        // passes to the larger ones after it. A rate of 100 over capacities 10, 50 and 200 gives
        // 10, then 90 / 2 = 45, then the remaining 45.
        const std::int32_t share = std::min(budget / k, cands[i].capacity);
        // A small budget can round to nothing for the first neighbours: 2 over three ample ones
        // gives 0, 1 and 1.
        if (share <= 0) continue;
        const BlockPos q = offset_pos(p, cands[i].dir);
        const std::int32_t m = world.mass_at(q);
        world.set_mass_at(q, static_cast<std::uint16_t>(fill ? m + share : m - share));
        out[cands[i].dir] = share;
        budget -= share;
    }
}

std::vector<worldgen::ReachId> reach_columns_collect(const FluidWorldChunks& world, std::span<const ChunkPos> keys) {
    std::vector<worldgen::ReachId> out;
    out.reserve(std::max<std::size_t>(4, keys.size()));
    for (const ChunkPos key : keys) {
        if (world.world_chunk(key) == nullptr) continue;
        const auto entry = world.generated_water_of(key);
        if (!entry || entry->water == nullptr || entry->table == nullptr) continue;
        for (const worldgen::ChunkPiece& piece : entry->water->pieces) out.push_back(piece.id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::uint16_t FluidMassCursor::mass_at(BlockPos p) {
    const ChunkPos key = chunk_pos_of(p);
    // The last chunk's lookup is kept, also when it found nothing. The cursor holds plain
    // pointers, so the record and the chunk must outlive its use, and a record created meanwhile
    // is not noticed until the cursor has been to another chunk.
    if (cached_state_ == -1 || cached_key_ != key) {
        ++resolves_;
        cached_key_ = key;
        record_ = fluid_.find_chunk(key);
        chunk_ = nullptr;
        if (record_ != nullptr) {
            cached_state_ = 0;
        } else if (const auto water = world_.generated_water_of(key);
                   water && water->water != nullptr && water->table != nullptr &&
                   (chunk_ = world_.world_chunk(key)) != nullptr) {
            water_ = *water;
            cached_state_ = 1;
        } else {
            cached_state_ = 2;
        }
    }
    const LocalPos l = local_pos_of(p);
    const std::uint32_t cell = cell_index(l);
    switch (cached_state_) {
        case 0: return record_->mass(cell);
        case 1: {
            // Blocks are tested before the generated water, so a solid cell reads 0; single cells
            // are looked up only in mixed chunks.
            if (chunk_->solid_kind() == SolidMaskKind::AllSolid ||
                (chunk_->solid_kind() == SolidMaskKind::Mixed && chunk_->solid_at(cell))) {
                return 0;
            }
            const std::uint32_t query = cell_index(l);
            const worldgen::GeneratedCell g = worldgen::generated_water_cell(*water_.water, *water_.table, key.y, query);
            // The cap comes before the narrowing, which would otherwise turn 65536 into 0.
            return g.water ? static_cast<std::uint16_t>(std::min<std::uint32_t>(g.mass, 65535)) : 0;
        }
        default: return 0;
    }
}

}  // namespace voxel_core::fluid
