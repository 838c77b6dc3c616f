/*
 * Runs the music director on a simulated clock and checks when it starts or fades a piece, which
 * piece it picks and the reason it gives. Directed plays both the frame step and the player:
 * frame() first turns an ended piece into a new wait, then asks director_pick for a cue and
 * records it with its time. The tests change context or settings between frames and read the
 * recorded cues. The last test needs no director and checks how settings are read and how the cost
 * percentile is found.
 */
#include <gtest/gtest.h>

#include <map>

#include "client/sound/music_director.hpp"
#include "base/json/reader.hpp"
#include "client/sound/music_plugin.hpp"

namespace client_sound_music_director_test {

namespace {

using namespace client::sound::music;

// Ids follow list order (p0, p1, ...), and so do the indices that the tests compare with
// StartCue::piece. The pieces have no notes, since only mood and length matter here.
MusicBank bank_of(std::initializer_list<std::pair<Mood, double>> pieces) {
    MusicBank b;
    b.loaded = true;
    int i = 0;
    for (const auto& [mood, len] : pieces) {
        Piece p;
        p.id = std::string("p").append(std::to_string(i++));
        p.mood = mood;
        p.len_s = len;
        b.pieces.push_back(p);
    }
    return b;
}

// Runs the director as the frame step does, with a player that ends each piece on time.
struct Directed {
    Director d = Director::seeded(0x5EED50D0);
    MusicContext ctx;
    MusicSettings settings;
    MusicBank bank;
    std::optional<double> playing_until;
    std::vector<std::pair<double, StartCue>> starts;
    std::vector<std::pair<double, FadeCue>> fades;

    void frame(double now) {
        // Also true before the first piece, when playing_until is empty; the state checks below
        // then keep a director that is still waiting from getting a gap.
        const bool stopped = !playing_until || now >= *playing_until;
        if (stopped) {
            playing_until.reset();
            // Has to come before director_pick, so that the pick on this same frame already sees
            // the new wait instead of a piece that has ended.
            if (d.game_state == GameState::Sounding) {
                d.quiet_since = now;
                d.schedule_gap(now, settings.frequency);
            }
            if (d.title_state == TitleState::Sounding) {
                d.title_state = TitleState::Waiting;
                // The title's gap is drawn from the director's own seeded generator, so it repeats
                // from run to run.
                d.title_at = now + d.range(60.0, 180.0);
                d.title_why = "gap";
            }
        }
        const DirectorCue cue = director_pick(d, now, ctx, settings, bank);
        if (const auto* s = std::get_if<StartCue>(&cue)) {
            starts.emplace_back(now, *s);
            // A piece sounds from 0.5 s after its cue: a 20 s piece cued at 1.0 ends at 21.5.
            // Tests that measure gaps add the same 0.5.
            playing_until = now + 0.5 + bank.pieces[s->piece].len_s;
        } else if (const auto* f = std::get_if<FadeCue>(&cue)) {
            fades.emplace_back(now, *f);
            if (playing_until) playing_until = now;  // the player stops at once here
        }
    }
    // Frames run from `from` up to but not including `end`. Passing a later `from` carries on with
    // the same director, so a test can change the context in between.
    void until(double end, double from = 0.0, double step = 0.1) {
        for (double t = from; t < end; t += step) frame(t);
    }
};

TEST(MusicDirector, TheFirstPieceAndTheGapsByFrequency) {
    Directed r;
    r.bank = bank_of({{Mood::Day, 20}, {Mood::Day, 20}, {Mood::Day, 20}, {Mood::Night, 20}});
    r.settings.first_s = 1.0;
    r.settings.frequency = MusicFrequency::Frequent;
    // Even with the longest gaps a cycle takes about 320.5 s, so 3000 s holds well over the five
    // starts asked for below.
    r.until(3000.0);
    ASSERT_GE(r.starts.size(), 5U);
    // The tolerance is one 0.1 s frame plus rounding, as a cue can only come on a frame.
    EXPECT_NEAR(r.starts[0].first, 1.0, 0.11) << "--music-first-s 1";
    EXPECT_EQ(r.starts[0].second.why, "first");
    for (std::size_t i = 1; i < r.starts.size(); ++i) {
        // Measured from the end of the piece before, 20.5 s after its cue. The end and the next
        // start are each seen up to one frame late, hence the 0.2 s of slack.
        const double gap = r.starts[i].first - (r.starts[i - 1].first + 20.5);
        EXPECT_GE(gap, 120.0 - 0.2) << i;
        EXPECT_LE(gap, 300.0 + 0.2) << i;
        EXPECT_EQ(r.starts[i].second.why, "gap");
        EXPECT_NE(r.starts[i].second.piece, r.starts[i - 1].second.piece) << "three day pieces: none of the last two repeats";
        // For i = 1 there is no piece two back, and the unsigned index i - 2 would wrap.
        if (i >= 2) {
            EXPECT_NE(r.starts[i].second.piece, r.starts[i - 2].second.piece);
        }
        EXPECT_EQ(r.bank.pieces[r.starts[i].second.piece].mood, Mood::Day);
    }
    Directed again;
    again.bank = bank_of({{Mood::Day, 20}, {Mood::Day, 20}, {Mood::Day, 20}, {Mood::Night, 20}});
    again.settings = r.settings;
    again.until(3000.0);
    ASSERT_EQ(again.starts.size(), r.starts.size());
    for (std::size_t i = 0; i < r.starts.size(); ++i) {
        // Exact equality holds only because both runs also add up their frame times in the same
        // way; another step or start time would break it.
        EXPECT_EQ(again.starts[i].first, r.starts[i].first) << "the same seed, the same music";
    }
}

TEST(MusicDirector, MoodsFallBackAndTheTitleLoopRetires) {
    Directed r;
    r.bank = bank_of({{Mood::Night, 10}, {Mood::Title, 10}});
    r.ctx.underwater = true;
    r.settings.first_s = 1.0;
    // The piece cued at 1 s lasts until 11.5 s, so five seconds can hold only one start.
    r.until(5.0);
    ASSERT_EQ(r.starts.size(), 1U);
    EXPECT_EQ(r.starts[0].second.piece, 0U) << "underwater, then cave, then night";

    Directed t;
    t.bank = bank_of({{Mood::Night, 10}, {Mood::Title, 10}});
    t.ctx.screen = MusicScreen::Menu;
    // Long enough for two title pieces at the longest gap: cued at 3, ended at 13.5, then at most
    // 180 s more makes 193.5.
    t.until(200.0);
    ASSERT_GE(t.starts.size(), 2U);
    EXPECT_NEAR(t.starts[0].first, 3.0, 0.11) << "the title 3 s in";
    EXPECT_EQ(t.starts[0].second.why, "title");
    EXPECT_EQ(t.starts[0].second.piece, 1U);
    EXPECT_EQ(t.starts[1].second.why, "gap");
    const double gap = t.starts[1].first - (t.starts[0].first + 10.5);
    EXPECT_GE(gap, 59.9);
    EXPECT_LE(gap, 180.1);
    // Entering a game while a title piece plays fades it over 6 s; the first piece waits.
    double at = 0.0;
    // Steps on until one more title piece starts. `at` has already moved a step past that start: a
    // cue at 250.0 leaves 50.1, and adding 201 gives 251.1, well inside the 10 s piece.
    for (const std::size_t n = t.starts.size(); t.starts.size() == n; at += 0.1) t.frame(200.0 + at);
    at += 201.0;  // a second into the next title piece
    t.frame(at - 0.5);
    t.ctx.screen = MusicScreen::Playing;
    t.ctx.sun_elevation = -30.0F;  // night: the bank's only game piece
    // Shorter than the 6 s fade on purpose, so that the fade and not the first wait decides the
    // earliest start checked below.
    t.settings.first_s = 1.0;
    t.frame(at);
    ASSERT_FALSE(t.fades.empty());
    EXPECT_EQ(t.fades.back().second.why, "screen");
    EXPECT_EQ(t.fades.back().second.fade_s, 6.0F);
    const std::size_t before = t.starts.size();
    t.until(at + 10.0, at + 0.1);
    ASSERT_EQ(t.starts.size(), before + 1);
    EXPECT_GE(t.starts.back().first, at + 6.0 - 1e-9) << "never before the title's fade is over";
    t.ctx.screen = MusicScreen::Menu;
    // Some 390 s in the menu, more than twice the longest title gap, so a title loop that was
    // still alive would show itself.
    t.until(at + 400.0, at + 10.0);
    EXPECT_EQ(t.starts.size(), before + 1) << "no title music after a game";
}

TEST(MusicDirector, OffFadesAndABigDestructionMakesRoomForTheAftermath) {
    Directed r;
    r.bank = bank_of({{Mood::Day, 100}, {Mood::Aftermath, 10}});
    r.settings.first_s = 1.0;
    // The 100 s piece is cued at 1 s and would last until 101.5, so it still sounds when the
    // destruction begins.
    r.until(3.0);
    ASSERT_EQ(r.starts.size(), 1U);
    r.ctx.destruction = r.ctx.destruction_big = true;
    r.frame(3.0);
    ASSERT_EQ(r.fades.size(), 1U);
    EXPECT_EQ(r.fades[0].second.why, "aftermath");
    EXPECT_EQ(r.fades[0].second.fade_s, 2.0F);
    r.until(50.0, 3.1);
    EXPECT_EQ(r.starts.size(), 1U) << "silent while the destruction lasts";
    r.ctx.destruction = r.ctx.destruction_big = false;
    // The first frame without destruction is at 50.0, and the 20 s wait counts from there, not
    // from the fade at 3.0.
    r.until(80.0, 50.0);
    ASSERT_EQ(r.starts.size(), 2U);
    EXPECT_NEAR(r.starts[1].first, 70.0, 0.11) << "20 s after the end";
    EXPECT_EQ(r.starts[1].second.why, "aftermath");
    EXPECT_EQ(r.bank.pieces[r.starts[1].second.piece].mood, Mood::Aftermath);

    Directed off;
    off.bank = bank_of({{Mood::Day, 100}, {Mood::Aftermath, 10}});
    off.settings.first_s = 1.0;
    off.until(3.0);
    off.settings.frequency = MusicFrequency::Off;
    off.frame(3.0);
    ASSERT_EQ(off.fades.size(), 1U);
    EXPECT_EQ(off.fades[0].second.why, "off");
    EXPECT_EQ(off.fades[0].second.fade_s, 4.0F);
    off.settings.frequency = MusicFrequency::Default;
    // The piece that follows lasts past 100 s. Exactly two starts by 200 s therefore also means
    // that no third piece came in that time.
    off.until(200.0, 3.1);
    ASSERT_EQ(off.starts.size(), 2U);
    EXPECT_EQ(off.starts[1].second.why, "first") << "back on: a new first wait";
}

TEST(MusicDirector, SettingsSectionsAndThePercentile) {
    struct Case {
        const char* section;
        float volume;
        MusicFrequency frequency;
        std::string warning;
    };
    // Each bad value is replaced on its own and named in the warning, volume before frequency,
    // joined by a semicolon. A good section leaves the warning empty.
    const Case cases[] = {
        {R"({"volume": 0.5, "frequency": "rare"})", 0.5F, MusicFrequency::Rare, ""},
        {R"({"volume": 1.5})", 1.0F, MusicFrequency::Default, "volume 1.5 clamped to 1"},
        {R"({"volume": "loud", "frequency": "often"})", 1.0F, MusicFrequency::Default,
         "volume string read as 1; frequency often read as default"},
        {R"([1])", 1.0F, MusicFrequency::Default, "section array read as defaults"},
    };
    for (const Case& c : cases) {
        MusicOptions o;
        o.section = *base::json::parse(c.section);
        std::string warning;
        const MusicSettings s = music_settings_from(o, &warning);
        EXPECT_EQ(s.volume, c.volume) << c.section;
        EXPECT_EQ(s.frequency, c.frequency) << c.section;
        EXPECT_EQ(warning, c.warning) << c.section;
    }
    MusicOptions o;
    o.section = *base::json::parse(R"({"volume": 0.2, "frequency": "rare"})");
    o.first_s = 1.0;
    o.volume = 0.5F;
    o.frequency = MusicFrequency::Frequent;
    // All three options are set, and volume and frequency differ from the section's, so a value
    // taken from the wrong source would show. The warning pointer may be null.
    const MusicSettings s = music_settings_from(o, nullptr);
    EXPECT_EQ(s.first_s, 1.0);
    EXPECT_EQ(s.volume, 0.5F) << "the command line over the file";
    EXPECT_EQ(s.frequency, MusicFrequency::Frequent);

    MusicStats stats;
    EXPECT_FALSE(music_us_p99(stats)) << "no timed frame: na";
    // The index is the cost in microseconds and the value a count of frames. Of 100 frames, 99
    // cost 3 and one cost 40, so the 99th in order is a 3 and the lone slow frame does not set the
    // result.
    stats.cost_us[3] = 99;
    stats.cost_us[40] = 1;
    stats.max_us = 40;
    EXPECT_EQ(music_us_p99(stats), 3U);
}

}  // namespace

}  // namespace client_sound_music_director_test
