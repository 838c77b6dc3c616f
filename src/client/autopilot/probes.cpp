/*
 * Answers the scripts' questions about the world from the client's mirror and turns a wished edit
 * into one the player could make, or into none. The column and roof queries read the chunks' solid
 * masks, while the edit path asks for the block at a cell. emit_edit judges one request against
 * that block, the body and the reach. paced_edit calls it on a fixed beat and keeps its progress
 * in the script state's step and stage_tick, so both must be set afresh before a new list of
 * cells.
 */
#include "client/autopilot/probes.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using voxel_core::CHUNK_SIZE;
using voxel_core::MAX_CHUNK_Y;
using voxel_core::MIN_CHUNK_Y;

// Floors before the cast, because a plain cast rounds toward zero: -0.5 belongs to cell -1, not 0.
std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// The solid lookup of the roof test: below the world solid, above it open, a chunk not loaded
// solid, else the chunk's mask.
bool cell_solid(const game::mirror::ClientWorld& world, BlockPos p) {
    const std::int32_t layer = p.y >> voxel_core::CHUNK_SHIFT;
    if (layer < MIN_CHUNK_Y) return true;
    if (layer > MAX_CHUNK_Y) return false;
    const auto it = world.chunks.find(voxel_core::chunk_pos_of(p));
    if (it == world.chunks.end()) return true;
    return it->second->solid_at(voxel_core::local_pos_of(p));
}

bool empty_block(std::uint16_t b) { return b == blocks::AIR || b == blocks::FIRE; }

}  // namespace

std::optional<std::int32_t> script_world_probe(const game::mirror::ClientWorld& world, std::int32_t x, std::int32_t z) {
    const std::int32_t cx = x >> voxel_core::CHUNK_SHIFT, cz = z >> voxel_core::CHUNK_SHIFT;
    const auto lx = static_cast<std::uint32_t>(x & (CHUNK_SIZE - 1));
    const auto lz = static_cast<std::uint32_t>(z & (CHUNK_SIZE - 1));
    for (std::int32_t cy = MAX_CHUNK_Y; cy >= MIN_CHUNK_Y; --cy) {
        const auto it = world.chunks.find(voxel_core::ChunkPos{cx, cy, cz});
        // A chunk not loaded could hold a higher surface, so the search ends here instead of
        // reporting one from below it.
        if (it == world.chunks.end()) return std::nullopt;
        const voxel_core::Chunk& chunk = *it->second;
        switch (chunk.solid_kind()) {
            case voxel_core::SolidMaskKind::AllEmpty: continue;
            case voxel_core::SolidMaskKind::AllSolid: return cy * CHUNK_SIZE + (CHUNK_SIZE - 1);
            case voxel_core::SolidMaskKind::Mixed: break;
        }
        const auto words = chunk.solid_words();
        for (std::int32_t ly = CHUNK_SIZE - 1; ly >= 0; --ly) {
            const std::uint32_t word = words[static_cast<std::size_t>(ly) * CHUNK_SIZE + lz];
            if (((word >> lx) & 1u) != 0) return cy * CHUNK_SIZE + ly;
        }
    }
    return std::nullopt;
}

bool roofed_at(const game::mirror::ClientWorld& world, Vec3 feet) {
    constexpr float CORNERS[4][2] = {{-0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, -0.3f}, {0.3f, 0.3f}};
    // Feet at y = 64.0 put the top of the 1.8 m body at 65.8, so cells 65, 66 and 67 are tested.
    const std::int32_t i = floor_i(feet.y + 1.8f);
    for (const auto& c : CORNERS) {
        const std::int32_t x = floor_i(feet.x + c[0]), z = floor_i(feet.z + c[1]);
        for (std::int32_t y = i; y <= i + 2; ++y) {
            if (cell_solid(world, BlockPos{x, y, z})) return true;
        }
    }
    return false;
}

bool body_overlaps_cell(Vec3 p, BlockPos c) {
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    // The comparisons are strict, so a face that merely meets the grown box does not count. Feet
    // at y = 64 reach cells 63 to 66, which includes the ground stood on.
    return f(c.x) + 1.0f > p.x - 1.0f && f(c.x) < p.x + 1.0f && f(c.y) + 1.0f > p.y - 0.7f && f(c.y) < p.y + 2.5f &&
           f(c.z) + 1.0f > p.z - 1.0f && f(c.z) < p.z + 1.0f;
}

float distance_to_cell(Vec3 p, BlockPos c) {
    const auto axis = [](float v, std::int32_t lo) {
        const float l = static_cast<float>(lo);
        return v - std::clamp(v, l, l + 1.0f);
    };
    const float dx = axis(p.x, c.x), dy = axis(p.y, c.y), dz = axis(p.z, c.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::optional<ScriptEdit> emit_edit(const ScriptContext& ctx, BlockPos cell, const ScriptEdit& request) {
    const auto block = ctx.world->block_at(cell);
    if (!block) return std::nullopt;
    switch (request.op) {
        case OP_SET:
            // Setting air is a break and needs something there; setting another block needs air or
            // fire in the cell.
            if (request.block == blocks::AIR) {
                if (empty_block(*block) || body_overlaps_cell(ctx.pos, cell)) return std::nullopt;
            } else if (!empty_block(*block) || body_overlaps_cell(ctx.pos, cell)) {
                return std::nullopt;
            }
            break;
        case OP_POUR:
            if (!empty_block(*block) || body_overlaps_cell(ctx.pos, cell)) return std::nullopt;
            break;
        case OP_IGNITE:
        case OP_CANNON:
        case OP_WRECK: break;
        default: return std::nullopt;
    }
    const Vec3 eye{ctx.pos.x, ctx.pos.y + EYE_HEIGHT, ctx.pos.z};
    // Negated so that a NaN distance is refused too.
    if (!(distance_to_cell(eye, cell) <= REACH_M)) return std::nullopt;
    ScriptEdit e = request;
    e.cell = cell;
    e.direct = false;
    return e;
}

std::optional<ScriptEdit> paced_edit(ScriptState& s, const ScriptContext& ctx, BlockPos cell, const ScriptEdit& request,
                                     std::uint64_t limit) {
    if (s.step >= limit || (s.tick - s.stage_tick) % 4 != 0) return std::nullopt;
    bool done = false;
    if (request.op == OP_SET && request.block == blocks::AIR) {
        // A cell not loaded is not done, so it keeps its turn until it loads or its time runs out.
        const auto b = ctx.world->block_at(cell);
        done = b && empty_block(*b);
    } else {
        done = game::mirror::world_solid_at(*ctx.world, cell);
    }
    const auto edit = emit_edit(ctx, cell, request);
    std::optional<ScriptEdit> out;
    if (edit && !done) out = edit;
    // stage_tick restarts with each step, so the 320 ticks are counted per cell, not for the whole
    // list.
    const bool gave_up = !edit && !done && s.tick - s.stage_tick >= EDIT_GIVE_UP_TICKS;
    if (out || done || gave_up) {
        // The step advances once the edit is handed out, without waiting to see it in the world. A
        // cell found already done uses up a turn too.
        ++s.step;
        s.stage_tick = s.tick;
        if (gave_up) s.failed_cell = true;
    }
    return out;
}

ScriptEdit set_request(std::uint16_t block) {
    ScriptEdit e;
    e.op = OP_SET;
    e.block = block;
    return e;
}

ScriptEdit tool_request(std::uint8_t op) {
    ScriptEdit e;
    e.op = op;
    return e;
}

}  // namespace client::autopilot
