/*
 * Turns the fluid in one vertical column of cells into a single mass above a floor, and writes
 * such a mass back. Measuring reads a still column through a TileChunks view; draining takes water
 * from unowned cells; writing drains, spreads the total over slots by the resting rule, then
 * updates cells and ownership. Changed chunks are reported in WriteLists. Drained water lives on
 * only in the return value, so a caller has to add it to the column's mass.
 */
#include "voxel_core/fluid/surface/column.hpp"

#include <algorithm>
#include <limits>

#include "voxel_core/fluid/surface/head.hpp"

namespace voxel_core::fluid::surface {

// Records with another z can lie between the wanted ones, so they are skipped rather than ending
// the loop. The view keeps raw pointers into world.chunks and holds only while those records stay
// in the map.
TileChunks column_chunks_keyed(FluidWorld& world, std::int32_t tile_x, std::int32_t tile_z) {
    TileChunks view;
    view.tile_x = tile_x;
    view.tile_z = tile_z;
    auto it = world.chunks.lower_bound(ChunkPos{tile_x, MIN_CHUNK_Y, tile_z});
    for (; it != world.chunks.end() && it->first.x == tile_x; ++it) {
        if (it->first.z != tile_z) continue;
        if (it->first.y > MAX_CHUNK_Y) break;
        view.layers[static_cast<std::size_t>(it->first.y - MIN_CHUNK_Y)] = &it->second;
    }
    return view;
}

void mark_cell_changed(FluidChunk& chunk, std::uint32_t cell) {
    const LocalPos l = local_pos_of_cell(cell);
    chunk.dirty_rows()[l.y] |= 1u << l.z;
    chunk.dirty_faces() |= face_bits_of(l);
}

namespace {

std::int32_t layer_bottom_above(std::int32_t y) { return (chunk_coord_of(y) + 1) * CHUNK_SIZE; }
std::int32_t layer_top_below(std::int32_t y) { return chunk_coord_of(y) * CHUNK_SIZE - 1; }

// Walks one world column, keeping the record of the last layer it looked at.
class ColumnCursor {
public:
    ColumnCursor(const TileChunks& view, std::int32_t x, std::int32_t z)
        : view_(view), column_(column_cell(x, 0, z)), lx_(static_cast<std::uint32_t>(local_coord_of(x))),
          lz_(static_cast<std::uint32_t>(local_coord_of(z))) {}

    // The other accessors describe the layer of the last call, so at(y) comes first; after null,
    // owned() and mass() must not be called. Wall bits are read once per layer, so walls must not
    // change while the cursor is in use.
    const FluidChunk* at(std::int32_t y) {
        const std::int32_t layer = chunk_coord_of(y);
        if (layer != layer_) {
            layer_ = layer;
            chunk_ = view_.at_y(y);
            dense_ = chunk_ != nullptr ? chunk_->dense_cells() : nullptr;
            walls_ = 0;
            if (chunk_ != nullptr) {
                // Walks go down and back up through the same layers: their wall bits are kept.
                const auto k = static_cast<std::size_t>(layer - MIN_CHUNK_Y);
                if (((cached_ >> k) & 1u) == 0) {
                    wall_cache_[k] = column_bits(chunk_->walls);
                    cached_ |= 1u << k;
                }
                walls_ = wall_cache_[k];
            }
        }
        return chunk_;
    }
    // Bit y of the column's walls in the layer `at` returned.
    std::uint32_t walls() const { return walls_; }
    // Bit y of the column's cells that the surface owns in that layer.
    std::uint32_t owned() const {
        if (chunk_->owned_walls == nullptr) return 0;
        std::uint32_t bits = 0;
        for (std::uint32_t ly = 0; ly < CHUNK_SIZE; ++ly) bits |= ((chunk_->owned_walls->owned[ly * CHUNK_SIZE + lz_] >> lx_) & 1u) << ly;
        return bits;
    }
    // The first y from `y` up to the top of its layer whose cell is a wall, or the next layer's bottom.
    std::int32_t next_wall(std::int32_t y) const {
        const auto ly = static_cast<std::uint32_t>(local_coord_of(y));
        const std::uint32_t above = walls_ >> ly;
        // The bit count is undefined for 0, so that case goes first. With y = 40 and a wall at 45,
        // the shift by 8 leaves bit 5 lowest, giving 45.
        if (above == 0) return layer_bottom_above(y);
        return y + static_cast<std::int32_t>(__builtin_ctz(above));
    }
    // The cell of y in the record `at(y)` returned.
    std::uint32_t cell(std::int32_t y) const { return column_ + static_cast<std::uint32_t>(local_coord_of(y)) * CHUNK_COLUMNS; }
    bool wall(std::int32_t y) const { return ((walls_ >> static_cast<std::uint32_t>(local_coord_of(y))) & 1u) != 0; }
    std::uint16_t mass(std::int32_t y) const { return dense_ != nullptr ? dense_[cell(y)] : chunk_->mass(cell(y)); }

private:
    // Bit y of the column's cells in one layer's mask.
    std::uint32_t column_bits(const SolidMask& w) const {
        if (w.kind != SolidMask::Kind::Bits) return w.kind == SolidMask::Kind::Full ? ~0u : 0u;
        std::uint32_t bits = 0;
        for (std::uint32_t ly = 0; ly < CHUNK_SIZE; ++ly) bits |= (((*w.words)[ly * CHUNK_SIZE + lz_] >> lx_) & 1u) << ly;
        return bits;
    }

    const TileChunks& view_;
    std::uint32_t column_;
    std::uint32_t lx_;
    std::uint32_t lz_;
    std::int32_t layer_ = std::numeric_limits<std::int32_t>::min();
    const FluidChunk* chunk_ = nullptr;
    const std::uint16_t* dense_ = nullptr;
    std::uint32_t walls_ = 0;
    std::array<std::uint32_t, COLUMN_LAYERS> wall_cache_{};
    std::uint32_t cached_ = 0;
};

}  // namespace

// Finds the floor downward, then the ceiling upward, checks the floor against the mode and sums
// the cells. A sealed record rejects the column wherever it is met; an absent one rejects it
// during the floor search but acts as a ceiling above.
ColumnMeasure surface_column_measure(const TileChunks& view, std::int32_t x, std::int32_t z, std::int32_t start_y,
                                     std::int16_t& stored_floor, std::uint16_t mode, std::int16_t lowest_floor) {
    const ColumnMeasure none{};
    ColumnCursor cur(view, x, z);
    std::int32_t floor = 0;
    bool has_floor = false;
    for (std::int32_t y = start_y; y >= start_y - 64;) {
        const FluidChunk* ch = cur.at(y);
        if (ch == nullptr || ch->sealed != 0) return none;
        if (ch->walls.kind == SolidMask::Kind::Empty) {
            y = layer_top_below(y);
            continue;
        }
        if (cur.wall(y)) {
            floor = y;
            has_floor = true;
            break;
        }
        --y;
    }
    if (!has_floor) return none;
    // The start lies inside a wall, so the floor climbs to the top of that run. If the run
    // outlasts 64 steps or meets an absent layer, the ceiling search yields floor + 1 and the
    // column is rejected.
    if (mode == MEASURE_FREE && floor == start_y) {
        for (int i = 0; i < 64; ++i) {
            const FluidChunk* ch = cur.at(floor + 1);
            if (ch == nullptr) break;
            if (ch->sealed != 0) return none;
            if (!cur.wall(floor + 1)) break;
            ++floor;
        }
    }
    // Without a wall above, the body is cut at 64 open cells, floor + 1 to floor + 64, matching
    // MAX_SLOTS.
    std::int32_t ceiling = floor + 65;
    for (std::int32_t y = floor + 1; y < floor + 65;) {
        const FluidChunk* ch = cur.at(y);
        if (ch == nullptr) {
            ceiling = y;
            break;
        }
        if (ch->sealed != 0) return none;
        // Walls inside the layer are found from the column's bits; a layer without one is crossed.
        const std::int32_t next = cur.next_wall(y);
        if (next < layer_bottom_above(y)) {
            ceiling = std::min(next, floor + 65);
            break;
        }
        y = next;
    }
    // At least two open cells are required: floor 10 with ceiling 12 leaves only cell 11 and is
    // rejected.
    if (ceiling <= floor + 2) return none;
    if (mode == MEASURE_FREE) {
        if (floor < lowest_floor) return none;
    } else {
        // Stored before the later checks, so the floor stays pinned even when one of them rejects
        // the column.
        if (stored_floor == NO_FLOOR) stored_floor = static_cast<std::int16_t>(floor);
        if (floor != stored_floor) return none;
    }
    std::int64_t sum = 0;
    bool dry_seen = false;
    // A layer at a time: its walls and owned cells at once from the column's bits, then the masses.
    for (std::int32_t y = floor + 1; y < ceiling;) {
        const FluidChunk* ch = cur.at(y);
        if (ch == nullptr || ch->sealed != 0) return none;
        const std::int32_t end = std::min(ceiling, layer_bottom_above(y));
        const auto count = static_cast<std::uint32_t>(end - y);
        // Bits of the cells y to end - 1: for y = 40 and end = 50, ten ones shifted by 8. A count
        // of 32 needs its own case because shifting a 32-bit value by 32 is undefined.
        const std::uint32_t span = (count >= 32 ? ~0u : (1u << count) - 1u) << static_cast<std::uint32_t>(local_coord_of(y));
        if (((cur.walls() | cur.owned()) & span) != 0) return none;
        for (; y < end; ++y) {
            const std::uint16_t m = cur.mass(y);
            // Water has to reach up from the floor without a gap; any found above an empty cell is
            // not one resting body.
            if (m == 0) {
                dry_seen = true;
            } else if (dry_seen) {
                return none;
            }
            sum += m;
        }
    }
    if (sum > std::numeric_limits<std::int32_t>::max()) return none;
    const auto mass = static_cast<std::int32_t>(sum);
    // The surface has to stay below the last cell under the ceiling. With floor 10 and ceiling 20
    // the limit is 4096 * 19: at most seven full cells, 11 to 17, and a partial one in 18.
    if (column_head(mass, static_cast<std::int16_t>(floor)) >= 4096 * (ceiling - 1)) return none;
    return {true, floor, ceiling, mass};
}

// Owned cells are skipped because they hold mass the surface already counts; taking them would
// count it twice. Empty cells are passed over before make_dense, so a store becomes dense only
// when there is water to take.
std::uint32_t surface_column_drain(WriteLists& lists, const TileChunks& view, std::int32_t x, std::int32_t z,
                                   std::int32_t first_y, std::int32_t end_y) {
    std::uint32_t total = 0;
    for (std::int32_t y = std::max(first_y, MIN_BLOCK_Y); y < end_y && y <= MAX_BLOCK_Y; ++y) {
        FluidChunk* ch = view.at_y(y);
        if (ch == nullptr) continue;
        const std::uint32_t cell = column_cell(x, y, z);
        if (ch->owned(cell)) continue;
        const std::uint16_t m = ch->mass(cell);
        if (m == 0) continue;
        ch->make_dense()[cell] = 0;
        mark_cell_changed(*ch, cell);
        total += m;
        lists.touch(view.key_of_y(y));
    }
    return total;
}

// The slots add up to the mass exactly. A mass of 5000 has one full cell and a rest of 904, which
// still_head splits into top 887 and step 17, so the slots get 4113 and 887. If n is too small for
// the mass, still_head stops the program.
std::uint64_t surface_column_fill(std::int32_t f, std::int32_t t, std::int32_t mass, std::int64_t n,
                                  std::array<std::int32_t, MAX_SLOTS>& out, std::int64_t* dropped) {
    out.fill(0);
    const std::int64_t r = std::max<std::int32_t>(mass, 0) - full_mass(n);
    StillTop top{};
    if (r > 0) top = still_head(n, r);
    std::int64_t h = top.surplus;
    std::int64_t k = 0;
    // Splits the surplus into k rounds, the first taking 1 from each of n - 1 cells, the next from
    // n - 2 and so on, and a remainder h. For n = 4 and surplus 4, k = 1 and h = 1.
    for (std::int64_t j = n - 1; j >= 1; --j) {
        if (h < j) break;
        h -= j;
        ++k;
    }
    const std::int64_t slots = static_cast<std::int64_t>(t) - f - 1;
    fluid_check(slots <= static_cast<std::int64_t>(MAX_SLOTS), "an owned column spans at most 64 cells");
    std::int64_t overflow = 0;
    std::uint64_t written = 0;
    for (std::int64_t m = 0; m < n; ++m) {
        const std::int64_t d = n - 1 - m;
        // d counts the full cells above. min(d, k) applies the rounds, and the last term takes the
        // remainder from the h lowest cells. With n = 4, k = 1, h = 1 the cells lose 2, 1, 1 and 0
        // from the bottom up.
        const std::int64_t cell = 4096 + top.step + 82 * d - std::min(d, k) - (h > 0 && d >= n - h ? 1 : 0);
        if (m < slots) {
            out[static_cast<std::size_t>(m)] = static_cast<std::int32_t>(cell);
            written = static_cast<std::uint64_t>(m) + 1;
        } else {
            overflow += cell;
        }
    }
    if (r > 0) {
        if (n < slots) {
            out[static_cast<std::size_t>(n)] = static_cast<std::int32_t>(top.top);
            written = static_cast<std::uint64_t>(n) + 1;
        } else {
            overflow += top.top;
        }
    }
    // Overflow arises only when the full cells already reach the last slot, so the written count
    // stays right. The excess is packed from the top slot down, up to the 16-bit limit of a cell.
    for (std::int64_t s = slots - 1; s >= 0 && overflow > 0; --s) {
        auto& slot = out[static_cast<std::size_t>(s)];
        const std::int64_t add = std::min<std::int64_t>(65535 - slot, overflow);
        slot += static_cast<std::int32_t>(add);
        overflow -= add;
    }
    if (dropped != nullptr) *dropped += overflow;
    return written;
}

namespace {

// The slots a mass covers: its full cells and a partial top.
std::int64_t covered_slots(std::int64_t mass, std::int64_t slots) {
    const std::int64_t v = std::max<std::int64_t>(mass, 0);
    const std::int64_t n = full_cells(v);
    return std::min(slots, n + (full_mass(n) < v ? 1 : 0));
}

// The first owned cell creates a mask copied bit by bit from the chunk's walls, so single bits can
// be set even where the walls are full or empty. The cell must not be owned yet, or owned_count
// would run too high and the record would outlive its last cell.
void own_cell(FluidChunk& ch, std::uint32_t cell) {
    if (!ch.owned_walls) {
        auto ow = std::make_unique<OwnedWalls>();
        RowWords words{};
        for (std::uint32_t r = 0; r < ROWS; ++r) words[r] = ch.walls.row(r);
        ow->mask = SolidMask::bits(words);
        ch.owned_walls = std::move(ow);
    }
    OwnedWalls& ow = *ch.owned_walls;
    fluid_check(ow.mask.kind == SolidMask::Kind::Bits, "owned walls are always bits");
    ow.owned[cell >> 5] |= 1u << (cell & 31u);
    (*ow.mask.words)[cell >> 5] |= 1u << (cell & 31u);
    ++ow.owned_count;
    if (ch.activity && ((ch.activity->active[cell >> 5] >> (cell & 31u)) & 1u) != 0) {
        ch.activity->active[cell >> 5] &= ~(1u << (cell & 31u));
        if (--ch.activity->active_count == 0) ch.activity.reset();
    }
}

void release_cell(FluidChunk& ch, std::uint32_t cell) {
    OwnedWalls& ow = *ch.owned_walls;
    fluid_check(ow.mask.kind == SolidMask::Kind::Bits, "owned walls are always bits");
    ow.owned[cell >> 5] &= ~(1u << (cell & 31u));
    // The bit may also stand for a real wall, which has to stay.
    if (!ch.walls.wall(cell)) (*ow.mask.words)[cell >> 5] &= ~(1u << (cell & 31u));
    if (--ow.owned_count == 0) ch.owned_walls.reset();
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> surface_column_write(WriteLists& lists, const TileChunks& view, std::int32_t x,
                                                             std::int32_t z, std::int32_t f, std::int32_t t,
                                                             std::uint32_t e, std::int64_t guess, bool walls, bool rise,
                                                             std::int32_t w) {
    const std::int64_t m = std::max<std::int64_t>(static_cast<std::int64_t>(t) - f - 1, 0);
    fluid_check(m <= static_cast<std::int64_t>(MAX_SLOTS), "an owned column spans at most 64 cells");
    const std::int32_t base = f + 1;
    std::array<std::int32_t, MAX_SLOTS> slot{};
    std::uint32_t mass = 0;
    std::uint32_t drained = 0;
    std::int64_t range = 0;
    std::uint64_t filled = 0;
    if (!rise) {
        drained = surface_column_drain(lists, view, x, z, base, t);
        mass = e + drained;
        filled = surface_column_fill(f, t, static_cast<std::int32_t>(mass), full_cells_from(mass, guess), slot, &lists.dropped);
        // With walls off every slot is visited, so owned cells above the water are emptied and
        // released too.
        range = walls ? std::min<std::int64_t>(static_cast<std::int64_t>(filled), m) : m;
    } else {
        // Slots covered by the last write are not drained again. The range still includes them, so
        // when the water has fallen the vacated ones are set to 0 and released.
        std::int64_t j = covered_slots(w, m);
        range = std::max(j, covered_slots(e, m));
        // Drained water can raise the mass into further slots, which may hold free water
        // themselves. If w covers 3 slots and e covers 4, slot 3 is drained first; if the total
        // then covers 6, slots 4 and 5 follow. The range grows each round up to m at most, so the
        // loop ends.
        for (;;) {
            drained += surface_column_drain(lists, view, x, z, base + static_cast<std::int32_t>(j),
                                            base + static_cast<std::int32_t>(range));
            mass = e + drained;
            const std::int64_t c = covered_slots(mass, m);
            if (range >= c) break;
            j = range;
            range = c;
        }
        filled = surface_column_fill(f, t, static_cast<std::int32_t>(mass), full_cells_from(mass, guess), slot, &lists.dropped);
    }
    std::array<bool, MAX_SLOTS> released{};
    for (std::int64_t s = 0; s < range; ++s) {
        const std::int32_t y = base + static_cast<std::int32_t>(s);
        if (y < MIN_BLOCK_Y || y > MAX_BLOCK_Y) continue;
        FluidChunk* ch = view.at_y(y);
        if (ch == nullptr) continue;
        const std::uint32_t cell = column_cell(x, y, z);
        const auto value = static_cast<std::uint16_t>(slot[static_cast<std::size_t>(s)]);
        if (ch->mass(cell) != value) {
            ch->make_dense()[cell] = value;
            mark_cell_changed(*ch, cell);
            lists.touch(view.key_of_y(y));
        }
        const bool own = walls && static_cast<std::uint64_t>(s) < filled;
        // Acting only on a real change of ownership keeps owned_count right.
        if (ch->owned(cell) == own) continue;
        if (own) {
            own_cell(*ch, cell);
        } else {
            release_cell(*ch, cell);
            released[static_cast<std::size_t>(s)] = true;
        }
    }
    for (std::int64_t s = 0; s < range; ++s) {
        if (released[static_cast<std::size_t>(s)]) lists.released_cells.push_back({x, base + static_cast<std::int32_t>(s), z});
    }
    return {mass, drained};
}

}  // namespace voxel_core::fluid::surface
