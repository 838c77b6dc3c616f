// Far storm towers and shafts: the cells that qualify, their drift, blend and fade between
// steps, the nearest kept farthest first, the lightning flashes every client sees alike, the
// weather texture's cover mask, the far storm light of the flashing towers, and the record,
// texture and place among the transparent items of their drawing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/far_render.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/lightning.hpp"
#include "client/weather/weather.hpp"
#include "engine/time.hpp"

namespace client::weather::far::weather_far_test {
namespace {

// Builds a cell in the packed units of the received storms: a radius unit is 16 m, and a top of n
// lies at 200 + 8 n metres, so the default 40 means 520 m. Velocity stays zero, so a test that
// needs drift sets it itself. The kind argument fills the whole phase byte, which lets callers or
// in the lightning bit, 4.
Cell cell(std::uint16_t id, std::int32_t x, std::int32_t z, std::uint8_t kind, std::uint8_t top = 40) {
    Cell c{};
    c.id = id;
    c.x = x;
    c.z = z;
    c.radius = 50;  // 800 m
    c.top = top;
    c.phase = kind;
    c.strength = 255;
    return c;
}

TEST(FarTowers, WhichCellsStandAndHowTheyBlend) {
    // Kinds 0 and 1 stand; 2 does not; a top of 3 (224 m) is too low, 4 (232 m) is enough.
    EXPECT_TRUE(far_tower_from_cell(cell(1, 0, 0, 0), nullptr, false, 0));
    EXPECT_FALSE(far_tower_from_cell(cell(1, 0, 0, 2), nullptr, false, 0));
    EXPECT_FALSE(far_tower_from_cell(cell(1, 0, 0, 1, 3), nullptr, false, 0));
    EXPECT_TRUE(far_tower_from_cell(cell(1, 0, 0, 1, 4), nullptr, false, 0));

    // A mature cell without drift: the anvil 0.3 R towards +x, radius and depth from maturity.
    const FarTower t = *far_tower_from_cell(cell(1, 100, 200, 1 | 4), nullptr, false, 0);
    EXPECT_EQ(t.x, 100.0);
    // The height runs from a base of 225 m, so the anvil is 0.2 x 295 = 59 m deep; the base radius
    // is 0.8 x 800 m.
    EXPECT_NEAR(t.anvil_x, 100.0 + 0.3 * 800.0, 1e-3);
    EXPECT_EQ(t.anvil_z, 200.0);
    EXPECT_FLOAT_EQ(t.base_radius, 640.0f);
    EXPECT_FLOAT_EQ(t.top, 520.0f);
    EXPECT_FLOAT_EQ(t.anvil_radius, 800.0f);
    EXPECT_FLOAT_EQ(t.anvil_depth, 0.2f * (520.0f - 225.0f));
    EXPECT_EQ(t.fade, 1.0f);

    // Half way through a step: drift, and a cell absent from the next step fades; without a
    // next step received it stays.
    Cell moving = cell(2, 0, 0, 0);
    // Velocity is in quarters of a metre per second. A step lasts 1920 ticks or 30 s, so tick 960
    // is 15 s in and the cell has moved 30 m.
    moving.vx = 8;  // 2 m/s
    // The null twin together with true means that the next step has arrived without this cell,
    // which is what starts the fade. With false the null says nothing about the cell's future, so
    // the fade stays 1.
    const FarTower half = *far_tower_from_cell(moving, nullptr, true, 960);
    EXPECT_DOUBLE_EQ(half.x, 2.0 * 15.0);
    EXPECT_FLOAT_EQ(half.fade, 0.5f);
    EXPECT_EQ(far_tower_from_cell(moving, nullptr, false, 960)->fade, 1.0f);
    // A twin that turns kind 2: radius and maturity blend, the tower fades, its shaft does not.
    Cell twin = cell(1, 0, 0, 2);
    // The twin's radius is 1600 m, so half way the blend is (800 + 1600) / 2 = 1200 m for tower
    // and shaft alike.
    twin.radius = 100;
    const FarTower fading = *far_tower_from_cell(cell(1, 0, 0, 1), &twin, true, 960);
    EXPECT_FLOAT_EQ(fading.base_radius, 0.8f * 1200.0f);
    EXPECT_FLOAT_EQ(fading.fade, 0.5f);
    EXPECT_FLOAT_EQ(fading.top, 520.0f) << "the top is not blended towards a kind 2 twin";
    // The last two arguments are the camera's x and z. The shaft keeps a kind 2 cell at half
    // weight, so the mean weight here is (1 + 0.5) / 2 = 0.75 and the amount 30.
    const auto shaft = far_shaft_from_cell(cell(1, 5000, 0, 1), &twin, true, 960, 0.0, 0.0);
    ASSERT_TRUE(shaft);
    EXPECT_FLOAT_EQ(shaft->radius, 1200.0f);
    EXPECT_FLOAT_EQ(shaft->amount, 40.0f * 0.75f) << "full proximity, weight half way to 0.5, no fade";

    // A shaft 300 m off with radius 400 m gives nothing; from 1000 m past its edge it is full.
    Cell small = cell(3, 300, 0, 0);
    // Proximity is measured from the shaft's edge at 400 m, not its centre: 300 m lies inside and
    // gives nothing, 1400 m is 1000 m past the edge and gives 40, and 900 m is 500 m past it and
    // gives half.
    small.radius = 25;
    EXPECT_FALSE(far_shaft_from_cell(small, nullptr, false, 0, 0.0, 0.0));
    small.x = 1400;
    EXPECT_FLOAT_EQ(far_shaft_from_cell(small, nullptr, false, 0, 0.0, 0.0)->amount, 40.0f);
    small.x = 900;
    EXPECT_FLOAT_EQ(far_shaft_from_cell(small, nullptr, false, 0, 0.0, 0.0)->amount, 20.0f);
}

TEST(FarTowers, TheNearestAreKeptFarthestFirst) {
    game::mirror::WeatherView view;
    game::mirror::ReceivedStorms list;
    list.step = 2;
    list.storms = {cell(1, 5000, 0, 0), cell(2, 2000, 0, 0), cell(3, 9000, 0, 0)};
    view.storms.push_back(list);
    FarTowers out;
    // The tick selects the frame, here the very start of step 2, and the last argument caps how
    // many are kept. The 9 km cell drops out although it came last in the list.
    choose_far(out, view, 2 * 1920, 0.0, 0.0, 2);
    ASSERT_EQ(out.tower_count, 2u);
    EXPECT_EQ(out.towers[0].id, 1u) << "the 5 km tower first";
    EXPECT_EQ(out.towers[1].id, 2u);
    EXPECT_EQ(out.towers[2], FarTower{}) << "the rest zero";
    // The same output is reused from call to call, so these checks also show that counts from an
    // earlier choice do not survive.
    choose_far(out, view, 2 * 1920, 0.0, 0.0, 0);
    EXPECT_EQ(out.tower_count, 0u);
    EXPECT_EQ(out.shaft_count, 0u);
    choose_far(out, view, 5 * 1920, 0.0, 0.0, 12);
    EXPECT_EQ(out.tower_count, 0u) << "no frame for the step";

    // 40 qualifying cells: only the first 32 compete, though the last 8 are the nearest.
    list.storms.clear();
    // Ids 0 to 31 stand at 10000 to 13100 m and ids 32 to 39 at just over 1 km. The cut to 32
    // follows list order and comes before the sort by distance, so the sixteen kept are ids 0 to
    // 15, with 15 at the front as the farthest.
    for (std::uint16_t i = 0; i < 40; ++i) list.storms.push_back(cell(i, i < 32 ? 10000 + i * 100 : 1000 + i, 0, 0));
    // The view holds its own copy of the list, so the edited one has to be put in again.
    view.storms = {list};
    choose_far(out, view, 2 * 1920, 0.0, 0.0, 100);
    EXPECT_EQ(out.tower_count, 16u) << "never more than 16";
    EXPECT_EQ(out.shaft_count, 16u);
    EXPECT_EQ(out.towers[15].id, 0u) << "the nearest of the first 32";
    EXPECT_EQ(out.towers[0].id, 15u);
}

TEST(FarTowers, FlashesAreTheSameEverywhereAndFadeIn0point4s) {
    const Cell storm = cell(7, 0, 0, 1 | 4);
    const auto a = flash_times(storm, 3);
    EXPECT_EQ(a, flash_times(storm, 3)) << "the same window, the same flashes";
    EXPECT_NE(a, flash_times(storm, 4));
    EXPECT_LE(a.size(), 16u);
    // Times are seconds from the start of a 10 s window, strictly ascending.
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_LT(a[i], 10.0f);
        if (i > 0) {
            EXPECT_GT(a[i], a[i - 1]);
        }
    }
    EXPECT_TRUE(flash_times(cell(7, 0, 0, 1), 3).empty()) << "no lightning bit";
    EXPECT_TRUE(flash_times(cell(7, 0, 0, 0 | 4), 3).empty()) << "not mature";
    // About 6 flashes a minute at full strength.
    std::size_t n = 0;
    // 600 windows of 10 s make 100 minutes, hence the division by 100; the tolerance accepts 540
    // to 660 flashes.
    for (std::uint64_t w = 0; w < 600; ++w) n += flash_times(storm, w).size();
    EXPECT_NEAR(static_cast<double>(n) / 100.0, 6.0, 0.6);
    // The glow: full at a flash, (1 - age / 0.4)^2 after, none from 0.4 s.
    ASSERT_FALSE(a.empty());
    // Window 3 begins at 30 s, so adding the offset gives the absolute time the glow expects. At
    // 0.2 s the flash is half spent and (1 - 0.5)^2 = 0.25; another flash within that gap could
    // change the value, so altering how times are drawn can upset this check.
    const double at = 30.0 + a[0];
    EXPECT_NEAR(tower_flash_glow(storm, at), 1.0f, 1e-4f);
    EXPECT_NEAR(tower_flash_glow(storm, at + 0.2), 0.25f, 1e-3f);
    EXPECT_EQ(tower_flash_glow(cell(7, 0, 0, 1), at), 0.0f);
}

TEST(FarTowers, TheCoverMaskAndTheFarLight) {
    std::vector<std::uint8_t> bytes(64 * 64 * 4, 0);
    bytes[0] = 1;
    bytes[4] = 2;
    bytes[8] = 3;
    bytes[12] = 4;
    bytes[16] = 5;
    bytes[1] = 99;  // not the cover byte
    // Only the first byte of each 4-byte texel is kept, four texels to a word with the lowest byte
    // first. The 4096 texels thus fill 1024 words.
    const auto mask = pack_field_mask(bytes);
    EXPECT_EQ(mask[0], 0x04030201u);
    EXPECT_EQ(mask[1], 5u);
    // 18 bytes end inside texel 4, whose cover byte at 16 is still read; texels 5 to 7 of the same
    // word lie beyond the span.
    EXPECT_EQ(pack_field_mask(std::span<const std::uint8_t>(bytes.data(), 18))[1], 5u) << "past the end reads 0";

    FarTowers towers;
    towers.tower_count = 3;
    // The last three values are fade, glow and id. Towers compete by glow over squared distance,
    // while the intensity uses the glow alone.
    towers.towers[0] = FarTower{4000.0, 0.0, 0, 0, 0, 0, 0, 0, 1.0f, 0.5f, 1};
    towers.towers[1] = FarTower{9000.0, 0.0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 2};  // 9 km: never
    towers.towers[2] = FarTower{-2000.0, 0.0, 0, 0, 0, 0, 0, 0, 1.0f, 0.125f, 3};
    const glm::vec3 camera{0.0f, 200.0f, 0.0f};
    const auto light = lightning::far_storm_light(towers, camera);
    ASSERT_TRUE(light);
    // 0.5 / 16e6 against 0.125 / 4e6: equal, so the later tower wins.
    EXPECT_EQ(light->position, glm::vec3(-2000.0f, 200.0f, 0.0f));
    EXPECT_FLOAT_EQ(light->intensity, 0.125f * 2.0e6f);
    towers.tower_count = 2;
    EXPECT_EQ(lightning::far_storm_light(towers, camera)->position.x, 4000.0f);
    // Only the 9 km tower still glows, at full strength, so an empty result here proves the range
    // limit rather than a lost comparison.
    towers.towers[0].glow = 0.0f;
    EXPECT_FALSE(lightning::far_storm_light(towers, camera));
}

TEST(FarTowers, TheSwitchesAndTheSystem) {
    {
        engine::App app;
        visuals::FeatureSwitches off;
        // The resources are checked without any update, so the plugin decides what to create while
        // it is being added. The switches therefore go in first.
        off.set(visuals::Feature::StormTowers, false);
        app.insert_resource(off);
        app.add_plugin(WeatherPlugin{});
        EXPECT_TRUE(app.world().has_resource<Weather>());
        EXPECT_FALSE(app.world().has_resource<FarTowers>());
        EXPECT_FALSE(app.world().has_resource<FarQuality>());
    }
    engine::App app;
    app.add_plugin(engine::TimePlugin{});
    // The first value caps the towers kept and the second is the downscale, which the system
    // copies into its result.
    app.insert_resource(FarQuality{1, 8});
    app.add_plugin(WeatherPlugin{});
    EXPECT_EQ(app.world().resource<FarQuality>(), (FarQuality{1, 8})) << "a quality inserted first stays";
    // The viewer stands at the default transform, from which the distances are taken; the 6 km
    // cell therefore wins the single place.
    app.world().spawn(visuals::ChunkViewer{}, visuals::Transform{});
    game::mirror::ReceivedStorms list;
    list.storms = {cell(4, 6000, 0, 1), cell(5, 7000, 0, 1)};
    app.world().resource_mut<game::mirror::WeatherView>().storms.push_back(list);
    app.update();
    const auto& far = app.world().resource<FarTowers>();
    EXPECT_EQ(far.tower_count, 1u);
    EXPECT_EQ(far.towers[0].id, 4u);
    EXPECT_EQ(far.downscale, 8u);
    EXPECT_FALSE(far.field_present);
}

template <class T>
T read(const std::array<std::uint8_t, FAR_RECORD_BYTES>& r, std::size_t at) {
    // Copying the bytes avoids alignment and aliasing trouble in a plain byte array. T must be
    // trivially copyable, and the caller must keep at + sizeof(T) within the record, as nothing
    // checks it.
    T v;
    std::memcpy(&v, r.data() + at, sizeof v);
    return v;
}
glm::vec4 vec_at(const std::array<std::uint8_t, FAR_RECORD_BYTES>& r, std::size_t at) { return read<glm::vec4>(r, at); }

TEST(FarDrawing, TheRecordOfAView) {
    FarTowers t;
    // A camera a million metres out: the towers arrive at their exact offsets.
    const glm::dvec3 eye{1'000'000.3, 150.0, -2'000'000.7};
    for (std::uint32_t i = 0; i < 3; ++i) {
        FarTower& w = t.towers[i];
        w.x = eye.x + 10'000.25 + i;
        w.z = eye.z - 5'000.5;
        w.anvil_x = w.x + 300.0;
        w.anvil_z = w.z;
        w.base_radius = 640.0f;
        w.top = 1800.0f;
        w.anvil_radius = 800.0f;
        w.anvil_depth = 315.0f;
        w.fade = 0.5f;
        w.glow = 0.25f;
        w.id = static_cast<std::uint16_t>(65 + i);
    }
    t.towers[3].top = 999.0f;  // past the count: not written
    t.tower_count = 3;
    t.shafts[0] = {eye.x - 7'000.0, eye.z + 1.5, 400.0f, 20.0f, 9};
    t.shaft_count = 1;
    t.field_origin = {999'000.0f, -2'016'000.0f};
    t.field_present = true;
    t.field_mask[0] = 0x04030201u;
    t.field_mask[1023] = 0xFF000000u;
    t.clock = 12.5f;
    FarLight light{{0.0f, 0.6f, -0.8f, 0.0f}, {1000.0f, 900.0f, 800.0f, 0.0f}, {10.0f, 20.0f, 30.0f, 1.0f}, 0.203125f};
    FarView view;
    view.projection = glm::mat4(2.0f);
    view.camera = eye;
    view.exposure = 0.5f;
    const auto r = far_view_record(t, light, view);
    // The layout adds up as 144 bytes of header, 16 towers of 48 bytes up to 912, 16 shafts of 16
    // bytes up to 1168, the field vector up to 1184, then 1024 mask words. Moving any part shifts
    // the offsets read below.
    static_assert(sizeof(r) == 5280);
    EXPECT_EQ(read<glm::mat4>(r, 0), glm::mat4(2.0f)) << "no rotation: the projection";
    EXPECT_EQ(vec_at(r, 64), glm::vec4(float(eye.x), 150.0f, float(eye.z), 12.5f));
    EXPECT_EQ(vec_at(r, 80), glm::vec4(0.0f, 0.6f, -0.8f, 0.203125f)) << "the key light and the clouds' rain streak";
    const glm::vec4 key = vec_at(r, 96);
    EXPECT_FLOAT_EQ(key.x, 0.5f * 0.9f / 3.14159265f * 1000.0f);
    EXPECT_FLOAT_EQ(key.w, 1500.0f);
    EXPECT_EQ(vec_at(r, 112), glm::vec4(9.0f, 18.0f, 27.0f, 0.0f)) << "exposure x (a + a) x 0.9";
    EXPECT_EQ(read<glm::uvec4>(r, 128), glm::uvec4(3, 1, 0, 0));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::size_t at = 144 + 48 * i;
        EXPECT_EQ(vec_at(r, at), glm::vec4(10'000.25f + float(i), -5'000.5f, 640.0f, 1800.0f)) << i;
        EXPECT_EQ(vec_at(r, at + 16), glm::vec4(10'300.25f + float(i), -5'000.5f, 800.0f, 315.0f)) << i;
        // The id is wrapped at 64 before scaling, so ids 65, 66 and 67 give 17, 34 and 51.
        EXPECT_EQ(vec_at(r, at + 32), glm::vec4(0.5f, float((65 + i) % 64) * 17.0f, 0.25f, 0.0f)) << i;
    }
    // Byte 300 is the top of slot 3, where the stray 999 would appear if the count were ignored.
    EXPECT_EQ(vec_at(r, 144 + 48 * 3 + 12), glm::vec4(0.0f)) << "slots past the count stay zero";
    EXPECT_EQ(vec_at(r, 912), glm::vec4(-7000.0f, 1.5f, 400.0f, 20.0f));
    EXPECT_EQ(vec_at(r, 928), glm::vec4(0.0f));
    const glm::vec4 field = vec_at(r, 1168);
    EXPECT_FLOAT_EQ(field.x, float(999'000.0 - eye.x));
    EXPECT_FLOAT_EQ(field.y, float(-2'016'000.0 - eye.z));
    EXPECT_EQ(glm::vec2(field.z, field.w), glm::vec2(0.002f, 1.0f));
    EXPECT_EQ(read<std::uint32_t>(r, 1184), 0x04030201u);
    EXPECT_EQ(read<std::uint32_t>(r, 5276), 0xFF000000u);

    // A rotated camera: world minus camera to clip through the inverse of its rotation.
    view.projection = glm::mat4(1.0f);
    view.rotation = glm::mat3_cast(glm::angleAxis(0.7f, glm::vec3(0.0f, 1.0f, 0.0f)));
    const glm::mat4 m = read<glm::mat4>(far_view_record(t, light, view), 0);
    const glm::vec3 ahead = view.rotation * glm::vec3(0.0f, 0.0f, -5.0f);
    const glm::vec4 clip = m * glm::vec4(ahead, 1.0f);
    EXPECT_NEAR(clip.x, 0.0f, 1e-5f);
    EXPECT_NEAR(clip.z, -5.0f, 1e-5f);
}

TEST(FarDrawing, TextureSizeKeysAndWhenNothingIsDrawn) {
    EXPECT_EQ(far_texture_size(1920, 1080, 4), glm::uvec2(480, 270));
    EXPECT_EQ(far_texture_size(1920, 1080, 0), glm::uvec2(1920, 1080)) << "0 counts as 1";
    EXPECT_EQ(far_texture_size(3, 3, 4), glm::uvec2(1, 1));
    // Sizes round up, so 1921 / 8 gives 241, and neither side falls below 1 texel.
    EXPECT_EQ(far_texture_size(1921, 1079, 8), glm::uvec2(241, 135));
    EXPECT_EQ(far_texture_size(0, 0, 4), glm::uvec2(1, 1));

    // The key is finite, about -2.55e38. The exact bits are compared because the order against
    // other extreme keys is what matters: below 200 m one constant sorts first, from 200 m the
    // largest finite float sorts late, and infinity comes after even that.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(far_composite_key(150.0f)), 0xFF3FFFFFu);
    EXPECT_LT(far_composite_key(150.0f), -1.7014117e38f) << "before the clouds' composite under their base";
    EXPECT_EQ(far_composite_key(199.99f), far_composite_key(-50.0f));
    EXPECT_EQ(far_composite_key(200.0f), std::numeric_limits<float>::max());
    EXPECT_EQ(far_composite_key(224.9f), std::numeric_limits<float>::max());
    EXPECT_EQ(far_composite_key(230.0f), std::numeric_limits<float>::infinity());

    FarTowers none;
    // Only a direction is set, with no colour, and that already counts as light; a default light
    // makes the drawing empty even when a shaft exists.
    const FarLight lit{{0.0f, 1.0f, 0.0f, 0.0f}, {}, {}, 0.0f};
    EXPECT_TRUE(far_empty(none, lit)) << "no towers, no shafts, no cover";
    FarTowers cover_only;
    cover_only.field_present = true;
    EXPECT_FALSE(far_empty(cover_only, lit)) << "the cover band alone still draws";
    FarTowers one;
    one.shaft_count = 1;
    EXPECT_FALSE(far_empty(one, lit));
    EXPECT_TRUE(far_empty(one, FarLight{})) << "before the clouds' first light";
}

}  // namespace
}  // namespace client::weather::far::weather_far_test
