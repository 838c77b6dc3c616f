#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/options.hpp"
#include "client/bench_mode/bench_app.hpp"

namespace client::bench_mode {
namespace {

using bench_kinds::BenchCamera;
using Args = std::vector<std::string_view>;

game::cli::ParsedArgs parsed(const Args& args) {
    auto p = game::cli::parse_arguments(app::client_command_line(), args);
    EXPECT_TRUE(p.has_value());
    return p ? std::move(*p) : game::cli::ParsedArgs{};
}

TEST(BenchMode, EachKindFliesOverItsFixtureWithItsCamera) {
    struct Case {
        BenchmarkKind kind;
        WorldgenKind worldgen;
        std::uint8_t fixture, variant;
        std::string_view name;
        BenchCamera camera;
    };
    const Case cases[] = {
        {BenchmarkKind::Flythrough, WorldgenKind::TerrainV3, 0, 0, "terrain-v2", BenchCamera::Path},
        {BenchmarkKind::Debris, WorldgenKind::TerrainV3, 0, 0, "terrain-v2", BenchCamera::Path},
        {BenchmarkKind::Water, WorldgenKind::TerrainV3, 10, 0, "lake", BenchCamera::Lake},
        {BenchmarkKind::Destruction, WorldgenKind::TerrainV3, 0, 0, "terrain-v2", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::TerrainV3, 2, 0, "terrain-v3", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::TerrainV4, 3, 0, "terrain-v4", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::TerrainV5, 4, 0, "terrain-v5", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::FlatRiver, 8, 0, "flat-river", BenchCamera::Path},
        {BenchmarkKind::Light, WorldgenKind::TerrainV5, 2, 0, "terrain-v3", BenchCamera::Path},
        {BenchmarkKind::Fire, WorldgenKind::TerrainV3, 17, 5, "fire-bench", BenchCamera::Fire},
        {BenchmarkKind::Players, WorldgenKind::TerrainV3, 10, 0, "lake", BenchCamera::Players},
        {BenchmarkKind::Creatures, WorldgenKind::TerrainV3, 6, 0, "flat", BenchCamera::Creatures},
        {BenchmarkKind::WeatherRain, WorldgenKind::TerrainV3, 6, 0, "flat", BenchCamera::Rain},
        {BenchmarkKind::WeatherStorm, WorldgenKind::TerrainV3, 6, 0, "flat", BenchCamera::Storm},
    };
    for (const Case& c : cases) {
        const BenchWorld w = bench_world(c.kind, c.worldgen);
        SCOPED_TRACE(std::string(bench_kind_name(c.kind)) + " " + std::string(c.name));
        EXPECT_EQ(w.fixture.kind, c.fixture);
        EXPECT_EQ(w.fixture.variant, c.variant);
        EXPECT_EQ(w.name, c.name);
        EXPECT_EQ(w.camera, c.camera);
    }
    // The kind's name is its command-line word, read back by the start-up.
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(BenchmarkKind::WeatherStorm); ++k)
        EXPECT_EQ(app::parse_benchmark_kind(bench_kind_name(static_cast<BenchmarkKind>(k))), static_cast<BenchmarkKind>(k));
}

TEST(BenchMode, FireSwitchesAreCheckedInOrderWithTheirLines) {
    const std::string bench_line = "--fire-cells, --fire-at, --fire-fuel and --fire-beyond go with --benchmark fire";
    struct Case {
        Args args;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{"--benchmark", "fire", "--fire-cells", "0"}, "--fire-cells: at least 1 cell"},
        {{"--benchmark", "fire", "--fire-beyond", "17"}, "--fire-beyond: 1 to 16 far fires"},
        {{"--benchmark", "fire", "--fire-beyond", "0"}, "--fire-beyond: 1 to 16 far fires"},
        {{"--benchmark", "fire", "--fire-wind", "-1"}, "--fire-wind: a finite speed in m/s >= 0"},
        {{"--benchmark", "fire", "--fire-wind", "inf"}, "--fire-wind: a finite speed in m/s >= 0"},
        {{"--benchmark", "fire", "--fire-at", "dusk"}, "--fire-at dusk: expected night or noon"},
        {{"--benchmark", "fire", "--fire-fuel", "coal"}, "--fire-fuel coal: expected leaves, wood or mixed"},
        {{"--benchmark", "world", "--fire-at", "noon"}, bench_line},
        {{"--benchmark", "world", "--fire-at", "dusk"}, "--fire-at dusk: expected night or noon"},
        {{"--benchmark", "light", "--fire-cells", "3"}, bench_line},
        {{"--benchmark", "world", "--fire-wind", "-0"}, ""},
        {{"--benchmark", "fire", "--fire-cells", "3000", "--fire-fuel", "wood", "--fire-at", "noon", "--fire-beyond", "16"}, ""},
    };
    for (const Case& c : cases) {
        std::string text;
        for (auto a : c.args) text += std::string(a) + " ";
        SCOPED_TRACE(text);
        const auto read = read_bench_fire_options(parsed(c.args));
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value());
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        }
    }
    const auto all = read_bench_fire_options(
        parsed({"--benchmark", "fire", "--fire-cells", "3000", "--fire-fuel", "wood", "--fire-at", "noon", "--fire-beyond", "16"}));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->cells, 3000u);
    EXPECT_EQ(all->fuel, fire::FireFuel::Wood);
    EXPECT_EQ(all->at, fire::FireAt::Noon);
    EXPECT_EQ(all->beyond, 16);
    const auto none = read_bench_fire_options(parsed({"--benchmark", "fire"}));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->cells || none->fuel || none->at || none->beyond || none->wind);
}

TEST(BenchMode, TheRequestCarriesThePlannedRun) {
    const auto args = parsed({"--benchmark", "creatures", "--creature-count", "7", "--headless", "--resolution", "320x180",
                              "--bench-seconds", "5", "--frametime-out", "ft.json", "--seed", "9", "--horizon", "0"});
    const auto plan = app::plan_run(args, {});
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const auto r = bench_request(*plan, args);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, BenchmarkKind::Creatures);
    EXPECT_EQ(r->creature_count, 7u);
    EXPECT_TRUE(r->headless);
    EXPECT_EQ(r->width, 320u);
    EXPECT_EQ(r->height, 180u);
    EXPECT_EQ(r->bench_seconds, 5u);
    EXPECT_EQ(r->seed, 9u);
    EXPECT_EQ(r->frametime_out, "ft.json");
    EXPECT_EQ(r->graphics.settings.horizon_m, 0);
    EXPECT_EQ(r->graphics.settings.name, "raster-high");
}

}  // namespace
}  // namespace client::bench_mode
