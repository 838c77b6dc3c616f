// The script driver in the client's app: nothing before the world has loaded, the input source
// written from the script in the fixed step ahead of the input recording, and the tick's edit
// through the mirror's prediction with only the tool edits that were sent counted.
#include <gtest/gtest.h>

#include <chrono>

#include "client/autopilot/runner.hpp"
#include "engine/tasks.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/messages.hpp"
#include "game/tests/client_net_harness.hpp"
#include "voxel_core/blocks.hpp"

namespace client_autopilot_driver_test {

namespace {

namespace ap = client::autopilot;
namespace blocks = voxel_core::blocks;
using namespace std::chrono_literals;

struct Driver : ::testing::Test {
    client_net_test::MirrorApp app;
    explicit Driver(ap::ScriptKind kind = ap::ScriptKind::Fly) {
        ap::add_script_driver(app.app(), ap::ScriptState::make(kind, 42, 0));
        app.collect<game::protocol::EditRequest>();
        app.prepare();
        autopilot_test::stand_on_flat_world(app.world(), 1, {8.5f, 32.0f, 8.5f});
    }
    ap::ScriptState& state() { return app.res<ap::ScriptState>(); }
    void loaded() { app.res<game::mirror::ClientNetStats>().load_seconds = 1.0; }
};

TEST_F(Driver, NothingRunsUntilTheWorldHasLoaded) {
    ap::run_scripts_system(app.world());
    EXPECT_EQ(state().tick, 0u);
    EXPECT_FALSE(app.res<game::client_net::InputSource>().buttons[2]);
    loaded();
    ap::run_scripts_system(app.world());
    EXPECT_EQ(state().tick, 1u);
    EXPECT_TRUE(app.res<game::client_net::InputSource>().buttons[2]) << "fly held";
    EXPECT_TRUE(app.res<game::client_net::InputSource>().buttons[3]) << "up, toward 30 m over the ground";
    // Without the predicted player the tick is skipped.
    (void)app.world().remove_resource<game::client_net::PredictedPlayer>();
    ap::run_scripts_system(app.world());
    EXPECT_EQ(state().tick, 1u);
    // Every call is timed, the skipped ones too: the slowest tick is read over the whole run.
    EXPECT_EQ(state().driven_ticks, 3u);
    EXPECT_GT(state().slowest_tick_ns, 0);
}

TEST_F(Driver, TheRecordedInputCarriesTheScriptsTick) {
    loaded();
    for (int i = 0; i < 20 && app.res<game::client_net::InputHistory>().seq == 0; ++i) app.step(16ms);
    const auto& history = app.res<game::client_net::InputHistory>();
    ASSERT_GT(history.seq, 0u) << "awaited a recorded input frame";
    EXPECT_NE(history.frame(history.seq).buttons & game::client_net::BUTTON_FLY, 0);
    EXPECT_GE(state().tick, history.seq);
}

TEST_F(Driver, DirectSetsStayInTheWorldAndToolsCountOnlyWhenSent) {
    auto& mirror = app.res<game::mirror::ClientWorld>();
    autopilot_test::set(mirror, {10, 32, 8}, blocks::TNT);
    const auto edit = [&](ap::ScriptEdit e, voxel_core::BlockPos cell, bool direct) {
        ap::ScriptOutput out;
        e.cell = cell;
        e.direct = direct;
        out.edit = e;
        ap::apply_script_edit(app.world(), out, state());
    };
    // Out of the world's heights, an unknown block id, an unloaded chunk: dropped.
    edit(ap::set_request(blocks::AIR), {10, 192, 8}, true);
    edit(ap::set_request(48), {10, 40, 8}, true);
    edit(ap::set_request(blocks::AIR), {10, 31, 200}, true);
    EXPECT_EQ(state().direct_edits, 0u);
    EXPECT_EQ(app.res<game::mirror::ClientNetStats>().edits_sent, 0u);
    // A direct break 20 m away goes into the mirror at once, past the reach check.
    edit(ap::set_request(blocks::AIR), {28, 31, 8}, true);
    EXPECT_EQ(state().direct_edits, 1u);
    EXPECT_EQ(mirror.block_at({28, 31, 8}), blocks::AIR);
    EXPECT_EQ(app.res<game::mirror::ClientNetStats>().edits_sent, 1u);
    // Ignite stone is refused by the prediction and not counted; the tnt is lit and counted.
    edit(ap::tool_request(ap::OP_IGNITE), {9, 31, 8}, false);
    EXPECT_EQ(state().sent_ignite, 0u);
    edit(ap::tool_request(ap::OP_IGNITE), {10, 32, 8}, false);
    EXPECT_EQ(state().sent_ignite, 1u);
    // A cannon ball from the open air goes; a wreck on air does not.
    edit(ap::tool_request(ap::OP_CANNON), {8, 33, 8}, false);
    EXPECT_EQ(state().sent_cannon, 1u);
    edit(ap::tool_request(ap::OP_WRECK), {8, 36, 8}, false);
    EXPECT_EQ(state().sent_wreck, 0u);
    EXPECT_EQ(app.res<game::mirror::ClientNetStats>().edits_sent, 3u);
}

// A relocated slot of the world profile in a terrain-v5 world: its search runs on the app's pool
// while the player stands still, and the script's first tick flies toward the found site.
TEST_F(Driver, ARelocatedStartWaitsForItsSearchThenFliesToTheSite) {
    state() = ap::ScriptState::make(ap::ScriptKind::World, 42, 3);
    game::mirror::ServerInfo info;
    info.status.worldgen = "terrain-v5";
    app.world().insert_resource(info);
    ASSERT_TRUE(app.world().has_resource<engine::TaskPools>());
    loaded();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    ap::run_scripts_system(app.world());
    EXPECT_FALSE(state().relocate_pending);
    while (state().tick == 0 && std::chrono::steady_clock::now() < deadline) {
        EXPECT_FALSE(app.res<game::client_net::InputSource>().buttons[2]) << "no flying while the search runs";
        EXPECT_FALSE(state().travel_pending);
        ap::run_scripts_system(app.world());
    }
    ASSERT_EQ(state().tick, 1u) << "awaited the search";
    EXPECT_TRUE(state().travel_pending);
    EXPECT_EQ(state().spawn_offset, (ap::Xz{state().travel_target.x - 0.5f, state().travel_target.z - 0.5f}));
    EXPECT_TRUE(app.res<game::client_net::InputSource>().buttons[2]) << "fly held toward the site";
}

}  // namespace

}  // namespace client_autopilot_driver_test
