/*
 * Fills chunks with the water that world generation recorded and compares chunk faces with
 * generated neighbours. generated_span gives the wet cells of a column and generated_mass the mass
 * at a height; the placing and clamping functions write those values, while the face scans just
 * read. Face loops pair face_cell with across_face to visit each border cell and the one it
 * touches next door. The two stage functions at the end turn a stored volume into a height with
 * 4096 units to a cell.
 */
#include "voxel_core/fluid/generated.hpp"

#include <algorithm>

#include "voxel_core/schedule/drr.hpp"

namespace voxel_core::fluid {

namespace {

// The cell index step to face neighbour d.
constexpr std::int32_t index_step(std::size_t d) {
    // The factors follow the cell layout: x moves by 1, z by CHUNK_SIZE and y by CHUNK_COLUMNS.
    return FACE_STEPS[d][0] + FACE_STEPS[d][1] * static_cast<std::int32_t>(CHUNK_COLUMNS) + FACE_STEPS[d][2] * CHUNK_SIZE;
}

std::int32_t local_y(std::uint32_t cell) { return static_cast<std::int32_t>(local_pos_of_cell(cell).y); }
// y is the highest part of a cell index, so the low bits left by the mask are the x and z
// position.
std::uint32_t column_of(std::uint32_t cell) { return cell & (CHUNK_COLUMNS - 1); }

// Writes a target mass as the sea writers do: dense store, dirty row and faces, wakes.
void write_target(FluidChunk& chunk, ChunkPos key, std::uint32_t cell, std::uint16_t target, std::vector<BlockPos>& outside) {
    chunk.make_dense()[cell] = target;
    const LocalPos l = local_pos_of_cell(cell);
    // Word y, bit z is the same row numbering that RowBitmap uses for level deltas.
    chunk.dirty_rows()[l.y] |= 1u << l.z;
    chunk.dirty_faces() |= face_bits_of(l);
    chunk.wake_with_neighbours(key, cell, outside);
}

// The shorter way round a circle of 16 directions: 1 and 14 are 3 apart, since the subtraction
// wraps and the mask keeps it within 0 to 15.
std::uint32_t flow_distance(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t d = (a - b) & 15u;
    return std::min(d, 16 - d);
}

// First index below n - 1 whose stage volume the volume reaches; n - 1 when none.
std::size_t stage_index(std::span<const std::int64_t> t, std::int64_t v) {
    fluid_check(!t.empty(), "a stage table");
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (v >= t[i]) return i;
    }
    return t.size() - 1;
}

__extension__ typedef __int128 I128;

// ((v - T[i]) x 4096) / (T[i - 1] - T[i]), exact for any stored volumes.
std::int64_t stage_fraction(std::span<const std::int64_t> t, std::size_t i, std::int64_t v) {
    const I128 num = (static_cast<I128>(v) - t[i]) * 4096;
    const I128 q = num / (static_cast<I128>(t[i - 1]) - t[i]);
    return q > I64_MAX ? I64_MAX : (q < I64_MIN ? I64_MIN : static_cast<std::int64_t>(q));
}

}  // namespace

// A recorded top wins. Without one, a column that has a bottom is filled up to world height 62,
// cut at the chunk's last cell: an origin of 32 gives hi = 30, an origin of 0 gives 31.
GeneratedSpan generated_span(const worldgen::GeneratedWater& record, std::uint32_t column) {
    const std::int32_t lo = record.bottom[column];
    std::int32_t hi = 0;
    if (record.top) {
        hi = (*record.top)[column];
    } else if (lo != worldgen::NO_WATER_BOTTOM) {
        hi = std::min(CHUNK_SIZE - 1, 62 - chunk_origin(record.cy));
    }
    return {lo, hi};
}

std::uint16_t generated_mass(std::int32_t level, std::int32_t height) {
    // A cell at the water level holds 4096 and each cell of depth adds 82, so level 62 at height
    // 60 gives 4260. The clamp keeps the cast in range: 50 cells above the level the sum is -4 and
    // becomes 0.
    const std::int64_t m = 4096 + 82 * (static_cast<std::int64_t>(level) - height);
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(m, 0, 65535));
}

// Even d is the far side of its axis and odd d the near side, with d / 2 choosing x, y or z. k
// runs over the face's CHUNK_COLUMNS cells, its low bits being the inner coordinate.
std::uint32_t face_cell(std::size_t d, std::uint32_t k) {
    const std::uint32_t fixed = (d & 1u) == 0 ? std::uint32_t{CHUNK_SIZE - 1} : 0u;
    const std::uint32_t inner = k & (CHUNK_SIZE - 1);
    const std::uint32_t outer = k >> CHUNK_SHIFT;
    switch (d / 2) {
        case 0: return cell_index(fixed, inner, outer);   // inner y, outer z
        case 1: return cell_index(outer, fixed, inner);   // inner z, outer x
        default: return cell_index(inner, outer, fixed);  // inner x, outer y
    }
}

// Steps back across the whole chunk along d, so the cell must lie on face d. For d = 0, x = 31
// becomes x = 0 with y and z unchanged.
std::uint32_t across_face(std::size_t d, std::uint32_t cell) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(cell) - (CHUNK_SIZE - 1) * static_cast<std::int64_t>(index_step(d)));
}

// Returns the total mass placed, or 0 without changing anything when the chunk already exists.
std::int64_t place_generated(FluidWorld& world, ChunkPos key, SolidMask mask, const worldgen::GeneratedWater& record,
                             const worldgen::WaterTable& table) {
    if (world.find_chunk(key) != nullptr) return 0;
    std::array<bool, 6> had{};
    for (std::size_t d = 0; d < 6; ++d) had[d] = world.find_chunk(offset_key(key, d)) != nullptr;
    // The mask is moved into the world here, so wall tests below go through c->walls.
    world.insert_chunk(key, std::move(mask));
    FluidChunk* c = world.find_chunk(key);
    fluid_check(c != nullptr, "just inserted");
    std::int64_t total = 0;
    const auto cells = c->make_dense();
    for (std::uint32_t col = 0; col < CHUNK_COLUMNS; ++col) {
        const GeneratedSpan span = generated_span(record, col);
        // The test against CHUNK_SIZE keeps the index inside the chunk even if a recorded top lies
        // higher.
        for (std::int32_t y = span.lo; y <= span.hi && y < CHUNK_SIZE; ++y) {
            const std::uint32_t cell = col + static_cast<std::uint32_t>(y) * CHUNK_COLUMNS;
            if (c->walls.wall(cell)) continue;
            const std::uint16_t m = generated_mass(table.level[col], chunk_origin(key.y) + y);
            cells[cell] = m;
            total += m;
        }
    }
    // Runs after the fill because it looks for cells with mass. This loop wakes wet cells just on
    // faces whose neighbour was there before the insertion.
    for (std::size_t d = 0; d < 6; ++d) {
        if (!had[d]) continue;
        for (std::uint32_t k = 0; k < CHUNK_COLUMNS; ++k) {
            const std::uint32_t cell = face_cell(d, k);
            if (c->mass(cell) != 0) c->wake(cell);
        }
    }
    world.wake_borders_of(key);
    return total;
}

// Sets open cells on face d to the mass the neighbour's generated water would have at their
// height, where the touching neighbour cell is inside that water. Returns mass added and mass
// removed separately, so the caller can account for both.
std::pair<std::int64_t, std::int64_t> sea_level_clamp(FluidWorld& world, ChunkPos key, std::size_t d,
                                                      const SolidMask& neighbour_walls,
                                                      const worldgen::GeneratedWater& neighbour_record,
                                                      const worldgen::WaterTable& neighbour_table,
                                                      std::vector<BlockPos>& outside) {
    FluidChunk* c = world.find_chunk(key);
    fluid_check(c != nullptr, "clamped chunk");
    std::int64_t added = 0;
    std::int64_t removed = 0;
    for (std::uint32_t k = 0; k < CHUNK_COLUMNS; ++k) {
        const std::uint32_t cell = face_cell(d, k);
        if (c->walls.wall(cell)) continue;
        const std::uint32_t there = across_face(d, cell);
        if (neighbour_walls.wall(there)) continue;
        if (!generated_span(neighbour_record, column_of(there)).holds(local_y(there))) continue;
        // The level comes from the neighbour's column but the height from the own cell, which
        // matters on the top and bottom faces, where the two differ by one.
        const std::uint16_t target = generated_mass(neighbour_table.level[column_of(there)], chunk_origin(key.y) + local_y(cell));
        const std::uint16_t old = c->mass(cell);
        if (old == target) continue;
        write_target(*c, key, cell, target, outside);
        if (target > old) {
            added += target - old;
        } else {
            removed += old - target;
        }
    }
    // Done once after the loop, and skipped when every cell already had its target.
    if (added != 0 || removed != 0) world.active_chunks.push_back(key);
    return {added, removed};
}

// Restores one cell to its generated state and returns mass added and removed, at most one of them
// nonzero. It has no world to work on, so unlike sea_level_clamp it does not list the chunk in
// active_chunks.
std::pair<std::uint16_t, std::uint16_t> sea_cell_target(FluidChunk& chunk, ChunkPos key, const worldgen::GeneratedWater& record,
                                                        const worldgen::WaterTable& table, std::uint32_t cell,
                                                        std::vector<BlockPos>& outside) {
    const std::uint32_t col = column_of(cell);
    const std::int32_t y = local_y(cell);
    const GeneratedSpan span = generated_span(record, col);
    std::uint16_t target = 0;
    if (span.holds(y) && !chunk.walls.wall(cell)) {
        target = generated_mass(table.level[col], chunk_origin(key.y) + y);
    } else if (!span.empty() && y == span.hi + 1 && !chunk.walls.wall(cell) && !chunk.walls.wall(cell - CHUNK_COLUMNS)) {
        target = 0;
    } else {
        return {0, 0};
    }
    const std::uint16_t old = chunk.mass(cell);
    if (old == target) return {0, 0};
    write_target(chunk, key, cell, target, outside);
    return target > old ? std::pair<std::uint16_t, std::uint16_t>{static_cast<std::uint16_t>(target - old), 0}
                        : std::pair<std::uint16_t, std::uint16_t>{0, static_cast<std::uint16_t>(old - target)};
}

// True as soon as a wet cell faces an open cell outside the neighbour's generated water. A null
// record counts as no water at all, so any open cell opposite will do.
bool fluid_face_scan(std::size_t d, const FluidCells& own, const SolidMask& neighbour_walls,
                     const worldgen::GeneratedWater* neighbour_record) {
    for (std::uint32_t k = 0; k < CHUNK_COLUMNS; ++k) {
        const std::uint32_t cell = face_cell(d, k);
        if (own.at(cell) == 0) continue;
        const std::uint32_t there = across_face(d, cell);
        if (neighbour_walls.wall(there)) continue;
        if (neighbour_record == nullptr) return true;
        if (!generated_span(*neighbour_record, column_of(there)).holds(local_y(there))) return true;
    }
    return false;
}

// Finds the first place where water would leave through face d into generated terrain, and returns
// it with true. With false, the second value is the last open cell met opposite water, or 0 if
// there was none.
std::pair<bool, std::uint32_t> generated_face_outflow(std::size_t d, const FluidCells& own, const SolidMask& neighbour_walls,
                                                      const worldgen::GeneratedWater& neighbour_record,
                                                      const worldgen::WaterTable& neighbour_table) {
    static constexpr std::array<std::uint32_t, 6> NORMAL_DIR = {0, 8, 0, 0, 4, 12};
    std::uint32_t last = 0;
    for (std::uint32_t k = 0; k < CHUNK_COLUMNS; ++k) {
        const std::uint32_t cell = face_cell(d, k);
        if (own.at(cell) == 0) continue;
        const std::uint32_t there = across_face(d, cell);
        if (neighbour_walls.wall(there)) continue;
        last = there;
        const std::uint32_t i = column_of(there);
        const std::int32_t y = local_y(there);
        // Lake columns are judged by level and current, other columns by the span alone. Up to one
        // cell above the lake level, a vertical face passes, and a side face passes if the current
        // runs roughly along or against its normal.
        if (neighbour_table.kind_at(i) == worldgen::WaterKind::Lake) {
            if (y >= neighbour_record.bottom[i] && worldgen::water_level_at(neighbour_record, neighbour_record.cy, i) >= y) continue;
            if (chunk_origin(neighbour_record.cy) + y > neighbour_table.level[i] + 1) return {true, there};
            if (d == 2 || d == 3) continue;
            const std::uint8_t flow = neighbour_table.current[i];
            if ((flow & 15u) == 0) return {true, there};
            const std::uint32_t o = NORMAL_DIR[d];
            const std::uint32_t f = flow >> 4;
            // o ^ 8 is the opposite direction. On the +x face a current of 2 is 2 steps from the
            // normal and passes, while 4 is 4 steps from both directions and counts as outflow.
            if (flow_distance(f, o ^ 8u) <= 3 || flow_distance(f, o) <= 3) continue;
            return {true, there};
        }
        const GeneratedSpan span = generated_span(neighbour_record, i);
        if (span.holds(y)) continue;
        // At y = 0 the cell below belongs to another chunk, so the test for lying directly on the
        // water surface cannot be made and the cell counts as outflow.
        if (y == 0) return {true, there};
        if (span.holds(y - 1)) continue;
        return {true, there};
    }
    return {false, last};
}

bool generated_face_reaches_dry(std::size_t d, const FluidCells& own, const SolidMask& neighbour_walls,
                                const worldgen::GeneratedWater& neighbour_record, const worldgen::WaterTable& neighbour_table) {
    for (std::uint32_t k = 0; k < CHUNK_COLUMNS; ++k) {
        const std::uint32_t cell = face_cell(d, k);
        if (own.at(cell) == 0) continue;
        const std::uint32_t there = across_face(d, cell);
        if (neighbour_walls.wall(there)) continue;
        const std::uint32_t i = column_of(there);
        // The whole column must be dry, not merely the touching cell: a cell above or below water
        // in its column does not count.
        if (neighbour_table.kind_at(i) == worldgen::WaterKind::None && generated_span(neighbour_record, i).empty()) return true;
    }
    return false;
}

// Gives 0 for a current running against the normal, 1 for one running along it and 2 for a still
// or crosswise one. For normal +x, directions 5 to 11 give 0, 13 to 15 and 0 to 3 give 1, and 4
// and 12 give 2.
std::uint8_t face_axis_side(std::uint8_t flow, std::int32_t nx, std::int32_t nz) {
    if ((flow & 15u) == 0) return 2;
    std::uint32_t o = 0;
    if (nx == 1 && nz == 0) {
        o = 0;
    } else if (nx == 0 && nz == 1) {
        o = 4;
    } else if (nx == -1 && nz == 0) {
        o = 8;
    } else if (nx == 0 && nz == -1) {
        o = 12;
    } else {
        fluid_invariant_broken("not an axis normal");
    }
    const std::uint32_t f = flow >> 4;
    if (flow_distance(f, o ^ 8u) <= 3) return 0;
    if (flow_distance(f, o) <= 3) return 1;
    return 2;
}

// The height is the upper edge of cell top - i plus the fraction towards the next stage. Volumes
// 300, 200, 100 with v = 250 and top = 10 give 40960 + 2048 = 43008, or 10.5 cells.
std::int32_t stage_level(std::span<const std::int64_t> t, std::int64_t v, std::int16_t top) {
    const std::size_t i = stage_index(t, v);
    std::uint32_t level = static_cast<std::uint32_t>((static_cast<std::int32_t>(top) - static_cast<std::int32_t>(i)) * 4096 + 4096);
    // Equal neighbouring volumes leave nothing to interpolate and would divide by zero, so the
    // fraction is skipped.
    if (i > 0 && t[i - 1] > t[i]) level += static_cast<std::uint32_t>(stage_fraction(t, i, v));
    return static_cast<std::int32_t>(level);
}

// For i > 0 this is one cell above stage_level, capped at the upper edge of top and held at or
// above the upper edge of floor. With volumes 300, 200, 100, v = 150 and top = 10, d is 4096 -
// 2048 = 2048 and the head 43008, where stage_level gives 38912.
std::int32_t reach_head_rule(std::span<const std::int64_t> t, std::int64_t v, std::int32_t top, std::int32_t floor) {
    const std::size_t i = stage_index(t, v);
    std::int64_t d = -4096;
    if (i > 0) {
        d = (static_cast<std::int64_t>(i) - 1) * 4096;
        if (t[i - 1] > t[i]) d -= stage_fraction(t, i, v);
    }
    const std::int64_t head = std::max<std::int64_t>(static_cast<std::int64_t>(top) * 4096 - std::max<std::int64_t>(d, 0) + 4096,
                                                     static_cast<std::int64_t>(floor) * 4096 + 4096);
    // Computed in 64 bits and checked here because the cast below would silently change a value
    // outside the int32 range.
    fluid_check(head >= I32_MIN && head <= I32_MAX, "head within the world");
    return static_cast<std::int32_t>(head);
}

}  // namespace voxel_core::fluid
