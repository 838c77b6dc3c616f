// Creature drawing: clip selection, pose sampling, the ground lift and the herd phase.
#include <gtest/gtest.h>

#include <cmath>

#include "client/creatures/creatures.hpp"
#include "client/render/draw.hpp"
#include "engine/world.hpp"
#include "renderer/bounds.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/shapes.hpp"

namespace client::creatures::creatures_draw_test {
namespace {

using game::protocol::creature::CreaturePoseHistory;
using game::protocol::creature::pack_creature_pose;
using Kind = AnimCommand::Kind;

// A shown creature 10 blocks away, with frames of 0.1 s. The clip rate is speed divided by the
// reference speed, and both references are negative, so moving creatures get negative rates: 1.0 /
// -0.52 is about -1.92.
AnimInputs moving(std::uint8_t act, float speed) {
    AnimInputs in;
    in.act = act;
    in.speed = speed;
    in.walk_ref = -0.52f;
    in.run_ref = -3.54f;
    in.distance = 10.0f;
    in.dt = 0.1f;
    in.shown = true;
    in.near = true;
    return in;
}

TEST(CreatureClips, SlotAndRateFollowActAndSpeed) {
    struct Case {
        std::uint8_t act;
        float speed;
        std::uint8_t slot;
        float rate;
        const char* what;
    };
    // Speed picks the slot for act 0: up to and including 0.15 stands, 1.0 still walks and 3.0
    // runs. Eating has a higher limit before it turns into a walk, somewhere between 0.2 and 0.4.
    // Clips played in place keep a rate of 1.
    for (const Case c : {Case{0, 0.15f, 0, 1.0f, "0.15 stands"}, Case{0, 0.151f, 1, 0.151f / -0.52f, "0.151 walks"},
                         Case{0, 1.0f, 1, 1.0f / -0.52f, "a deer at 1 block/s walks at -1.92"},
                         Case{0, 3.0f, 2, 3.0f / -3.54f, "a run in its band"},
                         Case{0, 0.5f, 1, 0.5f / -0.52f, "a walk in its band"},
                         Case{1, 0.2f, 3, 1.0f, "eating nearly still grazes"}, Case{1, 0.4f, 1, 0.4f / -0.52f, "eating on the move walks"},
                         Case{2, 0.0f, 7, 1.0f, "rest"}, Case{3, 0.0f, 8, 1.0f, "sleep"}, Case{4, 0.0f, 0, 1.0f, "alert"},
                         Case{5, 0.0f, 4, 1.0f, "watch"}, Case{6, 0.0f, 5, 1.0f, "sniff"}, Case{9, 0.0f, 0, 1.0f, "acts above 7 are none"},
                         Case{7, 0.0f, 6, 1.0f, "pounce"}}) {
        // A fresh state for each case: with no clip playing yet the command is Start, where a
        // reused state could answer with a cross-fade or nothing.
        CreatureAnimState s;
        const AnimCommand cmd = select_clip(s, moving(c.act, c.speed));
        EXPECT_EQ(s.slot, c.slot) << c.what;
        EXPECT_NEAR(s.rate, c.rate, 1e-5f) << c.what;
        EXPECT_EQ(cmd.kind, Kind::Start) << c.what;
    }
}

TEST(CreatureClips, CrossFadesLastLongerAroundRestAndHiddenCreaturesStopOnce) {
    struct Step {
        std::uint8_t act;
        float speed;
        bool shown;
        Kind want;
        float fade;
        const char* what;
    };
    // One state runs through all the steps, so their order matters: each expected command depends
    // on the clip the step before left playing.
    CreatureAnimState s;
    for (const Step st : {Step{0, 0.0f, true, Kind::Start, 0.0f, "first idle starts at once"},
                          Step{0, 0.5f, true, Kind::CrossFade, 0.25f, "idle to walk: 0.25 s"},
                          Step{2, 0.0f, true, Kind::CrossFade, 0.8f, "walk to rest: 0.8 s"},
                          Step{0, 0.0f, true, Kind::CrossFade, 0.8f, "rest to idle: 0.8 s"},
                          Step{0, 0.0f, true, Kind::None, 0.0f, "staying idle"}, Step{0, 0.0f, false, Kind::Stop, 0.0f, "hidden: one stop"},
                          Step{0, 0.0f, false, Kind::None, 0.0f, "then nothing"}}) {
        AnimInputs in = moving(st.act, st.speed);
        in.shown = st.shown;
        const AnimCommand c = select_clip(s, in);
        EXPECT_EQ(c.kind, st.want) << st.what;
        // The fade is compared for cross-fades only; the 0.0 in the other rows is a filler.
        if (st.want == Kind::CrossFade) {
            EXPECT_FLOAT_EQ(c.fade, st.fade) << st.what;
        }
    }
}

TEST(CreatureClips, APounceRunsItsClipOnceThenIdles) {
    CreatureAnimState s;
    AnimInputs in = moving(7, 0.0f);
    // At 0.3 s a frame the clip fills 1.2 / 0.3 = 4 frames. The act stays 7 for all seven calls,
    // so pounce_done is what keeps the pounce from starting again.
    in.pounce_duration = 1.2f;
    in.dt = 0.3f;
    std::vector<std::uint8_t> slots;
    for (int i = 0; i < 7; ++i) {
        select_clip(s, in);
        slots.push_back(s.slot);
    }
    // Base times 0, 0.3, 0.6 and 0.9 pounce; the frame whose base time reaches 1.2 idles, and stays idle.
    EXPECT_EQ(slots, (std::vector<std::uint8_t>{6, 6, 6, 6, 0, 0, 0}));
    EXPECT_TRUE(s.pounce_done);
    select_clip(s, moving(0, 0.0f));
    EXPECT_FALSE(s.pounce_done) << "a new act clears the pounce";
}

TEST(CreatureClips, FarStillCreaturesFreezeAfterTheirWindow) {
    CreatureAnimState s;
    AnimInputs in = moving(4, 0.0f);
    // Far enough for the freeze to apply, against the 10 blocks that moving sets. The time spent
    // still must exceed 2 s: the fourth frame reaches exactly 2.0 and does not stop the clip, the
    // fifth reaches 2.5 and does.
    in.distance = 30.0f;
    in.dt = 0.5f;
    std::vector<Kind> kinds;
    for (int i = 0; i < 7; ++i) kinds.push_back(select_clip(s, in).kind);
    // still passes 2 s on the fifth frame (0.5 each): one stop, then nothing.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Start, Kind::None, Kind::None, Kind::None, Kind::Stop, Kind::None, Kind::None}));
}

TEST(CreatureClips, HerdMembersStartAtDifferentPhases) {
    // Neighbouring ids with the same upper half, so the phase has to be spread from the low bits
    // alone. It stays below 1 because a full turn is the same phase as 0.
    const float a = herd_phase((std::uint64_t{1} << 32) | 7), b = herd_phase((std::uint64_t{1} << 32) | 8);
    EXPECT_NE(a, b);
    for (const float p : {a, b}) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LT(p, 1.0f);
    }
    EXPECT_EQ(herd_phase(0), 0.0f);
}

// Records the samples in the order given. The poses go through the packed form first, so the tests
// compare positions within a tolerance instead of exactly.
CreaturePoseHistory history(std::initializer_list<std::tuple<std::uint32_t, glm::vec3, float>> samples) {
    CreaturePoseHistory h;
    for (const auto& [tick, p, yaw] : samples) h.record(tick, pack_creature_pose(p.x, p.y, p.z, yaw, true));
    return h;
}

TEST(CreaturePoses, InterpolateAlongTheShortArcAndNotAcrossJumps) {
    const auto h = history({{100, {0, 64, 0}, 3.0f}, {108, {2, 64, 0}, -3.0f}, {116, {20, 64, 0}, -3.0f}});
    EXPECT_FALSE(sample_creature_pose(CreaturePoseHistory{}, 0.0));
    const auto first = sample_creature_pose(h, 50.0);
    // A time before the oldest sample holds that sample, with a gap of 0 because no pair encloses
    // it.
    EXPECT_NEAR(first->position.x, 0.0f, 1e-3f);
    EXPECT_EQ(first->gap, 0.0f);
    const auto mid = sample_creature_pose(h, 104.0);
    // Tick 104 is halfway from 100 to 108, so x lies halfway from 0 to 2. The gap is the spacing
    // of the two samples in seconds: 8 ticks give 0.25, and the 4-tick spacing of the next test
    // gives 0.125.
    EXPECT_NEAR(mid->position.x, 1.0f, 0.05f);
    EXPECT_NEAR(mid->gap, 0.25f, 1e-6f);
    // From 3.0 to −3.0 the short way passes π: halfway lies at about ±π, wrapped into [−π, π).
    EXPECT_NEAR(std::abs(mid->yaw), 3.14159f, 0.05f);
    EXPECT_LT(mid->yaw, 3.14159265f);
    const auto jump = sample_creature_pose(h, 112.0);
    // Halfway from 2 to 20 would be 11; across a jump the older sample is held instead.
    EXPECT_NEAR(jump->position.x, 2.0f, 0.05f) << "18 blocks in one step are not interpolated";
    // Infinity asks for the newest sample. The gap is then that of the last pair.
    const auto newest = sample_creature_pose(h, std::numeric_limits<double>::infinity());
    EXPECT_NEAR(newest->position.x, 20.0f, 0.05f);
    EXPECT_NEAR(newest->gap, 0.25f, 1e-6f);
}

// Samples stamped either side of the server's 32-bit tick wrap stay in order, whether the clock
// estimate reads just before 2^32, just after 0, or still past 2^32 before its next observation.
TEST(CreaturePoses, SamplesAcrossTheTickWrapInterpolateInOrder) {
    // The ticks are 2^32 - 8, 2^32 - 4, 0 and 4, evenly 4 apart across the wrap. Compared as plain
    // numbers, 0 and 4 would count as the oldest.
    const auto h = history({{0xFFFFFFF8u, {0, 64, 0}, 0.0f}, {0xFFFFFFFCu, {1, 64, 0}, 0.0f}, {0u, {2, 64, 0}, 0.0f}, {4u, {3, 64, 0}, 0.0f}});
    struct Case {
        double t;
        float x, gap;
    };
    // Time 4294967290 is 2 of 4 ticks past the first sample, giving x 0.5. Time 1 is a quarter
    // past the third, giving 2.25, and 2^32 + 3 is read as tick 3, giving 2.75. Time 40 lies past
    // the newest sample and holds it at 3.
    for (const Case c : {Case{4294967280.0, 0.0f, 0.0f}, Case{4294967290.0, 0.5f, 0.125f}, Case{4294967294.0, 1.5f, 0.125f},
                         Case{1.0, 2.25f, 0.125f}, Case{4294967296.0 + 3.0, 2.75f, 0.125f}, Case{40.0, 3.0f, 0.125f}}) {
        const auto s = sample_creature_pose(h, c.t);
        ASSERT_TRUE(s) << c.t;
        EXPECT_NEAR(s->position.x, c.x, 0.01f) << c.t;
        EXPECT_FLOAT_EQ(s->gap, c.gap) << c.t;
    }
}

TEST(CreaturePoses, TheLiftStandsADeerOnTheHighestBlockUnderItsCorners) {
    const CreatureSpecies& deer = species_table()[0];
    // A step: columns with x >= 10 are solid up to y 64 (top 65), the rest up to 63 (top 64).
    const auto solid = [](int x, int y, int) { return y <= (x >= 10 ? 64 : 63); };
    struct Case {
        glm::vec3 at;
        float lift;
    };
    // At x 9.5 no corner reaches the step at 10, but at 9.8 one does, and the lift is 65 - 64 = 1.
    // Feet at 64.2 on the step need 65 - 64.2 = 0.8. A body above the ground is not pulled down,
    // and one 4 blocks below it is lifted by 1 only.
    for (const Case c : {Case{{9.5f, 64.0f, 0.5f}, 0.0f}, Case{{9.8f, 64.0f, 0.5f}, 1.0f}, Case{{9.5f, 64.6f, 0.5f}, 0.0f},
                         Case{{12.0f, 64.2f, 0.5f}, 0.8f}, Case{{5.0f, 66.5f, 0.5f}, 0.0f}, Case{{5.0f, 60.0f, 0.5f}, 1.0f}}) {
        EXPECT_NEAR(ground_lift(c.at, deer, solid), c.lift, 1e-5f) << c.at.x << "," << c.at.y;
    }
}


// A ready scene: its mesh parts' boxes grow by the body's height (1.6 for a deer, 0.55 for a fox)
// and are frozen; a part without a box of its own takes its mesh's; an empty leaf goes, a node
// with children stays.
TEST(CreatureModelReady, PartsGetGrownFrozenBoxesAndEmptyLeavesGo) {
    struct Case {
        std::size_t species;
        float grow;
    };
    for (const Case& c : {Case{0, 1.6f}, Case{1, 0.55f}}) {
        engine::World w;
        renderer::RenderAssets assets;
        w.insert_resource(render::MeshAssets{&assets});
        const renderer::MeshId cube = assets.add_mesh(renderer::cube_mesh(0.25f));
        const engine::Entity model = w.spawn(CreatureModel{c.species, 0});
        // This box differs from the cube's in centre and size, so the checks show that a part's
        // own box wins over its mesh's.
        const engine::Entity boxed = w.spawn(renderer::hierarchy::MeshDraw{cube, {}}, render::Bounds{{1.0f, 2.0f, 3.0f}, {0.5f, 0.25f, 1.0f}});
        const engine::Entity bare = w.spawn(renderer::hierarchy::MeshDraw{cube, {}});
        const engine::Entity group = w.spawn(renderer::hierarchy::Name{"group"});
        const engine::Entity leaf = w.spawn(renderer::hierarchy::Name{"marker"});
        w.set_parent(boxed, model);
        w.set_parent(group, model);
        // Nested one level deeper than the other part, so the walk must go beyond the model's
        // direct children. It is also what keeps group from being an empty leaf.
        w.set_parent(bare, group);
        w.set_parent(leaf, model);
        // The results are read straight after this call, with no apply_commands between, so the
        // changes must already be in the world when it returns.
        on_creature_model_ready(w, model);

        const auto* a = w.get<render::Bounds>(boxed);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->center, glm::vec3(1.0f, 2.0f, 3.0f)) << c.species;
        // The full body height is added to the half extent on each axis, and the centre stays. For
        // the deer x becomes 0.5 + 1.6 = 2.1.
        EXPECT_EQ(a->half_extents, glm::vec3(0.5f, 0.25f, 1.0f) + c.grow) << c.species;
        EXPECT_TRUE(w.has<renderer::FrozenBounds>(boxed));
        const auto* b = w.get<render::Bounds>(bare);
        ASSERT_NE(b, nullptr) << "the mesh's own box";
        EXPECT_EQ(b->center, glm::vec3(0.0f));
        // For the fox the cube's 0.25 becomes 0.25 + 0.55 = 0.8 on each axis.
        EXPECT_EQ(b->half_extents, glm::vec3(0.25f + c.grow)) << c.species;
        EXPECT_TRUE(w.has<renderer::FrozenBounds>(bare));
        EXPECT_FALSE(w.has<renderer::FrozenBounds>(group));
        EXPECT_FALSE(w.is_alive(leaf)) << "an empty leaf";
        EXPECT_TRUE(w.is_alive(group)) << "a node with children";
        const auto* parts = w.get<CreatureParts>(model);
        ASSERT_NE(parts, nullptr);
        // Only the two nodes that draw a mesh count as parts; group stays alive but is not listed.
        EXPECT_EQ(parts->parts.size(), 2u);
    }
}

}  // namespace
}  // namespace client::creatures::creatures_draw_test
