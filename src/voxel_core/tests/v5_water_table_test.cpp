// The generated water table of terrain-v5 holds its ponds' water, not only its lakes'.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core_v5_water_table_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

struct PondChunk {
    std::uint64_t seed;
    // These are chunk indices, not blocks: -8 and 5 cover x from -256 to -225 and z from 160 to
    // 191.
    std::int32_t cx, cz;
};

// Chunk columns that pond discs cross; the first was seen dry where its pond lies.
constexpr PondChunk CHUNKS[] = {{0xfeedface12345678ULL, -8, 5}};

// A site whose cell pair does not decode to a water id counts as no pond, so the caller skips it
// like a lake.
bool is_pond(const vw::LakeSite& d) {
    const auto id = v5::decode_water_id(d.cell_x, d.cell_z);
    return id && id->kind != v5::WaterIdKind::Lake;
}

TEST(V5WaterTable, PondColumnsCarryThePondsWater) {
    for (const PondChunk& c : CHUNKS) {
        const std::int32_t x0 = 32 * c.cx;
        const std::int32_t z0 = 32 * c.cz;
        const auto discs = v5::standing_water_near(1, c.seed, x0, z0, x0 + 31, z0 + 31);
        const vw::WaterTable t = vw::rivers_and_lakes_table(true, c.seed, c.cx, c.cz);
        int pond_columns = 0;
        // The table is indexed with x running fastest: i = 33 is the column x0 + 1, z0 + 1.
        for (std::size_t i = 0; i < 1024; ++i) {
            const std::int32_t x = x0 + static_cast<std::int32_t>(i % 32);
            const std::int32_t z = z0 + static_cast<std::int32_t>(i / 32);
            for (const vw::LakeSite& d : discs) {
                if (!is_pond(d)) continue;
                // Widened to 64 bits so that the square is not computed in a narrower type; a
                // column exactly on the rim counts as inside.
                const std::int64_t r = d.radius;
                if (vw::lake_distance_sq(d, x, z) > r * r) continue;
                ++pond_columns;
                EXPECT_GE(t.kind[i], 3) << "column " << x << ", " << z;
                EXPECT_EQ(t.level[i], d.level) << "column " << x << ", " << z;
                // The first pond disc in list order that covers the column decides its expected
                // level, and the column is counted once.
                break;
            }
        }
        // Without a covered column the checks above would never run and the test would pass empty.
        EXPECT_GT(pond_columns, 0) << "the chunk column no longer meets a pond";
    }
}

}  // namespace

}  // namespace voxel_core_v5_water_table_test
