/*
 * Checks the signal-processing parts one by one, with known inputs fed straight in and no mixer or
 * audio device. Pure functions are compared with closed-form values, while stateful parts are
 * stepped sample by sample at 48000 Hz. Two helpers turn a signal into one number: steady_gain
 * measures a filter's level for a sine, and t60 times the fall of a reverb's impulse response.
 * Stateful objects are built afresh or cleared between measurements, since leftover state would
 * leak into the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/dsp.hpp"
#include "audio/types.hpp"

namespace audio_dsp_test {

namespace {

using namespace audio;

TEST(Smoother, GlidesToTheTargetInExactlyItsTime) {
    struct Case {
        double time_s;
        std::uint32_t frames;
    };
    // At 48000 Hz, 2976 frames are 62 ms and 960 are 20 ms.
    for (const Case c : {Case{SMOOTHING_S, 2976}, Case{MUSIC_SMOOTHING_S, 960}}) {
        Smoother s(0.0F, c.time_s, 48000);
        s.set_target(1.0F);
        float v = 0.0F;
        for (std::uint32_t i = 0; i < c.frames / 2; ++i) v = s.next();
        // Half the steps must give half the distance, which an exponential approach would fail.
        EXPECT_NEAR(v, 0.5F, 1e-3F) << c.time_s;
        for (std::uint32_t i = c.frames / 2; i < c.frames - 1; ++i) v = s.next();
        EXPECT_LT(v, 1.0F) << "reached early at " << c.time_s;
        // Exact equality: the last step must land on the target itself, with no rounding residue.
        EXPECT_EQ(s.next(), 1.0F) << c.time_s;
        EXPECT_TRUE(s.settled());
    }
}

TEST(Smoother, AFadeUsesItsOwnTime) {
    Smoother s(1.0F, SMOOTHING_S, 48000);
    s.set_target(0.0F, 0.2);
    // 0.2 s is 9600 frames, so after 9599 steps the value is still above zero and the next step
    // ends the fade.
    for (int i = 0; i < 9599; ++i) (void)s.next();
    EXPECT_GT(s.value(), 0.0F);
    EXPECT_EQ(s.next(), 0.0F);
}

TEST(Hermite, PassesThroughItsPointsAndFollowsACurve) {
    // The curve runs between the two middle points, so a fraction of 0 gives the second one
    // exactly.
    EXPECT_EQ(hermite4(1.0F, 2.0F, 3.0F, 4.0F, 0.0F), 2.0F);
    EXPECT_NEAR(hermite4(1.0F, 2.0F, 3.0F, 4.0F, 0.5F), 2.5F, 1e-6F);  // a line stays a line
    // A slow sine resampled halfway between its points is close to the true value.
    const double w = 2.0 * std::numbers::pi * 440.0 / 48000.0;
    double worst = 0.0;
    for (int k = 1; k < 200; ++k) {
        const auto y = [&](int i) { return static_cast<float>(std::sin(w * i)); };
        const float v = hermite4(y(k - 1), y(k), y(k + 1), y(k + 2), 0.5F);
        worst = std::max(worst, std::fabs(v - std::sin(w * (k + 0.5))));
    }
    EXPECT_LT(worst, 1e-5);
}

// Returns the gain in dB for a unit sine. The first second is left out of the peak so that the
// filter's start-up transient doesn't count. Filter state carries over between calls, so callers
// clear it first.
double steady_gain(LowPass& lp, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / 48000.0;
    double peak = 0.0;
    for (int i = 0; i < 96000; ++i) {
        const float y = lp.process(static_cast<float>(std::sin(w * i)));
        if (i > 48000) peak = std::max(peak, std::fabs(static_cast<double>(y)));
    }
    return 20.0 * std::log10(peak);
}

TEST(LowPass, IsThreeDecibelsDownAtItsCutoff) {
    for (const float cutoff : {600.0F, 1000.0F, 5000.0F}) {
        LowPass lp;
        lp.set_cutoff(cutoff, 48000);
        EXPECT_NEAR(steady_gain(lp, cutoff), -3.01, 0.05) << cutoff;
        lp.clear();
        EXPECT_NEAR(steady_gain(lp, cutoff / 10.0), 0.0, 0.05) << cutoff;
        lp.clear();
        // Two poles: 12 dB an octave, so two octaves above lie near -24 dB.
        EXPECT_LT(steady_gain(lp, cutoff * 4.0), -22.0) << cutoff;
    }
}

TEST(Pan, KeepsThePowerAndSidesMatch) {
    for (const float p : {-1.0F, -0.5F, 0.0F, 0.3F, 1.0F}) {
        const PanGains g = equal_power_pan(p);
        EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0F, 1e-6F) << p;
        // At centre, p = 0, left must not fall below right even by a rounding error.
        EXPECT_EQ(g.left >= g.right, p <= 0.0F) << p;
    }
    EXPECT_NEAR(equal_power_pan(-1.0F).right, 0.0F, 1e-7F);
    EXPECT_NEAR(equal_power_pan(0.0F).left, std::sqrt(0.5F), 1e-6F);
}

TEST(InterauralDelay, GrowsFromNothingAheadToTheSphericalHeadsMaximum) {
    EXPECT_EQ(interaural_delay_s(0.0F), 0.0);
    // The spherical-head delay is r / c * (angle + sin angle); at 90 degrees the bracket becomes
    // pi / 2 + 1.
    const double side = HEAD_RADIUS_M / SPEED_OF_SOUND * (std::numbers::pi / 2.0 + 1.0);
    EXPECT_NEAR(interaural_delay_s(1.0F), side, 1e-9);
    EXPECT_NEAR(interaural_delay_s(-1.0F), side, 1e-9);
    EXPECT_LT(interaural_delay_s(0.5F), side);
    EXPECT_GT(interaural_delay_s(0.5F), 0.0);
    // The longest lag, in frames, must fit the delay line with room to spare.
    EXPECT_LT(side * 48000.0, FractionalDelay::CAPACITY - 2);
}

TEST(FractionalDelay, DelaysAnImpulseByItsLength) {
    FractionalDelay d;
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) out.push_back(d.process(i == 0 ? 1.0F : 0.0F, 12.0F));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], i == 12 ? 1.0F : 0.0F) << i;
    FractionalDelay h;
    // Half a frame of delay splits the impulse evenly over two outputs, 0.5 now and 0.5 on the
    // next call.
    EXPECT_EQ(h.process(1.0F, 0.5F), 0.5F);
    EXPECT_EQ(h.process(0.0F, 0.5F), 0.5F);
}

TEST(Reverb, RoomSizesFollowTheDecayTimes) {
    const double expected[] = {0.0, 0.0, 0.6408, 0.8900};
    for (std::size_t i = 0; i < REVERB_COUNT; ++i) {
        EXPECT_NEAR(room_size_for_decay(REVERB_DECAY_S[i]), expected[i], 5e-5) << i;
    }
    EXPECT_NEAR(room_size_for_decay(4.5), MUSIC_REVERB_ROOM, 1e-4);
}

// Seconds until the impulse response's energy, in 10 ms windows, falls 60 dB below its
// loudest window.
double t60(float room) {
    Freeverb rv(48000, room, 0.0F, 1.0F);
    const std::uint32_t n = 48000 * 8;
    std::vector<float> in_l(n, 0.0F), in_r(n, 0.0F), out_l(n, 0.0F), out_r(n, 0.0F);
    in_l[0] = in_r[0] = 1.0F;
    rv.process_add(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);
    const std::uint32_t win = 480;
    std::vector<double> energy;
    for (std::uint32_t w = 0; w + win <= n; w += win) {
        double e = 0.0;
        for (std::uint32_t i = w; i < w + win; ++i) e += double(out_l[i]) * out_l[i];
        energy.push_back(e);
    }
    double loudest = 0.0;
    std::size_t at = 0;
    // The search for the decay starts at the loudest window, so quiet windows before the reverb
    // builds up aren't taken for its end.
    for (std::size_t i = 0; i < energy.size(); ++i) {
        if (energy[i] > loudest) {
            loudest = energy[i];
            at = i;
        }
    }
    for (std::size_t i = at; i < energy.size(); ++i) {
        // A 60 dB drop in energy is a factor of 1e-6. Time counts from the impulse: window 150
        // gives 150 * 480 / 48000 = 1.5 s.
        if (energy[i] < loudest * 1e-6) return static_cast<double>(i * win) / 48000.0;
    }
    // Reached when the tail outlasts the 8 s rendered or the output is all zero; the value is
    // large enough to fail the caller's upper bound.
    return 99.0;
}

TEST(Reverb, RingsForAboutItsDecayTime) {
    // The first two entries map to room size 0, so only the later ones are timed.
    for (std::size_t i = 2; i < REVERB_COUNT; ++i) {
        const double t = t60(static_cast<float>(room_size_for_decay(REVERB_DECAY_S[i])));
        EXPECT_GT(t, 0.7 * REVERB_DECAY_S[i]) << i;
        EXPECT_LT(t, 1.3 * REVERB_DECAY_S[i]) << i;
    }
    // The longer room rings longer.
    EXPECT_GT(t60(0.89F), t60(0.6408F) * 2.0);
}

}  // namespace

}  // namespace audio_dsp_test
