// The weather's sounds: the shelter over the listener, the rain beds' crossfade and gains, and
// thunder delayed by the speed of sound and dulled by the distance, on a queue of requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "client/sound/plugin.hpp"
#include "client/tests/sound_source_fixture.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/sound.hpp"
#include "client/weather/weather.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::weather::sound::weather_sound_test {
namespace {

using game::mirror::StrikeSeen;
using sound_fixture::full_bank;
using sound_fixture::named;

// The probe is handed in as a function, so each case builds its own column of blocks. Id 0 is air,
// and the answer comes from the first block above the listener that stops the search, up to and
// including 64.
TEST(WeatherSound, TheFirstSolidBlockWithin64DecidesTheShelter) {
    struct Case {
        std::int32_t up;  // blocks above the listener's block; 0 for none
        std::uint16_t id;
        std::uint8_t want;
    };
    const Case cases[] = {
        {0, 0, SHELTER_OPEN},
        {64, voxel_core::blocks::PLANKS, SHELTER_ROOF},
        {65, voxel_core::blocks::PLANKS, SHELTER_OPEN},
        {3, voxel_core::blocks::LEAVES, SHELTER_LEAVES},
        {3, voxel_core::blocks::LEAVES_DRY, SHELTER_LEAVES},
        {3, voxel_core::blocks::TORCH, SHELTER_OPEN},  // not solid: looked through
        {3, 200, SHELTER_ROOF},                        // outside the table
    };
    // The x of -0.5 has to be floored to block -1. Cutting off the fraction would give 0 and probe
    // the neighbouring column.
    const glm::vec3 listener{-0.5f, 10.2f, 3.9f};  // block (-1, 10, 3)
    for (const Case& c : cases) {
        // Each probe is also checked for its column: the search may only move in y. Every height
        // except the case's own reads as air, so a single block decides the result.
        const BlockAt at = [&](voxel_core::BlockPos p) -> std::optional<std::uint16_t> {
            EXPECT_EQ(p.x, -1);
            EXPECT_EQ(p.z, 3);
            return c.up != 0 && p.y == 10 + c.up ? std::optional<std::uint16_t>(c.id) : std::optional<std::uint16_t>(0);
        };
        EXPECT_EQ(shelter_above(at, listener), c.want) << c.up << " " << c.id;
    }
    // Leaves below a roof: the nearer decides; an unloaded column is open sky.
    const BlockAt layered = [](voxel_core::BlockPos p) -> std::optional<std::uint16_t> {
        if (p.y == 12) return voxel_core::blocks::LEAVES;
        if (p.y == 20) return voxel_core::blocks::STONE;
        return 0;
    };
    EXPECT_EQ(shelter_above(layered, listener), SHELTER_LEAVES);
    EXPECT_EQ(shelter_above([](voxel_core::BlockPos) { return std::optional<std::uint16_t>(); }, listener), SHELTER_OPEN);
}

TEST(WeatherSound, RainLevelsAndTheCrossfade) {
    // No rain and a NaN both give a level of exactly 0, which is silence, while the faintest rain
    // starts at the floor: 0.01 and 0.05 both land on -50 + 12 = -38 dB. At the other end the
    // level stops at 1, which 10.1 mm/h already reaches to within 0.001.
    EXPECT_EQ(rain_level_target(0.0f), 0.0f);
    EXPECT_EQ(rain_level_target(std::nanf("")), 0.0f);
    EXPECT_NEAR(20.0f * std::log10(rain_level_target(0.01f)), -38.0f, 1e-4f) << "floored at -50 dB before the +12";
    EXPECT_NEAR(20.0f * std::log10(rain_level_target(0.05f)), -38.0f, 1e-4f);
    EXPECT_NEAR(rain_level_target(16.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(rain_level_target(10.1f), 1.0f, 1e-3f);
    EXPECT_NEAR(20.0f * std::log10(rain_level_target(1.0f)), -20.0f, 1e-4f);

    // Under leaves at full rain, then stepping out: one unit a second each way.
    RainBeds beds;
    // The weights are ordered open, roof, leaves. The crossfade moves them towards the bed named
    // by the shelter, so this starts fully on leaves with the open bed as its goal.
    beds.weights = {0.0f, 0.0f, 1.0f};
    beds.level = 1.0f;
    beds.shelter = SHELTER_OPEN;
    // Ten steps of 0.05 s make half a second, which at one unit a second moves 0.5 of the weight
    // from leaves to open.
    for (int i = 0; i < 10; ++i) crossfade(beds, 1.0f, 0.05f);
    EXPECT_NEAR(beds.weights[0], 0.5f, 1e-5f);
    EXPECT_NEAR(beds.weights[2], 0.5f, 1e-5f);
    const auto half = bed_gains_db(beds);
    // A bed's amplitude is the sine of its weight times a quarter turn, so two half-weighted beds
    // keep the same total power. Weight 0.5 gives sin(45 degrees) = 0.707, or -3.01 dB, and the
    // leaves bed then sits at -5.01 dB. Weight 1 gives 0 dB.
    EXPECT_NEAR(half[0], 20.0f * std::log10(std::sin(0.25f * 3.14159265f)), 1e-3f);
    EXPECT_NEAR(half[2], half[0] - 2.0f, 1e-3f) << "the leaves bed sits 2 dB down";
    EXPECT_EQ(half[1], -std::numeric_limits<float>::infinity()) << "no roof: silent";
    for (int i = 0; i < 10; ++i) crossfade(beds, 1.0f, 0.05f);
    EXPECT_NEAR(beds.weights[0], 1.0f, 1e-5f) << "after 1 s the open bed is full";
    EXPECT_NEAR(bed_gains_db(beds)[0], 0.0f, 1e-5f);

    // An absent wind and a weak one of 4 are both silent, not merely quiet. At 12 the gain is 40
    // log10(0.5) = -12.04 dB. The last case blows along z, so the speed must not be taken from x
    // alone.
    EXPECT_EQ(gust_gain_db(std::nullopt, SHELTER_OPEN), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(gust_gain_db(glm::vec3(4.0f, 0.0f, 0.0f), SHELTER_OPEN), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(gust_gain_db(glm::vec3(12.0f, 0.0f, 0.0f), SHELTER_OPEN), 40.0f * std::log10(0.5f), 1e-4f);
    EXPECT_NEAR(gust_gain_db(glm::vec3(0.0f, 0.0f, 30.0f), SHELTER_ROOF), -4.0f, 1e-5f);
}

TEST(WeatherSound, ThunderGainAndCutoffOverTheDistance) {
    struct Case {
        float distance, gain_db, cutoff_hz;
    };
    // The gain follows -10 - 20 log10(distance / 1000): 3430 m gives -10 - 10.706 = -20.706 dB. It
    // stops rising below 300 m, where the formula gives 0.458, so 250, 30 and 0 share that value.
    // The cutoff has no such limit and keeps opening up to 20000 Hz at distance 0.
    const Case cases[] = {
        {3430.0f, -20.706f, 726.3f}, {1000.0f, -10.0f, 1437.4f}, {25000.0f, -37.959f, 446.9f},
        {250.0f, 0.458f, 3537.8f},   {30.0f, 0.458f, 12810.7f},  {0.0f, 0.458f, 20000.0f},
        // Where the absorption is 0.0017 both segments meet at 2500 Hz.
        {460.517f, -3.266f, 2500.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(thunder_gain_db(c.distance), c.gain_db, 2e-3f) << c.distance;
        EXPECT_NEAR(thunder_cutoff_hz(c.distance), c.cutoff_hz, 0.2f) << c.distance;
    }
    EXPECT_EQ(thunder_cutoff_hz(std::nanf("")), 20000.0f);
}

TEST(WeatherSound, DueThunderPlaysOnceInItsSecond) {
    const client::sound::SoundBank bank = full_bank();
    struct Case {
        std::uint32_t now, due;
        // Kept is the return value and tells the caller to leave the clap in its queue. A clap
        // that is not kept is finished, whether it was played or thrown away.
        bool kept, played;
    };
    // The clock runs at 64 ticks a second, and due is compared with now by their wrapped
    // difference. With now 5 and due 0xFFFFFFF0 the difference is 21 ticks late, where a plain
    // comparison would place the clap billions of ticks ahead.
    const Case cases[] = {
        {1000, 1000 + 5119, true, false},   // still travelling
        {1000, 1000 + 5120, false, false},  // too far ahead
        {1000, 1000 - 64, false, true},     // 64 ticks late still plays
        {1000, 1000 - 65, false, false},    // more than a second late
        {5, 0xFFFFFFF0u, false, true},      // 21 ticks late across the wrap
        {0xFFFFFFF0u, 5, true, false},      // ahead across the wrap
    };
    for (const Case& c : cases) {
        client::sound::SoundRequests q;
        EXPECT_EQ(play_due_thunder(c.now, 20000.0f, bank, q, {c.due, 3430.0f, 77}), c.kept) << c.now << " " << c.due;
        EXPECT_EQ(q.requests.size(), c.played ? 1u : 0u) << c.now << " " << c.due;
    }
    // The request: non-positional, one-shot, the air's cutoff under the cap.
    client::sound::SoundRequests q;
    // All three claps are due exactly now, which counts as arrived. The seeds 77 to 79 tell them
    // apart, and the second argument is the cap: the lower of it and the air's cutoff wins, so
    // 2000 beats 12810.7 for the second clap.
    EXPECT_FALSE(play_due_thunder(640, 20000.0f, bank, q, {640, 3430.0f, 77}));
    EXPECT_FALSE(play_due_thunder(640, 2000.0f, bank, q, {640, 30.0f, 78}));
    EXPECT_FALSE(play_due_thunder(640, std::nanf(""), bank, q, {640, 30.0f, 79}));
    const auto thunder = named(q, "thunder");
    ASSERT_EQ(thunder.size(), 3u);
    EXPECT_NEAR(thunder[0].gain_db, -20.706f, 2e-3f);
    EXPECT_NEAR(thunder[0].cutoff_hz, 726.3f, 0.2f);
    EXPECT_FALSE(thunder[0].position.has_value());
    EXPECT_FALSE(thunder[0].keyed.has_value());
    EXPECT_EQ(thunder[0].seed, 77u);
    EXPECT_EQ(thunder[0].speed, 1.0f);
    EXPECT_EQ(thunder[0].bank_category, 2u);
    EXPECT_EQ(thunder[1].cutoff_hz, 2000.0f) << "under a roof";
    EXPECT_NEAR(thunder[2].cutoff_hz, 12810.7f, 0.2f) << "a NaN cap keeps the air's cutoff";

    // A bank that cannot play it, or a full queue: the clap leaves unheard.
    client::sound::SoundRequests none;
    EXPECT_FALSE(play_due_thunder(640, 20000.0f, client::sound::SoundBank{}, none, {640, 100.0f, 1}));
    EXPECT_TRUE(none.requests.empty());
    client::sound::SoundRequests full;
    // The queue is filled to its limit with blank requests. The clap must not push it past that
    // limit, and the refusal shows up in the dropped count. Returning false means that it is not
    // tried again next frame.
    full.requests.resize(client::sound::QUEUE_RANKED);
    EXPECT_FALSE(play_due_thunder(640, 20000.0f, bank, full, {640, 100.0f, 1}));
    EXPECT_EQ(full.requests.size(), client::sound::QUEUE_RANKED);
    EXPECT_EQ(full.dropped, 1u);
}

TEST(WeatherSound, StrikesQueueByTheirTravelTime) {
    Thunder t;
    const glm::vec3 listener{0.0f, 70.0f, 0.0f};
    EXPECT_TRUE(queue_strike(t, StrikeSeen{3430, 0, game::mirror::STRIKE_NO_HEIGHT, 3, 100}, listener));
    ASSERT_EQ(t.queue.size(), 1u);
    // Sound covers 3430 m in 10 s at 343 m/s, which is 640 ticks, so a strike at tick 100 is due
    // at 740. The distance is exactly 3430 although the listener is at y 70, because a strike
    // without a height is measured horizontally.
    EXPECT_EQ(t.queue[0], (ThunderClap{740, 3430.0f, (3u << 16) ^ 100u}));
    // The height counts when the strike has one.
    EXPECT_TRUE(queue_strike(t, StrikeSeen{0, 0, 70 + 1000, 0, 0xFFFFFFFFu}, listener));
    // 1000 m takes 2.915 s, or 187 ticks when rounded. Added to 0xFFFFFFFF this wraps to 186.
    EXPECT_EQ(t.queue[1].due, 186u) << "187 ticks after the last tick of the clock";
    EXPECT_FALSE(queue_strike(t, StrikeSeen{25001, 0, game::mirror::STRIKE_NO_HEIGHT, 0, 0}, listener));
    EXPECT_EQ(t.queue.size(), 2u);
    // Thirty-three strikes: the first one queued is pushed out.
    Thunder many;
    // Strike i lies i metres away, so the distances show the order in the queue. With room for 32,
    // the strike at 0 m goes and those from 1 to 32 m stay.
    for (std::int32_t i = 0; i < 33; ++i)
        EXPECT_TRUE(queue_strike(many, StrikeSeen{i, 0, game::mirror::STRIKE_NO_HEIGHT, 0, 0}, glm::vec3(0.0f)));
    ASSERT_EQ(many.queue.size(), THUNDER_QUEUE);
    EXPECT_EQ(many.queue.front().distance, 1.0f);
    EXPECT_EQ(many.queue.back().distance, 32.0f);
}

// The weather plugin with a sound engine's resources, a mirror and a stepped clock.
struct SoundWorld {
    // The app has to be declared before w, which is a reference into it, and the clock before the
    // constructor body that captures it.
    engine::App app;
    engine::World& w = app.world();
    std::shared_ptr<engine::Instant> clock = std::make_shared<engine::Instant>(std::chrono::steady_clock::now());
    SoundWorld() {
        // The closure shares ownership of the instant, so moving it in step moves the app's time
        // by an exact amount, without waiting.
        w.insert_resource(engine::Clock{[c = clock] { return *c; }});
        app.add_plugin(engine::TimePlugin{});
        w.insert_resource(full_bank());
        w.insert_resource(client::sound::SoundRequests{});
        w.insert_resource(client::sound::Listener{{0.5f, 0.5f, 0.5f}});
        w.insert_resource(game::mirror::ClientWorld{});
        app.add_plugin(WeatherPlugin{});
        w.spawn(visuals::ChunkViewer{}, visuals::Transform{});
    }
    void step(double s) {
        *clock += std::chrono::duration_cast<engine::Instant::duration>(std::chrono::duration<double>(s));
        // Requests are emptied before the update, so heard returns what this one frame asked for
        // and not a sum over earlier frames.
        w.resource_mut<client::sound::SoundRequests>().requests.clear();
        app.update();
    }
    std::vector<client::sound::SoundRequest> heard(std::string_view name) {
        return named(w.resource<client::sound::SoundRequests>(), name);
    }
};

TEST(WeatherSound, TheBedsFollowTheShelterProbe) {
    SoundWorld s;
    auto& world = s.w.resource_mut<game::mirror::ClientWorld>();
    world.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    // A roof at y 64, 64 blocks above the listener's block.
    auto roof = std::make_shared<voxel_core::Chunk>();
    (void)voxel_core::chunk_set_block(*roof, voxel_core::LocalPos{0, 0, 0}, voxel_core::blocks::PLANKS);
    // Chunks are 32 blocks high, so local y 0 of chunk 2 is y 64. Chunk 1 is left out, so the
    // probe has to look past an unloaded gap to find the roof.
    world.insert_chunk({0, 2, 0}, roof);
    // Rain over the listener: a storm cell's 40 mm/h.
    ::weather::PackedStorm storm;
    storm.radius = 50;
    storm.strength = 255;
    storm.phase = 1;
    s.w.resource_mut<game::mirror::WeatherView>().storms.push_back({0, {storm}, 0, 0});
    // The camera 3 km off: the listener hears the rain where it stands.
    s.w.query<visuals::Transform>().with<visuals::ChunkViewer>().each([](visuals::Transform& t) { t.translation.x = 3000.0f; });
    // Two seconds of frames leave time for the shelter probe, the rise of the rain level and the
    // one-second crossfade, so the gains below are settled values.
    for (int i = 0; i < 40; ++i) s.step(0.05);
    EXPECT_EQ(s.w.resource<Weather>().at_camera.rain, 0.0f);
    EXPECT_FLOAT_EQ(s.w.resource<Weather>().at_listener.rain, 40.0f);
    EXPECT_EQ(s.w.resource<RainBeds>().shelter, SHELTER_ROOF);
    auto roof_bed = s.heard("rain.roof");
    ASSERT_EQ(roof_bed.size(), 1u);
    // A bed's key is BED_KEY plus its index in the weights, which lets the same bed be recognised
    // from frame to frame. A silent bed sends no request at all.
    EXPECT_EQ(roof_bed[0].keyed->key, BED_KEY + 1);
    EXPECT_EQ(roof_bed[0].cutoff_hz, 2000.0f);
    EXPECT_NEAR(roof_bed[0].gain_db, -4.0f, 1e-4f) << "full rain and weight, 4 dB down";
    EXPECT_TRUE(s.heard("rain.open").empty());

    // One block lower the roof is out of reach: open sky once the probe looks again.
    s.w.resource_mut<client::sound::Listener>().position = {0.5f, -0.5f, 0.5f};
    world.insert_chunk({0, -1, 0}, std::make_shared<const voxel_core::Chunk>());
    for (int i = 0; i < 30; ++i) s.step(0.05);
    EXPECT_EQ(s.w.resource<RainBeds>().shelter, SHELTER_OPEN);
    const auto open = s.heard("rain.open");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].keyed->key, BED_KEY);
    EXPECT_NEAR(open[0].gain_db, 0.0f, 1e-4f);
    EXPECT_TRUE(s.heard("rain.roof").empty()) << "faded out";
}

TEST(WeatherSound, AStrike3430mAwayIsHeard640TicksLater) {
    SoundWorld s;
    // The weather clock as the view would move it, set after each frame's sample.
    auto tick = std::make_shared<std::uint64_t>(0);
    // The order matters: placed after the sample and before the thunder is queued, this tick is
    // the one the thunder works with. Earlier, the sample could overwrite it.
    s.app.add_systems(engine::Update, engine::system("test::weather_clock", [tick](engine::World& w) {
                                          w.resource_mut<Weather>().tick = *tick;
                                      }).after(SAMPLE_WEATHER).before("client::weather::queue_thunder"));
    s.w.send(StrikeSeen{3430, 0, game::mirror::STRIKE_NO_HEIGHT, 9, 0});
    s.step(0.016);
    ASSERT_EQ(s.w.resource<Thunder>().queue.size(), 1u);
    // The listener stands at x 0.5, so the sound travels 3429.5 m. That is 639.9 ticks, rounded to
    // 640.
    EXPECT_EQ(s.w.resource<Thunder>().queue[0].due, 640u);
    EXPECT_TRUE(s.heard("thunder").empty());
    *tick = 639;
    s.step(0.016);
    EXPECT_TRUE(s.heard("thunder").empty()) << "639: still travelling";
    *tick = 640;
    s.step(0.016);
    const auto heard = s.heard("thunder");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(heard[0].gain_db, -20.706f, 2e-3f);
    EXPECT_NEAR(heard[0].cutoff_hz, 726.3f, 0.2f);
    EXPECT_EQ(heard[0].seed, 9u << 16);
    EXPECT_TRUE(s.w.resource<Thunder>().queue.empty());
}

// Neither a bank, a request queue nor a listener is inserted here, so the weather plugin must run
// without them. Two updates give the strike's message time to be read, and the queue must still be
// empty, or claps would pile up with nothing to play them.
TEST(WeatherSound, WithoutTheSoundEngineNothingIsQueued) {
    engine::App app;
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(WeatherPlugin{});
    app.world().spawn(visuals::ChunkViewer{}, visuals::Transform{});
    app.world().send(StrikeSeen{10, 0, game::mirror::STRIKE_NO_HEIGHT, 0, 0});
    app.update();
    app.update();
    EXPECT_TRUE(app.world().resource<Thunder>().queue.empty()) << "the strike goes unheard";
}

}  // namespace
}  // namespace client::weather::sound::weather_sound_test
