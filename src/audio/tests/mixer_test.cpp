#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/backend.hpp"
#include "audio/mixer.hpp"
#include "test_paths.hpp"

namespace audio_mixer_test {

namespace {

using namespace audio;

// FNV-1a of the busy scene's samples (its loops ramp in at their start).
constexpr std::uint64_t PINNED_SCENE_HASH = 0xB850BC4DF859F1E7ULL;

struct Tone {
    std::vector<float> data;
    Sample sample;
    Tone(double hz, double seconds, float amp = 0.5F, std::uint32_t channels = 1) {
        const auto n = static_cast<std::size_t>(seconds * 48000);
        data.resize(n * channels);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                data[i * channels + c] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / 48000.0));
            }
        }
        sample = {data.data(), n, channels, 48000};
    }
};

Command start(const Sample& s, std::uint32_t handle, std::uint64_t at_frame, SoundCategory cat = SoundCategory::Ui) {
    Command c;
    c.kind = CommandKind::Start;
    c.handle = handle;
    c.sample = &s;
    c.start_frame = at_frame;
    c.category = cat;
    return c;
}

void push(Mixer& m, const Command& c) { ASSERT_TRUE(m.commands().push(c)); }

// A single-frame click, and a world voice of it placed at a position with the spatial pool.
std::vector<float> one_click() {
    std::vector<float> click(64, 0.0F);
    click[0] = 1.0F;
    return click;
}
Command placed_start(const Sample& s, std::array<float, 3> position) {
    Command c = start(s, 1, 0, SoundCategory::World);
    c.has_position = true;
    c.mode = SpatialMode::Basic;
    c.position = position;
    return c;
}

std::vector<float> render(Mixer& m, int blocks) {
    OfflineRenderer r(m);
    for (int i = 0; i < blocks; ++i) (void)r.render_block();
    return r.recording();
}

std::size_t first_sound(const std::vector<float>& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0.0F) return i / 2;
    }
    return out.size();
}

TEST(Pools, HaveTheirFixedSizes) {
    struct Case {
        SoundCategory c;
        SpatialMode m;
        std::optional<std::uint32_t> n;
    };
    const Case cases[] = {
        {SoundCategory::World, SpatialMode::Flat, 2},     {SoundCategory::World, SpatialMode::Basic, 70},
        {SoundCategory::World, SpatialMode::Hrtf, 16},    {SoundCategory::Water, SpatialMode::Hrtf, 8},
        {SoundCategory::Ambience, SpatialMode::Flat, 4},  {SoundCategory::Players, SpatialMode::Hrtf, 14},
        {SoundCategory::Ui, SpatialMode::Flat, 6},        {SoundCategory::Ui, SpatialMode::Basic, std::nullopt},
        {SoundCategory::Ui, SpatialMode::Hrtf, std::nullopt}, {SoundCategory::Music, SpatialMode::Flat, 24},
        {SoundCategory::Music, SpatialMode::Basic, std::nullopt}, {SoundCategory::Music, SpatialMode::Hrtf, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pool_size(c.c, c.m), c.n) << category_name(c.c) << "/" << spatial_name(c.m);
    Mixer m({});
    std::uint32_t total = 0;
    for (const PoolInfo& p : m.pools()) total += p.count;
    EXPECT_EQ(m.pools().size(), 14U);
    EXPECT_EQ(total, TOTAL_VOICES);
}

TEST(Mixer, StartsOnTheScheduledFrameAfterSilence) {
    Tone tone(1000.0, 0.1);
    for (const double at_s : {0.0, 0.5, 0.123457}) {
        Mixer m({});
        const auto frame = static_cast<std::uint64_t>(std::llround(at_s * 48000));
        push(m, start(tone.sample, 1, frame));
        const auto out = render(m, 40);
        // The sine's first sample is 0: the first sound is the frame after the start.
        EXPECT_EQ(first_sound(out), frame + 1) << at_s;
        EXPECT_NEAR(m.clock_s(), 40.0 * 1024 / 48000, 1e-12);
    }
}

TEST(Mixer, AVoiceOfNoFiniteGainIsSilentAndTheMixGoesOn) {
    // A level a damaged data file can make: far past the float range once turned linear, or none,
    // or a gain that fits a float but whose samples, summed and rung in the reverbs, do not.
    for (const float db : {1e30F, 800.0F, std::numeric_limits<float>::quiet_NaN(), 769.0F, 700.0F, 400.0F}) {
        Tone tone(1000.0, 0.05, 1.0F);
        Tone later(500.0, 0.5);
        Mixer m({});
        Command c = start(tone.sample, 1, 0, SoundCategory::Music);
        c.volume_db = db;
        push(m, c);
        // And a world voice placed beside the listener, through its reverb send.
        Command placed = placed_start(tone.sample, {3.0F, 0.0F, 1.0F});
        placed.handle = 3;
        placed.volume_db = db;
        placed.send_db = 0.0F;
        push(m, placed);
        push(m, start(later.sample, 2, 48000));
        const auto out = render(m, 80);
        std::size_t heard = 0, broken = 0;
        float loudest = 0.0F;
        for (std::size_t i = 0; i < out.size(); ++i) {
            broken += !std::isfinite(out[i]);
            heard += i >= 2 * 48000 && std::isfinite(out[i]) && out[i] != 0.0F;
            if (std::isfinite(out[i])) loudest = std::max(loudest, std::fabs(out[i]));
        }
        EXPECT_EQ(broken, 0U) << db;
        EXPECT_LE(loudest, 1.0F) << db << ": the damaged voice passes nothing";
        EXPECT_GT(heard, 0U) << db << ": the later voice is heard";
    }
}

TEST(Mixer, RendersTheSameBytesTwice) {
    Tone tone(440.0, 0.3, 0.5F, 2);
    auto run = [&] {
        Mixer m({});
        Command c = start(tone.sample, 1, 100, SoundCategory::World);
        c.has_position = true;
        c.mode = SpatialMode::Basic;
        c.position = {3.0F, 0.0F, -2.0F};
        c.send_db = -3.0F;
        c.rate = 1.1;
        push(m, c);
        return render(m, 30);
    };
    EXPECT_EQ(run(), run());
}

// A busy scene, rendered to pinned bytes: the mixer's loops may be rearranged for speed, never
// its arithmetic. Every voice loops, so no reverb input falls silent long enough to be let go.
TEST(Mixer, ABusySceneRendersItsPinnedBytes) {
    Tone mono(220.0, 0.5);
    Tone stereo(330.0, 0.4, 0.3F, 2);
    Mixer m({});
    std::uint32_t h = 1;
    for (std::uint32_t i = 0; i < 48; ++i, ++h) {
        Command c = start(i % 5 == 0 ? stereo.sample : mono.sample, h, 37 * i, SoundCategory::World);
        c.has_position = true;
        c.mode = SpatialMode::Basic;
        c.position = {static_cast<float>(i % 9) - 4.0F, static_cast<float>(i % 3) - 1.0F, -2.0F - static_cast<float>(i % 5)};
        c.looping = true;
        c.rate = 1.0 + 0.013 * (i % 7);
        c.volume_db = -12.0F - static_cast<float>(i % 4);
        c.send_db = -6.0F - static_cast<float>(i % 3);
        c.cutoff_hz = 3000.0F + 400.0F * static_cast<float>(i % 11);
        push(m, c);
    }
    for (std::uint32_t i = 0; i < 6; ++i, ++h) {
        Command c = start(i % 2 == 0 ? mono.sample : stereo.sample, h, 11 * i, i < 3 ? SoundCategory::Ui : SoundCategory::Music);
        c.looping = true;
        c.volume_db = -10.0F;
        push(m, c);
    }
    OfflineRenderer r(m);
    for (int b = 0; b < 24; ++b) {
        if (b == 8) {
            Command turn;
            turn.kind = CommandKind::Listener;
            turn.forward = {1.0F, 0.0F, -1.0F};
            push(m, turn);
            Command move;
            move.kind = CommandKind::Update;
            move.handle = 3;
            move.has_position = true;
            move.position = {6.0F, 0.0F, 1.0F};
            move.volume_db = -3.0F;
            move.send_db = -1.0F;
            move.cutoff_hz = 900.0F;
            push(m, move);
        }
        (void)r.render_block();
    }
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const float f : r.recording()) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        for (int k = 0; k < 4; ++k) hash = (hash ^ ((bits >> (8 * k)) & 0xFFU)) * 0x100000001B3ULL;
    }
    EXPECT_EQ(hash, PINNED_SCENE_HASH) << std::hex << "0x" << hash;
}

TEST(Mixer, MonoOutputHasEqualChannelsAndMuteIsSilentButMetered) {
    Tone tone(500.0, 0.2);
    {
        Mixer m({.mono = true});
        Command c = start(tone.sample, 1, 0, SoundCategory::World);
        c.has_position = true;
        c.mode = SpatialMode::Basic;
        c.position = {5.0F, 0.0F, 0.0F};  // hard right
        push(m, c);
        const auto out = render(m, 8);
        double energy = 0.0;
        for (std::size_t i = 0; i < out.size(); i += 2) {
            ASSERT_EQ(out[i], out[i + 1]) << i;
            energy += out[i] * out[i];
        }
        EXPECT_GT(energy, 1.0);
    }
    {
        Mixer m({.mute = true});
        push(m, start(tone.sample, 1, 0));
        const auto out = render(m, 4);
        for (const float x : out) ASSERT_EQ(x, 0.0F);
        const auto peaks = m.take_peaks();
        EXPECT_NEAR(peaks[0], 0.5F, 0.01F);
        EXPECT_EQ(m.take_peaks()[0], 0.0F) << "a read resets the meter";
    }
}

TEST(Mixer, PansEqualPowerAndDelaysTheFarEar) {
    // A single-frame click to the right: the left ear hears it later and softer.
    const std::vector<float> click = one_click();
    const Sample s{click.data(), click.size(), 1, 48000};
    Mixer m({});
    Command c = placed_start(s, {2.0F, 0.0F, -2.0F * std::sqrt(3.0F)});  // 30 degrees right: pan 0.5
    push(m, c);
    const auto out = render(m, 1);
    std::size_t at_l = 0, at_r = 0;
    double pl = 0, pr = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        if (std::fabs(out[2 * i]) > std::fabs(out[2 * at_l])) at_l = i;
        if (std::fabs(out[2 * i + 1]) > std::fabs(out[2 * at_r + 1])) at_r = i;
        pl += out[2 * i] * out[2 * i];
        pr += out[2 * i + 1] * out[2 * i + 1];
    }
    const double itd = interaural_delay_s(0.5F) * 48000.0;
    EXPECT_GT(itd, 10.0);
    EXPECT_NEAR(static_cast<double>(at_l) - static_cast<double>(at_r), itd, 1.0);

    // The same place with a low tone (which the fractional lag passes whole): equal-power gains.
    Tone low(200.0, 0.3);
    Mixer side({});
    c.sample = &low.sample;
    push(side, c);
    const auto o2 = render(side, 8);
    pl = pr = 0;
    for (std::size_t i = 4096; i < o2.size() / 2; ++i) {
        pl += o2[2 * i] * o2[2 * i];
        pr += o2[2 * i + 1] * o2[2 * i + 1];
    }
    const PanGains g = equal_power_pan(0.5F);
    EXPECT_NEAR(pl / pr, (g.left * g.left) / (g.right * g.right), 0.01);

    // Straight ahead: equal channels at -3 dB each, no lag.
    Mixer ahead({});
    Tone tone(300.0, 0.2);
    Command a = start(tone.sample, 2, 0, SoundCategory::World);
    a.has_position = true;
    a.mode = SpatialMode::Basic;
    a.position = {0.0F, 0.0F, -6.0F};
    push(ahead, a);
    const auto o = render(ahead, 4);
    double el = 0, er = 0, src = 0;
    for (std::size_t i = 2048; i < o.size() / 2; ++i) {
        el += o[2 * i] * o[2 * i];
        er += o[2 * i + 1] * o[2 * i + 1];
        src += tone.data[i] * tone.data[i];
    }
    EXPECT_NEAR(el / er, 1.0, 1e-6);
    EXPECT_NEAR(10.0 * std::log10((el + er) / src), 0.0, 0.05) << "panning does not attenuate";
}

TEST(Mixer, FollowsTheListenersTurn) {
    Tone tone(300.0, 0.5);
    Mixer m({});
    Command l;
    l.kind = CommandKind::Listener;
    l.forward = {1.0F, 0.0F, 0.0F};  // facing +x: a source at -z is on the left
    push(m, l);
    Command c = start(tone.sample, 1, 0, SoundCategory::World);
    c.has_position = true;
    c.mode = SpatialMode::Basic;
    c.position = {0.0F, 0.0F, -5.0F};
    push(m, c);
    const auto out = render(m, 4);
    double el = 0, er = 0;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        el += out[i] * out[i];
        er += out[i + 1] * out[i + 1];
    }
    EXPECT_GT(el, er * 1000.0);
}

TEST(Mixer, AStopFadesThenFreesTheVoiceAndAOneShotReportsItsEnd) {
    Tone tone(200.0, 2.0);
    Mixer m({});
    push(m, start(tone.sample, 7, 0, SoundCategory::World));
    (void)render(m, 2);
    Command stop;
    stop.kind = CommandKind::Stop;
    stop.handle = 7;
    stop.fade_s = 0.4F;
    push(m, stop);
    const auto out = render(m, 24);  // 0.512 s
    // Gone to silence after half the fade (0.2 s = 9600 frames), freed after the whole one.
    float late = 0.0F;
    for (std::size_t i = 9700; i < out.size() / 2; ++i) late = std::max(late, std::fabs(out[2 * i]));
    EXPECT_LT(late, 1e-6F);
    EXPECT_EQ(m.counters().voices_active.load(), 0U);
    std::uint32_t h = 0;
    EXPECT_FALSE(m.ended().pop(h)) << "a stopped voice is no end of play";

    Tone shot(200.0, 0.05);
    push(m, start(shot.sample, 9, m.frames_rendered()));
    (void)render(m, 4);
    ASSERT_TRUE(m.ended().pop(h));
    EXPECT_EQ(h, 9U);
}

// Music schedules its notes ahead of the clock, so a stop can reach a note that has not begun.
// The fade runs on the clock all the same: such a note begins at what is left of the fade and
// is never cut off while still audible.
TEST(Mixer, AStopReachingAVoiceBeforeItBeginsFadesOnTheClock) {
    const std::vector<float> plateau(48000, 0.5F);
    const Sample s{plateau.data(), plateau.size(), 1, 48000};
    struct Case {
        double begins_s;  // after the stop, which fades over 0.5 s (silent after 0.25 s)
        float onset;      // the level the voice begins at
    };
    const Case cases[] = {{0.05, 0.4F}, {0.1, 0.3F}, {0.3, 0.0F}, {0.45, 0.0F}};
    for (const Case& k : cases) {
        Mixer m({});
        OfflineRenderer r(m);
        (void)r.render_block();
        const std::uint64_t stop_at = m.frames_rendered();
        const auto begins = stop_at + static_cast<std::uint64_t>(std::llround(k.begins_s * 48000));
        push(m, start(s, 5, begins));
        Command stop;
        stop.kind = CommandKind::Stop;
        stop.handle = 5;
        stop.fade_s = 0.5F;
        push(m, stop);
        for (int b = 0; b < 30; ++b) (void)r.render_block();
        const std::vector<float>& out = r.recording();
        // A few frames in, past the open output filters' own smoothing of the onset.
        EXPECT_NEAR(out[2 * (begins + 16)], k.onset, 0.01F) << k.begins_s;
        float tail = 0.0F;
        const auto silent_from = stop_at + static_cast<std::uint64_t>(0.25 * 48000) + 16;
        for (std::size_t i = silent_from; i < out.size() / 2; ++i) tail = std::max(tail, std::fabs(out[2 * i]));
        EXPECT_LT(tail, 1e-6F) << k.begins_s;
        EXPECT_EQ(m.counters().voices_active.load(), 0U) << k.begins_s;
    }
}

TEST(Mixer, AFullPoolDropsTheStartAndASameHandleReplaces) {
    Tone tone(200.0, 1.0);
    Mixer m({});
    for (std::uint32_t i = 0; i < 7; ++i) push(m, start(tone.sample, 100 + i, 0));  // Ui has 6
    (void)render(m, 1);
    EXPECT_EQ(m.counters().voices_active.load(), 6U);
    EXPECT_EQ(m.counters().starts_dropped.load(), 1U);
    EXPECT_GE(m.counters().load.load(), 0.0F) << "a rendered block reports its load";
    push(m, start(tone.sample, 100, m.frames_rendered()));
    (void)render(m, 1);
    EXPECT_EQ(m.counters().voices_active.load(), 6U);
    EXPECT_EQ(m.counters().starts_dropped.load(), 1U);
}

TEST(Mixer, AStartInAFullPoolTakesThePlaceOfAVoiceFadingOut) {
    // The game steals a voice and starts the winner in one frame, the stop before or after the
    // start: the loser's fade-out must not leave the winner without a voice. A looping winner
    // would otherwise stay silent for good.
    const std::vector<float> quiet(4800, 0.0F);
    const Sample hush{quiet.data(), quiet.size(), 1, 48000};
    Tone tone(300.0, 1.0);
    struct Case {
        float fade_s;
        bool stop_first;
    };
    for (const Case k : {Case{0.02F, true}, Case{0.25F, true}, Case{0.02F, false}, Case{0.0F, false}}) {
        Mixer m({});
        for (std::uint32_t i = 0; i < 8; ++i) {  // the water pool's 8 spatial voices, all busy
            Command c = placed_start(hush, {1.0F, 0.0F, -2.0F});
            c.handle = 10 + i;
            c.category = SoundCategory::Water;
            c.looping = true;
            push(m, c);
        }
        (void)render(m, 2);
        Command stop;
        stop.kind = CommandKind::Stop;
        stop.handle = 13;
        stop.fade_s = k.fade_s;
        Command winner = placed_start(tone.sample, {1.0F, 0.0F, -2.0F});
        winner.handle = 99;
        winner.category = SoundCategory::Water;
        winner.looping = true;
        winner.start_frame = m.frames_rendered();
        push(m, k.stop_first ? stop : winner);
        push(m, k.stop_first ? winner : stop);
        const auto out = render(m, 4);
        EXPECT_EQ(m.counters().starts_dropped.load(), 0U) << k.fade_s << k.stop_first;
        EXPECT_EQ(m.counters().voices_active.load(), 8U) << k.fade_s << k.stop_first;
        EXPECT_LT(first_sound(out), out.size() / 2) << "the winner sounds " << k.fade_s << k.stop_first;
    }
}

// Music schedules its notes half a second ahead, each in the place of one that has ended by then:
// while that one still sounds, the pool is full, and the new note waits for its voice.
TEST(Mixer, AStartInAFullPoolWaitsForAVoiceThatEndsBeforeItBegins) {
    const std::vector<float> busy(48000, 0.01F);  // a second, in every voice of the pool
    const std::vector<float> note(9600, 0.5F);
    const Sample held{busy.data(), busy.size(), 1, 48000};
    const Sample next{note.data(), note.size(), 1, 48000};
    struct Case {
        std::uint64_t begins;  // the held voices end at 48000
        float stop_fade_s;     // a stop of the waiting note, sent with it; negative: none
        bool plays;
        float onset;
    };
    const Case cases[] = {
        {48000, -1.0F, true, 0.5F},     // the frame the others end
        {48300, -1.0F, true, 0.5F},     // inside the block they end in
        {60000, -1.0F, true, 0.5F},     // a later block
        {47000, -1.0F, false, 0.06F},   // before any voice is free: dropped
        {48300, 0.0F, false, 0.0F},     // stopped before it began
        {48300, 2.0F, true, 0.1035F},   // a stop's fade runs on the clock while it waits
    };
    for (const Case& k : cases) {
        Mixer m({});
        OfflineRenderer r(m);
        for (std::uint32_t i = 0; i < 6; ++i) push(m, start(held, 10 + i, 0));  // Ui has 6
        for (int b = 0; b < 10; ++b) (void)r.render_block();
        push(m, start(next, 99, k.begins));
        if (k.stop_fade_s >= 0.0F) {
            Command stop;
            stop.kind = CommandKind::Stop;
            stop.handle = 99;
            stop.fade_s = k.stop_fade_s;
            push(m, stop);
        }
        for (int b = 0; b < 100; ++b) (void)r.render_block();
        const std::vector<float>& out = r.recording();
        const bool dropped = k.begins < 48000;
        EXPECT_EQ(m.counters().starts_dropped.load(), dropped ? 1U : 0U) << k.begins << " " << k.stop_fade_s;
        EXPECT_NEAR(out[2 * (k.begins + 16)], k.onset, 0.01F) << k.begins << " " << k.stop_fade_s;
        EXPECT_NEAR(out[2 * (k.begins - 16)], k.begins > 48000 ? 0.0F : 0.06F, 0.01F) << "nothing sounds early";
        EXPECT_EQ(m.counters().voices_active.load(), 0U) << k.begins << " " << k.stop_fade_s;
        std::vector<std::uint32_t> ends;
        for (std::uint32_t h = 0; m.ended().pop(h);) ends.push_back(h);
        EXPECT_EQ(ends.size(), k.plays && k.stop_fade_s < 0.0F ? 7U : 6U) << k.begins << " " << k.stop_fade_s;
    }
}

// A placed voice at a position beyond any number, or a listener there, must not poison the mix:
// one non-finite sample would ring in the reverbs for good and silence every sound after it.
TEST(Mixer, ANonFinitePlaceLeavesTheMixFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 3> voice;
        std::array<float, 3> listener;
        SpatialMode mode;
    };
    const Case cases[] = {
        {{0.0F, 0.0F, inf}, {}, SpatialMode::Basic},
        {{inf, -inf, 2.0F}, {}, SpatialMode::Basic},
        {{nan, 0.0F, 1.0F}, {}, SpatialMode::Basic},
        {{3e38F, 0.0F, 3e38F}, {}, SpatialMode::Basic},
        {{1.0F, 0.0F, -2.0F}, {0.0F, inf, 0.0F}, SpatialMode::Basic},
    };
    Tone tone(300.0, 1.0);
    Tone ui(500.0, 1.0);
    for (const Case& k : cases) {
        Mixer m({});
        Command listener;
        listener.kind = CommandKind::Listener;
        listener.position = k.listener;
        push(m, listener);
        Command c = placed_start(tone.sample, k.voice);
        c.mode = k.mode;
        c.send_db = 0.0F;
        push(m, c);
        push(m, start(ui.sample, 2, 0));
        const auto out = render(m, 8);
        const bool finite = std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); });
        EXPECT_TRUE(finite) << k.voice[0] << " " << k.voice[1] << " " << k.voice[2] << " / " << k.listener[1];
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.1F) << "the other voice still sounds";
    }
}

// A placed voice that ends hands its place to the start waiting for it in the same block, as a
// plain one does: the waiting sound begins on its frame, not a block late with its onset cut.
TEST(Mixer, APlacedStartWaitingForAVoiceBeginsInTheBlockThatVoiceEnds) {
    const std::vector<float> busy(48000, 0.01F);
    const std::vector<float> note(9600, 0.5F);
    const Sample held{busy.data(), busy.size(), 1, 48000};
    const Sample next{note.data(), note.size(), 1, 48000};
    const std::uint32_t pool = *pool_size(SoundCategory::World, SpatialMode::Basic);
    const auto ahead = [](const Sample& s, std::uint32_t handle, std::uint64_t at) {
        Command c = placed_start(s, {0.0F, 0.0F, -1.0F});
        c.handle = handle;
        c.start_frame = at;
        return c;
    };
    // The reference: the note alone, on the same frame.
    Mixer alone({});
    push(alone, ahead(next, 99, 48300));
    const std::vector<float> want = render(alone, 60);
    for (const std::uint64_t begins : {48000ULL, 48100ULL, 48300ULL}) {  // the held ones end at 48000
        Mixer m({});
        OfflineRenderer r(m);
        for (std::uint32_t i = 0; i < pool; ++i) push(m, ahead(held, 10 + i, 0));
        (void)r.render_block();
        push(m, ahead(next, 99, begins));
        for (int b = 0; b < 59; ++b) (void)r.render_block();
        const std::vector<float>& out = r.recording();
        EXPECT_EQ(m.counters().starts_dropped.load(), 0U) << begins;
        // Well past the held voices' tails, the note sounds as it does alone.
        const std::size_t at = 2 * (begins + 400);
        EXPECT_NEAR(out[at], want[2 * (48300 + 400)], 0.02F) << begins;
        EXPECT_GT(std::abs(out[2 * (begins + 64)]), 0.05F) << begins << ": its onset sounds";
    }
}

TEST(Mixer, MasterTrimAndVolumeMultiply) {
    Tone tone(1000.0, 1.0, 1.0F);
    Mixer m({.volume = 0.5F});
    Command trim;
    trim.kind = CommandKind::BusLevel;
    trim.bus_kind = BusKind::Master;
    trim.level_db = -6.0F;
    push(m, trim);
    push(m, start(tone.sample, 1, 0));
    (void)render(m, 8);  // past the glide
    (void)m.take_peaks();
    (void)render(m, 4);
    EXPECT_NEAR(m.take_peaks()[0], 0.5 * std::pow(10.0, -0.3), 1e-3);
}

// A sound's first sample may lie anywhere on its wave (a loop's seam, a resumed voice, a start
// the mixer reached late): the voice ramps in from silence instead of jumping to it. A voice that
// starts at its first sample keeps its attack.
TEST(Mixer, AVoiceThatBeginsInsideItsSoundRampsIn) {
    const std::vector<float> plateau(48000, 0.5F);
    const Sample s{plateau.data(), plateau.size(), 1, 48000};
    struct Case {
        const char* what;
        bool looping;
        double offset;
        int blocks_before;  // rendered before the start arrives, so it comes late
        bool ramps;
    };
    const Case cases[] = {
        {"one-shot from its first sample", false, 0.0, 0, false},
        {"loop", true, 0.0, 0, true},
        {"one-shot resumed at an offset", false, 2400.0, 0, true},
        {"one-shot started late", false, 0.0, 3, true},
    };
    for (const Case& k : cases) {
        Mixer m({});
        OfflineRenderer r(m);
        for (int b = 0; b < k.blocks_before; ++b) (void)r.render_block();
        Command c = start(s, 1, 0);
        c.looping = k.looping;
        c.offset_frames = k.offset;
        push(m, c);
        for (int b = 0; b < 4; ++b) (void)r.render_block();
        const std::size_t first = 2 * static_cast<std::size_t>(k.blocks_before) * 1024;
        // The open under-water filter smooths a jump a little: a jump still shows as most of it.
        const float onset = r.recording()[first];
        const float settled = r.recording()[first + 2 * 480];  // 10 ms in
        if (k.ramps) {
            EXPECT_LT(onset, 0.01F) << k.what;
        } else {
            EXPECT_GT(onset, 0.3F) << k.what;
        }
        EXPECT_NEAR(settled, 0.5F, 1e-4F) << k.what;
    }
}

// A level below the silence floor passes nothing at all: a slider at 0 reaches the mixer as
// -120 dB, which must not leave a millionth of the sound on the output.
TEST(Mixer, AStageBelowTheSilenceFloorIsSilent) {
    Tone tone(700.0, 2.0, 0.9F);
    const auto bus = [](BusKind kind, std::uint8_t index, float db) {
        Command c;
        c.kind = CommandKind::BusLevel;
        c.bus_kind = kind;
        c.bus_index = index;
        c.level_db = db;
        return c;
    };
    constexpr auto WORLD = static_cast<std::uint8_t>(SoundCategory::World);
    struct Case {
        const char* what;
        std::vector<Command> before;  // pushed ahead of the voice
        float volume_db;
        float send_db;
        bool placed;
    };
    Command quiet_output;
    quiet_output.kind = CommandKind::Output;
    quiet_output.volume = 0.00005F;
    const Case cases[] = {
        {"category bus at a slider's 0", {bus(BusKind::Category, WORLD, -120.0F)}, 0.0F, -200.0F, false},
        {"master trim", {bus(BusKind::Master, 0, -120.0F)}, 0.0F, -200.0F, false},
        {"master volume", {quiet_output}, 0.0F, -200.0F, false},
        {"voice volume", {}, -90.0F, -200.0F, false},
        // Only the reverbs could carry it: the bus is shut exactly, the voice's send is not.
        {"voice send", {bus(BusKind::Category, WORLD, -200.0F)}, 0.0F, -100.0F, true},
        {"reverb sends", {bus(BusKind::Category, WORLD, -200.0F), bus(BusKind::ReverbSend, 0, -100.0F),
                          bus(BusKind::ReverbSend, 1, -100.0F), bus(BusKind::ReverbSend, 2, -100.0F),
                          bus(BusKind::ReverbSend, 3, -100.0F)},
         0.0F, 0.0F, true},
    };
    for (const Case& k : cases) {
        Mixer m({});
        for (const Command& c : k.before) push(m, c);
        Command c = k.placed ? placed_start(tone.sample, {2.0F, 0.0F, -3.0F}) : start(tone.sample, 1, 0, SoundCategory::World);
        c.start_frame = 4096;  // after the stages' glide from their start values
        c.volume_db = k.volume_db;
        c.send_db = k.send_db;
        push(m, c);
        const auto out = render(m, 40);
        const auto loud = std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0F; });
        EXPECT_EQ(loud, out.end()) << k.what << ": " << *loud << " at frame " << (loud - out.begin()) / 2;
    }
}

TEST(Mixer, IdleReverbsPauseAfterTheirDecayAndResumeTogether) {
    Mixer m({});
    auto send = [&](float db) {
        for (std::uint8_t i = 0; i < 4; ++i) {
            Command c;
            c.kind = CommandKind::BusLevel;
            c.bus_kind = BusKind::ReverbSend;
            c.bus_index = i;
            c.level_db = db;
            push(m, c);
        }
    };
    send(-61.0F);
    (void)render(m, 10);  // 0.213 s
    EXPECT_TRUE(m.reverb_paused(0));
    EXPECT_FALSE(m.reverb_paused(1));
    send(-60.0F);
    (void)render(m, 1);
    EXPECT_FALSE(m.reverb_paused(0));
    EXPECT_FALSE(m.reverb_paused(1));
}

TEST(Mixer, ASpatialVoiceFeedsTheReverbs) {
    const std::vector<float> click = one_click();
    const Sample s{click.data(), click.size(), 1, 48000};
    auto tail = [&](float send_db) {
        Mixer m({});
        Command c = placed_start(s, {0.0F, 0.0F, -3.0F});
        c.send_db = send_db;
        push(m, c);
        const auto out = render(m, 40);
        double e = 0;
        for (std::size_t i = 48000; i < out.size(); ++i) e += out[i] * out[i];  // after 0.5 s
        return e;
    };
    EXPECT_EQ(tail(-200.0F), 0.0);
    EXPECT_GT(tail(0.0F), 1e-6);
}

TEST(Mixer, AReverbWhoseInputStaysSilentPastItsDecayIsLetGo) {
    const std::vector<float> click = one_click();
    const Sample s{click.data(), click.size(), 1, 48000};
    Mixer m({});
    Command c = placed_start(s, {0.0F, 0.0F, -3.0F});
    c.send_db = 0.0F;
    push(m, c);
    push(m, start(s, 2, 0, SoundCategory::Music));
    OfflineRenderer r(m);
    const auto block_peak = [&] {
        (void)r.render_block();
        const auto& pcm = r.recording();
        float peak = 0.0F;
        for (std::size_t i = pcm.size() - 2048; i < pcm.size(); ++i) peak = std::max(peak, std::fabs(pcm[i]));
        return peak;
    };
    float ringing = 0.0F;
    for (int b = 0; b < 150; ++b) ringing = block_peak();  // 3.2 s: the long rooms still ring
    EXPECT_GT(ringing, 0.0F);
    float after = 1.0F;
    for (int b = 0; b < 100; ++b) after = block_peak();  // 5.3 s: past every decay, 4.5 s the longest
    EXPECT_EQ(after, 0.0F) << "the tails are let go, not left to crawl down";
}

TEST(Wav, WritesAPlayableHeader) {
    const std::vector<float> data{0.0F, 1.0F, -1.0F, 2.0F};
    std::filesystem::create_directories(TZN_TEST_SCRATCH);
    const auto path = std::filesystem::path(TZN_TEST_SCRATCH) / "wav_header.wav";
    ASSERT_TRUE(write_wav16(path, data, 48000).has_value());
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 44U + 8U);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(static_cast<unsigned char>(bytes[46]), 0xFFU);  // 32767 low byte
    EXPECT_EQ(static_cast<unsigned char>(bytes[47]), 0x7FU);
    std::filesystem::remove(path);
}

}  // namespace

}  // namespace audio_mixer_test
