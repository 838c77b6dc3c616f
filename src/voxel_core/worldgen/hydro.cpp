/*
 * Tabulates how much water lakes and river reaches hold as their surface drops one block at a
 * time. Both curve builders sum water_cells_mass over columns, a lake within one chunk and a reach
 * within one chunk column. reach_volume_tables collects the curves of a reach's chunk columns and
 * adds them entry by entry, sharing generated heights and water tables between the reaches of one
 * call.
 */
#include "voxel_core/worldgen/hydro.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/invariant.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace voxel_core::worldgen {

std::uint64_t water_cells_mass(std::int64_t bottom, std::int64_t top, std::int64_t s) {
    // An empty range is normal input: callers pass ground at or above the surface and rely on
    // getting 0.
    if (bottom > top) return 0;
    const auto n = static_cast<std::uint64_t>(top - bottom + 1);
    // Sum of (s - y) over the cells: n terms from s - top to s - bottom.
    const auto depth_sum = static_cast<std::uint64_t>((s - top) + (s - bottom)) * n / 2;
    // Cells 60..62 under s = 62 have depths 2, 1 and 0, so the mass is 4096 * 3 + 82 * 3 = 12534.
    // top must not exceed s, because the depths are summed unsigned.
    return 4096 * n + 82 * depth_sum;
}

std::vector<std::uint64_t> lake_chunk_masses(const LakeSite& lake, std::uint64_t seed, WorldgenKind kind,
                                             std::int32_t cx, std::int32_t cy, std::int32_t cz) {
    check_invariant(lake.depth >= 0, "depth ≥ 0");
    std::vector<std::uint64_t> out(static_cast<std::size_t>(lake.depth) + 1, 0);
    const std::int64_t bx = CHUNK_SIZE * static_cast<std::int64_t>(cx);
    const std::int64_t bz = CHUNK_SIZE * static_cast<std::int64_t>(cz);
    // Distance from the lake centre to the nearest column of the chunk, 0 on an axis where the
    // centre lies within it. Chunks outside the circle return zeros before any heights are
    // generated.
    const std::int64_t dx = std::clamp<std::int64_t>(lake.centre_x, bx, bx + CHUNK_SIZE - 1) - lake.centre_x;
    const std::int64_t dz = std::clamp<std::int64_t>(lake.centre_z, bz, bz + CHUNK_SIZE - 1) - lake.centre_z;
    const std::int64_t r2 = static_cast<std::int64_t>(lake.radius) * lake.radius;
    if (dx * dx + dz * dz > r2) return out;
    const ColumnHeights heights = chunk_column_heights(seed, kind, cx, cz);
    const std::int64_t y0 = CHUNK_SIZE * static_cast<std::int64_t>(cy);
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
        const std::int64_t ex = bx + static_cast<std::int64_t>(i % CHUNK_SIZE) - lake.centre_x;
        const std::int64_t ez = bz + static_cast<std::int64_t>(i / CHUNK_SIZE) - lake.centre_z;
        if (ex * ex + ez * ez > r2) continue;
        const std::int64_t bottom = std::max<std::int64_t>(static_cast<std::int64_t>(heights[i]) + 1, y0);
        for (std::size_t n = 0; n < out.size(); ++n) {
            const std::int64_t s = lake.level - static_cast<std::int64_t>(n);
            // The top is cut at the chunk's last cell but depth still counts from the real surface
            // s, so the masses of vertically stacked chunks add up to the whole column.
            out[n] += water_cells_mass(bottom, std::min(s, y0 + CHUNK_SIZE - 1), s);
        }
    }
    return out;
}

std::vector<std::uint64_t> reach_volume_curve(const WaterTable& table, const ColumnHeights& heights, const ReachId& id) {
    const std::vector<std::uint64_t> zeros{0, 0};
    // The binary search needs table.pieces in sorted order.
    if (!table.piece_of || !std::binary_search(table.pieces.begin(), table.pieces.end(), id)) return zeros;
    struct Member {
        std::int64_t level, ground;
    };
    std::vector<Member> members;
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i)
        if (table.piece_at(i) == id) members.push_back({table.level[i], heights[i]});
    if (members.empty()) return zeros;
    std::int64_t m = members.front().level - members.front().ground;
    for (const Member& e : members) m = std::max(m, e.level - e.ground);
    // Here each member's ground is at least two above its level; leaving now keeps a negative m
    // out of the size below.
    if (m < -1) return {};
    // With m + 2 entries the last one has every surface at or below its ground, so the curve ends
    // in 0. A single member with level 62 and ground 60 gives m = 2 and surfaces 63, 62, 61 and
    // 60, the last one dry.
    std::vector<std::uint64_t> out(static_cast<std::size_t>(m + 2), 0);
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (const Member& e : members) {
            const std::int64_t s = e.level + 1 - static_cast<std::int64_t>(k);
            out[k] += water_cells_mass(e.ground + 1, s, s);
        }
    }
    return out;
}

std::vector<ReachVolume> reach_volume_tables(std::uint64_t seed, WorldgenKind kind, const std::vector<ReachId>& reaches) {
    struct Column {
        ColumnHeights heights;
        std::optional<WaterTable> table;
    };
    std::map<std::pair<std::int32_t, std::int32_t>, Column> cache;
    std::vector<ReachVolume> out;
    out.reserve(reaches.size());
    for (const ReachId& id : reaches) {
        const auto start = std::chrono::steady_clock::now();
        ReachVolume v;
        v.reach = id;
        for (const auto& [cx, cz] : reach_chunk_columns(seed, kind, id)) {
            // The first reach to touch a chunk column pays for generating it, so micros depends on
            // the order of the reaches.
            auto it = cache.find({cx, cz});
            if (it == cache.end()) {
                Column c;
                c.heights = chunk_column_heights(seed, kind, cx, cz);
                c.table = generated_water_table(seed, kind, cx, cz, c.heights);
                it = cache.emplace(std::pair{cx, cz}, std::move(c)).first;
            }
            const Column& c = it->second;
            v.columns.push_back({cx, cz, c.table ? reach_volume_curve(*c.table, c.heights, id)
                                                 : std::vector<std::uint64_t>{0, 0}});
        }
        // Curves differ in length; a shorter one adds nothing past its end, which fits because a
        // non-empty curve ends at 0.
        std::size_t longest = 0;
        for (const auto& c : v.columns) longest = std::max(longest, c.curve.size());
        v.totals.assign(longest, 0);
        for (const auto& c : v.columns)
            for (std::size_t k = 0; k < c.curve.size(); ++k) v.totals[k] += c.curve[k];
        if (v.columns.empty()) v.totals = {0, 0};
        const auto elapsed = std::chrono::steady_clock::now() - start;
        v.micros = std::chrono::duration<float, std::micro>(elapsed).count();
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace voxel_core::worldgen
