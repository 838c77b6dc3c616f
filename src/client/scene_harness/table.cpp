/*
 * Keeps the scene rows in three constant tables and answers questions about them: which row a name
 * means, what its fixture is called and how high the fixture's ground stands in a column. A lookup
 * goes from a name to a row, and the row's fixture kind and variant then lead to the fixture's
 * name; the kind alone, with a seed, leads to the column height. The blast crater is described
 * twice, as a column height and as a walk over its cells, and both use the same sphere. Returned
 * rows, spans and views refer to static data.
 */
#include "client/scene_harness/table.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "engine/fatal.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"
#include "voxel_core/worldgen/fixtures.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::scene_harness {
namespace {

// Lets the rows write plain numbers for the two bytes and stay constant expressions.
constexpr WorldFixture fixture(std::uint8_t kind, std::uint8_t variant) { return {kind, variant}; }

// A row beyond SCENE_COUNT does not compile, but a missing one does and leaves value-initialised
// rows at the end, so the count and the list must change together. Several rows differ in nothing
// but their name, such as "night" and "overcast-night", so code that treats them differently has
// to go by the name. The top views "light-night-top" and "fire-top" shift z by 0.01 between their
// two points, which keeps the line between them off the exact vertical.
constexpr std::array<SceneRow, SCENE_COUNT> TABLE{{
    {"overview", 150.0f, 30.0f, {0.5f, 40.0f, 0.5f}, {346.0f, 0.0f, -200.0f}, fixture(0, 0)},
    {"materials", 150.0f, 30.0f, {16.0f, 9.0f, 28.0f}, {16.0f, 3.0f, 9.5f}, fixture(0, 0)},
    {"ground", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {-34.0f, 1.0f, 20.0f}, fixture(0, 0)},
    {"shadows", 180.0f, 12.0f, {40.0f, 14.0f, 22.0f}, {14.0f, 0.0f, 0.0f}, fixture(0, 0)},
    {"seams", 150.0f, 30.0f, {12.0f, 5.0f, -12.0f}, {-40.0f, 0.0f, 40.0f}, fixture(0, 0)},
    {"ground-level", 150.0f, 30.0f, {-32.5f, 1.7f, -32.5f}, {-173.9f, 7.7f, -173.9f}, fixture(0, 0)},
    {"low-angle", 150.0f, 30.0f, {160.5f, 6.0f, 96.5f}, {289.1f, -4.56f, 249.7f}, fixture(0, 0)},
    {"dusk", 267.0f, 3.0f, {0.5f, 40.0f, 0.5f}, {346.0f, 0.0f, -200.0f}, fixture(0, 0)},
    {"night", 330.0f, -40.0f, {0.5f, 40.0f, 0.5f}, {346.0f, 0.0f, -200.0f}, fixture(0, 0)},
    {"steps", 30.0f, 35.0f, {0.5f, 1.62f, 10.5f}, {2.5f, 0.0f, 0.5f}, fixture(9, 0)},
    {"debris", 150.0f, 30.0f, {0.5f, 1.62f, 16.5f}, {0.5f, -0.5f, -3.0f}, fixture(6, 0)},
    {"hud", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"lake", 180.0f, 35.0f, {16.5f, 1.62f, 41.5f}, {16.5f, -8.14f, 0.5f}, fixture(10, 0)},
    {"shoreline", 180.0f, 25.0f, {16.5f, 6.0f, -12.5f}, {16.5f, -1.37f, 47.5f}, fixture(10, 0)},
    {"underwater", 150.0f, 45.0f, {16.5f, 2.5f, 16.5f}, {40.5f, 7.24f, 16.5f}, fixture(10, 0)},
    {"fire", 150.0f, 30.0f, {2.5f, 1.62f, 7.5f}, {2.5f, 2.5f, -3.0f}, fixture(11, 0)},
    {"blast", 150.0f, 30.0f, {2.5f, 3.2f, 1.5f}, {2.5f, 2.5f, -7.5f}, fixture(12, 0)},
    {"cave", 150.0f, 30.0f, {48.5f, -46.0f, -511.5f}, {10.5f, 48.0f, -511.5f}, fixture(2, 0)},
    {"village", 330.0f, 35.0f, {-1620.5f, 3.5f, -207.5f}, {-1626.5f, 3.0f, -190.5f}, fixture(2, 0)},
    {"horizon", 290.0f, 35.0f, {64.5f, 20.0f, -543.5f}, {2064.5f, 0.0f, -43.5f}, fixture(2, 0)},
    {"coast", 210.0f, 28.0f, {-95.5f, 2.5f, -335.5f}, {-175.5f, 7.6f, -255.5f}, fixture(2, 0)},
    {"clouds", 290.0f, 35.0f, {64.5f, 20.0f, -543.5f}, {2064.5f, 1080.0f, -1143.5f}, fixture(2, 0)},
    {"forest", 270.0f, 35.0f, {34.5f, 1.62f, -612.5f}, {22.5f, 0.0f, -592.5f}, fixture(2, 0)},
    {"marks", 150.0f, 30.0f, {0.0f, 2.5f, 3.0f}, {0.0f, 0.0f, -2.5f}, fixture(13, 0)},
    {"sunrise", 91.0f, 2.0f, {0.5f, 40.0f, 0.5f}, {200.5f, 38.51f, 0.5f}, fixture(0, 0)},
    {"materials-morning", 150.0f, 8.0f, {16.0f, 9.0f, 28.0f}, {16.0f, 3.0f, 9.5f}, fixture(0, 0)},
    {"twilight", 276.0f, -6.0f, {0.5f, 40.0f, 0.5f}, {346.0f, 0.0f, -200.0f}, fixture(0, 0)},
    {"sunset-into-sun", 264.0f, 6.0f, {0.5f, 40.0f, 0.5f}, {-198.4f, 47.0f, 21.41f}, fixture(0, 0)},
    {"sunset-afterglow-0.7", 270.7f, -0.7f, {0.5f, 40.0f, 0.5f}, {-199.49f, 48.0f, -1.94f}, fixture(0, 0)},
    {"sunset-afterglow-3", 273.0f, -3.0f, {0.5f, 40.0f, 0.5f}, {-199.23f, 48.0f, -9.97f}, fixture(0, 0)},
    {"sunset-afterglow-8", 278.1f, -8.0f, {0.5f, 40.0f, 0.5f}, {-197.51f, 50.0f, -27.68f}, fixture(0, 0)},
    {"cave-deep-noon", 90.0f, 45.0f, {1.5f, -24.400002f, 0.5f}, {12.0f, -24.0f, 0.5f}, fixture(14, 0)},
    {"cave-deep-dawn", 90.0f, 2.0f, {1.5f, -24.400002f, 0.5f}, {12.0f, -24.0f, 0.5f}, fixture(14, 0)},
    {"cave-deep-horizon", 90.0f, -0.5f, {1.5f, -24.400002f, 0.5f}, {12.0f, -24.0f, 0.5f}, fixture(14, 0)},
    {"cave-deep-night", 270.0f, -30.0f, {1.5f, -24.400002f, 0.5f}, {12.0f, -24.0f, 0.5f}, fixture(14, 0)},
    {"river", 180.0f, 35.0f, {170.5f, 14.0f, 0.5f}, {120.5f, 3.0f, 0.5f}, fixture(8, 0)},
    {"river_lake", 180.0f, 35.0f, {128.5f, 6.0f, 96.5f}, {128.5f, 5.0f, 64.5f}, fixture(8, 0)},
    {"river_v4", 180.0f, 35.0f, {361.5f, 8.0f, -238.5f}, {326.5f, 2.0f, -238.5f}, fixture(3, 0)},
    {"fonts", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-kit", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-menu", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-name", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-loading", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-worlds", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-create", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-servers", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-hud", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-slowdown", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-hud-stress", 150.0f, 30.0f, {16.5f, 1.62f, 6.5f}, {16.5f, 6.0f, -14.0f}, fixture(6, 0)},
    {"ui-hud-inspect", 150.0f, 30.0f, {0.40845f, 3.5f, 0.17335f}, {0.40845f, 3.5f, -40.0f}, fixture(6, 0)},
    {"ui-hud-chat", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-palette", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-pause-sp", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-pause-mp", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-settings", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-settings-audio", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-players", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-admin", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"v5-overview", 150.0f, 30.0f, {0.5f, 40.0f, 0.5f}, {346.0f, 0.0f, -200.0f}, fixture(4, 0)},
    {"v5-horizon", 150.0f, 30.0f, {0.5f, 120.0f, 0.5f}, {3543.0f, 120.0f, -2055.5f}, fixture(4, 0)},
    {"v5-ground", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {-34.0f, 1.0f, 20.0f}, fixture(4, 0)},
    {"light-cave", 0.0f, -45.0f, {3.5f, -24.400002f, 4.5f}, {30.0f, -24.400002f, 4.5f}, fixture(15, 0)},
    {"light-cave-leak", 0.0f, -45.0f, {3.5f, -24.400002f, 4.5f}, {30.0f, -24.400002f, 4.5f}, fixture(15, 1)},
    {"light-cave-noon", 180.0f, 45.0f, {3.5f, -24.400002f, 4.5f}, {30.0f, -24.400002f, 4.5f}, fixture(15, 0)},
    {"light-night", 0.0f, -45.0f, {0.5f, 4.0f, 10.5f}, {0.5f, 0.0f, -4.0f}, fixture(15, 2)},
    {"light-night-flicker", 0.0f, -45.0f, {0.5f, 4.0f, 10.5f}, {0.5f, 0.0f, -4.0f}, fixture(15, 2)},
    {"light-night-nolantern", 0.0f, -45.0f, {0.5f, 4.0f, 10.5f}, {0.5f, 0.0f, -4.0f}, fixture(15, 3)},
    {"light-day", 180.0f, 45.0f, {0.5f, 4.0f, 10.5f}, {0.5f, 0.0f, -4.0f}, fixture(15, 2)},
    {"light-debris", 0.0f, -45.0f, {3.4f, 2.0f, 7.0f}, {2.0f, 1.0f, 0.5f}, fixture(15, 4)},
    {"light-night-top", 0.0f, -45.0f, {4.5f, 14.0f, 1.5f}, {4.5f, 0.0f, 1.49f}, fixture(15, 2)},
    {"steps-32", 30.0f, 35.0f, {25.0f, 9.574f, 0.5f}, {-7.0f, 0.0f, 0.5f}, fixture(9, 0)},
    {"steps-96", 30.0f, 35.0f, {89.0f, 26.723f, 0.5f}, {-7.0f, 0.0f, 0.5f}, fixture(9, 0)},
    {"night-moon", 240.0f, -25.0f, {0.5f, 40.0f, 0.5f}, {171.1f, 74.7f, -98.0f}, fixture(0, 0)},
    {"lake-depth", 180.0f, 35.0f, {16.5f, 20.0f, 51.0f}, {16.5f, 4.0f, 15.7f}, fixture(10, 0)},
    {"pan", 180.0f, 35.0f, {16.5f, 1.62f, 41.5f}, {-4.0f, -9.14f, 6.0f}, fixture(10, 0)},
    {"shafts", 90.0f, 35.0f, {2.5f, 1.62f, 6.0f}, {34.0f, 3.8f, 6.0f}, fixture(16, 0)},
    {"shafts-forest", 90.0f, 12.0f, {46.5f, 1.62f, 6.0f}, {74.0f, 2.5f, 6.0f}, fixture(16, 0)},
    {"ui-update", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"ui-update-progress", 150.0f, 30.0f, {0.5f, 1.62f, 0.5f}, {0.5f, 60.0f, -20.0f}, fixture(6, 0)},
    {"players", 150.0f, 30.0f, {16.5f, 4.0f, 54.0f}, {16.5f, 1.53f, 40.0f}, fixture(10, 0)},
    {"stone-wall", 180.0f, 35.0f, {3.0f, 1.62f, -2.0f}, {3.0f, 1.5f, -7.0f}, fixture(6, 0)},
    {"overlook", 150.0f, 30.0f, {64.5f, 150.0f, -543.5f}, {64.782845f, 149.81348f, -543.78284f}, fixture(2, 0)},
    {"overlook-flat", 150.0f, 30.0f, {64.5f, 150.0f, -543.5f}, {64.782845f, 149.81348f, -543.78284f}, fixture(6, 0)},
    {"v5-desert", 150.0f, 30.0f, {-5343.5f, 112.0f, 2752.5f}, {-5353.5f, 109.32f, 2752.5f}, fixture(5, 0)},
    {"v5-transition", 150.0f, 30.0f, {-2431.5f, 117.0f, -1519.5f}, {-2434.92f, 113.36f, -1510.1f}, fixture(5, 0)},
    {"v5-valley", 150.0f, 30.0f, {-175.5f, 83.0f, -2879.5f}, {-185.5f, 81.595f, -2879.5f}, fixture(5, 0)},
    {"v5-mouth-in", 180.0f, 45.0f, {-2634.5f, 121.6f, -660.0f}, {-2634.5f, 118.92f, -650.0f}, fixture(5, 0)},
    {"v5-cave-dark", 180.0f, 45.0f, {-407.5f, 11.6f, -411.5f}, {-397.5f, 9.837f, -411.5f}, fixture(5, 0)},
    {"v5-cavern-glow", 180.0f, 45.0f, {1.5f, -58.4f, -677.5f}, {-8.5f, -60.0f, -690.0f}, fixture(5, 0)},
    {"v5-woodland", 150.0f, 30.0f, {-1839.5f, 96.0f, 80.5f}, {-1839.5f, 94.237f, 70.5f}, fixture(5, 0)},
    {"clouds-kinds", 150.0f, 30.0f, {160.5f, 40.0f, 96.5f}, {-31.5f, 229.5f, -239.5f}, fixture(0, 0)},
    {"cloud-shadow", 180.0f, 45.0f, {160.5f, 40.0f, 96.5f}, {160.5f, -9.8f, -191.5f}, fixture(0, 0)},
    {"afterglow-1", 271.0f, -1.0f, {160.5f, 40.0f, 96.5f}, {-415.5f, 195.3f, 96.5f}, fixture(0, 0)},
    {"afterglow-3", 273.0f, -3.0f, {160.5f, 40.0f, 96.5f}, {-415.5f, 195.3f, 96.5f}, fixture(0, 0)},
    {"night-starlit", 240.0f, -25.0f, {0.5f, 40.0f, 0.5f}, {171.1f, 74.7f, -98.0f}, fixture(0, 0)},
    {"overcast-day", 180.0f, 45.0f, {0.5f, 40.0f, 0.5f}, {346.0f, 0.0f, -200.0f}, fixture(0, 0)},
    {"overcast-night", 330.0f, -40.0f, {0.5f, 40.0f, 0.5f}, {346.0f, 0.0f, -200.0f}, fixture(0, 0)},
    {"clouds-timelapse-0", 150.0f, 30.0f, {160.5f, 40.0f, 96.5f}, {-31.5f, 229.5f, -239.5f}, fixture(0, 0)},
    {"clouds-timelapse-1", 150.0f, 30.0f, {160.5f, 40.0f, 96.5f}, {-31.5f, 229.5f, -239.5f}, fixture(0, 0)},
    {"clouds-timelapse-2", 150.0f, 30.0f, {160.5f, 40.0f, 96.5f}, {-31.5f, 229.5f, -239.5f}, fixture(0, 0)},
    {"fire-night", 0.0f, -45.0f, {8.6f, 3.0f, 2.45f}, {2.5f, 3.5f, -5.5f}, fixture(17, 0)},
    {"fire-night-seq", 0.0f, -45.0f, {8.6f, 3.0f, 2.45f}, {2.5f, 3.5f, -5.5f}, fixture(17, 0)},
    {"fire-top", 180.0f, 45.0f, {2.5f, 15.0f, -5.5f}, {2.5f, 0.0f, -5.51f}, fixture(17, 0)},
    {"fire-forest", 0.0f, -45.0f, {0.5f, 10.0f, 37.0f}, {0.5f, 4.0f, -6.0f}, fixture(17, 1)},
    {"fire-forest-day", 180.0f, 45.0f, {0.5f, 10.0f, 37.0f}, {0.5f, 4.0f, -6.0f}, fixture(17, 1)},
    {"fire-far", 0.0f, -45.0f, {0.5f, 10.0f, 197.0f}, {0.5f, 4.0f, -6.0f}, fixture(17, 1)},
    {"fire-far-day", 180.0f, 45.0f, {0.5f, 10.0f, 197.0f}, {0.5f, 4.0f, -6.0f}, fixture(17, 1)},
    {"torch-close", 0.0f, -45.0f, {1.5f, 1.9f, 2.0f}, {1.5f, 2.0f, 0.5f}, fixture(17, 2)},
    {"torch-close-seq", 0.0f, -45.0f, {1.5f, 1.9f, 2.0f}, {1.5f, 2.0f, 0.5f}, fixture(17, 2)},
    {"magma-pool", 0.0f, -45.0f, {2.0f, 2.5f, 3.0f}, {2.0f, 0.0f, -2.5f}, fixture(17, 3)},
    {"magma-pool-2s", 0.0f, -45.0f, {2.0f, 2.5f, 3.0f}, {2.0f, 0.0f, -2.5f}, fixture(17, 3)},
    {"blast-fireball", 0.0f, -45.0f, {0.5f, 6.0f, 16.5f}, {0.5f, 1.7f, 0.5f}, fixture(17, 4)},
    {"blast-flash-0", 0.0f, -45.0f, {0.5f, 6.0f, 16.5f}, {0.5f, 1.7f, 0.5f}, fixture(17, 4)},
    {"blast-flash-1", 0.0f, -45.0f, {0.5f, 6.0f, 16.5f}, {0.5f, 1.7f, 0.5f}, fixture(17, 4)},
    {"blast-smoke", 180.0f, 45.0f, {0.5f, 6.0f, 16.5f}, {0.5f, 1.7f, 0.5f}, fixture(17, 4)},
    {"blast-scorch", 180.0f, 45.0f, {0.5f, 6.0f, 16.5f}, {0.5f, 1.7f, 0.5f}, fixture(17, 4)},
    {"fire-char", 180.0f, 45.0f, {5.0f, 2.5f, 6.0f}, {5.0f, 1.5f, -4.0f}, fixture(17, 0)},
    {"fire-beyond", 0.0f, -45.0f, {0.5f, 10.0f, 0.5f}, {0.5f, 25.0f, -600.0f}, fixture(17, 4)},
    {"fire-beyond-day", 180.0f, 45.0f, {0.5f, 10.0f, 0.5f}, {0.5f, 25.0f, -600.0f}, fixture(17, 4)},
    {"colours", 180.0f, 45.0f, {0.0f, 8.0f, 8.0f}, {0.0f, 0.0f, 0.0f}, fixture(6, 0)},
    {"target-outline", 180.0f, 45.0f, {3.0f, 1.62f, -3.0f}, {3.0f, 1.5f, -7.0f}, fixture(6, 0)},
    {"walls", 90.0f, 45.0f, {4.0f, 2.0f, 0.0f}, {4.0f, 2.0f, -8.0f}, fixture(6, 0)},
    {"contact", 200.0f, 35.0f, {6.0f, 3.0f, 6.0f}, {0.0f, 1.0f, 0.0f}, fixture(6, 0)},
}};

// These rows are found by `scene_row_by_name` but stay out of `scene_table` and of the joined name
// list. The array takes its size from the rows, so adding one needs no count.
constexpr SceneRow BY_NAME[] = {
    {"decal-axis", 150.0f, 30.0f, {0.5f, 3.0f, 1.5f}, {0.5f, 0.0f, -0.5f}, fixture(13, 0)},
    {"v5-coast", 142.5f, 28.0f, {272.5f, 66.5f, -79.5f}, {276.327f, 65.095f, -70.261f}, fixture(5, 0)},
    {"hybrid-objects", 160.0f, 40.0f, {16.0f, 6.0f, 29.0f}, {15.5f, 2.2f, 16.5f}, fixture(6, 0)},
};

// Each entry wraps an ordinary row with further values, so the lookup can hand out the inner row
// and the whole entry together. "cloud-world-flight" and "cloud-world-flight-seed2" differ, apart
// from the name, only in the hexadecimal value; "cloud-world-flight", "cloud-world-below" and
// "cloud-world-style-flight" differ in the name alone.
constexpr CloudWorldRow CLOUD_WORLD[] = {
    {{"cloud-world-overhead-motion", 150.0f, 30.0f, {160.5f, 110.0f, 96.5f}, {-31.5f, 229.5f, -239.5f}, fixture(0, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-sun-motion", 150.0f, 30.0f, {160.5f, 110.0f, 96.5f}, {-31.5f, 229.5f, -239.5f}, fixture(0, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-flight", 290.0f, 35.0f, {64.5f, 198.0f, -543.5f}, {128.5f, 210.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-flight-seed2", 290.0f, 35.0f, {64.5f, 198.0f, -543.5f}, {128.5f, 210.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC007u, true},
    {{"cloud-world-above-seed2", 290.0f, 35.0f, {64.5f, 235.0f, -543.5f}, {128.5f, 208.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC007u, true},
    {{"cloud-world-below", 290.0f, 35.0f, {64.5f, 198.0f, -543.5f}, {128.5f, 210.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-inside", 290.0f, 35.0f, {64.5f, 210.0f, -543.5f}, {128.5f, 214.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-above", 290.0f, 35.0f, {64.5f, 235.0f, -543.5f}, {128.5f, 208.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-overcast", 290.0f, 35.0f, {64.5f, 185.0f, -543.5f}, {128.5f, 185.0f, -563.5f}, fixture(2, 0)}, 1000.0, 1.0f, 0x5EEDC10Du, true},
    {{"cloud-world-wisps", 290.0f, 35.0f, {64.5f, 230.0f, -543.5f}, {128.5f, 230.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-night", 240.0f, -25.0f, {64.5f, 235.0f, -543.5f}, {128.5f, 208.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-ground-hut", 330.0f, 35.0f, {-1620.5f, 85.0f, -207.5f}, {-1626.5f, 89.0f, -190.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-ground-peak", 290.0f, 35.0f, {64.5f, 185.0f, -543.5f}, {128.5f, 201.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC007u, true},
    {{"cloud-world-outside-side", 290.0f, 35.0f, {64.5f, 210.0f, -543.5f}, {128.5f, 210.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
    {{"cloud-world-style-flight", 290.0f, 35.0f, {64.5f, 198.0f, -543.5f}, {128.5f, 210.0f, -563.5f}, fixture(2, 0)}, 1000.0, 0.4f, 0x5EEDC10Du, true},
};

// An explicit list, because the prefix does not decide: "v5-overview", "v5-horizon", "v5-ground"
// and "v5-coast" share it and are not spots. "v5-coast" even uses the same fixture as the seven
// listed here.
constexpr std::string_view V5_SPOTS[] = {"v5-desert",   "v5-valley",     "v5-mouth-in",   "v5-woodland",
                                         "v5-cave-dark", "v5-transition", "v5-cavern-glow"};

// The index is the fixture kind, so the order must not change and a new name belongs at the end.
// Kind 0 is "terrain-v2" and kind 1 "terrain-v1". Kinds 4 and 5 share a name, so a name cannot be
// turned back into a kind.
constexpr std::string_view KIND_NAMES[] = {"terrain-v2", "terrain-v1", "terrain-v3", "terrain-v4", "terrain-v5",
                                           "terrain-v5", "flat",       "flat-coast", "flat-river", "steps",
                                           "lake",       "fire",       "blast",      "marks",      "cave-deep"};
// Indexed by variant. The name describes the fixture and not the scene: "light-day" uses variant 2
// and so reports "light-night".
constexpr std::string_view LIGHT_NAMES[] = {"light-cave", "light-cave-leak", "light-night", "light-night-nolantern",
                                            "light-debris"};
// Indexed by variant as well; "blast-smoke", with variant 4, reports "fire-field".
constexpr std::string_view FIRE_NAMES[] = {"fire-hut", "fire-forest", "fire-torch", "fire-magma", "fire-field", "fire-bench"};

// A rectangle of columns raised by `height` cells over the ground at 64.
struct StepBox {
    // Excluded upper bounds make the numbers match the edges in world space: cells -7 to 0 span -7
    // to 1, the values STEPS_FOOTPRINT holds.
    std::int32_t x0, x1, z0, z1, height;  // first bounds included, second excluded
};
// The same five rectangles in the same order as STEPS_FOOTPRINT; moving one here without the other
// would make the footprint distance wrong for this ground.
constexpr StepBox STEP_BOXES[] = {
    {-7, 1, -4, 2, 1}, {-7, 1, -10, -4, 3}, {3, 9, -12, -11, 2}, {9, 10, -12, -6, 2}, {12, 14, -5, -3, 6},
};

// Half-open, so boxes that share an edge never claim the same column: z -4 belongs to the first
// step box and z -5 to the second.
bool in(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v < hi; }

// The ground at 64 less the crater's cells: each layer down is taken where the cell centre of
// that layer still lies within the sphere.
std::int32_t blast_top(std::int32_t x, std::int32_t z) {
    // Horizontal distance from the column's centre to the sphere's axis at x 2.5, z -7.5; the half
    // moves from the cell's corner to its middle.
    const float dx = static_cast<float>(x) + 0.5f - 2.5f;
    const float dz = static_cast<float>(z) + 0.5f + 7.5f;
    const float d2 = dx * dx + dz * dz;
    // The constants are squared heights between the sphere's centre at y 65 and the cell centres
    // of layers 64, 63, 62 and 61: 0.5, 1.5, 2.5 and 3.5. Deeper layers lie farther away, so the
    // first one outside the radius of 3.6 is the ground left standing. Column (5, -8) has d2 = 9:
    // layers 64 and 63 give 3.04 and 3.35 and are gone, layer 62 gives 3.91, so the result is 62.
    if (std::sqrt(0.25f + d2) >= 3.6f) return 64;
    if (std::sqrt(2.25f + d2) >= 3.6f) return 63;
    if (std::sqrt(6.25f + d2) >= 3.6f) return 62;
    if (std::sqrt(12.25f + d2) >= 3.6f) return 61;
    // Reached by column (2, -8), straight below the centre, where 3.5 is still inside. Layer 60
    // would be 4.5 away, so no further test is needed.
    return 60;
}

}  // namespace

// The three accessors return views of the constant tables, which stay valid for the whole run and
// are never copied.
std::span<const SceneRow, SCENE_COUNT> scene_table() { return TABLE; }
std::span<const SceneRow> by_name_rows() { return BY_NAME; }
std::span<const CloudWorldRow> cloud_world_rows() { return CLOUD_WORLD; }

// Compares whole names, case included, table after table, so a name used twice would give the
// earlier row. The second member of the result is null for ordinary rows and set only for cloud
// rows, which is how a caller can tell them apart.
std::optional<FoundScene> scene_row_by_name(std::string_view name) {
    for (const SceneRow& row : TABLE)
        if (row.name == name) return FoundScene{&row, nullptr};
    for (const SceneRow& row : BY_NAME)
        if (row.name == name) return FoundScene{&row, nullptr};
    // `row` points into the cloud entry itself, so both pointers refer to the same object.
    for (const CloudWorldRow& cloud : CLOUD_WORLD)
        if (cloud.row.name == name) return FoundScene{&cloud.row, &cloud};
    return std::nullopt;
}

// Joins the names of the main table only, in table order.
std::string scene_names_joined() {
    std::string out;
    for (const SceneRow& row : TABLE) {
        // The separator goes in front of a name once something is there, so none trails at the
        // end.
        if (!out.empty()) out += ", ";
        out += row.name;
    }
    return out;
}

// The text offers "all" and the main table's names; the by-name and cloud rows are valid names too
// but are not listed.
std::string unknown_scene_text(std::string_view name) {
    return fmt::format("--scene {}: expected all, {}", name, scene_names_joined());
}

// The variant matters only for the light and fire fixtures; for the other kinds it is ignored. An
// unknown kind or variant gives an empty name instead of stopping the program, unlike
// `fixture_column_top`.
std::string_view fixture_name(WorldFixture f) {
    // The array's size is the bound, so kinds 0 to 14 are answered here and later ones fall
    // through to the tests below.
    if (f.kind < std::size(KIND_NAMES)) return KIND_NAMES[f.kind];
    // The variant is tested against the array before indexing, as a row may carry any byte.
    if (f.kind == FIXTURE_LIGHT) return f.variant < std::size(LIGHT_NAMES) ? LIGHT_NAMES[f.variant] : "";
    if (f.kind == 16) return "shafts-hall";
    if (f.kind == FIXTURE_FIRE) return f.variant < std::size(FIRE_NAMES) ? FIRE_NAMES[f.variant] : "";
    return "";
}

// Gives the y of the highest ground cell in a column, 64 on flat ground. There is no variant
// parameter, so all variants of a kind share one answer.
std::int32_t fixture_column_top(std::uint8_t kind, std::uint64_t seed, std::int32_t x, std::int32_t z) {
    // Generated terrain is asked first, and the seed matters only here. The pair's members are
    // passed in swapped order, second before first.
    if (const auto terrain = voxel_core::worldgen::terrain_fixture(kind, seed))
        return voxel_core::worldgen::column_height(terrain->second, terrain->first, x, z);
    switch (kind) {
        // Starts from 0, so a column outside the boxes gives 64. Column (12, -4) lies in the box
        // of height 6 and gives 70; (0, 0) gives 65.
        case 9: {
            std::int32_t h = 0;
            for (const StepBox& b : STEP_BOXES)
                if (in(x, b.x0, b.x1) && in(z, b.z0, b.z1)) h = std::max(h, b.height);
            return 64 + h;
        }
        // Columns for which no lake floor exists are flat ground at 64.
        case 10: return voxel_core::worldgen::lake_floor(x, z).value_or(64);
        case 11: return voxel_core::worldgen::fire_hut_column_top(x, z);
        case 12: return blast_top(x, z);
        // These kinds answer 64 for any column, whatever x and z are.
        case 13:
        case 14:
        case 15:
        case 16:
        case 17: return 64;
        default: break;
    }
    // Reached by a kind from 18 up, or by a lower one that neither the terrain lookup nor a case
    // answers. Control must not come back from this call, since no value is returned after it.
    engine::fatal(fmt::format("fixture kind {} is not one of the 18 scene fixtures", kind));
}

// Matches whole names from the list, so a name that merely starts like a spot is refused.
bool scene_is_v5_spot(std::string_view name) {
    for (std::string_view spot : V5_SPOTS)
        if (spot == name) return true;
    return false;
}

// One object walks a single layer; the crater as a whole takes one object for each y.
BlastCells::BlastCells(std::int32_t y) : y_(y) {}

// Resumes the scan where the last call stopped and returns the next cell inside the sphere, x
// running fastest and z outermost.
std::optional<voxel_core::BlockPos> BlastCells::next() {
    // The ground's top cell is at 64, so a higher layer has nothing to remove although the sphere
    // reaches into it.
    if (y_ > 64) return std::nullopt;
    // The scan ends after z -4, four cells from the centre cell at -8; with a radius of 3.6 no
    // cell beyond that can be inside.
    while (z_ <= -4) {
        // The position is copied and the members advanced before the test, so the return inside
        // the loop leaves them on the next cell. Advancing after the test would give the same cell
        // again on the next call.
        const std::int32_t x = x_, z = z_;
        // x runs from -2 to 6, four cells to either side of the centre cell 2, then the next row
        // begins.
        if (++x_ > 6) {
            x_ = -2;
            ++z_;
        }
        // The same centre (2.5, 65, -7.5) and radius as in `blast_top`; a change to one must be
        // made in the other, or the column heights stop matching the removed cells.
        const float dx = static_cast<float>(x) + 0.5f - 2.5f;
        const float dy = static_cast<float>(y_) + 0.5f - 65.0f;
        const float dz = static_cast<float>(z) + 0.5f + 7.5f;
        // Strictly inside, the counterpart of the `>=` in `blast_top`. In layer 61 only (2, -8)
        // qualifies with 3.5; a neighbour one cell aside is 3.64 away.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < 3.6f) return voxel_core::BlockPos{x, y_, z};
    }
    // `z_` now stays past the limit, so further calls return none as well.
    return std::nullopt;
}

}  // namespace client::scene_harness
