/*
 * Builds chunks from generated block ids and, for the chunk task, adds heights, water and the
 * packed payload. All paths pack their blocks through chunk_from_blocks. The task prefers the plan
 * shared by its chunk column and generates directly when there is no cell or the plan is empty;
 * water is derived from heights, so it is skipped without them.
 */
#include "voxel_core/worldgen/chunkgen.hpp"

#include <array>
#include <chrono>
#include <numeric>

#include "voxel_core/codec.hpp"

namespace voxel_core::worldgen {
namespace {
// Palette of every id in id order, so that each index equals its block id.
const std::array<BlockId, BLOCK_KIND_COUNT>& identity_palette() {
    static const std::array<BlockId, BLOCK_KIND_COUNT> ids = [] {
        std::array<BlockId, BLOCK_KIND_COUNT> a{};
        std::iota(a.begin(), a.end(), BlockId{0});
        return a;
    }();
    return ids;
}
}  // namespace

Chunk chunk_from_blocks(const ChunkBlocks& blocks) {
    if (blocks.uniform) return Chunk(*blocks.uniform);
    // Block ids double as indices into the identity palette, so the block array goes in unchanged.
    CompactedParts parts = palette_compact(identity_palette(), blocks.blocks);
    return chunk_from_parts(std::move(parts.palette), parts.bits, std::move(parts.words));
}

Chunk generate_chunk(std::uint64_t seed, WorldgenKind kind, ChunkPos pos) {
    return chunk_from_blocks(generate_chunk_blocks(seed, kind, pos.x, pos.y, pos.z));
}

ChunkWithHeights generate_chunk_with_heights(std::uint64_t seed, WorldgenKind kind, ChunkPos pos, bool want_heights) {
    ChunkBlocksWithHeights g = generate_chunk_blocks_with_heights(seed, kind, pos.x, pos.y, pos.z, want_heights);
    return {chunk_from_blocks(g.blocks), g.heights};
}

GeneratedChunk generate_chunk_with_water(std::uint64_t seed, WorldgenKind kind, ChunkPos pos, bool want_heights,
                                         const SharedPlanCell& cell) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto micros = [&] { return std::chrono::duration<float, std::micro>(Clock::now() - start).count(); };
    std::optional<ChunkWithHeights> made;
    bool planned_here = false;
    if (cell) {
        bool filled_here = false;
        // One task plans the column while others arriving meanwhile wait here, then read the same
        // plan. filled_here is local, so it turns true only in the task that ran the lambda.
        std::call_once(cell->once, [&] {
            cell->plan = plan_column(seed, kind, pos.x, pos.z);
            filled_here = true;
        });
        // Set after call_once, with release order, so a reader that loads true with acquire also
        // sees the finished plan. An empty plan counts as settled too.
        cell->settled.store(true, std::memory_order_release);
        if (cell->plan) {
            // This path takes heights from the plan whatever want_heights says.
            made = ChunkWithHeights{chunk_from_blocks(fill_from_plan(*cell->plan, kind, pos.y)), plan_heights(*cell->plan)};
            planned_here = filled_here;
        }
    }
    if (!made) made = generate_chunk_with_heights(seed, kind, pos, want_heights);
    GeneratedChunk out;
    out.chunk = std::move(made->chunk);
    out.heights = std::move(made->heights);
    out.planned_here = planned_here;
    // Includes time spent waiting for another task's plan; total_us runs from the same start and
    // adds water and packing.
    out.generate_us = micros();
    if (out.heights) {
        out.water_table = generated_water_table(seed, kind, pos.x, pos.z, *out.heights);
        if (auto w = water_cells_from_table(out.water_table, *out.heights, pos.y)) {
            out.water = std::move(w->water);
            out.all_sea = w->all_sea;
        }
    }
    out.payload = voxel_core::pack_chunk_payload(out.chunk);
    out.total_us = micros();
    return out;
}

}  // namespace voxel_core::worldgen
