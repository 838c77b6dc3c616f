// Clips, players, cross-fades and skinning, case by case.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/world.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/skinning/skinning.hpp"

namespace renderer::animation::animation_test {
namespace {

// Every curve made here moves node 0. The values go in unchecked, so a test can also build a
// malformed curve.
Curve curve(Property p, Interpolation i, std::vector<float> times, std::vector<glm::vec4> values) {
    return {0, p, i, std::move(times), std::move(values)};
}

TEST(Clip, SamplesStepLinearAndCubicKeys) {
    // The sine and cosine of 45 degrees, so (0, 0, h, h) in x, y, z, w order is a quarter turn
    // about z.
    const float h = std::sqrt(0.5f);
    // The first key sits at 1, not 0, so that time 0 falls before it. Time 2 is (2 - 1) / (3 - 1)
    // = 0.5 of the way, which gives (2, 1).
    const Curve linear = curve(Property::Translation, Interpolation::Linear, {1, 3}, {{0, 0, 0, 0}, {4, 2, 0, 0}});
    const Curve step = curve(Property::Translation, Interpolation::Step, {0, 0.5f}, {{0, 0, 0, 0}, {0, 1, 0, 0}});
    // Zero tangents: the smoothstep between the keys.
    const Curve cubic = curve(Property::Translation, Interpolation::CubicSpline, {0, 1},
                              {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}});
    // Tangent 3 at both keys: a straight line x = 3t between 0 and 3.
    const Curve sloped = curve(Property::Translation, Interpolation::CubicSpline, {0, 1},
                               {{3, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0}});
    // From no turn to a quarter turn about z; halfway is 45 degrees, whose quaternion holds the
    // sine and cosine of 22.5 degrees.
    const Curve turn = curve(Property::Rotation, Interpolation::Linear, {0, 1}, {{0, 0, 0, 1}, {0, 0, h, h}});
    struct Case {
        const Curve* c;
        float t;
        glm::vec4 want;
        const char* what;
    };
    const float q = std::sin(glm::radians(22.5f)), qc = std::cos(glm::radians(22.5f));
    // The cubic curve is checked at a quarter as well because its midpoint equals a linear
    // blend's. At 0.25 the smoothstep gives 2 * (0.1875 - 0.03125) = 0.3125, where a linear blend
    // would give 0.5.
    for (const Case k : {Case{&linear, 0.0f, {0, 0, 0, 0}, "held before the first key"},
                         Case{&linear, 2.0f, {2, 1, 0, 0}, "halfway"},
                         Case{&linear, 9.0f, {4, 2, 0, 0}, "held after the last key"},
                         Case{&step, 0.49f, {0, 0, 0, 0}, "step before its key"},
                         Case{&step, 0.5f, {0, 1, 0, 0}, "step at its key"},
                         Case{&cubic, 0.5f, {1, 0, 0, 0}, "cubic halfway"},
                         Case{&cubic, 0.25f, {2 * (3 * 0.0625f - 2 * 0.015625f), 0, 0, 0}, "cubic at a quarter"},
                         Case{&sloped, 0.5f, {1.5f, 0, 0, 0}, "cubic along its tangents"},
                         Case{&turn, 0.5f, {0, 0, q, qc}, "rotation halfway, spherical"},
                         Case{&linear, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}, "a time that is not a number holds the first key"}}) {
        const glm::vec4 got = sample(*k.c, k.t);
        // The tolerance allows for rounding in the trigonometry and the interpolation; exact bits
        // are compared only between two ways of sampling the same curve.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], k.want[i], 1e-5f) << k.what << " [" << i << "]";
    }
}

TEST(Clip, CurvesWhoseKeysAndValuesDisagreeAreNotWellFormed) {
    EXPECT_TRUE(well_formed(curve(Property::Scale, Interpolation::Linear, {0, 1}, {{1, 1, 1, 0}, {2, 2, 2, 0}})));
    // Two keys with one value: a linear curve needs one value per key.
    EXPECT_FALSE(well_formed(curve(Property::Scale, Interpolation::Linear, {0, 1}, {{1, 1, 1, 0}})));
    // A cubic key takes three values (in tangent, value, out tangent), so two keys need six and
    // two are too few.
    EXPECT_FALSE(well_formed(curve(Property::Scale, Interpolation::CubicSpline, {0, 1}, {{1, 1, 1, 0}, {2, 2, 2, 0}})));
    // The counts agree here, but the key times run backwards.
    EXPECT_FALSE(well_formed(curve(Property::Scale, Interpolation::Linear, {1, 0}, {{1, 1, 1, 0}, {2, 2, 2, 0}})));
    // The counts agree at zero, yet a curve needs at least one key to have a value to hold.
    EXPECT_FALSE(well_formed(curve(Property::Scale, Interpolation::Linear, {}, {})));
}

// Played frame after frame, a curve is sampled on from the key it reached last; that must give
// exactly what a search from scratch gives, whichever way and however far the time moves.
TEST(Clip, SamplingOnFromACursorGivesTheBitsOfAFreshSearch) {
    // Normalises the axis first, since angleAxis expects a unit axis and would otherwise not
    // return a unit quaternion.
    const auto axis = [](float angle, glm::vec3 a) { return from_quat(glm::angleAxis(angle, glm::normalize(a))); };
    const glm::vec4 r0 = axis(0.3f, {0, 1, 0});
    // A key on the far side (taken the short way round), two keys so close the step is a straight
    // blend, a wide arc, and a repeated key time.
    const Curve rotation = curve(Property::Rotation, Interpolation::Linear, {0.0f, 0.2f, 0.3f, 0.3f, 0.7f, 1.0f},
                                 {r0, -axis(1.2f, {1, 1, 0}), -axis(1.2000001f, {1, 1, 0}), axis(2.9f, {0, 0, 1}),
                                  axis(-2.5f, {1, 0, 1}), r0});
    // Two keys share time 0.25, so the pair between them has no length. The cursor and the fresh
    // search must settle on the same one of the two values.
    const Curve stepped = curve(Property::Translation, Interpolation::Step, {0.0f, 0.25f, 0.25f, 0.5f, 1.0f},
                                {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}});
    const Curve moved = curve(Property::Translation, Interpolation::Linear, {0.1f, 0.4f, 0.9f}, {{0, 0, 0, 0}, {1, -2, 3, 0}, {-4, 0.5f, 2, 0}});
    const Curve spline = curve(Property::Rotation, Interpolation::CubicSpline, {0.0f, 0.5f, 1.0f},
                               {{0.1f, 0, 0, 0}, r0, {0, 0.2f, 0, 0}, {0, 0, 0.3f, 0}, axis(1.0f, {1, 0, 0}), {0.2f, 0, 0, 0},
                                {0, 0, 0, 0}, r0, {0, 0, 0, 0}});
    // With one key there is no pair to stand on, so the cursor has to cope with a curve that has
    // no intervals.
    const Curve single = curve(Property::Scale, Interpolation::Linear, {0.5f}, {{2, 2, 2, 0}});
    // On in small steps, round again, backwards, jumps, on the keys, outside the keys.
    std::vector<float> times;
    // The odd step size makes the samples fall at varying places between keys: 27 of them, from 0
    // to about 0.965.
    for (float t = 0.0f; t < 1.0f; t += 0.0371f) times.push_back(t);
    // 0.2999999 and 0.3000001 lie just either side of the repeated key of the rotation, and 0.3
    // lies on it. The large jumps between neighbours make the cursor move over several keys at
    // once, in both directions.
    for (const float t : {0.05f, 0.95f, 0.3f, 0.25f, 0.2999999f, 0.3000001f, 0.7f, 0.69f, 0.0f, -1.0f, 1.0f, 7.0f, 0.45f, 0.1f, 0.4f})
        times.push_back(t);
    for (float t = 1.0f; t > 0.0f; t -= 0.0533f) times.push_back(t);
    times.push_back(std::numeric_limits<float>::quiet_NaN());
    // An ordinary time after the one that is not a number shows that the cursor is still usable.
    times.push_back(0.6f);
    // Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0, and lets two
    // results that are not numbers count as equal.
    const auto bits = [](glm::vec4 v) { return std::bit_cast<std::array<std::uint32_t, 4>>(v); };
    for (const auto& [c, what] : {std::pair{&rotation, "linear rotation"}, std::pair{&stepped, "step"}, std::pair{&moved, "linear"},
                                  std::pair{&spline, "cubic rotation"}, std::pair{&single, "one key"}}) {
        const std::vector<Arc> arcs = arcs_of(*c);
        // Only a linear rotation gets arcs, one for each pair of neighbouring keys: six keys give
        // five. The cubic rotation gets none.
        EXPECT_EQ(arcs.size(), c == &rotation ? c->times.size() - 1 : 0u) << what;
        std::uint32_t cursor = 1000;  // a cursor out of range starts from the last pair of keys
        // The cursor is carried from one time to the next, so the order of the times is part of
        // the test. The right-hand call has no cursor and searches afresh.
        for (const float t : times) EXPECT_EQ(bits(sample(*c, t, cursor, arcs)), bits(sample(*c, t))) << what << " at " << t;
    }
    // The straight blend and the short way round were both met.
    const std::vector<Arc> arcs = arcs_of(rotation);
    // Key 1 is stored negated, so its dot product with key 0 is negative and the blend must flip
    // it to go the short way.
    EXPECT_TRUE(arcs[0].flip && !arcs[0].straight);
    // Keys 1 and 2 differ by about a ten-millionth of a radian, too little for a spherical blend
    // to be worth its division by a tiny sine.
    EXPECT_TRUE(arcs[1].straight);
}

TEST(ActiveAnimation, AdvancesBySpeedAndRepeatsOrFinishes) {
    struct Case {
        Repeat repeat;
        float speed, start, dt;
        float want_time;
        bool want_finished;
        // Counts passes over an end: from 0.5 at speed 2 for 1 s the time reaches 2.5, which wraps
        // to 0.5 with two completions. Backwards, 0 - 1.92 * 0.25 = -0.48 wraps to 0.52 with one.
        std::uint32_t want_completions;
        const char* what;
    };
    // One clip of 1 s.
    for (const Case c : {Case{Repeat::Once, 1.0f, 0.0f, 0.4f, 0.4f, false, 0, "once, partway"},
                         Case{Repeat::Once, 1.0f, 0.0f, 1.2f, 1.0f, true, 1, "once, held at its end"},
                         Case{Repeat::Forever, 1.0f, 0.0f, 1.25f, 0.25f, false, 1, "forever wraps"},
                         Case{Repeat::Forever, 2.0f, 0.5f, 1.0f, 0.5f, false, 2, "forever, twice round"},
                         Case{Repeat::Forever, -1.92f, 0.0f, 0.25f, 0.52f, false, 1, "backwards wraps to the end"},
                         Case{Repeat::Once, -1.0f, 0.3f, 0.5f, 0.0f, true, 1, "once backwards ends at its start"},
                         Case{Repeat::Forever, 0.0f, 0.3f, 5.0f, 0.3f, false, 0, "speed 0 stands"}}) {
        ActiveAnimation a;
        a.set_repeat(c.repeat).set_speed(c.speed).seek_to(c.start);
        // The second argument is the clip's length in seconds, the point where the time wraps or
        // is held.
        a.advance(c.dt, 1.0f);
        EXPECT_NEAR(a.seek_time, c.want_time, 1e-5f) << c.what;
        EXPECT_EQ(a.finished, c.want_finished) << c.what;
        EXPECT_EQ(a.completions, c.want_completions) << c.what;
    }
    ActiveAnimation paused;
    // The half second that passes while paused is dropped, not saved up: after resuming, the next
    // half second leads to 0.5 and not to 1.
    paused.pause().advance(0.5f, 1.0f);
    EXPECT_EQ(paused.seek_time, 0.0f);
    paused.resume().advance(0.5f, 1.0f);
    EXPECT_EQ(paused.seek_time, 0.5f);
}

std::shared_ptr<const Clip> translate_clip(const char* name, glm::vec3 to, std::uint32_t node = 0) {
    auto c = std::make_shared<Clip>();
    c->name = name;
    c->duration = 1.0f;
    // Both keys hold the same value, so the clip gives the same pose at any time and a blended
    // result depends on the weights alone.
    c->curves.push_back({node, Property::Translation, Interpolation::Linear, {0, 1}, {glm::vec4(to, 0), glm::vec4(to, 0)}});
    return c;
}

TEST(AnimationPlayer, PlaysSeveralPausesAllAndStops) {
    AnimationGraph g;
    const NodeIndex a = g.add_clip(translate_clip("a", {1, 0, 0}));
    const NodeIndex b = g.add_clip(translate_clip("b", {0, 1, 0}));
    AnimationPlayer p;
    p.play(a).set_repeat(Repeat::Forever);
    // Left at the default repeat, which plays once; the finished check further down relies on
    // that.
    p.play(b);
    p.advance(g, 0.5f);
    EXPECT_FLOAT_EQ(p.animation(a)->seek_time, 0.5f);
    EXPECT_FALSE(p.all_finished());
    p.pause_all();
    p.advance(g, 0.3f);
    // Still 0.5: the 0.3 s passed while everything was paused.
    EXPECT_FLOAT_EQ(p.animation(b)->seek_time, 0.5f);
    p.resume_all();
    // Both clips go from 0.5 to 1.1. The one played once is held at 1 and finishes, while the
    // repeating one wraps to about 0.1.
    p.advance(g, 0.6f);
    EXPECT_TRUE(p.animation(b)->finished);
    EXPECT_FALSE(p.animation(a)->finished);
    // Both weigh 1: the pose is their mean.
    const hierarchy::Transform pose = blend_pose(p, g, 0, {});
    // The finished clip still counts in the blend: (1, 0, 0) and (0, 1, 0) at equal weights give
    // 0.5 on both axes.
    EXPECT_NEAR(pose.translation.x, 0.5f, 1e-6f);
    EXPECT_NEAR(pose.translation.y, 0.5f, 1e-6f);
    EXPECT_EQ(blend_pose(p, g, 7, {{9, 9, 9}}).translation, glm::vec3(9, 9, 9)) << "a node no clip moves keeps its pose";
    p.stop(a);
    // Stopping removes the clip from the player, unlike finishing, which leaves it there with its
    // last pose.
    EXPECT_FALSE(p.is_playing(a));
    p.stop_all();
    EXPECT_TRUE(p.empty());
}

TEST(AnimationTransitions, CrossFadeHandsTheWeightOverAndStopsTheOldClip) {
    AnimationGraph g;
    // Walk puts x at 2 and run at 0, so with weights that sum to 1 the blended x is twice the
    // weight of walk.
    const NodeIndex walk = g.add_clip(translate_clip("walk", {2, 0, 0}));
    const NodeIndex run = g.add_clip(translate_clip("run", {0, 0, 0}));
    AnimationPlayer p;
    AnimationTransitions t;
    t.play(p, walk, 0.2f).set_repeat(Repeat::Forever);
    EXPECT_FLOAT_EQ(p.animation(walk)->weight, 1.0f) << "the first clip starts at full weight";
    // Starts the fade: walk goes from 1 to 0 and run from 0 to 1 over 0.2 s.
    t.play(p, run, 0.2f).set_repeat(Repeat::Forever);
    EXPECT_EQ(t.main(), run);
    struct Step {
        float dt, walk_weight, run_weight, x;
    };
    // The steps add up to the fade's length: 0.1 of 0.2 s is half, 0.15 s is three quarters, and
    // 0.2 s ends it. A walk weight of -1 marks the step at which walk must be gone from the
    // player.
    for (const Step s : {Step{0.1f, 0.5f, 0.5f, 1.0f}, Step{0.05f, 0.25f, 0.75f, 0.5f}, Step{0.05f, -1.0f, 1.0f, 0.0f}}) {
        // Moves only the weights on; the clips' own times stay put, which does not matter as their
        // poses are constant.
        t.advance(p, s.dt);
        if (s.walk_weight < 0.0f) {
            EXPECT_FALSE(p.is_playing(walk)) << "faded out and stopped";
        } else {
            EXPECT_NEAR(p.animation(walk)->weight, s.walk_weight, 1e-5f);
        }
        EXPECT_NEAR(p.animation(run)->weight, s.run_weight, 1e-5f);
        EXPECT_NEAR(blend_pose(p, g, 0, {}).translation.x, s.x, 1e-5f);
    }
    // Going back to the clip that plays changes nothing.
    t.play(p, run, 0.2f);
    // A restarted fade would have set the weight of run back towards 0.
    EXPECT_FLOAT_EQ(p.animation(run)->weight, 1.0f);
}

// The per-frame pass writes exactly the pose blend_pose gives (one clip or several), and leaves a
// node that no playing clip moves as it was.
TEST(AnimationTargets, ThePassWritesTheBlendedPoseOfEachMovedNode) {
    auto clip = std::make_shared<Clip>();
    clip->name = "sway";
    clip->duration = 1.0f;
    const glm::vec4 q0 = from_quat(glm::angleAxis(0.3f, glm::vec3(0, 1, 0)));
    const glm::vec4 q1 = from_quat(glm::angleAxis(-1.1f, glm::normalize(glm::vec3(1, 1, 0))));
    // The curves of nodes 0 and 2 are deliberately interleaved, so the pass has to collect a
    // node's curves from all over the list. Node 1 has none.
    clip->curves = {
        {2, Property::Rotation, Interpolation::Linear, {0.0f, 0.4f, 1.0f}, {q0, q1, q0}},
        {0, Property::Translation, Interpolation::Linear, {0.0f, 1.0f}, {{0, 0, 0, 0}, {3, 1, -2, 0}}},
        {2, Property::Translation, Interpolation::Step, {0.0f, 0.5f}, {{1, 2, 3, 0}, {4, 5, 6, 0}}},
        {0, Property::Scale, Interpolation::Linear, {0.0f, 1.0f}, {{1, 1, 1, 0}, {2, 0.5f, 1, 0}}},
    };
    auto graph = std::make_shared<AnimationGraph>();
    const NodeIndex sway = graph->add_clip(clip);
    // Moves node 0 only, so on the second player just that node's translation is a true blend of
    // two clips.
    const NodeIndex other = graph->add_clip(translate_clip("other", {0, 7, 0}));
    engine::World w;
    // One player runs one clip; the other blends two at different weights.
    const engine::Entity one = w.spawn(AnimationPlayer{}, AnimationGraphRef{graph});
    const engine::Entity two = w.spawn(AnimationPlayer{}, AnimationGraphRef{graph});
    // 0.55 is past the rotation key at 0.4 and the step at 0.5, so node 2 is sampled in the last
    // interval of both curves.
    w.get_mut<AnimationPlayer>(one)->play(sway).seek_to(0.55f);
    w.get_mut<AnimationPlayer>(two)->play(sway).seek_to(0.2f);
    // The weights are 1 and 0.3, so a plain mean of the two clips would give a wrong translation.
    w.get_mut<AnimationPlayer>(two)->play(other).seek_to(0.5f).weight = 0.3f;
    // Differs from what the clips give in each part, so a part left alone can be told from one
    // that was written.
    const hierarchy::Transform rest{{9, 9, 9}, glm::angleAxis(0.7f, glm::vec3(0, 0, 1)), {2, 2, 2}};
    struct Target {
        engine::Entity player;
        std::uint32_t node;
        engine::Entity e = engine::Entity::none();
    };
    // Filled by player and then by node, so entries 1 and 2 are nodes 1 and 2 of the first player;
    // the checks below use these positions. Node 40 lies beyond every node the clips name.
    std::vector<Target> targets;
    for (const engine::Entity p : {one, two})
        for (const std::uint32_t node : {0u, 1u, 2u, 40u}) targets.push_back({p, node});
    for (Target& t : targets) t.e = w.spawn(AnimationTarget{t.player, t.node}, rest);
    animate_targets(w);
    for (const Target& t : targets) {
        // Blended over the rest pose, so parts that no curve moves, such as the scale of node 2,
        // are expected to keep their rest value.
        const hierarchy::Transform want = blend_pose(*w.get<AnimationPlayer>(t.player), *graph, t.node, rest);
        // Exact equality: the pass must give the same floats as blend_pose, not just close ones.
        EXPECT_EQ(*w.get<hierarchy::Transform>(t.e), want) << "player " << (t.player == one ? 1 : 2) << ", node " << t.node;
    }
    EXPECT_EQ(*w.get<hierarchy::Transform>(targets[1].e), rest) << "a node the clip does not move";
    EXPECT_FALSE(*w.get<hierarchy::Transform>(targets[2].e) == rest) << "the rotated node moved";
    // A later frame writes again where the pose moved.
    w.get_mut<AnimationPlayer>(one)->animation_mut(sway)->seek_to(0.9f);
    animate_targets(w);
    EXPECT_EQ(*w.get<hierarchy::Transform>(targets[2].e), blend_pose(*w.get<AnimationPlayer>(one), *graph, 2, rest));
    // Frames that go on, jump back and run past the end: each gives what blend_pose gives.
    for (const float at : {0.95f, 0.1f, 0.45f, 0.4f, 1.5f, 0.0f}) {
        w.get_mut<AnimationPlayer>(one)->animation_mut(sway)->seek_to(at);
        // Runs the second player the opposite way. At 1.5 it is sent to -0.5, so one player is
        // past the clip's end while the other is before its start.
        w.get_mut<AnimationPlayer>(two)->animation_mut(sway)->seek_to(1.0f - at);
        animate_targets(w);
        for (const Target& t : targets) {
            // The base is the target's present transform, not the rest pose. That is sound because
            // moved parts are replaced outright and the others already hold what they should keep.
            const hierarchy::Transform want = blend_pose(*w.get<AnimationPlayer>(t.player), *graph, t.node, *w.get<hierarchy::Transform>(t.e));
            EXPECT_EQ(*w.get<hierarchy::Transform>(t.e), want) << "at " << at << ", player " << (t.player == one ? 1 : 2) << ", node " << t.node;
        }
    }
}

TEST(Skinning, JointsMoveTheirVerticesByWeight) {
    // Two joints: "lower" at the origin turned a quarter about z, "upper" 1 m above it.
    const glm::mat4 lower = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    // Given in the space of the lower joint, so the turn carries it along: the upper joint ends up
    // at (-1, 0, 0) relative to the mesh.
    const glm::mat4 upper = lower * glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0));
    // Each one undoes the joint's place in the unposed mesh: the lower joint stood at the origin,
    // the upper at y = 1.
    const std::vector<glm::mat4> ibm = {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), glm::vec3(0, -1, 0))};
    // The mesh stands 5 m along x, yet no expected position contains that 5, since joint_matrices
    // takes the mesh's own transform out again.
    const glm::mat4 mesh = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0));
    const std::vector<glm::mat4> globals = {mesh * lower, mesh * upper};
    const auto m = skinning::joint_matrices(mesh, globals, ibm);
    struct Case {
        glm::vec3 at;
        glm::vec4 joints, weights;
        glm::vec3 want;
    };
    // The upper joint only follows the lower, so both matrices come out as the same quarter turn,
    // (x, y) to (-y, x): (0.1, 1.5) goes to (-1.5, 0.1), and two half weights act as one whole. In
    // the last case all weights are 0, which sums to a zero matrix and gives the origin.
    for (const Case c : {Case{{0, 0.5f, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {-0.5f, 0, 0}},
                         Case{{0, 1.5f, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {-1.5f, 0, 0}},
                         Case{{0.1f, 1.5f, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {-1.5f, 0.1f, 0}},
                         Case{{0, 1.0f, 0}, {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {-1.0f, 0, 0}},
                         Case{{1, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}}}) {
        const glm::vec3 got = skinning::skin_position(c.at, c.joints, c.weights, m);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5f) << c.at.x << "," << c.at.y << " [" << i << "]";
    }
    EXPECT_EQ(skinning::joint_buffer_point(), 0u) << "the only storage input of the lit shader takes the first free point";
}

}  // namespace
}  // namespace renderer::animation::animation_test
