// The survey's own weather: its area and window, steps that give the same tiles on one thread as
// on many, snapshots read only for the step they hold, and the belt statistics of rain events,
// wet spells and medians.
#include <gtest/gtest.h>

#include <cmath>

#include "weather/survey/belts.hpp"
#include "weather/survey/snapshot.hpp"
#include "weather/survey/world.hpp"

namespace weather_survey_test {

namespace {

namespace ws = weather::survey;
namespace wb = weather::survey::belts;
using voxel_core::worldgen::WorldgenKind;

ws::SurveyParams params_at(double x, double z, std::uint32_t area_km) {
    ws::SurveyParams p;
    p.centre_x = x;
    p.centre_z = z;
    p.area_km = area_km;
    p.seed = 11;
    return p;
}

TEST(SurveyArea, TilesWindowAndRefusals) {
    const auto one = ws::survey_area_tiles(params_at(1000.0, -3000.0, 16));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->tiles.size(), 1u);
    EXPECT_EQ(one->tiles[0], (weather::TileKey{0, -1}));
    // The middle half of the square: 8 km around the tile's centre.
    EXPECT_EQ(one->window_min_x, 4000.0);
    EXPECT_EQ(one->window_max_x, 12000.0);
    EXPECT_EQ(one->window_min_z, -12000.0);
    EXPECT_EQ(one->window_max_z, -4000.0);

    const auto four = ws::survey_area_tiles(params_at(0.0, 0.0, 32));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->tiles, (std::vector<weather::TileKey>{{-1, -1}, {-1, 0}, {0, -1}, {0, 0}}));
    for (std::size_t i = 0; i < four->tiles.size(); ++i) EXPECT_EQ(four->index_of(four->tiles[i]), i);
    EXPECT_FALSE(four->index_of({1, 0}));

    for (std::uint32_t bad : {0u, 40u, 272u})
        EXPECT_EQ(ws::survey_area_tiles(params_at(0.0, 0.0, bad)).error(),
                  "--area-km " + std::to_string(bad) + ": a multiple of 16 up to 256");
    EXPECT_EQ(ws::survey_area_tiles(params_at(16000.0 * 32760.0, 0.0, 16)).error(),
              "centre (524160000, 0) beyond the tile range");
    EXPECT_FALSE(ws::survey_area_tiles(params_at(NAN, 0.0, 16)));
}

TEST(SurveyWorld, OneThreadStepsAsManyDo) {
    auto params = params_at(500.0, 500.0, 32);
    auto one = ws::build_survey_world(3, WorldgenKind::Flat, params);
    params.threads = 3;
    auto many = ws::build_survey_world(3, WorldgenKind::Flat, params);
    ASSERT_TRUE(one && many);
    EXPECT_EQ(one->statics.size(), 16u);  // 4 core tiles and their 12 margin tiles
    EXPECT_EQ(one->margin.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        ws::step_survey(*one, 1);
        ws::step_survey(*many, 3);
    }
    EXPECT_EQ(one->step, 12u);
    for (std::size_t i = 0; i < one->tiles.size(); ++i) EXPECT_EQ(one->tiles[i].state, many->tiles[i].state) << i;
    EXPECT_EQ(one->storms, many->storms);
}

TEST(SurveySnapshot, ASlotOfAnotherStepReadsAsEmpty) {
    auto world = ws::build_survey_world(3, WorldgenKind::Flat, params_at(500.0, 500.0, 16));
    ASSERT_TRUE(world);
    ws::SnapshotRing ring = ws::new_snapshot_ring(world->area);
    std::vector<ws::SurveySample> samples;
    ws::take_survey_snapshot(ring, *world, samples);
    ASSERT_EQ(samples.size(), 256u);
    ASSERT_NE(ring.at(0), nullptr);
    EXPECT_EQ(ring.at(4), nullptr);  // slot 0 holds step 0, not 4
    const ws::SurveySample held = ws::sample_survey_w_at(ring, 4500.0, 4500.0, 0);
    EXPECT_EQ(held.temp, ring.at(0)->tiles[0].cells[3 + 7 * (4 * 16 + 4)] * 0.5f);
    // Step 4 is not in the ring: the default weather, no storms.
    const ws::SurveySample none = ws::sample_survey_w_at(ring, 4500.0, 4500.0, 4 * 1920);
    const weather::W d;
    EXPECT_EQ(none.temp, d.temp);
    EXPECT_EQ(none.cover, d.cover);
    EXPECT_EQ(none.rain, 0.0f);
}

// One belt over a single tile, every cell in it, fed rain at chosen steps of cell 0.
struct BeltFixture {
    ws::SurveyWorld world;
    wb::SurveyStats stats;
    explicit BeltFixture(std::uint64_t cells_in_belt = 256) {
        world.area = *ws::survey_area_tiles(params_at(500.0, 500.0, 16));
        world.params.storms = false;
        world.tiles.resize(1);
        // Grid rain above the storm raster: every event is a front.
        world.tiles[0].state.rain.fill(1.0f);
        stats.planned_steps = 100;
        stats.belts.push_back(wb::Belt{.key = {1, 2}});
        stats.belt_of_cell.resize(256);
        stats.cell_state.resize(256);
        for (std::size_t i = 0; i < cells_in_belt; ++i) stats.belt_of_cell[i] = 0;
        stats.belts[0].cells = cells_in_belt;
    }
    void run(const std::vector<std::uint32_t>& wet, std::uint32_t last) {
        for (std::uint32_t m = 1; m <= last; ++m) {
            world.step = m;
            std::vector<ws::SurveySample> samples(256);
            if (std::find(wet.begin(), wet.end(), m) != wet.end()) {
                samples[0].rain = 3.0f;
                samples[0].cover = 1.0f;
                samples[0].tau = 100.0f;
            }
            wb::accumulate_survey_step(stats, world, samples);
        }
    }
};

TEST(SurveyBelts, EventsSpellsAndMedians) {
    struct Case {
        std::vector<std::uint32_t> wet;
        std::vector<float> fronts;  // ended events, in minutes
        std::uint32_t longest;
    };
    const std::vector<Case> cases = {
        {{10, 14}, {2.5f}, 5},
        {{10, 15}, {0.5f, 0.5f}, 6},
        {{10, 30}, {0.5f, 0.5f}, 21},
        {{10, 31}, {0.5f, 0.5f}, 1},
    };
    for (const Case& c : cases) {
        BeltFixture f;
        f.run(c.wet, 40);
        EXPECT_EQ(f.stats.belts[0].fronts, c.fronts) << c.wet[1];
        EXPECT_TRUE(f.stats.belts[0].showers.empty());
        EXPECT_EQ(f.stats.cell_state[0].longest_spell, c.longest) << c.wet[1];
        EXPECT_EQ(f.stats.belts[0].wet, 2u);
    }
    EXPECT_EQ(wb::median_of({3.0f, 1.0f, 4.0f, 2.0f}), 3.0);  // the upper middle
    EXPECT_EQ(wb::median_of({2.0f, 1.0f, 9.0f}), 2.0);
    EXPECT_TRUE(std::isnan(wb::median_of({})));
    EXPECT_EQ(wb::v5_belt_key(-0.6f, 0.3f), (wb::BeltKey{1, 3}));
    EXPECT_EQ(wb::v5_belt_key(-0.61f, -0.41f), (wb::BeltKey{0, 0}));
}

TEST(SurveyBelts, SmallBeltsCountInTheGlobalRowOnly) {
    BeltFixture f(19);
    f.run({5}, 10);
    EXPECT_TRUE(wb::belt_results(f.stats).empty());
    const wb::GlobalRow g = wb::global_results(f.stats, 3);
    EXPECT_EQ(g.land_cells, 19u);
    EXPECT_EQ(g.area_cells, 256u);
    EXPECT_EQ(g.evicted, 3u);
    EXPECT_DOUBLE_EQ(g.shares.rain_share, 1.0 / (19.0 * 10.0));
    EXPECT_TRUE(std::isnan(g.mature_top_y.min));  // no mature thunderstorm seen

    BeltFixture big(20);
    big.run({5}, 10);
    ASSERT_EQ(wb::belt_results(big.stats).size(), 1u);
    EXPECT_EQ(wb::belt_results(big.stats)[0].cells, 20u);
    // No land at all: the shares are not numbers.
    BeltFixture sea(0);
    sea.stats.belts.clear();
    for (auto& b : sea.stats.belt_of_cell) b.reset();
    sea.run({}, 4);
    EXPECT_TRUE(std::isnan(wb::global_results(sea.stats, 0).shares.rain_share));
}

}  // namespace

}  // namespace weather_survey_test
