// The developer bridge through the real program: started with --devtools, found through its
// endpoint file, stepped tick by tick, edited and read back, paired, and restarted.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/edit_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace server_dev_process_test {

namespace {

using namespace std::chrono_literals;
using base::json::Value;
using game::testing::BridgeClient;
using server_test::ServerProcess;

// Thirty-two hex digits in mixed case. The paired server must accept them as they stand, and the
// refused identities later in the file are built by lengthening this value or swapping a digit.
constexpr std::string_view PAIRING = "00112233445566778899AaBbCcDdEeFf";

// Bad text records a test failure but does not end the test: the caller gets a default Value and
// goes on.
Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// Keys come back in the object's own iteration order, so a caller may check the order as well as
// the names. Anything that is not an object gives an empty list.
std::vector<std::string> keys_of(const Value& v) {
    std::vector<std::string> keys;
    if (const auto* o = v.as_object())
        for (const auto& [k, _] : *o) keys.push_back(k);
    return keys;
}

// One server process with its own directory, plus one bridge connection to it. The process starts
// in the constructor, but `bridge` stays empty until connect() or reconnect() succeeds, and
// call(), error_of() and wait_tick() dereference it unchecked. A test therefore asserts connect()
// first.
struct DevServer {
    std::filesystem::path dir;
    std::optional<ServerProcess> process;
    std::optional<BridgeClient> bridge;

    // With `fresh` false the directory of an earlier DevServer of the same name is reused, world
    // included. The path spelled out here has to stay equal to the one fresh_dir gives for "dev-"
    // + name, or a restart would open a different world.
    DevServer(const std::string& name, std::optional<std::string> pairing = std::nullopt,
              std::vector<std::string> extra = {}, bool fresh = true)
        : dir(fresh ? server_test::fresh_dir("dev-" + name) : std::filesystem::path(TZN_TEST_SCRATCH) / ("server-test-dev-" + name)) {
        // Port 0 lets the system pick a free port, so the real address has to be read back from
        // the endpoint record or the server's output.
        std::vector<std::string> args = {"--world", (dir / "world").string(), "--bind", "127.0.0.1:0", "--worldgen",
                                         "flat", "--status", "off", "--stop-on-eof", "--devtools", "--devtools-name", "t"};
        args.insert(args.end(), extra.begin(), extra.end());
        platform::SpawnOptions o;
        // Relative paths in the arguments resolve here: "--metrics-out metrics.json" ends up as
        // dir / "metrics.json", and folder() is looked up below the same directory.
        o.working_dir = dir;
        o.env_changes.emplace_back("TZN_AGENT_BRIDGE_PAIRING_ID", pairing);
        process.emplace(args, server_test::SERVER_PATH, o);
    }
    // Waits for the listening lines and connects to the endpoint.
    bool connect() { return process->wait_for_stdout_lines(2, 30s) && reconnect(); }
    // The endpoint closes a connection that stays silent for 5 s.
    bool reconnect() {
        // The old connection is dropped before the endpoint file is read again, so a failure at
        // either later step leaves `bridge` empty rather than pointing at a stale connection.
        bridge.reset();
        auto info = game::testing::read_endpoint(folder());
        if (!info) return false;
        auto c = BridgeClient::connect(info->addr, info->token);
        if (!c) return false;
        bridge.emplace(std::move(*c));
        return true;
    }
    // The last component is the value passed as --devtools-name, so the two must change together.
    std::filesystem::path folder() const { return dir / "target" / "devtool" / "t"; }
    // For methods expected to succeed: an error reply fails the test with the method's name and
    // yields a default Value. The default text "null" parses to a null params value.
    Value call(std::string_view method, std::string_view params = "null") {
        auto r = bridge->call(method, json(params));
        EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().message);
        return r ? *r : Value();
    }
    // Uses request() rather than call() because it needs the whole reply, where the server's
    // refusal sits under /error/message. It returns that message, the client's own error if no
    // reply came, or "ok" if the method was not refused.
    std::string error_of(std::string_view method, const Value& params) {
        auto r = bridge->request(method, params);
        if (!r) return r.error().message;
        const auto* m = r->at_pointer("/error/message");
        return m ? *m->as_string() : "ok";
    }
    // Polls "status" until its replication tick reaches `tick`.
    bool wait_tick(std::uint64_t tick) {
        // The pauses alone add up to 4 s (400 times 10 ms), and the calls come on top. A reply
        // whose tick is not a number compares as less than any tick, so it counts as not there
        // yet.
        for (int i = 0; i < 400; ++i) {
            if (call("status").find("tick")->as_u64() >= tick) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Closes the bridge connection before asking the process to stop, so the server does not shut
    // down with this client still attached.
    server_test::Outcome stop() {
        bridge.reset();
        return server_test::stop_cleanly(process);
    }
};

// `pos` is JSON array text such as "[200, 100, 200]", pasted into the request as it is. The edit
// is only queued when the call returns; the result is the tick to hand to wait_tick before reading
// the block back.
std::uint64_t set_stone(DevServer& s, std::string_view pos) {
    const Value r = s.call("game.set_block", R"({"block":"stone","pos":)" + std::string(pos) + "}");
    EXPECT_EQ(r.find("queued")->as_u64(), 1u);
    return r.find("apply_tick")->as_u64().value_or(0);
}

TEST(DevtoolsProcess, EndpointMethodsStepsEditsPinsAndLiveMetrics) {
    DevServer s("main", std::nullopt, {"--metrics-out", "metrics.json"});
    ASSERT_TRUE(s.connect()) << s.process->err();
    // Taken once the server is up. The live metrics part waits until 11 s after this moment, so
    // the time spent on the steps between counts towards that wait.
    const auto started = std::chrono::steady_clock::now();
    auto info = game::testing::read_endpoint(s.folder());
    ASSERT_TRUE(info.has_value());
    // The trailing newline makes the whole address match; without it a port that merely begins
    // with the same digits would pass.
    EXPECT_NE(s.process->out().find("devtools listening on " + *info->record.find("addr")->as_string() + "\n"),
              std::string::npos);
    EXPECT_EQ(keys_of(info->record), (std::vector<std::string>{"addr", "token", "pid", "kind", "bridge"}));
    EXPECT_TRUE(info->record.at_pointer("/bridge/pairing_id")->is_null());
    struct stat st {};
    ASSERT_EQ(::stat(s.folder().c_str(), &st), 0);
    // The mask keeps only the permission bits. The endpoint file holds the token, so both the
    // folder and the file must be closed to everyone but the owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((s.folder() / "endpoint.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The list is longer than a reply line may carry.
    const Value listed = s.call("methods");
    Value methods = listed;
    // A long result is replaced by an object that names a file in "dump" and gives its size in
    // "bytes". The size is checked against the parsed document written out again in compact form.
    if (const auto* dump = listed.find("dump")) {
        auto doc = base::json::read_json_file(*dump->as_string());
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(listed.find("bytes")->as_u64(), game::devbridge::compact_json(*doc).size());
        methods = *doc;
    }
    ASSERT_TRUE(methods.is_array());
    std::vector<std::string> names;
    for (const Value& m : *methods.as_array()) names.push_back(*m.find("name")->as_string());
    EXPECT_EQ(names.front(), "bridge.metrics");
    EXPECT_EQ(names[26 - 1], "sim.step");  // the 26 core rows
    EXPECT_EQ(std::vector<std::string>(names.begin() + 26, names.end()),
              (std::vector<std::string>{"game.break", "sim.levels", "tnt.ignite", "fire.ignite", "world.rules", "world.time", "tool.cannon", "tool.wreck",
                                        "creature.spawn", "creature.list", "creature.get", "creature.clear",
                                        "creature.focus", "creature.threat", "creature.blind", "weather.get",
                                        "weather.force", "weather.storm"}));

    const Value bridge_info = s.call("bridge.info");
    EXPECT_EQ(*bridge_info.find("enabled"), Value(true));
    EXPECT_EQ(*bridge_info.find("kind"), Value("server"));
    EXPECT_EQ(*bridge_info.find("name"), Value("t"));
    EXPECT_EQ(game::devbridge::compact_json(*bridge_info.find("identity")),
              game::devbridge::compact_json(*info->record.find("bridge")));

    // Stepping: the world pauses and runs exactly the queued ticks.
    const Value stepped = s.call("sim.step", R"({"ticks":64})");
    const std::uint64_t target = *stepped.find("target_tick")->as_u64();
    EXPECT_EQ(*stepped.find("paused"), Value(true));
    EXPECT_EQ(target, *stepped.find("sim_tick")->as_u64() + 64);
    Value status;
    // The loop also leaves when the tick is past the target, so the equality check after it is
    // what catches a step too many.
    for (int i = 0; i < 500; ++i) {
        status = s.call("sim.status");
        if (status.find("sim_tick")->as_u64() >= target) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status.find("sim_tick")->as_u64(), target);
    EXPECT_EQ(status.find("pending_steps")->as_u64(), 0u);
    // At 15.625 ms a tick, 100 ms is room for about six ticks, enough to show a world that did not
    // really pause.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.call("sim.status").find("sim_tick")->as_u64(), target);

    // A dev edit lands at its apply tick, in a chunk nobody looks at.
    const std::uint64_t apply = set_stone(s, "[200, 100, 200]");
    ASSERT_TRUE(s.wait_tick(apply));
    const Value block = s.call("game.get_block", R"({"pos":[200,100,200]})");
    EXPECT_EQ(game::devbridge::compact_json(block),
              R"({"fluid_level":0,"fluid_mass":0,"id":1,"loaded":true,"name":"stone","solid":true})");
    // Bounds are inclusive, so this box is one block in one chunk. The edit already loaded that
    // chunk, hence nothing new is loaded.
    EXPECT_EQ(game::devbridge::compact_json(s.call("game.pin", R"({"min":[200,100,200],"max":[200,100,200]})")),
              R"({"loaded":0,"pinned":1})");
    // Chunks are 32 blocks on a side: 1024 to 1087 spans two, 0 to 63 spans two, so the box covers
    // 2 x 2 x 2 = 8. Pinning it again reports 8 pinned but 0 loaded, and the total stays at 1 + 8
    // = 9.
    EXPECT_EQ(game::devbridge::compact_json(s.call("game.pin", R"({"min":[1024,0,1024],"max":[1087,63,1087]})")),
              R"({"loaded":8,"pinned":8})");
    EXPECT_EQ(game::devbridge::compact_json(s.call("game.pin", R"({"min":[1024,0,1024],"max":[1087,63,1087]})")),
              R"({"loaded":0,"pinned":8})");
    EXPECT_EQ(s.call("game.chunk_stats").find("pinned")->as_u64(), 9u);
    // One block too wide: x from 0 to 256 touches 9 chunks, y touches 1 and z touches 8, which
    // makes 72. Ending x at 255 would give 64, exactly the limit.
    EXPECT_EQ(s.error_of("game.pin", json(R"({"min":[0,0,0],"max":[256,31,255]})")),
              "pin 257x32x256 touches 72 chunks, over 64; narrow min/max or split it");

    // A player's edit, as the bridge tells its fate.
    s.call("sim.resume");
    server_test::EditClient player{"Ann"};
    const auto addr = server_test::listen_address(*s.process);
    ASSERT_TRUE(addr);
    ASSERT_TRUE(player.connect(*addr, 1));
    // The player must hold the spawn area before its feet position is used to choose the block to
    // edit.
    ASSERT_TRUE(server_test::run_clients(*s.process, {&player}, [&] { return server_test::holds_spawn_area(player); }, test_waits::LIMIT));
    const voxel_core::BlockPos feet = player.feet();
    player.edit(1, {feet.x + 1, feet.y, feet.z}, game::protocol::edit::Set{voxel_core::blocks::BRICKS});
    ASSERT_TRUE(server_test::run_clients(*s.process, {&player}, [&] { return player.edit_ack() >= 1u; }, test_waits::LIMIT));
    // The bridge was silent while the clients ran, possibly longer than the endpoint allows, so a
    // new connection is made.
    ASSERT_TRUE(s.reconnect());
    const Value players = s.call("game.players");
    ASSERT_EQ(players.size(), 1u);
    const auto id = *players.as_array()->front().find("player_id")->as_u64();
    Value ask = Value::object();
    ask.set("player_id", id);
    ask.set("sequence", 1);
    const auto outcome = s.bridge->call("game.edit_result", ask);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome->find("state"), Value("accepted"));
    EXPECT_EQ(*outcome->find("block"), Value(voxel_core::blocks::BRICKS));
    EXPECT_EQ(*outcome->find("op"), Value("set"));
    // The player only ever sent sequence 1, so the server has no fate to tell for 2.
    ask.set("sequence", 2);
    EXPECT_EQ(*s.bridge->call("game.edit_result", ask)->find("state"), Value("unknown"));

    // Live metrics once the runner's warm-up is over: one second holds about 64 ticks.
    std::this_thread::sleep_until(started + 11s);
    ASSERT_TRUE(s.reconnect());
    // This first call only starts a new measuring window, and its result is dropped. The second
    // call, a second later, reports what happened between the two.
    s.call("perf.live");
    std::this_thread::sleep_for(1s);
    const Value perf = s.call("perf.live");
    EXPECT_NEAR(*perf.find("window_ms")->as_f64(), 1000.0, 150.0);
    EXPECT_NEAR(static_cast<double>(*perf.find("ticks")->as_u64()), 64.0, 8.0);
    EXPECT_FALSE(perf.find("cpu_pct")->is_null());
    // 1000 ms divided by 64 ticks.
    EXPECT_EQ(*perf.find("budget_ms"), Value(15.625));
    const Value bridge_metrics = s.call("bridge.metrics");
    const auto* counted = bridge_metrics.at_pointer("/counters/devtools_calls");
    ASSERT_TRUE(counted && counted->is_integer());
    EXPECT_GT(*counted->as_u64(), 20u);

    // Read while the server still runs, since the report file it is compared with is written by
    // the time stop() returns. Only the key names are compared, sorted, because the values keep
    // moving.
    const Value live = s.call("game.metrics");
    ASSERT_TRUE(live.is_object());
    const auto outcome_stop = s.stop();
    EXPECT_EQ(outcome_stop.status, 0) << outcome_stop.err;
    const Value file = server_test::read_report(s.dir / "metrics.json");
    std::vector<std::string> live_keys = keys_of(live.find("dump") ? *base::json::read_json_file(*live.find("dump")->as_string()) : live);
    std::vector<std::string> file_keys = keys_of(file);
    std::sort(live_keys.begin(), live_keys.end());
    std::sort(file_keys.begin(), file_keys.end());
    EXPECT_EQ(live_keys, file_keys);
}

// Walks the lease in its required order: reserve gives a token, activate turns the lease on, and
// execute carries the write. Reads such as bridge.info and game.get_block are called directly,
// without a lease.
TEST(DevtoolsProcess, PairedServerRunsWritesOnlyUnderALease) {
    DevServer s("paired", std::string(PAIRING));
    ASSERT_TRUE(s.connect()) << s.process->err();
    EXPECT_EQ(s.error_of("game.set_block", json(R"({"block":"stone","pos":[200,100,200]})")),
              "control_required: use bridge.control execute");
    const Value info = s.call("bridge.info");
    // Names the server run the client believes it is talking to. The same object goes with each
    // control request in this test.
    Value expect = Value::object();
    expect.set("api_version", 1);
    expect.set("run_id", *info.at_pointer("/identity/run_id"));
    expect.set("world_generation", 0);
    Value reserve = json(R"({"op":"reserve","owner":"agent"})");
    reserve.set("expect", expect);
    reserve.set("peer", Value(base::json::Object{{"pairing_id", Value(std::string(PAIRING))}, {"run_id", Value("agent")}}));
    const Value lease = s.bridge->call("bridge.control", reserve).value_or(Value());
    ASSERT_TRUE(lease.find("token")) << s.process->err();
    Value activate = Value::object();
    activate.set("op", "activate");
    activate.set("expect", expect);
    activate.set("token", *lease.find("token"));
    EXPECT_EQ(*s.bridge->call("bridge.control", activate)->find("state"), Value("active"));

    // Copied from `activate` to keep its "expect" and "token"; the fields set below replace the
    // operation and describe the write.
    Value execute = activate;
    execute.set("op", "execute");
    execute.set("sequence", 1);
    execute.set("request_id", "first");
    execute.set("method", "game.set_block");
    execute.set("params", json(R"({"block":"stone","pos":[200,100,200]})"));
    execute.set("expires_unix_ms", game::devbridge::unix_ms_now() + 3000);
    const Value ran = s.bridge->call("bridge.control", execute).value_or(Value());
    EXPECT_EQ(*ran.find("handler_ok"), Value(true)) << game::devbridge::compact_json(ran);
    Value receipt = execute;
    // The same request with only the operation changed asks for the stored outcome, which must
    // equal the first answer in full.
    receipt.set("op", "receipt");
    EXPECT_EQ(s.bridge->call("bridge.control", receipt).value_or(Value()), ran);
    EXPECT_EQ(s.bridge->call("bridge.control", execute).value_or(Value()), ran);  // answered, not run again
    ASSERT_TRUE(s.wait_tick(*ran.at_pointer("/result/apply_tick")->as_u64()));
    EXPECT_EQ(*s.call("game.get_block", R"({"pos":[200,100,200]})").find("name"), Value("stone"));
    s.stop();

    // Besides the short one, the cases include 33 digits, and 32 characters whose last is "g", so
    // both the length and the digits are checked.
    for (const std::string& bad : {std::string("abc"), std::string(PAIRING) + "0", std::string(PAIRING.substr(1)) + "g", std::string()}) {
        DevServer refused("refused", bad);
        // No connect() here: the process is expected to exit by itself within 20 s, without having
        // left an endpoint file to find.
        const auto outcome = refused.process->finish(20s);
        EXPECT_NE(outcome.status, 0) << bad;
        EXPECT_NE(outcome.err.find("invalid development pairing identity"), std::string::npos) << outcome.err;
        EXPECT_FALSE(std::filesystem::exists(refused.folder() / "endpoint.json"));
    }
}

// The inner scope ends the first server before the second opens the same world directory, so the
// stone can only come from what was saved.
TEST(DevtoolsProcess, AnEditOutlivesARestart) {
    {
        DevServer s("restart");
        ASSERT_TRUE(s.connect()) << s.process->err();
        ASSERT_TRUE(s.wait_tick(set_stone(s, "[300, 90, -300]")));
        EXPECT_EQ(*s.call("game.get_block", R"({"pos":[300,90,-300]})").find("name"), Value("stone"));
        EXPECT_EQ(s.stop().status, 0);
    }
    DevServer again("restart", std::nullopt, {}, false);
    ASSERT_TRUE(again.connect()) << again.process->err();
    // Pinned before reading, so that the chunk is loaded in the new process and the block read
    // reports it as such.
    EXPECT_EQ(again.call("game.pin", R"({"min":[300,90,-300],"max":[300,90,-300]})").find("pinned")->as_u64(), 1u);
    const Value block = again.call("game.get_block", R"({"pos":[300,90,-300]})");
    EXPECT_EQ(*block.find("name"), Value("stone"));
    EXPECT_EQ(*block.find("loaded"), Value(true));
    again.stop();
}

}  // namespace

namespace {

// Connections that never present the token hold up no caller that does, and a request that is not
// one hears the JSON-RPC error object before its connection ends.
TEST(DevtoolsProcess, IdleConnectionsHoldUpNobodyAndMalformedRequestsHearWhy) {
    DevServer s("idle");
    ASSERT_TRUE(s.connect());
    auto info = game::testing::read_endpoint(s.folder());
    ASSERT_TRUE(info);
    // Holding the clients here keeps all 200 connections open while the caller is timed.
    std::vector<BridgeClient> idle;
    for (int i = 0; i < 200; ++i) {
        auto c = BridgeClient::connect(info->addr, std::nullopt);
        ASSERT_TRUE(c) << "idle connection " << i;
        idle.push_back(std::move(*c));
    }
    // Started before the connect, so the time to be accepted counts too. The 60 s reply limit is
    // far above the 3 s bound, so a slow answer shows up as a measured time instead of a missing
    // reply.
    const auto start = std::chrono::steady_clock::now();
    auto caller = BridgeClient::connect(info->addr, info->token);
    ASSERT_TRUE(caller);
    auto status = caller->request("status", Value(), 60s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(status.has_value()) << "awaited the status reply past 200 idle connections";
    EXPECT_NE(status->at_pointer("/result/tick"), nullptr);
    // Well under the 5 s an idle connection may take to send its token, with room for a loaded machine.
    EXPECT_LT(took, 3s) << "the status call past 200 idle connections took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    const std::string parse = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
    // Each line is paired with its exact reply. The first lacks its closing brace and the second
    // is a bare word, so neither parses. A batch array and an object as id are valid JSON but
    // invalid requests, answered with a null id. The last has a number for the version but a
    // usable id, so 5 is echoed.
    const std::pair<std::string, std::string> malformed[] = {
        {R"({"jsonrpc":"2.0","method":"status")", parse},
        {"status", parse},
        {R"([{"jsonrpc":"2.0","id":1,"method":"status"}])", invalid},
        {R"({"jsonrpc":"2.0","id":{"n":4}})", invalid},
        {R"({"jsonrpc":2,"id":5,"method":"status"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
    };
    for (const auto& [line, reply] : malformed) {
        // Each case needs its own connection, because the server closes it after the error reply.
        auto c = BridgeClient::connect(info->addr, info->token);
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->send_raw(line + "\n"));
        EXPECT_EQ(c->read_line(60s), reply) << line;
        EXPECT_TRUE(c->closed_silently(60s)) << "awaited the close after " << line;
    }
    // A notification runs and is not answered: the next line answers the request after it.
    ASSERT_TRUE(caller->send_raw(R"({"jsonrpc":"2.0","method":"status"})" "\n"));
    ASSERT_TRUE(caller->send_raw(R"({"jsonrpc":"2.0","id":"after","method":"dev.whoami"})" "\n"));
    const auto after = caller->read_line(60s);
    ASSERT_TRUE(after);
    EXPECT_NE(after->find(R"("id":"after")"), std::string::npos) << *after;
    idle.clear();
    EXPECT_EQ(s.stop().status, 0);
}

}  // namespace

}  // namespace server_dev_process_test
