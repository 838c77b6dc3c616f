/*
 * Checks what the music player asks of the audio engine: which notes it starts and when, which
 * voices it stops, and how a piece ends. Playing calls run_music_player once per frame and sorts
 * the queued commands into starts and stops, so nothing is rendered and the tests compare plain
 * numbers. A piece begins 0.5 s after start(), and its notes are queued ahead of their time. The
 * last test covers MusicBusGain, which reports a bus gain only when there is something to send.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/sound/music_player.hpp"

namespace client_sound_music_player_test {

namespace {

using namespace client::sound;
using namespace client::sound::music;

// A bank of one piano root at MIDI 60, a second long, and one piece of the given notes.
MusicBank bank_of(std::vector<Note> notes, double len_s = 10.0) {
    MusicBank b;
    b.loaded = true;
    b.instruments[0].roots = {60};
    // Belongs to the root at the same index: 48000 frames at 48000 Hz, so an unshifted voice lasts
    // one second.
    b.instruments[0].lengths = {{48000, 48000}};
    b.instruments[0].gain_db = -3.0F;
    // The sample has no data, which is enough because the commands are only collected and never
    // mixed.
    b.files->samples[0].push_back(audio::Sample{nullptr, 48000, 1, 48000});
    Piece p;
    p.id = "p";
    p.mood = Mood::Night;
    p.len_s = len_s;
    p.trim_db = -2.0F;
    p.notes = std::move(notes);
    b.pieces.push_back(std::move(p));
    return b;
}

Note n(double t, std::uint8_t pitch = 60, bool colour = false) { return {t, Instrument::Piano, pitch, -6.0F, colour}; }

struct Playing {
    MusicPlayer p;
    MusicBank bank;
    AudioCommands commands;
    SoundLog log{"/unused/music.jsonl"};
    std::vector<AudioCommand> starts, stops;
    std::vector<std::string> ends;
    explicit Playing(MusicBank b) : bank(std::move(b)) {}
    void frame(double now, bool building = false) {
        PlayerFrame f{.now = now, .rate = 48000, .stream_running = true, .block_s = 1024.0 / 48000.0, .building = building};
        run_music_player(p, bank, f, commands, log);
        // Whatever is not a StartAt counts as a stop, and the queue is emptied afterwards so that
        // the next frame does not record the same commands again.
        for (const AudioCommand& c : commands.queue) (c.kind == CommandKind::StartAt ? starts : stops).push_back(c);
        commands.queue.clear();
    }
};

TEST(MusicPlayer, NotesAtTheirTimeWithTheirRateAndGain) {
    Playing g(bank_of({n(0.0), n(1.0, 62), n(1.5, 63), n(2.0, 58, true)}));
    // Runs a frame before start() so that the player has already seen the running stream.
    g.frame(0.0);
    g.p.start(0, 0.0);
    for (double t = 0.0; t < 4.0; t += 0.1) g.frame(t);
    ASSERT_EQ(g.starts.size(), 2U) << "three semitones off a root: skipped; a colour note: only while building";
    EXPECT_DOUBLE_EQ(g.starts[0].start.at_s, 0.5) << "starts_at + t_s";
    EXPECT_DOUBLE_EQ(g.starts[1].start.at_s, 1.5);
    EXPECT_NEAR(g.starts[1].start.rate, std::exp2(2.0 / 12.0), 1e-12);
    // The three gains add up in decibels: -6 - 2 - 3 = -11 dB.
    EXPECT_FLOAT_EQ(g.starts[0].volume_db, -6.0F - 2.0F - 3.0F) << "note + trim + instrument";
    EXPECT_EQ(g.starts[0].start.category, MUSIC_BUS);
    EXPECT_FALSE(g.starts[0].position);
    EXPECT_EQ(g.starts[0].handle & 0xF0000000U, 0xF0000000U);
    EXPECT_EQ(g.starts[0].start.id, 0xF000U);
    // A note with no root near enough, or a colour note left out, counts as neither late nor
    // dropped.
    EXPECT_EQ(g.p.late, 0U);
    EXPECT_EQ(g.p.dropped, 0U);
    EXPECT_EQ(g.p.started_by_mood[static_cast<std::size_t>(Mood::Night)], 1U);

    Playing b(bank_of({n(0.0), n(0.2, 58, true)}));
    b.frame(0.0);
    b.p.start(0, 0.0);
    // The notes are due at 0.5 and 0.7, so this one frame at 0.3 queues both ahead of time.
    b.frame(0.3, true);
    EXPECT_EQ(b.starts.size(), 2U) << "the colour note while building";
}

TEST(MusicPlayer, LateNotesStartABlockOnOrAreDropped) {
    Playing g(bank_of({n(0.0), n(0.02), n(0.6)}));
    g.frame(0.0);
    g.p.start(0, 0.0);
    g.frame(0.54);  // a slow frame: the notes at 0.5 and 0.52 have just passed
    ASSERT_EQ(g.starts.size(), 2U);
    // The two notes are 0.04 and 0.02 s late. A start in the past cannot be met, so the first
    // moves to 0.54 + 0.0213, about 0.5613 s.
    EXPECT_NEAR(g.starts[0].start.at_s, 0.54 + 1024.0 / 48000.0, 1e-12) << "one block on";
    EXPECT_EQ(g.p.late, 2U);
    g.frame(1.2);  // the note at 1.1 is 0.1 s past
    EXPECT_EQ(g.p.dropped, 1U);
    EXPECT_EQ(g.starts.size(), 2U);
}

TEST(MusicPlayer, TwentyFourVoicesAndTheEnd) {
    std::vector<Note> notes(24, n(0.0));
    notes.push_back(n(0.5));  // the slot frees at 1.5; the note starts at 1.0: dropped
    notes.push_back(n(1.2));  // starts at 1.7, after the first voices end
    Playing g(bank_of(notes, 1.0));
    g.frame(0.0);
    g.p.start(0, 0.0);
    // All 24 voices sound from 0.5 to 1.5, so the note due at 1.0 finds no free slot while the one
    // due at 1.7 does: 25 starts and one drop.
    for (double t = 0.0; t < 1.5; t += 0.05) g.frame(t);
    EXPECT_EQ(g.p.peak_voices, 24U);
    EXPECT_EQ(g.p.dropped, 1U);
    EXPECT_EQ(g.starts.size(), 25U);
    EXPECT_EQ(voice_slot_for(g.p, 1.7).usable, true);
    // The piece's length is over at 1.5, but its last voice sounds from 1.7 to 2.7. The player
    // must still count as running just before 2.6 and as stopped by 2.8.
    for (double t = 1.5; t < 2.6; t += 0.05) g.frame(t);
    EXPECT_FALSE(g.p.stopped()) << "the last voice outlasts the piece's length";
    for (double t = 2.6; t < 2.8; t += 0.05) g.frame(t);
    EXPECT_TRUE(g.p.stopped());
    std::vector<std::string> texts;
    g.log.for_each([&](const SoundLogRecord& r) {
        if (r.kind == LogKind::PieceEnd) texts.emplace_back(*r.text);
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"end"}));
    EXPECT_TRUE(g.stops.empty()) << "every voice had ended";
}

TEST(MusicPlayer, StopsFadeWhatStillSoundsAndDeviceTroubleFallsBack) {
    Playing g(bank_of({n(0.0), n(0.1)}));
    g.frame(5.0);  // the first frame sees the stream: no fallback
    g.p.start(0, 5.0);
    // The notes are due at 5.5 and 5.6 and already queued. The stop at 5.3 must reach them too,
    // although neither has begun to sound.
    g.frame(5.2);
    ASSERT_EQ(g.starts.size(), 2U);
    g.p.request_stop(4.0F, "off");
    // A second request before the next frame must not replace the first, or the 4 s fade would
    // shrink to 0.5 s.
    g.p.request_stop(0.5F, "exit");
    g.frame(5.3);
    ASSERT_EQ(g.stops.size(), 2U);
    EXPECT_EQ(g.stops[0].fade_s, 4.0F) << "the first reason of the frame";
    Playing f(bank_of({n(0.0)}));
    f.frame(5.0);
    f.p.start(0, 5.0);
    f.frame(5.1);
    // Even a step of 0.1 s back ends the piece, with its own reason in the log.
    f.frame(5.0);  // the clock went back
    std::vector<std::string> texts;
    f.log.for_each([&](const SoundLogRecord& r) {
        if (r.kind == LogKind::PieceEnd) texts.emplace_back(*r.text);
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"fallback"}));
}

TEST(MusicPlayer, TheBusGainStepsAndReachesTheDucksEnds) {
    MusicBusGain bus;
    // The first volume counts twice as strongly in decibels as the second: about -3.88 and -6.02,
    // together -9.9 dB.
    const float base = 40.0F * std::log10(0.8F) + 20.0F * std::log10(0.5F);
    EXPECT_FLOAT_EQ(*bus.update(0.8F, 0.5F, 0.0F), base);
    EXPECT_FALSE(bus.update(0.8F, 0.5F, 0.0F)) << "unchanged";
    EXPECT_FLOAT_EQ(*bus.update(0.8F, 0.5F, -3.0F), base - 3.0F);
    // Only 0.2 dB from the last value sent, so it is held back. The ends of the duck are sent
    // exactly, so no small remainder stays on the bus.
    EXPECT_FALSE(bus.update(0.8F, 0.5F, -3.2F)) << "under 0.5 dB";
    EXPECT_FLOAT_EQ(*bus.update(0.8F, 0.5F, -6.0F), base - 6.0F) << "the duck's bottom, exactly";
    EXPECT_FALSE(bus.update(0.8F, 0.5F, -5.8F));
    EXPECT_FLOAT_EQ(*bus.update(0.8F, 0.5F, 0.0F), base) << "back to 0, exactly";
    MusicBusGain none;
    EXPECT_FALSE(none.update(std::nullopt, 1.0F, 0.0F)) << "0 dB: nothing to send";
    // A volume of 0 gives minus infinity, which is sent as it is; without the first volume, its
    // share is 0 dB.
    EXPECT_EQ(*none.update(std::nullopt, 0.0F, 0.0F), -std::numeric_limits<float>::infinity());
}

}  // namespace

}  // namespace client_sound_music_player_test
