/*
 * Builds small block worlds, casts the acoustic probe in them and compares enclosure, distances,
 * reflectivity, reverb weights and wet level with values worked out from the geometry. The probe
 * tests run it directly: a ProbeState takes a snapshot of the chunks, moves into the probe and
 * comes back with its history, ready for a second probe. The step tests send the same state
 * through acoustics_step to a pool thread, so it is missing from the worker until a later step
 * collects it. Time in those steps is the number passed in; the real clock only bounds the wait
 * for the job.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/sound/acoustics.hpp"
#include "sound_world_fixture.hpp"

namespace client_sound_acoustics_test {

namespace {

using namespace client::sound;
using sound_fixture::BlockWorld;
namespace blocks = voxel_core::blocks;

// Off the cell grid's symmetries, so no ray runs along an edge.
constexpr Vec3 INSIDE{16.2F, 16.3F, 16.1F};
// 0.50118721 is 10^(-6 / 20), or -6 dB as an amplitude. Times stone's 0.9 that is 0.4511, about
// -6.92 dB.
const float STONE_WET_DB = 20.0F * std::log10(0.9F * 0.50118721F);

BlockWorld stone() {
    BlockWorld w;
    w.chunks({-2, -2, -2}, {2, 2, 2}, blocks::STONE);
    return w;
}

// A grass field with its top at y = -1 and open sky over it.
BlockWorld field() {
    BlockWorld w;
    w.chunks({-2, -2, -2}, {2, -2, 2}, blocks::STONE);
    // This layer fills the cells up to and including y = -1, so the surface a falling ray meets is
    // the plane y = 0.
    w.chunks({-2, -1, -2}, {2, -1, 2}, blocks::GRASS);
    w.chunks({-2, 0, -2}, {2, 2, 2}, blocks::AIR);
    return w;
}

// A closed stone room of 8x8x8 cells around INSIDE.
BlockWorld room() {
    BlockWorld w = stone();
    // Both corners are included: cells 12 to 19 leave open space from 12.0 to 20.0, with INSIDE
    // near its middle.
    w.blocks({12, 12, 12}, {19, 19, 19}, blocks::AIR);
    return w;
}

// A low, wide cave: 40x8x40 cells across nine chunks.
BlockWorld cave() {
    BlockWorld w = stone();
    w.blocks({-4, 12, -4}, {35, 19, 35}, blocks::AIR);
    return w;
}

// The state is taken by value and moved on, so a caller continues a history by moving in the state
// of an earlier result. The position is floored, not truncated: -0.5 belongs to cell -1, and a
// plain cast would give 0.
ProbeResult probe_in(const BlockWorld& w, const Vec3& at, ProbeState s = {}, std::uint8_t teleports = 0) {
    s.fill_snapshot(w.world, voxel_core::chunk_pos_of({static_cast<std::int32_t>(std::floor(at[0])),
                                                       static_cast<std::int32_t>(std::floor(at[1])),
                                                       static_cast<std::int32_t>(std::floor(at[2]))}));
    return probe_acoustics(std::move(s), at, teleports);
}

// Checks that the weights sum to 1 and sit on one reverb or two neighbours: {0, 0.3, 0.7, 0}
// passes, while {0.5, 0, 0.5, 0} fails at k = 2.
void expect_weights_adjacent(const Probe& p) {
    const float sum = std::accumulate(p.reverb_weights.begin(), p.reverb_weights.end(), 0.0F);
    EXPECT_NEAR(sum, 1.0F, 1e-5F);
    int first = -1, count = 0;
    for (int k = 0; k < 4; ++k) {
        if (p.reverb_weights[k] > 0.0F) {
            if (first < 0) first = k;
            ++count;
            EXPECT_LE(k - first, 1) << "only neighbouring reverbs share a distance";
        }
    }
    EXPECT_GE(count, 1);
}

TEST(SoundAcousticsProbe, OpenFieldHitsOnlyTheGround) {
    const Vec3 at{16.5F, 1.5F, 16.5F};
    const ProbeResult r = probe_in(field(), at);
    EXPECT_FLOAT_EQ(r.probe.enclosure, 0.0F) << "no upward ray meets anything";
    EXPECT_FLOAT_EQ(r.probe.wet_db, -120.0F);
    // Downward ray k falls 1.5 blocks at a slope of (2k + 1) / 64; the flattest needs 96 blocks
    // and ends unheard at 64, the rest meet the grass and bounce into the open sky.
    std::vector<double> expected;
    // Starts at 1 because ray 0 would need 96 blocks. The distances run from 32 for k = 1 down to
    // 1.52 for k = 31, which makes 31 hits.
    for (int k = 1; k < 32; ++k) expected.push_back(1.5 * 64.0 / (2 * k + 1));
    const auto& hits = r.state.history.samples;
    ASSERT_EQ(hits.size(), expected.size());
    for (const auto& h : hits) {
        // The samples are matched against the whole list because their order is not part of what
        // is tested.
        const bool known = std::any_of(expected.begin(), expected.end(), [&](double t) { return std::fabs(t - h.distance) < 1e-3; });
        EXPECT_TRUE(known) << "a hit at " << h.distance << " lies off the ground plane";
        EXPECT_FLOAT_EQ(h.reflectivity, 0.5F) << "grass reflects as soil";
    }
    const double mean = std::accumulate(expected.begin(), expected.end(), 0.0) / static_cast<double>(expected.size());
    EXPECT_NEAR(r.probe.mean_distance, mean, 1e-3);
    EXPECT_FLOAT_EQ(r.probe.mean_reflectivity, 0.5F);
    expect_weights_adjacent(r.probe);
}

TEST(SoundAcousticsProbe, ClosedStoneRoomIsFullyEnclosedAndBouncesFourTimes) {
    const ProbeResult r = probe_in(room(), INSIDE);
    EXPECT_FLOAT_EQ(r.probe.enclosure, 1.0F);
    const auto& hits = r.state.history.samples;
    EXPECT_EQ(hits.size(), PROBE_RAYS * RAY_SEGMENTS) << "every ray hits in each of its five segments";
    // The longest straight line inside an 8-block cube is its diagonal, about 13.86, so no segment
    // can be longer.
    const float diagonal = 8.0F * std::sqrt(3.0F);
    for (const auto& h : hits) {
        EXPECT_GT(h.distance, 0.0F);
        EXPECT_LE(h.distance, diagonal + 0.01F);
    }
    EXPECT_NEAR(r.probe.mean_reflectivity, 0.9F, 1e-5F);
    EXPECT_NEAR(r.probe.wet_db, STONE_WET_DB, 1e-3F) << "20 log10(0.9 x -6 dB)";
    EXPECT_NEAR(STONE_WET_DB, -6.92F, 0.01F);
    expect_weights_adjacent(r.probe);
    EXPECT_EQ(r.state.spiral, 1U);
    EXPECT_TRUE(r.state.chunks.empty()) << "the snapshot is let go once the probe is done";
}

TEST(SoundAcousticsProbe, CaveSoundsLargerThanTheRoom) {
    const ProbeResult small = probe_in(room(), INSIDE);
    const ProbeResult large = probe_in(cave(), INSIDE);
    EXPECT_FLOAT_EQ(large.probe.enclosure, 1.0F) << "the walls 20 blocks off close in the flat upward rays";
    EXPECT_GT(large.probe.mean_distance, small.probe.mean_distance);
    // The centre of the weights as a reverb index from 0 to 3: {0, 0.3, 0.7, 0} gives 1.7. One
    // number makes two sets of weights comparable.
    const auto weighted = [](const Probe& p) {
        float centre = 0.0F;
        for (int k = 0; k < 4; ++k) centre += static_cast<float>(k) * p.reverb_weights[k];
        return centre;
    };
    EXPECT_GT(weighted(large.probe), weighted(small.probe)) << "the weights move toward the larger reverbs";
    expect_weights_adjacent(large.probe);
}

TEST(SoundAcousticsProbe, WaterReflectsFromAboveAndIsClearFromWithin) {
    BlockWorld flooded = cave();
    // Water in cells 12 and 13 puts the surface at y = 14, below the listener at 16.3.
    flooded.water({-4, 12, -4}, {35, 13, 35}, 15);  // a pool two deep on the cave floor
    const ProbeResult above = probe_in(flooded, INSIDE);
    EXPECT_GT(above.probe.mean_reflectivity, 0.8F);
    // Stone gives 0.9 and water 0.8, so a mean under 0.89 takes more than a tenth of the hits on
    // the pool.
    EXPECT_LT(above.probe.mean_reflectivity, 0.89F) << "the pool reflects at 0.8";

    BlockWorld drowned = cave();
    drowned.water({-4, 12, -4}, {35, 19, 35}, 15);
    const ProbeResult within = probe_in(drowned, INSIDE);
    const ProbeResult dry = probe_in(cave(), INSIDE);
    EXPECT_NEAR(within.probe.mean_reflectivity, 0.9F, 1e-5F) << "under water only the stone is met";
    // Equal to the bit: both probes start from a fresh state at the same point, so water that does
    // not stop rays leaves each path unchanged.
    EXPECT_EQ(within.probe.mean_distance, dry.probe.mean_distance);
}

TEST(SoundAcousticsProbe, InsideRockEveryRayEndsAtOnce) {
    const ProbeResult r = probe_in(stone(), {16.5F, 25.5F, 16.5F});
    const auto& hits = r.state.history.samples;
    // One hit for each ray: a ray that starts in solid rock has nowhere to bounce.
    ASSERT_EQ(hits.size(), PROBE_RAYS);
    for (const auto& h : hits) EXPECT_EQ(h.distance, 0.0F);
    EXPECT_FLOAT_EQ(r.probe.enclosure, 1.0F);
    // With all distances at 0 no reverb is chosen and the weights do not sum to 1, so
    // expect_weights_adjacent does not apply here. The wet level still follows the stone.
    EXPECT_EQ(r.probe.reverb_weights, (std::array<float, 4>{}));
    EXPECT_NEAR(r.probe.wet_db, STONE_WET_DB, 1e-3F);
}

TEST(SoundAcousticsProbe, ChunksTheMirrorLacksAreAir) {
    BlockWorld w;
    w.chunks({0, 0, 0}, {0, 0, 0}, blocks::AIR);  // nothing else is mirrored
    const ProbeResult r = probe_in(w, INSIDE);
    EXPECT_TRUE(r.state.history.samples.empty());
    EXPECT_EQ(r.probe.mean_distance, 0.0F);
    EXPECT_EQ(r.probe.reverb_weights, (std::array<float, 4>{}));
    EXPECT_FLOAT_EQ(r.probe.wet_db, -120.0F);
}

TEST(SoundAcousticsProbe, WetAveragingRestartsOnAMoveOrTeleport) {
    const float room_slot = 0.9F * 0.50118721F;
    // Averaging is done on amplitudes, not on decibels: the room's 0.4511 and the open field's 0
    // make 0.2255, about -12.94 dB. Averaging -6.92 and -120 would give about -63.5 instead.
    const float half_db = 20.0F * std::log10(room_slot / 2.0F);
    struct Case {
        const char* what;
        Vec3 second_at;
        std::uint8_t second_teleports;
        bool reset_flag;
        float wet_db;
    };
    const Case cases[] = {
        {"same place: the open slot averages with the room's", INSIDE, 0, false, half_db},
        {"a step of 1.5 blocks keeps the history", {INSIDE[0] + 1.5F, INSIDE[1], INSIDE[2]}, 0, false, half_db},
        {"a move of more than 2 blocks restarts it", {INSIDE[0] + 2.5F, INSIDE[1], INSIDE[2]}, 0, false, -120.0F},
        {"a teleport restarts it", INSIDE, 1, false, -120.0F},
        {"a change nearby restarts it", INSIDE, 0, true, -120.0F},
    };
    for (const Case& c : cases) {
        // Each case needs a first probe of its own, since its state is moved into the second.
        ProbeResult first = probe_in(room(), INSIDE);
        ASSERT_NEAR(first.probe.wet_db, STONE_WET_DB, 1e-3F);
        first.state.reset = c.reset_flag;
        // The second probe is cast in the open field, so a restarted average holds nothing but
        // silence and reads -120, while a kept one still carries the room.
        const ProbeResult second = probe_in(field(), c.second_at, std::move(first.state), c.second_teleports);
        EXPECT_NEAR(second.probe.wet_db, c.wet_db, 1e-3F) << c.what;
        // The probe uses the flag up; left set, it would throw the history away at each later
        // probe.
        EXPECT_FALSE(second.state.reset);
    }
}

// The main-thread side, with a real worker thread behind it.
struct Step {
    engine::TaskPool pool{"probe-test", 1};
    ProbeWorker worker;
    Probe probe;
    AudioCommands commands;
    BlockWorld world = room();

    // Without a world a step can collect a finished job and move the glides but starts no new
    // probe, so the tests decide when the state leaves.
    void run(double now, bool with_world, std::vector<voxel_core::ChunkPos> changed = {}) {
        AcousticsFrame f;
        f.now = now;
        f.listener = INSIDE;
        f.world = with_world ? &world.world : nullptr;
        f.changed = changed;
        f.pool = &pool;
        acoustics_step(worker, f, probe, commands);
    }
    // Until the job is home again; the frame clock stands still meanwhile.
    void collect(double now) {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (!worker.state && std::chrono::steady_clock::now() < deadline) {
            // The same now is passed on every turn, so however long the job takes, the glide
            // starts at a known time.
            run(now, false);
            std::this_thread::yield();
        }
        ASSERT_TRUE(worker.state) << "the probe job did not finish within the limit";
    }
    // The last matching command wins, as it would for a receiver that applies them in order. Empty
    // means that nothing was sent for this reverb.
    std::optional<float> sent(std::uint8_t k) const {
        std::optional<float> last;
        for (const AudioCommand& c : commands.queue) {
            if (c.kind == CommandKind::Param && c.param == ParamKind::BusLevel && c.bus_kind == audio::BusKind::ReverbSend &&
                c.bus_index == k)
                last = c.level_db;
        }
        return last;
    }
};

TEST(SoundAcousticsStep, SendsGlideToTheProbesWeightsAtConstantPower) {
    Step s;
    s.run(0.0, true);
    EXPECT_FALSE(s.worker.state) << "the state is away with the job";
    EXPECT_DOUBLE_EQ(s.worker.next_probe, 0.1);
    EXPECT_TRUE(s.commands.queue.empty()) << "the sends stay at -6.02 dB until a probe is in";
    s.collect(0.0);
    EXPECT_NEAR(s.probe.wet_db, STONE_WET_DB, 1e-3F);
    EXPECT_TRUE(s.commands.queue.empty()) << "a glide starts where the sends are";

    s.run(0.05, false);
    for (std::uint8_t k = 0; k < 4; ++k) {
        const float to = std::sqrt(s.probe.reverb_weights[k]);
        // The sends start at -6.02 dB, an amplitude of 0.500034, and 0.05 s is half of the glide.
        // For a weight of 1 the middle is 0.75, or -2.50 dB; for a weight of 0 it is 0.25, or
        // -12.04 dB.
        const float mid = 0.500034F + (to - 0.500034F) * 0.5F;
        const float db = 20.0F * std::log10(mid);
        if (std::fabs(db - SEND_START_DB) >= 0.5F) {
            ASSERT_TRUE(s.sent(k)) << "reverb " << int(k) << " half way";
            EXPECT_NEAR(*s.sent(k), db, 1e-3F);
        } else {
            EXPECT_FALSE(s.sent(k)) << "steps under 0.5 dB are not sent";
        }
    }
    // Emptied so that sent() below sees only what the next step adds.
    s.commands.queue.clear();
    s.run(0.2, false);
    float power = 0.0F;
    for (std::uint8_t k = 0; k < 4; ++k) {
        const float w = s.probe.reverb_weights[k];
        // A last change under 0.5 dB is not sent, so the level in force may still be the one
        // recorded earlier in sent_db.
        const float level = s.sent(k).value_or(s.worker.sent_db[k]);
        EXPECT_LT(std::fabs(level - (w > 0.0F ? 10.0F * std::log10(w) : -120.0F)), 0.5F) << "reverb " << int(k);
        const float v = s.worker.send_glides[k].at(0.2);
        // The glide works on amplitudes, the square roots of the weights. Their squares therefore
        // add up to the sum of the weights, which is 1.
        EXPECT_EQ(v, std::sqrt(w)) << "the glide has arrived";
        power += v * v;
    }
    EXPECT_NEAR(power, 1.0F, 1e-5F) << "two neighbouring reverbs cross-fade at constant power";
    s.commands.queue.clear();
    s.run(0.3, false);
    EXPECT_TRUE(s.commands.queue.empty()) << "no world: no probe, and the glides are done";
}

TEST(SoundAcousticsStep, ChangedChunksRestartTheAveragingOnlyNearby) {
    struct Case {
        const char* what;
        voxel_core::ChunkPos chunk;
        bool reset;
    };
    // The listener is 16.2 blocks from the chunk west of its own.
    const Case cases[] = {{"its own chunk", {0, 0, 0}, true}, {"the chunk west, 16.2 blocks off", {-1, 0, 0}, false}};
    for (const Case& c : cases) {
        Step away;
        away.run(0.0, true);
        // The state may be away with the job here, so the change has to be kept in the worker and
        // put on the state when it returns. dirty_mask is back to 0 after that.
        away.run(0.0, false, {c.chunk});  // while the job runs
        away.collect(0.0);
        EXPECT_EQ(away.worker.state->reset, c.reset) << c.what << ", changed while away";
        EXPECT_EQ(away.worker.dirty_mask, 0U);

        Step home;
        home.run(0.0, true);
        home.collect(0.0);
        ASSERT_FALSE(home.worker.state->reset);
        // No world is passed, so no new probe can start and use up the flag before it is read.
        home.run(0.01, false, {c.chunk});
        EXPECT_EQ(home.worker.state->reset, c.reset) << c.what << ", changed while home";
    }
}

}  // namespace

}  // namespace client_sound_acoustics_test
