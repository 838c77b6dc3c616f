// Ground marks: the mask textures, which ground takes a mark, footprints along a walk, break
// marks and their fading, the ring and its stale slots, the scatter mode and the plugin's
// slot count.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "client/fx/marks/marks.hpp"
#include "client/render/draw.hpp"
#include "client/tests/fx_test_app.hpp"
#include "client/visuals/scene.hpp"
#include "engine/log.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fx::fx_marks_test {
namespace {

namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

TEST(MarkTextures, AlphaOfTheMaskAtEachStep) {
    // At step 7 the strength left is one eighth of the full 178.5, which is 22.3 and rounds to 22.
    // The last step therefore still shows a faint mark, and the clamp past 7 keeps later steps at
    // that value.
    EXPECT_EQ(mark_alpha(1.0f, 0), 179) << "0.7 x 255 = 178.5 rounds up";
    EXPECT_EQ(mark_alpha(1.0f, 7), 22);
    EXPECT_EQ(mark_alpha(1.0f, 9), 22) << "steps past 7 fade like 7";
    // A clear mask has to stay clear at each step. The negative case matters because a negative
    // float has no valid value as an unsigned byte, so it must be raised to zero before the
    // conversion.
    for (std::uint8_t s = 0; s < 8; ++s) {
        EXPECT_EQ(mark_alpha(0.0f, s), 0);
        EXPECT_EQ(mark_alpha(-0.5f, s), 0);
    }
    // Texel (0, 0) samples the mask at the texel's centre, not the corner; the colour is black.
    for (std::uint8_t kind = 0; kind < 3; ++kind) {
        // The texture is 64 by 64 texels of four bytes, so byte 3 is the alpha of texel (0, 0) and
        // bytes 0 to 2 are its colour.
        const std::vector<std::uint8_t> t = mark_mask_texture(kind, 2);
        ASSERT_EQ(t.size(), 64u * 64u * 4u);
        // 0.0078125 is 0.5 / 64, the middle of the first texel in mask coordinates.
        EXPECT_EQ(t[3], mark_alpha(mark_mask(kind, 0.0078125f, 0.0078125f), 2));
        // The OR of the three bytes is zero only when each of them is zero.
        EXPECT_EQ(t[0] | t[1] | t[2], 0);
    }
    // The shapes: a round mark is dark in the middle and clear at the edge; a footprint has a heel.
    EXPECT_GT(mark_mask(MARK_ROUND, 0.5f, 0.5f), 0.55f);
    EXPECT_EQ(mark_mask(MARK_ROUND, 0.02f, 0.02f), 0.0f);
    EXPECT_GT(mark_mask(MARK_FOOTPRINT, 0.5f, 0.36f), 0.5f);
    EXPECT_EQ(mark_mask(MARK_FOOTPRINT, 0.05f, 0.05f), 0.0f);
    EXPECT_GT(mark_mask(MARK_SPLAT, 0.5f, 0.5f), 0.55f);
}

// The last third of a life is cut into eight equal steps. A life of 30 s stays full for 20 s and
// then changes every 10 / 8 = 1.25 s; a life of 90 s stays full for 60 s and changes every 3.75 s.
TEST(MarkLifetimes, FullForTwoThirdsThenEightSteps) {
    EXPECT_EQ(mark_lifetime(SURFACE_SAND), 30.0f);
    EXPECT_EQ(mark_lifetime(SURFACE_SNOW), 90.0f);
    EXPECT_EQ(mark_lifetime(SURFACE_MUD), 120.0f);
    struct Case {
        float age, life;
        std::uint8_t step;
    };
    // Traced for 30 s: age 21.3 is 1.3 s into the fade, 1.3 / 1.25 = 1.04, so step 1; age 29.9
    // gives 7.92, so step 7. For 90 s, age 63 gives 3 / 3.75 = 0.8 and is still step 0, while 64
    // gives 1.07 and is step 1.
    const Case cases[] = {{0.0f, 30.0f, 0}, {19.9f, 30.0f, 0}, {20.0f, 30.0f, 0}, {21.3f, 30.0f, 1},
                          {25.0f, 30.0f, 4}, {29.9f, 30.0f, 7}, {59.9f, 90.0f, 0}, {63.0f, 90.0f, 0}, {64.0f, 90.0f, 1}};
    for (const Case& c : cases) EXPECT_EQ(mark_step(c.age, c.life), c.step) << c.age << " of " << c.life;
}

// A world of one chunk: `ground` at y = 9 with air above (local coordinates are world ones).
struct MarkWorld : testing::FxApp {
    // The floor fills local heights 0 to 9, so its top face, where feet and marks lie, is at y =
    // 10.
    explicit MarkWorld(std::uint16_t ground = blocks::SAND) { put_chunk({0, 0, 0}, testing::floor_chunk(ground, 10)); }
    // Replaces one block by copying the whole chunk, editing the copy and inserting it over the
    // old one. The chunk must already be mirrored. No ChunkEvent is sent, so a test that wants the
    // marks to notice the change has to send one itself.
    void set(voxel_core::BlockPos p, std::uint16_t id) {
        auto& m = mirror();
        auto chunk = std::make_shared<voxel_core::Chunk>(*m.chunks.at(voxel_core::chunk_pos_of(p)));
        voxel_core::chunk_set_block(*chunk, voxel_core::local_pos_of(p), id);
        m.insert_chunk(voxel_core::chunk_pos_of(p), chunk);
    }
};

TEST(MarkAt, WhichGroundTakesAMark) {
    MarkWorld t;
    t.set({3, 9, 3}, blocks::SNOW);
    t.set({3, 10, 3}, blocks::TORCH);
    t.set({5, 9, 5}, blocks::STONE);
    t.set({7, 10, 7}, blocks::STONE);
    t.set({9, 9, 9}, blocks::MUD);
    t.set({11, 9, 11}, blocks::RED_SAND);
    const auto& w = t.w.resource<game::mirror::ClientWorld>();
    struct Case {
        const char* name;
        glm::vec3 at;
        std::uint8_t surface;  // asked
        std::uint8_t got;
    };
    // Each point lies on the top face of its ground: y = 10.0 belongs to cell 10, and the block
    // that takes the mark is cell 9 below it. Asking with MARK_FREE lets that block decide the
    // surface; asking with a surface forces it, which is why the same stone gives both answers. A
    // result of MARK_FREE means the mark is refused.
    const Case cases[] = {
        {"sand under open air", {1.5f, 10.0f, 1.5f}, MARK_FREE, SURFACE_SAND},
        {"red sand", {11.5f, 10.0f, 11.5f}, MARK_FREE, SURFACE_SAND},
        {"snow under a torch", {3.5f, 10.0f, 3.5f}, MARK_FREE, SURFACE_SNOW},
        {"mud", {9.5f, 10.0f, 9.5f}, MARK_FREE, SURFACE_MUD},
        {"stone, left to the ground", {5.5f, 10.0f, 5.5f}, MARK_FREE, MARK_FREE},
        {"stone, forced sand", {5.5f, 10.0f, 5.5f}, SURFACE_SAND, SURFACE_SAND},
        {"sand under a solid block", {7.5f, 10.0f, 7.5f}, MARK_FREE, MARK_FREE},
        {"over an unloaded chunk", {40.5f, 10.0f, 1.5f}, MARK_FREE, MARK_FREE},
        {"the top of the mirror", {1.5f, 31.6f, 1.5f}, MARK_FREE, MARK_FREE},
    };
    for (const Case& c : cases) {
        const Mark m = mark_at(w, MARK_FOOTPRINT, c.at, 0.25f, c.surface);
        EXPECT_EQ(m.surface, c.got) << c.name;
        // A refused mark is judged by its surface alone; its other fields are not checked.
        if (c.got == MARK_FREE) continue;
        EXPECT_EQ(m.x, c.at.x);
        EXPECT_EQ(m.z, c.at.z);
        EXPECT_EQ(m.ground.y, 9) << c.name;
        EXPECT_EQ(m.angle, 0.25f);
        // The mark carries the id of the block it was laid on, so it has to agree with what the
        // mirror holds in that cell at this moment.
        EXPECT_EQ(m.ground_id, w.block_at(m.ground).value());
    }
}

TEST(MarkRing, PushedWithinRangeAndTheOldestOverwritten) {
    Marks marks = Marks::make(3);
    Mark m;
    m.surface = SURFACE_SAND;
    m.ground = {0, 9, 0};
    const glm::vec3 viewer(0.0f, 10.0f, 0.0f);
    m.x = 70.0f;
    marks.push(viewer, m);
    EXPECT_TRUE(marks.dirty.empty()) << "beyond 64 m";
    // Each comparison with NaN is false, so a range check of the form "reject when farther than
    // 64" would let this mark in. The check has to accept only what is proven near.
    m.x = std::nanf("");
    marks.push(viewer, m);
    EXPECT_TRUE(marks.dirty.empty()) << "NaN is too far";
    // The position is brought back into range first, so the surface is the only reason left to
    // refuse this push.
    m.surface = MARK_FREE;
    m.x = 1.0f;
    marks.push(viewer, m);
    EXPECT_TRUE(marks.dirty.empty()) << "a refused mark";
    m.surface = SURFACE_SAND;
    for (int i = 0; i < 4; ++i) {
        m.x = float(i);
        marks.push(viewer, m);
    }
    // With three slots, x = 0, 1 and 2 fill slots 0, 1 and 2. The push of x = 3 wraps to slot 0
    // and leaves the cursor on slot 1, now the oldest mark and the next to be overwritten.
    EXPECT_EQ(marks.slots[0].x, 3.0f) << "the fourth over the first";
    EXPECT_EQ(marks.slots[1].x, 1.0f);
    EXPECT_EQ(marks.cursor, 1u);
}

// The marks over a sand floor with the own player walking and one viewer.
struct Walk : MarkWorld {
    explicit Walk(std::uint16_t ground = blocks::SAND, std::uint64_t slots = 64) : MarkWorld(ground) {
        app.add_plugin(MarksPlugin{slots});
        viewer = w.spawn(visuals::ChunkViewer{}, render::Transform{glm::vec3(8.0f, 12.0f, 8.0f)});
        game::client_net::PredictedPlayer p;
        p.current.pos = {4.0f, 10.0f, 2.0f};
        p.current.grounded = true;
        w.insert_resource(p);
        w.insert_resource(game::client_net::InputSource{});
        // One frame with the clock standing still, run after the player and the input are in
        // place, so the plugin has seen the starting point before any walking begins.
        step();
    }
    // Forwards at the heading 0: along +z.
    void walk_to(float z) {
        // Writes the position directly, 0.05 m for each 16 ms frame, so nothing in the world can
        // stop the player. The reference is held across frames and relies on the resource staying
        // where it is.
        auto& p = w.resource_mut<game::client_net::PredictedPlayer>();
        while (p.current.pos.z < z) {
            p.current.pos.z += 0.05f;
            step(0.016);
        }
    }
    // Copies the occupied slots in slot order. That is also the order of placing as long as the
    // ring has not wrapped, which the footprint tests rely on when they compare neighbours.
    std::vector<Mark> used() const {
        std::vector<Mark> out;
        for (const Mark& m : w.resource<Marks>().slots)
            if (m.used()) out.push_back(m);
        return out;
    }
    engine::Entity viewer;
};

TEST(Footprints, EverySeventyCentimetresAlternatelyLeftAndRight) {
    Walk t;
    t.walk_to(9.0f);
    const auto prints = t.used();
    // The walk from z = 2 to z = 9 is 7 m, or ten strides of 0.7 m. Prints fall on whole frames
    // and so may come slightly late, which can leave the tenth out.
    ASSERT_GE(prints.size(), 9u);
    ASSERT_LE(prints.size(), 10u);
    for (std::size_t i = 0; i < prints.size(); ++i) {
        EXPECT_EQ(prints[i].kind, MARK_FOOTPRINT);
        EXPECT_NEAR(std::fabs(prints[i].x - 4.0f), FOOT_OFFSET_M, 1e-5f) << i;
        if (i > 0) {
            // The player moves 0.05 m a frame, so the spacing can be off by about one frame's
            // movement; the tolerance is that plus a little for rounding.
            EXPECT_NEAR(prints[i].z - prints[i - 1].z, 0.7f, 0.051f) << i;
            EXPECT_NE(prints[i].x > 4.0f, prints[i - 1].x > 4.0f) << "the other foot, " << i;
        }
    }
    // Each decal 0.4 m wide, lying on the sand's top, turned by the heading.
    const Marks& marks = t.w.resource<Marks>();
    // Entity 0 draws slot 0, which here holds the first footprint.
    const engine::Entity decal = marks.entities[0];
    const auto* tf = t.w.get<render::Transform>(decal);
    EXPECT_EQ(tf->scale, glm::vec3(0.4f, 0.4f, 0.1f));
    EXPECT_EQ(tf->translation.y, 10.0f);
    EXPECT_TRUE(t.w.get<visuals::Visibility>(decal)->visible);
    EXPECT_EQ(t.w.get<MarkDecal>(decal)->layer, std::nullopt) << "no image store here: untextured";
    const glm::vec3 down = tf->rotation * glm::vec3(0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(down.y, 1.0f, 1e-5f) << "the box's depth stands upright";
}

TEST(Footprints, NoneOnStoneNorUnderASolidBlockNorWhenFlying) {
    {
        Walk t(blocks::STONE);
        t.walk_to(9.0f);
        EXPECT_TRUE(t.used().empty()) << "stone";
    }
    {
        Walk t;
        // The feet fall on either side of x = 4.0, which is a border between cells, so cells 3 and
        // 4 both have to be covered.
        for (int z = 0; z < 32; ++z)
            for (int x = 3; x <= 5; ++x) t.set({x, 10, z}, blocks::PLANKS);  // planks over both feet
        t.walk_to(9.0f);
        EXPECT_TRUE(t.used().empty()) << "sand under planks";
    }
    {
        Walk t;
        t.w.resource_mut<game::client_net::PredictedPlayer>().current.flying = true;
        t.walk_to(9.0f);
        EXPECT_TRUE(t.used().empty()) << "flying";
    }
}

TEST(Footprints, RemotePlayersOnTheGround) {
    Walk t;
    game::protocol::PlayerState s;
    s.pos = {12.0f, 10.0f, 2.0f};
    s.flags = 1;
    const engine::Entity other = t.w.spawn(s, game::mirror::RemoteBuffer{});
    t.step(0.016);
    ASSERT_TRUE(t.w.has<Stride>(other)) << "a stride is given on the first frame";
    // Sixty moves of 0.1 m make 6 m, enough for eight strides of 0.7 m; the check below asks for
    // seven to leave room for prints that fall late.
    for (int i = 0; i < 60; ++i) {
        t.w.get_mut<game::protocol::PlayerState>(other)->pos.z += 0.1f;
        t.step(0.016);
    }
    std::size_t theirs = 0;
    for (const Mark& m : t.used())
        if (std::fabs(m.x - 12.0f) < 0.2f) ++theirs;
    EXPECT_GE(theirs, 7u) << "about 6 m walked";
    // In the air (bit 0 clear) or with bit 1 set: none.
    const std::size_t before = t.used().size();
    // Each flag value gets 2 m of movement, more than two strides, so a wrongly accepted state
    // would add prints. The whole test lasts under two seconds, so no earlier print fades and the
    // counts can be compared directly.
    for (const std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{3}}) {
        t.w.get_mut<game::protocol::PlayerState>(other)->flags = flags;
        for (int i = 0; i < 20; ++i) {
            t.w.get_mut<game::protocol::PlayerState>(other)->pos.z += 0.1f;
            t.step(0.016);
        }
    }
    EXPECT_EQ(t.used().size(), before);
}

// A round mark stays full for 20 s, then fades in steps and is gone after 30 s.
void expect_round_mark_fades(Walk& t) {
    // Gives -1 when no mark is left, so a vanished mark cannot be mistaken for step 0. It reads
    // the first used slot and therefore expects the world to hold just the one mark.
    const auto step_of = [&] { return t.used().empty() ? -1 : int(t.used()[0].step); };
    for (int i = 0; i < 199; ++i) t.step(0.1);
    EXPECT_EQ(step_of(), 0) << "full for 20 s";
    // This brings the age to about 25.1 s: 5.1 / 1.25 = 4.08, so step 4. The next 52 frames bring
    // it to about 30.3 s, past the end of the life.
    for (int i = 0; i < 52; ++i) t.step(0.1);
    EXPECT_EQ(step_of(), 4);
    for (int i = 0; i < 52; ++i) t.step(0.1);
    EXPECT_EQ(step_of(), -1) << "gone after 30 s";
}

TEST(BreakMarks, RoundMarksAndSplatsThatFade) {
    Walk t;
    // A sand block on the sand floor, broken: the mirror holds air there already.
    t.w.send(game::mirror::BlockBroken{{4, 10, 6}, 0, blocks::SAND});
    t.step(0.016);
    auto marks = t.used();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].kind, MARK_ROUND);
    EXPECT_EQ(marks[0].ground, (voxel_core::BlockPos{4, 9, 6})) << "on the block below";
    EXPECT_EQ(marks[0].surface, SURFACE_SAND);
    // The angle comes from the position of the broken block alone, so the same block gives the
    // same turn each time.
    EXPECT_FLOAT_EQ(marks[0].angle, break_mark_angle({4, 10, 6}));
    EXPECT_EQ(t.w.get<render::Transform>(t.w.resource<Marks>().entities[0])->scale, glm::vec3(1.0f, 1.0f, 0.1f));
    expect_round_mark_fades(t);
    // The decal entity outlives its mark and is only hidden, so the slot can show another mark
    // later.
    EXPECT_FALSE(t.w.get<visuals::Visibility>(t.w.resource<Marks>().entities[0])->visible);

    // A stone block resting on snow leaves a splat on the snow, for 90 s.
    Walk s(blocks::SNOW);
    s.w.send(game::mirror::BlockBroken{{6, 10, 6}, 0xFFFFFF01U, blocks::STONE});
    s.step(0.016);
    ASSERT_EQ(s.used().size(), 1u);
    EXPECT_EQ(s.used()[0].kind, MARK_SPLAT);
    EXPECT_EQ(s.used()[0].surface, SURFACE_SNOW);
    for (int i = 0; i < 445; ++i) s.step(0.2);  // 89 s: a frame never takes more than 0.25 s
    EXPECT_EQ(s.used().size(), 1u);
    // Six more frames add 1.2 s and carry the mark from about 89 s to about 90.2 s, past its life.
    for (int i = 0; i < 6; ++i) s.step(0.2);
    EXPECT_TRUE(s.used().empty());
    // Stone broken on stone leaves nothing.
    Walk g(blocks::STONE);
    g.w.send(game::mirror::BlockBroken{{6, 10, 6}, 0, blocks::STONE});
    g.step(0.016);
    EXPECT_TRUE(g.used().empty());
}

// The same 30 s after 100 days of frames, where a float sum of 0.1 s steps no longer moves.
TEST(BreakMarks, MarksStillFadeAfterLongUptimes) {
    Walk t;
    // At 8,640,000 s neighbouring float values are a whole second apart, so adding 0.1 would round
    // back to the same number and the mark would never age. The clock is set before the block
    // breaks, so the mark is born at the late time.
    t.w.resource_mut<Marks>().clock = 100.0 * 86400.0;
    t.w.send(game::mirror::BlockBroken{{4, 10, 6}, 0, blocks::SAND});
    t.step(0.016);
    ASSERT_EQ(t.used().size(), 1u);
    expect_round_mark_fades(t);
}

TEST(MarkRing, AMarkGoesWithItsGroundAndAQuietFrameWritesNothing) {
    Walk t;
    t.w.send(game::mirror::BlockBroken{{4, 10, 6}, 0, blocks::STONE});
    t.step(0.016);
    ASSERT_EQ(t.used().size(), 1u);
    t.step(0.016);
    // The slot written in the frame before has been dealt with, and a mark that has not changed
    // its step must not be queued again.
    EXPECT_TRUE(t.w.resource<Marks>().dirty.empty());
    // The ground is dug away: the next chunk event frees the slot.
    t.set({4, 9, 6}, blocks::AIR);
    // The edit above told nobody, so this event is what makes the marks look at their ground
    // again.
    t.w.send(ChunkEvent{ChunkEventKind::Changed, 0, {0, 0, 0}, 0});
    t.step(0.016);
    EXPECT_TRUE(t.used().empty());
    // An unloaded chunk takes its marks with it.
    t.w.send(game::mirror::BlockBroken{{8, 10, 6}, 0, blocks::STONE});
    t.step(0.016);
    ASSERT_EQ(t.used().size(), 1u);
    (void)t.mirror().remove_chunk({0, 0, 0});
    // The chunk is taken out of the mirror before the event goes out, so the ground is already
    // gone when the event is handled.
    t.w.send(ChunkEvent{ChunkEventKind::Unloaded, 0, {0, 0, 0}, 0});
    t.step(0.016);
    EXPECT_TRUE(t.used().empty());
}

TEST(MarkRing, ScatterFillsThePausedRingAndSaysSoOnce) {
    Walk t(blocks::SAND, 40);
    t.w.resource_mut<Marks>().scatter = true;
    // Pausing holds the clock at zero, so marks laid early cannot age while the rest of the ring
    // fills.
    t.w.resource_mut<Marks>().paused = true;
    std::vector<std::string> lines;
    engine::log::set_count_hook([&](engine::log::Level level, std::string_view, std::string_view message) {
        if (level == engine::log::Level::Info && message.starts_with("marks: ")) lines.emplace_back(message);
    });
    // About one sample in twelve lands in the one mirrored chunk.
    for (int i = 0; i < 400; ++i) t.step(0.016);
    // The hook captures a local list by reference, so it has to be removed before that list goes
    // out of scope.
    engine::log::set_count_hook(nullptr);
    EXPECT_EQ(t.used().size(), 40u);
    // The ring stays full for the remaining frames, yet the line is written once and not once a
    // frame.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "marks: ring full (40 marks) around the viewer");
    EXPECT_EQ(t.w.resource<Marks>().clock, 0.0f) << "paused";
}

TEST(MarksPlugin, NoSlotsRegisterNothing) {
    testing::FxApp t;
    t.app.add_plugin(MarksPlugin{0});
    t.step();
    // With no slots the resource is absent rather than empty, so code that reads Marks has to
    // check for it first.
    EXPECT_FALSE(t.w.has_resource<Marks>());
    EXPECT_FALSE(t.w.has_resource<MarkTextures>());
}

}  // namespace
}  // namespace client::fx::fx_marks_test
