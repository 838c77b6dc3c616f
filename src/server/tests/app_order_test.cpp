// The server app's systems in their schedules: set membership and the order between every
// pair of systems the tick order names, for the systems this build has; and the plugins'
// names.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schedule.hpp"
#include "engine/stages.hpp"
#include "game/replication/sets.hpp"
#include "server/admin/admin.hpp"
#include "server/app.hpp"
#include "server/chat/chat.hpp"
#include "server/clock/clock_plugin.hpp"
#include "server/creatures/creatures_plugin.hpp"
#include "server/destruction/breaks.hpp"
#include "server/destruction/destruction_plugin.hpp"
#include "server/dev/dev_plugin.hpp"
#include "server/edits/edit_systems.hpp"
#include "server/fluids/fluids_plugin.hpp"
#include "server/metrics/counts/counts.hpp"
#include "server/metrics/setup.hpp"
#include "server/movement/movement_plugin.hpp"
#include "server/persistence/autosave.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/final_save_files.hpp"
#include "server/persistence/object_plugin.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/players/join.hpp"
#include "server/players/names_plugin.hpp"
#include "server/players/pings.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/settings/settings.hpp"
#include "server/status/status_plugin.hpp"
#include "server/streaming/streaming_plugin.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/streaming/view_requests.hpp"
#include "server/streaming/wire_prefetch.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tops/tops.hpp"
#include "server/tpa/tpa.hpp"
#include "server/traffic/traffic_system.hpp"
#include "server/world/chunks_plugin.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"

namespace server_app_order_test {

namespace {

using namespace server;
namespace names = server::system_names;
using game::replication::ServerSet;

// The other end of a constraint: a system, or every member of a set.
struct Target {
    // Holds a view, not a copy, so a target may only be built from text that outlives the table,
    // such as the system name constants and the set labels used below.
    std::string_view name;
    bool is_set = false;
};
// The two factories keep the name and its kind together. A set's name passed through sys would be
// looked up as a system, match nothing in the order and so add no check at all.
Target sys(std::string_view name) { return {name, false}; }
Target set(engine::SystemSet s) { return {s.name, true}; }

// One system with the constraints stated from its side. A pair may be written at either end:
// ON_ADMIN_AUTH names ON_INPUT_BATCH in its before list, while the row of ON_INPUT_BATCH names
// just the receive set.
struct Row {
    engine::ScheduleLabel schedule;
    std::string_view system;
    // Empty means more in FixedUpdate than elsewhere: there the test demands that the system is
    // outside SimSet. In the other schedules an empty value checks nothing.
    std::optional<engine::SystemSet> in_set;
    // Each target here is resolved to positions in this row's own schedule, so a system that lives
    // in another schedule resolves to nothing and can't be ordered from here.
    std::vector<Target> after;
    std::vector<Target> before;
};

using server::runtime::HOST_PAUSE;
using server::runtime::RECEIVE_SPAN_START;
using server::runtime::RECEIVE_SPAN_STOP;
using server::runtime::SEND_SPAN_START;
using server::runtime::SEND_SPAN_STOP;
// A literal rather than a shared constant, so it has to match the registered name letter for
// letter. A target that matches no system yields no positions and leaves its constraint unchecked.
constexpr std::string_view TRANSPORT_RECEIVE = "net::server_receive_packets";
constexpr std::string_view RUNNER_SEND_SIDE = server::runtime::RECORD_SEND_TIME;
using persistence::OBJECTS_AUTOSAVE;
using persistence::OBJECTS_FINAL_SAVE;
// Systems of other plugins that the order names.
using server::status::STATUS_RESPONDER;
using server::tops::ON_TOPS_REQUEST;
using server::players::ON_PLAYER_NAME;
using server::players::SEND_PLAYER_LIST;
using server::tpa::TPA_COMMAND;
using server::players::SEND_PLAYER_PINGS;
using server::tops::SEND_COLUMN_TOPS;
using names::LOD_SESSION_STEP;

// Chain 1 of the fixed tick; SimSet lies between its fifth and sixth members.
const std::vector<Target> CHAIN1_BEFORE_SIM = {sys(runtime::DECIDE_SIM_STEP), sys(movement::APPLY_PLAYER_INPUT),
                                               sys(movement::SYNC_PLAYER_BODIES), sys(edits::EDIT_REQUESTS),
                                               sys(names::SYNC_COLLIDERS)};

// Copies the first entries of the chain as an after list. With 2 it gives DECIDE_SIM_STEP and
// APPLY_PLAYER_INPUT, which is what SYNC_PLAYER_BODIES has to follow. The argument must not exceed
// the five entries, since the end iterator is computed without a check.
std::vector<Target> chain1_up_to(std::size_t members) {
    return {CHAIN1_BEFORE_SIM.begin(), CHAIN1_BEFORE_SIM.begin() + static_cast<std::ptrdiff_t>(members)};
}

// Takes the first list by value, so the caller's list stays as it was. For FLUID_WIRE the five
// chain members and SimSet make six targets.
std::vector<Target> plus(std::vector<Target> a, std::initializer_list<Target> b) {
    a.insert(a.end(), b);
    return a;
}

// Chains are written out in full: a member comes after every earlier member that exists.
std::vector<Row> tick_order() {
    using engine::FixedPostUpdate;
    using engine::FixedUpdate;
    using engine::Last;
    using engine::PostUpdate;
    using engine::PreUpdate;
    using engine::Update;
    // As a set target this stands for every system in ServerSet::Receive, so a row that lists it
    // must run after the last of them and not merely after one.
    const Target receive = set(ServerSet::Receive);
    // A row for a system the app doesn't have is skipped by the test; BUILT decides which systems
    // must be present. That is also why a row can't rely on its direct neighbour in a chain: if
    // that neighbour is absent, the constraint vanishes, and just the earlier members listed
    // beside it still hold the system in place.
    return {
        {PreUpdate, HOST_PAUSE, {}, {}, {}},
        {PreUpdate, STATUS_RESPONDER, {}, {}, {}},
        {PreUpdate, RECEIVE_SPAN_START, {}, {}, {sys(TRANSPORT_RECEIVE), set(ServerSet::ReceivePackets)}},
        {PreUpdate, RECEIVE_SPAN_STOP, {}, {set(ServerSet::ReceivePackets)}, {receive}},
        {PreUpdate, admin::ON_ADMIN_AUTH, {}, {receive}, {sys(movement::ON_INPUT_BATCH)}},
        {PreUpdate, edits::ON_EDIT_REQUEST, {}, {receive}, {}},
        {PreUpdate, chat::ON_CHAT_SEND, {}, {receive}, {}},
        {PreUpdate, settings::ON_CLIENT_SETTINGS, {}, {receive}, {}},
        {PreUpdate, settings::ON_CHUNK_ACK, {}, {receive}, {}},
        {PreUpdate, players::JOIN_NEW_CLIENTS, {}, {receive}, {}},
        {PreUpdate, ON_TOPS_REQUEST, {}, {receive}, {}},
        {PreUpdate, ON_PLAYER_NAME, {}, {receive}, {}},
        {PreUpdate, movement::ON_INPUT_BATCH, {}, {receive}, {}},
        {PreUpdate, admin::CLOCK_COMMAND, {}, {sys(admin::ON_ADMIN_AUTH), receive}, {}},
        {PreUpdate, TPA_COMMAND, {}, {sys(chat::ON_CHAT_SEND)}, {}},
        {PreUpdate, SEND_PLAYER_LIST, {}, {sys(ON_PLAYER_NAME), receive}, {}},

        {FixedUpdate, runtime::DECIDE_SIM_STEP, {}, {}, {}},
        {FixedUpdate, SEND_PLAYER_PINGS, {}, {}, {}},
        {FixedUpdate, movement::APPLY_PLAYER_INPUT, {}, chain1_up_to(1), {}},
        {FixedUpdate, movement::SYNC_PLAYER_BODIES, {}, chain1_up_to(2), {}},
        {FixedUpdate, edits::EDIT_REQUESTS, {}, chain1_up_to(3), {}},
        {FixedUpdate, names::SYNC_COLLIDERS, {}, chain1_up_to(4), {}},
        {FixedUpdate, world::UPDATE_SIM_LEVELS, SimSet, {}, {sys(world::DRR_SCHEDULE)}},
        {FixedUpdate, world::DRR_LABELS, SimSet, {sys(world::UPDATE_SIM_LEVELS)}, {sys(world::DRR_SCHEDULE)}},
        {FixedUpdate, world::DRR_SCHEDULE, SimSet, {}, {}},
        {FixedUpdate, destruction::BREAKS_SYSTEM, SimSet, {}, {sys(destruction::STRUCTURAL_COLLAPSE)}},
        {FixedUpdate, destruction::STRUCTURAL_COLLAPSE, SimSet, {}, {}},
        {FixedUpdate, destruction::LOOSE_STEP, SimSet, {sys(destruction::STRUCTURAL_COLLAPSE)}, {}},
        {FixedUpdate, names::DEBRIS_LEVEL_FREEZE, SimSet,
         {sys(destruction::STRUCTURAL_COLLAPSE), sys(destruction::LOOSE_STEP)}, {}},
        {FixedUpdate, physics::SURFACE_STEP, SimSet,
         {sys(destruction::STRUCTURAL_COLLAPSE), sys(destruction::LOOSE_STEP), sys(names::DEBRIS_LEVEL_FREEZE)}, {}},
        {FixedUpdate, names::DEBRIS_LIFECYCLE, SimSet,
         {sys(destruction::STRUCTURAL_COLLAPSE), sys(destruction::LOOSE_STEP), sys(names::DEBRIS_LEVEL_FREEZE),
          sys(physics::SURFACE_STEP)},
         {}},
        {FixedUpdate, world::SCHEDULE_EVENTS, SimSet, {sys(names::DEBRIS_LIFECYCLE)}, {}},
        {FixedUpdate, clock::ADVANCE_CLOCK, SimSet, {sys(names::DEBRIS_LIFECYCLE)}, {}},
        {FixedUpdate, fluids::FLUID_SYNC, {}, {set(SimSet)},
         {sys(streaming::VIEW_RELEASE_SYSTEM), sys(streaming::FLUID_WIRE)}},
        {FixedUpdate, streaming::FLUID_WIRE, {}, plus(chain1_up_to(5), {set(SimSet)}), {}},
        {FixedUpdate, SEND_COLUMN_TOPS, {}, {sys(streaming::FLUID_WIRE)}, {sys(LOD_SESSION_STEP)}},

        {FixedPostUpdate, names::DEBRIS_BODIES, {}, {set(ServerSet::IncrementTick)}, {}},
        {FixedPostUpdate, names::SEND_DEBRIS, {}, {set(ServerSet::IncrementTick), sys(names::DEBRIS_BODIES)}, {}},
        {FixedPostUpdate, clock::BROADCAST_CLOCK, {}, {sys(names::SEND_DEBRIS), set(ServerSet::IncrementTick)}, {}},

        {Update, world::MATERIALISE, {}, {}, {}},
        {Update, runtime::AUTOSAVE_TIMER, {}, {}, {}},
        {Update, streaming::CHUNK_WIRE_PREFETCH, {}, {}, {}},
        {Update, runtime::STOP, {}, {}, {}},
        {Update, world::MATERIALISE_TASKS_SPAWN, {}, {sys(world::MATERIALISE)}, {}},
        {Update, OBJECTS_AUTOSAVE, {}, {sys(runtime::AUTOSAVE_TIMER)}, {sys(persistence::AUTOSAVE)}},
        {Update, persistence::AUTOSAVE, {}, {sys(runtime::AUTOSAVE_TIMER)}, {}},

        {PostUpdate, SEND_SPAN_START, {}, {set(ServerSet::Send), sys(RUNNER_SEND_SIDE)}, {set(ServerSet::SendPackets)}},
        {PostUpdate, SEND_SPAN_STOP, {}, {set(ServerSet::SendPackets)}, {}},

        {Last, dev::PROCESS_BRIDGE_CALLS, {}, {}, {}},
        {Last, persistence::AUTOSAVE_REGIONS, {}, {sys(dev::PROCESS_BRIDGE_CALLS)}, {}},
        {Last, names::LAND_DEBRIS_AT_STOP, {}, {sys(dev::PROCESS_BRIDGE_CALLS)}, {sys(persistence::AUTOSAVE_REGIONS)}},
        {Last, OBJECTS_FINAL_SAVE, {}, {sys(persistence::AUTOSAVE_REGIONS)}, {sys(metrics::WRITE_METRICS_ON_EXIT)}},
        {Last, creatures::CREATURE_SHUTDOWN_SAVE, {}, {}, {sys(persistence::AUTOSAVE_REGIONS)}},
        {Last, creatures::CREATURE_FINAL_SAVE, {}, {sys(persistence::AUTOSAVE_REGIONS)},
         {sys(metrics::WRITE_METRICS_ON_EXIT), sys(persistence::REPORT_FINAL_SAVE_FILES), sys(runtime::EXIT_ON_SHUTDOWN)}},
        {Last, metrics::WRITE_METRICS_ON_EXIT, {}, {sys(dev::PROCESS_BRIDGE_CALLS), sys(persistence::AUTOSAVE_REGIONS)}, {}},
        {Last, runtime::EXIT_ON_SHUTDOWN, {},
         {sys(dev::PROCESS_BRIDGE_CALLS), sys(persistence::AUTOSAVE_REGIONS), sys(metrics::WRITE_METRICS_ON_EXIT)}, {}},
    };
}

// The systems this build has; each later one adds itself here.
const std::string_view BUILT[] = {
    HOST_PAUSE,           RECEIVE_SPAN_START,   RECEIVE_SPAN_STOP,   players::JOIN_NEW_CLIENTS,
    runtime::DECIDE_SIM_STEP, world::UPDATE_SIM_LEVELS, world::DRR_LABELS, world::DRR_SCHEDULE,
    world::SCHEDULE_EVENTS, clock::ADVANCE_CLOCK, clock::BROADCAST_CLOCK, admin::CLOCK_COMMAND, runtime::AUTOSAVE_TIMER,
    runtime::STOP,          OBJECTS_AUTOSAVE,     SEND_SPAN_START,     SEND_SPAN_STOP,
    OBJECTS_FINAL_SAVE,   creatures::CREATURE_SHUTDOWN_SAVE, creatures::CREATURE_FINAL_SAVE, runtime::EXIT_ON_SHUTDOWN, destruction::BREAKS_SYSTEM, destruction::STRUCTURAL_COLLAPSE,
    destruction::LOOSE_STEP, physics::SURFACE_STEP, names::SYNC_COLLIDERS, names::DEBRIS_LEVEL_FREEZE,
    names::DEBRIS_LIFECYCLE, names::DEBRIS_BODIES,
    names::SEND_DEBRIS, names::LAND_DEBRIS_AT_STOP,
};

// A reading of one schedule's sorted order. The order is copied on construction while set
// membership is asked of the schedule itself, so a view is made after prepare() and must not
// outlive the app. Positions can be compared only within the same view.
class ScheduleView {
public:
    ScheduleView(engine::App& app, engine::ScheduleLabel label)
        : schedule_(app.schedule(label)), order_(schedule_.order()) {}

    bool has(std::string_view system) const { return position(system).has_value(); }
    // The index in running order, found by a linear search. With the order a, b, c the answer for
    // c is 2. Absence is nullopt and not a number, because 0 is a valid position, that of the
    // first system.
    std::optional<std::size_t> position(std::string_view system) const {
        const auto it = std::find(order_.begin(), order_.end(), system);
        if (it == order_.end()) return std::nullopt;
        return static_cast<std::size_t>(it - order_.begin());
    }
    bool in_set(std::string_view system, engine::SystemSet set) const { return schedule_.in_set(system, set); }
    // The positions of the target's systems here; empty when none exists.
    std::vector<std::size_t> positions(const Target& t) const {
        // Both kinds of target end up as a list, so callers loop over it without asking which kind
        // they have; an absent target simply gives them no iterations.
        std::vector<std::size_t> out;
        if (!t.is_set) {
            if (auto p = position(t.name)) out.push_back(*p);
            return out;
        }
        // Sets don't keep a list of positions here, so membership is asked for every system in the
        // order. If b and c of a, b, c belong to the set, the result is 1 and 2, in ascending
        // order.
        for (std::size_t i = 0; i < order_.size(); ++i)
            if (schedule_.in_set(order_[i], engine::SystemSet(t.name))) out.push_back(i);
        return out;
    }
    const std::vector<std::string_view>& order() const { return order_; }

private:
    // Must stay declared ahead of order_: members are initialised in declaration order, and order_
    // is filled through this reference.
    engine::Schedule& schedule_;
    std::vector<std::string_view> order_;
};

// The test framework builds a new fixture for each test, so every test gets its own server and
// can't see changes another one made to the app.
class AppOrderTest : public ::testing::Test {
protected:
    // A fatal failure in here makes the framework skip the test body. The tests can therefore
    // dereference harness_ without checking it.
    void SetUp() override {
        server::testing::HarnessOptions options;
        // With the transport, so its systems sit in the platform's sets.
        options.with_net = true;
        auto started = server::testing::ServerHarness::start(std::move(options));
        ASSERT_TRUE(started) << started.error().message;
        // The harness moves out of the start result, which ends with this function, into the
        // fixture, where it lives until the test is over.
        harness_.emplace(std::move(*started));
        // Has to come before a ScheduleView is made, because the positions compared in the tests
        // are those of the sorted schedules.
        ASSERT_TRUE(harness_->app().prepare()) << "the schedules sort without cycles";
    }
    // Optional because the fixture is constructed before SetUp runs, and the harness comes from a
    // start call that can fail.
    std::optional<server::testing::ServerHarness> harness_;
};

// Works in two passes. The first demands that each system in BUILT has a row and is present in
// that row's schedule. The second checks every row whose system is present, listed in BUILT or
// not, so a system may be missing from BUILT and still has to keep its order.
TEST_F(AppOrderTest, EverySystemKeepsItsSetAndItsOrder) {
    engine::App& app = harness_->app();
    const std::vector<Row> rows = tick_order();
    for (std::string_view system : BUILT) {
        // Takes the first row with the name, so a system should have a single row: the schedule of
        // a second one would not be used for the presence check.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.system == system; });
        // Fatal, because the next line reads through the iterator, which points at no row when the
        // search fails.
        ASSERT_NE(row, rows.end()) << system;
        EXPECT_TRUE(ScheduleView(app, row->schedule).has(system)) << system << " is missing from " << row->schedule.name;
    }
    for (const Row& row : rows) {
        const ScheduleView view(app, row.schedule);
        const auto at = view.position(row.system);
        // Systems that BUILT requires were already reported by the first pass; for the others
        // absence is allowed and leaves nothing to compare.
        if (!at) continue;
        const std::string where = std::string(row.system) + " in " + std::string(row.schedule.name);
        // Membership is checked in both directions. A row with a set must be inside it, and a
        // FixedUpdate row without one must be outside SimSet, so moving a system into or out of
        // the simulation step fails until its row is changed too.
        if (row.in_set) {
            EXPECT_TRUE(view.in_set(row.system, *row.in_set)) << where << " outside " << row.in_set->name;
        } else if (row.schedule == engine::FixedUpdate) {
            EXPECT_FALSE(view.in_set(row.system, SimSet)) << where << " runs in the simulation step";
        }
        // The system must come after every position of the target. With set members at 3 and 5,
        // position 7 passes and position 4 fails on the 5. The comparison is strict, so a row
        // can't name a set that contains its own system.
        for (const Target& t : row.after)
            for (std::size_t p : view.positions(t)) EXPECT_GT(*at, p) << where << " after " << t.name;
        for (const Target& t : row.before)
            for (std::size_t p : view.positions(t)) EXPECT_LT(*at, p) << where << " before " << t.name;
    }
}

// Looks at the same boundary from the side of the set. It walks all members of SimSet found in the
// order, so it also covers a simulation system that has no row in the table.
TEST_F(AppOrderTest, TheSimulationStepLiesInsideChainOne) {
    const ScheduleView view(harness_->app(), engine::FixedUpdate);
    const std::vector<Target> after_sim = {sys(streaming::FLUID_WIRE)};
    std::size_t members = 0;
    for (std::string_view system : view.order()) {
        if (!view.in_set(system, SimSet)) continue;
        ++members;
        // The name was just taken from this view's order, so the position exists and can be
        // dereferenced directly.
        const std::size_t at = *view.position(system);
        for (const Target& t : CHAIN1_BEFORE_SIM)
            for (std::size_t p : view.positions(t)) EXPECT_GT(at, p) << system << " after " << t.name;
        for (const Target& t : after_sim)
            for (std::size_t p : view.positions(t)) EXPECT_LT(at, p) << system << " before " << t.name;
    }
    // Keeps the test from passing on nothing: with no system in SimSet the loop above would make
    // no comparison.
    EXPECT_GE(members, 5u);
}

// An optional target names a system or set of a plugin an app may leave out. This app has every
// plugin, so each one names something: a misspelt or misplaced target, or one whose system is
// gone, fails here.
TEST_F(AppOrderTest, EveryOptionalTargetNamesSomething) {
    auto& schedules = harness_->app().world().resource_mut<engine::Schedules>();
    // Collected first and compared once, so a single failure lists all absent targets, each with
    // the label of its schedule.
    std::vector<std::string> absent;
    for (std::size_t i = 0; i < schedules.size(); ++i)
        for (const std::string& target : schedules.at(i).absent_optional_targets())
            absent.push_back(std::string(schedules.at(i).label().name) + ": " + target);
    // Compared with an empty list rather than asked whether it is empty, so that the failure
    // message prints the entries.
    EXPECT_EQ(absent, std::vector<std::string>{});
}

// A feature places its fixed-tick systems against the simulation step by name; without the
// plugin that provides the step, the schedule refuses to build and names both ends.
TEST(AppOrderNames, AFeatureWithoutTheSimulationStepDoesNotBuild) {
    // A bare app instead of the harness, whose app already has the step. Nothing but the streaming
    // plugin is added, so the step is what is missing.
    engine::App alone;
    alone.add_plugin(streaming::StreamingPlugin{});
    const base::Status refused = alone.prepare();
    // Fatal, since the error is read below and exists only when prepare() refused. The refusal is
    // returned as a value, which lets the test inspect its text.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(streaming::VIEW_RELEASE_SYSTEM), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find(SimSet.name), std::string::npos) << refused.error().message;

    // The counterpart: the same plugin with the step added must build. This shows that the refusal
    // above came from the missing step and not from the streaming plugin itself.
    engine::App with_step;
    with_step.add_plugin(runtime::SimStepPlugin{});
    with_step.add_plugin(streaming::StreamingPlugin{});
    const base::Status built = with_step.prepare();
    ASSERT_TRUE(built) << built.error().message;
    // The complete order is compared, not just pairs. Another FixedUpdate system added by either
    // plugin fails here until it is entered in the expected list.
    const std::vector<std::string_view> order = with_step.schedule(engine::FixedUpdate).order();
    const std::vector<std::string_view> expected = {runtime::DECIDE_SIM_STEP, streaming::VIEW_RELEASE_SYSTEM,
                                                    streaming::VIEW_REFRESH_SYSTEM, streaming::FLUID_WIRE};
    EXPECT_EQ(order, expected);
}

// The names are fixed text and need not follow the C++ namespaces: world::SchedulePlugin answers
// with server::schedule::SchedulePlugin. Moving a class must therefore leave its name alone.
TEST_F(AppOrderTest, PluginsAnswerWithTheirTypePaths) {
    struct Case {
        std::string_view name;
        std::string_view path;
    };
    // The plugins are temporaries that are gone after each initialiser, while the views stay. A
    // plugin's name must therefore refer to text that doesn't belong to the plugin object.
    const Case cases[] = {
        {clock::ClockPlugin{}.name(), "server::clock::ClockPlugin"},
        {world::SchedulePlugin{}.name(), "server::schedule::SchedulePlugin"},
        {world::SimLevelsPlugin{}.name(), "server::simlevels::SimLevelsPlugin"},
        {runtime::HostPausePlugin{}.name(), "server::host::HostPausePlugin"},
        {persistence::ObjectsPlugin{}.name(), "server::objects::ObjectsPlugin"},
        {persistence::ObjectStorePlugin{}.name(), "server::objects::store::ObjectStorePlugin"},
        {runtime::NetSpansPlugin{}.name(), "server::net_spans::NetSpansPlugin"},
        {metrics::counts::CountsPlugin{}.name(), "server::metrics::counts::CountsPlugin"},
        {runtime::SimStepPlugin{}.name(), "server::runtime::SimStepPlugin"},
        {runtime::ShutdownPlugin{}.name(), "server::runtime::ShutdownPlugin"},
        {persistence::AutosavePlugin{}.name(), "server::persistence::AutosavePlugin"},
        {persistence::FinalSavePlugin{}.name(), "server::persistence::FinalSavePlugin"},
        {streaming::WirePrefetchPlugin{}.name(), "server::streaming::WirePrefetchPlugin"},
        {traffic::ClientTrafficPlugin{}.name(), "server::traffic::ClientTrafficPlugin"},
        {metrics::MetricsPlugin{}.name(), "server::metrics::MetricsPlugin"},
        {ServerAppPlugin{}.name(), "server::ServerAppPlugin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, c.path);
        // Asks the running app under the expected path, so a plugin that has the right name but
        // was never added to the server also fails.
        EXPECT_TRUE(harness_->app().is_added(c.path)) << c.path;
    }
}

}  // namespace

}  // namespace server_app_order_test
