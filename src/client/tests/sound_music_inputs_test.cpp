/*
 * Checks how raw observations of each frame become the context that the music director reads.
 * fill_music_buckets turns placements, sun and place flags into moods that must hold for a while
 * before they change, and sense_destruction counts blasts per second into episodes and sets the
 * duck. State lives in MusicInputs and MusicDestruction between calls, so each test feeds frames
 * in order of time. The last test moves the clock back and shows that rewind_music has to run
 * before the next frame is sensed.
 */
#include <gtest/gtest.h>

#include "client/sound/music_director.hpp"
#include "client/sound/music_inputs.hpp"

namespace client_sound_music_inputs_test {

namespace {

using namespace client::sound;
using namespace client::sound::music;
using game::mirror::BlockBroken;
using game::mirror::BlockPlaced;
using game::mirror::FxEvent;

TEST(MusicInputs, PlaceChangesHoldBeforeTheyCount) {
    Debounced d;
    struct Step {
        double now;
        bool raw;
        bool state;
    };
    // In water at 0; a moment out at 5 cancels nothing (the state is still false); in from 6:
    // 8 s later it counts; out from 20, back at 30 (a pending leave cancelled), out from 31 for 15 s.
    const Step steps[] = {{0, true, false},  {5, false, false}, {6, true, false},  {13.9, true, false}, {14, true, true},
                          {20, false, true}, {30, true, true},  {31, false, true}, {45.9, false, true}, {46, false, false}};
    for (const Step& s : steps) {
        (void)d.update(s.raw, s.now);
        // The state is compared after every step, as the edges sit between neighbours: 7.9 s
        // inside is not enough and 8 s is, 14.9 s outside is not enough and 15 s is.
        EXPECT_EQ(d.state, s.state) << s.now;
    }
}

TEST(MusicInputs, BuildingNeedsTwelvePlacementsAMinuteAndLasts15s) {
    MusicInputs in;
    MusicContext ctx;
    SoundLog log;
    std::vector<BlockPlaced> eleven(11, BlockPlaced{{1, 0, 1}, 0, 1});
    const BlockPlaced far{{30, 0, 0}, 0, 1};
    PlaceFrame f{.now = 100.2, .listener = Vec3{}, .placed = eleven};
    fill_music_buckets(in, ctx, log, f);
    const std::vector<BlockPlaced> one_far{far};
    // This is the twelfth placement within the minute, but at x = 30 it is out of range, so the
    // count stays at eleven.
    fill_music_buckets(in, ctx, log, {.now = 101.0, .listener = Vec3{}, .placed = one_far});
    EXPECT_FALSE(ctx.building) << "eleven near, one beyond 24 m";
    const std::vector<BlockPlaced> twelfth{{{0, 0, 0}, 0, 1}};
    fill_music_buckets(in, ctx, log, {.now = 130.0, .listener = Vec3{}, .placed = twelfth});
    EXPECT_TRUE(ctx.building);
    // The eleven placements of 100.2 are now 60.3 s old, which leaves only the one of 130.0 in the
    // window.
    fill_music_buckets(in, ctx, log, {.now = 160.5, .listener = Vec3{}});
    EXPECT_TRUE(ctx.building) << "the first eleven left the minute; the end waits 15 s";
    // The wait runs from 160.5, the frame that first saw too few placements, so 14.9 s have passed
    // here and 15.1 s at the next call.
    fill_music_buckets(in, ctx, log, {.now = 175.4, .listener = Vec3{}});
    EXPECT_TRUE(ctx.building);
    fill_music_buckets(in, ctx, log, {.now = 175.6, .listener = Vec3{}});
    EXPECT_FALSE(ctx.building);
}

TEST(MusicInputs, MoodClassesAreLoggedAndTheContextKeepsLastKnownValues) {
    MusicInputs in;
    MusicContext ctx;
    SoundLog log("/unused/log.jsonl");
    fill_music_buckets(in, ctx, log, {.now = 1.0, .frame = 3, .sun_elevation = -10.0F, .listener = Vec3{1, 2, 3}});
    EXPECT_EQ(ctx.sun_elevation, -10.0F);
    // Sun and listener are left out of this frame, which must not reset them. The cave flag begins
    // its hold here.
    fill_music_buckets(in, ctx, log, {.now = 2.0, .frame = 4, .raw_cave = true});
    EXPECT_EQ(ctx.sun_elevation, -10.0F) << "no sun this frame: the last one";
    EXPECT_EQ(ctx.listener, (Vec3{1, 2, 3}));
    // The cave has now held from 2.0 to 10.0, the full 8 s. The sun rises on the same frame, yet
    // the log goes straight from night to cave.
    fill_music_buckets(in, ctx, log, {.now = 10.0, .frame = 5, .sun_elevation = 0.0F, .raw_cave = true});
    EXPECT_TRUE(ctx.cave);
    std::vector<std::pair<int, int>> moods;
    log.for_each([&](const SoundLogRecord& r) {
        EXPECT_EQ(r.kind, LogKind::Mood);
        // For a mood record, variant holds the class before the change and mood the class after
        // it.
        moods.emplace_back(r.variant, r.mood);
    });
    EXPECT_EQ(moods, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}})) << "day to night, night to cave";
}

TEST(MusicInputs, DuckEnvelopes) {
    struct Case {
        double t;
        float blast, own;
    };
    Envelope at0{true, 0.0, 0.0F};
    // The blast duck is halfway down at 0.025 s, still at -6 dB at 0.99 s, halfway back at 2.5 s
    // and gone at 4 s. The own duck starts at its full -6 dB and is gone within a second.
    for (const Case& c : {Case{0.0, 0.0F, -6.0F}, Case{0.025, -3.0F, -6.0F}, Case{0.5, -6.0F, -3.0F}, Case{0.99, -6.0F, 0.0F},
                          Case{2.5, -3.0F, 0.0F}, Case{4.0, 0.0F, 0.0F}}) {
        EXPECT_NEAR(blast_duck_db(at0, c.t), c.blast, 1e-5) << c.t;
        EXPECT_NEAR(own_duck_db(at0, c.t), c.own, 1e-5) << c.t;
    }
    EXPECT_EQ(blast_duck_db(Envelope{}, 1.0), 0.0F) << "unset";
}

TEST(MusicInputs, BlastsStartEpisodesDuckAndEndAfterTenQuietSeconds) {
    MusicDestruction d;
    MusicContext ctx;
    const std::vector<FxEvent> blast{{{0, 0, 150}, 1, 7, 0, false}};
    sense_destruction(d, ctx, {.now = 50.5, .fx = blast});
    EXPECT_TRUE(ctx.destruction) << "64 counted: an episode at once";
    EXPECT_EQ(ctx.destruction_count, 64U);
    EXPECT_EQ(ctx.duck_db, 0.0F) << "150 m: counted, no duck";
    const std::vector<FxEvent> near{{{0, 0, 30}, 1, 7, 0, false}};
    // Three more blasts, at 51, 52 and 53 s, bring the count from 64 to 4 * 64 = 256. They are 30
    // m away, so they also start the duck.
    for (int i = 0; i < 3; ++i) sense_destruction(d, ctx, {.now = 51.0 + i, .fx = near});
    EXPECT_TRUE(ctx.destruction_big) << "256 counted";
    sense_destruction(d, ctx, {.now = 54.0});
    EXPECT_FLOAT_EQ(ctx.duck_db, -6.0F);
    sense_destruction(d, ctx, {.now = 57.0});
    EXPECT_FLOAT_EQ(ctx.duck_db, 0.0F) << "back 4 s after the last blast";
    sense_destruction(d, ctx, {.now = 63.5});
    EXPECT_TRUE(ctx.destruction) << "the last busy second was 53";
    // Quiet is counted in whole seconds: at 63.5 the second 63 is not over yet, and at 64.0 the
    // ten seconds 54 to 63 are complete.
    sense_destruction(d, ctx, {.now = 64.0});
    EXPECT_FALSE(ctx.destruction) << "seconds 54..63 were quiet";
    EXPECT_EQ(ctx.destruction_count, 0U);

    // Off the playing screen nothing counts or ducks; the own player's break ducks briefly.
    MusicDestruction m;
    MusicContext menu;
    menu.screen = MusicScreen::Menu;
    sense_destruction(m, menu, {.now = 1.0, .fx = near});
    EXPECT_FALSE(menu.destruction);
    EXPECT_EQ(menu.duck_db, 0.0F);
    MusicContext play;
    const std::function<bool(const game::protocol::BlockPos&)> mine = [](const game::protocol::BlockPos& p) { return p.x == 2; };
    const std::vector<BlockBroken> breaks{{{2, 0, 0}, 0, 1}, {{3, 0, 0}, 0, 1}};
    // Uses the same MusicDestruction as the menu frame, so a blast wrongly counted there would
    // show up as an episode here. Only the block at x = 2 is the player's own.
    sense_destruction(m, play, {.now = 2.0, .broken = breaks, .predicted = &mine});
    // Full depth on the very frame of the break marks the own envelope; a blast's envelope would
    // still be at 0 dB.
    EXPECT_FLOAT_EQ(play.duck_db, -6.0F);
    EXPECT_FALSE(play.destruction) << "two blocks are no episode";
}

}  // namespace

namespace {

TEST(MusicInputs, AClockThatWentBackLeavesNeitherDuckNorSilence) {
    using namespace client::sound::music;
    MusicInputs in;
    MusicDestruction d;
    MusicContext ctx;
    const std::vector<game::mirror::FxEvent> near{{{0, 0, 30}, 1, 7, 0, false}};
    sense_destruction(d, ctx, {.now = 500.0, .fx = near});
    Director director;
    director.game_state = GameState::Waiting;
    director.next_at = 560.0;
    // Takes the old time, then the new one. The wait had 560 - 500.5 = 59.5 s left, so it now ends
    // at 2 + 59.5 = 61.5.
    rewind_music(in, d, director, 500.5, 2.0);
    sense_destruction(d, ctx, {.now = 2.0});
    EXPECT_EQ(ctx.duck_db, 0.0F) << "the blast's envelope does not wait 500 s to end";
    EXPECT_DOUBLE_EQ(director.next_at, 61.5) << "the wait keeps what was left of it";
    // Eleven seconds on the new clock are enough to end an episode, provided that no busy second
    // near 500 is left over.
    sense_destruction(d, ctx, {.now = 13.0});
    EXPECT_FALSE(ctx.destruction) << "the episode's seconds start afresh";
}

}  // namespace

}  // namespace client_sound_music_inputs_test
