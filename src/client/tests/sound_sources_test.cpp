/*
 * Checks the rules that turn game events into sound requests, calling them directly on hand-made
 * events with no app, mixer or sound files. The aggregator and the blast, patter and fuse
 * functions write into a SoundRequests queue, which the tests then read back. The aggregator keeps
 * state between calls: its clock is set, events go in, and flush hands out what is due. Patters
 * likewise carries waiting patters from blast_requests to due_patters. The curves and the break
 * rules return their result directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "client/sound/sources.hpp"
#include "voxel_core/blocks.hpp"

namespace client_sound_sources_test {

namespace {

using namespace client::sound;
using game::mirror::BlockBroken;
using game::mirror::FxEvent;

// Counts the requests by sound name. Comparing the whole map also fails on a sound that was not
// expected, not only on a missing one.
std::map<std::string_view, int> names_of(const SoundRequests& q) {
    std::map<std::string_view, int> out;
    for (const SoundRequest& r : q.requests) ++out[SOUND_NAMES[r.sound]];
    return out;
}

// Gives every id the same settings, so that in the tests below only position, gain and tier set
// events apart.
Aggregator audible_everywhere() {
    Aggregator a;
    for (SoundId i = 0; i < SOUND_ID_COUNT; ++i) a.set_params(i, {1.0F, 16.0F, 1e9F, 0});
    return a;
}

TEST(SoundBeds, GrowTenDecibelsADecadeAndOpenTheirFilter) {
    // The gain is 10 log10(n). The filter stays at 2000 Hz up to 8 events and reaches 20000 Hz at
    // 512; between them it moves evenly on a logarithmic scale, so 64, halfway, gives 2000 times
    // the root of 10, about 6325.
    const std::tuple<std::uint32_t, float, float> cases[] = {
        {1, 0.0F, 2000.0F}, {8, 9.03F, 2000.0F}, {64, 18.06F, 6325.0F}, {512, 27.09F, 20000.0F}, {4096, 36.12F, 20000.0F}};
    for (const auto& [n, db, hz] : cases) {
        EXPECT_NEAR(bed_gain_db(n), db, 0.01F) << n;
        EXPECT_NEAR(bed_cutoff_hz(n), hz, 1.0F) << n;
    }
}

TEST(SoundAggregator, ACollapsePlaysAFewVoicesAndABedPerKind) {
    Aggregator a = audible_everywhere();
    SoundRequests q;
    a.set_clock(1.0);
    for (int i = 0; i < 512; ++i) {
        SoundEvent e;
        e.position = {static_cast<float>(i % 8), static_cast<float>(i / 64), static_cast<float>((i / 8) % 8)};
        e.sound = static_cast<SoundId>(i % 8);  // eight materials
        // The bed goes by i % 3 and the sound by i % 8, so one bed gathers events of many sounds.
        e.bed = static_cast<std::uint8_t>(i % 3);
        a.aggregate_event(e);
    }
    a.flush(q);
    EXPECT_EQ(q.requests.size(), 6U) << "six voices in the window, no bed before it is 50 ms old";
    // Now 60 ms after the events, so the beds are due. The queue is not emptied in between: the
    // six voices are still in it, and only the beds are keyed.
    a.set_clock(1.06);
    a.flush(q);
    std::map<SoundId, std::uint32_t> beds;
    for (const SoundRequest& r : q.requests) {
        if (r.keyed) beds[r.sound] += 1;
    }
    EXPECT_EQ(beds.size(), 3U) << "one bed a kind";
    float total = 0;
    for (const SoundRequest& r : q.requests) {
        // Turns each bed's gain back into its number of events. The tolerance of half an event
        // catches one that is lost or counted twice.
        if (r.keyed) total += std::pow(10.0F, r.gain_db / 10.0F);
    }
    EXPECT_NEAR(total, 512.0F - 6.0F, 0.5F) << "every folded event is counted once";
}

TEST(SoundAggregator, PendingVoicesCompeteAndMustPlayOnesTakeDirectSlots) {
    Aggregator a = audible_everywhere();
    SoundRequests q;
    for (SoundId id = 0; id < 7; ++id) {
        SoundEvent e;
        e.sound = id;
        // Distances run from 20 m for id 0 down to 14 m for id 6. With room for six, id 0 is the
        // one that gives way.
        e.position = {0.0F, 0.0F, static_cast<float>(20 - id)};  // the later ones are nearer: louder
        a.aggregate_event(e);
    }
    EXPECT_EQ(a.pending_count(), 6U);
    EXPECT_EQ(a.cell_count(), 1U) << "the quietest is folded";
    SoundEvent must;
    must.tier = 0;
    must.sound = 3;
    // The must-play event takes one of the six places, so the total stays at six: one direct and
    // five pending.
    a.aggregate_event(must);
    EXPECT_EQ(a.direct_count(), 1U);
    EXPECT_EQ(a.pending_count(), 5U) << "the pending record of the same id is folded";
    a.flush(q);
    EXPECT_EQ(q.requests.size(), 6U);
    EXPECT_EQ(q.requests[0].tier, 0U) << "direct first";
    SoundEvent again;
    again.sound = 6;
    // The clock has not moved since the flush, so this event falls in the same window and finds no
    // voice left.
    a.aggregate_event(again);
    EXPECT_EQ(a.pending_count(), 0U) << "six voices spent in the window";
}

TEST(SoundAggregator, AThirtyThirdCellJoinsTheNearest) {
    Aggregator a = audible_everywhere();
    for (int i = 0; i < 33; ++i) {
        SoundEvent e;
        e.sound = 0;
        e.tier = 1;
        e.gain_db = -200.0F;  // inaudible: folded
        // The places are 64 m apart, from x = 1 to x = 2049, so that each event would need a cell
        // of its own.
        e.position = {static_cast<float>(i * 64 + 1), 0.0F, 0.0F};
        a.aggregate_event(e);
    }
    EXPECT_EQ(a.cell_count(), CELL_SLOTS);
}

TEST(SoundBreaks, MaterialCauseAndOwnEdits) {
    using namespace voxel_core::blocks;
    const Vec3 listener{0.0F, 0.0F, 0.0F};
    auto at = [](std::int32_t x) { return game::protocol::BlockPos{x, 0, 0}; };
    // Tier 0 needs both a near block and the last argument true: the same planks at 20 m, or with
    // false, get tier 1.
    const auto plank_near = break_event(BlockBroken{at(3), 0, PLANKS}, listener, true);
    ASSERT_TRUE(plank_near);
    EXPECT_EQ(SOUND_NAMES[plank_near->sound], "break.wood");
    EXPECT_EQ(plank_near->tier, 0U);
    EXPECT_EQ(plank_near->bed, 2U);
    EXPECT_EQ(break_event(BlockBroken{at(20), 0, PLANKS}, listener, true)->tier, 1U);
    EXPECT_EQ(break_event(BlockBroken{at(3), 0, PLANKS}, listener, false)->tier, 1U);
    // Burning changes the sound but not the bed, which stays that of wood, and the tier is 1 even
    // this near.
    const auto burnt = break_event(BlockBroken{at(3), CAUSE_BURN, PLANKS}, listener, true);
    EXPECT_EQ(SOUND_NAMES[burnt->sound], "fire.burnout");
    EXPECT_EQ(burnt->bed, 2U);
    EXPECT_EQ(burnt->tier, 1U);
    EXPECT_EQ(SOUND_NAMES[break_event(BlockBroken{at(3), CAUSE_BLAST, STONE}, listener, false)->sound], "break.rock");
    EXPECT_FALSE(break_event(BlockBroken{at(3), CAUSE_EXPIRE, STONE}, listener, false));
    EXPECT_FALSE(break_event(BlockBroken{at(3), 0, AIR}, listener, false));
    EXPECT_FALSE(break_event(BlockBroken{at(3), 0, 26}, listener, false));
    EXPECT_FALSE(break_event(BlockBroken{at(3), 0, 48}, listener, false));
}

TEST(SoundBlasts, GainFallOffAndWhatEachEventPlays) {
    // The gain is 20 log10(size / 7), with the size held between 1 and 28: 14 gives 6.02 dB, while
    // 90 gives the same 12.04 dB as 28.
    const std::pair<std::uint8_t, float> gains[] = {{0, -16.9F}, {1, -16.9F}, {3, -7.36F}, {7, 0.0F}, {14, 6.02F}, {28, 12.04F}, {90, 12.04F}};
    for (const auto& [size, db] : gains) EXPECT_NEAR(blast_gain_db(size), db, 0.01F) << int(size);
    // Full level up to 60 m, then a quarter cosine down to nothing at 100 m: 80 m is halfway,
    // cos(45°), which is -3.01 dB. At 100 m there is no gain at all, so the result is empty.
    const std::pair<double, float> near[] = {{10, 0.0F}, {60, 0.0F}, {70, -0.69F}, {80, -3.01F}, {90, -8.34F}};
    for (const auto& [d, db] : near) EXPECT_NEAR(*near_blast_db(d), db, 0.01F) << d;
    EXPECT_FALSE(near_blast_db(100.0));

    struct Case {
        FxEvent e;
        std::map<std::string_view, int> sounds;
        int patters;
    };
    // At 120 m the near layer drops out but the tail and the patter stay. A true last field leaves
    // only the far layer, and size 2 is too small for a patter.
    const Case cases[] = {
        {{{120, 0, 0}, 5, 7, 0, false}, {{"blast.far", 1}, {"fire.blast_tail", 1}}, 1},
        {{{20, 0, 0}, 5, 7, 0, false}, {{"blast.far", 1}, {"blast.near", 1}, {"fire.blast_tail", 1}}, 1},
        {{{20, 0, 0}, 5, 7, 0, true}, {{"blast.far", 1}}, 0},
        {{{20, 0, 0}, 5, 2, 0, false}, {{"blast.far", 1}, {"blast.near", 1}, {"fire.blast_tail", 1}}, 0},
        {{{20, 0, 0}, 5, 0, 1, true}, {{"muzzle", 1}}, 0},
        {{{20, 0, 0}, 5, 0, 3, false}, {}, 0},
        {{{20, 0, 0}, 5, 0, 5, false}, {{"extinguish", 1}}, 0},
        {{{20, 0, 0}, 5, 0, 9, false}, {{"wreck", 1}}, 0},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that no patter or request carries over from the one before.
        Patters p;
        SoundRequests q;
        blast_requests(c.e, {0.0F, 0.0F, 0.0F}, 1.0, p, q);
        EXPECT_EQ(names_of(q), c.sounds) << int(c.e.kind) << " at " << c.e.pos.x;
        int pending = 0;
        for (const auto& s : p.slots) pending += s.pending;
        EXPECT_EQ(pending, c.patters);
    }
}

TEST(SoundBlasts, PattersFallOnceAfterTheirDelayAndAtMostEightWait) {
    Patters p;
    SoundRequests q;
    for (std::uint16_t k = 0; k < 10; ++k) blast_requests({{0, 0, 0}, k, 9, 0, false}, {}, 1.0, p, q);
    int pending = 0;
    for (const auto& s : p.slots) pending += s.pending;
    EXPECT_EQ(pending, 8);
    const double delay = patter_delay_s(0);
    EXPECT_GE(delay, 0.3);
    EXPECT_LT(delay, 1.2);
    EXPECT_EQ(patter_delay_s(0), delay) << "the same blast patters after the same delay";
    SoundRequests later;
    // A microsecond before blast 0 is due. Others may already have fallen, so the check looks for
    // its seed, 0, rather than for an empty queue.
    due_patters(1.0 + delay - 1e-6, p, later);
    for (const SoundRequest& r : later.requests) EXPECT_NE(r.seed, 0U) << "blast 0 not due yet";
    SoundRequests all;
    // Delays stay below 1.2 s, so by 2.3 all eight are due. The sum with the earlier call shows
    // that none falls twice.
    due_patters(2.3, p, all);
    EXPECT_EQ(names_of(all)["fire.patter"] + static_cast<int>(later.requests.size()), 8);
}

TEST(SoundFuses, TheFourNearestWithin32mLoop) {
    using game::protocol::BlockPos;
    // The listener below sits at the centre of block 0, so each distance equals the block's
    // coordinate: 5, 40, 10, 15 and 20 m.
    const std::vector<BlockPos> lit{{5, 0, 0}, {40, 0, 0}, {10, 0, 0}, {15, 0, 0}, {20, 0, 0}};
    SoundRequests q;
    fuse_requests(lit, {0.5F, 0.5F, 0.5F}, 3.0, q);
    ASSERT_EQ(q.requests.size(), 4U);
    EXPECT_EQ((*q.requests[0].position)[0], 5.5F) << "nearest first";
    EXPECT_EQ((*q.requests[3].position)[0], 20.5F);
    EXPECT_EQ(q.requests[0].keyed->hold_s, 0.0F);
    EXPECT_EQ(q.requests[0].time, 3.0);
    SoundRequests without_first;
    // Leaves a place free, which the fuse at 40 m must not fill.
    fuse_requests({lit.begin() + 1, lit.end()}, {0.5F, 0.5F, 0.5F}, 3.0, without_first);
    EXPECT_EQ(without_first.requests.size(), 3U) << "the fuse at 40 m still does not play";
    // Equal distances: the earlier one keeps the fourth place.
    SoundRequests tie;
    // The last two are both 4 m away and compete for the fourth place; z = 4.5 shows that the one
    // listed first got it.
    fuse_requests({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 0, 4}, {4, 0, 0}}, {0.5F, 0.5F, 0.5F}, 0.0, tie);
    EXPECT_EQ((*tie.requests[3].position)[2], 4.5F);
}

}  // namespace

}  // namespace client_sound_sources_test
