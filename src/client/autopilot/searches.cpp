/*
 * Searches the client's mirrored world for the autopilot scripts: logs to break, fires to douse,
 * leaves to light, trees to fell, water surfaces to reach and shores to dig an inlet from. The
 * block searches hand back an edit that emit_edit has already accepted, so a refused cell makes
 * them try further instead of ending the search. The tree and launch-site searches write their
 * result into ScriptState and move it to Approach, or from Pick to Seek when nothing fits.
 * inlet_step defines the inlet's shape for both the land check here and the digging and filling in
 * run_sea, so the two must stay in step.
 */
#include "client/autopilot/searches.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/gen_water.hpp"
#include "voxel_core/worldgen/ring_walk.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using voxel_core::SIDE_STEPS;

// Rounds down rather than toward zero, so -0.5 lands in cell -1 and not in cell 0. Out-of-range
// values saturate instead of overflowing the cast.
std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// False also when the mirror has no block at p, so a false result does not prove that another
// block is there.
bool holds(const game::mirror::ClientWorld& w, BlockPos p, std::uint16_t block) {
    const auto b = w.block_at(p);
    return b && *b == block;
}

// Squared distance from the cell's centre to t; it is only compared with other squared distances,
// so no root is needed.
float centre_distance_sq(BlockPos c, Vec3 t) {
    const float dx = static_cast<float>(c.x) + 0.5f - t.x, dy = static_cast<float>(c.y) + 0.5f - t.y,
                dz = static_cast<float>(c.z) + 0.5f - t.z;
    return dx * dx + dy * dy + dz * dz;
}

// The trunk's base under a tree top at (x, top, z), or none.
std::optional<std::int32_t> trunk_base(const game::mirror::ClientWorld& w, std::int32_t x, std::int32_t top, std::int32_t z) {
    // Descends through leaves and air to the first log, which may lie at most 24 cells below the
    // top. Any other block, or an unknown cell, means no trunk. From that first log it follows the
    // unbroken logs down to the lowest one.
    std::int32_t y = top;
    for (int steps = 0;; ++steps) {
        const auto b = w.block_at({x, y, z});
        if (!b) return std::nullopt;
        if (*b == blocks::LOG) break;
        if ((*b != blocks::LEAVES && *b != blocks::AIR) || steps >= 24) return std::nullopt;
        --y;
    }
    while (holds(w, {x, y - 1, z}, blocks::LOG)) --y;
    return y;
}

constexpr std::int32_t SEA_Y = 62;
constexpr std::int32_t SEA_LOCAL_Y = SEA_Y - voxel_core::CHUNK_SIZE;  // in chunk layer 1
constexpr std::int32_t MAX_RING = 24;

// A column holds open generated sea water at y 62: the chunk's generated floor is at most that
// high, its generated level at least, and the cell is not solid.
bool open_sea_in(const game::mirror::ChunkWithWater& c, std::uint32_t lx, std::uint32_t lz) {
    // Dereferences gen_water and chunk without a check: callers must have tested both pointers
    // first.
    const std::uint32_t col = voxel_core::column_index(lx, lz);
    if (c.gen_water->bottom[col] > SEA_LOCAL_Y) return false;
    if (voxel_core::water_level_at(*c.gen_water, 1, col) < SEA_LOCAL_Y) return false;
    return !c.chunk->solid_at(voxel_core::cell_index(lx, static_cast<std::uint32_t>(SEA_LOCAL_Y), lz));
}


// The 15 inlet cells from (x, z) along `side` are land at y 62 with tops no higher than 64.
bool land_behind(const game::mirror::ClientWorld& w, std::int32_t x, std::int32_t z, const std::array<std::int32_t, 2>& side) {
    // `side` points from the water inland, and `across` runs at right angles to it. With side {0,
    // 1}, step 0 (along 7, across -1) gives column (x + 1, z + 7). This is the rotation inlet_cell
    // uses, so the columns checked are the ones dug. An unknown column top rejects the site.
    for (std::int32_t s = 0; s < 15; ++s) {
        const InletStep st = inlet_step(s);
        const std::int32_t px = x + st.along * side[0] - st.across * side[1];
        const std::int32_t pz = z + st.along * side[1] + st.across * side[0];
        if (!game::mirror::world_solid_at(w, {px, SEA_Y, pz})) return false;
        const auto top = script_world_probe(w, px, pz);
        if (!top || *top > SEA_Y + 2) return false;
    }
    return true;
}

}  // namespace

// Both ranges include their ends. A burning cell that already holds fluid is passed over, so
// repeated calls move on to fires not yet reached by water.
std::optional<ScriptEdit> douse_in_layer(const ScriptContext& ctx, BlockPos base, std::int32_t dy, Range xs, Range zs) {
    const std::int32_t y = base.y + dy;
    for (std::int32_t dx = xs.lo; dx <= xs.hi; ++dx) {
        for (std::int32_t dz = zs.lo; dz <= zs.hi; ++dz) {
            const BlockPos cell{base.x + dx, y, base.z + dz};
            if (!holds(*ctx.world, cell, blocks::FIRE) || ctx.world->fluid_level(cell) != 0) continue;
            if (auto edit = emit_edit(ctx, cell, tool_request(OP_POUR))) return edit;
        }
    }
    return std::nullopt;
}

// Takes the first accepted log in x, then z order, without regard to distance; nearest_log_break
// is the one that compares distances.
std::optional<ScriptEdit> first_log_break(const ScriptContext& ctx, BlockPos base, std::int32_t dy, Range xs, Range zs) {
    for (std::int32_t dx = xs.lo; dx <= xs.hi; ++dx) {
        for (std::int32_t dz = zs.lo; dz <= zs.hi; ++dz) {
            const BlockPos cell{base.x + dx, base.y + dy, base.z + dz};
            if (!holds(*ctx.world, cell, blocks::LOG)) continue;
            if (auto edit = emit_edit(ctx, cell, set_request(blocks::AIR))) return edit;
        }
    }
    return std::nullopt;
}

std::optional<ScriptEdit> nearest_log_break(const ScriptContext& ctx, BlockPos base, Range dys, Range xs, Range zs,
                                            Vec3 target) {
    std::optional<ScriptEdit> best;
    float best_d = 0.0f;
    for (std::int32_t dy = dys.lo; dy <= dys.hi; ++dy) {
        for (std::int32_t dx = xs.lo; dx <= xs.hi; ++dx) {
            for (std::int32_t dz = zs.lo; dz <= zs.hi; ++dz) {
                const BlockPos cell{base.x + dx, base.y + dy, base.z + dz};
                if (!holds(*ctx.world, cell, blocks::LOG)) continue;
                const float d = centre_distance_sq(cell, target);
                // Tested before emit_edit, so an edit is only requested for a log strictly nearer
                // than the best so far; on a tie the earlier cell stays. A refused log leaves best
                // unchanged, so a farther one can still win.
                if (best && !(d < best_d)) continue;
                if (auto edit = emit_edit(ctx, cell, set_request(blocks::AIR))) {
                    best = edit;
                    best_d = d;
                }
            }
        }
    }
    return best;
}

// Adds to `into` without clearing it, so several layers can be summed into one count. Heights are
// world y: one log at 70 and two at 71 add count 3 and height_sum 212, and their quotient is the
// mean height. The count stays 0 if no log is found.
void count_logs(const game::mirror::ClientWorld& world, BlockPos base, std::int32_t dy, Range xs, Range zs, LogCount& into) {
    const std::int32_t y = base.y + dy;
    for (std::int32_t dx = xs.lo; dx <= xs.hi; ++dx) {
        for (std::int32_t dz = zs.lo; dz <= zs.hi; ++dz) {
            if (!holds(world, {base.x + dx, y, base.z + dz}, blocks::LOG)) continue;
            ++into.count;
            into.height_sum += y;
        }
    }
}

// Only the first recent_count entries are in use, so the search stops there and unused slots never
// match. A tree matches by the exact position of its trunk base.
bool recent_tree(const ScriptState& s, BlockPos site) {
    const auto end = s.recent_trees.begin() + std::min<std::size_t>(s.recent_count, s.recent_trees.size());
    return std::find(s.recent_trees.begin(), end, site) != end;
}

// When the list is full the oldest entry drops out: with three slots, A B C plus D becomes B C D.
// The count then stays at the array's size, which keeps the indexed write below in bounds.
void push_tree(ScriptState& s, BlockPos site) {
    if (s.recent_count == s.recent_trees.size()) {
        std::rotate(s.recent_trees.begin(), s.recent_trees.begin() + 1, s.recent_trees.end());
        s.recent_trees.back() = site;
        return;
    }
    s.recent_trees[s.recent_count++] = site;
}

void find_tree_near(ScriptState& s, const game::mirror::ClientWorld& w, float cx, float cz) {
    const std::int32_t ox = floor_i(cx), oz = floor_i(cz);
    const bool found = voxel_core::worldgen::ring_walk(0, 96, 1, -1, [&](std::int32_t dx, std::int32_t dz) {
        const std::int32_t x = ox + dx, z = oz + dz;
        const auto t = script_world_probe(w, x, z);
        if (!t) return false;
        const auto top = w.block_at({x, *t, z});
        // A column topped by a log counts only with leaves beside that log at the same height, so
        // a bare log pile is not taken for a tree.
        bool leafy = top && *top == blocks::LEAVES;
        if (top && *top == blocks::LOG) {
            for (const auto& side : SIDE_STEPS) {
                if (holds(w, {x + side[0], *t, z + side[1]}, blocks::LEAVES)) leafy = true;
            }
        }
        if (!leafy) return false;
        const auto base = trunk_base(w, x, *t, z);
        if (!base) return false;
        const BlockPos below{x, *base - 1, z};
        const auto under = w.block_at(below);
        // The trunk must stand on something solid other than leaves; an unknown cell below it also
        // rules the tree out.
        if (!under || *under == blocks::LEAVES || !game::mirror::world_solid_at(w, below)) return false;
        // A second log above the base is required, so a single log is not a tree.
        if (!holds(w, {x, *base + 1, z}, blocks::LOG)) return false;
        if (recent_tree(s, {x, *base, z})) return false;
        for (const auto& side : SIDE_STEPS) {
            const std::int32_t sx = 4 * side[0], sz = 4 * side[1];
            const auto e = script_world_probe(w, x + sx, z + sz);
            // The standing place is four columns from the trunk, with its ground one to four
            // blocks below the base. For a base at 70, ground at 66 to 69 fits and puts the feet
            // at 67 to 70.
            if (!e || *e < *base - 4 || *e >= *base) continue;
            s.site = {x, *base, z};
            s.tree_stand = Vec3{static_cast<float>(x + sx) + 0.5f, static_cast<float>(*e + 1), static_cast<float>(z + sz) + 0.5f};
            return true;
        }
        return false;
    });
    if (found) {
        enter_stage(s, ScriptStage::Approach);
    } else if (s.stage == ScriptStage::Pick) {
        enter_stage(s, ScriptStage::Seek);
    }
}

// The edit goes to an air cell touching the leaf block, not to the leaf itself. The top is tried
// first, then the four sides; the underside is not tried.
std::optional<ScriptEdit> leaf_fire_face(const ScriptContext& ctx, BlockPos cell) {
    const auto b = ctx.world->block_at(cell);
    if (!b || (*b != blocks::LEAVES && *b != blocks::LEAVES_DRY)) return std::nullopt;
    const BlockPos faces[] = {{cell.x, cell.y + 1, cell.z}, {cell.x + 1, cell.y, cell.z}, {cell.x - 1, cell.y, cell.z},
                              {cell.x, cell.y, cell.z + 1}, {cell.x, cell.y, cell.z - 1}};
    for (const BlockPos& f : faces) {
        if (!holds(*ctx.world, f, blocks::AIR)) continue;
        if (auto edit = emit_edit(ctx, f, tool_request(OP_IGNITE))) return edit;
    }
    return std::nullopt;
}

// Scans a 13-cell cube around the eye from the top layer down and returns the first accepted edit,
// which need not be the nearest.
std::optional<ScriptEdit> find_leaf_fire(const ScriptContext& ctx, BlockPos eye) {
    for (std::int32_t dy = 6; dy >= -6; --dy) {
        for (std::int32_t dx = -6; dx <= 6; ++dx) {
            for (std::int32_t dz = -6; dz <= 6; ++dz) {
                if (auto edit = leaf_fire_face(ctx, {eye.x + dx, eye.y + dy, eye.z + dz})) return edit;
            }
        }
    }
    return std::nullopt;
}

// Steps 0 to 8 are the 3 by 3 basin, 7 to 9 cells inland; steps 9 to 14 are the one-wide channel
// from 6 back to 1. Step 0 gives {7, -1}, step 8 {9, 1} and step 14 {1, 0}, next to the sea. Taken
// in rising order, the channel meets the sea last.
InletStep inlet_step(std::int32_t s) {
    if (s <= 8) return {s / 3 + 7, s % 3 - 1};
    return {15 - s, 0};
}

std::optional<Xz> water_surface_near(const game::mirror::ClientWorld& w, std::int32_t cx, std::int32_t cz,
                                     std::span<const ColumnOffset> offsets, std::int32_t y) {
    // A chunk with neither fluid levels nor generated water holds none: its cells are skipped.
    const auto holds_water = [&](std::int32_t x, std::int32_t h, std::int32_t z) {
        const voxel_core::ChunkPos c = voxel_core::chunk_pos_of({x, h, z});
        return w.levels.contains(c) || w.gen_water.contains(c);
    };
    // The order of the offsets decides, not distance: the first column with a surface wins.
    for (const ColumnOffset& o : offsets) {
        const std::int32_t x = cx + o.dx, z = cz + o.dz;
        for (std::int32_t h = y - 12; h <= y + 1; ++h) {
            if (!holds_water(x, h, z)) {
                h |= voxel_core::CHUNK_SIZE - 1;  // on to the next chunk's first cell
                continue;
            }
            // A surface is a cell of level 8 or more with no fluid directly above it.
            if (w.fluid_level({x, h, z}) > 7 && w.fluid_level({x, h + 1, z}) == 0) {
                return Xz{static_cast<float>(x) + 0.5f, static_cast<float>(z) + 0.5f};
            }
        }
    }
    return std::nullopt;
}

std::optional<Xz> water_surface_ring(const game::mirror::ClientWorld& w, std::int32_t cx, std::int32_t cz,
                                     std::int32_t n, std::int32_t y) {
    // Sized for the largest ring: at n = 24, b takes 49 values with four entries each, 196 in all.
    // The clamp below keeps larger n within the array. Corners are entered twice, which costs a
    // repeated lookup but does not change the result.
    std::array<ColumnOffset, 4 * (2 * MAX_RING + 1)> ring{};
    n = std::clamp(n, 0, MAX_RING);
    std::size_t count = 0;
    for (std::int32_t b = -n; b <= n; ++b) {
        ring[count++] = {b, -n};
        ring[count++] = {b, n};
        ring[count++] = {-n, b};
        ring[count++] = {n, b};
    }
    return water_surface_near(w, cx, cz, std::span(ring.data(), count), y);
}

void find_launch_site(ScriptState& s, const game::mirror::ClientWorld& w, float cx, float cz) {
    struct Candidate {
        float distance = 0.0f;
        std::int32_t x = 0;
        std::int32_t z = 0;
    };
    std::vector<Candidate> chunks;
    for (const auto& [pos, water] : w.gen_water) {
        if (pos.y != 1 || !water || !w.chunks.contains(pos)) continue;
        const float x0 = static_cast<float>(voxel_core::chunk_origin(pos.x));
        const float z0 = static_cast<float>(voxel_core::chunk_origin(pos.z));
        const float size = static_cast<float>(voxel_core::CHUNK_SIZE);
        // Distance from the start to the chunk's nearest edge, 0 when inside. No column centre in
        // the chunk can be closer, which is what lets the sorted loop stop early.
        const float dx = cx - std::clamp(cx, x0, x0 + size), dz = cz - std::clamp(cz, z0, z0 + size);
        chunks.push_back({std::sqrt(dx * dx + dz * dz), pos.x, pos.z});
    }
    // The map's order depends on how the chunks arrived; the coordinates settle equal distances.
    std::sort(chunks.begin(), chunks.end(), [](const Candidate& a, const Candidate& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        return a.x != b.x ? a.x < b.x : a.z < b.z;
    });
    std::optional<float> best;
    std::array<bool, voxel_core::CHUNK_COLUMNS> open{};
    constexpr std::int32_t N = voxel_core::CHUNK_SIZE;
    for (const Candidate& c : chunks) {
        // Every remaining chunk is at least this far away, so none can hold a strictly nearer
        // site.
        if (best && *best <= c.distance) break;
        const auto data = w.chunk_of({c.x, 1, c.z});
        if (!data || !data->chunk || !data->gen_water) continue;
        // The chunk's own columns once; only the neighbours across its edges are looked up.
        // Without lakes, rivers or a top plane every column with a floor reaches the sea level.
        const voxel_core::ChunkGenWater& gw = *data->gen_water;
        const bool plain = !gw.top && !gw.lake && !gw.river;
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_COLUMNS; ++i) {
            open[i] = plain ? gw.bottom[i] <= SEA_LOCAL_Y && !data->chunk->solid_at(i + SEA_LOCAL_Y * voxel_core::CHUNK_COLUMNS)
                            : open_sea_in(*data, i % voxel_core::CHUNK_SIZE, i / voxel_core::CHUNK_SIZE);
        }
        // The four chunks beside it, for the columns on its edges; missing data is not water.
        std::array<std::optional<game::mirror::ChunkWithWater>, 4> beside;
        for (std::size_t k = 0; k < 4; ++k) {
            beside[k] = w.chunk_of({c.x + SIDE_STEPS[k][0], 1, c.z + SIDE_STEPS[k][1]});
            if (beside[k] && (!beside[k]->chunk || !beside[k]->gen_water)) beside[k].reset();
        }
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_COLUMNS; ++i) {
            if (!open[i]) continue;
            const auto lx = static_cast<std::int32_t>(i % voxel_core::CHUNK_SIZE);
            const auto lz = static_cast<std::int32_t>(i / voxel_core::CHUNK_SIZE);
            const std::int32_t x = voxel_core::chunk_origin(c.x) + lx, z = voxel_core::chunk_origin(c.z) + lz;
            bool shore = false;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::int32_t nx = lx + SIDE_STEPS[k][0], nz = lz + SIDE_STEPS[k][1];
                const bool inside = nx >= 0 && nx < N && nz >= 0 && nz < N;
                const auto& next = beside[k];
                // Across an edge the mask wraps the coordinate into the neighbouring chunk: -1
                // becomes N - 1 and N becomes 0. This needs N to be a power of two.
                const bool water = inside ? open[static_cast<std::size_t>(nx + nz * N)]
                                          : next && open_sea_in(*next, static_cast<std::uint32_t>(nx & (N - 1)),
                                                                static_cast<std::uint32_t>(nz & (N - 1)));
                shore = shore || !water;
            }
            if (!shore) continue;
            const float fx = static_cast<float>(x) + 0.5f, fz = static_cast<float>(z) + 0.5f;
            const float d = std::hypot(fx - cx, fz - cz);
            if (s.last_sea_site) {
                const float ox = static_cast<float>(s.last_sea_site->x) + 0.5f;
                const float oz = static_cast<float>(s.last_sea_site->z) + 0.5f;
                // Keeps the search from picking the site just finished, or one close beside it,
                // again.
                if (std::hypot(fx - ox, fz - oz) < 20.0f) continue;
            }
            if (best && !(d < *best)) continue;
            // The checks above use generated water; this one asks for the fluid there now, so a
            // drained cell is not used. It also comes before the costlier land check of up to four
            // directions.
            if (w.fluid_level({x, SEA_Y, z}) == 0) continue;
            for (const auto& side : SIDE_STEPS) {
                if (!land_behind(w, x, z, side)) continue;
                best = d;
                // The site is the water cell itself, and the inlet starts one cell inland along
                // sea_dir. The state is overwritten whenever a nearer site turns up, and stays
                // untouched if none is found.
                s.site = {x, SEA_Y, z};
                s.sea_dir = {side[0], 0, side[1]};
                break;
            }
        }
    }
    if (best) {
        // work_inlet sets this flag when it gives up a cell, and run_sea then leaves the dig
        // uncounted; each new site starts with it cleared.
        s.sea_cell_failed = false;
        enter_stage(s, ScriptStage::Approach);
    } else if (s.stage == ScriptStage::Pick) {
        enter_stage(s, ScriptStage::Seek);
    }
}

}  // namespace client::autopilot
