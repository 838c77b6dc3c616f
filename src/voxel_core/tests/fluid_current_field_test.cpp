// The river current field: the flat-river world's bands of current, no flow without rivers, and
// no column a source or a sink, on every generator kind.
#include <gtest/gtest.h>

#include "voxel_core/fluid/current_field.hpp"

namespace voxel_core_fluid_current_field_test {

namespace {

namespace vf = voxel_core::fluid;
using voxel_core::worldgen::WorldgenKind;

// Net flow out of every column whose four faces lie in the field.
void expect_divergence_free(const vf::CurrentField& f) {
    for (std::int32_t z = 1; z < 32; ++z)
        for (std::int32_t x = 1; x < 32; ++x) {
            const auto& c = f[static_cast<std::size_t>(z * 32 + x)];
            const auto& w = f[static_cast<std::size_t>(z * 32 + x - 1)];
            const auto& s = f[static_cast<std::size_t>((z - 1) * 32 + x)];
            EXPECT_EQ(c.x - w.x + c.z - s.z, 0) << x << "," << z;
        }
}

TEST(CurrentField, FlatRiverBandsCarryTheirFlowAndNoColumnIsASourceOrASink) {
    // Chunk column (0, 3) holds z 96..127, one band: m = 128, the current at 124..127.
    for (const std::int32_t cz : {3, 4, 1, -2}) {
        const auto field = vf::river_current_field(7, WorldgenKind::FlatRiver, 0, cz);
        ASSERT_NE(field, nullptr);
        expect_divergence_free(*field);
        for (std::int32_t lz = 0; lz < 32; ++lz) {
            const std::int32_t z = cz * 32 + lz;
            const std::int32_t into_band = ((z % 128) + 128) % 128;  // z - m, m a multiple of 128
            std::int32_t want = 0;
            if (into_band <= 4 || into_band >= 124) want = -768;
            if (into_band == 63) want = 6912;
            for (std::int32_t lx = 0; lx < 32; ++lx) {
                const auto& f = (*field)[static_cast<std::size_t>(lz * 32 + lx)];
                EXPECT_EQ(f.x, want) << "z " << z;
                EXPECT_EQ(f.z, 0);
            }
        }
    }
    EXPECT_EQ(vf::river_psi_flat(124), 6912);
    EXPECT_EQ(vf::river_psi_flat(133), 0);
    EXPECT_EQ(vf::river_psi_flat(128), 3840);
}

TEST(CurrentField, WorldsWithoutRiversHaveNoCurrentAndTerrainRiversNoSources) {
    const auto flat = vf::river_current_field(7, WorldgenKind::Flat, 3, -1);
    EXPECT_TRUE(std::all_of(flat->begin(), flat->end(), [](const vf::ColumnFlow& f) { return f == vf::ColumnFlow{}; }));
    for (const auto kind : {WorldgenKind::TerrainV4, WorldgenKind::TerrainV5}) {
        for (std::int32_t c = -2; c <= 2; ++c) expect_divergence_free(*vf::river_current_field(12345, kind, c, 2 * c));
    }
}

}  // namespace

}  // namespace voxel_core_fluid_current_field_test
