// Standing water near an area: pit lakes, then spring, side and basin ponds.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"
#include "voxel_core/worldgen/v5_ponds.hpp"
#include "voxel_core/worldgen/v5_standing_water.hpp"

namespace voxel_core_v5_standing_water_test {

namespace vw = voxel_core::worldgen;
namespace v5 = voxel_core::worldgen::v5;

namespace {

// The tests demand that certain kinds of water turn up, and that holds only for this seed together
// with SPAN; change either and the presence checks must be tried again.
constexpr std::uint64_t SEED = 7;
constexpr std::int32_t SPAN = 2500;  // the big rectangle is -SPAN..SPAN on both axes

struct Rect {
    std::int32_t x0, z0, x1, z1;
};

// Both corners belong to the rectangle, so {5, 5, 5, 5} asks about one column and not about an
// empty area.
std::vector<vw::LakeSite> near(std::uint8_t flavour, const Rect& r) {
    return v5::standing_water_near(flavour, SEED, r.x0, r.z0, r.x1, r.z1);
}

// Built on the first call and then shared, since several tests compare smaller queries with this
// one list for flavour 1.
const std::vector<vw::LakeSite>& big() {
    static const std::vector<vw::LakeSite> all = near(1, {-SPAN, -SPAN, SPAN, SPAN});
    return all;
}

// The reach is a square box, not a circle, and its edges count. With radius 10 and centre 0, m is
// 18: a column at x = 18 overlaps and one at x = 19 does not.
bool box_overlaps(const vw::LakeSite& d, const Rect& r) {
    const std::int32_t m = d.radius + 8;
    return r.x1 >= d.centre_x - m && r.z1 >= d.centre_z - m && d.centre_x + m >= r.x0 && d.centre_z + m >= r.z0;
}

int rank(const vw::LakeSite& d) {
    const auto id = v5::decode_water_id(d.cell_x, d.cell_z);
    EXPECT_TRUE(id.has_value());
    // A fatal gtest assertion cannot be used in a function that returns a value, so a failed
    // decode is recorded above and -1 comes back, which sorts before each real kind.
    if (!id) return -1;
    switch (id->kind) {
        case v5::WaterIdKind::Lake:
            return 0;
        case v5::WaterIdKind::SpringPond:
            return 1;
        case v5::WaterIdKind::SidePond:
            return 2;
        case v5::WaterIdKind::BasinPond:
            return 3;
    }
    return -1;
}

TEST(V5StandingWater, FlavourZeroIsTheLakesAlone) {
    std::size_t lakes = 0;
    for (const Rect& r : {Rect{-SPAN, -SPAN, SPAN, SPAN}, Rect{-700, 100, -300, 900}, Rect{5, 5, 5, 5}}) {
        const auto listed = near(0, r);
        EXPECT_EQ(listed, vw::lakes_in_rect(0, SEED, r.x0, r.z0, r.x1, r.z1));
        lakes += listed.size();
    }
    // Single rectangles may hold no lake, so only the sum is checked; without it, three pairs of
    // empty lists would pass.
    EXPECT_GT(lakes, 0u);
}

TEST(V5StandingWater, LakesThenSpringsThenSidePondsThenBasins) {
    const auto& all = big();
    std::vector<int> ranks;
    for (const vw::LakeSite& d : all) ranks.push_back(rank(d));
    EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end()));
    // An empty or one-kind list is sorted too, so each of the four kinds must also be present.
    for (int k = 0; k < 4; ++k) EXPECT_NE(std::find(ranks.begin(), ranks.end(), k), ranks.end()) << "kind " << k;
}

TEST(V5StandingWater, SmallerAreasListTheDiscsOfTheBigOneThatReachThem) {
    // The area query over one rectangle agrees with the query over any rectangle inside it,
    // order included; single columns on and beside each box edge show that the tests are inclusive.
    std::vector<Rect> probes = {{-40, -40, 40, 40}, {-1200, 300, -900, 700}, {1500, -2000, 1800, -1700}};
    for (const vw::LakeSite& d : big()) {
        const std::int32_t m = d.radius + 8;
        // m is the last column inside the box and m + 1 the first outside it.
        for (const std::int32_t e : {m, m + 1}) {
            probes.push_back({d.centre_x + e, d.centre_z, d.centre_x + e, d.centre_z});
            probes.push_back({d.centre_x - e, d.centre_z, d.centre_x - e, d.centre_z});
            probes.push_back({d.centre_x, d.centre_z + e, d.centre_x, d.centre_z + e});
            probes.push_back({d.centre_x, d.centre_z - e, d.centre_x, d.centre_z - e});
        }
    }
    for (const Rect& r : probes) {
        // Beyond the big rectangle a probe could meet discs that big() never listed, so the
        // expected list would be too short.
        if (r.x0 < -SPAN || r.z0 < -SPAN || r.x1 > SPAN || r.z1 > SPAN) continue;
        std::vector<vw::LakeSite> expect;
        // Filtering in the order of big() makes the comparison check order as well as content.
        for (const vw::LakeSite& d : big())
            if (box_overlaps(d, r)) expect.push_back(d);
        EXPECT_EQ(near(1, r), expect) << r.x0 << "," << r.z0 << " .. " << r.x1 << "," << r.z1;
    }
}

TEST(V5StandingWater, EveryBasinPondIsListedButLayoutsKeepOnlyMoistOnes) {
    bool dry = false;
    bool moist = false;
    for (const v5::PondSite& p : v5::basin_ponds_near(SEED, -SPAN, -SPAN, SPAN, SPAN)) {
        const Rect r{p.centre_x - 2, p.centre_z - 2, p.centre_x + 2, p.centre_z + 2};
        const auto listed = near(1, r);
        EXPECT_NE(std::find(listed.begin(), listed.end(), v5::as_lake_site(p)), listed.end());
        const v5::V5Layout l = v5::v5_build_layout_with_ponds(SEED, r.x0, r.z0, r.x1, r.z1, false);
        const bool kept = std::find(l.ponds.begin(), l.ponds.end(), v5::as_lake_site(p)) != l.ponds.end();
        EXPECT_EQ(kept, p.kind == v5::PondKind::MoistBasin);
        dry = dry || p.kind == v5::PondKind::Basin;
        moist = moist || p.kind == v5::PondKind::MoistBasin;
    }
    // Both flags must be set, or the kept-or-dropped check above would have seen only one of its
    // two outcomes.
    EXPECT_TRUE(dry);
    EXPECT_TRUE(moist);
}

}  // namespace

}  // namespace voxel_core_v5_standing_water_test
