/*
 * Answers two questions from the world generator alone: what the surface is at one column, and
 * which column of a chunk suits someone standing there. Both share one wet test. The search
 * gathers tree sites, heights and samples for the chunk, ranks its columns by distance and returns
 * the first that passes the filters. Blocks are generated late, and just for open ground, since
 * the other kinds are settled from samples and tree sites.
 */
#include "server/weather/survey/ground.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/trees.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server::world_weather::survey::ground {

namespace {

namespace wg = voxel_core::worldgen;
using voxel_core::CHUNK_COLUMNS;
using voxel_core::CHUNK_SIZE;

constexpr std::int32_t SEA = 62;
constexpr std::int32_t LAYER_MIN = -2;
constexpr std::int32_t LAYER_MAX = 5;

// Compares the enum's number, so reordering WorldgenKind changes which worlds have a sea.
bool sea_kind(wg::WorldgenKind k) { return static_cast<int>(k) >= 3; }

// A column's own water level decides first; in sea kinds a column without water of its own is also
// wet below SEA, so height 61 is wet and 62 is dry.
bool wet_column(wg::WorldgenKind kind, const wg::ColumnSample& c) {
    if (c.has_water != 0 && c.height < c.water_level) return true;
    return sea_kind(kind) && c.has_water == 0 && c.height < SEA;
}

bool counts_as_tree(std::uint8_t shape) { return shape == 0 || shape == 1 || shape == 4; }

// Built on the first call and kept; a name the block lookup does not find is left out without an
// error.
const std::vector<voxel_core::BlockId>& open_ground_blocks() {
    static const std::vector<voxel_core::BlockId> ids = [] {
        std::vector<voxel_core::BlockId> out;
        for (const char* name : {"stone", "dirt", "grass", "sand", "red_sand", "grass_lush", "grass_dry", "red_earth",
                                 "pale_dirt"})
            if (auto id = voxel_core::block_by_name_or_id(name)) out.push_back(*id);
        return out;
    }();
    return ids;
}

}  // namespace

Surface surface_at(const Generator& gen, std::int32_t x, std::int32_t z) {
    const wg::ColumnSample c = wg::column_sample(gen.seed, gen.kind, x, z);
    Surface s;
    s.wet = wet_column(gen.kind, c);
    // A wet column reports the water's surface, not its bed: a bed at 50 under water level 58
    // gives 58.
    if (c.has_water != 0 && c.height < c.water_level) s.height = static_cast<float>(c.water_level);
    else if (s.wet) s.height = static_cast<float>(SEA);
    else s.height = static_cast<float>(c.height);
    s.class_flag = c.biome == 4 || c.biome == 5 || c.biome == 7;
    return s;
}

std::optional<std::pair<std::int32_t, std::int32_t>> ground_spot_search(const Generator& gen, std::int32_t x,
                                                                        std::int32_t z, SpotKind kind, std::int32_t r) {
    const std::int32_t cx = voxel_core::chunk_coord_of(x);
    const std::int32_t cz = voxel_core::chunk_coord_of(z);
    const std::int32_t x0 = voxel_core::chunk_origin(cx), z0 = voxel_core::chunk_origin(cz);
    const bool radius_kind = kind == SpotKind::Open || kind == SpotKind::NearTree;
    // The tree rectangle grows by the radius, or a tree just across the chunk border would be
    // missed by the distance tests.
    const std::int32_t h = radius_kind ? std::max(r, 0) : 0;
    const std::vector<wg::TreeSiteInfo> trees = wg::tree_sites_in_rect(gen.seed, gen.kind, x0 - h, z0 - h, x0 + CHUNK_SIZE - 1 + h, z0 + CHUNK_SIZE - 1 + h);
    const wg::ColumnHeights heights = wg::chunk_column_heights(gen.seed, gen.kind, cx, cz);
    const std::vector<wg::ColumnSample> columns = wg::column_sample_grid(gen.seed, gen.kind, x0, z0, CHUNK_SIZE, CHUNK_SIZE, 1);

    std::array<std::uint16_t, CHUNK_COLUMNS> order{};
    for (std::uint16_t i = 0; i < CHUNK_COLUMNS; ++i) order[i] = i;
    const auto dist = [&](std::uint16_t i) {
        const std::int64_t dx = std::int64_t{x0} + i % CHUNK_SIZE - x, dz = std::int64_t{z0} + i / CHUNK_SIZE - z;
        return dx * dx + dz * dz;
    };
    // Ties go to the lower z, then the lower x, so the order is total and the same input gives the
    // same spot.
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        const auto da = dist(a), db = dist(b);
        if (da != db) return da < db;
        if (a / CHUNK_SIZE != b / CHUNK_SIZE) return a / CHUNK_SIZE < b / CHUNK_SIZE;
        return a % CHUNK_SIZE < b % CHUNK_SIZE;
    });
    // Keeps generated chunks by layer, so columns whose surface lies in the same layer share one
    // generation; the layer limits allow eight at most.
    std::map<std::int32_t, voxel_core::Chunk> chunks;
    const auto within = [&](std::int32_t px, std::int32_t pz, bool trees_only) {
        for (const wg::TreeSiteInfo& t : trees) {
            if (trees_only && !counts_as_tree(t.shape)) continue;
            const std::int64_t dx = t.x - px, dz = t.z - pz;
            if (dx * dx + dz * dz <= std::int64_t{r} * r) return true;
        }
        return false;
    };
    for (const std::uint16_t i : order) {
        const std::int32_t px = x0 + i % CHUNK_SIZE, pz = z0 + i / CHUNK_SIZE;
        if (i < columns.size() && wet_column(gen.kind, columns[i])) continue;
        // A tree's own column is refused for every kind, NearTree included.
        if (std::any_of(trees.begin(), trees.end(), [&](const auto& t) { return t.x == px && t.z == pz; })) continue;
        if (kind == SpotKind::Open) {
            // Any tree site within the radius rules the column out, whatever its shape; NearTree
            // below accepts just the shapes of counts_as_tree.
            if (within(px, pz, false)) continue;
            const std::int32_t y = heights[i];
            const std::int32_t layer = voxel_core::chunk_coord_of(y);
            if (layer < LAYER_MIN || layer > LAYER_MAX) continue;
            auto it = chunks.find(layer);
            if (it == chunks.end())
                it = chunks.emplace(layer, wg::generate_chunk(gen.seed, gen.kind, voxel_core::ChunkPos{cx, layer, cz})).first;
            const voxel_core::LocalPos local{static_cast<std::uint8_t>(i % CHUNK_SIZE),
                                             static_cast<std::uint8_t>(voxel_core::local_coord_of(y)),
                                             static_cast<std::uint8_t>(i / CHUNK_SIZE)};
            const auto& open = open_ground_blocks();
            // The height does not tell what the surface is made of, so the generated block at that
            // height must be on the open list.
            if (std::find(open.begin(), open.end(), it->second.block_at(local)) == open.end()) continue;
            return std::pair{px, pz};
        }
        if (kind == SpotKind::NearTree) {
            if (within(px, pz, true)) return std::pair{px, pz};
            continue;
        }
        return std::pair{px, pz};
    }
    // One chunk column is searched and no neighbour, so callers must handle a chunk without a fit.
    return std::nullopt;
}

}  // namespace server::world_weather::survey::ground
