// The glider's deploy progress and its flight attitude, case by case.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "client/glider/glider.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/query.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "game/client_net/prediction.hpp"

namespace client::glider::glider_model_test {
namespace {

// Drives the glider's model functions with hand-made inputs and compares the results with numbers
// worked out beforehand. The deploy progress and clip time are checked as plain values, while the
// attitude tests pass one FlightAttitude through successive update_attitude calls, so the order
// and number of those calls decide the result. The local glider is tested first as a pure function
// of its place, then through a world whose resources supply the same inputs.
TEST(GliderDeploy, ProgressRunsAUnitASecondAndAFlipContinuesFromIt) {
    float p = 0.0f;
    for (int i = 0; i < 10; ++i) p = step_progress(p, true, 0.1f);
    EXPECT_NEAR(p, 1.0f, 1e-5f) << "one second opens it";
    EXPECT_NEAR(clip_time(p, true), 1.0f, 1e-5f) << "held at the end of Deploy";
    p = 0.4f;
    EXPECT_NEAR(clip_time(p, false), 0.6f, 1e-6f) << "folding at 0.4 holds Fold at 0.6";
    p = step_progress(p, false, 0.1f);
    EXPECT_NEAR(p, 0.3f, 1e-6f);
    // A frame of zero or negative length must leave the progress exactly as it was, so the
    // comparison is exact.
    for (const float dt : {0.0f, -0.5f}) EXPECT_EQ(step_progress(0.3f, true, dt), 0.3f) << dt;
    // Both ends clamp: 0.95 + 0.2 would be 1.15 and gives exactly 1, and 0.05 - 0.2 on the next
    // line gives exactly 0.
    EXPECT_EQ(step_progress(0.95f, true, 0.2f), 1.0f);
    EXPECT_EQ(step_progress(0.05f, false, 0.2f), 0.0f);
}

// Leaves sample.position at its default, so frames made here show no movement between them. A test
// that wants a jump sets the position itself.
AttitudeInput flying(glm::vec3 vel, float dt = 0.05f) {
    AttitudeInput in;
    in.sample.velocity = vel;
    in.dt = dt;
    in.open = true;
    in.progress = 1.0f;
    return in;
}

// The target pitch from straight flight: run many frames so the smoothing settles.
float settled_pitch(glm::vec3 vel) {
    FlightAttitude a;
    // 400 frames of 0.05 s make 20 s, over a hundred time constants of 0.18 s, so what remains of
    // the smoothing is far below the test's tolerance.
    for (int i = 0; i < 400; ++i) update_attitude(a, flying(vel), glm::vec3(1.0f));
    return a.pitch;
}

TEST(GliderAttitude, PitchFollowsSpeedAndSinkWithinItsLimits) {
    struct Case {
        glm::vec3 vel;
        float degrees;
    };
    // At 14 m/s a sink of 5 m/s pitches the glider by -2 degrees, while a sink of 3 m/s leaves it
    // level. The last case also flies along z, so a speed read from x alone would fail it.
    for (const Case c : {Case{{14, 0, 0}, 0.0f}, Case{{4, 0, 0}, 5.0f}, Case{{24, 0, 0}, -6.0f}, Case{{14, -5, 0}, -2.0f},
                         Case{{0, -3, 14}, 0.0f}}) {
        EXPECT_NEAR(settled_pitch(c.vel), c.degrees * 0.01745329f, 1e-4f) << c.vel.x << "," << c.vel.y;
    }
}

TEST(GliderAttitude, SmoothsOverItsTimeConstantAndResetsOnJumpsAndLongFrames) {
    FlightAttitude a;
    // One time constant from rest covers 1 - 1/e of the way to 5 degrees: 0.0873 * 0.632 is about
    // 0.0552 rad.
    update_attitude(a, flying({4, 0, 0}, 0.18f), glm::vec3(1.0f));
    EXPECT_NEAR(a.pitch, 0.08726646f * (1.0f - std::exp(-1.0f)), 1e-5f) << "dt 0.18 s covers 63 %";
    AttitudeInput jump = flying({4, 0, 0});
    jump.sample.position = {5, 0, 0};
    update_attitude(a, jump, glm::vec3(1.0f));
    EXPECT_EQ(a.pitch, 0.0f) << "a jump of more than 4 m";
    // The position stays at x = 5, so the distance to the last frame is zero and smoothing starts
    // again from 0. The pitch has to leave zero here, or the next reset would prove nothing.
    AttitudeInput still_there = flying({4, 0, 0});
    still_there.sample.position = {5, 0, 0};
    update_attitude(a, still_there, glm::vec3(1.0f));
    EXPECT_GT(a.pitch, 0.0f);
    AttitudeInput slow = flying({4, 0, 0}, 0.26f);
    // Keeping the place rules out a jump, which leaves the frame length of 0.26 s as the cause of
    // the reset.
    slow.sample.position = {5, 0, 0};
    update_attitude(a, slow, glm::vec3(1.0f));
    EXPECT_EQ(a.pitch, 0.0f) << "a frame longer than 0.25 s";
    AttitudeInput nan = flying({NAN, 0, 0});
    update_attitude(a, nan, glm::vec3(1.0f));
    EXPECT_EQ(a.roll, 0.0f);
}

TEST(GliderAttitude, ATightTurnBanksToTheLimit) {
    FlightAttitude a;
    // A steady circle at 14 m/s whose lateral acceleration is 6 m/s² (over 32 · tan 10°).
    const float turn = 6.0f / 14.0f * 0.05f;
    float heading = 0.0f;
    // The heading advances 6 / 14 * 0.05, about 0.0214 rad a frame, so 5 s turn it by about 2.1
    // rad. Speed and position stay constant, and the bank can come only from the turning velocity.
    for (int i = 0; i < 100; ++i) {
        AttitudeInput in = flying({14.0f * std::cos(heading), 0, 14.0f * std::sin(heading)});
        update_attitude(a, in, glm::vec3(1.0f));
        heading += turn;
    }
    // The limit is 10 degrees, 0.1745 rad. The absolute value leaves the side of the bank open.
    EXPECT_NEAR(std::abs(a.roll), 0.1745329f, 1e-3f);
}

TEST(GliderAttitude, HeadingBlendsWithTheDeployAlongTheShortArc) {
    const auto yaw_of = [](const renderer::hierarchy::Transform& t) {
        // The model's own forward (+z) after the rotation, less the half turn.
        const glm::vec3 f = t.rotation * glm::inverse(HALF_TURN) * glm::vec3(0, 0, 1);
        // Measured from +z towards +x: a forward of +z gives 0 and one of +x gives a quarter turn.
        return std::atan2(f.x, f.z);
    };
    struct Case {
        float body, heading, progress, want;
        const char* what;
    };
    // From 3 to -3 the short arc is 2π - 6 = 0.2832 rad, and half of it added to 3 gives π. A
    // plain average would give 0, the opposite direction.
    for (const Case c : {Case{0.0f, 1.0f, 0.5f, 0.5f, "half deployed faces half way"},
                         Case{3.0f, -3.0f, 0.5f, 3.0f + 0.1415927f, "across ±π the short way"},
                         Case{0.5f, 2.0f, 0.0f, 0.5f, "folded faces the body"}}) {
        FlightAttitude a;
        AttitudeInput in = flying({14, 0, 0});
        in.body_yaw = c.body;
        in.glider_heading = c.heading;
        in.progress = c.progress;
        const auto t = update_attitude(a, in, glm::vec3(1.0f));
        // The difference is wrapped before comparing, since atan2 may report the heading π as -π,
        // a full turn away from the wanted value.
        EXPECT_NEAR(wrap_angle(yaw_of(t) - c.want), 0.0f, 1e-4f) << c.what;
        // With the sample at its default position, x and z hold just the model's own offset, whose
        // length must stay 0.18 m whatever the yaw.
        EXPECT_NEAR(glm::length(glm::vec2(t.translation.x, t.translation.z)), 0.18f, 1e-5f) << c.what;
    }
    // Folded: no bank or pitch shows, whatever is stored.
    FlightAttitude a;
    a.roll = 0.1f;
    a.pitch = 0.05f;
    AttitudeInput in = flying({14, 0, 0});
    in.open = false;
    in.progress = 0.0f;
    const auto t = update_attitude(a, in, glm::vec3(1.0f));
    // A quaternion and its negative are the same rotation, hence the absolute value. The stored
    // roll of 0.1 rad alone would lower the product to cos(0.05), about 0.9988, well outside the
    // tolerance.
    EXPECT_NEAR(std::abs(glm::dot(t.rotation, HALF_TURN)), 1.0f, 1e-6f);
}

TEST(LocalGlider, HangsBelowTheEyeOrAtTheFeetWhileTheFreeCameraRoams) {
    constexpr float QUARTER = 1.5707964f;
    struct Case {
        const char* what;
        LocalGliderPlace place;
        glm::vec3 want;
    };
    const glm::vec3 eye{10.0f, 65.62f, 20.0f}, far_eye{40.0f, 90.0f, -8.0f};
    // In the free camera cases the height is 1.40 m above the blended position: half-way between
    // these two it is 63.5 + 1.4 = 64.9. That equals an eye 1.62 m up less the 0.22 m.
    const glm::vec3 before{0.0f, 64.0f, 0.0f}, after{1.0f, 63.0f, 2.0f};
    for (const Case& c : {
             Case{"first person, yaw 0: 0.22 m below the eye, 0.18 m along +z", {eye, false, before, after, 0.5f, 0.0f}, {10.0f, 65.4f, 20.18f}},
             Case{"first person, a quarter turn: 0.18 m along +x", {eye, false, before, after, 0.5f, QUARTER}, {10.18f, 65.4f, 20.0f}},
             Case{"free camera half-way between the steps", {far_eye, true, before, after, 0.5f, 0.0f}, {0.5f, 64.9f, 1.18f}},
             Case{"free camera at the previous step", {far_eye, true, before, after, 0.0f, 0.0f}, {0.0f, 65.4f, 0.18f}},
             Case{"free camera at the current step, turned", {far_eye, true, before, after, 1.0f, -QUARTER}, {0.82f, 64.4f, 2.0f}},
         }) {
        const auto t = local_glider_transform(c.place);
        EXPECT_NEAR(t.translation.x, c.want.x, 1e-5f) << c.what;
        EXPECT_NEAR(t.translation.y, c.want.y, 1e-5f) << c.what;
        EXPECT_NEAR(t.translation.z, c.want.z, 1e-5f) << c.what;
        // glm::quat takes w first, so this is a turn by the yaw about the y axis. In the product
        // below, the half turn on the right acts on the model before the yaw does.
        const glm::quat turn(std::cos(c.place.yaw / 2.0f), 0.0f, std::sin(c.place.yaw / 2.0f), 0.0f);
        EXPECT_NEAR(std::abs(glm::dot(t.rotation, turn * HALF_TURN)), 1.0f, 1e-6f) << c.what;
        EXPECT_EQ(t.scale, glm::vec3(1.0f)) << c.what;
    }
}

// The system reads the overlay list: opening the free camera moves the glider from the roaming
// eye to the player, closing it brings the glider back.
TEST(LocalGlider, TheFreeCameraOverlayPinsItToThePlayer) {
    engine::World w;
    w.insert_resource(GliderAssets{});
    engine::FixedTime fixed;
    // A quarter of a step is left over, so the drawn position lies a quarter of the way from
    // previous to current: 4 + 0.25 * (8 - 4) = 5.
    fixed.accumulate(fixed.timestep() / 4);
    w.insert_resource(fixed);
    game::client_net::PredictedPlayer predicted;
    predicted.previous.pos = {4.0f, 70.0f, 4.0f};
    predicted.current.pos = {8.0f, 70.0f, 4.0f};
    w.insert_resource(predicted);
    w.insert_resource(ui::Overlays{{FREE_CAMERA_OVERLAY}});
    // The viewer stands far from the player, so a glider placed from the wrong one misses by many
    // metres.
    w.spawn(visuals::ChunkViewer{}, renderer::hierarchy::Transform{{30.0f, 100.0f, 30.0f}});
    // Stays empty while no entity has both components, which lets the test tell a missing glider
    // from one at the origin.
    const auto glider = [&] {
        std::optional<glm::vec3> at;
        w.query<const LocalGlider, const renderer::hierarchy::Transform>().each(
            [&](const LocalGlider&, const renderer::hierarchy::Transform& t) { at = t.translation; });
        return at;
    };
    update_local_glider(w);
    ASSERT_TRUE(glider().has_value()) << "the own glider is spawned";
    EXPECT_NEAR(glider()->x, 5.0f, 1e-5f) << "a quarter of the way from the previous step";
    EXPECT_NEAR(glider()->y, 71.4f, 1e-5f);
    EXPECT_NEAR(glider()->z, 4.18f, 1e-5f);
    // The list is not empty but lacks the free camera, so the glider must react to that kind and
    // not to just any open overlay.
    w.resource_mut<ui::Overlays>().kinds = {5};
    update_local_glider(w);
    EXPECT_NEAR(glider()->x, 30.0f, 1e-5f) << "another overlay: back at the eye";
    EXPECT_NEAR(glider()->y, 99.78f, 1e-4f);
}

}  // namespace
}  // namespace client::glider::glider_model_test
