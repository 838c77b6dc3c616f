/*
 * Steps the underwater muffle with a hand-set clock and water state, and checks its two outputs:
 * sound requests for the splash and the loop, and commands that carry the filter cutoff. The
 * Muffle keeps its state from step to step, so the order and times of the steps decide the result.
 * The last test runs the same logic through update_muffle on an engine world, with real blocks
 * around the listener.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/sound/bank.hpp"
#include "client/sound/muffle.hpp"
#include "client/sound/plugin.hpp"
#include "engine/world.hpp"
#include "sound_world_fixture.hpp"

namespace client_sound_muffle_test {

namespace {

using namespace client::sound;

// Both queues are emptied before each step, so count and cutoff tell only what the latest step
// asked for, while the muffle and the random numbers carry on.
struct Rig {
    Muffle m;
    SoundRng rng = SoundRng::from(1);
    SoundRequests requests;
    AudioCommands commands;
    // An empty water value means there is no world to test, which is not the same as false for
    // dry.
    void step(std::optional<bool> water, double now) {
        requests.requests.clear();
        commands.queue.clear();
        muffle_step(m, water, now, {1.0F, 2.0F, 3.0F}, now, rng, requests, commands);
    }
    int count(std::string_view name) const {
        int n = 0;
        for (const auto& r : requests.requests) n += SOUND_NAMES[r.sound] == name;
        return n;
    }
    // Empty means that the step sent no command, not that the filter is open.
    std::optional<float> cutoff() const {
        if (commands.queue.empty()) return std::nullopt;
        return commands.queue.back().cutoff_hz;
    }
};

TEST(SoundMuffle, StartingUnderWaterNeverSplashes) {
    Rig r;
    r.step(true, 0.0);
    EXPECT_EQ(r.count("splash.small"), 0);
    EXPECT_EQ(r.count("underwater"), 1);
    r.step(true, 0.15);
    EXPECT_EQ(r.cutoff(), MUFFLED_HZ);
    r.step(true, 0.2);
    EXPECT_FALSE(r.cutoff()) << "at rest: nothing more is sent";
    EXPECT_EQ(r.count("underwater"), 1) << "the loop is asked for every frame";
}

TEST(SoundMuffle, EnteringSplashesOnceAndGlidesGeometrically) {
    Rig r;
    // A dry step has to come first: the first known state is taken as it is and never counts as an
    // entry.
    r.step(false, 0.0);
    r.step(true, 1.0);
    ASSERT_EQ(r.count("splash.small"), 1);
    EXPECT_EQ(r.requests.requests[0].tier, 0U);
    EXPECT_EQ(*r.requests.requests[0].position, (Vec3{1.0F, 2.0F, 3.0F}));
    // Halfway through the 0.15 s glide. The geometric middle of 20000 and 600 is about 3464 Hz; a
    // linear glide would be at 10300.
    r.step(true, 1.075);
    EXPECT_NEAR(*r.cutoff(), std::sqrt(20000.0F * 600.0F), 1.0F);
    EXPECT_EQ(r.count("splash.small"), 0);
    const auto& loop = r.requests.requests.at(0);
    EXPECT_EQ(loop.keyed->key, ~std::uint64_t{0});
    EXPECT_EQ(loop.keyed->hold_s, 0.0F);
    // Leaving mid-glide turns back from where the cutoff is.
    r.step(false, 1.1);
    EXPECT_EQ(r.requests.requests.size(), 0U);
    // At 1.1 s two thirds of the way down is done, near 1930 Hz, so a jump to either end would
    // fail here.
    const float turned = *r.cutoff();
    EXPECT_LT(turned, 20000.0F);
    EXPECT_GT(turned, 600.0F);
    r.step(false, 1.25);
    EXPECT_EQ(r.cutoff(), OPEN_HZ);
}

TEST(SoundMuffle, LosingTheWorldUnderWaterIsLeavingIt) {
    Rig r;
    r.step(true, 0.0);
    r.step(std::nullopt, 1.0);
    EXPECT_EQ(r.count("underwater"), 0);
    EXPECT_EQ(r.m.water_state, 0U);
    r.step(std::nullopt, 2.0);
    // Read from the glide itself, because a muffle at rest sends no command to look at.
    EXPECT_EQ(r.m.glide.at(2.0), OPEN_HZ);
}

// The client's mirror is there from the menu on, empty until a game's chunks arrive: a listener
// whose chunk is not in yet is not tested, so a game joined in water starts there silently.
TEST(SoundMuffle, JoiningAGameInWaterNeverSplashes) {
    engine::World w;
    w.insert_resource(game::mirror::ClientWorld{});
    w.insert_resource(Listener{{4.5F, 4.5F, 4.5F}});
    w.insert_resource(Muffle{});
    w.insert_resource(SoundBank{});
    w.insert_resource(SoundRng::from(1));
    w.insert_resource(SoundRequests{});
    w.insert_resource(AudioCommands{});
    int splashes = 0, loops = 0;
    // Nothing drains the requests in this world, so each frame clears them by hand before the
    // update.
    const auto frame = [&] {
        w.resource_mut<SoundRequests>().requests.clear();
        update_muffle(w);
        for (const SoundRequest& r : w.resource<SoundRequests>().requests) {
            splashes += SOUND_NAMES[r.sound] == "splash.small";
            loops += SOUND_NAMES[r.sound] == "underwater";
        }
    };
    const auto lake = [] {
        sound_fixture::BlockWorld b;
        b.chunks({0, 0, 0}, {0, 0, 0}, voxel_core::blocks::AIR);
        b.water({0, 0, 0}, {8, 8, 8}, 8);
        return std::move(b.world);
    };
    // The second join shows that going back to the menu forgets the water; otherwise only the
    // first would be proven silent.
    for (int join = 0; join < 2; ++join) {
        w.resource_mut<game::mirror::ClientWorld>() = {};  // the menu
        frame();
        frame();
        w.resource_mut<game::mirror::ClientWorld>() = lake();
        // The loop count starts again for each join, but splashes is never reset, so one splash
        // anywhere fails all later checks.
        loops = 0;
        frame();
        EXPECT_EQ(splashes, 0) << "join " << join;
        EXPECT_EQ(loops, 1) << "join " << join;
    }
    // Still inside the loaded chunk, so this is a known dry state and coming back counts as an
    // entry.
    w.resource_mut<Listener>().position = {12.5F, 4.5F, 4.5F};  // out on dry air
    frame();
    w.resource_mut<Listener>().position = {4.5F, 4.5F, 4.5F};
    frame();
    EXPECT_EQ(splashes, 1) << "swimming back in splashes";
}

}  // namespace

}  // namespace client_sound_muffle_test
