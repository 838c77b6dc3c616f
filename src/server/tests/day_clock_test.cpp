// The day clock: advance per simulation tick, the clock message and its broadcast cadence,
// and the admin command bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/log.hpp"
#include "engine/messages.hpp"
#include "engine/world.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/tick.hpp"
#include "server/clock/day_clock.hpp"
#include "server/runtime/runner.hpp"

namespace server_day_clock_test {

namespace {

using namespace server::clock;
using game::protocol::world_msg::Clock;
using game::protocol::world_msg::WorldMsg;
using game::replication::SendMode;
using game::replication::ToClients;

// Each row makes a single advance_clock call and then checks all three outputs: the fraction, the
// weather counter and the changed flag. The weather counter starts at 10, so 11 means the step
// counted and 10 means the clock's own pause stopped it as well.
TEST(DayClockAdvance, StepsWrapsAndPauses) {
    struct Case {
        const char* name;
        double start;
        float day_len_s;
        bool paused;
        bool sim_paused;
        double want;
        std::uint64_t want_weather;
        bool want_changed;
    };
    // A day of 60 s at 64 ticks per second is 3840 ticks, so one step moves the fraction by
    // 1/3840. In the wrap row, 1 - step/2 plus one step gives 1 + step/2, which must come back as
    // step/2.
    const double step60 = 1.0 / 3840.0;
    const Case cases[] = {
        {"one step of a 60 s day", 0.0, 60.0f, false, false, step60, 11, false},
        {"wraps from just below 1", 1.0 - step60 / 2, 60.0f, false, false, step60 / 2, 11, false},
        {"paused clock moves nothing", 0.3, 60.0f, true, false, 0.3, 10, false},
        {"paused clock ignores a developer step", 0.3, 60.0f, true, true, 0.3, 10, false},
        {"developer step while halted flags a change", 0.0, 60.0f, false, true, step60, 11, true},
    };
    for (const Case& c : cases) {
        DayClock clock{c.start, c.day_len_s, c.paused, false};
        WeatherTick weather{10};
        advance_clock(clock, weather, c.sim_paused);
        EXPECT_NEAR(clock.day_fraction, c.want, 1e-12) << c.name;
        // The fraction stays in the half-open range [0, 1): a wrap has to land below 1, never on
        // it.
        EXPECT_GE(clock.day_fraction, 0.0) << c.name;
        EXPECT_LT(clock.day_fraction, 1.0) << c.name;
        EXPECT_EQ(weather.value, c.want_weather) << c.name;
        EXPECT_EQ(clock.changed, c.want_changed) << c.name;
    }
}

TEST(DayClockAdvance, ADayLastsDayLengthTimesSixtyFourTicks) {
    DayClock clock{0.25, 60.0f, false, false};
    WeatherTick weather{0};
    // 64 * 60 steps are exactly one turn, so the clock must return to 0.25. The 1e-9 tolerance
    // leaves room for the rounding that 3840 additions accumulate.
    for (int i = 0; i < 64 * 60; ++i) {
        advance_clock(clock, weather, false);
        ASSERT_LT(clock.day_fraction, 1.0);
    }
    EXPECT_NEAR(clock.day_fraction, 0.25, 1e-9);
    EXPECT_EQ(weather.value, 3840u);
}

TEST(DayClockMessage, CarriesTheClockAndCapsTheFraction) {
    // Larger than 32 bits can hold (4294967295), so a narrowed weather tick would fail the
    // comparison below.
    const WeatherTick weather{12345678901ull};
    // Converted plainly to float, 0.99999999 rounds up to 1.0, outside the clock's range; the
    // message caps it at 0.99999988. The clock here is not paused while the last argument is true,
    // and the message must say 1: the paused flag comes from the argument, not from the clock.
    const Clock near_one = clock_message(7, DayClock{0.99999999, 1200.0f, false, false}, weather, true);
    EXPECT_EQ(near_one.day_fraction, 0.99999988f);
    EXPECT_LT(near_one.day_fraction, 1.0f);
    EXPECT_EQ(near_one, (Clock{7, 0.99999988f, 1200.0f, 1, 12345678901ull}));
    EXPECT_EQ(clock_message(0, DayClock{0.5, 60.0f, true, false}, WeatherTick{0}, false).day_fraction, 0.5f);
}

TEST(DayClockBroadcast, DecidesWhenAllClientsHearIt) {
    struct Case {
        const char* name;
        std::uint32_t tick;
        bool changed;
        bool last_paused;
        bool effective_paused;
        bool want_all;
    };
    // With tick 321 off the 320-tick cadence, only a set clock or a flip of the paused flag can
    // trigger a send; being paused on both sides is no flip. 4294967295 leaves a remainder of 255
    // when divided by 320, so it is silent, and the wrap to tick 0 then broadcasts.
    const Case cases[] = {
        {"tick 0", 0, false, false, false, true},
        {"every 320 ticks", 640, false, false, false, true},
        {"between broadcasts", 321, false, false, false, false},
        {"between broadcasts while paused", 321, false, true, true, false},
        {"clock set", 321, true, false, false, true},
        {"pause begins", 321, false, false, true, true},
        {"pause ends", 321, false, true, false, true},
        {"last tick before the wrap", 4294967295u, false, false, false, false},
    };
    for (const Case& c : cases) {
        DayClock clock{0.5, 3600.0f, false, c.changed};
        BroadcastState state{c.last_paused};
        EXPECT_EQ(decide_broadcast(c.tick, clock, state, c.effective_paused), c.want_all) << c.name;
        // A broadcast consumes the changed flag, so one change is announced once.
        EXPECT_EQ(clock.changed, c.changed && !c.want_all) << c.name;
        // The remembered pause state moves only when a message goes to all, so it holds what
        // clients were last told.
        EXPECT_EQ(state.last_paused, c.want_all ? c.effective_paused : c.last_paused) << c.name;
    }
}

// The state and the cursor live across calls to run, so each call returns only the messages sent
// since the previous one, and the ticks of a test form one continuous sequence.
struct ClockWorld {
    engine::World world;
    BroadcastState state;
    engine::MessageCursor cursor = 0;

    ClockWorld() {
        world.add_messages<ToClients<WorldMsg>>();
        world.insert_resource(game::replication::ReplicationTick{0});
        world.insert_resource(DayClock{0.5, 3600.0f, false, false});
        world.insert_resource(WeatherTick{0});
        world.insert_resource(server::runtime::SimControl{});
    }
    // Runs the broadcast at replication tick `tick`; returns what it sent.
    std::vector<ToClients<WorldMsg>> run(std::uint32_t tick, std::span<const engine::Entity> joined = {}) {
        world.resource_mut<game::replication::ReplicationTick>().value = tick;
        broadcast_clock(world, state, joined);
        std::vector<ToClients<WorldMsg>> out;
        for (const auto& m : world.resource<engine::Messages<ToClients<WorldMsg>>>().read(cursor)) out.push_back(m);
        return out;
    }
};

TEST(DayClockBroadcast, JoinerBetweenBroadcastsGetsItDirect) {
    ClockWorld w;
    // The cadence message at 320 also records the pause state, which leaves tick 321 with nothing
    // to announce.
    ASSERT_EQ(w.run(320).size(), 1u);
    EXPECT_TRUE(w.run(321).empty());

    const engine::Entity a = w.world.spawn();
    const engine::Entity b = w.world.spawn();
    const engine::Entity joined[] = {a, b};
    const auto sent = w.run(322, joined);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].mode.kind, SendMode::Kind::Direct);
    EXPECT_EQ(sent[0].mode.client, a);
    EXPECT_EQ(sent[1].mode.client, b);
    const Clock& c = std::get<Clock>(sent[0].message.msg);
    EXPECT_EQ(c.tick, 322u);
    EXPECT_EQ(c.day_fraction, 0.5f);

    // On a broadcast tick the joiner is covered by the message to all.
    const auto on_cadence = w.run(640, joined);
    // One message, not three: the two joiners get no direct copy on top of the broadcast.
    ASSERT_EQ(on_cadence.size(), 1u);
    EXPECT_EQ(on_cadence[0].mode.kind, SendMode::Kind::Broadcast);
}

TEST(DayClockBroadcast, EveryDeveloperStepWhileHaltedGoesToAll) {
    ClockWorld w;
    // Tick 0 always broadcasts, which records the running state; the halt at tick 1 is then seen
    // as a flip.
    w.run(0);
    // This halts the simulation and leaves DayClock's own paused false, yet the message must
    // report paused as 1: either one makes the clock effectively paused.
    w.world.resource_mut<server::runtime::SimControl>().paused = true;
    // The halt itself changes the effective paused flag.
    const auto halted = w.run(1);
    ASSERT_EQ(halted.size(), 1u);
    EXPECT_EQ(std::get<Clock>(halted[0].message.msg).paused, 1);
    EXPECT_TRUE(w.run(2).empty());

    for (std::uint32_t tick = 3; tick < 6; ++tick) {
        // Passing true marks a step taken while halted, which sets the changed flag. Ticks 3 to 5
        // are off the cadence and the pause state is steady, so that flag alone causes each send.
        advance_clock(w.world.resource_mut<DayClock>(), w.world.resource_mut<WeatherTick>(), true);
        const auto sent = w.run(tick);
        ASSERT_EQ(sent.size(), 1u) << tick;
        EXPECT_EQ(sent[0].mode.kind, SendMode::Kind::Broadcast);
        // The weather tick starts at 0 and gains one per pass, so ticks 3, 4 and 5 expect 1, 2 and
        // 3.
        EXPECT_EQ(std::get<Clock>(sent[0].message.msg).m, tick - 2);
    }
    EXPECT_TRUE(w.run(6).empty());
}

TEST(DayClockCommands, BoundsRefuseAndChangeNothing) {
    using namespace game::protocol::admin;
    using game::protocol::AdminCmd;
    // Every ordered comparison with NaN is false, so a check that only looks for values below the
    // minimum or above the maximum would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        AdminCmd cmd;
        std::optional<std::string_view> refused;
    };
    // The time range excludes its upper end, since 1.0 is the same moment as 0.0; the day length
    // accepts both ends, 60 and 86400.
    const Case cases[] = {
        {{SetTime{0.0f}}, std::nullopt},
        {{SetTime{0.75f}}, std::nullopt},
        {{SetTime{1.0f}}, DAY_FRACTION_RANGE},
        {{SetTime{-0.01f}}, DAY_FRACTION_RANGE},
        {{SetTime{nan}}, DAY_FRACTION_RANGE},
        {{SetDayLength{60.0f}}, std::nullopt},
        {{SetDayLength{86400.0f}}, std::nullopt},
        {{SetDayLength{59.0f}}, DAY_LENGTH_RANGE},
        {{SetDayLength{86401.0f}}, DAY_LENGTH_RANGE},
        {{SetDayLength{nan}}, DAY_LENGTH_RANGE},
        {{SetPaused{true}}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const DayClock before{0.375, 3600.0f, false, false};
        DayClock clock = before;
        EXPECT_EQ(apply_clock_command(clock, cases[i].cmd), cases[i].refused) << i;
        if (cases[i].refused) {
            EXPECT_EQ(clock.day_fraction, before.day_fraction) << i;
            EXPECT_EQ(clock.day_len_s, before.day_len_s) << i;
            EXPECT_FALSE(clock.changed) << i;
        } else {
            // Acceptance raises the flag that decide_broadcast reads, so clients hear of a command
            // without waiting for the cadence.
            EXPECT_TRUE(clock.changed) << i;
        }
    }
    DayClock clock;
    apply_clock_command(clock, AdminCmd{SetDayLength{1200.0f}});
    EXPECT_EQ(clock.day_len_s, 1200.0f);
    apply_clock_command(clock, AdminCmd{SetPaused{true}});
    EXPECT_TRUE(clock.paused);
}

TEST(DayClockStart, StoredValuesThatWouldStallTheClockTakeTheDefaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float nan_f = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        double fraction;
        float day_len_s;
        double want_fraction;
        float want_len;
    };
    // The two values are repaired separately: a bad length keeps a good fraction. Finite fractions
    // wrap, so 1.25 becomes 0.25 and -0.25 becomes 0.75, while NaN and infinity become 0.375. A
    // length below 60 or NaN becomes 3600.
    const Case cases[] = {
        {0.5, 60.0f, 0.5, 60.0f},    {1.25, 86400.0f, 0.25, 86400.0f}, {-0.25, 600.0f, 0.75, 600.0f},
        {nan, 600.0f, 0.375, 600.0f}, {inf, 600.0f, 0.375, 600.0f},     {0.5, 59.0f, 0.5, 3600.0f},
        {0.5, 0.0f, 0.5, 3600.0f},   {0.5, nan_f, 0.5, 3600.0f},       {-inf, -1.0f, 0.375, 3600.0f},
    };
    for (const Case& c : cases) {
        const DayClock clock = start_clock(c.fraction, c.day_len_s, true);
        EXPECT_EQ(clock.day_fraction, c.want_fraction) << c.fraction << " " << c.day_len_s;
        EXPECT_EQ(clock.day_len_s, c.want_len) << c.fraction << " " << c.day_len_s;
        EXPECT_TRUE(clock.paused);
        EXPECT_FALSE(clock.changed);
    }
}

TEST(DayClockStart, CloudTimeOffsetsBothTicks) {
    struct Case {
        double seconds;
        std::uint32_t replication_before;
        std::uint32_t replication_after;
        std::uint64_t weather;
    };
    // Ten seconds are 320 replication ticks at 32 per second, and the weather tick is twice the
    // rounded offset: 0.015625 s is half a tick, rounds to 1 and gives 2. Negative and NaN times
    // count as zero. 1e12 s clamps to 4294967295, which added to 1 wraps to 0.
    const Case cases[] = {
        {10.0, 0, 320, 640},
        {0.015625, 5, 6, 2},  // half a replication tick rounds away from zero
        {-3.0, 7, 7, 0},
        {std::numeric_limits<double>::quiet_NaN(), 7, 7, 0},
        {1e12, 1, 0, 2ull * 4294967295ull},  // clamped, and the replication tick wraps
    };
    for (const Case& c : cases) {
        engine::World world;
        world.insert_resource(game::replication::ReplicationTick{c.replication_before});
        // The replication tick is added to, but the weather tick is replaced; starting at 99 shows
        // that nothing of the old value survives.
        world.insert_resource(WeatherTick{99});
        apply_cloud_time(world, c.seconds);
        EXPECT_EQ(world.resource<game::replication::ReplicationTick>().value, c.replication_after) << c.seconds;
        EXPECT_EQ(world.resource<WeatherTick>().value, c.weather) << c.seconds;
    }
    // Created after the loop, so the capture holds only the line logged by the one call below.
    engine::log::Capture capture;
    engine::World world;
    world.insert_resource(game::replication::ReplicationTick{0});
    world.insert_resource(WeatherTick{0});
    apply_cloud_time(world, 10.0);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"server::clock: cloud time starts at 10.0 s (tick 320)"}));
}

}  // namespace

}  // namespace server_day_clock_test
