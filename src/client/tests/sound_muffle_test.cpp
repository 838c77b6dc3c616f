#include <gtest/gtest.h>

#include <cmath>

#include "client/sound/muffle.hpp"

namespace client_sound_muffle_test {

namespace {

using namespace client::sound;

struct Rig {
    Muffle m;
    SoundRng rng = SoundRng::from(1);
    SoundRequests requests;
    AudioCommands commands;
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
    r.step(false, 0.0);
    r.step(true, 1.0);
    ASSERT_EQ(r.count("splash.small"), 1);
    EXPECT_EQ(r.requests.requests[0].tier, 0U);
    EXPECT_EQ(*r.requests.requests[0].position, (Vec3{1.0F, 2.0F, 3.0F}));
    r.step(true, 1.075);
    EXPECT_NEAR(*r.cutoff(), std::sqrt(20000.0F * 600.0F), 1.0F);
    EXPECT_EQ(r.count("splash.small"), 0);
    const auto& loop = r.requests.requests.at(0);
    EXPECT_EQ(loop.keyed->key, ~std::uint64_t{0});
    EXPECT_EQ(loop.keyed->hold_s, 0.0F);
    // Leaving mid-glide turns back from where the cutoff is.
    r.step(false, 1.1);
    EXPECT_EQ(r.requests.requests.size(), 0U);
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
    EXPECT_EQ(r.m.glide.at(2.0), OPEN_HZ);
}

}  // namespace

}  // namespace client_sound_muffle_test
