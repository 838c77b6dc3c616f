// The agent bridge inside one app: its catalogue, the per-frame pump, status and the operation
// table, the connection generation, and the method tables (parameters to their refusals).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/agent_bridge/bridge.hpp"
#include "client/agent_bridge/hotbar.hpp"
#include "client/agent_bridge/hud.hpp"
#include "client/agent_bridge/input.hpp"
#include "client/agent_bridge/observe.hpp"
#include "client/agent_bridge/pairing.hpp"
#include "client/agent_bridge/plugin.hpp"
#include "client/agent_bridge/quit.hpp"
#include "client/app/quit_marker.hpp"
#include "client/agent_bridge/status.hpp"
#include "client/agent_bridge/telemetry.hpp"
#include "client/hud/hotbar.hpp"
#include "client/shell/flow_types.hpp"
#include "client/singleplayer/start.hpp"
#include "client/singleplayer/store.hpp"
#include "client/ui/kit.hpp"
#include "engine/app.hpp"
#include "engine/state.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/devbridge/control.hpp"
#include "game/devbridge/registry.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/client.hpp"
#include "game/testing/bridge_client.hpp"
#include "platform/tests/temp_dir.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client_agent_bridge_test {

namespace {

namespace ab = client::agent_bridge;
namespace db = game::devbridge;
using base::json::Value;
using game::replication::ClientState;

// A parse failure is recorded as a non-fatal failure showing the text, and a default Value comes
// back, so the test carries on to its own checks. The parameter strings that call and execute take
// pass through here, including the bare null.
Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// Folds code and message into one string so that a table row can pin both in one comparison: code
// -32602 with message "ticks: 1..128" becomes "-32602 ticks: 1..128". The value of a successful
// result is dropped, so tests that care about it read the result itself.
std::string outcome(const db::MethodResult& r) {
    return r ? "ok" : std::to_string(r.error().code) + " " + r.error().message;
}

// lstat judges the path itself, not what a symbolic link points at. The mask drops the file type
// and keeps the permission, set-id and sticky bits. A path that cannot be read gives 0, which
// fails a comparison with 0700 or 0600 instead of passing unnoticed.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The bridge's files go below the working folder: each test runs in a fresh one.
class InFolder {
public:
    // The working folder belongs to the whole process, so the old one is stored before the switch.
    // Both members are initialised before the body runs, so dir_ exists by the time it is entered.
    InFolder() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    // The destructor body runs before the members are destroyed, so the process has left the
    // temporary folder by the time dir_ goes.
    ~InFolder() { std::filesystem::current_path(old_); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    platform_test::TempDir dir_;
    std::filesystem::path old_;
};

// An app with the bridge installed, the connection state and the play resources a session has.
class BridgeApp {
public:
    // Both states are set up before the install, and one frame is run after it, so a test starts
    // disconnected, on the menu, at world generation 0. A failed install is reported by EXPECT
    // because a constructor cannot use the ASSERT forms, which return.
    BridgeApp() {
        app.init_state(ClientState::Disconnected);
        app.init_state(client::shell::Screen::Menu);
        auto ok = ab::install_agent_bridge(app, "t1");
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message);
        app.update();
    }

    engine::World& world() { return app.world(); }
    // Gives the live endpoint, not a copy: tests change its identity through this reference to set
    // up a generation.
    db::BridgeEndpoint& endpoint() { return *world().resource_mut<db::DevBridge>().endpoint; }
    ab::Bridge& bridge() { return world().resource_mut<ab::Bridge>(); }
    std::filesystem::path folder() const { return dir.path() / "target/devtool/t1"; }

    // Setting NextState just queues the change; the update applies it and runs the rest of a
    // frame, which is where the bridge reacts to a new connection state.
    void go(ClientState s) {
        world().resource_mut<engine::NextState<ClientState>>().set(s);
        app.update();
    }

    // Playing, connected, with a body, a view and an input record.
    void enter_play() {
        // Going from Disconnected to Connected moves the world generation on and drops the lease
        // in force. A test that needs a lease therefore has to call lease after this method, not
        // before it.
        go(ClientState::Connected);
        world().resource_mut<engine::NextState<client::shell::Screen>>().set(client::shell::Screen::Playing);
        app.update();
        world().insert_resource(game::client_net::PredictedPlayer{});
        world().insert_resource(game::client_net::InputSource{});
        world().insert_resource(game::client_net::InputHistory{});
    }

    // A lease in force for `owner`, as bridge.control would leave it.
    void lease(const std::string& owner) {
        // Writes the lease straight into Control, replacing the one there, so a second call with
        // another name acts as a change of holder. The generation is copied from the endpoint so
        // that the lease belongs to the present connection, and five minutes keeps it from running
        // out during a test.
        db::ControlLease l;
        l.owner = owner;
        l.token = "tok-" + owner;
        l.expires = db::Clock::now() + std::chrono::minutes(5);
        l.world_generation = endpoint().identity().world_generation;
        l.active = true;
        world().resource_mut<db::Control>().lease = l;
    }

    // Goes through the dispatcher, which answers a writing method with control_required whatever
    // the lease. Use it for reading methods and for the dispatcher's own refusals; writing
    // handlers are reached through execute below.
    db::MethodResult call(std::string_view method, std::string_view params) {
        return db::dispatch_bridge_method(world(), method, json(params));
    }
    // A writing method through its handler, as bridge.control's execute reaches it.
    db::MethodResult execute(std::string_view method, std::string_view params) {
        // Looks the handler up and calls it directly, so a refusal seen here comes from the
        // handler and not from the dispatcher. An unknown name fails the test and yields a refusal
        // with code 0 instead of following a null record.
        const auto* record = world().resource<db::MethodRegistry>().find(method);
        EXPECT_NE(record, nullptr) << method;
        return record ? record->handler(world(), json(params)) : db::refuse(0, "no record");
    }

    // The order of these two members matters: dir is built first and destroyed last, so the app
    // lives entirely inside the temporary working folder, where the bridge writes its relative
    // target/devtool path.
    InFolder dir;
    engine::App app;
};

TEST(AgentBridgeInstall, AnInvalidNameLeavesNothing) {
    InFolder dir;
    // A leading dot, a space and an empty name are the three refused shapes. Each gets a fresh
    // app, so one refusal cannot hide what another left behind.
    for (const char* name : {".hidden", "a b", ""}) {
        engine::App app;
        auto ok = ab::install_agent_bridge(app, name);
        ASSERT_FALSE(ok.has_value()) << name;
        EXPECT_EQ(ok.error().message, db::invalid_name_message(name));
        EXPECT_FALSE(app.world().has_resource<ab::Bridge>());
        EXPECT_FALSE(app.world().has_resource<db::DevBridge>());
        EXPECT_FALSE(app.world().has_resource<ab::LocalServerPairing>());
        EXPECT_FALSE(app.is_added(ab::AgentBridgePlugin{}.name()));
    }
    // Checked once after the loop: had one of the three installs created the folder before
    // refusing its name, it would still be here.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
    EXPECT_EQ(db::invalid_name_message("a b"), "devtools name \"a b\": use letters, digits, '-', '_' and '.'");
}

TEST(AgentBridgeInstall, PairsWithItselfInPrivateFiles) {
    ::umask(0);  // the modes hold whatever the umask
    // With a umask of 0 the system takes no permission bits away, so a folder or file created with
    // default modes would stay open to everyone. The 0700 and 0600 below must then come from modes
    // the bridge asks for.
    BridgeApp t;
    ::umask(022);
    auto info = game::testing::read_endpoint(t.folder());
    ASSERT_TRUE(info.has_value()) << info.error().message;
    const Value& record = info->record;
    EXPECT_EQ(*record.find("kind")->as_string(), "client");
    const Value* identity = record.find("bridge");
    ASSERT_NE(identity, nullptr);
    // A client not started by another program is its own pair, so its pairing id equals its run
    // id.
    EXPECT_EQ(*identity->find("pairing_id"), *identity->find("run_id"));
    EXPECT_EQ(*identity->find("world_generation"), Value(0));
    EXPECT_EQ(*identity->find("api_version"), Value(1));
    EXPECT_EQ(mode_of(t.folder()), 0700u);
    EXPECT_EQ(mode_of(t.folder() / "endpoint.json"), 0600u);

    EXPECT_EQ(t.bridge().run_id, *identity->find("run_id")->as_string());
    const auto& pairing = t.world().resource<ab::LocalServerPairing>();
    // The server that this client may start gets the client's bridge name with "-server" added,
    // here t1-server, and the client's run id as pairing id, which ties the two records together.
    EXPECT_EQ(pairing.devtools_name, "t1-server");
    EXPECT_EQ(pairing.pairing_id, t.bridge().run_id);
}

// The world's own server, started by a client with the bridge, gets its managed endpoint's name
// and the client's run id; a stand-in "server" beside the "client" records what it was given.
TEST(AgentBridgeInstall, TheLocalServerIsPairedWithTheClient) {
    // Starts a real child process: a shell script takes the server's place and writes down its
    // arguments and the pairing variable, which the test then looks for.
    BridgeApp t;
    const std::filesystem::path bin = t.dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path seen = t.dir.path() / "seen.txt";
    // One argument goes on each line, into a .tmp file that is then renamed. The rename puts the
    // whole file in place at once, so the polling loop below cannot read half of it. The final cat
    // keeps the script running until its standard input closes.
    std::ofstream(bin / "server") << "#!/bin/sh\nprintf '%s\\n' \"$@\" \"pairing=$TZN_AGENT_BRIDGE_PAIRING_ID\" > \""
                                  << seen.string() << ".tmp\"\nmv \"" << seen.string() << ".tmp\" \"" << seen.string()
                                  << "\"\ncat > /dev/null\n";
    // A file written through a stream has no execute permission, and without it the script could
    // not be started.
    std::filesystem::permissions(bin / "server", std::filesystem::perms::owner_all);
    client::shell::LaunchOptions launch;
    // No file named client is ever created here. The path serves to say which folder the server
    // program is looked for in.
    launch.program = bin / "client";
    t.world().insert_resource(launch);
    auto folder = client::singleplayer::create_world(t.dir.path() / "worlds", "w", 5);
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    client::singleplayer::start_local_server(t.world(), *folder, false);
    std::string text;
    // The child runs on its own time, so its output is polled for every 20 ms up to a shared
    // limit. If nothing arrives, text stays empty and the two checks below fail while showing it.
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(seen);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The three lines must follow each other, which proves that the name is the value of
    // --devtools-name. The closing newline rules out a longer name that merely starts with
    // t1-server.
    EXPECT_NE(text.find("--devtools\n--devtools-name\nt1-server\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pairing=" + t.bridge().run_id + "\n"), std::string::npos) << text;
}

TEST(AgentBridgeCatalogue, ListsTheRowsInOrder) {
    BridgeApp t;
    auto listed = t.call("methods", "{}");
    ASSERT_TRUE(listed.has_value());
    // The order is part of what is checked, since rows are compared by index. A new method has to
    // be added here at its place in the catalogue, and to the set below if it writes.
    const char* names[] = {"methods",         "bridge.info",     "bridge.schema",      "bridge.control",
                           "dev.whoami",      "status",          "view.capture",       "operation.status",   "player.input",
                           "player.edit",     "operation.cancel", "player.target",     "world.region",
                           "world.readiness", "view.hud",        "player.hotbar",      "player.hotbar_select",
                           "player.hotbar_assign", "player.use",  "client.metrics",     "view.graphics"};
    const std::set<std::string> writing = {"player.input", "player.edit", "operation.cancel", "view.hud",
                                           "player.hotbar_select", "player.hotbar_assign", "player.use",
                                           "view.graphics"};
    // Stops the test on a different count, because the loop reads one row for each expected name
    // and a shorter list would be read past its end.
    ASSERT_EQ(listed->size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const Value& row = (*listed->as_array())[i];
        EXPECT_EQ(*row.find("name")->as_string(), names[i]);
        EXPECT_TRUE(row.find("example")->is_object()) << names[i];
        // Compares in both directions: a listed writer must be marked as writing, and a method
        // outside the set must not be. bridge.control and view.capture count as not writing, so
        // the dispatcher does not send them through execute.
        EXPECT_EQ(*row.find("writes")->as_bool(), writing.contains(names[i])) << names[i];
    }
    // Index 7 is operation.status. Its example is pinned as text, with the keys in alphabetical
    // order.
    EXPECT_EQ(db::compact_json(*(*listed->as_array())[7].find("example")),
              R"({"operation_id":1,"run_id":"from-status"})");
}

TEST(AgentBridgeCatalogue, DispatchRefusals) {
    // The app is in play and holds a lease, so neither a missing connection nor a missing lease
    // can explain the refusals below. In the table, null stands for no parameters and is accepted,
    // while an empty array is refused as the wrong type.
    BridgeApp t;
    t.enter_play();
    t.lease("agent");
    struct Case {
        const char* method;
        const char* params;
        std::string expect;
    };
    const Case cases[] = {
        {"nosuch.method", "{}", "-32601 unknown method nosuch.method; list them with `devtool methods`"},
        {"player.input", R"({"ticks":1})", "-32000 control_required: use bridge.control execute"},
        {"view.hud", R"({"hidden":true})", "-32000 control_required: use bridge.control execute"},
        {"view.graphics", "{}", "-32000 control_required: use bridge.control execute"},
        {"bridge.schema", R"({"x":1})", "-32602 unknown param `x`; this method takes no params"},
        {"bridge.schema", "[1]", "-32602 params must be a JSON object, got [1]; this method takes no params"},
        {"status", R"({"x":1})", "-32602 unknown param `x`; this method takes no params"},
        {"status", R"({"expect":{}})", "-32602 unknown param `expect`; this method takes no params"},
        {"status", "[]", "-32602 params must be a JSON object, got []; this method takes no params"},
        {"status", "null", "ok"},
        {"bridge.schema", "null", "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(t.call(c.method, c.params)), c.expect) << c.method << " " << c.params;
    // The refused direct write changed nothing.
    EXPECT_FALSE(t.world().resource<ab::input::AgentInput>().operation.has_value());
    // A direct write that is refused must not have begun an operation record either, as that would
    // use up one of the limited places.
    EXPECT_TRUE(t.bridge().operations.empty());

    auto schema = t.call("bridge.schema", "{}");
    ASSERT_TRUE(schema.has_value());
    // The whole schema is pinned as one string, so a changed key, bound or required field shows up
    // here. world_generation has minimum 0 because 0 is the value before the first connection.
    EXPECT_EQ(db::compact_json(*schema),
              R"({"api_version":1,"identity":{"additionalProperties":false,"properties":{"api_version":{"const":1},)"
              R"("run_id":{"minLength":1,"type":"string"},"world_generation":{"minimum":0,"type":"integer"}},)"
              R"("required":["api_version","run_id","world_generation"],"type":"object"},"legacy_methods":"methods"})");
}

// Shared by the handler and the pump test, which resets it first. It shows whether a handler ran
// at all, which a refusal text alone would not prove.
int calls_seen = 0;
// Each call answers with its running number, so the replies also tell in which order the calls
// ran: the first call gets 1, the fourth gets 4.
db::MethodResult count_call(engine::World&, const Value& params) {
    ++calls_seen;
    if (params.find("fail")) return db::refuse(db::INVALID_PARAMS, "fail");
    return Value(calls_seen);
}
constexpr db::MethodRecord COUNTING[] = {{"count", count_call, "Counts", "{}", false}};

TEST(AgentBridgePump, FourCallsAFrameOldestFirst) {
    // A plain world with just a method registry is enough for the pump; no app, endpoint or socket
    // takes part, and the queue is a local one.
    engine::World world;
    world.insert_resource(db::flatten_method_tables({COUNTING}));
    calls_seen = 0;
    std::deque<db::BridgeCall> queue;
    std::vector<std::shared_ptr<db::ReplySlot>> slots;
    for (int i = 0; i < 6; ++i) {
        // The test keeps its own share of each reply slot, so it can look at the answer after the
        // call, with its sender, has been moved into the pump.
        slots.push_back(std::make_shared<db::ReplySlot>());
        queue.push_back(db::BridgeCall{db::ReplySender(slots.back()), "count", std::nullopt, Value()});
    }
    // Stands in for the endpoint's queue. It hands out the oldest call and answers nullopt when
    // empty, which is how the pump learns that nothing is left.
    const auto take = [&]() -> std::optional<db::BridgeCall> {
        if (queue.empty()) return std::nullopt;
        db::BridgeCall c = std::move(queue.front());
        queue.pop_front();
        return c;
    };
    // Six calls are waiting and four are taken, so a burst of requests cannot hold up a single
    // frame without bound. Calls five and six must still be unanswered, and the next pump takes
    // them and returns 2.
    EXPECT_EQ(ab::pump_calls(world, take), 4u);
    for (int i = 0; i < 6; ++i) {
        if (i < 4) {
            ASSERT_TRUE(slots[i]->reply.has_value()) << i;
            // The first star opens the optional reply and the second the method result inside it.
            EXPECT_EQ(**slots[i]->reply, Value(i + 1));
        } else {
            EXPECT_FALSE(slots[i]->reply.has_value()) << i;
        }
    }
    EXPECT_EQ(ab::pump_calls(world, take), 2u);
    EXPECT_EQ(**slots[5]->reply, Value(6));
    EXPECT_EQ(ab::pump_calls(world, take), 0u);

    // A call past its deadline is answered without running.
    auto late = std::make_shared<db::ReplySlot>();
    // The third field is the deadline, and nullopt in the calls above means none. One second in
    // the past makes the call expired before the pump sees it.
    queue.push_back(db::BridgeCall{db::ReplySender(late), "count", db::Clock::now() - std::chrono::seconds(1), Value()});
    // An expired call still counts as one handled, since it was taken and answered. calls_seen
    // staying at 6 below is the proof that its handler was not entered.
    EXPECT_EQ(ab::pump_calls(world, take), 1u);
    EXPECT_EQ(outcome(*late->reply), "-32000 execution_deadline: request expired in host queue");
    EXPECT_EQ(calls_seen, 6);
}

TEST(AgentBridgeStatus, ShapeAndObservation) {
    BridgeApp t;
    t.enter_play();
    game::client_net::PredictedPlayer me;
    // Chosen so that the eye height can be followed: 64 plus 1.62 gives 65.62, which appears below
    // as 65.62000274658203 because the float is widened to a double when printed.
    me.current.pos = {10.0f, 64.0f, -3.0f};
    me.seq = 7;
    t.world().insert_resource(me);
    game::mirror::EditPredictions edits;
    // Queues 200 edits numbered 1 to 200, more than status reports. It lists the first 128 in
    // queue order, so the last one shown is 128 and not 200.
    for (std::uint32_t i = 1; i <= 200; ++i) edits.pending.push_back(game::mirror::PendingEdit{{}, {}, i, {}, false});
    t.world().insert_resource(std::move(edits));
    // The welcome says which player is ours, here number 5. The state spawned below belongs to
    // player 4, so it must not be reported as authoritative.
    t.world().insert_resource(game::mirror::ServerWelcome{5, {}, 0});
    game::protocol::PlayerState other;
    other.flags = 9;
    t.world().spawn(game::protocol::PlayerId{4}, other);

    auto status = t.call("status", "{}");
    auto whoami = t.call("dev.whoami", "null");
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(whoami.has_value());
    // Text is compared, not single fields, so dev.whoami has to give exactly what status gives,
    // key for key.
    const std::string text = db::compact_json(*status);
    // The frame counter may differ only if a frame ran between; none did.
    EXPECT_EQ(text, db::compact_json(*whoami));
    EXPECT_TRUE(text.starts_with(R"({"active_capture":null,"api_version":1,"capabilities":["inspect","capture.current",)"));
    EXPECT_EQ(status->find("capabilities")->size(), 14u);
    EXPECT_EQ(*status->find("kind")->as_string(), "client");
    EXPECT_EQ(*status->find("render_frame_identity")->as_string(), "unknown");
    EXPECT_EQ(*status->find("run_id")->as_string(), t.bridge().run_id);
    // No lease has been set yet. The same field turns true further down, once lease has been
    // called.
    EXPECT_EQ(*status->find("managed_control")->as_bool(), false);
    const Value& obs = *status->find("observation");
    EXPECT_EQ(db::compact_json(*obs.find("eye")), "[10.0,65.62000274658203,-3.0]");
    EXPECT_EQ(*obs.find("player_id"), Value(5));
    EXPECT_TRUE(obs.find("authoritative")->is_null());  // another player's state is not ours
    const Value& pending = *obs.find("pending_edit_sequences");
    ASSERT_EQ(pending.size(), 128u);
    EXPECT_EQ((*pending.as_array())[0], Value(1));
    EXPECT_EQ((*pending.as_array())[127], Value(128));
    EXPECT_EQ(*obs.find("connected")->as_bool(), true);
    EXPECT_EQ(*obs.find("screen")->as_string(), "Playing");
    EXPECT_EQ(db::compact_json(*obs.find("predicted")),
              R"({"boat":false,"boat_held":false,"input_sequence":7,"position":[10.0,64.0,-3.0]})");

    game::protocol::PlayerState mine;
    mine.pos = {1.0f, 2.0f, 3.0f};
    // JSON has no way to write NaN, so this value must come out as null and leave the rest of the
    // record readable.
    mine.yaw = std::numeric_limits<float>::quiet_NaN();
    t.world().spawn(game::protocol::PlayerId{5}, mine);
    t.lease("agent");
    status = t.call("status", "{}");
    EXPECT_EQ(*status->find("managed_control")->as_bool(), true);
    const std::string mine_text = db::compact_json(*status->find("observation")->find("authoritative"));
    // The flags tell the two players apart: player 4 was given 9, ours keeps 0. Keys are in
    // alphabetical order, so flags opens the text and yaw closes it.
    EXPECT_TRUE(mine_text.starts_with(R"({"flags":0,)")) << mine_text;
    EXPECT_TRUE(mine_text.ends_with(R"("yaw":null})")) << mine_text;
}

TEST(AgentBridgeOperations, AdmissionAndEviction) {
    ab::Bridge b;
    b.run_id = "r";
    // One fixed start time is passed in throughout, so elapsed times can be checked exactly
    // without waiting.
    const auto t0 = ab::Clock::now();
    for (std::uint64_t i = 1; i <= 16; ++i) ASSERT_EQ(ab::begin_operation(b, t0).value(), i);
    // Sixteen running: nothing is admitted and nothing changes.
    EXPECT_EQ(ab::begin_operation(b, t0).error().message, "operation_limit");
    EXPECT_EQ(b.operations.size(), 16u);
    // A refused admission must not use up a number either: the next operation that is let in gets
    // 17.
    EXPECT_EQ(b.next_operation_id, 17u);
    // The lowest finished record that is not the active capture goes first.
    b.operations.at(2).state = "succeeded";
    // Records 2 and 5 are both finished, and 2 is the lower. As 2 is also the active capture it is
    // passed over, so 5 gives up its place and operation 17 takes it.
    b.operations.at(5).state = "failed";
    b.active_capture = 2;
    EXPECT_EQ(ab::begin_operation(b, t0).value(), 17u);
    EXPECT_TRUE(b.operations.contains(2));
    EXPECT_FALSE(b.operations.contains(5));
    // The active capture alone finished: still full.
    EXPECT_EQ(ab::begin_operation(b, t0).error().message, "operation_limit");
    // With the capture released, record 2 is finished and could make room, so the refusal that
    // follows is due to the number alone: at the largest 64-bit value there is no next one to hand
    // out.
    b.next_operation_id = std::numeric_limits<std::uint64_t>::max();
    b.active_capture.reset();
    EXPECT_EQ(ab::begin_operation(b, t0).error().message, "operation_limit");

    const auto& rec = b.operations.at(17);
    EXPECT_EQ(db::compact_json(ab::operation_record_json("r", 17, rec, t0 + std::chrono::milliseconds(1500))),
              R"({"elapsed_ms":1500,"operation_id":17,"result":null,"run_id":"r","state":"running"})");
    // A time before the start gives 0. A plain unsigned conversion of minus 1000 ms would show a
    // huge number instead.
    EXPECT_EQ(*ab::operation_record_json("r", 17, rec, t0 - std::chrono::seconds(1)).find("elapsed_ms"), Value(0));
}

TEST(AgentBridgeGeneration, EachConnectionChangeMovesItOn) {
    BridgeApp t;
    const std::string first_run = t.bridge().run_id;
    // One operation is left running and one is marked finished, to show that a connection change
    // ends the first and leaves the second as it was.
    auto running = ab::begin_operation(t.bridge());
    auto finished = ab::begin_operation(t.bridge());
    t.bridge().operations.at(*finished).state = "succeeded";
    t.lease("agent");
    t.go(ClientState::Connecting);  // not connected yet: nothing moves
    EXPECT_EQ(t.endpoint().identity().world_generation, 0u);
    t.go(ClientState::Connected);
    EXPECT_EQ(t.endpoint().identity().world_generation, 1u);
    EXPECT_FALSE(t.world().resource<db::Control>().lease.has_value());
    // Read from disk again because outside tools learn the generation from endpoint.json; changing
    // the identity in memory alone would leave them with the old one.
    auto info = game::testing::read_endpoint(t.folder());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info->record.find("bridge")->find("world_generation"), Value(1));
    const auto& ops = t.bridge().operations;
    EXPECT_EQ(ops.at(*running).state, "interrupted");
    EXPECT_EQ(db::compact_json(ops.at(*running).result), R"({"error":"session_changed","slot_retained_until_cleanup":true})");
    EXPECT_EQ(ops.at(*finished).state, "succeeded");
    // Leaving a connection counts as a change just as joining does, so the generation goes from 1
    // to 2. The run id stays, since the counter has not wrapped.
    t.go(ClientState::Disconnected);
    EXPECT_EQ(t.endpoint().identity().world_generation, 2u);
    EXPECT_EQ(t.bridge().run_id, first_run);

    // The last generation wraps to 0 with a new run id, which status reports.
    t.endpoint().identity().world_generation = std::numeric_limits<std::uint64_t>::max();
    t.go(ClientState::Connected);
    EXPECT_EQ(t.endpoint().identity().world_generation, 0u);
    EXPECT_NE(t.bridge().run_id, first_run);
    // The run id is held both in the Bridge resource and in the endpoint's identity, and the two
    // must change together.
    EXPECT_EQ(t.bridge().run_id, t.endpoint().identity().run_id);
    EXPECT_EQ(*t.call("status", "{}")->find("run_id")->as_string(), t.bridge().run_id);
}

TEST(AgentBridgeTransport, ATokenHolderReachesTheHandlersAWrongTokenIsCutOff) {
    BridgeApp t;
    auto info = game::testing::read_endpoint(t.folder());
    ASSERT_TRUE(info.has_value());
    // Connecting works even with a wrong token; the refusal shows afterwards, as a connection
    // closed with no answer.
    auto wrong = game::testing::BridgeClient::connect(info->addr, std::string("not-the-token"));
    ASSERT_TRUE(wrong.has_value());
    EXPECT_TRUE(wrong->closed_silently());

    // The client call blocks until it is answered, and the answer is produced by app.update on
    // this thread, so the call has to run on another one. The future is declared after info and t,
    // and its destructor waits for the thread, so what the lambda refers to outlives it.
    auto reply = std::async(std::launch::async, [&] {
        auto client = game::testing::BridgeClient::connect(info->addr, info->token);
        return client ? client->call("status") : base::Result<Value>(std::unexpected(client.error()));
    });
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // Each round waits at most 1 ms for the reply and then runs a frame, which lets the pump take
    // the request. The app is touched from this thread alone.
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        t.app.update();
    }
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the status reply";
    auto status = reply.get();
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(*status->find("run_id")->as_string(), t.bridge().run_id);
}

TEST(AgentBridgeInput, ParamsToRefusals) {
    BridgeApp t;
    // The same valid request is refused first for the missing connection and then, once in play,
    // for the missing lease, which shows the order of the two checks.
    EXPECT_EQ(outcome(t.execute("player.input", R"({"ticks":1})")),
              "-32000 not_connected: wait for connected Playing and player body");
    t.enter_play();
    EXPECT_EQ(outcome(t.execute("player.input", R"({"ticks":1})")), "-32000 control_expired");
    t.lease("agent");
    struct Case {
        const char* params;
        std::string expect;
    };
    const Case cases[] = {
        {R"({})", "-32602 ticks: 1..128"},
        {R"({"ticks":0})", "-32602 ticks: 1..128"},
        {R"({"ticks":129})", "-32602 ticks: 1..128"},
        {R"({"ticks":1.0})", "-32602 ticks: 1..128"},
        {R"({"ticks":"1"})", "-32602 ticks: 1..128"},
        {R"({"ticks":1,"timeout_ms":99})", "-32602 timeout_ms: 100..10000"},
        {R"({"ticks":1,"timeout_ms":10001})", "-32602 timeout_ms: 100..10000"},
        {R"({"ticks":1,"forward":2})", "-32602 forward: -1, 0 or 1"},
        {R"({"ticks":1,"forward":0.5})", "-32602 forward: -1, 0 or 1"},
        {R"({"ticks":1,"strafe":true})", "-32602 strafe: -1, 0 or 1"},
        {R"({"ticks":1,"yaw":"north"})", "-32602 `yaw` must be a finite number radians, got \"north\""},
        {R"({"ticks":1,"jump":1})", "-32602 jump: boolean"},
        {R"({"ticks":1,"speed":1})",
         "-32602 unknown param `speed`; this method takes ticks, forward, strafe, yaw, pitch, jump, sprint, fly, up, "
         "down, boat, timeout_ms"},
    };
    // With connection and lease in place, only the parameters can be at fault. Numbers are judged
    // by type as well as by value: ticks 1.0 is refused though it is whole, and so is the text
    // "1".
    for (const Case& c : cases) EXPECT_EQ(outcome(t.execute("player.input", c.params)), c.expect) << c.params;
    // No refused request may have begun an operation. That is also why the one accepted next has
    // number 1, which a later check relies on.
    EXPECT_TRUE(t.bridge().operations.empty());

    // Accepts the lowest timeout, 100, next to two angles out of range. The yaw 7.0 is wrapped by
    // one full turn to about 0.717, while the pitch 3.0 is held at the limit instead of being
    // wrapped.
    auto started = t.execute("player.input", R"({"ticks":3,"yaw":7.0,"pitch":3.0,"strafe":-1,"timeout_ms":100})");
    ASSERT_TRUE(started.has_value()) << outcome(started);
    EXPECT_EQ(*started->find("state")->as_string(), "running");
    EXPECT_TRUE(started->find("result")->is_null());
    const auto& op = *t.world().resource<ab::input::AgentInput>().operation;
    EXPECT_FLOAT_EQ(op.sample.yaw, 7.0f - 2.0f * std::numbers::pi_v<float>);
    EXPECT_FLOAT_EQ(op.sample.pitch, game::client_net::PITCH_LIMIT);
    EXPECT_EQ(op.sample.move_x, -1);
    // One input operation may run at a time. The same request goes through after the cancel below,
    // which proves that cancelling frees the place at once, without a frame.
    EXPECT_EQ(outcome(t.execute("player.input", R"({"ticks":1,"timeout_ms":10000})")), "-32000 action_busy");
    // op refers into the AgentInput resource, and cancelling may empty it, so the number is put
    // into the request text beforehand.
    const std::string cancel = R"({"operation_id":)" + std::to_string(op.operation_id) + "}";
    auto cancelled = t.execute("operation.cancel", cancel);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(db::compact_json(*cancelled), R"({"cancelled":1,"capture_slot_retained_until_cleanup":true,"rollback":false})");
    EXPECT_EQ(t.bridge().operations.at(1).state, "cancelled");
    EXPECT_EQ(outcome(t.execute("player.input", R"({"ticks":1,"timeout_ms":10000})")), "ok");
    // A well-formed number that names no operation is reported as missing, whereas a negative one
    // is a parameter error, because ids are unsigned.
    EXPECT_EQ(outcome(t.execute("operation.cancel", R"({"operation_id":99})")), "-32000 operation_missing");
    EXPECT_EQ(outcome(t.execute("operation.cancel", R"({"operation_id":-1})")), "-32602 operation_id required");
}

TEST(AgentBridgeEdit, ParamsToRefusals) {
    // No lease is taken here, and each request is still refused for its parameters. The table
    // stands on the type limits: 2147483648 is one past the largest 32-bit coordinate and 65536
    // one past the largest 16-bit block id.
    BridgeApp t;
    t.enter_play();
    const std::pair<const char*, std::string> cases[] = {
        {R"({"block":1})", "-32602 pos required"},
        {R"({"pos":[1,2],"block":1})", "-32602 `pos` must be [x, y, z] integers, got [1,2]"},
        {R"({"pos":[1,2,3.5],"block":1})", "-32602 `pos` must be [x, y, z] integers, got [1,2,3.5]"},
        {R"({"pos":[1,2,2147483648],"block":1})", "-32602 `pos` must be [x, y, z] integers, got [1,2,2147483648]"},
        {R"({"pos":[1,2,3],"block":65536})", "-32602 block id required (0 breaks)"},
        {R"({"pos":[1,2,3],"block":-1})", "-32602 block id required (0 breaks)"},
        {R"({"pos":[1,2,3]})", "-32602 block id required (0 breaks)"},
    };
    for (const auto& [params, expect] : cases) EXPECT_EQ(outcome(t.execute("player.edit", params)), expect) << params;
}

// The input path over simulated fixed steps: feed, record (the history moves on), count; and
// the frame's acknowledgement check.
class InputSteps : public ::testing::Test {
protected:
    void SetUp() override {
        t.enter_play();
        t.lease("agent");
        // A player state marked as our own is what the acknowledgement check reads. The entity is
        // kept so that ack can write to it.
        own = t.world().spawn(game::protocol::PlayerState{}, game::mirror::OwnPlayer{});
    }
    // The order follows a real fixed step: the first system feeds or ends the operation, the
    // raised sequence stands for a recorded sample, and the last system counts it. With recorded
    // set to false the sequence does not move, so no sample counts as emitted.
    void step(bool recorded = true) {
        ab::input::input_outcome_system(t.world());
        if (recorded) ++t.world().resource_mut<game::client_net::InputHistory>().seq;
        ab::input::input_sequence_system(t.world());
    }
    // Plays the server's part: it sets the last input applied to our player and runs the frame's
    // check at once, with no network involved.
    void ack(std::uint32_t seq) {
        t.world().get_mut<game::protocol::PlayerState>(own)->last_input = seq;
        ab::input::input_ack_system(t.world());
    }
    // A refused start fails the test and returns 0, which no operation has, as numbering begins at
    // 1.
    std::uint64_t start(const std::string& params) {
        auto r = t.execute("player.input", params);
        EXPECT_TRUE(r.has_value()) << outcome(r);
        return r ? *r->find("operation_id")->as_u64() : 0;
    }
    const ab::OperationRecord& record(std::uint64_t id) { return t.bridge().operations.at(id); }
    // Joins state and reason, as in "failed/input_timeout", so one comparison covers both; a dash
    // stands for a missing reason.
    std::string ending(std::uint64_t id) {
        const auto& r = record(id);
        const Value* reason = r.result.find("reason");
        return r.state + "/" + (reason && reason->as_string() ? *reason->as_string() : "-");
    }
    // Moves the deadline to the present instant, so the next system that looks finds it reached
    // and no test has to sleep. An operation must be running, as the optional is opened unchecked.
    void expire() { t.world().resource_mut<ab::input::AgentInput>().operation->deadline = ab::Clock::now(); }

    BridgeApp t;
    engine::Entity own;
};

TEST_F(InputSteps, SucceedsOnceTheServerAppliedTheLastSample) {
    // Two ticks give sequences 1 and 2. Acknowledging 1 leaves the operation running because the
    // last sample is still on its way; acknowledging 2 completes it.
    const auto id = start(R"({"ticks":2,"forward":1})");
    step();
    EXPECT_EQ(t.world().resource<game::client_net::InputSource>().move_z, 1);
    step();
    ack(1);
    EXPECT_EQ(record(id).state, "running");
    ack(2);
    EXPECT_EQ(db::compact_json(record(id).result),
              R"({"emitted":2,"emitted_counts":"requested held input samples only","first_sequence":1,)"
              R"("forwarded_input_may_apply":false,"last_sequence":2,"reason":"server_acknowledged_input",)"
              R"("release_sequence":null,"requested":2,"rollback":false})");
    EXPECT_EQ(record(id).state, "succeeded");
    // The held view stays, the controls are released.
    step();
    EXPECT_EQ(t.world().resource<game::client_net::InputSource>().move_z, 0);
}

TEST_F(InputSteps, TheEndingsTable) {
    // outcome_unknown / ack_timeout: all emitted, no acknowledgement before the deadline.
    auto id = start(R"({"ticks":1})");
    step();
    expire();
    ab::input::input_ack_system(t.world());
    EXPECT_EQ(ending(id), "outcome_unknown/ack_timeout");

    // failed / input_timeout: nothing recorded (chunks not loaded), the fixed step sees the deadline.
    id = start(R"({"ticks":1})");
    // No sample leaves in this step, so the timeout can be called failed outright: nothing was
    // emitted that the server might still apply. first_sequence stays null for the same reason.
    step(false);
    expire();
    step(false);
    EXPECT_EQ(ending(id), "failed/input_timeout");
    EXPECT_TRUE(record(id).result.find("first_sequence")->is_null());

    // outcome_unknown / input_timeout: a boat sample already emitted.
    id = start(R"({"ticks":2,"boat":true})");
    step();
    expire();
    step();
    EXPECT_EQ(ending(id), "outcome_unknown/input_timeout");

    // A boat sample waits for its release frame.
    id = start(R"({"ticks":1,"boat":true})");
    step();
    // Read from the operation, not written as a fixed number, because the cases before this one
    // have already moved the sequence on.
    const std::uint32_t last = *t.world().resource<ab::input::AgentInput>().operation->last_sequence;
    ack(last);
    EXPECT_EQ(record(id).state, "running");
    // This step sends the frame that lets go of the boat control, with sequence last + 1. The
    // operation succeeds when that frame is acknowledged, not when the held sample is.
    step();
    ack(last + 1);
    EXPECT_EQ(ending(id), "succeeded/server_acknowledged_input");
    EXPECT_EQ(*record(id).result.find("release_sequence"), Value(last + 1));

    // cancelled / requested.
    id = start(R"({"ticks":5})");
    ASSERT_TRUE(t.execute("operation.cancel", R"({"operation_id":)" + std::to_string(id) + "}").has_value());
    EXPECT_EQ(ending(id), "cancelled/requested");

    // interrupted / control_expired: the lease passes to another holder.
    id = start(R"({"ticks":5})");
    // Replacing the lease says nothing to the operation by itself; the next step finds that its
    // owner no longer holds control and ends it. The operation after this one then starts under
    // the new holder.
    t.lease("other");
    step();
    EXPECT_EQ(ending(id), "interrupted/control_expired");

    // interrupted / physical_takeover: a key held revokes the lease.
    id = start(R"({"ticks":5})");
    t.world().insert_resource(ui_toolkit::ButtonInput<ui_toolkit::KeyCode>{});
    t.world().resource_mut<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().press(ui_toolkit::KeyCode{'w'});
    // The outcome system sees the pressed key in this step and both ends the operation and removes
    // the lease, which is why the new request below is refused.
    step();
    EXPECT_EQ(ending(id), "interrupted/physical_takeover");
    EXPECT_FALSE(t.world().resource<db::Control>().lease.has_value());
    EXPECT_EQ(outcome(t.execute("player.input", R"({"ticks":1})")), "-32000 control_expired");
    // The key must be let go before the next lease is given, or the following step could take it
    // for the player's hand again.
    t.world().resource_mut<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().release(ui_toolkit::KeyCode{'w'});

    // interrupted / session_changed: the connection drops.
    t.lease("agent");
    id = start(R"({"ticks":5})");
    // This ending comes from the frame's handling of the connection change, not from the input
    // systems, which is why no step is needed.
    t.go(ClientState::Disconnected);
    EXPECT_EQ(ending(id), "interrupted/session_changed");
}

TEST_F(InputSteps, QuittingTakesThePlayerBack) {
    const auto id = start(R"({"ticks":5,"forward":1})");
    step();
    ASSERT_EQ(t.world().resource<game::client_net::InputSource>().move_z, 1);
    // Everything is checked straight after this call, with no step between: the operation has
    // ended, the lease is gone and the movement is back to 0. A quitting app may have no further
    // fixed step to do it in.
    ab::release_agent_control(t.world());
    EXPECT_TRUE(t.world().has_resource<client::app::QuitRequested>());
    EXPECT_EQ(ending(id), "interrupted/physical_takeover");
    EXPECT_FALSE(t.world().resource<db::Control>().lease.has_value());
    EXPECT_EQ(t.world().resource<game::client_net::InputSource>().move_z, 0) << "the held input is let go";
    EXPECT_EQ(outcome(t.execute("player.input", R"({"ticks":1})")), "-32000 control_expired");
    // Nothing of the bridge: the quit is still marked.
    engine::World bare;
    ab::release_agent_control(bare);
    EXPECT_TRUE(bare.has_resource<client::app::QuitRequested>());
}

TEST(AgentBridgeObserve, RegionEdgesAndRefusals) {
    BridgeApp t;
    struct Case {
        const char* params;
        std::string expect;
    };
    // These parameter checks come before the one for loaded chunks, as no chunk data exists yet.
    // Bounds are inclusive: 0 to 32 is 33 cells a side, 35937 in all, above 32768. 4097 cells in a
    // row are few enough but cross more than 64 chunks. The last row, at height 191 and z -15000,
    // lies on the allowed edges and so reaches the connection check.
    const Case cases[] = {
        {R"({"max":[0,0,0]})", "-32602 min required"},
        {R"({"min":[0,0,0]})", "-32602 max required"},
        {R"({"min":[0,0,0],"max":[1,2]})", "-32602 `max` must be [x, y, z] whole cell coordinates, got [1,2]"},
        {R"({"min":[0,0,0],"max":[1,2,1.0]})", "-32602 `max` must be [x, y, z] whole cell coordinates, got [1,2,1.0]"},
        {R"({"min":[0,192,0],"max":[0,192,0]})", "-32602 bounds outside world"},
        {R"({"min":[-15001,0,0],"max":[0,0,0]})", "-32602 bounds outside world"},
        {R"({"min":[1,0,0],"max":[0,0,0]})", "-32602 min must not exceed max"},
        {R"({"min":[0,0,0],"max":[32,32,32]})", "-32602 region exceeds 32768 cells/chunks"},
        {R"({"min":[0,0,0],"max":[0,0,4096]})", "-32602 region exceeds 64 cells/chunks"},
        {R"({"min":[0,0,0],"max":[0,0,0],"block":-1})", "-32602 block: integer 0..65535"},
        {R"({"min":[0,0,0],"max":[0,0,0],"block":65536})", "-32602 block: integer 0..65535"},
        {R"({"min":[0,0,0],"max":[0,0,0],"block":null})", "-32602 block: integer 0..65535"},
        {R"({"min":[0,0,0],"max":[0,0,0],"limit":0})", "-32602 limit: integer 1..128"},
        {R"({"min":[0,0,0],"max":[0,0,0],"limit":129})", "-32602 limit: integer 1..128"},
        {R"({"min":[0,0,0],"max":[0,0,0],"x":1})",
         "-32602 unknown param `x`; this method takes min, max, block, limit, expect"},
        {R"({"min":[0,0,0],"max":[0,0,0],"expect":{"api_version":2}})", "-32000 unsupported_api_version"},
        {R"({"min":[0,191,-15000],"max":[0,191,-15000],"block":65535})", "-32000 not_connected: client chunks unavailable"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(t.call("world.region", c.params)), c.expect) << c.params;

    // Unknown cells are never guessed; a held chunk of air is read.
    game::mirror::ClientWorld mirror;
    // Cell x = -1 belongs to chunk -1 and not to chunk 0, so holding this one chunk makes one of
    // the two cells below known and the other unknown.
    mirror.chunks[voxel_core::ChunkPos{-1, 0, 0}] = std::make_shared<voxel_core::Chunk>();
    t.world().insert_resource(std::move(mirror));
    auto r = t.call("world.region", R"({"min":[-1,0,0],"max":[0,0,0]})");
    ASSERT_TRUE(r.has_value()) << outcome(r);
    EXPECT_EQ(*r->find("known_cells"), Value(1));
    EXPECT_EQ(*r->find("unknown_cells"), Value(1));
    // Air in a held chunk is listed like any other block. The cell at x = 0 is missing from the
    // list and appears through its chunk in missing_chunks, so a reader can tell empty from not
    // loaded.
    EXPECT_EQ(db::compact_json(*r->find("blocks")), R"([{"id":0,"name":"air","pos":[-1,0,0],"solid":false}])");
    EXPECT_EQ(db::compact_json(*r->find("missing_chunks")), "[[0,0,0]]");
    EXPECT_EQ(*r->find("truncated")->as_bool(), false);

    auto ready = t.call("world.readiness", R"({"min":[-1,0,0],"max":[0,0,0]})");
    ASSERT_TRUE(ready.has_value()) << outcome(ready);
    // One of the two chunks needed is held, and a partly loaded region counts as not loaded.
    // playing is false since this app never left the menu.
    EXPECT_EQ(*ready->find("chunks_loaded")->as_bool(), false);
    EXPECT_EQ(*ready->find("loaded_chunks"), Value(1));
    EXPECT_EQ(*ready->find("required_chunks"), Value(2));
    EXPECT_EQ(*ready->find("playing")->as_bool(), false);
    // This box has 128 x 32 x 128 = 524288 cells, far over the cell limit of world.region.
    // Readiness looks at chunks and not at cells, so it is accepted.
    EXPECT_EQ(outcome(t.call("world.readiness", R"({"min":[0,0,0],"max":[127,31,127]})")), "ok");
    EXPECT_EQ(outcome(t.call("player.target", "{}")), "-32000 not_connected: predicted player unavailable");
}

TEST(AgentBridgeHotbar, ReadSelectAssign) {
    BridgeApp t;
    t.world().insert_resource(client::hud::hotbar::Hotbar{});
    // Reading the hotbar works while disconnected; the writes further down ask for play first.
    auto bar = t.call("player.hotbar", "{}");
    ASSERT_TRUE(bar.has_value()) << outcome(bar);
    const auto& palette = *bar->find("palette")->as_array();
    ASSERT_EQ(palette.size(), 48u);
    EXPECT_EQ(*palette.front().find("item")->as_string(), "stone");
    EXPECT_EQ(*palette.back().find("item")->as_string(), "object:door");
    EXPECT_EQ(bar->find("slots")->size(), 9u);
    EXPECT_EQ(*bar->find("slot_base"), Value(0));
    // API version and run id are right and only the generation, 3 instead of 0, is not, so the
    // refusal names exactly that. This lets a caller find out that the session it planned for is
    // gone.
    EXPECT_EQ(outcome(t.call("player.hotbar", R"({"expect":{"api_version":1,"run_id":")" + t.bridge().run_id +
                                                  R"(","world_generation":3}})")),
              "-32000 session_changed: world generation differs");

    EXPECT_EQ(outcome(t.execute("player.hotbar_select", R"({"slot":1})")),
              "-32000 not_connected: wait for connected Playing and player body");
    // No lease is taken in this test, so select and assign succeed below without one: these
    // handlers do not ask for it themselves, unlike player.input.
    t.enter_play();
    for (const char* bad : {R"({"slot":9})", R"({"slot":-1})", R"({"slot":1.0})", "{}"}) {
        EXPECT_EQ(outcome(t.execute("player.hotbar_select", bad)), "-32602 slot: integer 0..8") << bad;
    }
    auto selected = t.execute("player.hotbar_select", R"({"slot":8})");
    EXPECT_EQ(*selected->find("selected"), Value(8));
    // An item must match a palette id exactly, so "Stone" with a capital fails although "stone" is
    // the first entry. Block names such as air and iron_ore that the palette does not offer are
    // refused in the same way.
    for (const char* bad : {"\"air\"", "\"fire\"", "\"iron_ore\"", "\"Stone\"", "5"}) {
        EXPECT_EQ(outcome(t.execute("player.hotbar_assign", std::string(R"({"slot":0,"item":)") + bad + "}")),
                  "-32602 item: a player.hotbar palette id")
            << bad;
    }
    auto assigned = t.execute("player.hotbar_assign", R"({"slot":8,"item":"tool:igniter"})");
    ASSERT_TRUE(assigned.has_value());
    EXPECT_EQ(*assigned->find("item")->as_string(), "tool:igniter");
    // The id keeps its "tool:" prefix while the display name in the slot goes without it.
    EXPECT_EQ(*(*assigned->find("slots")->as_array())[8].find("name")->as_string(), "igniter");
    for (const char* bad : {R"({"action":"Use"})", R"({"action":true})"}) {
        EXPECT_EQ(outcome(t.execute("player.use", bad)), "-32602 action: use or break") << bad;
    }
}

TEST(AgentBridgeHud, HidesForTheHolderAndRestores) {
    BridgeApp t;
    const engine::Entity shown = t.world().spawn(client::ui::HudRoot{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Visible});
    const auto visibility = [&] { return t.world().get<ui_toolkit::VisibilityC>(shown)->value; };
    // Three calls show the order of the checks: the parameter type first, then the lease, then the
    // Playing screen.
    EXPECT_EQ(outcome(t.execute("view.hud", R"({"hidden":1})")), "-32602 hidden: boolean required");
    EXPECT_EQ(outcome(t.execute("view.hud", R"({"hidden":true})")), "-32000 control_expired");
    t.lease("agent");
    EXPECT_EQ(outcome(t.execute("view.hud", R"({"hidden":true})")), "-32000 not_connected: Playing screen required");
    t.enter_play();
    // Entering play changed the connection and so removed the lease given above; a new one is
    // needed.
    t.lease("agent");
    auto r = t.execute("view.hud", R"({"hidden":true})");
    ASSERT_TRUE(r.has_value()) << outcome(r);
    EXPECT_EQ(db::compact_json(*r), R"({"hidden":true,"roots":1,"scope":"ordinary_hud"})");
    EXPECT_EQ(visibility(), ui_toolkit::Visibility::Hidden);
    // Hiding again must not save the present visibility, which is Hidden by now, or the restore
    // below would bring back a hidden HUD.
    ASSERT_TRUE(t.execute("view.hud", R"({"hidden":true})").has_value());  // the first saved value stays
    // Another holder does not inherit it: the next frame puts it back.
    t.lease("other");
    // The override is tied to the holder who asked for it. With the lease in another's name, this
    // frame restores the saved value and clears the holder.
    t.app.update();
    EXPECT_EQ(visibility(), ui_toolkit::Visibility::Visible);
    EXPECT_FALSE(t.world().resource<ab::hud::HudOverride>().holder.has_value());
}

// A root that another system had hidden when the agent hid the HUD (the settings page over the
// game) and shows again meanwhile is shown once the override ends, whether the override ran over
// the shown root first or the lease ended in the same frame.
TEST(AgentBridgeHud, ARootShownAgainMeanwhileStaysShown) {
    // Covers both orders: in the first the override hides the newly shown root again and has to
    // remember Inherited as the value to return to, in the second it meets the change in the very
    // frame in which it ends.
    for (const bool override_ran_first : {true, false}) {
        BridgeApp t;
        t.enter_play();
        t.lease("agent");
        // The root starts out Hidden, so that is what gets saved when the agent hides the HUD.
        // Restoring it blindly at the end would undo what the other system did meanwhile.
        const engine::Entity root = t.world().spawn(client::ui::HudRoot{}, ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
        ASSERT_TRUE(t.execute("view.hud", R"({"hidden":true})").has_value());
        t.world().get_mut<ui_toolkit::VisibilityC>(root)->value = ui_toolkit::Visibility::Inherited;
        if (override_ran_first) {
            t.app.update();
            EXPECT_EQ(t.world().get<ui_toolkit::VisibilityC>(root)->value, ui_toolkit::Visibility::Hidden);
        }
        ab::input::clear_control_lease(t.world());
        t.app.update();
        EXPECT_EQ(t.world().get<ui_toolkit::VisibilityC>(root)->value, ui_toolkit::Visibility::Inherited)
            << "override ran first: " << override_ran_first;
    }
}

TEST(AgentBridgeTelemetry, TheFrameRing) {
    ab::telemetry::Telemetry rec;
    using std::chrono::milliseconds;
    ab::telemetry::record_frame(rec, 0.0165f, milliseconds(1), 1, 0);
    ab::telemetry::record_frame(rec, 0.0165f, milliseconds(1), 2, 0);  // the same elapsed: once
    ab::telemetry::record_frame(rec, 0.0f, milliseconds(2), 3, 0);     // rejected, still the latest
    EXPECT_EQ(rec.samples, 1u);
    EXPECT_EQ(rec.rejected_since_generation, 1u);
    EXPECT_EQ(rec.latest_client_frame, 3u);
    // The ring holds 600 frames. One was accepted before, so after these 600 the sample count
    // stays at 600 while the total observed reaches 601. The elapsed times run from 10 to 609 ms
    // without repeats, as a repeat would be skipped.
    for (std::uint32_t i = 0; i < 600; ++i) ab::telemetry::record_frame(rec, 0.001f, milliseconds(10 + i), 10 + i, 0);
    EXPECT_EQ(rec.samples, 600u);
    EXPECT_EQ(rec.observed_since_generation, 601u);
    // The frame that brings the new generation is itself kept, so both counts are 1 afterwards and
    // not 0.
    ab::telemetry::record_frame(rec, 0.001f, milliseconds(9999), 9999, 1);  // a new generation empties it
    EXPECT_EQ(rec.samples, 1u);
    EXPECT_EQ(rec.observed_since_generation, 1u);

    BridgeApp t;
    auto metrics = t.call("client.metrics", "{}");
    ASSERT_TRUE(metrics.has_value()) << outcome(metrics);
    const std::string text = db::compact_json(*metrics);
    // Keys are written in byte order, and an underscore sorts before the letter s, so
    // counter_scope comes before counters.
    EXPECT_LT(text.find("\"counter_scope\""), text.find("\"counters\""));
    // Without a session there is nothing to count, and null says so more clearly than zeros, which
    // would look like measured values. The identity is present all the same.
    EXPECT_TRUE(metrics->find("counters")->is_null());
    EXPECT_TRUE(metrics->find("network")->find("transport")->is_null());
    EXPECT_EQ(*metrics->find("connected")->as_bool(), false);
    EXPECT_FALSE(metrics->find("identity")->is_null());
    EXPECT_EQ(outcome(t.call("client.metrics", R"({"x":1})")), "-32602 unknown param `x`; this method takes expect");
}

}  // namespace

}  // namespace client_agent_bridge_test
