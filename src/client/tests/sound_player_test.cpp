// The audio player hands the frame's commands to the mixer's ring.
#include <gtest/gtest.h>

#include <vector>

#include "audio/backend.hpp"
#include "audio/mixer.hpp"
#include "client/sound/plugin.hpp"

namespace client_sound_player_test {

namespace {

using namespace client::sound;

// A frame that queues more commands than the ring holds (a stalled device, a burst of frames
// between two blocks) loses none: the loop's stop at the end still reaches the mixer, after
// everything sent before it.
TEST(SoundPlayer, CommandsBeyondTheRingWaitTheirTurn) {
    const std::vector<float> tone(4800, 0.25F);
    const audio::Sample s{tone.data(), tone.size(), 1, 48000};
    SoundEngine e;
    e.mixer = std::make_unique<audio::Mixer>(audio::MixerOptions{});
    audio::OfflineRenderer out(*e.mixer);
    SoundLog log;
    AudioCommands q;
    AudioCommand start;
    start.kind = CommandKind::Start;
    start.handle = 1;
    start.start.sample = &s;
    start.start.looping = true;
    start.start.category = 4;
    q.queue.push_back(start);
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
    (void)out.render_block();
    EXPECT_EQ(e.mixer->counters().voices_active.load(), 1U) << "the loop plays while its stop waits";
    for (int frame = 1; frame < 4; ++frame) {
        play_commands(q, &e, log, static_cast<std::uint32_t>(frame), 0.0);
        (void)out.render_block();
    }
    EXPECT_EQ(e.mixer->counters().voices_active.load(), 0U) << "the stop came through";
    EXPECT_TRUE(e.backlog.empty());
    EXPECT_EQ(e.ring_full, updates + 2 - e.mixer->commands().capacity());
}

}  // namespace

}  // namespace client_sound_player_test
