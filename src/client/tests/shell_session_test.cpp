// The shell's way into a game through the real server program: connect and
// load, then a stopped server gives the lost dialog, or status 1 automated.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "base/tests/waits.hpp"
#include "client/net/headless_client.hpp"
#include "client/shell/connect.hpp"
#include "client/shell/flow.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/tests/session_server.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/kit.hpp"
#include "engine/log.hpp"
#include "game/client_net_plugin.hpp"
#include "game/replication/client.hpp"

namespace client::shell::shell_session_test {
namespace {

using namespace std::chrono_literals;

// The info lines of the flow, as logged.
struct FlowLines {
    // Guards the lines, since log messages may come from other threads while the test is
    // searching.
    std::mutex mutex;
    std::vector<std::string> lines;
    FlowLines() {
        // The hook holds a pointer to this object, so the object must stay where it is while the
        // hook is set. The text is copied because the view need not outlast the call.
        engine::log::set_count_hook([this](engine::log::Level, std::string_view target, std::string_view msg) {
            if (target != FLOW_LOG) return;
            std::lock_guard lock(mutex);
            lines.emplace_back(msg);
        });
    }
    // Without this, a later log message would reach a destroyed object.
    ~FlowLines() { engine::log::set_count_hook({}); }
    bool has(std::string_view prefix) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.starts_with(prefix)) return true;
        return false;
    }
};

// The parameter is true for an automated run. Members are destroyed in reverse order, so the log
// hook is removed before the server goes away.
struct ShellSession : ::testing::TestWithParam<bool> {
    session_test::SessionServer server{std::string("shell-") + (GetParam() ? "automated" : "dialog")};
    FlowLines log;

    // A shell on the menu with a headless client and the connection watch, its fonts settled;
    // null if they never settle.
    static std::unique_ptr<testing::ShellApp> watched_shell(bool automated) {
        LaunchOptions launch;
        launch.automated = automated;
        auto t = std::make_unique<testing::ShellApp>(FlowPlugin{launch, Screen::Menu}, false);
        client::net::build_headless_client(t->app, game::client_net::ClientNetConfig{0, 2, false});
        t->app.add_plugin(ConnectionWatchPlugin{});
        // Null reports the failure because gtest's ASSERT macros cannot be used in a function that
        // returns a value; the callers assert on the pointer.
        if (!t->settle_fonts()) return nullptr;
        return t;
    }

    // Runs a frame before each check, so the condition is judged on fresh state and done() may
    // itself collect something once per frame. The short sleep leaves time to the server process.
    bool until(testing::ShellApp& t, const std::function<bool()>& done,
               std::chrono::milliseconds limit = test_waits::LIMIT) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            t.app.update();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

TEST_P(ShellSession, ConnectLoadAndLoseTheServer) {
    const bool automated = GetParam();
    const auto shell = watched_shell(automated);
    ASSERT_TRUE(shell) << "the fonts did not settle";
    testing::ShellApp& t = *shell;
    const auto addr = server.address();
    ASSERT_TRUE(addr);

    ASSERT_TRUE(connect_and_load(t.w, *addr, "Ada"));
    // Only the beginning is compared, as the client id that follows is not known here.
    EXPECT_TRUE(log.has("connecting to " + addr->to_string() + " as Ada (client id "));
    ASSERT_TRUE(until(t, [&] {
        return t.w.resource<engine::State<Screen>>().current == Screen::Loading &&
               t.w.resource<game::replication::ReplicationClient>().status == game::replication::ClientState::Connected;
    }));

    EXPECT_EQ(server.stop(), 0);
    std::optional<engine::AppExit> exit;
    ASSERT_TRUE(until(t, [&] {
        // The first exit request is kept, so it still counts if the log line only shows up in a
        // later frame. An automated run must ask to exit; an interactive one must show the
        // dialog's button.
        if (!exit) exit = t.app.should_exit();
        return log.has("disconnected from the server") && (automated ? exit.has_value() : !t.by_id("lost.back").is_none());
    })) << "the lost connection's line and " << (automated ? "exit" : "dialog");
    if (automated) {
        EXPECT_EQ(exit->code, 1);
        EXPECT_TRUE(t.by_id("lost.dialog").is_none());
        return;
    }
    EXPECT_FALSE(exit);
    EXPECT_FALSE(t.by_id("lost.dialog").is_none());
    // The dialog has only just appeared; further frames let its layout settle before its sizes are
    // audited.
    t.app.update();
    t.app.update();
    const auto vp = t.w.resource<ui_toolkit::UiViewport>().size;
    ui::LayoutReport report = ui::audit_layout(t.w, {}, vp.x, vp.y);
    // Adds the text findings to the same report, so the single check below covers both layout and
    // text.
    ui::audit_text(t.w, report);
    EXPECT_EQ(ui::first_layout_issue(report), std::nullopt);
    // The screen stays where it was.
    EXPECT_EQ(t.w.resource<engine::State<Screen>>().current, Screen::Loading);
}

// A server that refuses the attempt (full here) before the client's first frame: the refusal
// is read with that frame's packets, so the watcher never sees the attempt connecting. It must
// end all the same, not leave the player on the loading screen.
TEST_P(ShellSession, ARefusalReadWithTheFirstFrameEndsTheAttempt) {
    const bool automated = GetParam();
    // This second server has a single slot, separate from the fixture's own server, which this
    // test leaves unused.
    session_test::SessionServer full{std::string("full-") + (automated ? "automated" : "dialog"),
                                     {"--max-clients", "1"}};
    const auto addr = full.address();
    ASSERT_TRUE(addr);
    engine::App holder;
    client::net::build_headless_client(holder, game::client_net::ClientNetConfig{0, 2, false});
    holder.finish();
    holder.cleanup();
    ASSERT_TRUE(client::net::connect_headless_client(holder, *addr, 1));
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (holder.world().resource<game::replication::ReplicationClient>().status !=
               game::replication::ClientState::Connected &&
           std::chrono::steady_clock::now() < give_up) {
        holder.update();
        std::this_thread::sleep_for(1ms);
    }
    // The loop above also ends on timeout, so this tells the two apart. Without a connected holder
    // the slot would be free and the next client would be let in.
    ASSERT_EQ(holder.world().resource<game::replication::ReplicationClient>().status,
              game::replication::ClientState::Connected)
        << "the client that fills the server\n" << full.err();

    const auto shell = watched_shell(automated);
    ASSERT_TRUE(shell) << "the fonts did not settle";
    testing::ShellApp& t = *shell;
    ASSERT_TRUE(connect_and_load(t.w, *addr, "Bob"));
    // The transport's own handshake pump takes the refusal while no frame runs.
    const auto refused = [&] {
        return t.w.resource<game::net::NetClient>().transport->state() == game::net::ConnectionState::Disconnected;
    };
    const auto until_refused = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!refused() && std::chrono::steady_clock::now() < until_refused) {
        // Only the holder gets frames here. It keeps its slot by staying active, while updating
        // the shell would let the watcher see the attempt before the refusal has arrived.
        holder.update();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(refused()) << full.err();
    // Pins down the cause: any other disconnect would also end the wait above but would not be the
    // refusal meant here.
    EXPECT_EQ(t.w.resource<game::net::NetClient>().transport->disconnect_reason(),
              game::net::DisconnectReason::ServerFull);

    std::optional<engine::AppExit> exit;
    // The shell's first frame since connecting runs here, with the transport already disconnected.
    // The holder is still updated so that the server stays full.
    ASSERT_TRUE(until(t, [&] {
        holder.update();
        if (!exit) exit = t.app.should_exit();
        return log.has("disconnected from the server") && (automated ? exit.has_value() : !t.by_id("lost.back").is_none());
    })) << "the refused attempt's line and " << (automated ? "exit" : "dialog");
    if (automated) {
        EXPECT_EQ(exit->code, 1);
    }
}

// Each case runs once per mode, and the names replace the bare index in the test's full name.
INSTANTIATE_TEST_SUITE_P(Runs, ShellSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Automated" : "Interactive"; });

}  // namespace
}  // namespace client::shell::shell_session_test
