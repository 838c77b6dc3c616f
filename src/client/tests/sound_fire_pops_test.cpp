// The fire's pops: the schedule of one burning cell, the frame that turns the pops near the
// listener into sound requests under the allowance and the ring of the last twelve, and an app
// whose mirrored fire blocks end as voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/fire_state.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/fire/slots.hpp"
#include "client/sound/log.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/sound_feeds/fire_pops.hpp"
#include "client/sound_feeds/sound_feeds.hpp"
#include "client/tests/fire_blocks.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/light_clock.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "sound_source_fixture.hpp"
#include "test_paths.hpp"

namespace client_sound_fire_pops_test {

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

// The clock times of the regular pops of a schedule: each pop's candidate time, source by source.
std::vector<float> regular_pop_times(const PopSchedule& s) {
    std::vector<float> out;
    for (std::uint32_t h = 0; h < s.sources; ++h) {
        for (std::uint32_t i = 0; i <= s.cycle[h]; ++i) {
            const fire::PopTest r = fire::pop_cycle_test(s, h, i);
            if (r == fire::PopTest::Done) break;
            if (r == fire::PopTest::Pop) out.push_back(s.began[h] - fire::POP_PERIOD * static_cast<float>(i));
        }
    }
    return out;
}

// A regular pop is decided by the envelope at its own cycle's start, not at the frame's clock:
// before a cell is lit it is silent even in a window that ends after the lighting, and long after
// its burn-out it pops at about 0.18 of the rate of the same cell still burning.
TEST(FirePopSchedule, RegularPopsFollowTheEnvelopeAtTheirOwnTime) {
    const float lit = 500.0f;
    struct Case {
        const char* what;
        float burnout;      // after `lit`
        float p, t;         // the window, after `lit`
        float first, last;  // where the pops may fall, after `lit`
        float share_lo, share_hi;  // of the pops of the same cells never burning out; none to check when 0
    };
    const Case cases[] = {
        {"before the lighting", INF, -100.0f, -0.001f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"over the lighting", INF, -2.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f},
        {"burnt out long ago", 10.0f, 40.0f, 140.0f, 40.0f, 140.0f, 0.13f, 0.23f},
    };
    for (const Case& c : cases) {
        std::size_t heard = 0, burning = 0;
        for (std::int32_t x = 0; x < 64; ++x) {
            const std::uint32_t seed = fire::cell_seed(x, 7, 3);
            const PopSchedule s = fire::pop_schedule(source(seed, lit, 0, lit + c.burnout), lit + c.p, lit + c.t, quality(1.0f));
            const std::vector<float> times = regular_pop_times(s);
            EXPECT_EQ(count_pops(s), times.size()) << c.what << ": a settled cell has only regular pops";
            for (const float tau : times) {
                EXPECT_GE(tau, lit + c.first) << c.what << ", seed " << seed;
                EXPECT_LE(tau, lit + c.last) << c.what << ", seed " << seed;
            }
            heard += times.size();
            burning += regular_pop_times(fire::pop_schedule(source(seed, lit, 0), lit + c.p, lit + c.t, quality(1.0f))).size();
        }
        if (c.last == c.first) {
            EXPECT_EQ(heard, 0u) << c.what;
            continue;
        }
        EXPECT_GT(heard, 0u) << c.what;
        if (c.share_hi == 0.0f) continue;
        const double share = static_cast<double>(heard) / static_cast<double>(burning);
        EXPECT_GE(share, c.share_lo) << c.what << ": " << heard << " of " << burning;
        EXPECT_LE(share, c.share_hi) << c.what << ": " << heard << " of " << burning;
    }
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

// With the queue full of ranked requests the pops still take the allowance, the ring and the
// random draws, and are counted as dropped.
TEST(FirePops, AFullQueueCountsThePopsAsDropped) {
    PopRun run;
    run.cells = volley();
    run.requests.requests.resize(sound::QUEUE_RANKED);
    sound::SoundRng expected_rng = run.rng;
    std::size_t grown = 0;
    for (int i = 0; i <= 8; ++i) grown += run.at(10.0f + 0.125f * static_cast<float>(i));
    EXPECT_EQ(grown, 0u);
    ASSERT_GT(run.pops.played, 0u);
    EXPECT_EQ(run.requests.dropped, run.pops.played);
    for (std::uint64_t k = 0; k < run.pops.played; ++k) (void)expected_rng.next();
    EXPECT_EQ(run.rng.state, expected_rng.state);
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

// The same frames give the same requests, whatever order the table of chunks holds them in:
// four chunks meet at the listener, each with 25 cells mirrored about it, so many cells lie at
// one distance and the 64 kept, and their order, come from the tie rule alone.
TEST(FirePops, TheSameFramesGiveTheSameRequestsWhateverTheTableOrder) {
    const std::array<ChunkPos, 4> chunks{{{0, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {-1, 0, -1}}};
    const auto fill = [&](BurningCells& cells, bool reversed) {
        if (reversed) cells.chunks.reserve(64);
        for (std::size_t n = 0; n < chunks.size(); ++n) {
            const ChunkPos k = chunks[reversed ? chunks.size() - 1 - n : n];
            auto& list = cells.chunks[k];
            for (int z = 0; z < 5; ++z) {
                for (int x = 0; x < 5; ++x) {
                    const int lx = k.x < 0 ? 31 - x : x, lz = k.z < 0 ? 31 - z : z;
                    const float lit = 10.0f + 0.01f * static_cast<float>(x + 5 * z);
                    list.push_back(burning(lx, 1, lz, lit, fire::cell_seed(32 * k.x + lx, 1, 32 * k.z + lz)));
                }
            }
        }
    };
    struct Heard {
        sound::Vec3 at;
        std::uint32_t seed;
        bool operator==(const Heard&) const = default;
    };
    const auto run = [&](bool reversed) {
        PopRun r;
        fill(r.cells, reversed);
        r.listener = {0.0f, 2.0f, 0.0f};
        for (int i = 0; i <= 48; ++i) (void)r.at(10.0f + 0.0625f * static_cast<float>(i));
        EXPECT_EQ(r.pops.near.size(), 64u);
        std::vector<Heard> out;
        for (const sound::SoundRequest& q : r.requests.requests) out.push_back({q.position.value_or(sound::Vec3{}), q.seed});
        return out;
    };
    const std::vector<Heard> first = run(false);
    EXPECT_GE(first.size(), 24u) << "three seconds of volleys and crackle, at up to 12 a second";
    EXPECT_EQ(run(false), first);
    EXPECT_EQ(run(true), first);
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

// The app as the client builds it: the mirror's fire blocks go through the flame scans into the
// burning cells, and the sound plugins turn the pops of the fire beside the listener into voices;
// a fire 60 blocks off is not heard.
TEST(FirePopsApp, AFireBesideTheListenerIsHeardAndAFarOneIsNot) {
    namespace blocks = voxel_core::blocks;
    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "fire-pops-app");
    std::filesystem::create_directories(dir);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{{1, 2, 1}});
    app.add_message<client::ui::UiCue>();
    sound::SoundOptions o;
    o.offline = true;
    o.sound_log = dir / "sound.jsonl";
    o.manifest = std::filesystem::path(TZN_ASSET_ROOT_DIR) / "sound" / "manifest.json";
    o.music_folder = std::filesystem::path(TZN_ASSET_ROOT_DIR) / "music";
    o.music.frequency = sound::music::MusicFrequency::Off;
    sound::add_sound_plugins(app, o);
    app.insert_resource(game::mirror::ClientWorld{});
    app.insert_resource(client::visuals::LightClock::live());
    app.insert_resource(fire::FireStats{});
    app.insert_resource(client::spans::FrameSpans{});
    app.configure_sets(engine::Update, engine::sets(fire::FIRE_SYSTEMS));
    app.add_plugin(fire::FlamesPlugin{});
    app.add_plugin(fire::ClustersPlugin{});
    app.add_plugin(client::sound_feeds::SoundFeedsPlugin{});
    app.world().insert_resource(sound::Listener{{2.0f, 2.0f, 2.0f}});

    fire_test::Blocks b = fire_test::loaded_ring();
    b.box({0, 0, 0}, {2, 0, 2}, blocks::PLANKS);
    b.box({0, 1, 0}, {2, 1, 2}, blocks::FIRE);
    b.box({62, 0, 0}, {63, 0, 1}, blocks::PLANKS);
    b.box({62, 1, 0}, {63, 1, 1}, blocks::FIRE);
    fire_test::load_into(app.world(), b);

    // Pops started as voices, each at the top of one of the near cells.
    const auto pops_heard = [&] {
        std::vector<sound::Vec3> at;
        app.world().resource<sound::SoundLog>().for_each([&](const sound::SoundLogRecord& r) {
            if (r.kind == sound::LogKind::Start && r.slot == 97) at.push_back(r.pos.value_or(sound::Vec3{-1.0f, -1.0f, -1.0f}));
        });
        return at;
    };
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    std::vector<sound::Vec3> heard;
    while (heard.size() < 12 && std::chrono::steady_clock::now() < deadline) {
        app.update();
        heard = pops_heard();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(app.world().resource<BurningCells>().total, 13u);
    ASSERT_GE(heard.size(), 12u) << "the near fire's pops within the wait; played " << app.world().resource<Pops>().played;
    for (const sound::Vec3& p : heard) {
        EXPECT_TRUE(p[0] >= 0.5f && p[0] <= 2.5f && p[2] >= 0.5f && p[2] <= 2.5f) << p[0] << ", " << p[2] << ": not a near cell";
        EXPECT_FLOAT_EQ(p[1], 1.9f);
    }
    EXPECT_LE(heard.size(), app.world().resource<Pops>().played);
    app.world().send(engine::AppExit::success());
    app.update();
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace client_sound_fire_pops_test
