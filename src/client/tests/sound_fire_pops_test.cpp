// The fire's pops: the schedule of one burning cell, and the frame that turns the pops near the
// listener into sound requests under the allowance and the ring of the last twelve.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "client/fire/fire_state.hpp"
#include "client/fire/slots.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/sound_feeds/fire_pops.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "sound_source_fixture.hpp"

namespace {

using client::fire::BurningCell;
using client::fire::BurningCells;
using client::fire::ChunkPos;
using client::fire::FlameCubeCell;
using client::fire::PopSchedule;
using client::fire::SlotContext;
using client::sound_feeds::PopFrame;
using client::sound_feeds::Pops;
namespace fire = client::fire;
namespace sound = client::sound;

constexpr float INF = std::numeric_limits<float>::infinity();

FlameCubeCell source(std::uint32_t seed, float start, std::uint8_t flags, float burnout = INF) {
    FlameCubeCell c;
    c.x = 3, c.y = 4, c.z = 5;
    c.anchor = {3.5f, 4.0f, 5.5f};
    c.seed = seed;
    c.start = start;
    c.burnout = burnout;
    c.flags = flags;
    return c;
}

SlotContext quality(float q, bool sync = false) {
    SlotContext c;
    c.scale = q;
    c.fixed_seed = sync;
    return c;
}

std::uint32_t count_pops(const PopSchedule& s) {
    std::uint32_t n = 0;
    (void)fire::walk_pops(s, [&](glm::vec3) {
        ++n;
        return true;
    });
    return n;
}

// Pops per frame of 1/8 s from `from` (exclusive) over `frames` frames.
std::vector<std::uint32_t> pops_per_frame(const FlameCubeCell& c, float from, int frames, const SlotContext& ctx) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < frames; ++i) {
        const float p = from + 0.125f * static_cast<float>(i), t = from + 0.125f * static_cast<float>(i + 1);
        out.push_back(count_pops(fire::pop_schedule(c, p, t, ctx)));
    }
    return out;
}

TEST(FirePopSchedule, SourcesRatesHeightsAndIgnitionPopsByKindAndQuality) {
    struct Case {
        const char* what;
        std::uint8_t flags;
        float q;
        std::uint8_t mode;
        std::uint32_t sources, ignition;
        float rate, height;
    };
    constexpr std::uint8_t IGNITING = fire::FLAME_IGNITING, TORCH = fire::FLAME_TORCH, SUBDUED = fire::FLAME_MAGMA;
    const Case cases[] = {
        {"burning, q 1", 0, 1.0f, 0, 3, 0, 0.8f, 0.9f},
        {"burning, q 0.5", 0, 0.5f, 0, 2, 0, 0.8f, 0.9f},
        {"burning, q 0.0003", 0, 0.0003f, 0, 0, 0, 0.8f, 0.9f},
        {"burning, q 2 (capped)", 0, 2.0f, 0, 3, 0, 0.8f, 0.9f},
        {"igniting, q 0.5", IGNITING, 0.5f, 0, 2, 4, 0.8f, 0.9f},
        {"igniting, q 1", IGNITING, 1.0f, 0, 3, 8, 0.8f, 0.9f},
        {"igniting, q 0", IGNITING, 0.0f, 0, 0, 0, 0.8f, 0.9f},
        {"subdued", SUBDUED, 1.0f, 0, 1, 0, 0.05f, 0.0f},
        {"subdued, q 0", SUBDUED, 0.0f, 0, 0, 0, 0.05f, 0.0f},
        {"torch", TORCH, 1.0f, 0, 1, 0, 0.3f, 0.45f},
        {"torch, subdued", TORCH | SUBDUED, 1.0f, 0, 1, 0, 0.3f, 0.0f},
        {"mode 1: no pops", IGNITING, 1.0f, 1, 0, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SlotContext ctx = quality(c.q);
        ctx.mode = c.mode;
        const PopSchedule s = fire::pop_schedule(source(77, 10.0f, c.flags), 10.0f, 10.125f, ctx);
        EXPECT_EQ(s.sources, c.sources) << c.what;
        EXPECT_EQ(s.ignition, c.ignition) << c.what;
        if (c.mode != 0) continue;
        EXPECT_FLOAT_EQ(s.rate, c.rate) << c.what;
        EXPECT_FLOAT_EQ(s.height, c.height) << c.what;
        for (const float d : s.delays) {
            EXPECT_GE(d, 0.0f) << c.what;
            EXPECT_LT(d, 0.3f) << c.what;
        }
    }
}

// Frames split the clock into windows; a pop falls in exactly one of them, so the frames of a
// run hear what one window over the whole run holds, at the mean rate of 0.8 a second.
TEST(FirePopSchedule, SplitWindowsHearEachPopOnceAtTheMeanRate) {
    const FlameCubeCell steady = source(0xC0FFEE, 0.0f, fire::FLAME_STEADY);
    const std::vector<std::uint32_t> frames = pops_per_frame(steady, 100.0f, 800, quality(1.0f));
    std::uint32_t split = 0;
    for (const std::uint32_t n : frames) split += n;
    EXPECT_EQ(split, count_pops(fire::pop_schedule(steady, 100.0f, 200.0f, quality(1.0f))));
    EXPECT_GE(split, 60u) << "about 80 pops in 100 s";
    EXPECT_LE(split, 100u) << "about 80 pops in 100 s";
    for (const std::uint32_t n : frames) EXPECT_LE(n, 3u) << "at most one pop a source in an eighth of a second";
}

// A cell that has just caught gives its eight ignition pops, each in the frame whose window holds
// start + its delay, and none again; the regular pops are the same with or without ignition.
TEST(FirePopSchedule, IgnitionPopsFallOnceEachInTheirFrame) {
    const float lit = 50.0f;
    const FlameCubeCell igniting = source(4242, lit, fire::FLAME_IGNITING);
    const FlameCubeCell settled = source(4242, lit, 0);
    const std::vector<std::uint32_t> with = pops_per_frame(igniting, lit - 0.5f, 16, quality(1.0f));
    const std::vector<std::uint32_t> without = pops_per_frame(settled, lit - 0.5f, 16, quality(1.0f));
    const PopSchedule s = fire::pop_schedule(igniting, 0.0f, lit, quality(1.0f));
    std::uint32_t ignition = 0;
    for (std::size_t i = 0; i < with.size(); ++i) {
        const float p = lit - 0.5f + 0.125f * static_cast<float>(i), t = p + 0.125f;
        std::uint32_t expected = 0;
        for (const float d : s.delays) expected += (p < lit + d && lit + d <= t) ? 1u : 0u;
        EXPECT_EQ(with[i] - without[i], expected) << "frame ending at " << t;
        ignition += with[i] - without[i];
    }
    EXPECT_EQ(ignition, 8u);
}

// With the fire test switch every cell pops on the one seed: cells alike but for their seeds
// pop at the same moments; without it they do not.
TEST(FirePopSchedule, SyncedCellsPopAtTheSameMoments) {
    const FlameCubeCell a = source(1, 5.0f, fire::FLAME_STEADY), b = source(0xBADC0DE, 5.0f, fire::FLAME_STEADY);
    EXPECT_EQ(pops_per_frame(a, 20.0f, 400, quality(1.0f, true)), pops_per_frame(b, 20.0f, 400, quality(1.0f, true)));
    EXPECT_NE(pops_per_frame(a, 20.0f, 400, quality(1.0f)), pops_per_frame(b, 20.0f, 400, quality(1.0f)));
}

TEST(FirePopSchedule, EnvelopeIsTheCellsHeatOnTheRecord) {
    const float start = 100.0f;
    const FlameCubeCell fresh = source(9, start, fire::FLAME_IGNITING);
    struct Case {
        float age;
        float want;
    };
    for (const Case& c : {Case{-0.5f, 0.0f}, Case{0.0f, 0.4f}, Case{1.25f, 1.5f}, Case{3.7f, 1.108f}}) {
        EXPECT_NEAR(fire::slot_envelope(fresh, start + c.age), c.want, 1e-4f) << "age " << c.age;
    }
    // Steady: no flare, only the wander, from the first moment on.
    const FlameCubeCell steady = source(9, start, fire::FLAME_STEADY);
    for (const float age : {0.0f, 0.5f, 30.0f}) {
        const float e = fire::slot_envelope(steady, start + age);
        EXPECT_GE(e, 0.9f) << age;
        EXPECT_LE(e, 1.1f) << age;
    }
    // After the burn-out a fall of 0.41 a second, down to 0.18 of the wander.
    const FlameCubeCell out = source(9, start, fire::FLAME_STEADY, start + 10.0f);
    const float at = start + 11.0f;
    EXPECT_NEAR(fire::slot_envelope(out, at), 0.59f * fire::slot_envelope(steady, at), 1e-4f);
    EXPECT_NEAR(fire::slot_envelope(out, start + 40.0f), 0.18f * fire::slot_envelope(steady, start + 40.0f), 1e-4f);
    // The record's torch bit is not the envelope's business; the sound reads it as a flat 1.
    EXPECT_EQ(fire::slot_envelope(source(9, start, fire::FLAME_STEADY | fire::FLAME_TORCH), at), fire::slot_envelope(steady, at));
}

// ---- The frame

BurningCell burning(std::int32_t x, std::int32_t y, std::int32_t z, float start, std::uint32_t seed, std::uint8_t flags = 0) {
    BurningCell c;
    c.x = x, c.y = y, c.z = z;
    c.start = start;
    c.burnout = INF;
    c.seed = seed;
    c.flags = flags;
    return c;
}

// Sixty cells of chunk (0, 0, 0) lit one after another from t = 10, 20 ms apart: a long volley.
BurningCells volley(float from = 10.0f) {
    BurningCells cells;
    auto& list = cells.chunks[ChunkPos{0, 0, 0}];
    for (int j = 0; j < 60; ++j) {
        list.push_back(burning(j % 8, 1, j / 8, from + 0.02f * static_cast<float>(j), fire::cell_seed(j % 8, 1, j / 8)));
    }
    return cells;
}

struct PopRun {
    Pops pops;
    sound::SoundBank bank = sound_fixture::full_bank();
    sound::SoundRng rng = sound::SoundRng::from(3);
    sound::SoundRequests requests;
    BurningCells cells;
    glm::vec3 listener{4.0f, 2.0f, 4.0f};
    std::uint64_t generation = 1;

    // One frame at clock t; the clusters rebuilt, so the candidates follow the cells' ages.
    std::size_t at(float t) {
        PopFrame f;
        f.now = static_cast<double>(t);
        f.t = t;
        f.cells = &cells;
        f.generation = ++generation;
        f.listener = listener;
        const std::size_t before = requests.requests.size();
        client::sound_feeds::fire_pops(pops, f, bank, rng, requests);
        return requests.requests.size() - before;
    }
};

// The only burning cell 24.5 blocks away is not heard, 23.9 blocks away it is; its requests are
// one-shots of "fire.pop" at the cell's top, seeded by the xorshift.
TEST(FirePops, HeardWithin24BlocksAsPlainOneShots) {
    EXPECT_EQ(sound::sound_name(97), "fire.pop");
    const glm::vec3 centre{-32.0f + 3.5f, 64.0f + 4.5f, 5.5f};
    for (const float d : {24.5f, 23.9f}) {
        PopRun run;
        run.cells.chunks[ChunkPos{-1, 2, 0}].push_back(burning(3, 4, 5, 10.0f, 99));
        run.listener = centre + glm::vec3(d, 0.0f, 0.0f);
        sound::SoundRng expected_rng = run.rng;
        std::size_t heard = 0;
        for (int i = 0; i <= 8; ++i) heard += run.at(9.875f + 0.125f * static_cast<float>(i));
        if (d > 24.0f) {
            EXPECT_EQ(heard, 0u) << d;
            EXPECT_TRUE(run.pops.near.empty());
            continue;
        }
        ASSERT_GT(heard, 0u) << "the igniting cell's volley at " << d;
        EXPECT_EQ(run.pops.played, heard);
        const sound::SoundRequest& r = run.requests.requests.front();
        EXPECT_EQ(r.sound, 97);
        ASSERT_TRUE(r.position.has_value());
        const sound::Vec3 top{-28.5f, 68.9f, 5.5f};  // the cell's centre, 0.9 above its floor
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR((*r.position)[k], top[k], 1e-4f) << k;
        EXPECT_FALSE(r.keyed.has_value());
        EXPECT_EQ(r.seed, expected_rng.next());
        EXPECT_EQ(r.cutoff_hz, 20000.0f);
        EXPECT_EQ(r.speed, 1.0f);
        EXPECT_EQ(r.gain_db, 0.0f);
        EXPECT_EQ(r.tier, 1);
        EXPECT_EQ(r.bank_category, 2);
        EXPECT_EQ(r.time, run.bank.clock());
    }
}

// The allowance grows by 12 a second up to 2: two frames 0.1 s apart add 1.2, and with 2 in
// hand a frame full of pops plays two.
TEST(FirePops, AllowanceOfTwelveASecondUpToTwo) {
    PopRun run;
    (void)run.at(10.0f);
    EXPECT_EQ(run.at(10.1f), 0u);
    EXPECT_NEAR(run.pops.tokens, 1.2f, 1e-3f) << "0.1 s on a clock that wraps at an hour, in single precision";
    (void)run.at(10.2f);
    EXPECT_FLOAT_EQ(run.pops.tokens, 2.0f);
    run.cells = volley(10.2f);
    EXPECT_EQ(run.at(10.4f), 2u) << "a third pop in the frame is dropped";
    EXPECT_EQ(run.pops.played, 2u);
    EXPECT_LT(run.pops.tokens, 1.0f);
}

// Thirteen pops within a second: the thirteenth ends the run, as the ring entry it would take is
// under a second old; a second after the first pops the ring lets pops through again.
TEST(FirePops, NoMoreThanTwelveInAnySecond) {
    PopRun run;
    run.cells = volley();
    (void)run.at(10.0f);
    std::size_t heard = 0;
    for (int i = 1; i <= 7; ++i) {
        run.pops.tokens = 2.0f;  // the ring alone holds them back
        heard += run.at(10.0f + 0.125f * static_cast<float>(i));
    }
    EXPECT_EQ(heard, 12u);
    run.pops.tokens = 2.0f;
    EXPECT_EQ(run.at(11.0f), 0u) << "the oldest of the twelve is 0.875 s old";
    run.pops.tokens = 2.0f;
    EXPECT_EQ(run.at(11.125f), 2u) << "the two oldest are a second old";
    EXPECT_EQ(run.pops.played, 14u);
}

// A frame longer than 0.25 s or a clock that went back queues nothing and keeps the allowance.
TEST(FirePops, LongFramesAndAClockGoneBackPlayNothing) {
    struct Case {
        const char* what;
        float step;
        std::size_t heard;
    };
    for (const Case& c : {Case{"a quarter second", 0.25f, 2}, Case{"0.375 s", 0.375f, 0}, Case{"back 0.125 s", -0.125f, 0}}) {
        PopRun run;
        run.cells = volley();
        (void)run.at(10.0f);
        (void)run.at(10.125f);  // the candidates, and some pops
        run.pops.tokens = 2.0f;
        EXPECT_EQ(run.at(10.125f + c.step), c.heard) << c.what;
        if (c.heard == 0) {
            EXPECT_EQ(run.pops.tokens, 2.0f) << c.what;
        }
    }
}

// At most the 64 nearest cells, nearest first; chunks whose box lies beyond 24 blocks are skipped.
TEST(FirePops, SixtyFourNearestCellsNearestFirst) {
    BurningCells cells;
    auto& list = cells.chunks[ChunkPos{0, 0, 0}];
    for (int z = 0; z < 10; ++z) {
        for (int x = 0; x < 10; ++x) list.push_back(burning(x, 0, z, 0.0f, 1, fire::CELL_STEADY));
    }
    cells.chunks[ChunkPos{2, 0, 0}].push_back(burning(0, 0, 0, 0.0f, 1, fire::CELL_STEADY));  // 64 blocks off
    Pops pops;
    const glm::vec3 listener{0.0f, 0.5f, 0.0f};
    client::sound_feeds::nearest_burning_cells(pops, cells, listener, 100.0f);
    ASSERT_EQ(pops.near.size(), 64u);
    float farthest = 0.0f;
    for (std::size_t i = 0; i < pops.near.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(pops.near[i - 1].dist2, pops.near[i].dist2) << i;
        }
        EXPECT_EQ(pops.near[i].origin, glm::ivec3(0));
        EXPECT_EQ(pops.near[i].cell.flags, fire::FLAME_STEADY);
        farthest = std::max(farthest, pops.near[i].dist2);
    }
    for (const BurningCell& c : list) {
        const glm::vec3 d = glm::vec3(c.x, c.y, c.z) + 0.5f - listener;
        if (glm::dot(d, d) >= farthest) continue;
        EXPECT_TRUE(std::any_of(pops.near.begin(), pops.near.end(), [&](const auto& k) { return k.cell.x == c.x && k.cell.z == c.z; }))
            << "a cell nearer than the farthest kept is left out: " << c.x << ", " << c.z;
    }
    EXPECT_EQ(pops.near.front().dist2, 0.5f);
    EXPECT_EQ(pops.near.front().cell.anchor, glm::vec3(0.5f, 0.0f, 0.5f));
}

// The system reads the fire clock from the light clock: a pinned clock stands still and pops
// nothing; a live one follows the frame clock; a fire detail of 0 has no pop sources.
TEST(FirePops, TheSystemFollowsTheLightClockAndTheFireDetail) {
    struct Case {
        const char* what;
        bool live;
        float detail;
        bool heard;
    };
    for (const Case& c : {Case{"live", true, 1.0f, true}, Case{"pinned", false, 1.0f, false}, Case{"detail 0", true, 0.0f, false}}) {
        engine::World w;
        w.insert_resource(engine::Time{});
        w.insert_resource(sound::Listener{{4.0f, 2.0f, 4.0f}});
        w.insert_resource(Pops{});
        w.insert_resource(sound_fixture::full_bank());
        w.insert_resource(sound::SoundRng::from(5));
        w.insert_resource(sound::SoundRequests{});
        w.insert_resource(volley());
        w.insert_resource(c.live ? client::visuals::LightClock::live() : client::visuals::LightClock::pinned(10.2f));
        w.insert_resource(fire::FireQuality{c.detail});
        for (int i = 0; i <= 16; ++i) {
            const double t = 10.0 + 0.0625 * i;
            w.resource_mut<engine::Time>().elapsed = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(t));
            client::sound_feeds::fire_pops_system(w);
        }
        EXPECT_EQ(!w.resource<sound::SoundRequests>().requests.empty(), c.heard) << c.what;
    }
}

}  // namespace
