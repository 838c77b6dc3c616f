// Input frames, batches and the loaded-chunks gate; the fixed-tick chain of reconciliation and
// prediction over a flat mirror with the shared movement step.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "game/client_net/config.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/cow.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "game/tests/client_net_harness.hpp"
#include "voxel_core/blocks.hpp"

namespace game_client_input_test {

namespace {

using namespace game::client_net;
namespace mirror = game::mirror;
using client_net_test::MirrorApp;
using game::protocol::PlayerState;
using game::protocol::Vec3;
using voxel_core::ChunkPos;

constexpr float PI = std::numbers::pi_v<float>;

TEST(InputFrames, AnglesAxesAndSpeed) {
    InputSource s;
    s.yaw = PI;
    s.pitch = 2.0f;
    s.move_x = -100;
    s.move_z = 3;
    s.buttons[0] = s.buttons[9] = true;
    const auto f = frame_of(s, 5);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->yaw, -PI);
    EXPECT_EQ(f->pitch, 1.569051f);
    EXPECT_EQ(f->forward, -1);
    EXPECT_EQ(f->strafe, 1);
    EXPECT_EQ(f->buttons, (1u << 0) | (1u << 9));
    EXPECT_EQ(f->fly_mult, 106);
    EXPECT_FLOAT_EQ(wrap_yaw(7.0f), 7.0f - 2.0f * PI);
    EXPECT_EQ(wrap_yaw(-PI), -PI);
    s.yaw = std::nanf("");
    EXPECT_FALSE(frame_of(s, 6));
}

TEST(InputFrames, BatchesHoldTheNewestFour) {
    InputHistory h;
    for (std::uint32_t n = 1; n <= 3; ++n) h.push(InputFrame{n});
    auto b = batch_frames(h);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b.front().seq, 1u);
    for (std::uint32_t n = 4; n <= 200; ++n) h.push(InputFrame{n});
    b = batch_frames(h);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b.front().seq, 197u);
    EXPECT_EQ(b.back().seq, 200u);

    NetSim none;
    EXPECT_FALSE(none.drop_next());
    EXPECT_EQ(none.state, 0xe220a8397b1dcdafULL);  // not advanced without a loss
    NetSim all{.loss_percent = 100.0f};
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(all.drop_next());
    EXPECT_EQ(all.dropped, 10u);
}

mirror::ClientWorld chunks_around(ChunkPos centre, int r) {
    mirror::ClientWorld w;
    for (int y = -2; y <= 5; ++y)
        for (int z = centre.z - r; z <= centre.z + r; ++z)
            for (int x = centre.x - r; x <= centre.x + r; ++x)
                w.insert_chunk({x, y, z}, mirror::share_value<voxel_core::Chunk>(
                                              y < 0 ? voxel_core::blocks::STONE : voxel_core::blocks::AIR));
    return w;
}

TEST(InputGate, MarginFollowsTheFlySpeed) {
    const mirror::ClientWorld w = chunks_around({0, 0, 0}, 0);
    InputSource walk;
    // Speed 106: 78/64 + 1 m beyond the body; 255: 545/64 + 1 m.
    EXPECT_TRUE(chunks_loaded_around(w, Vec3{16, 16, 16}, walk));
    EXPECT_TRUE(chunks_loaded_around(w, Vec3{2.6f, 16, 16}, walk));
    EXPECT_FALSE(chunks_loaded_around(w, Vec3{2.4f, 16, 16}, walk));
    InputSource fast;
    fast.speed = 255;
    EXPECT_FALSE(chunks_loaded_around(w, Vec3{16, 16, 6}, fast));
    EXPECT_TRUE(chunks_loaded_around(w, Vec3{16, 16, 10}, fast));
    // Above the world's top layer nothing is needed.
    EXPECT_TRUE(chunks_loaded_around(mirror::ClientWorld{}, Vec3{0, 400, 0}, walk));
}

struct PredictionTest : ::testing::Test {
    MirrorApp app;
    engine::Entity own;
    PlayerState state;

    PredictionTest() {
        app.prepare();
        app.res<mirror::ClientWorld>() = chunks_around({0, 0, 0}, 1);
        app.world().insert_resource(mirror::ServerWelcome{1, {}, 0});
        state.pos = {16.5f, 0.0f, 16.5f};
        state.flags = 1;  // grounded
        own = app.world().spawn(game::protocol::PlayerId{1}, state);
        app.step();
    }
    void server_sends(const PlayerState& s) { *app.world().get_mut<PlayerState>(own) = s; }
    // One fixed tick per update.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) app.step(std::chrono::nanoseconds(15'625'000));
    }
    PredictedPlayer& predicted() { return app.res<PredictedPlayer>(); }
};

TEST_F(PredictionTest, WalksAtOnceAndSettlesOnTheServersState) {
    tick();
    ASSERT_TRUE(app.world().has_resource<PredictedPlayer>());
    app.res<InputSource>().move_x = 1;  // forward: -z at yaw 0
    tick(32);
    const std::uint32_t n = app.res<InputHistory>().seq;
    EXPECT_GT(n, 20u);
    EXPECT_LT(predicted().current.pos.z, 16.5f - 2.0f);
    EXPECT_EQ(predicted().seq, n);

    // The server applied every frame and agrees: no correction.
    PlayerState agreed = state;
    agreed.pos = {predicted().current.pos.x, predicted().current.pos.y, predicted().current.pos.z};
    agreed.vel = {predicted().current.vel.x, predicted().current.vel.y, predicted().current.vel.z};
    agreed.flags = voxel_core::movement::pack_flags(predicted().current);
    agreed.last_input = n + 1;  // the frame recorded in the coming tick is the one after
    app.res<InputSource>().move_x = 0;
    server_sends(agreed);
    tick();
    EXPECT_EQ(app.res<mirror::ClientNetStats>().corrections_gt_1cm, 0u);

    // A server 3 m away counts as a correction above 2 m and moves the offset, not the view.
    PlayerState far = agreed;
    far.pos.x += 3.0f;
    far.last_input = app.res<InputHistory>().seq;
    server_sends(far);
    tick();
    const auto& stats = app.res<mirror::ClientNetStats>();
    EXPECT_EQ(stats.corrections_gt_2m, 1u);
    EXPECT_EQ(stats.corrections_gt_5cm, 1u);
    EXPECT_NEAR(app.res<CorrectionOffset>().value.x, -3.0f, 1e-4);
    EXPECT_NEAR(stats.max_correction_m, 3.0f, 1e-4);

    // A changed teleport counter snaps, with a zero offset, however far.
    PlayerState moved = far;
    moved.pos.x += 500.0f;
    moved.teleports = 1;
    server_sends(moved);
    tick(2);
    EXPECT_EQ(app.res<CorrectionOffset>().value, Vec3{});
    EXPECT_EQ(stats.corrections_gt_2m, 1u);
    EXPECT_NEAR(predicted().current.pos.x, moved.pos.x, 1e-3);
}

TEST_F(PredictionTest, ATeleportTurnsTheViewAndLaterFramesKeepTheNewFacing) {
    tick();
    app.res<InputSource>().yaw = 0.25f;
    tick(4);
    // An ordinary state with another facing is the server's echo of older frames: the view keeps
    // its own.
    PlayerState echo = state;
    echo.yaw = -1.0f;
    echo.last_input = app.res<InputHistory>().seq;
    server_sends(echo);
    tick();
    EXPECT_EQ(app.res<InputSource>().yaw, 0.25f);

    // A teleport that keeps the facing of a frame this client sent leaves the view where it has
    // turned to since.
    app.res<InputSource>().yaw = 0.75f;
    tick(2);
    PlayerState kept = echo;
    kept.pos.x += 5.0f;
    kept.yaw = 0.25f;
    kept.teleports = static_cast<std::uint8_t>(echo.teleports + 1);
    kept.last_input = app.res<InputHistory>().seq;
    server_sends(kept);
    tick();
    EXPECT_EQ(app.res<InputSource>().yaw, 0.75f);
    EXPECT_NEAR(predicted().current.pos.x, kept.pos.x, 1e-3);

    PlayerState jump = kept;
    jump.pos.x += 10.0f;
    jump.yaw = 2.0f;
    jump.pitch = -0.5f;
    jump.teleports = static_cast<std::uint8_t>(kept.teleports + 1);
    jump.last_input = app.res<InputHistory>().seq;
    server_sends(jump);
    tick();
    EXPECT_EQ(app.res<InputSource>().yaw, 2.0f);
    EXPECT_EQ(app.res<InputSource>().pitch, -0.5f);
    const auto& h = app.res<InputHistory>();
    EXPECT_EQ(h.frame(h.seq).yaw, 2.0f);
    EXPECT_EQ(h.frame(h.seq).pitch, -0.5f);
}

TEST_F(PredictionTest, ReplaysAtMostTheNewest128Frames) {
    tick();
    app.res<InputSource>().move_x = 1;
    tick(300);
    const std::uint32_t n = app.res<InputHistory>().seq;
    ASSERT_GT(n, 200u);
    // The server applied nothing: the replay from its state covers the newest 128 frames of
    // walking at 6 m/s, and this tick's frame is predicted after it.
    PlayerState s = state;
    s.last_input = 0;
    server_sends(s);
    tick();
    const float walked = 16.5f - predicted().current.pos.z;
    EXPECT_NEAR(walked, 128.0f * 6.0f / 64.0f + 6.0f / 64.0f, 0.2f);
}

}  // namespace

namespace {

TEST(SpeedByte, EncodesTheTwoPartLogScale) {
    const std::pair<float, int> cases[] = {
        {0.1f, 0},   {0.05f, 0},   {0.0f, 0},    {-1.0f, 0},  {1.0f, 106},  {std::nanf(""), 106},
        {25.0f, 255}, {30.0f, 255}, {INFINITY, 255}, {0.2f, 32}, {0.5f, 74}, {2.0f, 138}, {10.0f, 213},
    };
    for (const auto& [m, byte] : cases) EXPECT_EQ(game::protocol::fly_mult_to_byte(m), byte) << m;
}

}  // namespace

}  // namespace game_client_input_test
