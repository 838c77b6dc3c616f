// Rain: what the rain pass is told to draw, its 192-byte block, and the occlusion map built in
// the background from the sky heights around the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "client/render/draw.hpp"
#include "client/shell/rain_views.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/rain.hpp"
#include "client/weather/weather.hpp"
#include "engine/default_plugins.hpp"
#include "engine/tasks.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/weather_view.hpp"
#include "engine/time.hpp"
#include "base/tests/waits.hpp"

namespace client::weather::weather_rain_test {
namespace {

TEST(Rain, CountsFallAndSlantFollowTheRate) {
    const rain::RainQuality low = rain::rain_quality_row(0), medium = rain::rain_quality_row(1), high = rain::rain_quality_row(2);
    EXPECT_EQ(low, (rain::RainQuality{4000, 20.0f, 0, true}));
    EXPECT_EQ(medium, (rain::RainQuality{12000, 30.0f, 300, false}));
    EXPECT_EQ(high, (rain::RainQuality{24000, 40.0f, 600, false}));
    EXPECT_EQ(rain::rain_tier_of("low", 1), 0u);
    EXPECT_EQ(rain::rain_tier_of("high", 0), 2u);
    EXPECT_EQ(rain::rain_tier_of("custom", 0), 0u);
    EXPECT_EQ(rain::rain_tier_of("custom", 2), 2u);
    EXPECT_EQ(rain::rain_tier_of("custom", 7), 1u);
    EXPECT_EQ(rain::rain_tier_of("medium", 0), 1u);

    struct Case {
        float rate;
        rain::RainQuality q;
        std::uint32_t drops, splashes;
        float fall;
    };
    const Case cases[] = {
        {0.0f, medium, 0, 0, 4.0f},        {-3.0f, medium, 0, 0, 4.0f},   {2.0f, medium, 6000, 75, 5.2f},
        {8.0f, medium, 12000, 300, 8.8f},  {8.34f, medium, 12000, 300, 9.0f}, {40.0f, high, 24000, 600, 9.0f},
        {40.0f, low, 4000, 0, 9.0f},       {0.5f, low, 1000, 0, 4.3f},
    };
    for (const Case& c : cases) {
        const rain::RainDraw d = rain::rain_draw_of(c.rate, std::nullopt, c.q, 30.0f, 0.0f, 27.0f, 12.5f);
        EXPECT_EQ(d.drops, c.drops) << c.rate;
        EXPECT_EQ(d.splashes, c.splashes) << c.rate;
        EXPECT_FLOAT_EQ(d.fall_speed, c.fall) << c.rate;
        EXPECT_FLOAT_EQ(d.streak, c.fall * 0.016666668f) << c.rate;
        EXPECT_EQ(d.slant, glm::vec2(0.0f)) << "no wind: straight down";
        EXPECT_EQ(d.half_res, c.q.half_res);
        EXPECT_EQ(d.radius, c.q.radius);
        EXPECT_EQ(d.time, 12.5f);
    }
    const rain::RainDraw windy = rain::rain_draw_of(2.0f, glm::vec3(2.6f, 0.0f, -5.2f), medium, 30.0f, 0.0f, 27.0f, 0.0f);
    EXPECT_FLOAT_EQ(windy.slant.x, 0.5f);
    EXPECT_FLOAT_EQ(windy.slant.y, -1.0f);
    const float e = visuals::sun_sky_illuminance(30.0f, 0.0f, 27.0f);
    EXPECT_FLOAT_EQ(windy.light.x, e * 0.08f / 3.14159265f);
    EXPECT_EQ(windy.light.x, windy.light.z);
    rain::RainDraw nan = windy;
    nan.time = std::nanf("");
    EXPECT_FALSE(rain::same_draw(nan, nan)) << "a NaN always counts as a change";
    EXPECT_TRUE(rain::same_draw(windy, windy));
}

TEST(Rain, TheBlockOfAView) {
    rain::RainDraw d = rain::rain_draw_of(8.0f, glm::vec3(1.0f, 0.0f, 2.0f), rain::rain_quality_row(1), 30.0f, 0.0f, 27.0f, 7.0f);
    rain::RainView v;
    v.projection = glm::mat4(1.0f);
    v.projection[1][1] = 2.0f;
    v.rotation = glm::mat3_cast(glm::angleAxis(0.5f, glm::vec3(0.0f, 1.0f, 0.0f)));
    v.camera = {10.0f, 70.0f, -4.0f};
    v.viewport = {0, 0, 1919, 1079};
    v.target = {1919, 1079};
    v.occlusion_origin = {-33, 12};
    const auto b = rain::rain_block(d, v);
    static_assert(sizeof(b) == shell::RAIN_ENTRY_BYTES);
    const auto f4 = [&](std::size_t at) {
        glm::vec4 x;
        std::memcpy(&x, b.data() + at, 16);
        return x;
    };
    // A point straight ahead of the camera maps onto the axis.
    glm::mat4 clip;
    std::memcpy(&clip, b.data(), 64);
    const glm::vec4 ahead = clip * glm::vec4(v.rotation * glm::vec3(0.0f, 0.0f, -5.0f), 1.0f);
    EXPECT_NEAR(ahead.x, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.y, 0.0f, 1e-5f);
    EXPECT_EQ(f4(64), glm::vec4(10.0f, 70.0f, -4.0f, 7.0f));
    EXPECT_EQ(f4(80), glm::vec4(d.slant.x, d.slant.y, d.fall_speed, d.streak));
    EXPECT_EQ(f4(96), glm::vec4(30.0f, 15.0f, 2.0f * 1079.0f * 0.5f, 0.0f));
    EXPECT_EQ(f4(128), glm::vec4(0.0f, 0.0f, 1919.0f, 1079.0f));
    EXPECT_EQ(f4(144), glm::vec4(1919.0f, 1079.0f, 0.0f, 0.0f));
    glm::uvec4 counts;
    std::memcpy(&counts, b.data() + 160, 16);
    EXPECT_EQ(counts, glm::uvec4(12000, 300, 0, 0));
    glm::ivec4 origin;
    std::memcpy(&origin, b.data() + 176, 16);
    EXPECT_EQ(origin, glm::ivec4(-33, 12, 0, 0));
    // The half target of such a view, and the stride at llvmpipe's alignment of 16.
    EXPECT_EQ(shell::rain_half_size({1919, 1079}), (shell::TargetSize{960, 540}));
}

// One table whose every height names its own column: (z * 32 + x) - 64 with the chunk column's
// x and z added, so a texel shows where it read.
occlusion::SharedTops table_of(std::int32_t cx, std::int32_t cz) {
    auto t = std::make_shared<voxel_core::light::ColumnTopTable>();
    for (std::int32_t i = 0; i < 1024; ++i) (*t)[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i - 64 + cx * 7 + cz * 3);
    return t;
}

std::int16_t texel(const std::vector<std::uint8_t>& bytes, std::uint32_t c, std::uint32_t r) {
    const std::size_t k = (std::size_t{r} * occlusion::SIDE + c) * 2;
    return static_cast<std::int16_t>(bytes[k] | bytes[k + 1] << 8);
}

TEST(RainOcclusion, TheMapReadsTheNineTables) {
    EXPECT_EQ(occlusion::map_origin(-0.5f, 100.2f), glm::ivec2(-33, 68));
    EXPECT_EQ(glm::ivec2(-33 >> 5, 68 >> 5), glm::ivec2(-2, 2));
    EXPECT_EQ(occlusion::map_origin(std::nanf(""), 1e12f), glm::ivec2(0, 2147483647)) << "saturating; NaN gives 0";

    const glm::ivec2 origin{-33, 68}, chunk{-2, 2};
    std::array<occlusion::SharedTops, 9> tables;
    for (std::int32_t i = 0; i < 9; ++i)
        if (i != 8) tables[static_cast<std::size_t>(i)] = table_of(chunk.x + i % 3, chunk.y + i / 3);
    const auto built = occlusion::build_rain_occlusion_map(std::vector<std::uint8_t>(5, 0xAB), origin, chunk, tables);
    ASSERT_EQ(built.bytes.size(), occlusion::BYTES);
    EXPECT_EQ(built.origin, origin);
    // Block (-33, 68): chunk column (-2, 2), inside at x 31, z 4.
    const auto want = [](std::int32_t x, std::int32_t z) {
        const std::int32_t cx = x >> 5, cz = z >> 5;
        return static_cast<std::int16_t>(((z & 31) * 32 + (x & 31)) - 64 + cx * 7 + cz * 3);
    };
    EXPECT_EQ(texel(built.bytes, 0, 0), want(-33, 68));
    EXPECT_EQ(texel(built.bytes, 1, 1), want(-33, 68)) << "a block column is 2 x 2 texels";
    EXPECT_EQ(texel(built.bytes, 2, 0), want(-32, 68)) << "the next column in x, the next chunk column";
    EXPECT_EQ(texel(built.bytes, 64, 64), want(-1, 100)) << "the camera's column";
    // The corner block (30, 131) lies in the missing ninth table.
    EXPECT_EQ(texel(built.bytes, 127, 127), occlusion::NO_DATA);
    EXPECT_EQ(built.bytes[0], static_cast<std::uint8_t>(static_cast<std::uint16_t>(want(-33, 68)) & 0xFF)) << "little-endian";
    const auto empty = occlusion::build_rain_occlusion_map(std::vector<std::uint8_t>(40000, 1), origin, chunk, {});
    ASSERT_EQ(empty.bytes.size(), occlusion::BYTES);
    EXPECT_EQ(texel(empty.bytes, 77, 3), occlusion::NO_DATA);
    const auto blank = occlusion::occlusion_texture_data();
    EXPECT_EQ(blank.desc.width, 128u);
    EXPECT_EQ(texel(blank.uploads[0].bytes, 5, 9), occlusion::NO_DATA);
}

// The weather plugin with an image store, task pools, sky tables and a camera.
struct MapWorld {
    engine::App app;
    engine::World& w = app.world();
    renderer::RenderAssets assets;
    std::map<std::pair<std::int32_t, std::int32_t>, occlusion::SharedTops> tops;
    engine::Entity camera;
    MapWorld() {
        app.add_plugin(engine::TimePlugin{});
        app.add_plugin(engine::TaskPoolsPlugin{{1, 1, 1}});
        w.insert_resource(render::MeshAssets{&assets});
        app.add_plugin(WeatherPlugin{});
        w.insert_resource(occlusion::SkyTops{[this](const engine::World&, std::int32_t cx, std::int32_t cz) {
            const auto it = tops.find({cx, cz});
            return it == tops.end() ? occlusion::SharedTops{} : it->second;
        }});
        camera = w.spawn(visuals::ChunkViewer{}, visuals::Transform{});
    }
    void move_to(float x, float z) { w.get_mut<visuals::Transform>(camera)->translation = {x, 70.0f, z}; }
    const occlusion::Rebuild& rb() { return w.resource<occlusion::Rebuild>(); }
    // Frames until the running build is collected.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        do {
            app.update();
        } while (rb().task.valid() && std::chrono::steady_clock::now() < deadline);
        ASSERT_FALSE(rb().task.valid()) << "the occlusion build was not collected in time";
    }
};

TEST(RainOcclusion, RebuildsOnAMoveOrANewTable) {
    MapWorld m;
    m.tops[{-2, -2}] = table_of(-2, -2);
    m.move_to(-0.5f, -0.5f);
    m.settle();
    EXPECT_EQ(m.rb().builds, 1u) << "a build at once";
    const auto& map = m.w.resource<occlusion::RainOcclusion>();
    EXPECT_EQ(map.origin, glm::ivec2(-33, -33));
    const auto* image = m.assets.texture(map.image);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(texel(image->value.uploads[0].bytes, 0, 0), (*m.tops[{-2, -2}])[31 * 32 + 31]);
    m.app.update();
    EXPECT_EQ(m.rb().builds, 1u) << "nothing changed: no build";
    EXPECT_EQ(m.rb().spare.size(), occlusion::BYTES) << "the old texels wait for the next build";

    // 8 blocks: no recentring; 8.01: a new origin and a build.
    m.move_to(7.5f, -0.5f);
    m.settle();
    EXPECT_EQ(m.rb().builds, 1u);
    m.move_to(-0.5f, -0.5f);
    m.settle();
    m.move_to(7.51f, -0.5f);
    m.settle();
    EXPECT_EQ(m.rb().builds, 2u);
    EXPECT_EQ(m.w.resource<occlusion::RainOcclusion>().origin, glm::ivec2(-25, -33));

    // A column's light recomputed: a new table object, a build while the camera stands still.
    m.tops[{-1, -2}] = table_of(-1, -2);
    m.settle();
    EXPECT_EQ(m.rb().builds, 3u);
}

TEST(RainOcclusion, AWalkAt5msRecentresAtMostEvery1point6s) {
    MapWorld m;
    for (std::int32_t x = -4; x < 8; ++x)
        for (std::int32_t z = -2; z < 2; ++z) m.tops[{x, z}] = table_of(x, z);
    // Ten seconds at 60 frames a second.
    for (int frame = 0; frame <= 600; ++frame) {
        m.move_to(5.0f * static_cast<float>(frame) / 60.0f, 0.0f);
        m.settle();
    }
    // 50 m walked: a build at the start and one per 8 blocks and a bit after.
    EXPECT_LE(m.rb().builds, 1u + 50u / 8u);
    EXPECT_GE(m.rb().builds, 1u + 50u / 9u);
}

// Water lets the sky light through but not the rain: over a lake the map holds the lake's
// surface, not its bed, so no streak falls through the water and no splash lands on the bed.
TEST(RainOcclusion, RainStopsAtTheSurfaceOfWater) {
    MapWorld m;
    // Chunk column (0, 0): the ground ends at 5 everywhere but under a roof at x 25, whose top is at 40.
    auto table = std::make_shared<voxel_core::light::ColumnTopTable>();
    for (std::uint32_t i = 0; i < 1024; ++i) (*table)[i] = i % 32 == 25 ? 40 : 5;
    m.tops[{0, 0}] = table;
    game::mirror::ClientWorld lake;
    lake.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    struct Column {
        std::uint32_t x;
        std::uint32_t water_top;  // highest water block, from y 5 up; 0 for none
        std::uint8_t level;
        std::int16_t height;      // the map's height for the column
    };
    const Column columns[] = {
        {3, 9, 15, 10},   // a lake five blocks deep: its surface
        {10, 5, 3, 6},    // a thin film of water: the block it lies in
        {20, 0, 0, 5},    // dry ground: the ground
        {25, 9, 15, 40},  // water in a cave under the roof: the roof
    };
    for (const Column& c : columns)
        for (std::uint32_t y = 5; c.water_top != 0 && y <= c.water_top; ++y)
            for (std::uint32_t z = 0; z < 32; ++z) (*levels)[voxel_core::cell_index(c.x, y, z)] = c.level;
    lake.levels[{0, 0, 0}] = levels;
    m.w.insert_resource(std::move(lake));
    m.move_to(16.5f, 16.5f);
    m.settle();
    const auto& map = m.w.resource<occlusion::RainOcclusion>();
    ASSERT_EQ(map.origin, glm::ivec2(-16, -16));
    const auto& bytes = m.assets.texture(map.image)->value.uploads[0].bytes;
    const auto at = [&](std::int32_t x, std::int32_t z) {
        return texel(bytes, static_cast<std::uint32_t>(x + 16) * 2 + 1, static_cast<std::uint32_t>(z + 16) * 2);
    };
    for (const Column& c : columns) EXPECT_EQ(at(static_cast<std::int32_t>(c.x), 12), c.height) << "column x " << c.x;
    EXPECT_EQ(at(-3, 12), occlusion::NO_DATA) << "no table, no data";
}

// Water that fills or drains leaves the sky heights as they were; the map follows it all the
// same while the camera stands still, and only for changes under the map.
TEST(RainOcclusion, FollowsWaterThatChangesUnderAStillCamera) {
    MapWorld m;
    auto table = std::make_shared<voxel_core::light::ColumnTopTable>();
    table->fill(5);
    m.tops[{0, 0}] = table;
    game::mirror::ClientWorld pit;
    pit.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    m.w.insert_resource(std::move(pit));
    m.w.add_messages<game::mirror::ChunkEvent>();
    m.move_to(16.5f, 16.5f);
    m.settle();
    ASSERT_EQ(m.rb().builds, 1u);
    const auto height = [&] {
        const auto& map = m.w.resource<occlusion::RainOcclusion>();
        return texel(m.assets.texture(map.image)->value.uploads[0].bytes, (3 + 16) * 2, (12 + 16) * 2);
    };
    EXPECT_EQ(height(), 5);
    // Water in the column at x 3 from the ground (y 5) up to `top`, 0 for none.
    const auto water_to = [&](std::uint32_t top, voxel_core::ChunkPos announced) {
        auto levels = std::make_shared<game::mirror::LevelArray>();
        levels->fill(0);
        for (std::uint32_t y = 5; top != 0 && y <= top; ++y) (*levels)[voxel_core::cell_index(3, y, 12)] = 15;
        m.w.resource_mut<game::mirror::ClientWorld>().levels[{0, 0, 0}] = levels;
        m.w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::WaterChanged, 0, announced, 0});
        m.settle();
    };
    struct Step {
        std::uint32_t top;
        voxel_core::ChunkPos announced;
        std::uint64_t builds;
        std::int16_t height;
    };
    const Step steps[] = {
        {9, {0, 0, 0}, 2, 10},  // the pit filled: rain stops on its surface
        {0, {5, 0, 5}, 2, 10},  // drained, but told of a chunk off the map only: no build
        {0, {0, 0, 0}, 3, 5},   // told: rain reaches the ground again
    };
    for (const Step& s : steps) {
        water_to(s.top, s.announced);
        EXPECT_EQ(m.rb().builds, s.builds) << "water to " << s.top;
        EXPECT_EQ(height(), s.height) << "water to " << s.top;
    }
    for (int frame = 0; frame < 5; ++frame) m.app.update();
    EXPECT_EQ(m.rb().builds, 3u) << "no build without a change";
}

TEST(Rain, TheDrawFollowsTheWeatherAndIsWrittenOnlyOnChange) {
    engine::App app;
    app.add_plugin(engine::TimePlugin{});
    app.insert_resource(rain::rain_quality_row(0));
    app.add_plugin(WeatherPlugin{});
    EXPECT_EQ(app.world().resource<rain::RainQuality>(), rain::rain_quality_row(0)) << "a tier inserted first stays";
    app.world().spawn(visuals::ChunkViewer{}, visuals::Transform{});
    ::weather::PackedStorm storm;
    storm.radius = 50;
    storm.strength = 255;
    storm.phase = 1;
    app.world().resource_mut<game::mirror::WeatherView>().storms.push_back({0, {storm}, 0, 0});
    app.update();
    const auto& d = app.world().resource<rain::RainDraw>();
    EXPECT_EQ(d.drops, 4000u);
    EXPECT_EQ(d.splashes, 0u);
    EXPECT_TRUE(d.half_res);
    EXPECT_EQ(d.fall_speed, 9.0f);

    // An eye under water sees no rain: the occlusion map knows nothing of water.
    game::mirror::ClientWorld pool;
    pool.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    for (std::uint32_t y = 0; y < 5; ++y) (*levels)[voxel_core::cell_index(5, y, 5)] = 15;
    pool.levels[{0, 0, 0}] = levels;
    app.world().insert_resource(std::move(pool));
    const engine::Entity eye = *visuals::game_camera(app.world());
    for (const auto& [y, drops] : {std::pair{2.5f, 0u}, {4.9f, 0u}, {5.5f, 4000u}, {3.0f, 0u}}) {
        app.world().get_mut<visuals::Transform>(eye)->translation = {5.5f, y, 5.5f};
        app.update();
        EXPECT_EQ(app.world().resource<rain::RainDraw>().drops, drops) << "eye at y " << y;
        EXPECT_EQ(app.world().resource<rain::RainDraw>().splashes, 0u);
    }
}

// The rain and far-storm rows come with the graphics record, which the play assembly adds after
// the weather is built: a custom record with its base level's rows, and a record applied while
// playing in the next frame. Rows someone inserted before the build stay until the settings change.
TEST(RainQuality, TheGraphicsRecordChoosesTheRowsAtStartAndLive) {
    visuals::GraphicsSettings custom = visuals::preset_record(visuals::FixedPreset::Low);
    custom.name = "custom";
    for (const bool inserted : {false, true}) {
        engine::App app;
        app.add_plugin(engine::TimePlugin{});
        if (inserted) {
            app.insert_resource(rain::rain_quality_row(2));
            app.insert_resource(far::far_quality_row(2));
        }
        app.add_plugin(WeatherPlugin{});
        engine::World& w = app.world();
        const auto tier = [&](std::uint32_t t) {
            return w.resource<rain::RainQuality>() == rain::rain_quality_row(t) && w.resource<far::FarQuality>() == far::far_quality_row(t);
        };
        app.update();
        EXPECT_TRUE(tier(inserted ? 2 : 1));
        app.insert_resource(visuals::LiveVisuals{custom, custom});
        app.update();
        EXPECT_TRUE(tier(inserted ? 2 : 0)) << "the record added, inserted first: " << inserted;

        // Rows set by someone else stay while the settings do not change.
        w.resource_mut<far::FarQuality>().max_far = 3;
        app.update();
        EXPECT_EQ(w.resource<far::FarQuality>().max_far, 3u);

        for (const auto& [preset, t] : {std::pair{visuals::FixedPreset::High, 2u}, {visuals::FixedPreset::Medium, 1u},
                                        {visuals::FixedPreset::Low, 0u}}) {
            w.resource_mut<visuals::LiveVisuals>().live = visuals::preset_record(preset);
            app.update();
            EXPECT_TRUE(tier(t)) << "applied live: tier " << t << ", inserted first: " << inserted;
        }
    }
}

}  // namespace
}  // namespace client::weather::weather_rain_test
