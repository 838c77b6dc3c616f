// The play camera's extras as tables: the spring camera's bump depths, dip and cap, its resets;
// the TAA history rule; the play input gate; the wall-clock seconds; and the solar time's
// inverse of the clock mapping.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "client/play/overlays.hpp"
#include "client/play/input.hpp"
#include "client/play/spring_camera.hpp"
#include "client/play/taa_reset.hpp"
#include "client/shell/flow_types.hpp"
#include "client/watch/solar_time.hpp"
#include "engine/state.hpp"
#include "engine/world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::play::play_camera_extras_test {
namespace {

// The table pins a straight scaling with a floor and a ceiling. A fall speed of -12 gives 0.07,
// and a ground factor of 0.75 turns that into 0.0525. At -1 the depth stays at 0.02, while -24 and
// -90 both end at 0.12. Zero, NaN and minus infinity give no bump.
TEST(SpringCamera, BumpDepthFollowsSpeedAndGround) {
    struct Case {
        float v, m;
        std::optional<float> amplitude;
    };
    const Case cases[] = {
        {-12.0f, 1.0f, 0.07f},   {-12.0f, 0.75f, 0.0525f}, {-1.0f, 0.75f, 0.02f}, {-24.0f, 1.0f, 0.12f},
        {-90.0f, 1.0f, 0.12f},   {0.0f, 1.0f, std::nullopt}, {NAN, 1.0f, std::nullopt}, {-INFINITY, 1.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto a = bump_amplitude(c.v, c.m);
        // Both sides must agree on having a value before either is read, since the table entry is
        // dereferenced below.
        ASSERT_EQ(a.has_value(), c.amplitude.has_value()) << c.v;
        if (a) {
            EXPECT_NEAR(*a, *c.amplitude, 1e-6f) << c.v << " " << c.m;
        }
    }
    // Sand is granular, stone keeps 1.
    std::optional<std::uint16_t> sand, stone;
    // The ids are found by material, so the test does not depend on block numbering. Ids without a
    // definition are skipped.
    for (std::uint16_t id = 0; id < voxel_core::BLOCK_KIND_COUNT; ++id) {
        const auto* d = voxel_core::block_def(id);
        if (!d) continue;
        if (d->material == voxel_core::Material::Granular && !sand) sand = id;
        if (d->material == voxel_core::Material::Rock && !stone) stone = id;
    }
    ASSERT_TRUE(sand && stone);
    EXPECT_EQ(ground_factor(*sand), 0.75f);
    EXPECT_EQ(ground_factor(*stone), 1.0f);
    EXPECT_EQ(ground_factor(1000), 1.0f);
}

// Builds one predicted step with just the fields these tests vary; callers pass 1, then 2 as seq
// for successive steps.
game::client_net::PredictedPlayer player_at(std::uint32_t seq, float y, float vy, bool leap, bool grounded) {
    game::client_net::PredictedPlayer p;
    p.seq = seq;
    p.current.pos = {0.0f, y, 0.0f};
    p.current.vel = {0.0f, vy, 0.0f};
    p.current.spring_leap = leap;
    p.current.grounded = grounded;
    return p;
}

TEST(SpringCamera, ALandingBumpsWithinTheCapAndATeleportEndsIt) {
    CameraWeight w;
    auto air = player_at(1, 20.0f, -12.0f, true, false);
    sample_spring_step(w, &air, true, 0, 1.0f);  // after a reset only a sample is kept
    EXPECT_FALSE(w.bump_active);
    auto land = player_at(2, 19.8f, 0.0f, true, true);
    // The landing sample itself has a vertical speed of 0, so the expected 0.07 must come from the
    // -12 kept from the air sample, at ground factor 1.0.
    sample_spring_step(w, &land, true, 0, 1.0f);
    ASSERT_TRUE(w.bump_active);
    EXPECT_NEAR(w.bump_amplitude, 0.07f, 1e-6f);
    // Charging at full count while the bump plays: the sum is capped at 0.12.
    land.current.spring_held = true;
    land.current.spring_charge = 60;
    float deepest = 0.0f;
    // Twelve frames of 0.02 s only just add up to 0.24 s, where float rounding could leave the
    // bump running, so a thirteenth is played.
    for (int i = 0; i < 13; ++i) {
        update_weight_frame(w, &land, std::uint8_t{0}, 0.02f);
        deepest = std::min(deepest, w.offset);
        EXPECT_GE(w.offset, -CAMERA_WEIGHT_MAX_M);
        EXPECT_LE(w.offset, 0.0f);
    }
    EXPECT_FALSE(w.bump_active);  // over after 0.24 s (0.26 here)
    // The bump alone reaches 0.07, so touching the cap shows that the charging dip is added to it
    // before the clamp.
    EXPECT_NEAR(deepest, -CAMERA_WEIGHT_MAX_M, 1e-6f);
    // With the bump over, the offset is the dip alone. It approaches its full depth over these 0.6
    // s, hence the looser tolerance of 1e-3.
    for (int i = 0; i < 30; ++i) update_weight_frame(w, &land, std::uint8_t{0}, 0.02f);
    EXPECT_NEAR(w.offset, -SPRING_DIP_MAX_M, 1e-3f);

    // A plain fall starts no bump; a teleport ends the dip at once.
    CameraWeight f;
    // Same height and speeds as the leap above, with only the leap flag cleared, so that flag
    // alone decides.
    auto fall = player_at(1, 20.0f, -12.0f, false, false);
    sample_spring_step(f, &fall, true, 0, 1.0f);
    auto down = player_at(2, 19.8f, 0.0f, false, true);
    sample_spring_step(f, &down, true, 0, 1.0f);
    EXPECT_FALSE(f.bump_active);
    // The count passed here goes from 0 to 1, which marks the teleport. The offset must be exactly
    // 0 even though the player is still charging, and the kept sample is dropped with it.
    update_weight_frame(w, &land, std::uint8_t{1}, 0.02f);
    EXPECT_EQ(w.offset, 0.0f);
    EXPECT_FALSE(w.last);
    // No state handed out: reset every frame.
    update_weight_frame(f, nullptr, std::nullopt, 0.02f);
    EXPECT_EQ(f.offset, 0.0f);
    EXPECT_FALSE(f.last);
}

// Each blocking condition is undone before the next is set, so every null result has a single
// cause. Keep that order when adding cases.
TEST(PlayInputGate, HandsOutTheStateOnlyWhileThePlayerSteers) {
    engine::World world;
    EXPECT_EQ(play_input_gate(world), nullptr);
    world.insert_resource(game::client_net::PredictedPlayer{});
    EXPECT_NE(play_input_gate(world), nullptr);  // no overlays, chat, panels or window at all
    struct Case {
        std::vector<std::uint8_t> overlays;
        bool pass;
    };
    // Overlays 8 and 9 let input through, while 7, 10 and 4 block it. One blocking entry is enough
    // wherever it sits, as in {8, 4, 9}.
    for (const Case& c : {Case{{}, true}, Case{{8}, true}, Case{{9, 8}, true}, Case{{7}, false}, Case{{10}, false}, Case{{8, 4, 9}, false}}) {
        world.insert_resource(ui::Overlays{c.overlays});
        EXPECT_EQ(play_input_gate(world) != nullptr, c.pass) << c.overlays.size();
    }
    // Clears the blocking list left by the last table case, which would otherwise hide what the
    // players tab does.
    world.insert_resource(ui::Overlays{});
    world.insert_resource(PlayersTab{true, false});
    EXPECT_EQ(play_input_gate(world), nullptr);
    world.insert_resource(PlayersTab{});
    world.insert_resource(WindowFocus{false});
    EXPECT_EQ(play_input_gate(world), nullptr);
    world.insert_resource(WindowFocus{true});
    // A ChatInput that holds a string closes the gate; the default one put in afterwards does not.
    world.insert_resource(ChatInput{std::string()});
    EXPECT_EQ(play_input_gate(world), nullptr);
    world.insert_resource(ChatInput{});
    world.insert_resource(engine::State<shell::Screen>{shell::Screen::Menu});
    EXPECT_EQ(play_input_gate(world), nullptr);
    world.insert_resource(engine::State<shell::Screen>{shell::Screen::Playing});
    // A non-null result here also proves that the restored tab, focus, chat and overlay values do
    // not block.
    EXPECT_NE(play_input_gate(world), nullptr);
    for (int flag = 0; flag < 3; ++flag) {
        auto& m = world.resource_mut<game::client_net::PredictedPlayer>().current;
        // Each pass sets one flag and clears the other two, so every movement state is shown to
        // close the gate by itself.
        m.in_boat = flag == 0, m.flying = flag == 1, m.swimming = flag == 2;
        EXPECT_EQ(play_input_gate(world), nullptr) << flag;
    }
}

TEST(UnixSeconds, CountsFromTheEpochAndIsZeroBefore) {
    using std::chrono::system_clock;
    EXPECT_EQ(unix_seconds_of(system_clock::time_point{}), 0.0);
    // Times before the epoch are clamped to 0 instead of giving -5.
    EXPECT_EQ(unix_seconds_of(system_clock::time_point{} - std::chrono::seconds(5)), 0.0);
    EXPECT_EQ(unix_seconds_of(system_clock::time_point{} + std::chrono::milliseconds(1500)), 1.5);
    // Reads the real clock, so a machine whose clock is unset fails here.
    EXPECT_GT(unix_seconds_now(), 1.7e9);
}

// Each call compares the frame with what the watch kept from earlier calls and then updates it.
// The expectations therefore form one sequence, and adding or moving a call changes the later
// results.
TEST(TaaReset, DropsTheHistoryOnJumpsActivationAndPlayerChanges) {
    TaaWatch w;
    const engine::Entity a = engine::Entity{1, 0}, b = engine::Entity{2, 0};
    TaaFrame f;
    EXPECT_TRUE(taa_reset_due(w, f));   // first active frame
    EXPECT_FALSE(taa_reset_due(w, f));
    f.translation = {8.0f, 0.0f, 0.0f};
    // The limit is exclusive: a step of exactly 8.0 keeps the history.
    EXPECT_FALSE(taa_reset_due(w, f));  // exactly 8.0
    f.translation = {16.01f, 0.0f, 0.0f};
    EXPECT_TRUE(taa_reset_due(w, f));   // 8.01
    // The own player appears: once now, once more when the fixed clock first moves.
    f.player = std::pair{a, std::uint8_t{0}};
    EXPECT_TRUE(taa_reset_due(w, f));
    EXPECT_FALSE(taa_reset_due(w, f));
    EXPECT_FALSE(taa_reset_due(w, f));
    f.fixed_elapsed = std::chrono::milliseconds(16);
    EXPECT_TRUE(taa_reset_due(w, f));
    EXPECT_FALSE(taa_reset_due(w, f));
    // A teleport without moving the camera far still resets; losing the player does not, its return does.
    f.player = std::pair{a, std::uint8_t{1}};
    // Same entity, but its count goes from 0 to 1. Like an appearance, this asks for a second
    // reset when the fixed clock next moves, here from 16 to 32 ms.
    EXPECT_TRUE(taa_reset_due(w, f));
    f.fixed_elapsed = std::chrono::milliseconds(32);
    EXPECT_TRUE(taa_reset_due(w, f));
    f.player.reset();
    EXPECT_FALSE(taa_reset_due(w, f));
    f.player = std::pair{b, std::uint8_t{1}};
    EXPECT_TRUE(taa_reset_due(w, f));
    // The camera switched inactive and back: the activation resets.
    f.active = false;
    f.fixed_elapsed = std::chrono::milliseconds(48);
    // The result is not checked; the call lets the watch see the inactive frame, without which the
    // next one would not count as an activation.
    taa_reset_due(w, f);
    f.active = true;
    EXPECT_TRUE(taa_reset_due(w, f));
}

}  // namespace
}  // namespace client::play::play_camera_extras_test

namespace client::watch::play_camera_extras_test {
namespace {

TEST(SolarTime, ClockForSolarMatchesItsKnotsAndInvertsTheClockMapping) {
    struct Case {
        float s, L, clock;
    };
    // The 0.25 knot lies at 360 / L: 0.15 for 2400 and 0.018 for 20000. At 1440 that is 0.25
    // itself, so the mapping becomes the identity, as it also is for shorter, zero, negative and
    // NaN lengths. Solar inputs wrap, so 1.25 acts as 0.25 and -0.25 as 0.75.
    const Case cases[] = {
        {0.25f, 2400.0f, 0.15f},     {0.5f, 2400.0f, 0.5f},        {0.75f, 2400.0f, 0.85f},
        {SOLAR_DAWN, 2400.0f, 0.126386279f}, {1.25f, 2400.0f, 0.15f}, {-0.25f, 2400.0f, 0.85f},
        {SOLAR_DAWN, 20000.0f, 0.0162998121f}, {0.25f, 20000.0f, 0.018f},
        {0.3f, 1440.0f, 0.3f},       {0.3f, 1000.0f, 0.3f},        {0.3f, 0.0f, 0.3f}, {0.3f, -5.0f, 0.3f}, {0.3f, NAN, 0.3f},
    };
    for (const Case& c : cases) EXPECT_NEAR(clock_fraction_for_solar(c.s, c.L), c.clock, 2e-6f) << c.s << " L " << c.L;
    for (const float L : {2400.0f, 20000.0f}) {
        for (int i = 0; i < 1000; ++i) {
            const float s = static_cast<float>(i) / 1000.0f;
            const float c = clock_fraction_for_solar(s, L);
            EXPECT_GE(c, 0.0f);
            EXPECT_LT(c, 1.0f);
            const float back = solar_fraction_for_clock(c, L);
            const float d = std::abs(back - s);
            // The error is measured around the circle: 0.99999 against 0 counts as 0.00001. The
            // tolerance is wider than for the knots because at L 20000 a clock span of 0.018
            // covers 0.25 of solar time, which magnifies clock errors about 14 times on average.
            EXPECT_LT(std::min(d, 1.0f - d), 5e-5f) << "s " << s << " L " << L;
        }
    }
}

}  // namespace
}  // namespace client::watch::play_camera_extras_test

#include <cstring>

#include "client/sky/outline.hpp"
#include "client/visuals/profile.hpp"

namespace client::sky::play_camera_extras_test {
namespace {

TEST(OutlineRecord, HoldsTheFieldsAtTheirOffsets) {
    // The expected record written field by field from the layout, independently of the writer.
    OutlineRecord want{};
    const auto at = [&](std::size_t offset, std::initializer_list<float> values) {
        std::size_t o = offset;
        for (float v : values) {
            std::memcpy(want.data() + o, &v, 4);
            o += 4;
        }
    };
    glm::mat4 m(1.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) m[c][r] = static_cast<float>(c * 4 + r) * 0.5f;
    // All sixteen values differ, so a transposed matrix is caught: offset 16 must hold m[1][0] =
    // 2.0, not m[0][1] = 0.5.
    for (int i = 0; i < 16; ++i) at(static_cast<std::size_t>(i) * 4, {static_cast<float>(i) * 0.5f});  // column-major
    at(64, {1.0f, 2.0f, 3.0f, 0.02f});
    at(80, {1920.0f, 1080.0f, 1.9f, 0.95f});
    at(96, {0.0f, 0.0f, 0.0f, 0.55f, 1.0f, 1.0f, 1.0f, 0.3f});
    at(128, {0.25f, -0.125f, 0.0f, 0.0f});
    // A box is stored as its block's centre plus a half size: {16, 9, -4} becomes 16.5, 9.5, -3.5,
    // and 0.502 reaches slightly past the block faces.
    at(144, {16.5f, 9.5f, -3.5f, 0.502f});
    play::TargetOutline one;
    one.blocks[0] = {16, 9, -4};
    one.blocks[1] = {100, 100, 100};  // past the count: not written
    one.count = 1;
    const OutlineRecord got = outline_record(m, {1.0f, 2.0f, 3.0f}, 1920, 1080, one, {0.25f, -0.125f});
    ASSERT_EQ(got.size(), 176u);
    EXPECT_EQ(got, want);
    // Raising the count fills just the second 16-byte slot, at 160; the rest of the expected
    // record stays as it was.
    one.count = 2;
    at(160, {100.5f, 100.5f, 100.5f, 0.502f});
    EXPECT_EQ(outline_record(m, {1.0f, 2.0f, 3.0f}, 1920, 1080, one, {0.25f, -0.125f}), want);
}

TEST(OutlineRecord, ThicknessBoxesAndTheSwitch) {
    // Thickness grows with height, 2.5 at 1440 and 3.75 at 2160, with a floor of 1.9. The same
    // ratio would give 1.875 at 1080, so the floor applies there and at height 0.
    EXPECT_EQ(outline_thickness(1080), 1.9f);
    EXPECT_EQ(outline_thickness(1440), 2.5f);
    EXPECT_EQ(outline_thickness(2160), 3.75f);
    EXPECT_EQ(outline_thickness(0), 1.9f);
    play::TargetOutline t;
    t.count = 2;
    EXPECT_EQ(outline_boxes(t), 2u);
    // A count above two is clamped to the two box slots of the record.
    t.count = 5;
    EXPECT_EQ(outline_boxes(t), 2u);
    t.disabled = true;
    EXPECT_EQ(outline_boxes(t), 0u);

    engine::World w;
    // Starts disabled, so the check below proves that the flag is actively cleared.
    w.insert_resource(play::TargetOutline{{}, 1, true});
    apply_outline_switch(w);
    EXPECT_FALSE(w.resource<play::TargetOutline>().disabled);  // no switches: on
    visuals::FeatureSwitches off;
    off.set(visuals::Feature::Outline, false);
    w.insert_resource(off);
    apply_outline_switch(w);
    EXPECT_TRUE(w.resource<play::TargetOutline>().disabled);
    // Switching the outline off leaves the target's count alone.
    EXPECT_EQ(w.resource<play::TargetOutline>().count, 1u);
}

}  // namespace
}  // namespace client::sky::play_camera_extras_test
