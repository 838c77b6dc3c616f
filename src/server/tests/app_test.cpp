// The app assembly from the options, without transport.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/tests/scratch.hpp"
#include "engine/log.hpp"
#include "game/devbridge/endpoint.hpp"
#include "game/devbridge/registry.hpp"
#include "game/replication/tick.hpp"
#include "server/app.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/persistence/object_store.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "test_paths.hpp"

namespace server_app_test {

namespace {

using namespace server;

// Works on its own copy of the config. A failed build is recorded and returned as null, so callers
// assert on the pointer before using it. World and generator are overwritten here, which is why
// the test of a folder world calls build_app directly.
std::unique_ptr<engine::App> assemble(options::ServerConfig config) {
    config.world.reset();  // a world that lives only in memory
    config.worldgen = game::cli::WorldgenKind::Flat;  // quick to generate; these tests are about the assembly
    auto app = build_app(std::move(config), false, false);
    // Not an ASSERT, because the fatal form returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message);
    return app ? std::move(*app) : nullptr;
}

TEST(AppAssembly, InMemoryWorldDefaults) {
    auto app = assemble(options::default_server_config());
    ASSERT_TRUE(app);
    const engine::World& w = app->world();
    // 0.375 is 3/8 and exact in binary, so plain equality is enough.
    EXPECT_EQ(w.resource<DayClock>().day_fraction, 0.375);
    EXPECT_EQ(w.resource<DayClock>().day_len_s, 3600.0f);
    EXPECT_FALSE(w.resource<DayClock>().changed);
    EXPECT_TRUE(w.resource<Rules>().fire_spread);
    EXPECT_FALSE(w.resource<Rules>().creatures);
    EXPECT_EQ(w.resource<admin::AdminToken>().text.size(), 64u);
    // True without a metrics file; the next test sets metrics_out and expects false.
    EXPECT_TRUE(w.resource<runtime::BoundedTimings>().value);
    EXPECT_TRUE(w.has_resource<runtime::SimTimings>());
    EXPECT_EQ(w.resource<game::replication::ReplicationTick>().value, 0u);
    EXPECT_EQ(w.resource<WeatherTick>().value, 0u);
    // The plugins' life cycle is already over when build_app returns, so a caller has no step of
    // it left to run.
    EXPECT_EQ(app->plugins_state(), engine::PluginsState::CleanedUp);
}

TEST(AppAssembly, OptionsReachTheResources) {
    options::ServerConfig c;
    c.time_of_day = 0.75f;
    c.day_length = 600.0f;
    c.fire_spread = false;
    c.cloud_time = 10.0;
    c.creatures = input::CreatureMode::On;
    c.metrics_out = "m.json";
    auto app = assemble(c);
    ASSERT_TRUE(app);
    const engine::World& w = app->world();
    EXPECT_EQ(w.resource<DayClock>().day_fraction, 0.75);
    EXPECT_EQ(w.resource<DayClock>().day_len_s, 600.0f);
    EXPECT_FALSE(w.resource<Rules>().fire_spread);
    EXPECT_TRUE(w.resource<Rules>().creatures);
    // A cloud time of 10 gives 10 × 32 = 320 replication ticks and 10 × 64 = 640 weather ticks.
    // The two must keep this ratio of one to two, since the replication tick moves every second
    // frame.
    EXPECT_EQ(w.resource<game::replication::ReplicationTick>().value, 320u);
    EXPECT_EQ(w.resource<WeatherTick>().value, 640u);
    EXPECT_FALSE(w.resource<runtime::BoundedTimings>().value);
}

// Calls the helper functions directly, with no app built, so each case starts from a record it
// made itself.
TEST(AppAssembly, CreatureOptionAndDayFraction) {
    WorldRecord on;
    on.rules.creatures = true;
    apply_creatures_option(on, input::CreatureMode::Off);
    EXPECT_FALSE(on.rules.creatures);
    EXPECT_TRUE(on.rules_changed);
    // An option equal to the stored rule must not mark the record as changed, or every start with
    // the same option would ask for a rewrite.
    WorldRecord same;
    same.rules.creatures = true;
    apply_creatures_option(same, input::CreatureMode::On);
    EXPECT_FALSE(same.rules_changed);
    engine::log::Capture capture;
    WorldRecord stress;
    // Stress is not stored: the rule stays false and one log line says so. The capture is made
    // before the call because it has to be in place when the line is logged.
    apply_creatures_option(stress, input::CreatureMode::Stress);
    EXPECT_FALSE(stress.rules.creatures);
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"server::creatures: --creatures stress: every eligible cell "
                                                         "filled; not written to level.json"}));

    // The result lies in the range from 0 up to but not including 1: 1.25 loses a whole day and
    // gives 0.25, and -0.25 gains one and gives 0.75.
    EXPECT_EQ(reduce_day_fraction(1.25), 0.25);
    EXPECT_EQ(reduce_day_fraction(-0.25), 0.75);
    // Adding 1 to -1e-18 rounds to exactly 1.0 in a double, which is outside the range, so this
    // input has to come out as 0.
    EXPECT_EQ(reduce_day_fraction(-1e-18), 0.0);
}

TEST(AppAssembly, OpenBindWithAllPolicyWarns) {
    options::ServerConfig c;
    // All four octets zero is the wildcard address, which listens on every interface. Port 0 lets
    // the system choose a free one.
    c.bind = game::net::SocketAddr::v4(0, 0, 0, 0, 0);
    engine::log::Capture capture;
    auto app = assemble(c);
    int warned = 0;
    for (const auto& line : capture.lines()) warned += line.level == engine::log::Level::Warn;
    // Exactly one, so any other warning logged during this assembly fails the test as well.
    EXPECT_EQ(warned, 1);
    // Only the policy changes while the address stays open, which shows that the warning needs
    // both together.
    c.admin_token_only = true;
    capture.clear();
    app = assemble(c);
    for (const auto& line : capture.lines()) EXPECT_NE(line.level, engine::log::Level::Warn) << line.text;
}

// The developer bridge makes its endpoint folder under the configured root, not under a
// folder of the process's working directory.
TEST(AppAssembly, DevBridgeEndpointLivesUnderTheConfiguredRoot) {
    const auto root = test_scratch::own_folder(TZN_TEST_SCRATCH, "app-devtool-root");
    // Clears what an earlier run left, so the endpoint.json found at the end was written by this
    // app.
    std::filesystem::remove_all(root);
    options::ServerConfig c = options::default_server_config();
    c.devtools = "assembly";
    c.devtool_root = root;
    auto app = assemble(c);
    ASSERT_NE(app, nullptr);
    const auto* bridge = app->world().get_resource<game::devbridge::DevBridge>();
    ASSERT_NE(bridge, nullptr);
    ASSERT_NE(bridge->endpoint, nullptr);
    EXPECT_EQ(bridge->endpoint->folder(), root / "assembly");
    EXPECT_TRUE(std::filesystem::exists(root / "assembly" / "endpoint.json"));
}

// The folder doesn't exist on return. Whoever opens the world has to create it, so the first build
// starts without stored data.
std::filesystem::path fresh_folder(const std::string& name) {
    const auto p = test_scratch::own_folder(TZN_TEST_SCRATCH, "app-" + name);
    std::filesystem::remove_all(p);
    return p;
}

TEST(AppAssembly, FolderWorldReachesTheResources) {
    options::ServerConfig c = options::default_server_config();
    c.world = fresh_folder("folder");
    c.worldgen = game::cli::WorldgenKind::FlatCoast;
    c.seed = 9;
    c.creatures = input::CreatureMode::On;
    c.fire_spread = false;
    c.time_of_day = 0.5f;
    auto app = build_app(c, false, false);
    ASSERT_TRUE(app) << app.error().message;
    const engine::World& w = (*app)->world();
    EXPECT_EQ(w.resource<world::World>().seed, 9u);
    EXPECT_EQ(w.resource<world::World>().generator_kind, voxel_core::worldgen::WorldgenKind::FlatCoast);
    EXPECT_TRUE(w.resource<Rules>().creatures);
    // The option changed the stored rule: level.json is due a rewrite.
    EXPECT_TRUE(w.resource<persistence::OpenedWorld>().level_dirty);
    EXPECT_TRUE(w.resource<persistence::OpenedWorld>().creatures);
    EXPECT_EQ(w.resource<persistence::ObjectPersistence>().path, *c.world / "objects.json");
    EXPECT_EQ(w.resource<persistence::LevelPersistence>().folder, *c.world);
    EXPECT_EQ(w.resource<CloudSeed>().value, w.resource<persistence::OpenedWorld>().cloud_seed);
    // Ends the first app before the folder is opened again. No tick runs between the two builds,
    // so what the second one reads was written during assembly or teardown.
    app->reset();

    // Reopened with other options: the stored seed, generator, rules and clock win.
    c.seed = 10;
    c.worldgen = game::cli::WorldgenKind::Flat;
    // Rules and time are left unset here, so the stored values must fill them in. Seed and
    // generator are instead given conflicting values, which the stored ones must override.
    c.fire_spread.reset();
    c.time_of_day.reset();
    app = build_app(c, false, false);
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_FALSE((*app)->world().resource<Rules>().fire_spread);
    EXPECT_EQ((*app)->world().resource<DayClock>().day_fraction, 0.5);
    EXPECT_EQ((*app)->world().resource<DayClock>().day_len_s, 3600.0f);
    EXPECT_EQ((*app)->world().resource<world::World>().seed, 9u);
    EXPECT_EQ((*app)->world().resource<world::World>().generator_kind, voxel_core::worldgen::WorldgenKind::FlatCoast);
    // The status reply and the welcome read the generator from the options.
    EXPECT_EQ((*app)->world().resource<options::ServerConfig>().seed, 9u);
    EXPECT_EQ((*app)->world().resource<options::ServerConfig>().worldgen, game::cli::WorldgenKind::FlatCoast);
}

}  // namespace

}  // namespace server_app_test
