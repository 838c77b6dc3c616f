// The spring boots' feedback: the cues a real charge, leap and landing raise through the
// movement step, what a blocked frame, a teleport and a landing speed give, the sound each
// cue asks for, and the pulse the HUD reads.
#include <gtest/gtest.h>

#include "client/fx/fragments/fragments.hpp"
#include "client/fx/fx_plugin.hpp"
#include "client/hud/spring_boots.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/sound/bank.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/sound/voices.hpp"
#include "client/spring_feedback/spring_feedback.hpp"
#include "client/ui/panels.hpp"
#include "game/client_net/prediction.hpp"
#include "voxel_core/tests/movement_world.hpp"

namespace client::spring_feedback::spring_feedback_test {
namespace {

using game::client_net::PredictedPlayer;
using voxel_core::movement::MoveInput;
using voxel_core::movement::MoveState;

// The own player driven tick by tick through the shared movement step, as the prediction does.
struct Player {
    movement_test::GridWorld world;
    PredictedPlayer p;
    Player() {
        // Starts a hair above the floor but marked as grounded, with the previous state equal to
        // the current one, so the first tick does not look like a landing.
        p.current.pos = {0.5f, 0.001f, 0.5f};
        p.current.grounded = true;
        p.previous = p.current;
    }
    void tick(std::uint16_t buttons, std::int8_t forward = 0) {
        MoveInput in;
        in.seq = ++p.seq;
        in.buttons = buttons;
        in.forward = forward;
        // Saved before the step, because the step changes the current state in place.
        p.previous = p.current;
        voxel_core::movement::movement_step(p.current, in, world, {});
    }
};

struct Seen {
    std::uint8_t kind;
    std::uint8_t charge;  // the movement's charge when the cue came
    Cue cue;
};

// Runs the movement first and the cues after it, once per tick. Seen therefore holds the charge
// that the tick ended with, which is what lets a test tell at which charge a cue came.
std::vector<Seen> drive(Player& pl, SpringCues& cues, std::uint16_t buttons, int ticks, std::int8_t forward = 0) {
    std::vector<Seen> seen;
    std::vector<Cue> out;
    for (int i = 0; i < ticks; ++i) {
        pl.tick(buttons, forward);
        // The cues are appended, so without this the earlier ones would be recorded again on each
        // later tick.
        out.clear();
        cues.step(movement_state_of(pl.p), out);
        for (const Cue& c : out) seen.push_back({c.kind, pl.p.current.spring_charge, c});
    }
    return seen;
}

std::vector<std::uint8_t> kinds(const std::vector<Seen>& s) {
    std::vector<std::uint8_t> k;
    for (const Seen& x : s) k.push_back(x.kind);
    return k;
}

TEST(SpringCues, AFullChargeTicksEachFifthThenLaunchesAndLands) {
    Player pl;
    SpringCues cues;
    // One tick without a button gives the cues a state to compare the next one with.
    drive(pl, cues, 0, 1);
    // Longer than the 16 ticks of tap window plus 48 of charge, so the last 26 ticks hold a full
    // charge and must not raise READY again.
    const auto charging = drive(pl, cues, voxel_core::movement::SPRING, 90);
    ASSERT_EQ(kinds(charging), (std::vector<std::uint8_t>{CHARGE, TICK, TICK, TICK, TICK, READY}));
    // 48 / 5 = 9.6, and a tick comes at the first whole charge past each fifth: 9.6 gives 10, 19.2
    // gives 20, 28.8 gives 29 and 38.4 gives 39. The first entry is the start of the charge and
    // the last is the full one.
    const std::uint8_t at[] = {1, 10, 20, 29, 39, 48};
    for (std::size_t i = 0; i < charging.size(); ++i) EXPECT_EQ(charging[i].charge, at[i]) << i;
    for (std::uint8_t level = 1; level <= 4; ++level) EXPECT_EQ(charging[level].cue.tick, level);
    EXPECT_FLOAT_EQ(charging.back().cue.strength, 1.0f);

    const auto leap = drive(pl, cues, 0, 400);
    ASSERT_EQ(kinds(leap), (std::vector<std::uint8_t>{LAUNCH, LAND})) << "the spent charge is no cancel";
    EXPECT_FLOAT_EQ(leap[0].cue.strength, 1.0f);
    EXPECT_GT(leap[1].cue.strength, 0.5f) << "a 24.5 m/s leap comes down hard";
    EXPECT_TRUE(pl.p.current.grounded);
}

TEST(SpringCues, ACancelledChargeAndAChargeKeptInTheAir) {
    using voxel_core::movement::SPRING;
    using voxel_core::movement::SPRING_CANCEL;
    Player pl;
    SpringCues cues;
    drive(pl, cues, 0, 1);
    drive(pl, cues, SPRING, 30);
    const auto cancelled = drive(pl, cues, SPRING_CANCEL, 3);
    ASSERT_EQ(kinds(cancelled), (std::vector<std::uint8_t>{CANCEL}));
    EXPECT_FLOAT_EQ(cancelled[0].cue.strength, 14.0f / 48.0f) << "16 ticks of tap window, then 14 of charge";

    // Charging while walking off a ledge and letting go in the air keeps the charge.
    Player ledge;
    // Replaces the endless floor with a small platform, so that walking forward leads off an edge.
    ledge.world.floor = false;
    ledge.world.fill_solid({-2, -1, -2}, {2, -1, 2});
    SpringCues air;
    drive(ledge, air, 0, 1);
    // Past the 16 ticks of tap window, so a charge is already under way before the edge.
    drive(ledge, air, SPRING, 20, 1);
    // One tick at a time, so the loop ends on the first tick in the air and the button is let go
    // there, not on the ground, where it would launch. The 200 only bounds the loop; the assertion
    // after it catches a player who never left.
    for (int i = 0; i < 200 && ledge.p.current.grounded; ++i) drive(ledge, air, SPRING, 1, 1);
    ASSERT_FALSE(ledge.p.current.grounded);
    const auto kept = drive(ledge, air, 0, 3);
    ASSERT_EQ(kinds(kept), (std::vector<std::uint8_t>{STORED}));
    EXPECT_GT(ledge.p.current.spring_charge, 0);
}

// Hand-made states skip the movement step, so a test can set jumps in position and landing speeds
// that are awkward to reach by play.
MovementState state(std::uint32_t tick, float y, bool grounded, std::uint32_t spring, float vy = 0.0f) {
    MovementState m;
    m.tick = tick;
    m.pos = {0.0f, y, 0.0f};
    m.vel = {0.0f, vy, 0.0f};
    m.spring = spring;
    m.grounded = grounded;
    return m;
}

MovementState charging(std::uint32_t tick, float y, std::uint8_t charge) {
    MovementState m = state(tick, y, true, spring_word(charge, charge, true));
    // Set apart from the spring word: the word alone is not what the helper relies on to mark a
    // charge under way.
    m.charge_cue = true;
    return m;
}

TEST(SpringCues, LandingSpeedsTeleportsAndBlockedFrames) {
    // The charge is already spent, 0, but the second number keeps the 24 it was launched with; 24
    // / 48 is the launch strength of 0.5 expected below.
    const std::uint32_t leap = spring_word(0, 24, true);
    struct Case {
        float vy;
        float strength;
    };
    // A landing at 12 m/s gives half strength, 30 m/s is capped at 1, and an upward speed of 3 is
    // clamped to 0 but still raises LAND.
    for (const Case c : {Case{-12.0f, 0.5f}, Case{-30.0f, 1.0f}, Case{3.0f, 0.0f}}) {
        SpringCues cues;
        std::vector<Cue> out;
        cues.step(charging(1, 0.0f, 24), out);
        cues.step(state(2, 0.3f, false, leap), out);
        cues.step(state(3, 0.5f, false, leap), out);
        MovementState down = state(4, 0.0f, true, 0);
        down.landing_speed = c.vy;
        cues.step(down, out);
        ASSERT_EQ(out.size(), 2u) << c.vy;
        EXPECT_EQ(out[0].kind, LAUNCH);
        EXPECT_FLOAT_EQ(out[0].strength, 0.5f);
        EXPECT_EQ(out[1].kind, LAND);
        EXPECT_FLOAT_EQ(out[1].strength, c.strength) << c.vy;
    }
    // A teleport mid-leap lands nowhere.
    SpringCues cues;
    std::vector<Cue> out;
    cues.step(charging(1, 0.0f, 24), out);
    cues.step(state(2, 0.3f, false, leap), out);
    out.clear();
    // From y = 0.3 to y = 40 in one tick. The second grounded frame checks that the landing is
    // forgotten, not merely put off.
    cues.step(state(3, 40.0f, true, 0), out);
    cues.step(state(4, 40.0f, true, 0), out);
    EXPECT_TRUE(out.empty());
    // A blocked frame with a charge under way cancels once and then stays quiet; the first
    // frame after only remembers.
    cues.step(charging(5, 40.0f, 20), out);
    // Drops whatever the new charge raised, so that only the blocked calls are looked at.
    out.clear();
    cues.block(out);
    cues.block(out);
    cues.step(charging(9, 40.0f, 22), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, CANCEL);
    // The blocked call brings no state of its own, so the strength and the position come from the
    // last step, with its charge of 20 at y = 40.
    EXPECT_FLOAT_EQ(out[0].strength, 20.0f / 48.0f);
    EXPECT_EQ(out[0].position[1], 40.0f);
    // The same tick twice says nothing new.
    cues.step(charging(10, 40.0f, 30), out);
    cues.step(charging(10, 40.0f, 30), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].kind, TICK);
    EXPECT_EQ(out[1].tick, 3);
}

// A leap that a blocked stretch cut (the chat opened mid-air, or a fall into water) has no
// landing of its own: the ground met after it is not the leap's.
TEST(SpringCues, ALeapCutByABlockedStretchLandsSilently) {
    const std::uint32_t leap = spring_word(0, 24, true);
    // The two ways of being blocked take different paths: water comes in as a flag on a normal
    // state, the chat as a call without one.
    for (const bool swimming : {false, true}) {
        SpringCues cues;
        std::vector<Cue> out;
        cues.step(charging(1, 0.0f, 24), out);
        cues.step(state(2, 0.3f, false, leap), out);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].kind, LAUNCH);
        out.clear();
        if (swimming) {
            MovementState wet = state(3, 0.5f, false, 0);
            wet.blocked = true;
            cues.step(wet, out);
        } else {
            cues.block(out);
        }
        // Airborne frames after the block must not take the leap up again, or the landing at 12
        // m/s below would raise a cue of strength 0.5.
        cues.step(state(4, 0.6f, false, 0), out);
        cues.step(state(5, 0.4f, false, 0, -3.0f), out);
        MovementState down = state(6, 0.0f, true, 0);
        down.landing_speed = -12.0f;
        cues.step(down, out);
        EXPECT_TRUE(out.empty()) << (swimming ? "after water" : "after the chat") << ": " << out.size() << " cues, first kind "
                                 << (out.empty() ? -1 : int{out[0].kind});
    }
}

TEST(SpringCues, TheSoundOfEachCue) {
    // Puts the kind first for the table; Cue itself stores strength, position, kind and tick in
    // that order.
    const auto cue = [](std::uint8_t kind, float s = 0.0f, std::uint8_t tick = 0) { return Cue{s, {}, kind, tick}; };
    struct Case {
        Cue cue;
        std::string_view sound;
        float gain;
        float pitch;
    };
    // Launch gain rises from -10 to -7 dB with strength while the pitch falls from 1.08 to 0.92. A
    // strength of 3 gives the same as 1, so the input is clamped.
    const Case cases[] = {
        {cue(LAUNCH, 1.0f), "spring.launch", -7.0f, 0.92f},  {cue(LAUNCH, 0.0f), "spring.launch", -10.0f, 1.08f},
        {cue(LAUNCH, 3.0f), "spring.launch", -7.0f, 0.92f},  {cue(TICK, 0, 3), "spring.tick", -16.0f, 1.11f},
        {cue(TICK, 0, 7), "spring.tick", -16.0f, 1.25f},     {cue(LAND, 0.5f), "spring.land", -13.5f, 0.94f},
        {cue(CHARGE), "spring.charge", -13.0f, 1.0f},        {cue(READY), "spring.ready", -10.0f, 1.0f},
        {cue(STORED), "spring.stored", -12.0f, 1.0f},        {cue(CANCEL), "spring.cancel", -16.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const SpringSound s = spring_sound(c.cue);
        EXPECT_EQ(sound::sound_name(s.id), c.sound);
        EXPECT_FLOAT_EQ(s.gain_db, c.gain) << c.sound;
        EXPECT_FLOAT_EQ(s.pitch, c.pitch) << c.sound;
    }
    const Cue tick_and_land[] = {cue(TICK, 0, 2), cue(LAND, 1.0f)};
    // The kind decides before the order: the landing wins over the tick. Order counts only between
    // equals, and an empty list gives no cue.
    EXPECT_EQ(heard_cue(tick_and_land)->kind, LAND);
    const Cue two_cancels[] = {cue(CANCEL, 0.25f), cue(CANCEL, 0.5f)};
    EXPECT_EQ(heard_cue(two_cancels)->strength, 0.5f) << "the later of equals";
    EXPECT_FALSE(heard_cue({}).has_value());
}

TEST(SpringFeedback, CuesOfThePredictedPlayerRestartTheHudsPulse) {
    shell::testing::ShellApp t;
    t.app.add_plugin(SpringFeedbackPlugin{});
    Player pl;
    t.w.insert_resource(pl.p);
    t.step();
    // Moves the local player one tick, copies it into the app's resource and runs one frame of the
    // same 1/64 s, so the plugin sees each tick exactly once.
    const auto tick = [&](std::uint16_t buttons) {
        pl.tick(buttons);
        t.w.resource_mut<PredictedPlayer>() = pl.p;
        t.step(1.0 / 64.0);
    };
    // 16 ticks of tap window and then 10 of charge, which stops just on the first fifth.
    for (int i = 0; i < 26; ++i) tick(voxel_core::movement::SPRING);
    const auto& pulse = t.w.resource<hud::spring_boots::Pulse>();
    EXPECT_EQ(pulse.kind, TICK);
    EXPECT_EQ(pulse.step, 1) << "the first pip just filled at charge 10";
    EXPECT_GT(pulse.remaining, 0.2f);
    // The admin panel takes the input: the charge is cancelled.
    t.w.insert_resource(ui::AdminPanel{true});
    // The button is still held, so only the open panel can end the charge.
    tick(voxel_core::movement::SPRING);
    EXPECT_EQ(t.w.resource<hud::spring_boots::Pulse>().kind, CANCEL);
    t.step(0.2);
    t.step(0.2);
    EXPECT_EQ(t.w.resource<hud::spring_boots::Pulse>().remaining, 0.0f) << "the pulse runs down";
}

TEST(SpringFeedback, ALandingRaisesDustAtTheFeetAndOneSoundAFrame) {
    shell::testing::ShellApp t;
    t.app.add_plugin(SpringFeedbackPlugin{});
    t.app.add_plugin(fx::FxPlugin{false});
    // Queue and generator are put in by hand, so the request and its seed can be read straight
    // back.
    t.w.insert_resource(sound::SoundRequests{});
    t.w.insert_resource(sound::SoundRng::from(7));
    t.step();
    // Landing at 12 m/s: strength 0.5, and six dust fragments around the feet block.
    t.w.send(Cue{0.5f, {3.7f, 20.0f, -1.2f}, LAND, 0});
    t.step(0.01);
    const fx::Fragments& f = t.w.resource<fx::Fragments>();
    ASSERT_EQ(f.counter, 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_TRUE(f.ring[k].dust());
        // The feet block is found by rounding down: x = 3.7 lies in block 3, centre 3.5, and z =
        // -1.2 lies in block -2, centre -1.5. Rounding towards zero would put the dust one block
        // off on the negative side.
        EXPECT_NEAR(f.ring[k].position.x, 3.5f, 0.41f);
        EXPECT_NEAR(f.ring[k].position.y, 20.2f, 0.13f);
        EXPECT_NEAR(f.ring[k].position.z, -1.5f, 0.41f);
    }
    auto& requests = t.w.resource_mut<sound::SoundRequests>();
    ASSERT_EQ(requests.requests.size(), 1u);
    const sound::SoundRequest land = requests.requests[0];
    EXPECT_EQ(sound::sound_name(land.sound), "spring.land");
    EXPECT_FLOAT_EQ(land.gain_db, -13.5f);
    EXPECT_FLOAT_EQ(land.speed, 0.94f);
    EXPECT_FALSE(land.position.has_value()) << "not spatial";
    EXPECT_EQ(land.bank_category, 3);
    EXPECT_EQ(land.cutoff_hz, 20000.0f);
    // The first number drawn from the generator, so nothing else in that frame may draw from it
    // earlier, the dust included.
    EXPECT_EQ(land.seed, sound::SoundRng::from(7).next());
    // Emptied by hand, so the count of one below belongs to the next frame alone.
    requests.requests.clear();
    // A tick and a launch in one frame: the launch is heard; a full queue drops and counts.
    t.w.send(Cue{0.2f, {}, TICK, 2});
    t.w.send(Cue{1.0f, {}, LAUNCH, 0});
    t.step(0.01);
    ASSERT_EQ(t.w.resource<sound::SoundRequests>().requests.size(), 1u);
    EXPECT_EQ(sound::sound_name(t.w.resource<sound::SoundRequests>().requests[0].sound), "spring.launch");
    // Six more on top of the landing's six; the tick in the same frame adds none.
    EXPECT_EQ(t.w.resource<fx::Fragments>().counter, 12u) << "the launch raises dust too";
    // Filled to QUEUE_ALL, the limit that holds even for unranked requests, so the charge's sound
    // finds no place and the drop is counted.
    t.w.resource_mut<sound::SoundRequests>().requests.assign(sound::QUEUE_ALL, sound::SoundRequest{});
    t.w.send(Cue{0.0f, {}, CHARGE, 0});
    t.step(0.01);
    EXPECT_EQ(t.w.resource<sound::SoundRequests>().requests.size(), sound::QUEUE_ALL);
    EXPECT_EQ(t.w.resource<sound::SoundRequests>().dropped, 1u);
    EXPECT_EQ(t.w.resource<fx::Fragments>().counter, 12u) << "a charge raises none";
}

}  // namespace
}  // namespace client::spring_feedback::spring_feedback_test
