// The option resources every app the start-up builds itself holds: a scene, each benchmark kind
// and the flythrough, assembled from a command line as the start-up does, not run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/tests/scratch.hpp"
#include "client/app/entry.hpp"
#include "client/app/options.hpp"
#include "client/bench_mode/bench_app.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/params.hpp"
#include "client/fire/fire_state.hpp"
#include "client/offline/offline_app.hpp"
#include "client/scene_harness/mode_options.hpp"
#include "client/scene_harness/scene_mode.hpp"
#include "client/sky/moon_off.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/profile.hpp"
#include "client/watch/lightwatch.hpp"
#include "engine/app.hpp"
#include "test_paths.hpp"

namespace client::harness_mode_options_test {
namespace {

namespace fs = std::filesystem;
namespace lw = watch::lightwatch;
using visuals::M4Parts;

// Turns command-line words into an engine app without running it, then reads the option records
// out of the app's world. The words are parsed here, and build plans the run and hands the plan to
// the builder of its mode. Two tests compare the records with and without the option switches. The
// last one skips the plan and calls insert_mode_options directly, expecting the process to exit.
game::cli::ParsedArgs client_args(std::vector<std::string> words) {
    std::vector<const char*> argv{"client"};
    // The loop takes a reference because argv keeps pointers into the strings in words; a copy
    // would be gone after its turn and leave the pointer dangling.
    for (const std::string& w : words) argv.push_back(w.c_str());
    return game::cli::parse_command_line(app::client_command_line(), static_cast<int>(argv.size()), argv.data());
}

// The app the start-up would run for the command line.
std::unique_ptr<engine::App> build(const game::cli::ParsedArgs& args) {
    const auto plan = app::plan_run(args, {});
    // The message is evaluated only when the expectation fails, so error() is not called on a good
    // plan. ASSERT macros need a function returning void, so failures here return null and the
    // callers assert on that.
    EXPECT_TRUE(plan.has_value()) << plan.error();
    if (!plan) return nullptr;
    switch (plan->mode) {
        case app::Mode::Scene: {
            auto built = scene_harness::build_scene_mode_app(*plan, args);
            EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
            return built ? std::move(*built) : nullptr;
        }
        case app::Mode::Benchmark: {
            auto request = bench_mode::bench_request(*plan, args);
            EXPECT_TRUE(request.has_value()) << (request ? "" : request.error());
            if (!request) return nullptr;
            // Set before the app is built, so the build sees empty machine readings whatever the
            // request held.
            request->machine = frametime::MachineReadings{{}, {}, {}};
            return bench_mode::build_benchmark_app(*request);
        }
        case app::Mode::Flythrough: return offline::build_flythrough_app(*plan, args);
        // A command line planned as some other mode fails the test here, and the null return keeps
        // the caller from going on.
        default: ADD_FAILURE() << "not a harness mode: " << app::mode_name(plan->mode); return nullptr;
    }
}

// Holds the folder as a string, ready to be joined into command lines. It has no destructor, so
// the end of a test's scope removes nothing by itself.
struct TempDir {
    std::string path = test_scratch::test_folder(TZN_TEST_SCRATCH).string();
};

TEST(HarnessModeOptions, EachAppHoldsTheRecordsOfItsCommandLine) {
    const TempDir dir;
    // Each flag both adds its switches to the command line and sets what the world must hold
    // afterwards, so the two cannot drift apart.
    struct Case {
        std::vector<std::string> mode;
        bool fire_switches;  // --fire-sync --fire-wind 2 go with the mode
        bool cover;          // --cloud-cover 0.25 goes with the mode
        bool moon;           // --moon off goes with the mode
    };
    std::vector<Case> cases{
        {{"--scene", "ground", "--out-dir", dir.path}, true, true, true},
        {{"--offline", "--path", "flythrough", "--out-dir", dir.path}, false, false, false},
    };
    for (std::string_view kind : {"flythrough", "debris", "water", "destruction", "world", "light", "fire", "players",
                                  "creatures", "weather-rain", "weather-storm"}) {
        // The moon switch stays off for benchmarks because --moon goes with --scene; adding it
        // would end the program, as the death test below shows.
        cases.push_back({{"--benchmark", std::string(kind), "--headless", "--frametime-out", dir.path + "/ft.json"}, true, true, false});
    }
    for (const Case& c : cases) {
        std::vector<std::string> words = c.mode;
        // "ssao, casters" is a single argument with a blank after the comma, so the parser has to
        // cope with the blank to find both parts.
        words.insert(words.end(), {"--resolution", "64x36", "--horizon", "0", "--m4-config", "ssao, casters", "--disable",
                                   "shadows", "--cloud-style", "blocky"});
        if (c.fire_switches) words.insert(words.end(), {"--fire-sync", "--fire-wind", "2"});
        if (c.cover) words.insert(words.end(), {"--cloud-cover", "0.25"});
        if (c.moon) words.insert(words.end(), {"--moon", "off"});
        // Puts the whole command line into any failure message below, since one test body runs
        // many cases.
        SCOPED_TRACE(fmt::format("{}", fmt::join(words, " ")));
        const std::unique_ptr<engine::App> app = build(client_args(words));
        ASSERT_NE(app, nullptr);
        const engine::World& w = app->world();

        ASSERT_TRUE(w.has_resource<M4Parts>());
        // The whole record is compared, so a part switched on without being asked for fails too.
        // The extra parentheses keep the macro from splitting the braces at the comma.
        EXPECT_EQ(w.resource<M4Parts>(), (M4Parts{.ssao = true, .casters = true}));
        ASSERT_TRUE(w.has_resource<lw::LightwatchSettings>());
        // No lightwatch switch is given in these cases, yet the record must exist, with no output
        // path and no mode.
        EXPECT_FALSE(w.resource<lw::LightwatchSettings>().out);
        EXPECT_EQ(w.resource<lw::LightwatchSettings>().mode, lw::MODE_NONE);
        ASSERT_TRUE(w.has_resource<fire::FireDebug>());
        EXPECT_EQ(w.resource<fire::FireDebug>().sync, c.fire_switches);
        // The wind is optional: without the switch it must be unset, which differs from a wind of
        // 0.
        EXPECT_EQ(w.resource<fire::FireDebug>().wind, c.fire_switches ? std::optional(2.0f) : std::nullopt);
        ASSERT_TRUE(w.has_resource<visuals::FeatureSwitches>());
        EXPECT_FALSE(w.resource<visuals::FeatureSwitches>().is_on(visuals::Feature::Shadows));
        // Ssao must still be on, which shows that --disable shadows did not take this feature with
        // it.
        EXPECT_TRUE(w.resource<visuals::FeatureSwitches>().is_on(visuals::Feature::Ssao));
        ASSERT_TRUE(w.has_resource<clouds::CloudStyle>());
        EXPECT_EQ(w.resource<clouds::CloudStyle>(), clouds::CloudStyle::Blocky);
        // Unlike the records above, this one exists only when its switch was given. The assertion
        // also guards the read below, which needs the resource to be there.
        ASSERT_EQ(w.has_resource<clouds::FixedCloudCover>(), c.cover);
        if (c.cover) {
            EXPECT_EQ(w.resource<clouds::FixedCloudCover>().value, 0.25f);
        }
        // The presence of the resource is the whole setting, so there is no value to compare.
        EXPECT_EQ(w.has_resource<sky::MoonOff>(), c.moon);
    }
}

TEST(HarnessModeOptions, WithoutTheOptionsTheRecordsAreStillThereAtTheirDefaults) {
    const TempDir dir;
    const std::vector<std::string> modes[] = {
        {"--scene", "ground", "--out-dir", dir.path},
        {"--offline", "--path", "flythrough", "--out-dir", dir.path},
        {"--benchmark", "light", "--headless", "--frametime-out", dir.path + "/ft.json"},
    };
    for (const std::vector<std::string>& mode : modes) {
        std::vector<std::string> words = mode;
        // These two options only set up the run; none of the switches whose records are checked
        // below is given.
        words.insert(words.end(), {"--resolution", "64x36", "--horizon", "0"});
        SCOPED_TRACE(fmt::format("{}", fmt::join(words, " ")));
        const std::unique_ptr<engine::App> app = build(client_args(words));
        ASSERT_NE(app, nullptr);
        const engine::World& w = app->world();
        ASSERT_TRUE(w.has_resource<M4Parts>());
        EXPECT_EQ(w.resource<M4Parts>(), M4Parts{});
        ASSERT_TRUE(w.has_resource<lw::LightwatchSettings>());
        EXPECT_EQ(w.resource<lw::LightwatchSettings>().mode, lw::MODE_NONE);
        ASSERT_TRUE(w.has_resource<fire::FireDebug>());
        EXPECT_FALSE(w.resource<fire::FireDebug>().sync);
        // Tests that the optional is empty, not that the wind is zero.
        EXPECT_FALSE(w.resource<fire::FireDebug>().wind);
        ASSERT_TRUE(w.has_resource<clouds::CloudStyle>());
        EXPECT_EQ(w.resource<clouds::CloudStyle>(), clouds::CloudStyle::Smooth);
        // For the fixed cover and the moon the default is no resource at all, so code reading them
        // has to check that they exist.
        EXPECT_FALSE(w.has_resource<clouds::FixedCloudCover>());
        EXPECT_FALSE(w.has_resource<sky::MoonOff>());
    }
}

// The start-up refuses these before any mode is built; an app assembled without that check ends
// the same way, with the line and status 2.
TEST(HarnessModeOptionsDeath, ABadOptionEndsTheProgramWhileTheAppIsBuilt) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // Each case pairs an option with a mode it does not belong to. The line is matched as a
    // regular expression anywhere in the error output, so special characters in a new message
    // would need escaping.
    const Case cases[] = {
        {{"--benchmark", "water", "--lightwatch-out", "l.json"},
         "--lightwatch-at and --lightwatch-out go with --autopilot torchlight or overlook"},
        {{"--offline", "--m4-config", "all"}, "--m4-config is a test switch: automated runs and debug builds only"},
        {{"--scene", "ground", "--fire-cells", "3"}, "--fire-cells, --fire-at, --fire-fuel and --fire-beyond go with --benchmark fire"},
        {{"--benchmark", "water", "--moon", "off"}, "--moon goes with --scene"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        engine::App app;
        // The statement runs in a child process, so its exit does not end the test program. Both
        // the status 2 and the line must match; an app that accepts the options and returns fails
        // the case.
        EXPECT_EXIT(scene_harness::insert_mode_options(app, client_args(c.args)), ::testing::ExitedWithCode(2), c.line);
    }
}

}  // namespace
}  // namespace client::harness_mode_options_test
