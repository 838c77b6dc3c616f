// Dust and ember particles: the disc, the two effects and their rings of emitters, the stand-in
// simulation of a burst, dust from effect events, and the lit TNT's sparks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

#include "client/fx/fragments/fragments.hpp"
#include "client/fx/particles/particles.hpp"
#include "client/render/draw.hpp"
#include "client/shell/flow_types.hpp"
#include "client/tests/fx_test_app.hpp"
#include "client/visuals/scene.hpp"
#include "engine/state.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fx::fx_particles_test {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::FxEvent;

TEST(ParticleEffects, TheDiscTexture) {
    const std::vector<std::uint8_t> disc = disc_texture();
    ASSERT_EQ(disc.size(), 1024u);
    // One byte per texel, 32 by 32, stored row after row.
    const auto at = [&](int x, int y) { return disc[std::size_t(x + 32 * y)]; };
    using Texel = std::pair<int, int>;
    // With an even width the centre of the disc falls between four texels. They are equally far
    // from it and share the peak, which is why the peak is 254 and not 255.
    for (const auto& [x, y] : std::array<Texel, 4>{{{15, 15}, {15, 16}, {16, 15}, {16, 16}}}) EXPECT_EQ(at(x, y), 254) << x << "," << y;
    for (const auto& [x, y] : std::array<Texel, 4>{{{0, 0}, {31, 0}, {0, 31}, {31, 31}}}) EXPECT_EQ(at(x, y), 0) << x << "," << y;
    EXPECT_EQ(std::ranges::count_if(disc, [](std::uint8_t v) { return v != 0; }), 740);
    const std::array<std::uint8_t, 32> row15{0,   8,   21,  38,  59,  82,  106, 131, 154, 177, 197, 215, 230, 242, 250, 254,
                                             254, 250, 242, 230, 215, 197, 177, 154, 131, 106, 82,  59,  38,  21,  8,   0};
    // Row 15 is one of the two middle rows, where the disc is widest. It reads the same from both
    // ends and is 0 in the outermost columns, so the disc fades out before the texture's edge.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(at(x, 15), row15[std::size_t(x)]) << "row 15, column " << x;
}

TEST(ParticleEffects, TheTwoEffects) {
    const EffectDef& dust = effect_def(ParticleKind::Dust);
    const EffectDef& embers = effect_def(ParticleKind::Embers);
    EXPECT_EQ(dust.name, "Dust");
    EXPECT_EQ(embers.name, "Embers");
    EXPECT_EQ(dust.capacity, 128u);
    EXPECT_EQ(embers.capacity, 80u);
    EXPECT_FALSE(dust.additive);
    EXPECT_TRUE(embers.additive);
    // The red of 10 lies far above 1, so a clamp to the usual colour range anywhere in the
    // definition would show here.
    EXPECT_EQ(embers.colour0, glm::vec4(10.0f, 4.0f, 1.0f, 1.0f)) << "high-dynamic-range colours are kept";
    // The argument is 2^29, and eight times that no longer fits in 32 bits. The result has to stop
    // at the largest value, because a wrapped product would give a capacity far too small.
    EXPECT_EQ(effect_capacity(0x20000000u), 0xFFFFFFFFu) << "saturated";
}

TEST(ParticleSimulation, ABurstFillsItsBallAndScaleTwoDoublesBallAndSpeed) {
    for (const float scale : {1.0f, 2.0f}) {
        ParticleSim sim;
        // The pool has to be sized before the burst: it holds one block of 128 particles for each
        // emitter, and a burst writes into the block of its own emitter.
        sim.pools[0].resize(EMITTERS_PER_KIND, effect_def(ParticleKind::Dust).capacity);
        const glm::vec3 origin(3.0f, 70.0f, -4.0f);
        spawn_burst(sim, ParticleKind::Dust, 5, origin, scale, 16);
        write_billboards(sim);
        ASSERT_EQ(sim.billboards[0].size(), 16u) << scale;
        const ParticlePool& p = sim.pools[0];
        // The ball's radius grows with the scale and its centre sits one radius above the origin,
        // so its lowest point touches the origin. At scale 2 the radius is 0.8 and the centre is
        // at y = 70.8.
        const float r = 0.4f * scale;
        // Emitter 5 owns the particles from 5 x 128 = 640 on, so its sixteen are 640 to 655.
        for (std::size_t i = 5 * 128; i < 5 * 128 + 16; ++i) {
            const glm::vec3 at(p.px[i], p.py[i], p.pz[i]);
            EXPECT_LE(glm::length(at - (origin + glm::vec3(0.0f, r, 0.0f))), r + 1e-4f) << "inside the ball above the point";
            const float speed = glm::length(glm::vec3(p.vx[i], p.vy[i], p.vz[i]));
            // Speeds run from 40% to 100% of 1.8 m/s times the scale: 0.72 to 1.8 at scale 1, and
            // 1.44 to 3.6 at scale 2. The life below keeps the same range at both scales.
            EXPECT_GE(speed, 1.8f * scale * 0.4f - 1e-4f);
            EXPECT_LE(speed, 1.8f * scale + 1e-4f);
            EXPECT_GE(p.life[i], 0.6f);
            EXPECT_LE(p.life[i], 1.4f);
        }
        // The size is the same at both scales: a larger burst spreads wider and faster, but its
        // particles are not born larger.
        EXPECT_EQ(sim.billboards[0][0].size, 0.25f) << "born at the first size key";
        EXPECT_EQ(sim.billboards[0][0].colour, glm::vec4(0.62f, 0.58f, 0.52f, 0.8f));
    }
}

TEST(ParticleSimulation, ParticlesFallAreDraggedAndDie) {
    ParticleSim sim;
    for (std::size_t k = 0; k < PARTICLE_KINDS; ++k)
        sim.pools[k].resize(EMITTERS_PER_KIND, effect_def(static_cast<ParticleKind>(k)).capacity);
    spawn_burst(sim, ParticleKind::Embers, 0, glm::vec3(0.0f), 1.0f, 5);
    ParticlePool& p = sim.pools[1];
    // The spawned velocity and life vary within a range, so they are overwritten to give the step
    // one exact result.
    p.vx[0] = 0.0f;
    p.vy[0] = 0.0f;
    p.vz[0] = 0.0f;
    p.life[0] = 1.0f;
    step_particles(sim, 0.1f);
    // The upward pull is applied first and the drag then acts on the new speed: 0.5 x 0.1 = 0.05,
    // times 0.9 gives 0.045. The other order would leave 0.05, since drag on a speed of zero does
    // nothing.
    EXPECT_NEAR(p.vy[0], 0.5f * 0.1f * (1.0f - 1.0f * 0.1f), 1e-6f) << "embers rise, dragged";
    // With the first step this makes 2.1 s, longer than the longest ember life.
    for (int i = 0; i < 20; ++i) step_particles(sim, 0.1f);
    write_billboards(sim);
    EXPECT_TRUE(sim.billboards[1].empty()) << "every ember lives at most 1.2 s";
}

// The app with the particles, the effects built (no screen state), one viewer.
struct ParticleApp : testing::FxApp {
    ParticleApp() {
        app.add_plugin(ParticlesPlugin{});
        viewer = w.spawn(visuals::ChunkViewer{}, render::Transform{});
    }
    // Valid only once the emitters are built, so a test has to run its first frames before calling
    // this.
    Emitters& emitters() { return w.resource_mut<Emitters>(); }
    std::size_t live(ParticleKind k) { return w.resource<ParticleSim>().pools[static_cast<std::size_t>(k)].live; }
    engine::Entity viewer;
};

TEST(ParticleEmitters, BuiltOnceInPlayAndNeverWhileFrozen) {
    {
        ParticleApp t;
        t.step();
        t.step();
        ASSERT_TRUE(t.w.has_resource<Emitters>()) << "no screen state: the first frame builds";
        const Emitters& e = t.w.resource<Emitters>();
        ASSERT_EQ(e.dust.size(), 32u);
        ASSERT_EQ(e.embers.size(), 32u);
        for (const engine::Entity x : e.dust) EXPECT_EQ(t.w.get<render::Transform>(x)->translation, glm::vec3(0.0f));
        t.step(0.1);
        EXPECT_EQ(t.live(ParticleKind::Dust), 0u) << "nothing emits until fired";
        EXPECT_EQ(t.live(ParticleKind::Embers), 0u);
        EXPECT_EQ(t.w.resource<ParticleAssets>().disc.size(), 1024u);
    }
    {
        ParticleApp t;
        // The state goes in before the first frame; without it the first frame would build the
        // emitters, as in the block above.
        t.w.insert_resource(engine::State<shell::Screen>{shell::Screen::Menu});
        t.step();
        t.step();
        EXPECT_FALSE(t.w.has_resource<Emitters>()) << "not in the menu";
        t.w.resource_mut<engine::State<shell::Screen>>().current = shell::Screen::Playing;
        t.step();
        t.step();
        EXPECT_TRUE(t.w.has_resource<Emitters>());
    }
    {
        ParticleApp t;
        // Inserted before the first frame for the same reason. Once it is removed the build still
        // happens, so freezing delays the build and does not cancel it.
        t.w.insert_resource(EffectsFrozen{});
        for (int i = 0; i < 5; ++i) t.step(0.1);
        EXPECT_FALSE(t.w.has_resource<Emitters>()) << "frozen: nothing built";
        (void)t.w.remove_resource<EffectsFrozen>();
        t.step();
        t.step();
        EXPECT_TRUE(t.w.has_resource<Emitters>());
    }
}

TEST(ParticleEmitters, DustFromEffectEvents) {
    ParticleApp t;
    t.step();
    t.step();
    ASSERT_TRUE(t.w.has_resource<Emitters>());
    struct Case {
        std::uint8_t kind, extra;
        bool far;
        std::size_t particles;  // 0: no burst
        float scale;
    };
    // The scale is the extra value held between 1 and 8, and a burst has 8 particles per unit of
    // scale: extra 0 gives scale 1 and 8 particles, 3 gives 24, and 200 gives scale 8 and 64. Only
    // kinds 0, 2 and 3 raise dust, and a far event raises none whatever its kind.
    const Case cases[] = {{0, 0, false, 8, 1.0f},   {2, 3, false, 24, 3.0f}, {3, 200, false, 64, 8.0f},
                          {1, 3, false, 0, 0.0f},   {4, 3, false, 0, 0.0f},  {5, 3, false, 0, 0.0f},
                          {6, 3, false, 0, 0.0f},   {0, 3, true, 0, 0.0f}};
    for (const Case& c : cases) {
        // The cursor and its emitter are read before the frame, because a burst moves the cursor
        // on and the emitter that fired would no longer be the next one.
        const std::uint32_t cursor = t.emitters().dust_next;
        const engine::Entity next = t.emitters().dust[cursor];
        const std::size_t before = t.live(ParticleKind::Dust);
        t.w.send(FxEvent{{10, 64, -3}, 1, c.extra, c.kind, c.far});
        // One millisecond is far below the shortest dust life of 0.6 s, so no particle of an
        // earlier case dies and the difference in the live count is the number born.
        t.step(0.001);
        const std::size_t born = t.live(ParticleKind::Dust) - before;
        EXPECT_EQ(born, c.particles) << "kind " << int(c.kind) << " extra " << int(c.extra) << (c.far ? " far" : "");
        if (c.particles == 0) {
            EXPECT_EQ(t.emitters().dust_next, cursor) << "the cursor stays";
            continue;
        }
        // Dust rises from the middle of the block, half a metre in from its corner on each axis;
        // for z that is -3 + 0.5 = -2.5.
        EXPECT_EQ(t.w.get<render::Transform>(next)->translation, glm::vec3(10.5f, 64.5f, -2.5f));
        EXPECT_EQ(t.w.get<EffectProperties>(next)->scale, c.scale);
    }
    EXPECT_EQ(dust_scale(0), 1.0f);
    EXPECT_EQ(dust_scale(3), 3.0f);
    EXPECT_EQ(dust_scale(200), 8.0f);
    // Forty in one frame: the 32 emitters once, the first eight twice.
    t.emitters().dust_next = 0;
    // Events 0 to 31 use emitters 0 to 31, and events 32 to 39 wrap round to emitters 0 to 7.
    // Emitter 0 thus ends at x = 32.5, emitter 8 keeps x = 8.5, and the cursor stops at 8.
    for (int i = 0; i < 40; ++i) t.w.send(FxEvent{{i, 64, 0}, 1, 0, 0, false});
    t.step(0.001);
    EXPECT_EQ(t.emitters().dust_next, 8u);
    EXPECT_EQ(t.w.get<render::Transform>(t.emitters().dust[0])->translation.x, 32.5f) << "the second use wins";
    EXPECT_EQ(t.w.get<render::Transform>(t.emitters().dust[8])->translation.x, 8.5f);
}

TEST(ParticleEmitters, FiringTwiceBeforeAStepKeepsTheSecond) {
    ParticleApp t;
    t.step();
    t.step();
    const engine::Entity e = t.emitters().dust[3];
    fire_emitter(t.w, e, {1.0f, 2.0f, 3.0f}, 2.0f, 16.0f);
    fire_emitter(t.w, e, {4.0f, 5.0f, 6.0f}, 3.0f, 24.0f);
    // Read after both calls, because firing only prepares the emitter and the particles are born
    // in the next frame. The result is 24 and not 16 + 24 = 40, so the second call replaces the
    // first.
    const std::size_t before = t.live(ParticleKind::Dust);
    t.step(0.001);
    EXPECT_EQ(t.live(ParticleKind::Dust) - before, 24u);
    EXPECT_EQ(t.w.get<render::Transform>(e)->translation, glm::vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(t.w.get<EffectProperties>(e)->scale, 3.0f);
    // A lost emitter is skipped and the ring moves on.
    t.w.despawn(t.emitters().dust[t.emitters().dust_next]);
    const std::uint32_t cursor = t.emitters().dust_next;
    t.w.send(FxEvent{{0, 0, 0}, 1, 0, 0, false});
    t.step(0.001);
    // The cursor moves past the missing entity even though no burst came of it; otherwise each
    // later event would meet the same gap and dust would stop for good.
    EXPECT_EQ(t.emitters().dust_next, (cursor + 1) % 32);
}

// Lays n lit blocks in a row along x from the chunk's corner. The row is 32 cells long, so n must
// not exceed 32.
voxel_core::Chunk tnt_chunk(int n) {
    voxel_core::Chunk c;
    for (int i = 0; i < n; ++i)
        voxel_core::chunk_set_block(c, voxel_core::LocalPos{std::uint8_t(i), 0, 0}, voxel_core::blocks::TNT_LIT);
    return c;
}

TEST(ParticleSources, TheTopCentresOfLitTnt) {
    std::vector<glm::vec3> out;
    scan_tnt(tnt_chunk(1), {1, 2, -1}, out);
    ASSERT_EQ(out.size(), 1u);
    // Chunk (1, 2, -1) begins at (32, 64, -32). The top centre of its first cell adds (0.5, 1,
    // 0.5), which gives (32.5, 65, -31.5).
    EXPECT_EQ(out[0], glm::vec3(32.5f, 65.0f, -31.5f));
    scan_tnt(voxel_core::Chunk(voxel_core::blocks::TNT), {0, 0, 0}, out);
    // The list still held a point from the scan before, so this also shows that a scan clears its
    // output first.
    EXPECT_TRUE(out.empty()) << "unlit TNT gives no sparks";
    scan_tnt(voxel_core::Chunk(voxel_core::blocks::TNT_LIT), {0, 0, 0}, out);
    EXPECT_EQ(out.size(), voxel_core::CHUNK_CELLS) << "a chunk of one kind";
    // Every palette width: lit TNT among other kinds is found, in cell order, wherever it lies.
    for (const int kinds : {1, 2, 3, 5, 17, 300}) {
        voxel_core::Chunk c;
        // The filler kinds are spread 97 cells apart; the last, 299 x 97 = 29003, still lies
        // inside the 32768 cells of the chunk.
        for (int k = 1; k < kinds; ++k)
            voxel_core::chunk_set_block(c, static_cast<std::uint32_t>(k * 97), static_cast<std::uint16_t>(k == 1 ? voxel_core::blocks::STONE : 100 + k));
        // The cells include the first and last of the chunk and the pair 31 and 32 on either side
        // of a row's end. They are listed in rising order because the results are compared one by
        // one in cell order.
        const std::uint32_t cells[] = {0, 31, 32, 1023, 5000, 32767};
        for (const std::uint32_t cell : cells) voxel_core::chunk_set_block(c, cell, voxel_core::blocks::TNT_LIT);
        scan_tnt(c, {0, 0, 0}, out);
        ASSERT_EQ(out.size(), std::size(cells)) << kinds << " kinds";
        for (std::size_t i = 0; i < out.size(); ++i) {
            const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(cells[i]);
            EXPECT_EQ(out[i], glm::vec3(l.x + 0.5f, l.y + 1.0f, l.z + 0.5f)) << kinds << " kinds, cell " << cells[i];
        }
    }
}

TEST(ParticleSources, EmbersOnTheSixteenNearestEveryThirdOfASecond) {
    // One count above the limit of sixteen and one below it, so both the cut and the plain case
    // are run.
    for (const int n : {20, 3}) {
        ParticleApp t;
        t.put_chunk({0, 0, 0}, tnt_chunk(n));
        // Putting the chunk into the mirror does not announce it; this event is what gets it
        // scanned for lit TNT.
        t.w.send(ChunkEvent{ChunkEventKind::Loaded, 0, {0, 0, 0}, 0});
        t.step();
        t.step(0.01);
        ASSERT_TRUE(t.w.has_resource<Emitters>());
        const std::uint32_t before = t.emitters().embers_next;
        t.w.resource_mut<Sources>().timer = 0.29f;  // a frame never takes more than 0.25 s
        t.step(0.02);
        const std::size_t fired = n > 16 ? 16 : std::size_t(n);
        // Each spark takes one emitter, so the distance the cursor moved is the number fired.
        // Adding 32 before the subtraction keeps it right when the cursor has wrapped.
        EXPECT_EQ((t.emitters().embers_next + 32 - before) % 32, fired % 32) << n << " lit TNT";
        const Sources& src = t.w.resource<Sources>();
        ASSERT_EQ(src.candidates.size(), fired);
        // Twenty blocks stand at x = 0.5 to 19.5, and the sixteen nearest the viewer end at 15.5.
        for (const EmberCandidate& c : src.candidates) EXPECT_LT(c.point.x, 16.0f) << "the nearest sixteen";
        // The emitters were fired in the frame before, and their embers, five for each, are born
        // in this one.
        t.step(0.001);
        EXPECT_EQ(t.live(ParticleKind::Embers), fired * 5);
        // The timer starts again from zero when the sparks fire and drops any overrun, so after
        // one more millisecond it reads just that.
        EXPECT_FLOAT_EQ(t.w.resource<Sources>().timer, 0.001f);
    }
}

TEST(ParticleSources, EightRescansAFrameAndRemovedTntStopsSparking) {
    ParticleApp t;
    t.step();
    t.step();
    for (int i = 0; i < 10; ++i) {
        t.put_chunk({i, 0, 5}, tnt_chunk(1));
        t.w.send(ChunkEvent{ChunkEventKind::Changed, 1, {i, 0, 5}, 0});
    }
    t.step(0.01);
    // Ten chunks were announced and a frame scans eight of them, so two wait for the next frame.
    // Chunks not yet scanned have no entry among the sources.
    EXPECT_EQ(t.w.resource<Sources>().dirty.size(), 2u);
    EXPECT_EQ(t.w.resource<Sources>().chunk_sources.size(), 8u);
    t.step(0.01);
    EXPECT_TRUE(t.w.resource<Sources>().dirty.empty());
    EXPECT_EQ(t.w.resource<Sources>().chunk_sources.size(), 10u);
    // The TNT of one chunk blew: its rescan drops it; a chunk that left drops at once.
    t.put_chunk({0, 0, 5}, voxel_core::Chunk{});
    t.w.send(ChunkEvent{ChunkEventKind::Changed, 1, {0, 0, 5}, 0});
    // This chunk is still in the mirror, so the event alone has to drop its sources.
    t.w.send(ChunkEvent{ChunkEventKind::Unloaded, 0, {1, 0, 5}, 0});
    t.step(0.01);
    // Of the ten chunks, one was rescanned and found empty and one was unloaded, which leaves
    // eight. A chunk without lit TNT keeps no entry at all, not an empty one.
    EXPECT_EQ(t.w.resource<Sources>().chunk_sources.size(), 8u);
    EXPECT_FALSE(t.w.resource<Sources>().chunk_sources.contains({0, 0, 5}));
}

}  // namespace
}  // namespace client::fx::fx_particles_test
