// The weather plugin's assembly under the feature switches, and lightning: the channel of a
// strike, its ribbon, the flash slots and lights, the bolts' fade and cap, and the stun flash.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "client/render/draw.hpp"
#include "client/sound/plugin.hpp"
#include "client/tests/sound_source_fixture.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/lightning.hpp"
#include "client/weather/sound.hpp"
#include "client/weather/weather.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::weather::lightning::weather_lightning_test {
namespace {

using game::mirror::StrikeSeen;
// Strikes built with this value have no column top to stand on: the tests below expect their
// ground point at y 62 and their crown at y 200.
constexpr std::int16_t NO_TOP = game::mirror::STRIKE_NO_HEIGHT;

// Builds the plugin twice, with the Weather feature off and with no switches inserted, which
// counts as on. Resources are checked straight after add_plugin, so building alone must decide
// what exists. The lights need one update before they can be queried.
TEST(WeatherAssembly, TheSwitchesDecideWhatExists) {
    {
        engine::App app;
        visuals::FeatureSwitches off;
        // The switches go into the app before the plugin is added, because the checks run without
        // a frame in which a later change could be picked up.
        off.set(visuals::Feature::Weather, false);
        app.insert_resource(off);
        app.add_plugin(WeatherPlugin{});
        const auto& w = app.world();
        EXPECT_FALSE(w.has_resource<Weather>());
        EXPECT_FALSE(w.has_resource<Lightning>());
        EXPECT_FALSE(w.has_resource<sound::RainBeds>());
        EXPECT_FALSE(w.has_resource<sound::Thunder>());
        EXPECT_FALSE(w.has_resource<engine::Messages<StrikeSeen>>());
    }
    engine::App app;
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(WeatherPlugin{});
    auto& w = app.world();
    EXPECT_TRUE(w.has_resource<Weather>());
    EXPECT_TRUE(w.has_resource<Lightning>());
    EXPECT_TRUE(w.has_resource<sound::RainBeds>());
    // The capacity is already there before the first frame, so the queue is reserved when the
    // plugin is built.
    EXPECT_EQ(w.resource<sound::Thunder>().queue.capacity(), sound::THUNDER_QUEUE);
    EXPECT_TRUE(w.has_resource<engine::Messages<StrikeSeen>>());
    app.update();
    std::vector<std::uint32_t> lights;
    w.query<const FlashLight, const visuals::PointLightC, const visuals::Visibility>().each(
        [&](const FlashLight& f, const visuals::PointLightC& p, const visuals::Visibility& v) {
            // With no strike sent, the lights already exist but are dark and hidden. A flash
            // therefore lights an existing entity, found by its index.
            lights.push_back(f.index);
            EXPECT_EQ(p.light.range, 8000.0f);
            EXPECT_EQ(p.light.intensity, 0.0f);
            EXPECT_FALSE(p.light.shadows.has_value());
            EXPECT_FALSE(v.visible);
        });
    // The order in which a query visits entities is no part of the check, so the indices are
    // sorted first.
    std::sort(lights.begin(), lights.end());
    EXPECT_EQ(lights, (std::vector<std::uint32_t>{0, 1, 2}));
}

// Pins the channel to exact numbers, so a change to the seed, the order of random draws or the
// subdivision shows up here. The fields of a strike are x, z, column top, cell and tick.
TEST(Lightning, TheChannelOfAStrike) {
    // Seed 0: the crown's jitter from SplitMix64's first two values (0xE220A8397B1DCDAF, ...).
    const auto c = strike_channel(StrikeSeen{0, 0, NO_TOP, 0, 0});
    ASSERT_EQ(c.size(), CHANNEL_POINTS);
    // Worked through: 0xE220A8397B1DCDAF as a fraction of 2^64 is about 0.8833, which maps to
    // 0.7666 in the range -1 to 1. Times 20.7, which is 0.15 of the 138 m height, that is 15.869;
    // adding the column centre 0.5 gives 16.369.
    EXPECT_NEAR(c.front().x, 16.36907f, 1e-3f);
    EXPECT_EQ(c.front().y, 200.0f);
    EXPECT_NEAR(c.front().z, -2.33474f, 1e-3f);
    EXPECT_EQ(c.back(), glm::vec3(0.5f, 62.0f, 0.5f)) << "the last point is the ground point exactly";
    // The first midpoint of the first round (values 3, 4, 5) lands at point 32 of 64.
    EXPECT_NEAR(c[32].x, -24.46372f, 2e-3f);
    // The straight midpoint between crown and ground would lie at y 131, so the displacement moves
    // points vertically as well as sideways.
    EXPECT_NEAR(c[32].y, 140.81353f, 2e-3f);
    EXPECT_NEAR(c[32].z, -28.26414f, 2e-3f);

    // A column with a top: from ground 501 up to 541; seed from the column and the tick only.
    const StrikeSeen high{-7, 12345, 500, 3, 99};
    const auto h = strike_channel(high);
    EXPECT_NEAR(h.front().x, -11.49831f, 1e-3f);
    EXPECT_EQ(h.front().y, 541.0f);
    // The tolerance is wider here because single precision near 12345 has steps of about 0.001.
    EXPECT_NEAR(h.front().z, 12347.62828f, 2e-3f);
    EXPECT_EQ(h.back(), glm::vec3(-6.5f, 501.0f, 12345.5f));
    EXPECT_EQ(h, strike_channel(StrikeSeen{-7, 12345, 500, 999, 99})) << "the cell does not enter the seed";
    // One tick later in the same column gives another channel.
    EXPECT_NE(h, strike_channel(StrikeSeen{-7, 12345, 500, 3, 100}));
}

// Each of the 65 channel points becomes two vertices, one on either side of the line, and each
// vertex is a position and a normal of 12 bytes each. Positions are relative to the origin passed
// in, here the ground point.
TEST(Lightning, TheRibbonFacesTheCamera) {
    const auto c = strike_channel(StrikeSeen{0, 0, NO_TOP, 0, 0});
    const glm::vec3 origin = c.back();
    // Level with the ground point and 299.5 m away along x, so the expected normal and width there
    // are easy to work out by hand.
    const glm::vec3 camera{300.0f, 62.0f, 0.5f};
    const renderer::MeshData m = build_bolt_channels(c, camera, origin);
    ASSERT_EQ(m.layout.stride, 24u);
    ASSERT_EQ(m.vertices.size(), 130u * 24u);
    // 64 segments of two triangles make 384 indices. The highest vertex is 129, which fits 16
    // bits.
    ASSERT_EQ(m.short_indices.size(), 384u);
    EXPECT_TRUE(m.indices.empty());
    EXPECT_EQ(std::vector<std::uint16_t>(m.short_indices.begin(), m.short_indices.begin() + 12),
              (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}));
    const auto vertex = [&](std::size_t i) {
        std::array<glm::vec3, 2> v;
        std::memcpy(&v, m.vertices.data() + i * 24, 24);
        return v;
    };
    // The ground point: the two vertices straddle the origin, half width 0.5 * 0.002 * 299.5.
    const auto [a, na] = vertex(128);
    const auto [b, nb] = vertex(129);
    // The two positions cancel out only because they are relative to the origin and equally far
    // from the channel point.
    EXPECT_NEAR(glm::length(a + b), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::length(b - a), 2.0f * 0.2995f, 1e-4f);
    EXPECT_NEAR(na.x, 1.0f, 1e-5f) << "the normal looks at the camera";
    EXPECT_EQ(na, nb);

    // A camera on a channel point: normal straight up, half width 0.125 m.
    const renderer::MeshData on = build_bolt_channels(c, c[10], origin);
    std::array<glm::vec3, 4> v;
    // Vertices 20 and 21 belong to point 10. Copied as four vectors, v[0] and v[2] are their
    // positions, v[1] and v[3] their normals.
    std::memcpy(&v, on.vertices.data() + 20 * 24, 48);
    EXPECT_EQ(v[1], glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_NEAR(glm::length(v[2] - v[0]), 0.25f, 1e-4f);
}

// Tests the timing rules as plain functions with times passed in, without an app. An inactive slot
// is taken first, then the one that started earliest, and a tie goes to the lower index.
TEST(Lightning, SlotsFadesAndTheStunFlash) {
    std::array<FlashSlot, 2> slots{};
    EXPECT_EQ(choose_slot(slots), 0u);
    slots[0] = {true, 1.0, {}, 0};
    EXPECT_EQ(choose_slot(slots), 1u);
    slots[1] = {true, 1.2, {}, 0};
    EXPECT_EQ(choose_slot(slots), 0u) << "the older one";
    slots[0].started = 1.3;
    EXPECT_EQ(choose_slot(slots), 1u);
    slots[1].started = 1.3;
    EXPECT_EQ(choose_slot(slots), 0u) << "started together: slot 0";

    const FlashSlot s{true, 10.0, {}, 0};
    EXPECT_FLOAT_EQ(*slot_factor(s, 10.0), 1.0f);
    // Single precision near 1.5e7 has steps of 1, hence the tolerance.
    EXPECT_NEAR(*slot_factor(s, 10.25) * SLOT_INTENSITY, 1.5e7f, 1.0f);
    // The end is exclusive: at exactly 0.5 s the slot is already out.
    EXPECT_FALSE(slot_factor(s, 10.5).has_value());
    EXPECT_FALSE(slot_factor(s, 9.9).has_value()) << "a slot from the future is out";
    EXPECT_FALSE(slot_factor(FlashSlot{}, 0.0).has_value());

    EXPECT_FLOAT_EQ(*bolt_alpha(0.0), 1.0f);
    EXPECT_NEAR(*bolt_alpha(0.1), 0.5f, 1e-6f);
    EXPECT_NEAR(*bolt_alpha(0.2), 0.0f, 1e-6f) << "the 0.2 s of single precision lies just past 0.2";
    EXPECT_FALSE(bolt_alpha(0.2000001).has_value());

    EXPECT_EQ(white_flash_alpha(0.1), 1.0f);
    EXPECT_NEAR(white_flash_alpha(0.35), 0.36f, 1e-5f);
    // After its end the white flash gives 0 rather than an empty value, unlike bolt_alpha.
    EXPECT_EQ(white_flash_alpha(0.6500001), 0.0f);

    // Stun 0, 3, 5, 4, 3, 6: new flashes at 3, 5 and 6; dips of 0.8 and 0.6 between.
    Lightning l;
    // A rise sets a new peak, and the dip is the present stun over that peak: after 5, a stun of 4
    // gives 4/5 = 0.8 and 3 gives 3/5 = 0.6. The 6 is above the 3 seen last, so it starts again at
    // 1. A stun of 0 with no peak must give 0, not a division by zero.
    const std::uint8_t stuns[] = {0, 3, 5, 4, 3, 6};
    const bool starts[] = {false, true, true, false, false, true};
    const float dips[] = {0.0f, 1.0f, 1.0f, 0.8f, 0.6f, 1.0f};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(stun_rise(l, stuns[i], static_cast<double>(i)), starts[i]) << i;
        EXPECT_FLOAT_EQ(dip_factor(l), dips[i]) << i;
    }
    EXPECT_EQ(l.stun_peak, 6u);
    // The flash keeps the time of the latest rise, here step 5.
    EXPECT_EQ(*l.stun_flash, 5.0);
    // No stun value at all is not a rise, and it resets the last seen value to 0.
    EXPECT_FALSE(stun_rise(l, std::nullopt, 6.0));
    EXPECT_EQ(l.stun_seen, 0u);
    glm::vec3 at{0.0f, 10.0f, 0.0f};
    glm::quat q{1.0f, 0.0f, 0.0f, 0.0f};
    apply_dip(at, q, 0.5f);
    // A full dip lowers the camera by 0.5 m, so a factor of 0.5 takes 0.25 m off the height of 10.
    EXPECT_FLOAT_EQ(at.y, 9.75f);
    EXPECT_NEAR(glm::roll(q), 0.06f, 1e-5f);
}

// The weather plugin over a renderer's asset stores, with a stepped clock and a camera.
struct StormWorld {
    // The app comes first because w is bound to its world. The world also keeps a pointer to
    // assets, so a StormWorld has to stay where it was built.
    engine::App app;
    engine::World& w = app.world();
    renderer::RenderAssets assets;
    // Shared with the closure in the Clock resource, so step() moves the app's time by changing
    // this one instant and no test waits for real time.
    std::shared_ptr<engine::Instant> clock = std::make_shared<engine::Instant>(std::chrono::steady_clock::now());
    engine::Entity camera;
    StormWorld() {
        w.insert_resource(engine::Clock{[c = clock] { return *c; }});
        app.add_plugin(engine::TimePlugin{});
        w.insert_resource(render::MeshAssets{&assets});
        app.add_plugin(WeatherPlugin{});
        const auto fallback = renderer::lit::FallbackImages::add_to(assets);
        w.resource_mut<BoltMaterials>().prototype = renderer::lit::to_material(bolt_material(), fallback);
        camera = w.spawn(visuals::ChunkViewer{}, visuals::Transform{});
        // The camera placed afresh each frame, as the game's follow camera does.
        app.add_systems(engine::PostUpdate, engine::system("test::place_camera", [](engine::World& w) {
                                                w.query<visuals::Transform>().with<visuals::ChunkViewer>().each(
                                                    [](visuals::Transform& t) {
                                                        // The dip is applied to the transform in place.
                                                        // Without this reset before it, the offsets would
                                                        // add up from frame to frame.
                                                        t = visuals::Transform{};
                                                        t.translation = {100.0f, 70.0f, 0.0f};
                                                    });
                                            }).before("client::weather::stun_camera_dip"));
    }
    // Frames of at most 50 ms, below the clock's cap on a frame.
    void step(double s) {
        // The loop body comes first, so step(0.0) still runs one frame. The small limit at the end
        // keeps a rounding remainder from adding another: 0.1 s is two frames, 0.35 s is seven.
        do {
            const double d = std::min(s, 0.05);
            *clock += std::chrono::duration_cast<engine::Instant::duration>(std::chrono::duration<double>(d));
            app.update();
            s -= d;
        } while (s > 1e-9);
    }
    std::size_t bolts() {
        std::size_t n = 0;
        w.query<const Bolt>().each([&](const Bolt&) { ++n; });
        return n;
    }
    std::vector<std::pair<std::uint32_t, float>> lit() {
        std::vector<std::pair<std::uint32_t, float>> out;
        w.query<const FlashLight, const visuals::PointLightC, const visuals::Visibility>().each(
            [&](const FlashLight& f, const visuals::PointLightC& p, const visuals::Visibility& v) {
                // Hidden lights are left out, so an empty result means that no flash is showing.
                if (v.visible) out.emplace_back(f.index, p.light.intensity);
            });
        return out;
    }
};

// Follows one strike from message to bolt, flash and clean-up, then a flood of strikes, then a
// strike with no camera. The steps build on each other: the flood relies on the material that the
// first bolt gave back.
TEST(Lightning, StrikesBecomeBoltsAndFlashesThatGo) {
    StormWorld s;
    s.step(0.0);
    s.w.send(StrikeSeen{0, 0, NO_TOP, 7, 0});
    s.step(0.01);
    ASSERT_EQ(s.bolts(), 1u);
    const auto& l = s.w.resource<Lightning>();
    EXPECT_TRUE(l.slots[0].active);
    // The flash sits 50 m above the ground point at y 62.
    EXPECT_EQ(l.slots[0].position, glm::vec3(0.5f, 112.0f, 0.5f));
    EXPECT_EQ(l.slots[0].cell, 7u);
    s.w.query<const Bolt, const render::MeshDraw, const visuals::Transform>().each(
        [&](const Bolt&, const render::MeshDraw& d, const visuals::Transform& t) {
            // The mesh is built relative to the ground point, so the transform has to carry the
            // place in the world.
            EXPECT_EQ(t.translation, glm::vec3(0.5f, 62.0f, 0.5f));
            EXPECT_EQ(s.assets.mesh(d.mesh)->value.short_indices.size(), 384u);
            EXPECT_EQ(s.assets.material(d.material)->phase, renderer::Phase::Transparent);
        });
    ASSERT_EQ(s.lit().size(), 1u);
    EXPECT_EQ(s.lit()[0].first, 0u);

    s.step(0.1);
    s.w.query<const render::MeshDraw>().with<Bolt>().each([&](const render::MeshDraw& d) {
        float alpha = 0.0f;
        // The fourth float of the uniforms holds the alpha. The fade is written into the material,
        // so bolts of different ages cannot share one.
        std::memcpy(&alpha, s.assets.material(d.material)->uniforms.data() + 12, 4);
        EXPECT_NEAR(alpha, 0.5f, 1e-3f) << "half way through its 0.2 s";
    });
    s.step(0.15);
    EXPECT_EQ(s.bolts(), 0u) << "gone after 0.2 s";
    EXPECT_EQ(s.w.resource<BoltMaterials>().free.size(), 1u) << "its material waits for the next bolt";
    // The slot is now about 0.55 s old.
    s.step(0.3);
    EXPECT_TRUE(s.lit().empty()) << "the slot is out after 0.5 s";
    EXPECT_FALSE(s.w.resource<Lightning>().slots[0].active);

    // A flood: 33 strikes in one frame spawn 16 bolts. Started together, the slots tie and
    // slot 0 takes every strike after the second.
    for (std::int32_t i = 0; i < 33; ++i) s.w.send(StrikeSeen{i * 10, 0, NO_TOP, static_cast<std::uint16_t>(i), 0});
    s.step(0.01);
    EXPECT_EQ(s.bolts(), BOLTS_PER_FRAME);
    // 33 strikes less the 16 spawned; the single strike before skipped none.
    EXPECT_EQ(s.w.resource<Lightning>().bolts_skipped, 17u);
    EXPECT_TRUE(s.w.resource<BoltMaterials>().free.empty()) << "the free material was reused";
    const auto& slots = s.w.resource<Lightning>().slots;
    // Strikes beyond the bolt cap still take a slot. Strike 0 takes slot 0, strike 1 takes slot 1,
    // and strikes 2 to 32 each replace slot 0, so the last cell stays.
    EXPECT_EQ(slots[0].cell, 32u);
    EXPECT_EQ(slots[1].cell, 1u);
    EXPECT_EQ(s.lit().size(), 2u);

    // Without a camera the frame's strikes are dropped.
    s.w.despawn(s.camera);
    // Longer than the 0.2 s of a bolt and the 0.5 s of a slot, so nothing left from the flood can
    // affect the checks below.
    s.step(0.6);
    s.w.send(StrikeSeen{0, 0, NO_TOP, 1, 0});
    s.step(0.01);
    EXPECT_EQ(s.bolts(), 0u);
    EXPECT_FALSE(s.w.resource<Lightning>().slots[0].active);
}

// Runs the stun through the whole plugin: a rise in the own player's state must give the white
// window, one ringing sound and the camera dip in the same frame. A falling stun must then start
// nothing new.
TEST(Lightning, AStunRiseFlashesTheWindowRingsAndDipsTheCamera) {
    StormWorld s;
    s.w.insert_resource(sound_fixture::full_bank());
    s.w.insert_resource(client::sound::SoundRequests{});
    s.w.insert_resource(client::sound::SoundRng::from(7));
    s.w.insert_resource(ui::Overlays{});
    game::protocol::PlayerState state;
    const engine::Entity me = s.w.spawn(game::mirror::OwnPlayer{}, state);
    // A frame with the untouched state comes first, so that the 4 set next is seen as a rise.
    s.step(0.0);
    s.w.get_mut<game::protocol::PlayerState>(me)->stun = 4;
    s.step(0.01);
    const auto flashes = [&] {
        std::vector<float> a;
        s.w.query<const ui_toolkit::BackgroundColor>().with<WhiteFlash>().each(
            [&](const ui_toolkit::BackgroundColor& c) { a.push_back(c.color.a); });
        return a;
    };
    EXPECT_EQ(flashes(), std::vector<float>{1.0f});
    const auto ring = sound_fixture::named(s.w.resource<client::sound::SoundRequests>(), "ringing");
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].gain_db, -6.0f);
    EXPECT_EQ(ring[0].tier, 0u);
    EXPECT_EQ(s.w.resource<Lightning>().ringing_queued, 1u);
    EXPECT_FLOAT_EQ(s.w.get<visuals::Transform>(s.camera)->translation.y, 69.5f) << "the dip at full stun";

    s.w.get_mut<game::protocol::PlayerState>(me)->stun = 2;
    // The flash ages on from the first rise, as a drop from 4 to 2 does not restart it. Seven
    // frames pass, yet the dip is just 0.5 times 0.5 m, since the camera is placed afresh in each.
    s.step(0.35);
    ASSERT_EQ(flashes().size(), 1u);
    EXPECT_NEAR(flashes()[0], 0.36f, 1e-3f);
    EXPECT_FLOAT_EQ(s.w.get<visuals::Transform>(s.camera)->translation.y, 69.75f) << "half the stun, half the dip";
    EXPECT_NEAR(glm::roll(s.w.get<visuals::Transform>(s.camera)->rotation), 0.06f, 1e-5f);
    s.w.resource_mut<ui::Overlays>().kinds.push_back(6);  // photo mode
    // Brings the flash to 0.66 s. The stun is still 2, so the level camera below is due to the
    // overlay alone.
    s.step(0.31);
    EXPECT_TRUE(flashes().empty()) << "despawned from 0.65 s";
    EXPECT_FLOAT_EQ(s.w.get<visuals::Transform>(s.camera)->translation.y, 70.0f) << "no dip in photo mode";
}

}  // namespace
}  // namespace client::weather::lightning::weather_lightning_test
