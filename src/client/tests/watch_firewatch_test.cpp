// The fire watch: the driver's stand, igniter and watcher rules, the renderer's cube counts and places, the cube windows and the 120-s end, the
// sound log scan and its window, the report's keys, nulls and checks, the finish's statuses and
// texts, and the plugin's settings and site.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/options.hpp"
#include "client/app/capture_target.hpp"
#include "client/app/quit_marker.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/cube_places.hpp"
#include "client/fire/slots.hpp"
#include "client/shell/relaunch.hpp"
#include "client/sound/log.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/watch/firewatch.hpp"
#include "client/watch/report_out.hpp"
#include "client/watch/watch_plugins.hpp"
#include "client/tests/autopilot_puppet.hpp"
#include "client/tests/sound_log_records.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/far_fires.hpp"
#include "game/mirror/stats.hpp"
#include "test_paths.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/column_cache.hpp"

namespace client::watch::firewatch::watch_firewatch_test {
namespace {

using base::json::Value;
using fire::ClusterCell;

// Compact style puts no spaces in the text, so the tests can compare against exact strings. The
// text follows the value's own key order, so the tests that compare multi-key objects of a report
// run sort_keys on it first.
std::string text_of(const Value& v) { return base::json::to_json_text(v, base::json::Style::compact()); }

// The cell's centre is the middle of the block in x and z but its floor in y, so local (1, 2, 3)
// gives (1.5, 2, 3.5). The seed comes from the local position alone, and the infinite burnout
// means the cell never goes out unless a test sets a time. The origin is left at its default,
// which a test must set itself to put the cell in another chunk.
ClusterCell cell_at(glm::ivec3 local, std::uint8_t cls = 0, std::uint8_t tier = 0, std::uint8_t flags = fire::CELL_STEADY) {
    ClusterCell c;
    c.x = local.x, c.y = local.y, c.z = local.z;
    c.centre = {static_cast<float>(local.x) + 0.5f, static_cast<float>(local.y), static_cast<float>(local.z) + 0.5f};
    c.seed = fire::cell_seed(local.x, local.y, local.z);
    c.burnout = INFINITY;
    c.fuel = 1;
    c.cls = cls;
    c.tier = tier;
    c.flags = flags;
    return c;
}

// A joined client on a flat world whose player never moves: every tick it stands still.
struct DriveWorld {
    engine::App app;
    // The state is taken by value and moved in last, so each test prepares its own phase, role and
    // site before the world owns it. After that the tests reach it through state().
    explicit DriveWorld(glm::vec3 feet, FirewatchState s) {
        auto& w = app.world();
        w.insert_resource(game::mirror::ClientWorld{});
        autopilot_test::stand_on_flat_world(w, 2, {feet.x, feet.y, feet.z});
        w.insert_resource(game::mirror::EditPredictions{});
        w.insert_resource(game::client_net::InputSource{});
        game::mirror::ClientNetStats stats;
        stats.load_seconds = 1.0;
        w.insert_resource(stats);
        w.insert_resource(engine::Time{});
        w.insert_resource(std::move(s));
    }
    // Calls the driver directly, with no schedule and without advancing engine::Time. The limits
    // these tests reach are therefore counted in calls, not in elapsed seconds.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) firewatch_drive(app.world());
    }
    // A mutable reference into the world, so a test can change the state between ticks, as the
    // watcher test does when the far fire appears.
    FirewatchState& state() { return app.world().resource_mut<FirewatchState>(); }
    const game::client_net::InputSource& input() { return app.world().resource<game::client_net::InputSource>(); }
};

// Builds a state that is about to light a site: the leaves are the block on the -x side of the air
// cell. The cruise height equals the stand's height, so a player whose feet start at that height
// has only the sideways distance left to cover.
FirewatchState lighting(glm::ivec3 stand, glm::ivec3 air) {
    FirewatchState s;
    s.out = std::filesystem::path("f.json");
    s.site = Site{air - glm::ivec3(1, 0, 0), air, stand};
    s.cruise_height = static_cast<float>(stand.y);
    return s;
}

TEST(FirewatchDrive, AStillPlayerNearTheStandIgnitesAFartherOneFailsAndTheIgniterGivesUpAfterTenSeconds) {
    struct Case {
        // How far the feet start from the middle of the stand, along x. The two cases lie on
        // either side of the driver's arrival distance, which is thus somewhere between 1.5 and 3
        // m.
        float short_m;
        // The phase expected once the player has been still for too long: 1 is trying to ignite, 4
        // is given up.
        std::uint32_t phase;
        // Null when the player counts as arrived; otherwise the one failure text expected.
        const char* failure;
    };
    // The air cell 20 m over the stand is out of reach: every ignite is refused.
    for (const Case c : {Case{1.5f, 1, nullptr}, Case{3.0f, 4, "stuck at [7.5, 32, 0.5] flying to the stand [10.5, 32, 0.5]"}}) {
        // The stand's block 10 has its middle at 10.5, so 3 m short puts the feet at 7.5, the
        // position the failure text names, and 1.5 m short puts them at 9.
        DriveWorld d({10.5f - c.short_m, 32.0f, 0.5f}, lighting({10, 32, 0}, {10, 52, 0}));
        // The first tick has no earlier position to compare with, so 192 ticks make 191 still
        // ones. The next tick is the 192nd still one and decides between arrival and failure.
        d.ticks(192);
        EXPECT_EQ(d.state().phase, 0u) << c.short_m << " m short: 191 still ticks";
        EXPECT_EQ(d.input().move_x, 1) << "still flying toward the stand";
        d.ticks(1);
        EXPECT_EQ(d.state().phase, c.phase) << c.short_m << " m short";
        if (c.failure) {
            ASSERT_EQ(d.state().failures.size(), 1u);
            EXPECT_EQ(d.state().failures[0], c.failure);
            // The stuck player never reaches the igniter, so the rest of the body is for the
            // arrived case only.
            continue;
        }
        EXPECT_TRUE(d.state().failures.empty());
        // 640 ticks are the 10 s of the failure text, at 64 ticks a second. The refusal limit is
        // passed on the tick after them, not on the 640th.
        d.ticks(640);
        EXPECT_EQ(d.state().phase, 1u) << "640 ticks after the arrival the igniter still tries";
        // From feet at x 9 the cell's middle is 1.5 m across and about 19 m above the eye, a pitch
        // near 1.49 radians, so the bound of 1.3 leaves room for a slightly different aim point.
        EXPECT_GT(d.input().pitch, 1.3f) << "facing the cell far overhead";
        EXPECT_EQ(d.input().move_x, 0);
        d.ticks(1);
        EXPECT_EQ(d.state().phase, 4u);
        ASSERT_EQ(d.state().failures.size(), 1u);
        EXPECT_EQ(d.state().failures[0], "the igniter on [10, 52, 0] was refused for 10 s");
        // A refused igniter must leave no ignition behind, because the finish tells a lit site
        // from an unlit one by this field.
        EXPECT_FALSE(d.state().ignition);
    }
}

// Covers both targets of the watcher: the given aim while no far fire is listed, then the listed
// fire. Movement and buttons must stay at rest throughout.
TEST(FirewatchDrive, TheWatcherTurnsToTheFireAndNeverMovesOrFlies) {
    FirewatchState s;
    s.role = Role::Watch;
    s.mode = 2;
    s.phase = 2;
    s.site = Site{};
    // The aim is at eye height, 32 + 1.62, and 100 m away along -z in the player's own x, so both
    // angles come out as zero.
    s.aim = {0.5f, 33.62f, -99.5f};
    DriveWorld d({0.5f, 32.0f, 0.5f}, std::move(s));
    d.ticks(3);
    EXPECT_NEAR(d.input().yaw, 0.0f, 1e-6f) << "yaw 0 looks along -z";
    EXPECT_NEAR(d.input().pitch, 0.0f, 1e-6f);
    // From here the listed fire replaces the fixed aim, with no change of phase or role.
    d.state().far_seen = true;
    // Block z 0 has its middle at 0.5, the same z as the player, so the direction is exactly +x
    // and the yaw is minus a quarter turn. Aiming at the block's corner instead would turn the yaw
    // by about 0.005 radians and miss the tolerance of 1e-5.
    d.state().far_entry.pos = {100, 31, 0};
    d.ticks(1);
    EXPECT_NEAR(d.input().yaw, -1.5707964f, 1e-5f) << "toward +x";
    EXPECT_EQ(d.input().move_x, 0);
    EXPECT_EQ(d.input().move_z, 0);
    EXPECT_EQ(d.input().speed, 106);
    for (const bool b : d.input().buttons) EXPECT_FALSE(b);
    EXPECT_EQ(d.state().tick, 0u) << "the watcher has no phases";
}

// Checks how many cubes one cell gets. Larger clusters give each cell fewer smoke cubes, with a
// step between 49 and 50 cells; the tier then cuts the count, and the detail scales what is left.
TEST(FirewatchCubes, TheCountsFollowTheClusterSizeTheDistanceAndTheDetail) {
    struct Case {
        std::uint32_t cluster_cells;
        std::uint8_t tier;
        std::uint8_t flags;
        float detail;
        fire::CellCubes want;
    };
    // The wanted numbers are smoke, embers and burst. At detail 0.5 the formula gives ceil(19.499)
    // = 20 smoke, ceil(1.499) = 2 embers and ceil(3.999) = 4 burst cubes. Taking off 0.001 keeps a
    // rounding error just above a whole number from adding a cube, and at detail 0 it still gives
    // 0. Tier 1 drops the embers and the burst even for an igniting cell, and tier 2 drops
    // everything.
    const Case cases[] = {
        {1, 0, fire::CELL_STEADY, 1.0f, {39, 3, 0}},
        {49, 0, fire::CELL_STEADY, 1.0f, {22, 3, 0}},
        {50, 0, fire::CELL_STEADY, 1.0f, {9, 3, 0}},
        {200, 0, fire::CELL_STEADY, 1.0f, {4, 3, 0}},
        {1, 1, fire::CELL_STEADY, 1.0f, {20, 0, 0}},  // 39 - 19 at the reduced tier, no embers
        {1, 2, fire::CELL_STEADY, 1.0f, {0, 0, 0}},
        {1, 0, fire::CELL_IGNITING, 1.0f, {39, 3, 8}},
        {1, 1, fire::CELL_IGNITING, 1.0f, {20, 0, 0}},
        {1, 0, fire::CELL_IGNITING, 0.5f, {20, 2, 4}},  // ceil(c x 0.5 - 0.001)
        {1, 0, fire::CELL_STEADY, 0.0f, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The cluster size goes through cluster_class first, so a moved class boundary shows up
        // here as a wrong count as well.
        const fire::CellCubes n = fire::cell_cube_counts(cell_at({1, 2, 3}, fire::cluster_class(c.cluster_cells), c.tier, c.flags), c.detail);
        EXPECT_EQ(n.smoke, c.want.smoke) << c.cluster_cells << " cells, tier " << int(c.tier) << ", detail " << c.detail;
        EXPECT_EQ(n.embers, c.want.embers) << c.cluster_cells << " cells, tier " << int(c.tier);
        EXPECT_EQ(n.burst, c.want.burst) << c.cluster_cells << " cells, tier " << int(c.tier);
    }
}

// Compares two cells with different seeds and chunks cube by cube: under the fixed seed they must
// differ by a plain shift and nothing else.
TEST(FirewatchCubes, TheFixedSeedPlacesEveryCellAlikeAndSmokeFadesTwoSecondsAfterTheFuel) {
    // The last value switches the fixed seed on. The second look further down differs in that
    // value alone.
    const fire::CubeLook look{{0.2f, -0.1f}, 1.0f, true};
    ClusterCell a = cell_at({1, 2, 3}), b = cell_at({9, 2, 3}, 0, 0, fire::CELL_STEADY);
    b.origin = {32, 0, -32};
    // If the two seeds were equal, the cubes would match even without the fixed seed and the
    // comparison below would prove nothing.
    ASSERT_NE(a.seed, b.seed);
    // The move from cell a to cell b in world space: (32, 0, -32) for the chunk plus 8 blocks
    // along x, which is (40, 0, -32). Cell a adds no origin because it keeps the default.
    const glm::vec3 shift = glm::vec3(b.origin.x, b.origin.y, b.origin.z) + b.centre - a.centre;
    std::uint32_t embers = 0;
    // One moment early on, one later and one after a quarter of an hour, so a drift that grows
    // with time would show.
    for (float t : {3.0f, 41.5f, 900.25f}) {
        // 39 is the full smoke count of a cell in the smallest cluster class, so every slot is
        // compared. A steady cell has all of them alive at any of these times, unlike the embers.
        for (std::uint32_t j = 0; j < 39; ++j) {
            const auto pa = fire::smoke_cube_at(fire::cube_cell(a, look), j, t), pb = fire::smoke_cube_at(fire::cube_cell(b, look), j, t);
            ASSERT_TRUE(pa && pb);
            EXPECT_NEAR(glm::distance(*pa + shift, *pb), 0.0f, 1e-3f) << j << " at " << t;
        }
        for (std::uint32_t j = 0; j < 3; ++j) {
            const auto pa = fire::ember_cube_at(fire::cube_cell(a, look), j, t);
            // Counts the live ember slots of the first cell, so that the check after the loops can
            // tell a real comparison from one where every slot was empty.
            embers += pa.has_value();
            // The embers' flicker hangs on the block cluster; their places do not.
            if (const auto pb = fire::ember_cube_at(fire::cube_cell(b, look), j, t); pa && pb) {
                EXPECT_NEAR(glm::distance(*pa + shift, *pb), 0.0f, 1e-3f);
            }
        }
    }
    EXPECT_GT(embers, 0u) << "some ember slots are alive";
    // Without the fixed seed the two cells differ.
    const fire::CubeLook own{{0.2f, -0.1f}, 1.0f, false};
    // The same shift as before no longer maps one cube onto the other, which shows that the match
    // above came from the fixed seed.
    EXPECT_GT(glm::distance(*fire::smoke_cube_at(fire::cube_cell(a, own), 0, 3.0f) + shift, *fire::smoke_cube_at(fire::cube_cell(b, own), 0, 3.0f)), 1e-3f);
    // The renderer folds a burnt-out cell's smoke away two seconds after its fuel gave out.
    a.burnout = 100.0f;
    // The fuel gave out at 100 s, so 101.9 and 102.1 lie on either side of the two-second limit.
    EXPECT_TRUE(fire::smoke_cube_at(fire::cube_cell(a, look), 0, 101.9f));
    EXPECT_FALSE(fire::smoke_cube_at(fire::cube_cell(a, look), 0, 102.1f));
}

// A camera at the origin looking along -z, as a window takes it.
ViewCone forward_cone() {
    // Position and rotation stay at their defaults. The half height is 0.5 radians, and the 16:9
    // shape widens its tangent from about 0.546 to 0.971, a half width of about 44 degrees.
    ViewCone c;
    c.tan_y = std::tan(0.5f);
    c.tan_x = c.tan_y * 16.0f / 9.0f;
    return c;
}

// Steps the window by hand, without a world. A window spreads its cells over several frames, and
// only a finished one adds to the sums that the report later divides by the number of windows.
TEST(FirewatchCubes, AWindowCountsTwentyFourCellsAFrameAndOnlyTheCubesInView) {
    FirewatchState s;
    // Six columns, x 0 to 5, in five rows, z -8 to -12. Thirty is more than one step can take, so
    // each window needs two: 24 cells and then 6.
    for (int i = 0; i < 30; ++i) s.window_records.push_back(cell_at({i % 6, 0, -8 - i / 6}));
    // Resets what belongs to one window, but leaves the window count and the cube sums alone. They
    // keep adding up over the three runs, as the checks at the end rely on.
    const auto run = [&](ViewCone cone, bool smoke, bool embers) {
        s.window_running = true;
        s.window_next = 0;
        s.window_counts = {};
        s.window_camera = cone;
        s.window_look = {};
        s.window_time = 20.0f;
        s.smoke_on = smoke;
        s.embers_on = embers;
        step_cube_window(s);
        EXPECT_EQ(s.window_next, 24u);
        EXPECT_TRUE(s.window_running);
        // The second step takes the last 6 cells, closes the window and adds its counts to the
        // sums.
        step_cube_window(s);
        EXPECT_EQ(s.window_next, 30u);
        EXPECT_FALSE(s.window_running);
        return s.window_counts;
    };
    const auto ahead = run(forward_cone(), true, true);
    EXPECT_GT(ahead[0], 0u);
    // Thirty cells with at most 39 smoke cubes each make 1170. The count may be lower, since a
    // cube outside the cone is not counted.
    EXPECT_LE(ahead[0], 30u * 39u);
    EXPECT_LE(ahead[1], 30u * 3u);
    EXPECT_EQ(s.windows, 1u);
    EXPECT_EQ(s.smoke_cube_sum, ahead[0]);
    ViewCone behind = forward_cone();
    // Half a turn about the vertical axis, so the cone looks along +z while all the cells lie at
    // negative z.
    behind.inverse_rotation = glm::mat3_cast(glm::angleAxis(3.14159265f, glm::vec3(0.0f, 1.0f, 0.0f)));
    const auto away = run(behind, true, true);
    EXPECT_EQ(away[0] + away[1], 0u) << "turned away, nothing is in view";
    const auto dark = run(forward_cone(), false, false);
    EXPECT_EQ(dark[0] + dark[1], 0u) << "switched off, nothing is counted";
    // Windows that found nothing still count, so they pull the mean down instead of being left out
    // of it.
    EXPECT_EQ(s.windows, 3u);
    EXPECT_EQ(s.smoke_cube_sum, ahead[0]);
}

// A world with a game camera looking along -z and burning cells in front of it.
struct CountWorld {
    engine::App app;
    std::map<fire::ChunkPos, std::vector<fire::FlameCell>> chunks;

    CountWorld() {
        FirewatchState s;
        s.out = std::filesystem::path("f.json");
        // Ignition at elapsed time 0 makes the clock equal to the time since ignition, so the 120
        // s limit falls at clock time 120 in these tests.
        s.ignition = Ignition{0.0, 1.0, {0, 0, -10}, {0.0f, 1.6f, 0.0f}};
        app.insert_resource(std::move(s));
        app.insert_resource(engine::Time{});
        app.insert_resource(fire::BurningCells{});
        app.insert_resource(fire::FireClusters{});
        // As in the game: the projection keeps its default aspect, the window has the real one.
        shell::WindowRecord window;
        window.physical_width = 1280;
        window.physical_height = 720;
        app.insert_resource(window);
        app.world().spawn(visuals::ChunkViewer{}, visuals::Transform{}, visuals::CameraVisuals{});
    }
    // Sets a row of n cells along x in chunk (0, 0, -1), whose z runs from -32 to -1. It replaces
    // the chunk's earlier cells instead of adding to them.
    void burn(int n, int first_x = 0) {
        std::vector<fire::FlameCell> list;
        for (int i = 0; i < n; ++i) {
            fire::FlameCell f;
            f.x = first_x + i;
            f.y = 0;
            f.z = 22;  // world z -10
            f.fuel = 1;
            list.push_back(f);
        }
        auto& cells = app.world().resource_mut<fire::BurningCells>();
        cells.replace_chunk_cells({0, 0, -1}, list, 0.0f);
        // The clusters are rebuilt from the list of changed chunks, so it has to be taken after
        // the cells are replaced. A moved-from vector has no promised contents, which is why it is
        // cleared as well.
        std::vector<fire::ChunkPos> changed = std::move(cells.changed);
        cells.changed.clear();
        fire::build_fire_clusters(app.world().resource_mut<fire::FireClusters>(), cells, changed, 0.0f, {});
    }
    // Takes an absolute clock time and advances by the difference, so the times a test passes must
    // not go backwards.
    void frame(double at) {
        auto& time = app.world().resource_mut<engine::Time>();
        time.advance(std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(at - time.elapsed_secs())));
        firewatch_count(app.world());
    }
    FirewatchState& state() { return app.world().resource_mut<FirewatchState>(); }
};

// Follows one watch frame by frame: when windows open and close, what the fire switch changes, and
// on which side of 120 s the last frame falls.
TEST(FirewatchCount, WindowsStartWithFiveCellsInViewEveryFifteenFramesAndTheWatchEndsAfter120s) {
    {
        CountWorld few;
        few.burn(4);  // x 0..3 at z -10: all in view
        // Frames 0 to 30 include three at which a window could open, 0, 15 and 30, so none opening
        // is not a matter of timing.
        for (int i = 0; i < 31; ++i) few.frame(0.1 + 0.016 * i);
        EXPECT_EQ(few.state().frames_counted, 31u);
        EXPECT_EQ(few.state().windows, 0u) << "four cells in view start no window";
        ASSERT_TRUE(few.state().sample);
        EXPECT_EQ(few.state().sample->view_cells, 4u);
        EXPECT_EQ(few.state().sample->near_cells, 4u);
    }
    CountWorld w;
    w.burn(6);
    // The first frame only collects the six cells. They are counted on the next frame, and since
    // six fit into one step the window closes there.
    w.frame(1.0);
    EXPECT_TRUE(w.state().window_running) << "frame 0 starts one";
    EXPECT_EQ(w.state().window_records.size(), 6u);
    w.frame(1.016);
    EXPECT_EQ(w.state().windows, 1u);
    EXPECT_GT(w.state().smoke_cube_sum, 0u);
    for (int i = 2; i < 15; ++i) w.frame(1.0 + 0.016 * i);
    EXPECT_EQ(w.state().windows, 1u) << "the next starts on frame 15";
    // This is frame 15. The loop before it ended with frame 14, so the interval is counted in
    // frames and does not depend on the clock.
    w.frame(1.3);
    EXPECT_TRUE(w.state().window_running);
    // Fire effects off: cells still counted, no cube.
    auto& sw = w.app.world().init_resource<visuals::FeatureSwitches>();
    sw.on[static_cast<std::size_t>(visuals::Feature::FireFx)] = 0;
    // These frames finish the window opened on frame 15 before the sums are read, so the
    // comparison below covers only cubes counted after the switch went off.
    for (int i = 0; i < 30; ++i) w.frame(2.0 + 0.016 * i);
    const std::uint64_t smoke = w.state().smoke_cube_sum, embers = w.state().ember_cube_sum;
    const std::uint32_t windows = w.state().windows;
    for (int i = 0; i < 30; ++i) w.frame(3.0 + 0.016 * i);
    EXPECT_GT(w.state().windows, windows);
    EXPECT_EQ(w.state().smoke_cube_sum, smoke);
    EXPECT_EQ(w.state().ember_cube_sum, embers);
    EXPECT_EQ(w.state().sample->view_cells, 6u);
    const std::uint32_t counted = w.state().frames_counted;
    // One jump to exactly 120 s. The limit itself still belongs to the watch; the first frame past
    // it ends the watch and is not counted.
    w.frame(120.0);
    EXPECT_EQ(w.state().frames_counted, counted + 1) << "120.0 s still counts";
    EXPECT_FALSE(w.state().done);
    EXPECT_TRUE(w.app.world().read<engine::AppExit>().empty());
    w.frame(120.0001);
    EXPECT_TRUE(w.state().done);
    EXPECT_EQ(w.state().frames_counted, counted + 1);
    // The end is asked for before the last stage, where the frame times are taken.
    std::vector<std::uint8_t> exits;
    // Reading uses up the exit request, so the read after the next frame would find a second
    // request if one were sent.
    for (const engine::AppExit& e : w.app.world().read<engine::AppExit>()) exits.push_back(e.code);
    EXPECT_EQ(exits, std::vector<std::uint8_t>{0});
    w.frame(120.1);
    EXPECT_TRUE(w.app.world().read<engine::AppExit>().empty()) << "asked once";
}

TEST(FirewatchCount, TheViewSpansTheWindowsWidth) {
    // Cells 10 m ahead and 8.5 to 13.5 m to the right: 40 to 54 degrees off the axis of a
    // 60-degree-tall view. A 16:9 window shows them out to 45.7 degrees, a square one to 30.
    CountWorld w;
    // At 10 m the half width is 10 x tan 30° x 16/9, about 10.3 m, so the cell middles at 8.5 and
    // 9.5 are inside and 10.5 is outside. The camera's default aspect must not be used for this.
    w.burn(6, 8);
    w.frame(1.0);
    ASSERT_TRUE(w.state().sample);
    EXPECT_EQ(w.state().sample->view_cells, 2u) << "x 8 and 9 lie inside the window's width";
    // The near count goes by distance and ignores the view, so it takes in all six.
    EXPECT_EQ(w.state().sample->near_cells, 6u);
}

TEST(FirewatchFarCapture, TheCaptureComesTenSecondsAfterTheListingWithTheFiresBoundsOnTheWindow) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "firewatch-far-capture");
    // Leftovers of an earlier run would make the later folder check pass without the capture
    // having made the folder.
    std::filesystem::remove_all(dir);
    engine::App app;
    auto& world = app.world();
    FirewatchState s;
    s.role = Role::Watch;
    s.mode = 2;
    s.out = dir / "runs" / "w.json";
    world.insert_resource(std::move(s));
    world.insert_resource(engine::Time{});
    game::mirror::ClientNetStats stats;
    stats.far_fire_msgs = 3;
    world.insert_resource(stats);
    shell::WindowRecord window;
    window.physical_width = 320;
    window.physical_height = 180;
    world.insert_resource(window);
    world.spawn(visuals::ChunkViewer{}, visuals::Transform{}, visuals::CameraVisuals{});
    game::mirror::FarFireList list;
    game::mirror::FarFireEntry gone;
    // A finite time marks an entry that has left the list, while infinity means it is still
    // listed. This one comes first in the list, so taking the front entry unchecked would pick the
    // wrong fire.
    gone.gone = 0.5;
    gone.fire.tag = 1;
    gone.fire.pos = {40, 0, -600};
    game::mirror::FarFireEntry ahead;
    ahead.gone = INFINITY;
    ahead.fire.tag = 2;
    ahead.fire.pos = {-1, -1, -600};  // its centre 599.5 m straight ahead
    ahead.fire.half_x = ahead.fire.half_y = ahead.fire.half_z = 4;
    list.fires = {gone, ahead};
    world.insert_resource(list);
    const auto at = [&](double t) {
        auto& time = world.resource_mut<engine::Time>();
        time.advance(std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(t - time.elapsed_secs())));
        firewatch_far_capture(world);
    };
    at(2.0);
    // Refers to the state inside the world, so the checks below see each later call's changes
    // without fetching it again.
    const FirewatchState& st = world.resource<FirewatchState>();
    ASSERT_TRUE(st.far_seen);
    EXPECT_EQ(st.far_entry.tag, 2u) << "the first entry still listed";
    EXPECT_EQ(st.far_msgs, 3u);
    // The fire was first seen at 2 s, so 11.99 is 9.99 s later and still too early, while 12.001
    // is just past the ten seconds.
    at(11.99);
    EXPECT_FALSE(st.capture);
    at(12.001);
    ASSERT_TRUE(st.capture);
    EXPECT_EQ(st.capture->path, dir / "runs" / "w.png");
    const auto* shots = world.get_resource<app::ScreenshotRequests>();
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->pending.size(), 1u);
    EXPECT_EQ(shots->pending[0].path, dir / "runs" / "w.png");
    // The capture goes beside the report before the report is written: its folder is made for it.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "runs"));
    ASSERT_TRUE(st.capture->bounds_px);
    // The bounds are left, top, right and bottom in window pixels. At 600 m the 180 rows span
    // about 693 m, so 8 m come to 180 x 8 / 693, about 2.1 px.
    const glm::vec4 b = *st.capture->bounds_px;
    // Straight ahead is the window's middle; 8 m at 600 m under a 60-degree view is about 2 px.
    EXPECT_NEAR((b.x + b.z) / 2.0f, 160.0f, 0.5f);
    EXPECT_NEAR((b.y + b.w) / 2.0f, 90.0f, 0.5f);
    EXPECT_GT(b.z - b.x, 1.5f);
    EXPECT_LT(b.z - b.x, 3.0f);
    at(30.0);
    EXPECT_EQ(shots->pending.size(), 1u) << "one capture a run";
    std::filesystem::remove_all(dir);
}

// The voice is what the tally holds until an End record names it. Grains and pops are logged
// without one, so they are counted but never held.
sound::SoundLogRecord record(sound::LogKind kind, std::string_view name, std::uint32_t frame, std::optional<std::uint32_t> voice = {}) {
    sound::SoundLogRecord r = sound_test::log_record(kind, name, frame);
    r.voice = voice;
    return r;
}

// One tally is carried through four scans, so each step depends on the ones before it. The
// per-frame counters are reset by the caller, while the held voices and the scan count carry over.
TEST(FirewatchSounds, TheScanReadsOnlyNewEntriesAndTheNewest4096) {
    using K = sound::LogKind;
    sound::SoundLog log(std::filesystem::path("unused.jsonl"));
    SoundTally t;
    // Frame 1: a roar and a lap take two voices, a grain and two pops.
    log.append(record(K::Start, "fire.roar", 1, 7));
    log.append(record(K::Start, "fire.lap", 1, 8));
    log.append(record(K::Start, "fire.grain_woody", 1));
    log.append(record(K::Start, "fire.pop", 1));
    log.append(record(K::Start, "fire.pop", 1));
    // Takes a voice but is no fire sound: it counts as a scanned entry, which makes six, and is
    // not held.
    log.append(record(K::Start, "thunder", 1, 9));
    scan_fire_sounds(t, log);
    EXPECT_EQ(t.held, 2u);
    EXPECT_EQ(t.frame_grains, 1u);
    EXPECT_EQ(t.frame_pops, 2u);
    EXPECT_EQ(t.scan_count, 6u);
    // An entry of the frame already scanned, added late, is skipped; the lap's end frees it.
    log.append(record(K::Start, "fire.grain_leafy", 1));
    log.append(record(K::End, "fire.lap", 2, 8));
    log.append(record(K::Resume, "fire.lap", 2, 10));
    log.append(record(K::Start, "fire.grain_leafy", 2));
    t.frame_grains = t.frame_pops = 0;
    // Three entries of frame 2 are new, 6 + 3 = 9. Voice 8 is released and voice 10 taken, so with
    // the roar on voice 7 two are held.
    scan_fire_sounds(t, log);
    EXPECT_EQ(t.scan_count, 9u);
    EXPECT_EQ(t.frame_grains, 1u);
    EXPECT_EQ(t.held, 2u) << "the lap gone, the resumed one held";
    // Twenty roars: fifteen slots at most.
    for (std::uint32_t v = 0; v < 20; ++v) log.append(record(K::Start, "fire.roar", 3, 100 + v));
    // Two voices are held already and twenty more start, but the tally stops at 15.
    scan_fire_sounds(t, log);
    EXPECT_EQ(t.held, 15u);
    // 5000 grains in one frame: only the newest 4096 are read.
    t.frame_grains = 0;
    for (int i = 0; i < 5000; ++i) log.append(record(K::Start, "fire.grain_woody", 4));
    const std::uint64_t before = t.scan_count;
    // The 904 oldest grains fall outside the window. They are not made up for later, because the
    // last frame read moves on to 4 with this scan.
    scan_fire_sounds(t, log);
    EXPECT_EQ(t.frame_grains, LOG_SCAN_WINDOW);
    EXPECT_EQ(t.scan_count - before, LOG_SCAN_WINDOW);
    EXPECT_EQ(t.scan.last_frame, 4u);
}

// Six samples go in, and only steps 5 and 6 reach the sound and view totals: 2 x 2 grains, 2 x 1
// pops and 2 x 0.02 s. The list of frame times takes all six, in milliseconds.
TEST(FirewatchSounds, TheTallySkipsTheFirstFourFramesAndTakesEveryFrameTime) {
    FirewatchState s;
    for (std::uint32_t step = 1; step <= 6; ++step) {
        s.sample = FrameSample{0.02f, 10 + step, 3, step};
        s.tally.frame_grains = 2;
        s.tally.frame_pops = 1;
        s.tally.held = step;
        fold_frame_sample(s);
    }
    EXPECT_EQ(s.frame_ms.size(), 6u);
    EXPECT_FLOAT_EQ(s.frame_ms[0], 20.0f);
    EXPECT_EQ(s.cells_max, 16u);
    EXPECT_EQ(s.view_frames, 2u);
    EXPECT_NEAR(s.view_s, 0.04, 1e-6);
    EXPECT_EQ(s.grains, 4u);
    EXPECT_EQ(s.pops, 2u);
    EXPECT_EQ(s.voices_max, 6u);
    // Folding empties the sample, so the same frame cannot be folded twice.
    EXPECT_FALSE(s.sample);
}

// Sorted, so the comparison is about which keys exist and not about the order they were added in.
// The value must be an object.
std::vector<std::string> keys_of(const Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : *v.as_object()) out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
}

// Goes from an empty run to one exactly at its bounds, then just below them, and last to the
// watcher, whose report has a different set of keys.
TEST(FirewatchReport, KeysNullsAndChecksByRole) {
    FirewatchState solo;
    solo.preset = "raster-high";
    Value r = firewatch_report(solo);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"aim", "cells_max", "checks", "ember_cubes_mean", "failed", "frame_p99_ms",
                                                    "frames_over_16_7", "grains_per_s", "ignite", "ignite_unix_s", "pass", "pops",
                                                    "preset", "role", "seed", "site", "smoke_cubes_mean", "voices_max", "watch"}));
    EXPECT_EQ(text_of(*r.find("site")), "null");
    EXPECT_EQ(text_of(*r.find("ignite")), "null");
    EXPECT_EQ(text_of(*r.find("ignite_unix_s")), "null");
    // With no frames recorded both figures are 0 rather than a division by zero.
    EXPECT_EQ(text_of(*r.find("frame_p99_ms")), "0");
    EXPECT_EQ(text_of(*r.find("frames_over_16_7")), "0");
    EXPECT_EQ(text_of(*r.find("pass")), "false");
    EXPECT_EQ(pretty_text(r).substr(0, 10), "{\n  \"aim\":");
    // Sorts the keys inside the nested objects too, but the list of checks keeps its own order,
    // which the text below depends on.
    sort_keys(r);
    EXPECT_EQ(text_of(*r.find("checks")),
              "[{\"bound\":26,\"name\":\"cells_max\",\"ok\":false,\"value\":0},"
              "{\"bound\":50,\"name\":\"smoke_cubes_mean\",\"ok\":false,\"value\":0},"
              "{\"bound\":8.26,\"name\":\"ember_cubes_mean\",\"ok\":false,\"value\":0},"
              "{\"bound\":4.98,\"name\":\"grains_per_s\",\"ok\":false,\"value\":0},"
              "{\"bound\":1,\"name\":\"voices_max\",\"ok\":false,\"value\":0},"
              "{\"bound\":1,\"name\":\"pops\",\"ok\":false,\"value\":0}]");
    EXPECT_EQ(text_of(*r.find("watch")),
              "{\"frames\":0,\"samples\":0,\"sound_entries\":0,\"view_frames\":0,\"view_s\":0,\"watched\":false}");

    // At the bounds every check passes; one window divides by 1, three by 3.
    FirewatchState lit;
    lit.role = Role::Far;
    lit.site = Site{{1, 2, 3}, {2, 2, 3}, {4, 1, 3}};
    lit.ignition = Ignition{5.0, 1700000000.25, {2, 2, 3}, {0.5f, 4.0f, -1.5f}};
    // Each measure sits on its bound or just over it: 50 smoke cubes over one window is 50, 9
    // embers beat 8.26, and 498 grains in 100 s is 4.98. Reaching a bound is enough to pass.
    lit.cells_max = 26;
    lit.windows = 1;
    lit.smoke_cube_sum = 50;
    lit.ember_cube_sum = 9;
    lit.grains = 498;
    lit.view_s = 100.0;
    lit.voices_max = 1;
    lit.pops = 1;
    // 20 and 30 are over 16.7 while 16.7 itself is not, so the share is 2 of 4. With so few frames
    // the 99th percentile is the longest one.
    lit.frame_ms = {10.0f, 20.0f, 16.7f, 30.0f};
    r = firewatch_report(lit);
    sort_keys(r);
    EXPECT_EQ(text_of(*r.find("pass")), "true") << text_of(r);
    EXPECT_EQ(text_of(*r.find("role")), "\"far\"");
    EXPECT_EQ(text_of(*r.find("site")), "{\"air\":[2,2,3],\"leaves\":[1,2,3],\"stand\":[4,1,3]}");
    EXPECT_EQ(text_of(*r.find("ignite")), "{\"cell\":[2,2,3],\"eye\":[0.5,4,-1.5]}");
    EXPECT_EQ(text_of(*r.find("frames_over_16_7")), "0.5");
    EXPECT_EQ(text_of(*r.find("frame_p99_ms")), "30");
    lit.windows = 3;
    // 149 cubes over 3 windows is 49.67, just under the bound of 50, so this check fails as well
    // as the grain rate.
    lit.smoke_cube_sum = 149;
    lit.view_s = 0.0;
    r = firewatch_report(lit);
    EXPECT_NEAR(*r.find("smoke_cubes_mean")->as_f64(), 149.0 / 3.0, 1e-9);
    EXPECT_EQ(text_of(*r.find("grains_per_s")), "0") << "no view time";
    EXPECT_EQ(text_of(*r.find("pass")), "false");
    // JSON has no way to write infinity, so such a number becomes null.
    lit.view_s = INFINITY;
    EXPECT_EQ(text_of(*firewatch_report(lit).find("watch")->find("view_s")), "null");

    // The watcher reports the far fire, none of the measures.
    FirewatchState watch;
    watch.role = Role::Watch;
    r = firewatch_report(watch);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"aim", "beyond_max", "capture", "entry", "failed", "far_fires_msgs",
                                                    "far_list_first_unix_s", "ignite", "ignite_unix_s", "preset", "role", "seed",
                                                    "site"}));
    EXPECT_EQ(text_of(*r.find("entry")), "null");
    EXPECT_EQ(text_of(*r.find("capture")), "null");
    EXPECT_EQ(text_of(*r.find("far_list_first_unix_s")), "null");
    watch.far_seen = true;
    watch.far_seen_unix = 12.5;
    // The order is the id, the position, the three half sizes and the cell count, as the text
    // below shows.
    watch.far_entry = {3, {600, 70, -5}, 4, 2, 5, 90};
    watch.capture = Capture{"runs/w.png", 22.5, std::nullopt};
    r = firewatch_report(watch);
    sort_keys(r);
    EXPECT_EQ(text_of(*r.find("entry")), "{\"cells\":90,\"half\":[4,2,5],\"id\":3,\"pos\":[600,70,-5]}");
    EXPECT_EQ(text_of(*r.find("capture")), "{\"bounds_px\":null,\"path\":\"runs/w.png\",\"unix_s\":22.5}");
    EXPECT_EQ(text_of(*r.find("far_list_first_unix_s")), "12.5");
}

TEST(FirewatchFinish, TheCapturePathKeepsAPngReport) {
    EXPECT_EQ(capture_path_for("runs/watch.json"), std::filesystem::path("runs/watch.png"));
    EXPECT_EQ(capture_path_for("out"), std::filesystem::path("out.png"));
    // A report that is itself a .png gets a second ending, since replacing the ending would give
    // the capture the report's own path and one would overwrite the other.
    EXPECT_EQ(capture_path_for("runs/f.png"), std::filesystem::path("runs/f.png.png"));
}

TEST(FirewatchFinish, StatusesTextsAndTheReportWrittenOnce) {
    const auto dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "firewatch-finish");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A plain file where the last case needs a folder, so creating plain/f.json must fail.
    std::ofstream(dir / "plain") << "x";
    // What happens before the finish runs: a quit request, an exit sent by someone else, the
    // watch's end, the end together with such an exit, or nothing.
    enum Trigger { Quit, Exit, Done, DoneExit, Nothing };
    struct Case {
        const char* what;
        Role role;
        bool lit, seen, with_out;
        Trigger trigger;
        // The codes the finish itself sends. Empty means it sends none, either because the run
        // goes on or because the exit already under way is good enough.
        std::vector<std::uint8_t> exits;
        // An empty string means no report file may exist, whereas "[]" means a report with no
        // failures in it.
        std::string failed;  // the report's list
        const char* out = "f.json";
    };
    // An early quit fails only when a report was asked for. A watcher is not ended by the done
    // flag, and its success depends on having seen a far fire. A foreign exit is overridden with 1
    // when the run failed, and left alone when it was finished.
    const Case cases[] = {
        {"solo quit early", Role::Solo, true, false, true, Quit, {1}, "[\"the watch ended before 120 s (3 frames)\"]"},
        {"solo quit early, no report", Role::Solo, true, false, false, Quit, {0}, ""},
        {"solo done", Role::Solo, true, false, true, Done, {0}, "[]"},
        {"solo still watching", Role::Solo, true, false, true, Nothing, {}, ""},
        {"never lit", Role::Far, false, false, true, Quit, {1}, "[\"the site was never lit\"]"},
        {"another exit, failed", Role::Solo, true, false, true, Exit, {1}, "[\"the watch ended before 120 s (3 frames)\"]"},
        {"another exit, done", Role::Solo, true, false, true, DoneExit, {}, "[]"},
        {"watch done goes on", Role::Watch, false, false, true, Done, {}, ""},
        {"watch unseen", Role::Watch, false, false, true, Quit, {1}, "[\"no far fire was listed\"]"},
        {"watch seen", Role::Watch, false, true, true, Quit, {0}, "[]"},
        {"unwritable", Role::Solo, true, false, true, Done, {1}, "", "plain/f.json"},
    };
    for (const Case& c : cases) {
        // Made anew for each case and before the finish runs, so the text searches below see this
        // case's lines only.
        engine::log::Capture log;
        engine::App a;
        FirewatchState s;
        s.role = c.role;
        if (c.with_out) s.out = dir / c.out;
        if (c.lit) s.ignition = Ignition{};
        s.far_seen = c.seen;
        // Three frame times, the number quoted in the text about ending early.
        s.frame_ms = {16.0f, 17.0f, 15.0f};
        s.done = c.trigger == Done || c.trigger == DoneExit;
        a.insert_resource(std::move(s));
        if (c.trigger == Quit) app::mark_quit_requested(a.world());
        if (c.trigger == Exit || c.trigger == DoneExit) a.world().send(engine::AppExit::success());
        firewatch_finish(a.world());
        // The second call must change nothing: another exit would make the list of codes one
        // longer than expected.
        firewatch_finish(a.world());
        std::vector<std::uint8_t> exits;
        for (const engine::AppExit& e : a.world().read<engine::AppExit>()) exits.push_back(e.code);
        // The exit sent here was read by the finish: what is left is the finish's own.
        EXPECT_EQ(exits, c.exits) << c.what;
        const std::filesystem::path out = dir / c.out;
        if (c.failed.empty()) {
            EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
        } else {
            std::stringstream text;
            text << std::ifstream(out).rdbuf();
            const auto report = base::json::parse(text.str());
            ASSERT_TRUE(report) << c.what << ": " << text.str();
            EXPECT_EQ(text_of(*report->find("failed")), c.failed) << c.what;
            bool wrote = false;
            for (const std::string& t : log.texts()) wrote |= t.find("firewatch: wrote " + out.string() + ": {\"aim\":") != std::string::npos;
            EXPECT_TRUE(wrote) << c.what;
            // Most cases share the name f.json, so a report left here would break a later case
            // that expects none.
            std::filesystem::remove(out);
        }
        if (std::string_view(c.out) == "plain/f.json") {
            bool cannot = false;
            for (const std::string& t : log.texts()) cannot |= t.find("firewatch: cannot write " + out.string() + ": ") != std::string::npos;
            EXPECT_TRUE(cannot);
        }
        // The unwritable case also exits with 1, but it ended properly and logs the write error
        // checked above, so it is left out of the search for a failed watch.
        if (c.exits == std::vector<std::uint8_t>{1} && c.trigger != Done) {
            bool failed = false;
            for (const std::string& t : log.texts()) failed |= t.find("firewatch: failed: ") != std::string::npos;
            EXPECT_TRUE(failed) << c.what;
        }
    }
    std::filesystem::remove_all(dir);
}

game::cli::ParsedArgs client_args(std::vector<const char*> words) {
    // A parser of argv-style input expects the program's name first, so it is put in front of the
    // words. The vector is a copy, so the caller's list is untouched.
    words.insert(words.begin(), "client");
    return game::cli::parse_command_line(client::app::client_command_line(), static_cast<int>(words.size()), words.data());
}

// Checks the found site against terrain generated separately from the same seed, then the two
// command lines that must not start a watch.
TEST(FirewatchPlugin, TheRouteAddsTheWatchWithItsRoleAndASiteOnTheSeedsTerrain) {
    engine::App a;
    add_watch_plugins(a, client_args({"--autopilot", "firewatch", "--firewatch-out", "f.json", "--seed", "42"}));
    const auto* s = a.world().get_resource<FirewatchState>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->role, Role::Solo);
    EXPECT_EQ(s->out, std::filesystem::path("f.json"));
    EXPECT_EQ(s->seed, 42u);
    EXPECT_FALSE(s->preset.empty());
    ASSERT_TRUE(s->site) << (s->failures.empty() ? "" : s->failures[0]);
    // The site as the run needs it: leaves with air beside them, a stand on solid ground within
    // reach of the air cell, open above, and all of it within 128 m of the spawn.
    voxel_core::worldgen::GenColumnCache terrain(42, voxel_core::worldgen::WorldgenKind::TerrainV5);
    const auto at = [&](glm::ivec3 p) { return terrain.block_at({p.x, p.y, p.z}); };
    const Site site = *s->site;
    EXPECT_TRUE(at(site.leaves) == voxel_core::blocks::LEAVES || at(site.leaves) == voxel_core::blocks::LEAVES_DRY);
    EXPECT_EQ(at(site.air), voxel_core::blocks::AIR);
    // One step along x or z, never both, so the air cell is beside the leaves and not at a corner.
    EXPECT_EQ(glm::abs(site.air - site.leaves).x + glm::abs(site.air - site.leaves).z, 1);
    EXPECT_TRUE(voxel_core::block_is_solid(at(site.stand - glm::ivec3(0, 1, 0))));
    // 24 blocks upward from the stand, its own block included, must be free of solid ones.
    for (int k = 0; k < 24; ++k) EXPECT_FALSE(voxel_core::block_is_solid(at(site.stand + glm::ivec3(0, k, 0))));
    const glm::vec3 eye = glm::vec3(site.stand) + glm::vec3(0.5f, 1.62f, 0.5f);
    // Clamping the eye to the air cell's unit cube gives the cube's nearest point, so the 4 m are
    // measured to the cell's surface and not to its middle.
    EXPECT_LE(glm::distance(eye, glm::clamp(eye, glm::vec3(site.air), glm::vec3(site.air) + 1.0f)), 4.0f);
    // Measured in x and z only; the height difference to the spawn does not count.
    EXPECT_LE(glm::distance(glm::vec2(site.leaves.x + 0.5f, site.leaves.z + 0.5f), glm::vec2(s->spawn.x, s->spawn.z)), 128.0f);
    EXPECT_GT(s->cruise_height, static_cast<float>(site.stand.y) - 30.0f);
    EXPECT_EQ(s->phase, 0u);

    engine::App bad;
    add_watch_plugins(bad, client_args({"--autopilot", "firewatch", "--firewatch-role", "sky"}));
    EXPECT_FALSE(bad.world().has_resource<FirewatchState>());
    std::vector<std::uint8_t> codes;
    for (const engine::AppExit& e : bad.world().read<engine::AppExit>()) codes.push_back(e.code);
    // An unknown role leaves no state behind and asks for exactly one exit, with code 2, which
    // keeps it apart from the 1 of a failed watch.
    EXPECT_EQ(codes, std::vector<std::uint8_t>{2});
    engine::App none;
    add_watch_plugins(none, client_args({"--autopilot", "idle"}));
    EXPECT_FALSE(none.world().has_resource<FirewatchState>());
}

}  // namespace
}  // namespace client::watch::firewatch::watch_firewatch_test
