/*
 * Tests the mixer behind an SDL device, its binaural pools under an offline renderer, and the HRTF
 * convolver alone. The device tests choose a driver through environment variables, which outlast
 * the test that sets them, so each sets its own before opening. Sounds enter as commands pushed
 * into the mixer's ring before anything renders, and the results are read from its clock and
 * counters, the recording or the disk driver's file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include <optional>

#include "audio/backend.hpp"
#include "audio/hrtf.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "test_paths.hpp"

namespace audio_device_test {

namespace {

using namespace audio;

// The length is cut to whole frames at 48 kHz, so 0.5 s gives 24000. The amplitude of 0.5 is the
// peak the disk driver test looks for in its file.
std::vector<float> sine(double hz, double seconds) {
    std::vector<float> v(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / 48000.0));
    return v;
}

// A binaural start of the sample 3 m to the listener's right.
Command binaural_start(SoundCategory category, const Sample& s, std::uint32_t handle = 0) {
    Command c;
    c.kind = CommandKind::Start;
    c.handle = handle;
    c.category = category;
    c.mode = SpatialMode::Hrtf;
    c.has_position = true;
    c.position = {3.0F, 0.0F, 0.0F};
    // The command carries only the sample's address, so the sample, and the tone it points into,
    // must outlive the rendering.
    c.sample = &s;
    return c;
}

TEST(SdlDevice, TheDiskDriverWritesTheMixToItsFile) {
    const auto file = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "disk-driver") / "mix.raw";
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", file.c_str(), 1), 0);
    const auto tone = sine(440.0, 2.0);
    const Sample s{tone.data(), tone.size(), 1, 48000};
    Mixer mixer({});
    Command c;
    c.kind = CommandKind::Start;
    c.category = SoundCategory::Ui;
    c.sample = &s;
    ASSERT_TRUE(mixer.commands().push(c));
    {
        // The device lives only inside this scope, so it is destroyed before its file is read back
        // and before the mixer it pulls from.
        auto dev = SdlDevice::open(mixer);
        ASSERT_TRUE(dev.has_value()) << dev.error().message;
        EXPECT_EQ((*dev)->sample_rate(), 48000U);
        EXPECT_EQ((*dev)->block_frames(), 1024U);
        EXPECT_EQ((*dev)->driver(), "disk");
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        // The clock moves as the device pulls blocks: 0.5 s is 24000 frames, passed with the 24th
        // block of 1024 (24576 frames). The deadline keeps a stalled device from hanging the test.
        while (mixer.clock_s() < 0.5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(mixer.clock_s(), 0.5) << "waited for the device to pull half a second";
        EXPECT_FALSE((*dev)->take_lost().has_value());
    }
    std::ifstream f(file, std::ios::binary);
    std::vector<float> got;
    float x = 0.0F;
    while (f.read(reinterpret_cast<char*>(&x), sizeof x)) got.push_back(x);
    // Half a second of stereo is 24000 frames of two floats, so 48000 values must be in the file
    // before the loop below may index them.
    ASSERT_GE(got.size(), 2U * 24000U);
    float peak = 0.0F;
    for (std::size_t i = 0; i < 2U * 24000U; ++i) peak = std::max(peak, std::fabs(got[i]));
    EXPECT_NEAR(peak, 0.5F, 0.01F);
}

// A device that goes away mid-stream (the disk driver's writes into a full disk fail, and SDL
// drops the device as it does an unplugged one): the loss is reported once, with a reason of
// its own rather than whatever error the game's thread last left behind.
TEST(SdlDevice, ALostDeviceIsReportedOnceWithItsOwnReason) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    // /dev/full opens normally but fails every write for lack of space, so the device opens and is
    // lost only once it streams.
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", "/dev/full", 1), 0);
    Mixer mixer({});
    auto dev = SdlDevice::open(mixer);
    ASSERT_TRUE(dev.has_value()) << dev.error().message;
    // SDL keeps its error text per thread. This plants an unrelated one on the test's thread, and
    // the search for "window" below shows whether it leaked into the reported reason.
    SDL_SetError("a window call that failed");
    std::optional<std::string> lost;
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // The assignment inside the condition keeps the reason that ends the wait; it is handed out
    // only once, so a second call to fetch it would find nothing.
    while (!(lost = (*dev)->take_lost()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(lost.has_value()) << "waited for the device to go away";
    EXPECT_EQ(lost->find("window"), std::string::npos) << *lost;
    EXPECT_FALSE(lost->empty());
    EXPECT_FALSE((*dev)->take_lost().has_value()) << "reported once";
}

TEST(SdlDevice, NoDriverIsAnErrorTheGameCanCarryOnFrom) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-driver", 1), 0);
    Mixer mixer({});
    auto dev = SdlDevice::open(mixer);
    ASSERT_FALSE(dev.has_value());
    EXPECT_FALSE(dev.error().message.empty());
    // The clock needs no device. The step back by 1.0 and the stream time of 0.2, which lies
    // behind, both leave it at 0.5, a value binary floating point holds exactly.
    SoundClock clock;
    clock.advance(0.5);
    clock.advance(-1.0);
    clock.follow_stream(0.2);
    EXPECT_EQ(clock.now(), 0.5) << "the clock never goes back";
}

// A machine without a sound card (here an ALSA configuration that names no device): the open
// fails with one error, which carries libasound's own reason, and nothing of libasound's reaches
// standard error beside the line the game logs.
TEST(SdlDevice, NoSoundCardIsOneErrorAndNoLinesOfItsOwn) {
    const auto dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "no-sound-card");
    const auto conf = dir / "asound.conf", said = dir / "stderr.txt";
    // The temporary stream creates the file empty and closes it at once, leaving a configuration
    // that defines no default PCM.
    std::ofstream(conf).flush();
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "alsa", 1), 0);
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", conf.c_str(), 1), 0);
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, not just the C++ stream, so lines a library prints by any
    // route land in the file. The duplicate keeps the original for restoring.
    const int saved = dup(2);
    const int into = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(into, 0);
    dup2(into, 2);
    close(into);
    Mixer mixer({});
    auto dev = SdlDevice::open(mixer);
    // Text still buffered must go out before the descriptor is put back, or it would miss the
    // file. The restoring comes ahead of the assertions on the device because a failed ASSERT
    // returns at once and would leave standard error redirected.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    unsetenv("ALSA_CONFIG_PATH");
    std::ifstream in(said);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!dev && dev.error().message.find("not available") != std::string::npos) GTEST_SKIP() << "SDL has no ALSA driver here";
    ASSERT_FALSE(dev.has_value()) << "a device opened from an empty configuration";
    EXPECT_EQ(printed, "");
    EXPECT_NE(dev.error().message.find("libasound: Unknown PCM default"), std::string::npos) << dev.error().message;
}

TEST(Hrtf, PutsASourceOnItsSide) {
    auto set = HrtfSet::load(DEFAULT_SOFA, 48000, 1024);
    ASSERT_TRUE(set.has_value()) << set.error().message;
    const auto tone = sine(700.0, 0.5);
    // Gives the right ear's energy over the left's in decibels: positive is louder on the right,
    // and 6 dB is about four times the energy.
    auto ears = [&](std::array<float, 3> dir) {
        Binaural b(**set, 1024);
        b.set_direction(dir);
        std::vector<float> l(1024), r(1024);
        double el = 0, er = 0;
        // Only whole blocks are convolved: 24000 frames make 23 blocks of 1024, and the last 448
        // are left out.
        for (std::size_t blk = 0; blk + 1024 <= tone.size(); blk += 1024) {
            b.process(tone.data() + blk, l.data(), r.data());
            for (std::size_t i = 0; i < 1024; ++i) {
                el += l[i] * l[i];
                er += r[i] * r[i];
            }
        }
        return 10.0 * std::log10(er / el);
    };
    EXPECT_GT(ears({1.0F, 0.0F, 0.0F}), 6.0) << "right";
    EXPECT_LT(ears({-1.0F, 0.0F, 0.0F}), -6.0) << "left";
    // The listener's back is +z, so -z is straight ahead, where equal ears would give 0 dB.
    EXPECT_NEAR(ears({0.0F, 0.0F, -1.0F}), 0.0, 3.0) << "ahead";
    EXPECT_NE((*set)->nearest({1.0F, 0.0F, 0.0F}), (*set)->nearest({-1.0F, 0.0F, 0.0F}));
}

TEST(Hrtf, BinauralStartsUseTheirPoolOnlyWithASet) {
    auto set = HrtfSet::load(DEFAULT_SOFA, 48000, 1024);
    ASSERT_TRUE(set.has_value()) << set.error().message;
    const auto tone = sine(300.0, 0.5);
    const Sample s{tone.data(), tone.size(), 1, 48000};
    for (const bool with_set : {true, false}) {
        Mixer m({}, with_set ? set->get() : nullptr);
        ASSERT_TRUE(m.commands().push(binaural_start(SoundCategory::World, s)));
        OfflineRenderer r(m);
        // Four blocks are 4096 frames of a 24000-frame tone, so the voice is still active when the
        // counters are read.
        for (int i = 0; i < 4; ++i) (void)r.render_block();
        EXPECT_EQ(m.counters().voices_active.load(), 1U);
        EXPECT_EQ(m.counters().binaural_active.load(), with_set ? 1U : 0U);
        double el = 0, er = 0;
        for (std::size_t i = 0; i < r.recording().size(); i += 2) {
            el += r.recording()[i] * r.recording()[i];
            er += r.recording()[i + 1] * r.recording()[i + 1];
        }
        // Holds on both passes: without a set the start falls back to the spatial pool, which must
        // still favour the right, by at least about 3 dB.
        EXPECT_GT(er, el * 2.0) << with_set;
    }
}

TEST(Hrtf, ABinauralStartBeyondItsPoolPlaysOnTheSpatialPool) {
    // Water has 8 binaural voices and 8 spatial ones: a ninth binaural start takes a spatial one.
    auto set = HrtfSet::load(DEFAULT_SOFA, 48000, 1024);
    ASSERT_TRUE(set.has_value()) << set.error().message;
    const auto tone = sine(300.0, 0.5);
    const Sample s{tone.data(), tone.size(), 1, 48000};
    Mixer m({}, set->get());
    // All nine starts are queued before the single block renders, and the tone outlasts that
    // block, so no voice is freed in between: 8 binaural and 1 spatial make the 9 active.
    for (std::uint32_t h = 0; h < 9; ++h) ASSERT_TRUE(m.commands().push(binaural_start(SoundCategory::Water, s, h)));
    OfflineRenderer r(m);
    (void)r.render_block();
    EXPECT_EQ(m.counters().starts_dropped.load(), 0U);
    EXPECT_EQ(m.counters().voices_active.load(), 9U);
    EXPECT_EQ(m.counters().binaural_active.load(), 8U);
}

}  // namespace

}  // namespace audio_device_test
