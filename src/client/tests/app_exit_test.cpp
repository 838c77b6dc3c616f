/*
 * Exercises how the client ends: what code and closing line an exit request turns into, and who
 * may ask for one. The fixture runs an App on a fake clock, sends AppExit messages from an Update
 * system and swaps the ExitHook for one that notes each call in a shared list, so the process
 * lives on. The timer and window tests skip the App and call their systems on a bare World, then
 * look at the messages and the QuitRequested resource left there. The last test lets a child
 * process really end, to see its status and its flushed output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/app/exit.hpp"
#include "client/app/quit_marker.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/replication/client.hpp"
#include "test_paths.hpp"

namespace client::app::app_exit_test {
namespace {

using engine::AppExit;
using namespace std::chrono_literals;

struct HookCall {
    std::uint8_t code;
    // An owned copy: record is handed only a view, and the tests read the text after the hook has
    // returned.
    std::string line;
};
// Outlives a single test, so SetUp empties it, and a test that loops over cases must empty it
// again for each case.
std::vector<HookCall> calls;

// A hook that returns, so the test's process lives on.
void record(std::uint8_t code, std::string_view line) { calls.push_back({code, std::string(line)}); }

struct Requests {
    std::vector<AppExit> next;  // written by the next frame's Update
    engine::Duration work{0};   // how long that frame's Update takes on the fake clock
};

class ExitNowTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        // The clock reads the fixture's now at every call, so a test moves time simply by changing
        // that member.
        app.insert_resource(engine::Clock{[this] { return now; }});
        app.add_plugin(engine::TimePlugin{});
        app.insert_resource(Requests{});
        // Time moves inside Update, in the middle of the frame, so the work shows up as that
        // frame's length in the exit line. The list is cleared after sending, so a request goes
        // out in one frame only.
        app.add_systems(engine::Update, engine::system("test::request", [this](engine::World& w) {
                            auto& r = w.resource_mut<Requests>();
                            now += r.work;
                            for (AppExit e : r.next) w.send(e);
                            r.next.clear();
                        }));
        app.add_plugin(ExitNowPlugin{true});
        // Has to follow the plugin, which brings the ExitHook resource that is changed here.
        app.world().resource_mut<ExitHook>().fn = record;
    }

    void frame(std::vector<AppExit> requests, engine::Duration work = 0ms) {
        // Replaces both fields, so a frame called without a work time takes 0 ms whatever the one
        // before it took.
        app.world().resource_mut<Requests>() = {std::move(requests), work};
        app.update();
    }

    // Declared before app and so destroyed after it: the app's clock and its request system both
    // reach back into the fixture.
    engine::Instant now{};
    engine::App app;
};

// The success comes first in the list, yet error 3 decides the code, so an error outranks an
// earlier success. All requests of one frame lead to a single hook call.
TEST_F(ExitNowTest, TheFirstErrorOfTheFrameWinsAndTheLineTellsTheFrameTime) {
    frame({AppExit::success(), AppExit::error(3)}, 7ms);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 3);
    EXPECT_EQ(calls[0].line, "exit: code 3, teardown_skipped, 7 ms");

    frame({AppExit::error(2), AppExit::error(5)});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].line, "exit: code 2, teardown_skipped, 0 ms");

    // Part milliseconds are cut off, not rounded: 1999 us reads as 1 ms.
    frame({AppExit::success(), AppExit::success()}, 1999us);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].line, "exit: code 0, teardown_skipped, 1 ms");

    // Requests already read are not read again while they still live.
    frame({});
    frame({});
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(ExitNowTest, RunsLastEvenBehindAScheduleInsertedAfterLast) {
    constexpr engine::ScheduleLabel AfterLast{"AfterLast"};
    app.main_order().update.insert_after(engine::Last, AfterLast);
    const auto& labels = app.main_order().update.labels();
    // Keeps size() - 2 below from wrapping round on a list that is too short.
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels[labels.size() - 2], AfterLast);
    EXPECT_EQ(labels.back(), ExitNow);
    // A request written behind Last is still seen in the same frame.
    app.add_systems(AfterLast, engine::system("test::late", [](engine::World& w) { w.send(AppExit::error(9)); }));
    // Sends nothing itself, so the 9 can come only from the system behind Last.
    frame({});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 9);
}

TEST_F(ExitNowTest, BeforeAnyTimeUpdateTheLineSaysZeroMilliseconds) {
    ASSERT_TRUE(app.prepare());
    now += 50ms;
    app.world().send(AppExit::error(6));
    // Runs the one schedule by itself, because a whole app.update() would also update the time.
    // Without a time update the 50 ms have no frame start to be counted from, and the line says 0
    // ms.
    ASSERT_TRUE(app.world().run_schedule(ExitNow));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].line, "exit: code 6, teardown_skipped, 0 ms");
}

TEST_F(ExitNowTest, RenderErrorsBecomeExitsWithTheirStatus) {
    ASSERT_TRUE(app.prepare());
    struct Case {
        renderer::RenderErrorKind kind;
        std::uint8_t code;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {renderer::RenderErrorKind::DeviceLost, 4, {}},
        // What failed comes first, then the quit line that names its kind.
        {renderer::RenderErrorKind::Validation, 1,
         {"renderer: Validation error: x", "client::exit: Quitting the application due to Validation RenderError"}},
        {renderer::RenderErrorKind::OutOfMemory, 1,
         {"renderer: OutOfMemory error: x", "client::exit: Quitting the application due to OutOfMemory RenderError"}},
        {renderer::RenderErrorKind::Internal, 1,
         {"renderer: Internal error: x", "client::exit: Quitting the application due to Internal RenderError"}},
    };
    const auto handler = render_error_handler(app.world());
    for (const auto& c : cases) {
        calls.clear();
        // Made anew for each case, so the texts compared below are that case's alone. A lost
        // device must log nothing here, the other kinds exactly two lines in this order.
        engine::log::Capture capture;
        // The hook returns here, so the handler answers the renderer's default.
        EXPECT_EQ(handler(renderer::RenderError{c.kind, "x"}), renderer::DEFAULT_ERROR_POLICY);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, c.code);
        EXPECT_EQ(calls[0].line, fmt::format("exit: code {}, teardown_skipped, 0 ms", c.code));
        EXPECT_EQ(capture.texts(), c.logged);
    }
}

// With the plugin switched off there is neither hook nor ExitNow schedule, and the requested
// status comes back as the return value of run().
TEST(ExitNowOff, LeavesTheOrdinaryExitAlone) {
    engine::App app;
    app.add_plugin(ExitNowPlugin{false});
    app.add_systems(engine::Update, engine::system("test::quit", [](engine::World& w) { w.send(AppExit::error(3)); }));
    EXPECT_FALSE(app.world().has_resource<ExitHook>());
    EXPECT_FALSE(app.main_order().update.contains(ExitNow));
    EXPECT_EQ(app.run(), AppExit::error(3));
    // No hook: the renderer keeps its own handler.
    EXPECT_EQ(render_error_handler(app.world())(renderer::RenderError{renderer::RenderErrorKind::DeviceLost, "lost"}),
              renderer::DEFAULT_ERROR_POLICY);
}

TEST(ExitAfterTimer, AsksOnceDueAndOnEveryRunAfter) {
    engine::Instant now{};
    engine::World world;
    world.add_messages<AppExit>();
    world.insert_resource(engine::Clock{[&now] { return now; }});
    // Counts the waiting requests, then updates the messages twice so that they are gone. Each
    // count therefore covers only the timer runs since the count before.
    auto requests = [&] {
        std::size_t n = world.resource<engine::Messages<AppExit>>().size();
        world.resource_mut<engine::Messages<AppExit>>().update();
        world.resource_mut<engine::Messages<AppExit>>().update();
        return n;
    };
    // A zero duration is due on the very run that starts the timer.
    ExitAfter zero(game::cli::Duration{0, 0});
    zero(world);
    EXPECT_EQ(requests(), 1u);
    EXPECT_TRUE(world.has_resource<QuitRequested>()) << "the exit it asks for is a quit of the game";

    // The timer counts from its first run, not from its construction.
    ExitAfter timer(game::cli::Duration{1, 500'000'000});
    // The zero timer left its mark in this same world; it must go, or the check before the due
    // time would see it.
    static_cast<void>(world.remove_resource<QuitRequested>());
    // Counted from construction, the 1.5 s would be long over after these 10 s. The first run
    // starts the count instead: 1499 ms later it is still short, and 1 ms more makes it due
    // exactly.
    now += 10s;
    timer(world);
    EXPECT_EQ(requests(), 0u);
    now += 1499ms;
    timer(world);
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(world.has_resource<QuitRequested>()) << "no quit before the timer is due";
    now += 1ms;
    timer(world);
    EXPECT_EQ(requests(), 1u);
    EXPECT_TRUE(world.has_resource<QuitRequested>());
    timer(world);
    EXPECT_EQ(requests(), 1u);

    // A duration beyond what a nanosecond clock can count never comes due.
    ExitAfter forever(game::cli::Duration{UINT64_MAX, 0});
    forever(world);
    // About 6.3e18 ns, which still fits a signed 64-bit count, so the fake time itself does not
    // overflow.
    now += std::chrono::hours(24 * 365 * 200);
    forever(world);
    EXPECT_EQ(requests(), 0u);
}

// A run that was to join a server ends with status 1 when its time runs out before the server
// welcomed it, as a connection that cannot be made does, where it ended with 0 as if it had
// played; one that was welcomed at some run before ends with 0, as does a run that joins none.
TEST(ExitAfterTimer, ARunThatNeverJoinedItsServerEndsWithStatusOne) {
    using game::replication::ClientState;
    struct Case {
        const char* what;
        bool joins;
        std::vector<ClientState> states;  // the connection's status at each run before the time is up
        AppExit expected;
    };
    const Case cases[] = {
        {"no server to join", false, {ClientState::Connecting}, AppExit::success()},
        {"still connecting", true, {ClientState::Connecting, ClientState::Connecting}, AppExit::error(1)},
        {"refused", true, {ClientState::Connecting, ClientState::Disconnected}, AppExit::error(1)},
        {"welcomed", true, {ClientState::Connecting, ClientState::Connected}, AppExit::success()},
        {"welcomed, then lost", true, {ClientState::Connected, ClientState::Disconnected}, AppExit::success()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::Instant now{};
        engine::World world;
        world.add_messages<AppExit>();
        world.insert_resource(engine::Clock{[&now] { return now; }});
        world.insert_resource(game::replication::ReplicationClient{});
        ExitAfter timer(game::cli::Duration{5, 0}, c.joins);
        for (const ClientState state : c.states) {
            // The status is set before each run because the timer learns of a welcome only by
            // looking while it runs. It has to remember one: in the last case the connection is
            // lost again, and the exit is still a success.
            world.resource_mut<game::replication::ReplicationClient>().status = state;
            timer(world);
            now += 1s;
        }
        // The loop takes at most 2 s of the 5 s, so only the run after this step is due.
        now += 5s;
        engine::log::Capture capture;
        timer(world);
        std::vector<AppExit> asked;
        // A new reader also sees requests from the earlier runs, so comparing with a list of one
        // proves that none came too soon.
        engine::MessageReader<AppExit> reader;
        for (const AppExit& e : reader.read(world.resource<engine::Messages<AppExit>>())) asked.push_back(e);
        EXPECT_EQ(asked, std::vector<AppExit>{c.expected});
        EXPECT_TRUE(world.has_resource<QuitRequested>());
        // The failed join is explained in one log line; a successful end logs nothing.
        EXPECT_EQ(capture.texts().size(), c.expected == AppExit::success() ? 0u : 1u);
    }
}

TEST(WindowClosed, AsksForASuccessfulExitAndMarksTheQuit) {
    engine::World world;
    world.add_messages<AppExit>();
    window_closed(world);
    std::vector<AppExit> asked;
    engine::MessageReader<AppExit> reader;
    for (const AppExit& e : reader.read(world.resource<engine::Messages<AppExit>>())) asked.push_back(e);
    EXPECT_EQ(asked, std::vector<AppExit>{AppExit::success()});
    EXPECT_TRUE(world.has_resource<QuitRequested>());
}

TEST(ExitProcessDeath, FlushesAndEndsWithTheCode) {
    const auto out = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "exit-process") / "stdout.txt";
    // The statement runs in a child process, and the expected line is matched against its stderr.
    // Stdout is sent to a file, where the short text stays in the buffer until something flushes
    // it, so finding it there afterwards shows that exit_process did. A failed freopen aborts,
    // which is not exit code 3 and fails the test.
    EXPECT_EXIT(
        {
            if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
            std::fputs("buffered on stdout", stdout);
            exit_process(3, "exit: code 3, teardown_skipped, 0 ms");
        },
        ::testing::ExitedWithCode(3), "exit: code 3, teardown_skipped, 0 ms");
    std::ifstream in(out);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "buffered on stdout");
}

}  // namespace
}  // namespace client::app::app_exit_test
