// Input intake: batches cleaned, refused whole or queued once, and the movement tick's credit.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "server/movement/intake.hpp"
#include "server/movement/movement_tick.hpp"
#include "server/tests/players_fixture.hpp"
#include "voxel_core/tests/movement_world.hpp"

namespace server_movement_intake_test {

namespace {

using game::protocol::PlayerInput;
using game::protocol::PlayerState;
using server::movement::InputSession;
using server::movement::SenderRights;
using server::movement::take_input_batch;

// The log lines expected below name this sender as "client 3v1", so its two numbers and those
// texts must change together.
const engine::Entity CLIENT{3, 1};

// Builds n inputs numbered without gaps from `first`, with the other fields at their defaults:
// inputs(9, 4) holds 9, 10, 11 and 12. Tests overwrite single fields afterwards.
std::vector<PlayerInput> inputs(std::uint32_t first, std::size_t n) {
    std::vector<PlayerInput> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].seq = first + static_cast<std::uint32_t>(i);
    return out;
}

TEST(MovementIntake, BatchesAreTakenOrDroppedWhole) {
    players_test::DebugLog log;
    InputSession s;
    // Nine inputs are one over the limit, and the refusal must not use up their numbers: the batch
    // of eight that follows starts at 1 again and is queued in full.
    take_input_batch(s, inputs(1, 9), {}, CLIENT);
    EXPECT_EQ(s.input_queue.size(), 0u);
    EXPECT_EQ(s.counters.oversized_batches, 1u);
    EXPECT_EQ(log.count("client 3v1: batch of 9 inputs dropped"), 1u);
    take_input_batch(s, inputs(1, 8), {}, CLIENT);
    EXPECT_EQ(s.input_queue.size(), 8u);
    EXPECT_EQ(s.last_input_seq, 8u);

    // Numbered 9 to 12, so the NaN at index 2 sits in input 11, the one the log line has to name.
    // Inputs 9 and 10 come before it and are valid.
    auto bad = inputs(9, 4);
    bad[2].yaw = std::numeric_limits<float>::quiet_NaN();
    take_input_batch(s, bad, {}, CLIENT);
    EXPECT_EQ(s.input_queue.size(), 8u) << "the valid inputs before the bad one are dropped too";
    EXPECT_EQ(s.last_input_seq, 8u);
    EXPECT_EQ(s.counters.non_finite_batches, 1u);
    EXPECT_EQ(log.count("client 3v1: non-finite input PlayerInput { seq: 11,"), 1u);

    // Number 9 can be used again because the refused batch left last_input_seq at 8. Infinity in
    // the pitch raises the same counter as NaN in the yaw.
    auto inf = inputs(9, 1);
    inf[0].pitch = std::numeric_limits<float>::infinity();
    take_input_batch(s, inf, {}, CLIENT);
    EXPECT_EQ(s.counters.non_finite_batches, 2u);

    // The client resends its newest four in every batch: each is queued once.
    take_input_batch(s, inputs(7, 4), {}, CLIENT);
    // The first batch, 7 to 10, added only 9 and 10 to the eight already queued. This one, 8 to
    // 11, adds only 11, which makes eleven.
    take_input_batch(s, inputs(8, 4), {}, CLIENT);
    EXPECT_EQ(s.last_input_seq, 11u);
    EXPECT_EQ(s.input_queue.size(), 11u);

    InputSession spectator;
    // The first right marks a spectator, the second an admin. The counter goes up once for the
    // batch, not once for each of its four inputs, and last_input_seq stays at 0.
    take_input_batch(spectator, inputs(1, 4), SenderRights{true, false}, CLIENT);
    EXPECT_EQ(spectator.input_queue.size(), 0u);
    EXPECT_EQ(spectator.last_input_seq, 0u);
    EXPECT_EQ(spectator.counters.spectator_dropped, 1u);
}

TEST(MovementIntake, InputsAreCleanedAndCounted) {
    players_test::DebugLog log;
    struct Case {
        const char* name;
        PlayerInput raw;
        bool admin;
        PlayerInput want;
        std::uint32_t cleaned;
        std::uint32_t clamped;
    };
    // The inputs list seq, forward, strafe, yaw, pitch, buttons and fly_mult in that order; the
    // two numbers at the end are the expected cleaned and clamped counts. The first case corrects
    // two fields yet counts as one cleaned input. Wrapping the yaw and limiting the pitch are not
    // counted, and a limited multiplier has a counter of its own.
    const Case cases[] = {
        {"forward 5 is 1", {1, 5, -3, 0.0f, 0.0f, 0, 106}, false, {1, 1, -1, 0.0f, 0.0f, 0, 106}, 1, 0},
        {"buttons masked", {1, 0, 0, 0.0f, 0.0f, 0xffff, 106}, false, {1, 0, 0, 0.0f, 0.0f, 0x3ff, 106}, 1, 0},
        {"yaw wrapped uncounted", {1, 0, 0, 4.0f, 2.0f, 0, 106}, false, {1, 0, 0, 4.0f - 6.2831855f, 1.569051f, 0, 106}, 0, 0},
        {"non-admin fly multiplier", {1, 0, 0, 0.0f, 0.0f, 0, 200}, false, {1, 0, 0, 0.0f, 0.0f, 0, 106}, 0, 1},
        {"admin fly multiplier", {1, 0, 0, 0.0f, 0.0f, 0, 200}, true, {1, 0, 0, 0.0f, 0.0f, 0, 200}, 0, 0},
    };
    for (const Case& c : cases) {
        // A new session for each case lets every input be number 1 without being taken for a
        // repeat, and starts the counters at zero.
        InputSession s;
        take_input_batch(s, std::vector<PlayerInput>{c.raw}, SenderRights{false, c.admin}, CLIENT);
        ASSERT_EQ(s.input_queue.size(), 1u) << c.name;
        const PlayerInput& got = s.input_queue.front();
        EXPECT_EQ(got.forward, c.want.forward) << c.name;
        EXPECT_EQ(got.strafe, c.want.strafe) << c.name;
        EXPECT_NEAR(got.yaw, c.want.yaw, 1e-5f) << c.name;
        EXPECT_EQ(got.pitch, c.want.pitch) << c.name;
        EXPECT_EQ(got.buttons, c.want.buttons) << c.name;
        EXPECT_EQ(got.fly_mult, c.want.fly_mult) << c.name;
        EXPECT_EQ(s.counters.cleaned, c.cleaned) << c.name;
        EXPECT_EQ(s.counters.fly_mult_clamped, c.clamped) << c.name;
    }
    EXPECT_NEAR(server::movement::clean_input({1, 0, 0, 4.0f, 0, 0, 106}).yaw, -2.283f, 1e-3f);
    EXPECT_EQ(server::movement::clean_input({1, 0, 0, 3.14159274f, 0, 0, 106}).yaw, -3.14159274f) << "pi wraps to -pi";
    // The line shows the values as they arrived, 5 and -3, not the cleaned 1 and -1.
    EXPECT_EQ(log.count("client 3v1: out-of-range input PlayerInput { seq: 1, forward: 5, strafe: -3,"), 1u);
}

// Five batches of four bring inputs 1 to 20 to a queue that holds 16, so 1 to 4 go and 5 is at the
// front. The overflow counter counts lost inputs, not batches.
TEST(MovementIntake, AFullQueueLosesItsOldestInput) {
    InputSession s;
    for (std::uint32_t i = 0; i < 5; ++i) take_input_batch(s, inputs(1 + 4 * i, 4), {}, CLIENT);
    EXPECT_EQ(s.input_queue.size(), 16u);
    EXPECT_EQ(s.input_queue.front().seq, 5u);
    EXPECT_EQ(s.input_queue.at(15).seq, 20u);
    EXPECT_EQ(s.counters.queue_overflows, 4u);
}

TEST(MovementTick, CreditLetsABurstCatchUpAtFourATick) {
    movement_test::GridWorld world;
    server::movement::MovementStats stats;
    InputSession s;
    PlayerState state;
    state.pos = {0.5f, 0.001f, 0.5f};
    state.flags = 1;
    // A quiet second builds the credit up to 16; the queue stays empty and nothing moves.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(server::movement::movement_tick(s, &state, world, stats).has_value());
    EXPECT_EQ(s.input_credit, 16u);
    EXPECT_EQ(s.queue_depth_histogram[0], 20u);
    // Sixteen inputs fill the queue exactly, so none is lost before the ticks run.
    for (std::uint32_t i = 0; i < 4; ++i) take_input_batch(s, inputs(1 + 4 * i, 4), {}, CLIENT);
    // A tick adds one credit, up to the cap of 16, and each input applied costs one: the first
    // tick stays at 16 and spends four, leaving 12, then 12 + 1 - 4 = 9, and so on.
    const std::uint32_t want_credit[] = {12, 9, 6, 3};
    for (const std::uint32_t credit : want_credit) {
        const std::size_t before = s.input_queue.size();
        auto next = server::movement::movement_tick(s, &state, world, stats);
        EXPECT_EQ(before - s.input_queue.size(), 4u);
        EXPECT_EQ(s.input_credit, credit);
        ASSERT_TRUE(next.has_value());
        // The numbers have no gaps, so the newest number less what still waits is the last one
        // applied: 16 - 12 = 4 after the first tick.
        EXPECT_EQ(next->last_input, s.last_input_seq - s.input_queue.size());
        // The tick returns the new state, and storing it here makes the next tick start from it.
        state = *next;
    }
    EXPECT_EQ(state.last_input, 16u);
    EXPECT_EQ(s.queue_depth_histogram[12], 1u);
}

TEST(MovementTick, AnEmptyQueueLeavesAPlayerInMidAirUnchanged) {
    movement_test::GridWorld world;
    server::movement::MovementStats stats;
    InputSession s;
    PlayerState state;
    state.pos = {0.5f, 40.0f, 0.5f};
    state.vel = {0.0f, -12.0f, 0.0f};
    EXPECT_FALSE(server::movement::movement_tick(s, &state, world, stats).has_value());
    take_input_batch(s, inputs(1, 1), {}, CLIENT);
    // The queued input is kept while there is no state, so the next call can still apply it.
    EXPECT_FALSE(server::movement::movement_tick(s, nullptr, world, stats).has_value()) << "no state, no move";
    EXPECT_EQ(s.input_queue.size(), 1u);
    const auto next = server::movement::movement_tick(s, &state, world, stats);
    ASSERT_TRUE(next.has_value());
    // Exactly one input's worth of falling: -12 - 0.5 = -12.5. The empty tick before added none.
    EXPECT_EQ(next->vel.y, -12.5f);
    EXPECT_EQ(next->teleports, state.teleports);
}

}  // namespace

namespace {

TEST(MovementTick, ThePlayersSectionHoldsTheBoatAndPushCounts) {
    engine::App app;
    EXPECT_TRUE(server::movement::players_metrics_section(app.world()).is_null()) << "no movement, no figures";
    // Two different values, so that swapped fields would show.
    app.world().insert_resource(server::movement::MovementStats{7, 9});
    const auto section = server::movement::players_metrics_section(app.world());
    ASSERT_TRUE(section.is_object());
    ASSERT_EQ(section.size(), 2u);
    EXPECT_EQ(section.find("boat_ticks")->as_u64(), 7u);
    EXPECT_EQ(section.find("pushed_ticks")->as_u64(), 9u);
    EXPECT_EQ(section.as_object()->front().first, "boat_ticks") << "boat_ticks comes first";
}

}  // namespace

}  // namespace server_movement_intake_test
