// The audio player hands the frame's commands to the mixer's ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "audio/backend.hpp"
#include "audio/mixer.hpp"
#include "client/sound/plugin.hpp"

namespace client_sound_player_test {

namespace {

using namespace client::sound;

// A start of the tone on `handle` for the queue.
AudioCommand start_of(const audio::Sample& s, std::uint32_t handle, bool looping) {
    AudioCommand c;
    c.kind = CommandKind::Start;
    c.handle = handle;
    c.start.sample = &s;
    c.start.looping = looping;
    c.start.category = 4;
    return c;
}

// A sound engine over a mixer rendered block by block on the test's thread, with a tone to play.
struct SoundPlayer : ::testing::Test {
    const std::vector<float> tone = std::vector<float>(4800, 0.25F);
    const audio::Sample s{tone.data(), tone.size(), 1, 48000};
    SoundEngine e;
    std::optional<audio::OfflineRenderer> out;
    SoundLog log;
    AudioCommands q;
    SoundPlayer() {
        e.mixer = std::make_unique<audio::Mixer>(audio::MixerOptions{});
        out.emplace(*e.mixer);
    }
};

// A frame that queues more commands than the ring holds (a stalled device, a burst of frames
// between two blocks) loses none: the loop's stop at the end still reaches the mixer, after
// everything sent before it.
TEST_F(SoundPlayer, CommandsBeyondTheRingWaitTheirTurn) {
    q.queue.push_back(start_of(s, 1, true));
    const std::size_t updates = e.mixer->commands().capacity() + 100;
    for (std::size_t i = 0; i < updates; ++i) {
        AudioCommand u;
        u.kind = CommandKind::Update;
        u.handle = 1;
        u.volume_db = -6.0F;
        q.queue.push_back(u);
    }
    AudioCommand stop;
    stop.kind = CommandKind::Stop;
    stop.handle = 1;
    q.queue.push_back(stop);
    play_commands(q, &e, log, 0, 0.0);
    EXPECT_TRUE(q.queue.empty());
    (void)out->render_block();
    EXPECT_EQ(e.mixer->counters().voices_active.load(), 1U) << "the loop plays while its stop waits";
    for (int frame = 1; frame < 4; ++frame) {
        play_commands(q, &e, log, static_cast<std::uint32_t>(frame), 0.0);
        (void)out->render_block();
    }
    EXPECT_EQ(e.mixer->counters().voices_active.load(), 0U) << "the stop came through";
    EXPECT_TRUE(e.backlog.empty());
    EXPECT_EQ(e.ring_full, updates + 2 - e.mixer->commands().capacity());
}

// A device that stalls without being lost takes nothing for as long as it likes while the game
// sends every frame: the backlog keeps what the mixer would still act on, and stays within the
// ring's size, however long the stall; once the device takes blocks again the last settings and
// the stops arrive as they were sent.
TEST_F(SoundPlayer, AStalledDeviceKeepsTheBacklogBounded) {
    const auto start = [&](std::uint32_t handle, bool looping) { q.queue.push_back(start_of(s, handle, looping)); };
    const auto stop = [&](std::uint32_t handle) {
        AudioCommand c;
        c.kind = CommandKind::Stop;
        c.handle = handle;
        q.queue.push_back(c);
    };
    start(1, true);
    start(2, true);
    play_commands(q, &e, log, 0, 0.0);
    (void)out->render_block();
    ASSERT_EQ(e.mixer->counters().voices_active.load(), 2U);
    // The stall: many frames, each with the listener, both loops' updates, the bus level and a
    // one-shot that starts and is stopped; halfway the second loop stops.
    constexpr std::uint32_t FRAMES = 3000;
    std::size_t most = 0;
    float level = 0.0F;
    for (std::uint32_t frame = 1; frame <= FRAMES; ++frame) {
        audio::Command listener;
        listener.kind = audio::CommandKind::Listener;
        listener.position = {static_cast<float>(frame), 0.0F, 0.0F};
        send_to_mixer(e, listener);
        for (const std::uint32_t h : {1U, 2U}) {
            AudioCommand u;
            u.kind = CommandKind::Update;
            u.handle = h;
            u.volume_db = -static_cast<float>(frame % 7);
            q.queue.push_back(u);
        }
        AudioCommand bus;
        bus.kind = CommandKind::Param;
        bus.param = ParamKind::BusLevel;
        bus.bus_kind = audio::BusKind::Category;
        bus.bus_index = 4;
        level = -static_cast<float>(frame % 50) / 10.0F;
        bus.level_db = level;
        q.queue.push_back(bus);
        start(1000 + frame, false);
        stop(1000 + frame);
        if (frame == FRAMES / 2) stop(2);
        play_commands(q, &e, log, frame, 0.0);
        most = std::max(most, e.backlog.size());
    }
    EXPECT_GT(e.ring_full, 0U) << "the ring filled";
    EXPECT_LE(most, e.mixer->commands().capacity()) << "the backlog stayed bounded";
    // The device takes blocks again.
    for (int frame = 0; frame < 8 && !e.backlog.empty(); ++frame) {
        play_commands(q, &e, log, FRAMES + 1 + static_cast<std::uint32_t>(frame), 0.0);
        (void)out->render_block();
    }
    (void)out->render_block();
    EXPECT_TRUE(e.backlog.empty());
    EXPECT_EQ(e.mixer->counters().voices_active.load(), 1U) << "the first loop plays, the second's stop came through";
    EXPECT_EQ(e.mixer->bus_level_db(4), level) << "the last bus level arrived";
}

}  // namespace

}  // namespace client_sound_player_test
