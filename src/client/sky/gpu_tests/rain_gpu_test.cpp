// Rain on the GPU: a storm over the camera at the low tier, and at the high tier whose drops
// fall beyond the occlusion map, draws streaks through the open sky of the right half of the
// view and none on the left, where the occlusion map says a roof stands above everything the
// rain reaches; a dry frame of the same view shows none anywhere.
// Drawn at half resolution and laid over the view, the same drops land where the full
// resolution draws them, about as strong. In a side wind the streaks lean back up the path the
// drops came down, to windward; and late in a run a small change of the fall speed leaves the
// drops nearly where they were. Over a clear lake no rain shows on its bed. The clock stands
// still, so every picture shows the drops at the same instant.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/rain.hpp"
#include "client/weather/weather.hpp"
#include "base/tests/waits.hpp"
#include "engine/time.hpp"
#include "game/mirror/weather_view.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"
#include "weather/grid.hpp"

namespace client::sky {
namespace {

namespace occlusion = weather::occlusion;
using weather::rain::RAIN_HALF_PIPELINE;
using weather::rain::RAIN_PIPELINE;
using weather::rain::RAIN_UPSAMPLE_PIPELINE;

// Sky heights: a roof at 60 over the block columns west of x 16, open ground at 9 east of it.
occlusion::SharedTops roofed_table(std::int32_t cx) {
    auto t = std::make_shared<voxel_core::light::ColumnTopTable>();
    for (std::int32_t i = 0; i < 1024; ++i) (*t)[static_cast<std::size_t>(i)] = cx * 32 + i % 32 < 16 ? 60 : 9;
    return t;
}

// A ground of grass at 9 in the chunk column of the origin, with a stone pillar standing in the
// open half, 3 m wide and 12 m before the eye.
voxel_core::Chunk pillar_ground() {
    voxel_core::Chunk c = render::testing::grass_ground_chunk(voxel_core::blocks::DIRT);
    for (std::uint8_t y = 9; y < 19; ++y)
        for (std::uint8_t x = 21; x < 24; ++x) voxel_core::chunk_set_block(c, {x, y, 28}, voxel_core::blocks::STONE);
    return c;
}

struct Shot {
    bool storm = true;   // a storm over the eye
    bool half = true;    // the low tier's half resolution, else full
    bool drawn = true;   // false: the low tier without its drops, the same weather drawing no rain
    bool pillar = false;  // the ground and pillar meshed in the view
    std::optional<float> wind_x;  // instead of the storm: steady rain on the grid with this wind along x
    float grid_rain = 20.0f;      // mm/h, with wind_x
    bool late = false;            // the clock stands 3000 s after start-up rather than a quarter second
    std::uint32_t tier = 0;       // the quality row; the high tier's drops reach past the map's edge
    bool lake = false;            // instead of the roof and pillar: a lake three blocks deep at the tier with splashes, seen from above
};

// The four weather tiles around the origin, every cell raining under full cover with the wind
// along x, for the weather's first step.
void grid_rain(game::mirror::WeatherView& view, float wind_x, float rain) {
    ::weather::W w;
    w.cover = 1.0f;
    w.tau = 150.0f;
    w.rain = rain;
    w.wind_u = wind_x;
    const ::weather::CellCode code = ::weather::pack_w(w);
    ::weather::Cells cells{};
    for (std::size_t i = 0; i < ::weather::TILE_CELLS; ++i)
        std::copy(code.begin(), code.end(), cells.begin() + static_cast<std::ptrdiff_t>(i * ::weather::CELL_BYTES));
    for (const std::int16_t tz : {-1, 0})
        for (const std::int16_t tx : {-1, 0}) view.tiles.push_back({tx, tz, {::weather::PackedTile{cells, tx, tz, 0}}});
}

std::optional<renderer::image::Rgba8Image> picture(Shot shot) {
    testing::SkyView view;
    view.eye = {16.0f, 12.0f, 40.0f};
    view.look_at = {16.0f, 12.0f, 0.0f};
    view.profile.taa = false;
    if (shot.lake) {
        view.eye = {16.0f, 14.5f, 40.0f};
        view.look_at = {16.0f, 9.0f, 20.0f};
    }
    testing::SkyHarness h(view, [&](engine::App& app) {
        // Past the first frame's capped step the clock stands; late, the first step is not capped.
        const auto frozen = std::chrono::steady_clock::now() + (shot.late ? std::chrono::seconds(3000) : std::chrono::hours(1));
        app.insert_resource(engine::Clock{[frozen] { return frozen; }});
        if (shot.late) app.world().resource_mut<engine::VirtualTime>().set_max_delta(std::chrono::hours(2));
        weather::rain::RainQuality q = weather::rain::rain_quality_row(shot.lake ? 1 : shot.tier);
        q.half_res = shot.half;
        if (!shot.drawn) q.drops = 0;
        app.insert_resource(q);
        if (shot.pillar || shot.lake) {
            app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
            app.add_plugin(render::ChunkRenderPlugin{});
        }
        app.add_plugin(weather::WeatherPlugin{});
        // The same table object for a column each time, as the light keeps them, so the map settles.
        auto tables = std::make_shared<std::map<std::int32_t, occlusion::SharedTops>>();
        app.insert_resource(occlusion::SkyTops{[tables, lake = shot.lake](const engine::World&, std::int32_t cx, std::int32_t) {
            auto [it, fresh] = tables->try_emplace(cx);
            if (fresh && lake) {
                // The lake bed is the highest block that stops the sky.
                auto t = std::make_shared<voxel_core::light::ColumnTopTable>();
                t->fill(9);
                it->second = std::move(t);
            } else if (fresh) {
                it->second = roofed_table(cx);
            }
            return it->second;
        }});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    if (shot.pillar) {
        testing::load_ground(h, [](int x, int z) {
            return x == 0 && z == 0 ? pillar_ground() : render::testing::grass_ground_chunk(voxel_core::blocks::DIRT);
        });
        testing::settle_meshes(h);
    }
    if (shot.lake) {
        // Water from the grass at 9 up to 12 over the nine chunk columns.
        auto& mirror = h.world().resource_mut<game::mirror::ClientWorld>();
        auto levels = std::make_shared<game::mirror::LevelArray>();
        levels->fill(0);
        for (std::uint32_t y = 9; y < 12; ++y)
            for (std::uint32_t z = 0; z < 32; ++z)
                for (std::uint32_t x = 0; x < 32; ++x) (*levels)[voxel_core::cell_index(x, y, z)] = 15;
        for (int x = -1; x <= 1; ++x)
            for (int z = -1; z <= 1; ++z) mirror.levels[{x, 0, z}] = levels;
        testing::load_ground(h, [](int, int) { return render::testing::grass_ground_chunk(voxel_core::blocks::DIRT); });
        testing::settle_meshes(h);
    }
    if (shot.wind_x) {
        grid_rain(h.world().resource_mut<game::mirror::WeatherView>(), *shot.wind_x, shot.grid_rain);
    } else if (shot.storm) {
        ::weather::PackedStorm storm;
        storm.x = 16;
        storm.z = 40;
        storm.radius = 50;
        storm.strength = 255;
        storm.phase = 1;
        h.world().resource_mut<game::mirror::WeatherView>().storms.push_back({0, {storm}, 0, 0});
    }
    // Until the occlusion map is in and the rain pipelines built.
    const auto& pipelines = h.renderer().pipelines();
    const auto built = [&] {
        for (const std::string_view name : {RAIN_PIPELINE, RAIN_HALF_PIPELINE, RAIN_UPSAMPLE_PIPELINE})
            if (pipelines.status(std::string(name)) == renderer::PipelineStatus::NotReady) return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        h.frame();
        const auto& rb = h.world().resource<occlusion::Rebuild>();
        if (i > 4 && rb.builds > 0 && !rb.task.valid() && built()) break;
    }
    EXPECT_TRUE(h.world().resource<occlusion::Rebuild>().builds > 0 && built()) << "awaited the occlusion map and the pipelines";
    for (const std::string_view name : {RAIN_PIPELINE, RAIN_HALF_PIPELINE, RAIN_UPSAMPLE_PIPELINE})
        EXPECT_EQ(pipelines.status(std::string(name)), renderer::PipelineStatus::Ready) << name;
    const auto& draw = h.world().resource<weather::rain::RainDraw>();
    if (!shot.wind_x) {
        EXPECT_EQ(draw.drops, shot.storm && shot.drawn ? (shot.lake ? 12000u : weather::rain::rain_quality_row(shot.tier).drops) : 0u);
    } else if (shot.grid_rain >= 8.0f) {
        EXPECT_NEAR(draw.slant.x, *shot.wind_x / 9.0f, 0.5f) << "the wind reached the rain";
    }
    if (shot.late) {
        EXPECT_GT(draw.time, 2900.0f) << "the clock ran on";
    }
    for (int i = 0; i < 3; ++i) h.frame();
    return h.read();
}

TEST(RainGpu, StreaksInTheOpenAndNoneUnderTheRoof) {
    // At the high tier drops fall 40 m from the eye, beyond the map's 32: the roof goes on there.
    for (const auto& [tier, half] : {std::pair{0u, true}, std::pair{2u, false}}) {
        SCOPED_TRACE(tier);
        const auto wet = picture({.half = half, .tier = tier});
        const auto dry = picture({.storm = false, .half = half, .tier = tier});
        ASSERT_TRUE(wet && dry);
        const auto dir = render::testing::scratch_dir();
        const std::string suffix = tier == 0 ? "" : "_high";
        for (const auto& [name, img] : {std::pair{"rain" + suffix + ".png", &*wet}, std::pair{"rain_dry" + suffix + ".png", &*dry}}) {
            ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
            std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        // Pixels that the rain changed visibly, in each half. The roof's edge runs along the view:
        // a far streak just east of it lands a few pixels from the middle, and its soft edge can
        // reach over, so a band of a sixteenth of the width round the middle is kept out.
        const int w = int(wet->width), hgt = int(wet->height);
        int left = 0, right = 0;
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x) {
                if (std::abs(x - w / 2) < w / 32) continue;
                const bool changed = std::abs(testing::luma(*wet, x, y) - testing::luma(*dry, x, y)) > 3.0;
                (x < w / 2 ? left : right) += changed ? 1 : 0;
            }
        EXPECT_GT(right, w * hgt / 200) << "streaks in the open half";
        EXPECT_EQ(left, 0) << "none under the roof";
    }
}

// How much each 8 x 8 block of the view the rain brightened or darkened: the mean absolute
// luma difference from the dry picture.
std::vector<double> block_change(const renderer::image::Rgba8Image& wet, const renderer::image::Rgba8Image& dry, int& bw, int& bh) {
    bw = int(wet.width) / 8;
    bh = int(wet.height) / 8;
    std::vector<double> out(std::size_t(bw * bh), 0.0);
    for (int y = 0; y < bh * 8; ++y)
        for (int x = 0; x < bw * 8; ++x)
            out[std::size_t((y / 8) * bw + x / 8)] += std::abs(testing::luma(wet, x, y) - testing::luma(dry, x, y)) / 64.0;
    return out;
}

TEST(RainGpu, TheHalfPathDrawsTheRainWhereTheFullPathDoes) {
    // The pillar hides the drops behind it: the half path, with no depth attachment, must too.
    const auto full = picture({.half = false, .pillar = true});
    const auto half = picture({.pillar = true});
    const auto dry = picture({.drawn = false, .pillar = true});
    ASSERT_TRUE(full && half && dry);
    const auto dir = render::testing::scratch_dir();
    for (const auto& [name, img] :
         {std::pair{"rain_full.png", &*full}, std::pair{"rain_half.png", &*half}, std::pair{"rain_half_dry.png", &*dry}}) {
        ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    int bw = 0, bh = 0;
    const std::vector<double> f = block_change(*full, *dry, bw, bh), h = block_change(*half, *dry, bw, bh);
    // Blocks that rain visibly changed, in either picture, and whether the other agrees.
    constexpr double SEEN = 1.0, FAINT = 0.25;  // luma levels; the dry and wet scenes round apart by one at most
    int rained = 0, both = 0, full_only = 0, half_only = 0, roofed = 0;
    double sum_f = 0.0, sum_h = 0.0, apart = 0.0;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            const std::size_t i = std::size_t(by * bw + bx);
            sum_f += f[i];
            sum_h += h[i];
            apart += std::abs(f[i] - h[i]);
            const bool in_f = f[i] > SEEN, in_h = h[i] > SEEN;
            rained += in_f ? 1 : 0;
            both += in_f && in_h ? 1 : 0;
            full_only += in_f && !in_h ? 1 : 0;
            half_only += in_h && !in_f ? 1 : 0;
            // Under the roof, away from its edge down the middle, neither draws any.
            if (bx * 8 + 8 < int(full->width) / 2 - int(full->width) / 32) roofed += f[i] > FAINT || h[i] > FAINT ? 1 : 0;
        }
    EXPECT_GT(rained, bw * bh / 12) << "the full path's rain covers a good share of the view";
    EXPECT_EQ(roofed, 0) << "neither path draws under the roof";
    EXPECT_GE(both, rained * 9 / 10) << "the half path has rain in nearly every block the full path has it; full only " << full_only;
    EXPECT_LE(half_only, rained / 10) << "and little where the full path has none";
    // About as strong overall, and block by block apart by much less than the rain itself.
    EXPECT_NEAR(sum_h / sum_f, 1.0, 0.25) << "full " << sum_f << ", half " << sum_h;
    EXPECT_LT(apart, 0.5 * sum_f) << "the blocks' differences against the rain's change";
    std::printf("blocks %d x %d: rained %d, both %d, full only %d, half only %d; change full %.1f half %.1f apart %.1f\n", bw,
                bh, rained, both, full_only, half_only, sum_f, sum_h, apart);
}

// The lean of the streaks from the picture's gradients over the rain's change from a dry frame:
// the mean of Ix * Iy over Ix² + Iy², negative for streaks running from upper left to lower right
// (image rows counted down), positive for upper right to lower left, near 0 for upright ones.
double streak_lean(const renderer::image::Rgba8Image& wet, const renderer::image::Rgba8Image& dry) {
    const auto d = [&](int x, int y) { return testing::luma(wet, x, y) - testing::luma(dry, x, y); };
    double xy = 0.0, norm = 0.0;
    for (int y = 1; y + 1 < int(wet.height); ++y)
        for (int x = 1; x + 1 < int(wet.width); ++x) {
            const double ix = d(x + 1, y) - d(x - 1, y), iy = d(x, y + 1) - d(x, y - 1);
            xy += ix * iy;
            norm += ix * ix + iy * iy;
        }
    return norm > 0.0 ? xy / norm : 0.0;
}

TEST(RainGpu, StreaksLeanToWindward) {
    // The eye looks along -z, so +x is to the right. A drop blown right as it falls came from the
    // upper left: its streak runs from there down to it.
    const auto dry = picture({.drawn = false, .wind_x = 9.0f});
    ASSERT_TRUE(dry);
    struct Case {
        float wind_x;
        double sign;  // of the lean
    };
    for (const Case c : {Case{9.0f, -1.0}, Case{-9.0f, 1.0}}) {
        const auto wet = picture({.wind_x = c.wind_x});
        ASSERT_TRUE(wet);
        const double lean = streak_lean(*wet, *dry);
        std::printf("wind %.0f m/s: lean %.3f\n", double(c.wind_x), lean);
        EXPECT_GT(lean * c.sign, 0.15) << "wind " << c.wind_x << " m/s along x: lean " << lean;
    }
}

// The mean absolute luma difference of two pictures.
double picture_apart(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    double sum = 0.0;
    for (int y = 0; y < int(a.height); ++y)
        for (int x = 0; x < int(a.width); ++x) sum += std::abs(testing::luma(a, x, y) - testing::luma(b, x, y));
    return sum / (double(a.width) * double(a.height));
}

TEST(RainGpu, ADriftingFallSpeedMovesTheDropsLittleLateInTheRun) {
    // Light rain falls 0.6 m/s faster per mm/h, and the weather drifts it from frame to frame.
    // From 4 to 4.25 mm/h (0.15 m/s faster) a drop moves by that times its age, under two
    // seconds, 50 minutes into the run as at its start: not by that times the clock.
    struct Pair {
        bool late;
        std::optional<renderer::image::Rgba8Image> slow, fast;
    };
    std::array<Pair, 2> pairs{Pair{false, {}, {}}, Pair{true, {}, {}}};
    for (Pair& p : pairs) {
        p.slow = picture({.wind_x = 0.0f, .grid_rain = 4.0f, .late = p.late});
        p.fast = picture({.wind_x = 0.0f, .grid_rain = 4.25f, .late = p.late});
        ASSERT_TRUE(p.slow && p.fast);
    }
    const auto dry = picture({.drawn = false, .wind_x = 0.0f, .grid_rain = 4.0f});
    ASSERT_TRUE(dry);
    const double rain = picture_apart(*pairs[0].slow, *dry);
    const double early = picture_apart(*pairs[0].slow, *pairs[0].fast), late = picture_apart(*pairs[1].slow, *pairs[1].fast);
    std::printf("rain %.3f, apart early %.3f, late %.3f\n", rain, early, late);
    EXPECT_GT(rain, 0.2) << "the rain shows";
    EXPECT_LT(late, 0.5 * rain) << "late in the run the drops kept their places";
    EXPECT_LT(late, 2.0 * early + 0.05) << "no more moved late than early";
}

// Seen from above, the lake is clear and its bed of grass shows through it: rain falling on
// down to the bed, streaks and splashes alike, would show there too, and the rain must stop at
// the surface, where the eye is 2.5 m above it.
TEST(RainGpu, NoRainFallsThroughTheSurfaceOfALake) {
    const auto wet = picture({.lake = true});
    const auto dry = picture({.storm = false, .lake = true});
    ASSERT_TRUE(wet && dry);
    const auto dir = render::testing::scratch_dir();
    for (const auto& [name, img] : {std::pair{"rain_lake.png", &*wet}, std::pair{"rain_lake_dry.png", &*dry}})
        ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
    // The lower half of the view is the lake; only the few drops over the surface right before
    // the eye change it there.
    const int w = int(wet->width), hgt = int(wet->height);
    int changed = 0;
    for (int y = hgt / 2; y < hgt; ++y)
        for (int x = 0; x < w; ++x) changed += std::abs(testing::luma(*wet, x, y) - testing::luma(*dry, x, y)) > 3.0 ? 1 : 0;
    EXPECT_LT(changed, w * hgt / 200) << "rain through the water";
    int sky = 0;
    for (int y = 0; y < hgt / 3; ++y)
        for (int x = 0; x < w; ++x) sky += std::abs(testing::luma(*wet, x, y) - testing::luma(*dry, x, y)) > 3.0 ? 1 : 0;
    EXPECT_GT(sky, w * hgt / 200) << "it rains over the lake";
}

}  // namespace
}  // namespace client::sky
