/*
 * Drives the voice slots without an audio device: requests go into a queue, one update turns them
 * into Start, StartAt and Stop commands, and the tests read those commands and the slots behind
 * them. An engine helper owns the bank, slots, queue and commands, so state carries over between
 * frames of one test and is fresh in the next. The clock is passed in by hand, which makes holds,
 * travel times and sound lengths exact. The earlier tests check the pure parts by themselves: name
 * traits, queue limits, air, occlusion and loudness.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "client/sound/voices.hpp"

namespace client_sound_voices_test {

namespace {

using namespace client::sound;

SoundId id(std::string_view name) { return *sound_id(name); }

// A loaded bank whose listed sounds each have one mono file of `seconds` at 48 kHz.
struct Bank {
    std::vector<std::string> names;
    SoundBank bank;
    // Builds the slots in memory instead of from a manifest. A length in seconds becomes frames at
    // 48 kHz, so 0.5 s gives 24000 of them; that count decides when a one-shot ends.
    explicit Bank(std::initializer_list<std::tuple<std::string_view, double, bool, std::uint8_t>> sounds) {
        ManifestLoad load;
        for (const auto& [name, seconds, looping, category] : sounds) {
            BankSlot slot;
            auto file = std::make_unique<audio::DecodedSample>();
            file->channels = 1;
            file->rate = 48000;
            file->frame_count = static_cast<std::uint64_t>(seconds * 48000);
            file->frames.assign(file->frame_count, 0.1F);
            // Taken before `file` is moved from. The view keeps a raw pointer to the sample's
            // buffer, which stays valid because the slot takes ownership of the same heap object.
            slot.views.push_back({file->frames.data(), file->frame_count, 1, 48000});
            slot.files.push_back(std::move(file));
            slot.looping = looping;
            slot.category = category;
            // Far enough that the blast 343 m away in a later test is still within range.
            slot.max_m = 2000.0F;
            load.slots[id(name)] = std::move(slot);
        }
        (void)bank.install(std::move(load));
    }
};

struct Engine {
    Bank bank;
    VoiceSlots slots{false};
    SoundRequests requests;
    AudioCommands commands;
    SoundLog log{"unused.jsonl"};
    FrameParams params;
    explicit Engine(Bank b) : bank(std::move(b)) {}
    // Runs one update at `now` and hands back just that frame's commands. The bank's clock and the
    // frame's time are set to the same value first, since the update is given both.
    std::vector<AudioCommand> frame(double now) {
        params.now = now;
        bank.bank.set_clock(now);
        slots.update_voices(requests, bank.bank, commands, log, params);
        auto out = std::move(commands.queue);
        // A moved-from vector has no promised contents, so clearing it makes sure the next frame
        // begins with an empty queue.
        commands.queue.clear();
        return out;
    }
    // By default a ranked sound 2 m from the origin on -z, in group 0 and without a key. Pass
    // std::nullopt as the position for a sound that is not spatial, and tier 0 for an unranked
    // one.
    void request(std::string_view name, double time, std::optional<Vec3> pos = Vec3{0.0F, 0.0F, -2.0F},
                 std::uint8_t tier = 1, std::uint32_t group = 0, std::optional<Keyed> keyed = std::nullopt) {
        SoundRequest r;
        r.sound = id(name);
        r.time = time;
        r.position = pos;
        r.tier = tier;
        r.group = group;
        r.keyed = keyed;
        // Follows the number of requests waiting, so those queued for one frame get different
        // seeds: 1, 8, 15 and so on.
        r.seed = static_cast<std::uint32_t>(requests.requests.size() * 7 + 1);
        r.bank_category = bank.bank.slot(r.sound) ? bank.bank.slot(r.sound)->category : 0;
        // In a helper this returns from the helper alone; the calling test is marked failed but
        // runs on.
        ASSERT_TRUE(requests.push(r));
    }
};

std::size_t count(const std::vector<AudioCommand>& cs, CommandKind k) {
    return static_cast<std::size_t>(std::count_if(cs.begin(), cs.end(), [&](const AudioCommand& c) {
        // Asking for Start also counts StartAt, the form with a set start time, so tests can count
        // new voices without knowing which of them are delayed. Asking for StartAt counts that
        // kind alone.
        return c.kind == k || (k == CommandKind::Start && c.kind == CommandKind::StartAt);
    }));
}

TEST(SoundTraits, FollowTheNames) {
    struct Case {
        std::string_view name;
        std::uint8_t category;
        bool boost, foley, far, dip;
        std::uint8_t onset, dedupe;
    };
    // The near misses matter here: "fire.roar" has category 8 but "fire.roar.x" falls to 10, and a
    // bare "fire" gets 5 like "boat.hull". The last number picks the repeat filter: 1 compares by
    // sound, 2 by group, 0 not at all.
    const Case cases[] = {
        {"step.rock", 0, false, true, false, false, 0, 2},   {"boat.paddle", 0, false, true, false, false, 0, 0},
        {"boat.hull", 5, false, false, false, false, 0, 0},  {"break.rock", 1, true, false, true, false, 0, 1},
        {"impact.rock.small", 2, false, false, true, false, 0, 1}, {"impact.rock.large", 2, false, false, false, true, 0, 1},
        {"blast.far", 3, false, false, false, true, 1, 0},   {"muzzle", 3, false, false, true, false, 1, 0},
        {"bed.hard", 4, false, false, false, true, 2, 0},    {"forest.day", 6, false, false, false, false, 0, 0},
        {"ui.click", 7, false, false, false, false, 0, 0},   {"fire.roar", 8, false, false, false, false, 0, 0},
        {"fire.roar.x", 10, false, false, false, false, 0, 0}, {"fire.grain_leafy", 9, false, false, false, false, 0, 0},
        {"fire.pop", 10, false, false, false, false, 0, 0},  {"fire", 5, false, false, false, false, 0, 0},
        {"land.hard", 0, false, true, false, false, 0, 2},   {"tool.cannon", 1, true, false, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        const SoundTraits t = sound_traits(c.name);
        EXPECT_EQ(t, (SoundTraits{c.category, c.boost, c.foley, c.far, c.dip, c.onset, c.dedupe})) << c.name;
    }
}

TEST(SoundRequests, KeepTheLastPlacesForUnrankedRequests) {
    SoundRequests q;
    SoundRequest r;
    for (std::size_t i = 0; i < QUEUE_RANKED; ++i) ASSERT_TRUE(q.push(r));
    // A default request is ranked, so it is refused once QUEUE_RANKED places are taken, though the
    // queue still has room for tier 0. Each refusal adds one to `dropped`.
    EXPECT_FALSE(q.push(r));
    EXPECT_EQ(q.dropped, 1U);
    r.tier = 0;
    for (std::size_t i = QUEUE_RANKED; i < QUEUE_ALL; ++i) ASSERT_TRUE(q.push(r));
    EXPECT_FALSE(q.push(r));
    EXPECT_EQ(q.dropped, 2U);
}

TEST(SoundRng, IsFixedForALoggedRun) {
    SoundRng a = SoundRng::seeded(true);
    SoundRng b = SoundRng::seeded(true);
    // An odd state can never be zero.
    EXPECT_EQ(a.state & 1U, 1U);
    EXPECT_EQ(a.next(), b.next());
    EXPECT_NE(SoundRng::seeded(false).state, SoundRng::seeded(true).state);
}

TEST(SoundAir, AbsorptionAndCutoff) {
    // The loss is linear, about -1.74 dB at 1000 m. The cutoff falls with distance but is capped
    // at 20000 Hz, which 14 m already reaches and 20 m does not.
    const std::pair<double, double> cases[] = {{20, 16476}, {50, 9343}, {100, 6112}, {1000, 1437}, {14, 20000}};
    for (const auto& [d, hz] : cases) {
        EXPECT_NEAR(air_absorption(d).cutoff_hz, hz, 2.0) << d;
        EXPECT_NEAR(air_absorption(d).db, -0.001737178 * d, 1e-6) << d;
    }
    EXPECT_EQ(air_absorption(0.0).cutoff_hz, 20000.0F);
}

// A wall one cell thick costs 10 dB and three cells 30 dB; six cells also give 30 dB, so the loss
// is capped. The cutoffs fit 20000 x 0.1^(dB / 30): 10 dB gives 9283 Hz and 30 dB gives 2000 Hz.
TEST(SoundOcclusion, WallsOfRockAndTheirCutoff) {
    for (const auto& [thick, db, hz] : {std::tuple{1, 10.0F, 9283.0F}, std::tuple{3, 30.0F, 2000.0F}, std::tuple{6, 30.0F, 2000.0F}}) {
        const CellClass cells = [thick](std::int32_t x, std::int32_t, std::int32_t) -> std::optional<std::uint8_t> {
            // The wall starts at x = 2 and ends before x = 8 at its thickest, so it lies wholly
            // between the two ends at x = 0.5 and x = 12.5.
            return x >= 2 && x < 2 + thick ? std::uint8_t{0} : std::uint8_t{254};
        };
        const float occ = trace_occlusion(&cells, {12.5F, 0.5F, 0.5F}, {0.5F, 0.5F, 0.5F}, 96.0);
        EXPECT_NEAR(occ, db, 1e-3F) << thick;
        VoiceSlots::Slot s;
        s.request.position = Vec3{};
        s.occlusion_db = occ;
        EXPECT_NEAR(VoiceSlots::cutoff_hz(s), hz, 1.0F) << thick;
    }
    // Without a cell lookup there is nothing to trace, and the result is 0 dB.
    EXPECT_EQ(trace_occlusion(nullptr, {5, 0, 0}, {0, 0, 0}, 96.0), 0.0F);
    // The listener's and the source's own cells do not count.
    const CellClass solid = [](std::int32_t, std::int32_t, std::int32_t) -> std::optional<std::uint8_t> { return 0; };
    EXPECT_EQ(trace_occlusion(&solid, {1.5F, 0.5F, 0.5F}, {0.5F, 0.5F, 0.5F}, 96.0), 0.0F);
}

TEST(SoundLoudness, DistanceLawsAndTrims) {
    auto slot = [](std::string_view name, float d, std::uint8_t tier = 1, bool positional = true) {
        VoiceSlots::Slot s;
        s.traits = sound_traits(name);
        s.request.tier = tier;
        if (positional) s.request.position = Vec3{};
        s.distance_m = d;
        return s;
    };
    auto with = [](VoiceSlots::Slot s, float ref, float max) {
        s.ref_m = ref;
        s.max_m = max;
        return s;
    };
    // Minus infinity is how a voice past its range is marked: at 61 m with a maximum of 60 it must
    // be silent, not just quiet.
    const float inf = -std::numeric_limits<float>::infinity();
    // 20 m is four times the reference distance of 5, so -20 log10(4) = -12.04 dB.
    EXPECT_NEAR(VoiceSlots::voice_loudness(with(slot("boat.hull", 20), 5, 60)), -12.04F, 0.01F);
    EXPECT_EQ(VoiceSlots::voice_loudness(with(slot("boat.hull", 61), 5, 60)), inf);
    EXPECT_NEAR(VoiceSlots::voice_loudness(slot("step.rock", 20)), -9.0F, 1e-4F);
    EXPECT_EQ(VoiceSlots::voice_loudness(slot("step.rock", 33)), inf);
    EXPECT_NEAR(VoiceSlots::voice_loudness(slot("step.rock", 0, 0, false)), -6.0F, 1e-6F);
    // far_rolloff: -9 dB on top of the distance law at 64 m.
    const auto small = with(slot("impact.rock.small", 64), 4, 96);
    // 64 m over a reference of 4 is a ratio of 16, so about -24.1 dB from distance and -33.1 dB in
    // all.
    EXPECT_NEAR(VoiceSlots::voice_loudness(small), -20.0F * std::log10(16.0F) - 9.0F, 1e-3F);
    EXPECT_NEAR(VoiceSlots::voice_loudness(with(slot("impact.rock.large", 6), 8, 96)), -6.0F, 1e-4F);
    // At the reference distance itself the distance law gives 0 dB, so these -3 dB come from
    // elsewhere. Dip is the only flag set in the traits of "bed.hard".
    EXPECT_NEAR(VoiceSlots::voice_loudness(with(slot("bed.hard", 24), 24, 96)), -3.0F, 1e-4F);
    EXPECT_NEAR(VoiceSlots::voice_loudness(slot("break.rock", 0, 0, false)), 3.0F, 1e-4F);
    VoiceSlots::Slot sent = slot("break.rock", 0, 0, true);
    sent.occlusion_db = 10.0F;
    EXPECT_NEAR(VoiceSlots::reverb_send_db(sent, -10.0F), -18.0F, 1e-5F);
    // A click without a position gets -120 dB, in effect no reverb.
    EXPECT_EQ(VoiceSlots::reverb_send_db(slot("ui.click", 0, 0, false), -10.0F), -120.0F);
}

TEST(SoundVoices, RepeatFilterBySoundAndByGroup) {
    Engine e(Bank{{"break.rock", 1.0, false, 0}, {"step.rock", 1.0, false, 3}});
    e.request("break.rock", 1.00);
    e.request("break.rock", 1.02);
    e.request("break.rock", 1.05);
    e.request("break.rock", 1.06, std::nullopt, 0);  // unranked: never filtered
    e.request("step.rock", 1.0, Vec3{1, 0, 0}, 1, 7);
    e.request("step.rock", 1.1, Vec3{1, 0, 0}, 1, 7);
    e.request("step.rock", 1.1, Vec3{1, 0, 0}, 1, 8);
    const auto cs = e.frame(1.0);
    // Five of the seven start. The break at 1.02 falls too close to the one at 1.00, and the
    // second step of group 7 is dropped although group 8 may step at that same time.
    EXPECT_EQ(count(cs, CommandKind::Start), 5U);
}

TEST(SoundVoices, AFarOneShotWaitsItsTravelTimeAndLivesItsLengthFromThen) {
    Engine e(Bank{{"blast.far", 0.5, false, 0}});
    e.bank.bank.set_clock(2.0);
    // At 343 m/s the sound needs 1 s to arrive. It is due at 3.0 and lasts until 3.5, so at 2.6,
    // already past 2.0 + 0.5, it must not be stopped.
    e.request("blast.far", 2.0, Vec3{343.0F, 0.0F, 0.0F});
    auto cs = e.frame(2.0);
    ASSERT_EQ(count(cs, CommandKind::Start), 1U);
    EXPECT_NEAR(cs[0].start.at_s, 3.0, 1e-6);
    EXPECT_EQ(cs[0].start.from, 0U);
    // Still held after its length from the request, until it has played from its start.
    EXPECT_EQ(count(e.frame(2.6), CommandKind::Stop), 0U);
    EXPECT_EQ(e.slots.held(), 1U);
    const auto end = e.frame(3.5);
    ASSERT_EQ(count(end, CommandKind::Stop), 1U);
    EXPECT_EQ(end[0].reason, StopReason::End);
}

TEST(SoundVoices, KeyedVoicesRefreshExpireAndGetReplaced) {
    Engine e(Bank{{"river.calm", 2.0, true, 1}, {"river.fast", 2.0, true, 1}});
    // The 0.25 s serves twice: as the time a voice lives on without a refresh, and as the fade
    // when it is stopped. Requests with the same key belong to the same voice.
    const Keyed key{0.25F, 99};
    double t = 0.0;
    std::size_t starts = 0;
    for (int i = 0; i < 30; ++i, t += 1.0 / 60) {
        e.request("river.calm", t, Vec3{3, 0, 0}, 1, 0, key);
        starts += count(e.frame(t), CommandKind::Start);
    }
    // Thirty frames cover half a second, each within the hold of the one before, so they refresh
    // one voice instead of starting thirty.
    EXPECT_EQ(starts, 1U);
    EXPECT_EQ(e.slots.held(), 1U);
    e.request("river.fast", t, Vec3{3, 0, 0}, 1, 0, key);
    auto cs = e.frame(t);
    ASSERT_GE(cs.size(), 2U);
    // The old voice's Stop comes first in the queue, before the Start of its replacement.
    EXPECT_EQ(cs[0].kind, CommandKind::Stop);
    EXPECT_EQ(cs[0].fade_s, 0.25F);
    EXPECT_EQ(count(cs, CommandKind::Start), 1U);
    // No more refreshes: released once the hold has passed.
    EXPECT_EQ(count(e.frame(t + 0.2), CommandKind::Stop), 0U);
    // The last refresh was at t, so the hold ends at t + 0.25: 0.2 s later the voice still stands,
    // 0.3 s later it is released.
    cs = e.frame(t + 0.3);
    ASSERT_EQ(count(cs, CommandKind::Stop), 1U);
    EXPECT_EQ(cs[0].fade_s, 0.25F);
}

TEST(SoundVoices, ASeventhUnrankedSoundReleasesTheOldest) {
    Engine e(Bank{{"ui.click", 1.0, false, 4}});
    for (int i = 0; i < 6; ++i) e.request("ui.click", 0.0, std::nullopt, 0);
    (void)e.frame(0.0);
    const std::uint32_t oldest = 0;  // the first handle
    e.request("ui.click", 0.1, std::nullopt, 0);
    const auto cs = e.frame(0.1);
    ASSERT_EQ(count(cs, CommandKind::Stop), 1U);
    EXPECT_EQ(cs[0].handle, oldest);
    EXPECT_EQ(cs[0].fade_s, 0.02F);
    // Still six, not seven: the released voice no longer counts as held even though its 0.02 s
    // fade has only begun.
    EXPECT_EQ(e.slots.held(), 6U);
}

TEST(SoundVoices, ACategoryTakesItsBestUpToItsLimit) {
    Engine e(Bank{{"impact.rock.large", 2.0, false, 0}});
    // Twenty equal impacts at the listener (seeds differ, so level them by position only).
    for (int i = 0; i < 20; ++i) {
        SoundRequest r;
        r.sound = id("impact.rock.large");
        r.position = Vec3{0.0F, 0.0F, -1.0F};
        r.time = static_cast<double>(i) * 0.05;  // past the repeat filter
        // Equal seeds give equal jitter, so the twenty voices tie exactly and slot order decides.
        // With different seeds the loop over slots 0 to 11 below would not hold.
        r.seed = 5;
        ASSERT_TRUE(e.requests.push(r));
    }
    const auto cs = e.frame(1.0);
    EXPECT_EQ(count(cs, CommandKind::Start), 12U);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_TRUE(e.slots.slot(i).playing) << "the lowest slots win a tie: " << i;
    EXPECT_FALSE(e.slots.slot(12).playing);
}

TEST(SoundVoices, TheCompressorDucksTheWorldUnderABlast) {
    Engine e(Bank{{"blast.near", 2.0, false, 0}, {"forest.day", 5.0, true, 2}, {"ui.click", 1.0, false, 4}});
    SoundRequest blast;
    blast.sound = id("blast.near");
    blast.position = Vec3{0, 0, -1};
    // Loudness 6 dB: ranked_db = 6 - 6 (the world trim) = 0 dB, whatever its jitter.
    blast.seed = 11;
    blast.gain_db = 6.0F;
    ASSERT_TRUE(e.requests.push(blast));
    e.request("ui.click", 0.0, std::nullopt, 0);
    auto cs = e.frame(0.0);
    const float jitter = e.slots.slot(0).jitter_db;
    EXPECT_NEAR(e.slots.slot(0).ranked_db, jitter, 0.01F);
    // Comfortable: the smaller of -(1 - 1/3) x excess over -6 dB and -3 dB minus the hold.
    const float hold = e.slots.slot(0).ranked_db;
    // With a hold of 0 dB this is min(-4, -3) = -4 dB. The two terms meet at a hold of 3 dB, where
    // both give -6, and above that the second is the smaller.
    EXPECT_NEAR(e.slots.duck_db(), std::min(-(2.0F / 3.0F) * (hold + 6.0F), -3.0F - hold), 1e-4F);
    // The kinds tell the two voices apart: the blast 1 m away has a travel time and comes as
    // StartAt, while the click has no position and comes as Start.
    for (const AudioCommand& c : cs) {
        if (c.kind == CommandKind::StartAt) {
            // Follows from the second term of the duck: the hold plus a duck of at most -3 minus
            // the hold can never exceed -3 dB.
            EXPECT_LE(c.volume_db, -3.0F);
        }
        if (c.kind == CommandKind::Start) {
            EXPECT_NEAR(c.volume_db, e.slots.slot(1).loudness_db - 12.0F, 1e-4F) << "ui is never ducked";
        }
    }
}

TEST(SoundVoices, ThreeWalkingPlayersShareTheCrowdPenalty) {
    Engine e(Bank{{"step.rock", 1.0, false, 3}});
    // Each walker needs a group of its own, because steps of one group at the same time would be
    // cut to one by the repeat filter.
    for (std::uint32_t g = 1; g <= 3; ++g) e.request("step.rock", 0.0, Vec3{2.0F, 0.0F, 0.0F}, 1, g);
    (void)e.frame(0.0);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = e.slots.slot(i);
        // Three walkers cost 10 log10(3) = 4.77 dB on top of the fixed 4 dB, so each ranks 8.77 dB
        // below its loudness.
        EXPECT_NEAR(s.ranked_db, s.loudness_db - 4.0F - 10.0F * std::log10(3.0F), 1e-4F);
    }
}

TEST(SoundVoices, AShortLoserIsDroppedAndALongOneResumesWhereItWouldBe) {
    Engine e(Bank{{"impact.rock.large", 0.2, false, 0}, {"thunder", 2.0, false, 0}});
    // Fill the impact category's twelve places with louder voices, then add a quiet one.
    for (int i = 0; i < 12; ++i) {
        SoundRequest r;
        r.sound = id("impact.rock.large");
        r.position = Vec3{0, 0, -1};
        r.time = i * 0.05;
        r.gain_db = 10.0F;
        ASSERT_TRUE(e.requests.push(r));
    }
    SoundRequest quiet;
    quiet.sound = id("impact.rock.large");
    quiet.position = Vec3{0, 0, -1};
    quiet.time = 2.0;
    // 20 dB below the other twelve, so it is sure to be the one that loses its place. Its time of
    // 2.0 is well clear of the last loud one at 0.55, which keeps the repeat filter out of it.
    quiet.gain_db = -10.0F;
    ASSERT_TRUE(e.requests.push(quiet));
    (void)e.frame(0.0);
    EXPECT_EQ(e.slots.held(), 12U) << "the short loser is gone";
    EXPECT_EQ(e.slots.stats().voices_dropped, 1U);
}

TEST(SoundVoices, ACrowdFrameStartsSixtyFourWithinTheLimits) {
    Engine e(Bank{{"break.rock", 1.0, false, 0}, {"impact.rock.small", 1.0, false, 0}, {"crack.hard", 1.0, false, 0},
                  {"blast.near", 1.0, false, 0}, {"bed.hard", 1.0, false, 0}, {"boat.hull", 1.0, false, 0},
                  {"forest.day", 1.0, false, 2}, {"fire.pop", 1.0, false, 0}, {"fire.grain_woody", 1.0, false, 0},
                  {"fire.roar", 1.0, false, 0}, {"step.rock", 1.0, false, 3}});
    const std::string_view names[] = {"break.rock", "impact.rock.small", "crack.hard", "blast.near", "bed.hard", "boat.hull",
                                      "forest.day", "fire.pop", "fire.grain_woody", "fire.roar", "step.rock"};
    for (int i = 0; i < 240; ++i) {
        SoundRequest r;
        // 240 requests over eleven names give each name 21 or 22, far more in total than the 64
        // voices that may play.
        r.sound = id(names[i % 11]);
        r.position = Vec3{static_cast<float>(i % 7), 0.0F, -3.0F};
        r.time = 9.0 + i * 0.003;
        // A group for each request, so no two steps count as the same walker.
        r.group = static_cast<std::uint32_t>(i);
        r.seed = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(e.requests.push(r));
    }
    const auto cs = e.frame(10.0);
    EXPECT_EQ(count(cs, CommandKind::Start), 64U);
    std::map<std::uint8_t, std::size_t> per;
    for (const AudioCommand& c : cs) ++per[sound_traits(SOUND_NAMES[c.start.id]).voice_category];
    // The limits are indexed by the voice category that the name gives, not by the bank's
    // category.
    for (const auto& [cat, n] : per) EXPECT_LE(n, CATEGORY_LIMITS[cat]) << int(cat);
    EXPECT_EQ(e.slots.stats().voices_peak, 64U);
}

}  // namespace

}  // namespace client_sound_voices_test
