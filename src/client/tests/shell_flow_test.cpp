// The screen flow without a server: the connection start, what a lost
// connection shows, the unreadable-settings toast and the join command.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/hash.hpp"
#include "base/tests/waits.hpp"
#include "client/shell/connect.hpp"
#include "client/shell/flow.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "platform/fd.hpp"
#include "client/ui/kit.hpp"
#include "client/visuals/scene.hpp"
#include "engine/state.hpp"
#include "engine/log.hpp"
#include "client/net/headless_client.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::shell::shell_flow_test {
namespace {

using testing::ShellApp;

// Pins both the bytes that go into the client id hash and the hash itself, so a change of field
// order, width or byte order shows up here before it changes any id.
TEST(ShellConnect, ClientIdStreamAndSipHashVectors) {
    const auto input = client_id_input("Ada", 0x01020304, 0x1122334455667788);
    // The name goes in as bare bytes, with no length or terminator, then the pid as four bytes and
    // the time as sixteen, both lowest byte first: 3 + 4 + 16 = 23 bytes. The time used here fits
    // in the low eight, so the last eight are zero.
    const std::vector<std::uint8_t> want{'A',  'd',  'a',  0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44,
                                         0x33, 0x22, 0x11, 0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(input, want);
    const base::SipKey seq{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    // Values of an independent implementation of SipHash-1-3.
    EXPECT_EQ(base::siphash13(seq, input), 0xd8bc0b8cf78cb995ULL);
    // An empty name before 1970 hashes the pid and a zero time only.
    EXPECT_EQ(base::siphash13(seq, client_id_input("", 7, -5)), 0x5440a5ddf1367303ULL);
    // Hashers made in a row step the thread's k0 by one.
    const base::SipKey a = next_client_id_key(), b = next_client_id_key();
    // The two keys come from one declaration, whose variables are initialised left to right, so a
    // is the earlier key.
    EXPECT_EQ(b.k0, a.k0 + 1);
    EXPECT_EQ(b.k1, a.k1);
    // The name alone does not fix the id: two calls in a row must differ, so no test can compare a
    // derived id with a stored value.
    EXPECT_NE(derive_client_id("Ada"), derive_client_id("Ada"));
}

// The relaunched program is a script that records its arguments.
LaunchOptions recording_launch(const std::filesystem::path& dir) {
    const auto script = dir / "client.sh";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // script is complete before it is made executable and run. echo ends the arguments with a
    // newline, which the reader of args.txt has to expect.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > \"" << (dir / "args.txt").string() << "\"\n";
    // A file made by a stream has no execute permission, and the launch needs it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    LaunchOptions launch;
    launch.program = script;
    return launch;
}

struct FlowApp : ::testing::Test {
    // Must stay declared before the app: members are initialised in this order, and the app's
    // launch options are built from this folder.
    std::filesystem::path dir = testing::sandbox();
    ShellApp t{FlowPlugin{recording_launch(dir), Screen::Menu}};
    void SetUp() override {
        client::net::build_headless_client(t.app, {});
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // interface without its fonts.
        ASSERT_TRUE(t.settle_fonts());
    }
    Screen screen() { return t.w.resource<engine::State<Screen>>().current; }
    std::size_t dialogs() {
        // The storage pointer can be null, which counts as no dialogs.
        const auto* s = t.w.storage<ui::DialogRoot>();
        return s ? s->entities().size() : 0;
    }
};

TEST_F(FlowApp, ConnectAndLoadKeepsAPendingLoadingAndReplacesOthers) {
    const auto addr = *game::net::parse_socket_addr("127.0.0.1:9");
    // True only says that the attempt was started: this test runs no server, and nothing has to
    // answer at the address.
    ASSERT_TRUE(connect_and_load(t.w, addr, "Ada"));
    EXPECT_EQ(t.w.resource<ConnectName>().name, "Ada");
    EXPECT_EQ(t.w.resource<ConnectTarget>().address, addr);
    // The change is only queued at this point; the current screen follows with the next step.
    EXPECT_EQ(t.w.resource<engine::NextState<Screen>>().pending, Screen::Loading);
    t.step();
    EXPECT_EQ(screen(), Screen::Loading);

    // Playing is queued but no step runs, so the second attempt meets a pending screen other than
    // Loading and has to overwrite it.
    t.w.resource_mut<engine::NextState<Screen>>().set(Screen::Playing);
    ASSERT_TRUE(connect_and_load(t.w, addr, "Bea"));
    EXPECT_EQ(t.w.resource<engine::NextState<Screen>>().pending, Screen::Loading);
}

// The IPv6 target makes the start fail. The name and address are recorded all the same, but no
// screen change is queued, so the menu stays after a step.
TEST_F(FlowApp, TransportFailureKeepsTheAttemptAndTheScreen) {
    const auto v6 = *game::net::parse_socket_addr("[::1]:9");
    EXPECT_FALSE(connect_and_load(t.w, v6, "Ada"));
    EXPECT_EQ(t.w.resource<ConnectName>().name, "Ada");
    EXPECT_EQ(t.w.resource<ConnectTarget>().address, v6);
    EXPECT_FALSE(t.w.resource<engine::NextState<Screen>>().pending);
    t.step();
    EXPECT_EQ(screen(), Screen::Menu);
}

TEST_F(FlowApp, OneDialogPerProcessAndNoneWhileLeaving) {
    // Leaving: consumed silently, and the process may still show a later loss.
    t.w.insert_resource(LeavingGame{});
    t.w.send(ConnectionLost{});
    t.step();
    // Two steps, as in the case below that does expect a dialog, so one that appeared a step late
    // would still be counted.
    t.step();
    EXPECT_EQ(dialogs(), 0u);
    (void)t.w.remove_resource<LeavingGame>();

    t.w.send(ConnectionLost{});
    // Two losses in the same frame must still give a single dialog.
    t.w.send(ConnectionLost{});
    t.step();
    t.step();
    ASSERT_EQ(dialogs(), 1u);
    ASSERT_TRUE(t.w.has_resource<ui::LostDialog>());
    const engine::Entity back = t.by_id("lost.back");
    ASSERT_FALSE(back.is_none());
    EXPECT_FALSE(t.by_id("lost.dialog").is_none());

    // "Back to menu" closes it; the watch then removes the backdrop and the record, starts a
    // fresh client in the menu and ends this one.
    const engine::Entity root = t.w.resource<ui::LostDialog>().overlay;
    t.w.send(ui_toolkit::Activate{back});
    t.step();
    t.step();
    EXPECT_EQ(dialogs(), 0u);
    EXPECT_FALSE(t.w.is_alive(root));
    EXPECT_FALSE(t.w.has_resource<ui::LostDialog>());
    EXPECT_EQ(screen(), Screen::Menu);
    EXPECT_TRUE(t.app.should_exit());
    std::string args;
    // The relaunched script is a process of its own and writes its file at some later time. A
    // missing or still empty file reads as an empty string, so the loop tries again until text
    // arrives or the limit passes.
    for (const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
         std::chrono::steady_clock::now() < until && args.empty();) {
        args = platform::read_file(dir / "args.txt").value_or("");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(args, "--menu\n") << "awaited the relaunched client's arguments";

    // A loss after the dialog was closed shows nothing: this process has had its one dialog.
    t.w.send(ConnectionLost{});
    t.step();
    t.step();
    EXPECT_EQ(dialogs(), 0u);
}

TEST_F(FlowApp, ThePlayCamerasDrawOnlyInPlayAndTheAtmosphereIsStashedOutsideIt) {
    using visuals::CameraActive;
    using visuals::DefaultUiCamera;
    const engine::Entity world_camera = t.w.spawn(visuals::ChunkViewer{}, visuals::CameraVisuals{}, visuals::Transform{});
    renderer::lit::Atmosphere air = renderer::lit::Atmosphere::earth();
    air.ground_albedo = glm::vec3(0.11f, 0.22f, 0.33f);  // a value of its own, to be found again
    const engine::Entity sky = t.w.spawn(visuals::AtmosphereC{air}, visuals::Transform{});
    std::optional<engine::Entity> menu;
    t.w.query<const MenuCamera>().each([&](engine::Entity e, const MenuCamera&) { menu = e; });
    ASSERT_TRUE(menu) << "the flow spawns the menu camera";
    // Tells whether a camera is active and checks on the way that the interface's camera mark sits
    // on the same entity. EXPECT does not stop the test, hence the null check before the activity
    // is read.
    const auto draws = [&](engine::Entity e) {
        const auto* a = t.w.get<CameraActive>(e);
        EXPECT_TRUE(a) << "every camera of the flow has its activity";
        const bool active = a && a->active;
        EXPECT_EQ(active, t.w.has<DefaultUiCamera>(e)) << "the interface's camera is the one that draws";
        return active;
    };
    // One step only, so the cameras and the atmosphere must switch in the same frame as the
    // screen.
    const auto enter = [&](Screen s) {
        t.w.resource_mut<engine::NextState<Screen>>().set(s);
        t.step(0.02);
    };
    // Both halves matter: the live component gone and its stashed copy present. If both were lost
    // this would be false too, which is why the loop also asserts the live component in play.
    const auto stashed = [&] {
        return !t.w.has<visuals::AtmosphereC>(sky) && t.w.has<visuals::Stashed<visuals::AtmosphereC>>(sky);
    };
    struct Step {
        Screen screen;
        bool world;
    };
    // Menu, Loading, Playing, back to the menu and into play again: each switch on the frame of the change.
    for (const Step& s : {Step{Screen::Menu, false}, Step{Screen::Loading, false}, Step{Screen::Playing, true},
                          Step{Screen::Menu, false}, Step{Screen::Playing, true}}) {
        enter(s.screen);
        EXPECT_EQ(screen(), s.screen);
        EXPECT_EQ(draws(world_camera), s.world) << int(s.screen);
        // The opposite of the world camera's state, so exactly one of the two draws on every
        // screen.
        EXPECT_EQ(draws(*menu), !s.world) << int(s.screen);
        EXPECT_EQ(stashed(), !s.world) << int(s.screen);
        if (s.world) {
            ASSERT_TRUE(t.w.has<visuals::AtmosphereC>(sky));
            // Compares the whole value; the altered ground albedo tells it from a newly made earth
            // atmosphere.
            EXPECT_EQ(t.w.get<visuals::AtmosphereC>(sky)->atmosphere, air) << "the very same atmosphere comes back";
        }
        // A frame without a change writes nothing: the stash is not moved again.
        t.step(0.02);
        EXPECT_EQ(stashed(), !s.world);
    }
}

TEST(ShellFlow, AutomatedLossExitsWithStatusOneAndNoDialog) {
    LaunchOptions launch;
    launch.automated = true;
    ShellApp t{FlowPlugin{launch, Screen::Playing}};
    t.step();
    t.w.send(ConnectionLost{});
    t.step();
    const auto exit = t.app.should_exit();
    // Fatal, because the exit is dereferenced on the next line.
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(t.w.storage<ui::DialogRoot>() ? t.w.storage<ui::DialogRoot>()->entities().size() : 0u, 0u);
}

TEST(ShellFlow, UnreadableSettingsToastOnceAndJoinWithoutAddress) {
    ShellApp t{FlowPlugin{}};
    ASSERT_TRUE(t.settle_fonts());
    t.w.insert_resource(SettingsFile{std::nullopt, true});
    t.step();
    t.step();
    // The extra steps give a repeated notice time to appear; the count below must still be one.
    t.step();
    ASSERT_FALSE(t.by_id("toast.host").is_none());
    EXPECT_EQ(t.w.children(t.by_id("toast.host")).size(), 1u);
    // With no address there is nothing to connect to, so the player gets a second toast that names
    // the server.
    join_listed_server(t.w, "Alpha", std::nullopt);
    t.step();
    EXPECT_EQ(t.w.children(t.by_id("toast.host")).size(), 2u);
    std::vector<std::string> texts;
    // Gathers the texts that are direct children of each card, in card order, so the comparison
    // also checks that the older toast comes first.
    for (engine::Entity card : t.w.children(t.by_id("toast.host")))
        for (engine::Entity c : t.w.children(card))
            if (const auto* s = t.w.get<ui_toolkit::Text>(c)) texts.push_back(s->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Settings file unreadable; defaults used", "Cannot find Alpha"}));
}

// With no target the new name replaces the old one, but no screen change is queued.
TEST(ShellFlow, ContinueAfterNameStoresTheNameAndWaitsWithoutTarget) {
    ShellApp t{FlowPlugin{}};
    t.w.insert_resource(NameSetting{std::string("Old")});
    continue_after_name(t.w, "New", std::nullopt);
    EXPECT_EQ(t.w.resource<NameSetting>().name, "New");
    EXPECT_FALSE(t.w.resource<engine::NextState<Screen>>().pending);
}

}  // namespace
}  // namespace client::shell::shell_flow_test
