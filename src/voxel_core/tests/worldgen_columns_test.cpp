// The column services answer for terrain no chunk holds yet, and creatures, far tiles, the
// weather, fluids and spawn points lean on them: they must describe the blocks and the water the
// chunk task itself produces, for every kind, at chunk borders and at the ends of the i32 range.
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_columns_test {

namespace vw = voxel_core::worldgen;
namespace b = voxel_core::blocks;
using vw::WorldgenKind;
using vw::WaterKind;

namespace {

constexpr std::int32_t LOW_LAYER = -2;
constexpr std::int32_t LAYERS = 8;
constexpr std::int32_t LOW_Y = 32 * LOW_LAYER;
constexpr std::int32_t HIGH_Y = LOW_Y + 32 * LAYERS - 1;

// A whole chunk column as the server's chunk tasks make it, sharing one plan.
struct GeneratedColumn {
    std::vector<vw::GeneratedChunk> layers;
    std::optional<vw::ColumnPlan> plan;

    GeneratedColumn(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz) {
        const auto cell = std::make_shared<vw::PlanCell>();
        for (std::int32_t cy = LOW_LAYER; cy < LOW_LAYER + LAYERS; ++cy)
            layers.push_back(vw::generate_chunk_with_water(seed, kind, {cx, cy, cz}, true, cell));
        plan = cell->plan;
    }
    std::uint16_t block(std::size_t col, std::int32_t y) const {
        const auto& c = layers[static_cast<std::size_t>((y - LOW_Y) / 32)].chunk;
        return c.block_at(voxel_core::LocalPos{static_cast<std::uint8_t>(col % 32),
                                                static_cast<std::uint8_t>((y - LOW_Y) % 32),
                                                static_cast<std::uint8_t>(col / 32)});
    }
    bool water(std::size_t col, std::int32_t y) const {
        const auto& g = layers[static_cast<std::size_t>((y - LOW_Y) / 32)];
        if (!g.water || !g.water_table) return false;
        const auto cell = static_cast<std::uint32_t>(col + 1024 * static_cast<std::size_t>((y - LOW_Y) % 32));
        return vw::generated_water_cell(*g.water, *g.water_table, LOW_LAYER + (y - LOW_Y) / 32, cell).water;
    }
    // Trees and buildings are stamped over the ground; the column services leave them out.
    std::set<std::int32_t> stamped(std::int32_t x, std::int32_t z) const {
        std::set<std::int32_t> ys;
        if (!plan) return ys;
        for (const auto* list : {&plan->trees, &plan->structures})
            for (const vw::BlockStamp& s : *list)
                if (s.x == x && s.z == z) ys.insert(s.y);
        return ys;
    }
};

bool is_ore(std::uint16_t id) { return id >= b::COAL_ORE && id <= b::DIAMOND_ORE; }

// The origin display of the noise kinds stands on the ground without being ground.
bool in_origin_display(WorldgenKind kind, std::int32_t x, std::int32_t z) {
    return (kind == WorldgenKind::TerrainV1 || kind == WorldgenKind::TerrainV2) && x >= 4 && x <= 27 && z >= 8 &&
           z <= 10;
}

struct Tally {
    int shaped = 0, lake = 0, river = 0, sea = 0;
};

void check_column(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz, Tally& tally) {
    const GeneratedColumn gen(seed, kind, cx, cz);
    const vw::ColumnHeights heights = vw::chunk_column_heights(seed, kind, cx, cz);
    const auto& table = gen.layers.front().water_table;
    for (std::size_t col = 0; col < 1024; ++col) {
        const std::int32_t lx = static_cast<std::int32_t>(col % 32), lz = static_cast<std::int32_t>(col / 32);
        if (!(lx == 0 || lx == 31 || lz == 0 || lz == 31 || col % 17 == 0)) continue;
        const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(cx) * 32U + static_cast<std::uint32_t>(lx));
        const auto z = static_cast<std::int32_t>(static_cast<std::uint32_t>(cz) * 32U + static_cast<std::uint32_t>(lz));
        const vw::ColumnSample s = vw::column_sample(seed, kind, x, z);
        std::ostringstream where;
        where << "seed " << seed << ", " << vw::worldgen_kind_name(kind) << ", column (" << x << ", " << z << ")";
        ASSERT_EQ(vw::column_height(seed, kind, x, z), s.height) << where.str();
        ASSERT_EQ(heights[col], s.height) << where.str() << ": chunk column heights against the sample";
        ASSERT_EQ(vw::column_sample_grid(seed, kind, x, z, 1, 1, 1).at(0), s) << where.str();
        if (gen.plan && gen.plan->is_shaped(col)) ++tally.shaped;

        // Ground: the top solid block that is not a stamp lies at the sample's height and is its top block.
        const std::set<std::int32_t> stamps = gen.stamped(x, z);
        if (!in_origin_display(kind, x, z) && !stamps.contains(s.height)) {
            std::int32_t top = LOW_Y - 1;
            for (std::int32_t y = HIGH_Y; y >= LOW_Y && top < LOW_Y; --y)
                if (!stamps.contains(y) && voxel_core::block_is_solid(gen.block(col, y))) top = y;
            ASSERT_EQ(top, s.height) << where.str() << ": top solid block of the chunks against the sample's height";
            const std::uint16_t at = gen.block(col, top);
            // An exposed ore may take the place of a terrain-v5 top block.
            if (!(kind == WorldgenKind::TerrainV5 && is_ore(at))) {
                ASSERT_EQ(at, s.top_block) << where.str() << ": block at the height against the sample's top block";
            }
        }

        // Water: the cells the chunks carry against the sample's water surface.
        std::int32_t lowest = HIGH_Y + 1, highest = LOW_Y - 1;
        for (std::int32_t y = LOW_Y; y <= HIGH_Y; ++y) {
            if (!gen.water(col, y)) continue;
            ASSERT_FALSE(voxel_core::block_is_solid(gen.block(col, y))) << where.str() << ": water in a solid block at y " << y;
            lowest = std::min(lowest, y);
            highest = std::max(highest, y);
        }
        const WaterKind wk = table ? table->kind_at(col) : WaterKind::None;
        const bool sea = wk == WaterKind::Sea;
        tally.sea += sea;
        tally.lake += wk == WaterKind::Lake;
        tally.river += wk == WaterKind::River;
        ASSERT_EQ(s.has_water, wk == WaterKind::Lake || wk == WaterKind::River ? 1 : 0)
            << where.str() << ": generated water kind " << static_cast<int>(wk);
        // A lake island keeps its flag with no water over it; the visible surface is the ground there.
        const bool covered = sea || (s.has_water != 0 && s.height < s.water_level);
        if (!covered) {
            ASSERT_LT(highest, lowest) << where.str() << ": water cells " << lowest << ".." << highest << " in a dry column";
            continue;
        }
        ASSERT_EQ(highest, sea ? 62 : s.water_level) << where.str() << ": top water cell against the water surface";
        ASSERT_EQ(lowest, s.height + 1) << where.str() << ": bottom water cell against the ground height";
    }
}

// Chunk columns whose rivers or lakes the water table holds, found near the origin.
std::vector<std::pair<std::int32_t, std::int32_t>> wet_chunk_columns(std::uint64_t seed, bool v5, std::size_t n) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (std::int32_t cz = -24; cz < 24 && out.size() < n; ++cz)
        for (std::int32_t cx = -24; cx < 24 && out.size() < n; cx += 3)
            if (!vw::rivers_and_lakes_table(v5, seed, cx, cz).empty()) out.emplace_back(cx, cz);
    return out;
}

TEST(WorldgenColumns, SamplesDescribeTheGeneratedChunks) {
    constexpr std::int32_t END = std::numeric_limits<std::int32_t>::max() / 32;
    // Origin and the borders around it (x or z = -1/0 and 31/32), the flat-river cavity and
    // basin, the ends of the i32 range, and the chunk column of a terrain-v5 pond.
    const std::vector<std::pair<std::int32_t, std::int32_t>> fixed = {
        {0, 0}, {-1, -1}, {0, -1}, {1, 0}, {3, -1}, {4, 2}, {-8, 5}, {END, END}, {-END - 1, -END - 1}, {END, -END - 1}};
    const std::uint64_t seeds[] = {0, ~0ULL, 1ULL << 63, 0xfeedface12345678ULL};
    std::mt19937 rng(20270104);
    for (int k = 0; k < vw::WORLDGEN_KIND_COUNT; ++k) {
        const auto kind = static_cast<WorldgenKind>(k);
        Tally tally;
        for (const std::uint64_t seed : seeds) {
            auto columns = fixed;
            for (int i = 0; i < 3; ++i)
                columns.emplace_back(static_cast<std::int32_t>(rng() % 600) - 300, static_cast<std::int32_t>(rng() % 600) - 300);
            if (kind == WorldgenKind::TerrainV4 || kind == WorldgenKind::TerrainV5) {
                const auto wet = wet_chunk_columns(seed, kind == WorldgenKind::TerrainV5, 3);
                columns.insert(columns.end(), wet.begin(), wet.end());
            }
            for (const auto& [cx, cz] : columns) {
                check_column(seed, kind, cx, cz, tally);
                if (HasFatalFailure()) return;
            }
        }
        // The table must keep meeting what it is here for.
        if (vw::is_plan_kind(kind)) {
            EXPECT_GT(tally.shaped, 0) << vw::worldgen_kind_name(kind);
        }
        if (k >= 3) {
            EXPECT_GT(tally.sea, 0) << vw::worldgen_kind_name(kind);
        }
        if (kind == WorldgenKind::FlatRiver || kind == WorldgenKind::TerrainV4 || kind == WorldgenKind::TerrainV5) {
            EXPECT_GT(tally.river, 0) << vw::worldgen_kind_name(kind);
            EXPECT_GT(tally.lake, 0) << vw::worldgen_kind_name(kind);
        }
    }
}

}  // namespace

}  // namespace voxel_core_worldgen_columns_test
