// Run control inside the app: the step decision, the host pause, stop and exit.
#include <gtest/gtest.h>

#include "base/channel.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/replication/server.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"

namespace server_control_test {

namespace {

using namespace server::runtime;
using server::input::ControlWord;

// Calls the step decision directly on a bare world, without an app or schedule, so each call
// stands for one server tick.
TEST(SimStep, PausedStepsOnlyQueuedTicks) {
    struct Case {
        bool paused;
        std::uint64_t pending;
        int ticks;
        std::uint64_t sim_ticks;
        std::uint64_t pending_after;
    };
    // First row: paused with 3 queued steps over 4 ticks, the tick value goes 1, 2, 3, 3 and the
    // queue 2, 1, 0, 0. Second row: while running, each tick steps and the queue of 5 is left
    // alone.
    const Case cases[] = {{true, 3, 4, 3, 0}, {false, 5, 4, 4, 5}, {true, 0, 2, 0, 0}};
    for (const Case& c : cases) {
        engine::World w;
        // The values are positional: pending_steps, paused, stepping. Reordering the struct's
        // fields would break this line.
        w.insert_resource(SimControl{c.pending, c.paused, false});
        w.insert_resource(SimTick{});
        bool last_stepping = true;
        for (int i = 0; i < c.ticks; ++i) {
            decide_sim_step(w);
            last_stepping = w.resource<SimControl>().stepping;
        }
        EXPECT_EQ(w.resource<SimTick>().value, c.sim_ticks);
        EXPECT_EQ(w.resource<SimControl>().pending_steps, c.pending_after);
        // Holds only because the paused rows have more ticks than queued steps, so their last tick
        // has nothing left to run. A paused row with pending >= ticks would end on a stepping
        // tick.
        EXPECT_EQ(last_stepping, !c.paused);
    }
}

struct HostFixture {
    engine::App app;
    // The fixture keeps the sending end. The constructor moves the receiving end into the app, so
    // link.second must not be used after that.
    std::pair<base::Sender<server::input::ControlWord>, base::Receiver<server::input::ControlWord>> link = base::channel<server::input::ControlWord>();

    HostFixture() {
        app.insert_resource(SimControl{});
        app.add_plugin(HostPausePlugin{});
        app.insert_resource(StdinCommands(std::move(link.second)));
    }
    // All words are sent before the single update, so the app meets them together in one tick.
    void tick(std::initializer_list<server::input::ControlWord> words) {
        for (server::input::ControlWord w : words) link.first.send(w);
        app.update();
    }
    void add_players(int n) {
        // A bare AuthorizedClient entity is enough to count as a player here; no session is
        // needed.
        for (int i = 0; i < n; ++i) app.world().spawn(game::replication::AuthorizedClient{});
    }
    const HostPause& host() { return app.world().resource<HostPause>(); }
    bool sim_paused() { return app.world().resource<SimControl>().paused; }
};

TEST(HostPause, PausesWithAtMostOnePlayer) {
    for (int players : {0, 1, 2}) {
        HostFixture f;
        f.add_players(players);
        engine::log::Capture capture;
        f.tick({ControlWord::Pause});
        EXPECT_EQ(f.sim_paused(), players <= 1) << players;
        EXPECT_EQ(f.host().ignored, players <= 1 ? 0u : 1u);
        if (players == 2) {
            EXPECT_EQ(capture.texts().back(), "server::host: host: pause ignored (2 players)");
        }
    }
}

TEST(HostPause, PauseAndResumeInOneTickAndAJoinResumes) {
    HostFixture f;
    engine::log::Capture capture;
    // Both words take effect in order, as the two log lines show, even though the tick ends
    // unpaused.
    f.tick({ControlWord::Pause, ControlWord::Resume});
    EXPECT_FALSE(f.sim_paused());
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"server::host: host: paused", "server::host: host: resumed"}));

    capture.clear();
    f.tick({ControlWord::Resume});
    EXPECT_TRUE(capture.texts().empty()) << "resume without pause says nothing";

    // The repeated Pause changes nothing: two updates end paused, so paused_ticks is 2, not 3.
    f.tick({ControlWord::Pause, ControlWord::Pause});
    f.tick({});
    EXPECT_TRUE(f.sim_paused());
    EXPECT_EQ(f.host().paused_ticks, 2u);
    // The count goes from 0 to 2 between updates. One player alone may stay paused, so it takes
    // the second to force the resume, which comes without any control word.
    f.add_players(1);
    f.add_players(1);
    capture.clear();
    f.tick({});
    EXPECT_FALSE(f.sim_paused());
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"server::host: host: a player joined, resuming",
                                                         "server::host: host: resumed"}));
}

TEST(HostPause, HostResumeClearsQueuedSteps) {
    HostFixture f;
    f.tick({ControlWord::Pause});
    // Running ticks do not use up the queue, as the SimStep rows show. Steps left over from this
    // pause would otherwise run by themselves at the next one.
    f.app.world().resource_mut<SimControl>().pending_steps = 64;
    f.tick({ControlWord::Resume});
    EXPECT_EQ(f.app.world().resource<SimControl>().pending_steps, 0u);
}

TEST(StopAndExit, OneShutdownThenExit) {
    engine::App app;
    StopFlag flag;
    // The app's copy and the local flag point to the same atomic, so the store below is seen
    // inside the app.
    app.insert_resource(flag);
    app.add_message<ShutdownRequested>();
    // An hour's limit keeps the timed stop out of this test, so only the flag can end it.
    app.add_systems(engine::Update, engine::system("stop", StopSystem(game::cli::Duration{3600, 0})));
    app.add_systems(engine::Last, engine::system("exit", exit_on_shutdown));
    engine::log::Capture capture;
    app.update();
    EXPECT_FALSE(app.should_exit());
    flag.flag->store(true);
    // The stop waits one update for the control words read before it.
    app.update();
    EXPECT_FALSE(app.should_exit());
    app.update();
    EXPECT_EQ(app.should_exit(), engine::AppExit::success());
    // The flag is still set during these two updates, yet the exit must not be raised again and no
    // second request may be logged.
    app.update();
    app.update();
    EXPECT_FALSE(app.should_exit());
    int requested = 0;
    for (const auto& t : capture.texts()) requested += t == "server::stop: shutdown requested";
    EXPECT_EQ(requested, 1);
}

// A time limit does not wait the extra update that the flag does: the request sent in Update is
// read in Last of the same update. There is no StopFlag resource here, so the system must also run
// without one.
TEST(StopAndExit, ExitAfterZeroStopsOnTheFirstTick) {
    engine::App app;
    app.add_message<ShutdownRequested>();
    app.add_systems(engine::Update, engine::system("stop", StopSystem(game::cli::Duration{0, 0})));
    app.add_systems(engine::Last, engine::system("exit", exit_on_shutdown));
    app.update();
    EXPECT_EQ(app.should_exit(), engine::AppExit::success());
}

}  // namespace

namespace {

TEST(Autosave, OnePerPeriodOfRealTime) {
    engine::App app;
    app.insert_resource(engine::RealTime(engine::Instant{}));
    app.add_message<AutosaveNow>();
    app.add_systems(engine::Update, engine::system("timer", AutosaveTimer{}));
    std::size_t sent = 0;
    app.add_systems(engine::Last, engine::system("count", [&sent](engine::World& w) { sent += w.read<AutosaveNow>().size(); }));
    // Takes time since the start, not a step, so calls must go forward.
    const auto at = [&](std::chrono::milliseconds t) {
        engine::RealTime& real = app.world().resource_mut<engine::RealTime>();
        real.update_with_instant(engine::Instant{} + t);
        app.update();
    };
    at(std::chrono::milliseconds(29'999));
    EXPECT_EQ(sent, 0u);
    at(std::chrono::milliseconds(30'000));
    EXPECT_EQ(sent, 1u);
    // This is 29 s after the save at 30 s, one second short of the next period.
    at(std::chrono::milliseconds(59'000));
    EXPECT_EQ(sent, 1u);
    at(std::chrono::milliseconds(150'000));  // a stall over several periods: one save
    EXPECT_EQ(sent, 2u);
}

}  // namespace

}  // namespace server_control_test
