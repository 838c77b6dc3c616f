/*
 * Checks how a falling block body turns into sound: its mass, material and centre from the shape,
 * the events for impacts and cracks, and the stepping of tracked bodies over time. The timed cases
 * run through Replay, which joins a DebrisSounds, pose tracks and an Aggregator in one frame loop.
 * Keyframes are recorded first, then frames sample them a fixed delay behind the server tick. A
 * chunk change naming a body can arrive before the body itself; it waits in an early list and
 * later decides whether the body cracks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/debris/pose.hpp"
#include "client/sound/source_debris.hpp"
#include "sound_source_fixture.hpp"
#include "voxel_core/blocks.hpp"

namespace client_sound_debris_test {

namespace {

using namespace client::sound;
using namespace client::sound::sources;
namespace pd = game::protocol::debris;
namespace blocks = voxel_core::blocks;

// Cells hold palette positions counted from 1, with 0 for an empty cell, so all ones fill the cube
// with the single palette entry. Replay::admit replaces the id.
pd::DebrisShape box(std::uint8_t side, std::uint16_t block) {
    pd::DebrisShape s;
    s.id = 1;
    s.sx = s.sy = s.sz = side;
    s.palette = {block};
    s.cells.assign(static_cast<std::size_t>(side) * side * side, 1);
    return s;
}

TEST(SoundDebris, BodyPropertiesFromTheShape) {
    pd::DebrisShape mixed;
    mixed.sx = 4;
    mixed.sy = mixed.sz = 1;
    mixed.palette = {blocks::PLANKS, blocks::STONE, blocks::FIRE};
    // Fire counts as a cell but has no sound material, so the total is 3 while only plank and
    // stone compete.
    mixed.cells = {1, 2, 0, 3};  // a plank, a stone, nothing, fire: a tie goes to rock
    pd::DebrisShape ball;
    ball.kind = 1;
    ball.sx = ball.sy = ball.sz = 1;
    ball.palette = {blocks::STONE};
    ball.cells = {1};
    struct Case {
        const char* what;
        pd::DebrisShape shape;
        std::uint32_t cells;
        std::optional<std::uint8_t> material;
        Vec3 centre;
    };
    // A cube's centre is measured from its corner, half a side in, while the ball of kind 1 has
    // its centre at zero. The mixed shape gives no expected centre, hence the skip below.
    const Case cases[] = {
        {"one stone", box(1, blocks::STONE), 1, 0, {0.5F, 0.5F, 0.5F}},
        {"27 bricks", box(3, blocks::BRICKS), 27, 1, {1.5F, 1.5F, 1.5F}},
        {"a ball", ball, 1, 0, {0.0F, 0.0F, 0.0F}},
        {"fire alone", box(1, blocks::FIRE), 1, std::nullopt, {0.5F, 0.5F, 0.5F}},
        {"mixed", mixed, 3, 0, {}},
    };
    for (const Case& c : cases) {
        const DebrisBodyProps p = debris_body_props(c.shape);
        EXPECT_EQ(p.cells, c.cells) << c.what;
        EXPECT_EQ(p.material, c.material) << c.what;
        if (std::string_view(c.what) == "mixed") continue;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.centre[i], c.centre[i], 1e-5) << c.what;
    }
    const DebrisBodyProps p = debris_body_props(box(3, blocks::BRICKS));
    EXPECT_FLOAT_EQ(p.mass, 27.0F * voxel_core::block_def(blocks::BRICKS)->density);
}

TEST(SoundDebris, ImpactsBySizeEnergyAndSpeed) {
    struct Case {
        const char* what;
        pd::DebrisShape shape;
        double u;
        std::string_view sound;
        float rate;
        float cutoff;
    };
    // The rates fit the cube's side: sqrt(1 / side) for small sounds and sqrt(4 / side) for large
    // ones. Side 32 would give 0.354 but stops at 0.667. The cutoffs fit 2000 + 1800 * u Hz up to
    // 20000: u = 5 gives 11000, while u = 20 would give 38000 and is capped.
    const Case cases[] = {
        {"one stone", box(1, blocks::STONE), 10.0, "impact.rock.small", 1.0F, 20000.0F},
        {"2x2x2 stone", box(2, blocks::STONE), 5.0, "impact.rock.small", std::sqrt(0.5F), 11000.0F},
        {"27 bricks", box(3, blocks::BRICKS), 20.0, "impact.masonry.large", std::sqrt(4.0F / 3.0F), 20000.0F},
        {"a 32-wide wooden slab", box(32, blocks::PLANKS), 1.0, "impact.wood.large", 0.6674199F, 3800.0F},
    };
    for (const Case& c : cases) {
        TrackedBody b;
        b.props = debris_body_props(c.shape);
        const SoundEvent e = impact_event(b, c.u);
        EXPECT_EQ(sound_name(e.sound), c.sound) << c.what;
        EXPECT_NEAR(e.speed, c.rate, 1e-5) << c.what;
        EXPECT_NEAR(e.cutoff_hz, c.cutoff, 1e-2) << c.what;
        // A million units of energy is 0 dB and a thousand is the floor of -30 dB. At u = 0 the
        // logarithm is minus infinity, and the same floor applies.
        const double energy = 0.5 * b.props.mass * c.u * c.u / 1e6;
        EXPECT_NEAR(e.gain_db, std::clamp(10.0 * std::log10(energy), -30.0, 0.0), 1e-4) << c.what;
    }
    TrackedBody still;
    still.props = debris_body_props(box(1, blocks::STONE));
    const SoundEvent landing = impact_event(still, 0.0);
    EXPECT_EQ(landing.gain_db, -30.0F) << "a landing near 0 m/s still sounds, quietly";
    EXPECT_EQ(landing.cutoff_hz, 2000.0F);
    EXPECT_EQ(crack_sound(0), *sound_id("crack.hard"));
    EXPECT_EQ(crack_sound(5), *sound_id("crack.soft"));
    EXPECT_EQ(crack_sound(3), *sound_id("crack.wood"));
}

// Bodies replayed frame by frame, their events folded and flushed each frame.
struct Replay {
    DebrisSounds d;
    Aggregator agg;
    SoundBank bank = sound_fixture::full_bank();
    std::vector<SoundRequest> heard;
    std::unordered_map<std::uint32_t, pd::DebrisPoseHistory> tracks;
    std::unordered_map<std::uint32_t, bool> alive;

    void admit(std::uint32_t id, const pd::DebrisShape& s) {
        pd::DebrisShape shape = s;
        shape.id = id;
        if (admit_debris_body(d, shape, engine::Entity{id, 0})) alive[id] = true;
    }
    void key(std::uint32_t id, std::uint32_t tick, float x, float y, float z) {
        tracks[id].record(tick, pd::pack_debris_pose({x, y, z}, {}));
    }
    // One frame at server tick `tick`; the sound clock follows at 32 ticks a second.
    void frame(double tick) {
        const double now = tick / 32.0;
        // The aggregator gets its bank and clock before the bodies add events, and is flushed only
        // after the last body has been stepped, so events of one frame can be folded together.
        agg.refresh(bank, {0.0F, 0.0F, 0.0F});
        agg.set_clock(now);
        const double at = tick - DEBRIS_DELAY_TICKS;
        for (auto& [id, body] : d.bodies) {
            DebrisBodyView view;
            view.alive = alive[id];
            const auto t = tracks.find(id);
            if (view.alive && t != tracks.end()) {
                view.track = &t->second;
                if (const auto s = client::debris::sample_debris_track(t->second, at)) {
                    view.sample = DebrisBodyView::Pose{{s->translation.x, s->translation.y, s->translation.z}, {}};
                }
            }
            step_debris_body(body, view, tick, at, now, agg, d.removals);
        }
        // Erasing inside the walk above would invalidate the iterator the loop stands on, so
        // step_debris_body lists finished bodies in removals and they go here.
        for (const std::uint32_t id : d.removals) d.bodies.erase(id);
        d.removals.clear();
        SoundRequests q;
        agg.flush(q);
        heard.insert(heard.end(), q.requests.begin(), q.requests.end());
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const SoundRequest& r : heard) n += sound_name(r.sound) == name ? 1 : 0;
        return n;
    }
};

TEST(SoundDebris, AFallThatStopsSharplyMakesOneImpactAndARest) {
    Replay r;
    r.admit(5, box(2, blocks::STONE));
    // Falling at 5 m/s (5/32 m a tick), stopped dead at tick 111, a small bounce a tick later.
    const auto y = [](std::uint32_t t) { return 20.0F - static_cast<float>(std::min<std::uint32_t>(t, 110) - 100) * 5.0F / 32.0F; };
    // `y` subtracts unsigned ticks, so it holds only from 100 on. y(100) is 20, y(110) is 20 - 10
    // * 5 / 32 = 18.4375, and y(111) is the same: all the speed is lost within one tick.
    for (std::uint32_t t = 100; t <= 111; ++t) r.key(5, t, 0.0F, y(t), 0.0F);
    r.key(5, 112, 0.0F, y(111) + 0.2F, 0.0F);
    for (double t = 104.0; t <= 125.0; t += 0.5) r.frame(t);
    EXPECT_EQ(r.count("impact.rock.small"), 1U) << "the stop; the bounce and the rest came within 0.15 s";
    const SoundRequest& first = r.heard.front();
    EXPECT_NEAR(first.speed, std::sqrt(0.5F), 1e-5) << "eight cells";
    EXPECT_EQ(r.count("crack.hard"), 0U) << "no chunk change named the body";
    // 0.15 s is 0.15 * 32 = 4.8 ticks, so a body missing from tick 125.5 is due to be forgotten at
    // 130.3, before the run ends at 131.
    r.alive[5] = false;
    for (double t = 125.5; t <= 131.0; t += 0.5) r.frame(t);
    EXPECT_TRUE(r.d.bodies.empty()) << "gone without a chunk change: forgotten after 0.15 s";
    EXPECT_EQ(r.count("impact.rock.small"), 1U) << "silently";
}

// The same fall and crack with the server's 32-bit tick wrapping in the middle of it: keys and
// clock readings are taken modulo 2^32, as the client sees them.
TEST(SoundDebris, AFallAcrossTheTickWrapSoundsAsAnyOther) {
    // Base 0 is the plain run. The second base is 2^32 - 105, so key 105 becomes tick 0; the third
    // is 2^32 - 109 and wraps at key 109, during the fall. Keys wrap by unsigned addition, clock
    // readings by fmod, which keeps the half ticks.
    for (const std::uint32_t base : {0u, 0xFFFFFFFFu - 104u, 0xFFFFFFFFu - 108u}) {
        const auto at = [&](double t) { return std::fmod(static_cast<double>(base) + t, 4294967296.0); };
        Replay r;
        debris_chunk_change(r.d, 5, at(104.0), 0.0);  // the oldest key held is 105
        r.admit(5, box(2, blocks::STONE));
        const auto y = [](std::uint32_t t) { return 20.0F - static_cast<float>(std::min<std::uint32_t>(t, 110) - 100) * 5.0F / 32.0F; };
        for (std::uint32_t t = 100; t <= 111; ++t) r.key(5, base + t, 0.0F, y(t), 0.0F);
        r.key(5, base + 112, 0.0F, y(111) + 0.2F, 0.0F);
        for (double t = 104.0; t <= 125.0; t += 0.5) r.frame(at(t));
        EXPECT_EQ(r.count("impact.rock.small"), 1U) << base;
        EXPECT_EQ(r.count("crack.hard"), 1U) << base;
    }
}

TEST(SoundDebris, CracksNearTheFirstKeyframeAndLandings) {
    struct Case {
        double change_tick;
        std::size_t cracks;
    };
    // The first key is at tick 100. A change 1 tick before or 2 ticks after it makes the crack;
    // 2.5 ticks off on either side is too far.
    for (const Case& c : {Case{99.0, 1}, Case{102.0, 1}, Case{97.5, 0}, Case{102.5, 0}}) {
        Replay r;
        debris_chunk_change(r.d, 8, c.change_tick, c.change_tick / 32.0);  // before the body: kept early
        r.admit(8, box(3, blocks::DIRT));
        r.key(8, 100, 0.0F, 5.0F, 0.0F);
        r.key(8, 101, 0.0F, 4.9F, 0.0F);
        for (double t = 103.0; t <= 106.0; t += 0.5) r.frame(t);
        EXPECT_EQ(r.count("crack.soft"), c.cracks) << c.change_tick;
        if (c.cracks == 1) {
            const auto it = std::find_if(r.heard.begin(), r.heard.end(), [](const SoundRequest& q) { return sound_name(q.sound) == "crack.soft"; });
            // The cell count sets the level: 10 * log10(27) = 14.3 dB.
            EXPECT_NEAR(it->gain_db, 10.0F * std::log10(27.0F), 1e-4);
        }
    }
    // It lands: a chunk change names it as its entity goes.
    Replay r;
    r.admit(9, box(1, blocks::STONE));
    r.key(9, 100, 0.0F, 5.0F, 0.0F);
    r.key(9, 101, 0.0F, 4.9F, 0.0F);
    for (double t = 106.0; t <= 108.0; t += 0.5) r.frame(t);
    // Counting from here leaves out any earlier impact. The entity must be gone and the change
    // noted before the frame at 110, where the two together make the sound.
    const std::size_t before = r.count("impact.rock.small");
    r.alive[9] = false;
    debris_chunk_change(r.d, 9, 110.0, 110.0 / 32.0);
    r.frame(110.0);
    EXPECT_EQ(r.count("impact.rock.small"), before + 1) << "the landing";
    EXPECT_TRUE(r.d.bodies.empty());
}

TEST(SoundDebris, Only256BodiesAnd1750EarlyChanges) {
    Replay r;
    for (std::uint32_t id = 1; id <= 257; ++id) r.admit(id, box(1, blocks::STONE));
    EXPECT_EQ(r.d.bodies.size(), 256U);
    EXPECT_FALSE(r.d.bodies.contains(257)) << "the 257th is never tracked";
    pd::DebrisShape bad = box(1, blocks::STONE);
    bad.kind = 7;
    Replay s;
    s.admit(1, bad);
    s.admit(2, box(1, blocks::FIRE));
    EXPECT_TRUE(s.d.bodies.empty()) << "an invalid shape and one without sound material";

    DebrisSounds d;
    // These changes fill the early list at 0 s. At 0.5 s they are too fresh to make room, so id 1
    // is lost; at 1.5 s they have all passed the 1 s limit, and id 2 remains alone.
    for (std::uint32_t id = 1; id <= 1750; ++id) debris_chunk_change(d, 10000 + id, 0.0, 0.0);
    debris_chunk_change(d, 1, 0.0, 0.5);
    EXPECT_EQ(d.early.size(), 1750U);
    EXPECT_FALSE(d.early.contains(1)) << "full, none older than 1 s: dropped";
    debris_chunk_change(d, 2, 0.0, 1.5);
    EXPECT_EQ(d.early.size(), 1U) << "the old ones pruned";
    EXPECT_TRUE(d.early.contains(2));
}

}  // namespace

}  // namespace client_sound_debris_test
