// The assembled server ticking in-process: the simulation step decision, the host pause with
// the players connected, the day clock's advance and its broadcast cadence.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "server/app.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/testing/server_harness.hpp"

namespace server_app_tick_test {

namespace {

using namespace server;
using game::protocol::world_msg::Clock;
using game::protocol::world_msg::WorldMsg;
using game::replication::SendMode;
using game::replication::ToClients;
using runtime::SimControl;
using runtime::SimTick;
using server::testing::ServerHarness;

// Each call gives a separate server, so cases in a loop don't inherit ticks, clients or a pause
// from one another.
ServerHarness start(options::ServerConfig config = server::testing::harness_config()) {
    server::testing::HarnessOptions options;
    options.config = std::move(config);
    auto h = ServerHarness::start(std::move(options));
    EXPECT_TRUE(h) << (h ? "" : h.error().message);
    return std::move(h).value();
}

// Keeps the addressing beside the content, since the tests check who a clock was sent to as well
// as what it says.
struct SentClock {
    SendMode mode;
    Clock clock;
};

// Sees the messages recorded since record or the last clear_sent, in the order they are held. The
// clocks are copied out, so a result stays valid after the record is cleared.
std::vector<SentClock> clocks_sent(const ServerHarness& h) {
    std::vector<SentClock> out;
    for (const ToClients<WorldMsg>& m : h.sent<WorldMsg>())
        if (const auto* c = std::get_if<Clock>(&m.message.msg)) out.push_back({m.mode, *c});
    return out;
}

TEST(AppTick, TheSimulationStepsWhenRunningOrForAQueuedStep) {
    struct Case {
        const char* name;
        bool paused;
        std::uint64_t pending;
        // Its length also sets how many frames the case runs.
        std::vector<std::uint64_t> sim_ticks;  // after each frame
        std::uint64_t pending_after;
    };
    // While halted, one queued step is used per frame: three steps give 1, 2, 3 and then the tick
    // stands. While running, the tick moves anyway and the queue of 3 is left untouched.
    const Case cases[] = {
        {"halted with three queued", true, 3, {1, 2, 3, 3, 3}, 0},
        {"running keeps its queue", false, 3, {1, 2, 3, 4, 5}, 3},
        {"halted with none queued", true, 0, {0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        ServerHarness h = start();
        h.resource<SimControl>().paused = c.paused;
        h.resource<SimControl>().pending_steps = c.pending;
        std::vector<std::uint64_t> ticks;
        for (std::size_t i = 0; i < c.sim_ticks.size(); ++i) {
            h.step();
            ticks.push_back(h.resource<SimTick>().value);
        }
        EXPECT_EQ(ticks, c.sim_ticks) << c.name;
        EXPECT_EQ(h.resource<SimControl>().pending_steps, c.pending_after) << c.name;
        // The clock advances in the simulation step only.
        EXPECT_EQ(h.resource<WeatherTick>().value, c.sim_ticks.back()) << c.name;
    }
}

TEST(AppTick, HostPauseHonouredWithAtMostOnePlayer) {
    for (int players : {0, 1, 2}) {
        ServerHarness h = start();
        // The test keeps the sending end and gives the server the receiving one, in the place
        // where it reads the host's commands.
        auto [to_app, commands] = base::channel<input::ControlWord>();
        h.world().insert_resource(runtime::StdinCommands(std::move(commands)));
        for (int i = 0; i < players; ++i) h.connect_client();
        // The players are connected and a frame has run before the pause is sent, and the capture
        // starts after that, so the log holds nothing from the joining.
        h.step();
        engine::log::Capture capture;
        to_app.send(input::ControlWord::Pause);
        h.step();
        // Read after the frame that handled the command, so the three frames that follow show the
        // effect alone: the tick gains 0 when the pause is honoured and 3 when it is ignored.
        const std::uint64_t halted_at = h.resource<SimTick>().value;
        h.step(3);
        const bool honoured = players <= 1;
        EXPECT_EQ(h.resource<SimControl>().paused, honoured) << players;
        EXPECT_EQ(h.resource<runtime::HostPause>().ignored, honoured ? 0u : 1u) << players;
        EXPECT_EQ(h.resource<SimTick>().value, halted_at + (honoured ? 0 : 3)) << players;
        if (!honoured) {
            EXPECT_EQ(capture.texts().back(), "server::host: host: pause ignored (2 players)");
        }
        // Only the case with one player goes on, because there the pause is in force and one more
        // client brings the count to two.
        if (players != 1) continue;

        // A second player ends the pause in the next frame.
        capture.clear();
        h.connect_client();
        h.step();
        EXPECT_FALSE(h.resource<SimControl>().paused);
        const auto texts = capture.texts();
        // Searched for rather than compared as a whole, since the join may log other lines around
        // these two.
        EXPECT_NE(std::find(texts.begin(), texts.end(), "server::host: host: a player joined, resuming"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "server::host: host: resumed"), texts.end());
        const std::uint64_t resumed_at = h.resource<SimTick>().value;
        h.step(2);
        EXPECT_EQ(h.resource<SimTick>().value, resumed_at + 2);
    }
}

// The replication tick moves every second frame; the broadcast sees it in the frame after.
TEST(AppTick, ClockGoesToAllEvery320ReplicationTicksAndOnChange) {
    ServerHarness h = start();
    h.record<WorldMsg>();
    // 1282 frames at two per replication tick reach tick 640, with two frames over so that the
    // broadcast can still see it. The next clock, at 960, would need about 1920 frames.
    h.step(2 * 640 + 2);
    std::vector<std::uint32_t> ticks;
    for (const SentClock& s : clocks_sent(h)) {
        EXPECT_EQ(s.mode.kind, SendMode::Kind::Broadcast);
        ticks.push_back(s.clock.tick);
    }
    EXPECT_EQ(ticks, (std::vector<std::uint32_t>{0, 320, 640}));

    h.clear_sent<WorldMsg>();
    // Raised by hand, so the test covers the flag itself whoever sets it. The broadcast must clear
    // it again, or the clock would go out in each later frame.
    h.resource<DayClock>().changed = true;
    h.step(2);
    const auto changed = clocks_sent(h);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].mode.kind, SendMode::Kind::Broadcast);
    EXPECT_FALSE(h.resource<DayClock>().changed);
    h.step(4);
    EXPECT_EQ(clocks_sent(h).size(), 1u) << "nothing more until the next cadence";
}

TEST(AppTick, AJoinerGetsTheClockOnce) {
    ServerHarness h = start();
    h.record<WorldMsg>();
    h.step(4);
    // Drops the clock sent to all at the start, so what is counted below comes from the join.
    h.clear_sent<WorldMsg>();
    const engine::Entity client = h.connect_client();
    // Adds a session only if connecting gave the client none, so one that exists is not replaced.
    if (!h.world().has<players::ClientSession>(client)) h.world().insert(client, players::ClientSession{});
    h.step(6);
    const auto sent = clocks_sent(h);
    // One message over six frames: the joiner is served once, and the players already there would
    // not receive it, because it is addressed directly.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode.kind, SendMode::Kind::Direct);
    EXPECT_EQ(sent[0].mode.client, client);
}

TEST(AppTick, DayClockStandsStillWhileTheSimulationIsHalted) {
    options::ServerConfig config = server::testing::harness_config();
    config.day_length = 60.0f;
    ServerHarness h = start(config);
    h.record<WorldMsg>();
    // A day of 60 seconds at 64 steps a second has 3840 steps, so one step moves the fraction by
    // 1/3840.
    const double step = 1.0 / 3840.0;
    auto fraction = [&] { return h.resource<DayClock>().day_fraction; };

    h.step(10);
    EXPECT_NEAR(fraction(), 0.375 + 10 * step, 1e-12);
    h.clear_sent<WorldMsg>();

    h.resource<SimControl>().paused = true;
    h.step(100);
    EXPECT_NEAR(fraction(), 0.375 + 10 * step, 1e-12);
    EXPECT_EQ(h.resource<WeatherTick>().value, 10u);
    const auto halted = clocks_sent(h);
    // The run has made 110 frames by now, well short of the 640 between regular clocks, so this
    // message can only come from the halt.
    ASSERT_EQ(halted.size(), 1u) << "the halt goes to all at once, then nothing";
    EXPECT_EQ(halted[0].mode.kind, SendMode::Kind::Broadcast);
    EXPECT_EQ(halted[0].clock.paused, 1);

    // Two developer steps while halted: the clock moves by two and clients hear of it.
    h.clear_sent<WorldMsg>();
    h.resource<SimControl>().pending_steps = 2;
    // Two of the four frames use up the queued steps and the other two stand still, which is why
    // the fraction is at 12 steps and not 14.
    h.step(4);
    EXPECT_NEAR(fraction(), 0.375 + 12 * step, 1e-12);
    EXPECT_EQ(h.resource<WeatherTick>().value, 12u);
    const auto stepped = clocks_sent(h);
    // The number of messages is left open; the last one is checked because it carries the newest
    // state.
    ASSERT_FALSE(stepped.empty());
    EXPECT_EQ(stepped.back().mode.kind, SendMode::Kind::Broadcast);
    EXPECT_EQ(stepped.back().clock.m, 12u);

    h.resource<SimControl>().paused = false;
    h.step(10);
    // 10 steps before the halt, 2 queued and 10 after it make 22. The halted frames add nothing,
    // and the clock doesn't jump to catch up.
    EXPECT_NEAR(fraction(), 0.375 + 22 * step, 1e-12);
}

TEST(AppTick, AnAdminClockCommandReachesEveryClient) {
    ServerHarness h = start();  // every player is admin under the default policy
    h.record<WorldMsg>();
    const engine::Entity client = h.connect_client();
    h.step(2);
    // Removes the clocks of the start and the join, so the single one expected below is the answer
    // to the command.
    h.clear_sent<WorldMsg>();
    namespace admin = game::protocol::admin;
    // Put straight into the world as a message from this client, so the test covers the handling
    // of the command without a transport.
    h.world().send(game::replication::FromClient<game::protocol::AdminCmd>{client, {admin::SetTime{0.5f}}});
    h.step(2);
    // The clock may advance after the command. With a day of 3600 seconds a step adds 1/230400,
    // about 4.3e-6, so even two steps stay within the tolerance.
    EXPECT_NEAR(h.resource<DayClock>().day_fraction, 0.5, 1e-5);
    const auto sent = clocks_sent(h);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode.kind, SendMode::Kind::Broadcast);
    EXPECT_NEAR(sent[0].clock.day_fraction, 0.5f, 1e-5f);
}

}  // namespace

}  // namespace server_app_tick_test
