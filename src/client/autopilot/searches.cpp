#include "client/autopilot/searches.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/ring_walk.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;

// +x, -x, +z, -z.
constexpr std::int32_t SIDES[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

bool holds(const game::mirror::ClientWorld& w, BlockPos p, std::uint16_t block) {
    const auto b = w.block_at(p);
    return b && *b == block;
}

float centre_distance_sq(BlockPos c, Vec3 t) {
    const float dx = static_cast<float>(c.x) + 0.5f - t.x, dy = static_cast<float>(c.y) + 0.5f - t.y,
                dz = static_cast<float>(c.z) + 0.5f - t.z;
    return dx * dx + dy * dy + dz * dz;
}

// The trunk's base under a tree top at (x, top, z), or none.
std::optional<std::int32_t> trunk_base(const game::mirror::ClientWorld& w, std::int32_t x, std::int32_t top, std::int32_t z) {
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

}  // namespace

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

bool recent_tree(const ScriptState& s, BlockPos site) {
    const auto end = s.recent_trees.begin() + std::min<std::size_t>(s.recent_count, s.recent_trees.size());
    return std::find(s.recent_trees.begin(), end, site) != end;
}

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
        bool leafy = top && *top == blocks::LEAVES;
        if (top && *top == blocks::LOG) {
            for (const auto& side : SIDES) {
                if (holds(w, {x + side[0], *t, z + side[1]}, blocks::LEAVES)) leafy = true;
            }
        }
        if (!leafy) return false;
        const auto base = trunk_base(w, x, *t, z);
        if (!base) return false;
        const BlockPos below{x, *base - 1, z};
        const auto under = w.block_at(below);
        if (!under || *under == blocks::LEAVES || !game::mirror::world_solid_at(w, below)) return false;
        if (!holds(w, {x, *base + 1, z}, blocks::LOG)) return false;
        if (recent_tree(s, {x, *base, z})) return false;
        for (const auto& side : SIDES) {
            const std::int32_t sx = 4 * side[0], sz = 4 * side[1];
            const auto e = script_world_probe(w, x + sx, z + sz);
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

}  // namespace client::autopilot
