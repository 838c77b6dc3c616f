// The bridge's method side on one thread: parameter checks, the registry and its dispatch, the
// queue's hand-over rules, and the control lease with leased execution.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "engine/world.hpp"
#include "game/devbridge/control.hpp"
#include "game/devbridge/registry.hpp"
#include "game/testing/bridge_client.hpp"
#include "platform/child_process.hpp"
#include "platform/tests/temp_dir.hpp"

namespace game_devbridge_methods_test {

namespace {

namespace db = game::devbridge;
using base::json::Value;

Value json(std::string_view text) {
    // EXPECT_TRUE records a bad literal without ending the test, so the null Value is needed to
    // avoid dereferencing an empty result.
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

std::string error_text(const db::MethodResult& r) {
    // Folds success and failure into one string, so a single comparison covers the outcome, the
    // code and the message, as in "ok 1" or "-32000 control_busy".
    return r ? "ok " + db::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
}

// Both test methods share this counter, so a run of game.read raises it as well as a run of
// game.write.
int writes_run = 0;
db::MethodResult count_write(engine::World&, const Value& params) {
    // Counting comes before the refusal, so a refused call still shows as a run. The returned
    // count tells a test which run produced an answer.
    ++writes_run;
    if (params.find("fail")) return db::refuse(db::INVALID_PARAMS, "fail: refused");
    return Value(writes_run);
}

// The last field is the writes flag: when it is true, a direct dispatch is refused and the method
// has to run through a lease. The example text of game.read does not parse as JSON, and the method
// list must answer null for it.
constexpr db::MethodRecord TEST_METHODS[] = {
    {"game.write", count_write, "A write", "{}", true},
    {"game.read", count_write, "A read", "{\"a\": [1]} x", false},
};

TEST(DevBridgeParams, ChecksAnswerTheFirstProblem) {
    struct Case {
        const char* params;
        std::string expect;
    };
    // Runs the checks in the order a method would and stops at the first error: the object and its
    // param names, then the name, then the speed. A missing speed is no error but an empty
    // optional inside a good result, hence the double dereference.
    const auto check = [](const Value& params) -> std::string {
        auto p = db::require_params_object(params, {"name", "speed"});
        if (!p) return p.error().message;
        auto name = db::read_text_param(*p, "name");
        if (!name) return name.error().message;
        auto speed = db::read_param(*p, "speed", " (m/s)");
        if (!speed) return speed.error().message;
        return "ok " + *name + (*speed ? " " + std::to_string(**speed) : "");
    };
    // With two unknown params the answer names `alpha`, although `zeta` is written first. 1e39 is
    // finite as a double but over the float maximum of about 3.4e38, so it is refused like a
    // non-number.
    const Case cases[] = {
        {"[1,2]", "params must be a JSON object, got [1,2]; this method takes name, speed"},
        {R"({"zeta":1,"alpha":2})", "unknown param `alpha`; this method takes name, speed"},
        {"{}", "name: 1..128 characters required"},
        {R"({"name":""})", "name: 1..128 characters required"},
        {R"({"name":"a","speed":1e39})", "`speed` must be a finite number (m/s), got 1e+39"},
        {R"({"name":"a","speed":"2"})", "`speed` must be a finite number (m/s), got \"2\""},
        {R"({"name":"a","speed":2})", "ok a 2.000000"},
        {R"({"name":"a"})", "ok a"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(json(c.params)), c.expect) << c.params;
    // A null Value counts as an empty object: the complaint is about the missing name, not about
    // the type of the params.
    EXPECT_EQ(check(Value()), "name: 1..128 characters required");
    const auto named = [&](std::string name) { return check(Value(base::json::Object{{"name", Value(name)}})); };
    EXPECT_EQ(named(std::string(128, 'a')), "ok " + std::string(128, 'a'));
    EXPECT_EQ(named(std::string(129, 'a')), "name: 1..128 characters required");
    std::string wide;
    for (int i = 0; i < 43; ++i) wide += "\xe2\x82\xac";  // 129 bytes in 43 characters
    // The limit of 128 counts bytes, so these 43 characters are one byte too long.
    EXPECT_EQ(named(wide), "name: 1..128 characters required");
    EXPECT_EQ(db::require_params_object(json("[]"), {}).error().message,
              "params must be a JSON object, got []; this method takes no params");
}

TEST(DevBridgeParams, ExpectBlockBindsARun) {
    db::BridgeIdentity id;
    id.run_id = "0123456789abcdef0123456789abcdef";
    // The cases fix the order of the checks: an unknown param is reported ahead of the missing
    // run_id, and the run_id is compared before the world generation. The version must be the
    // integer 1, so 1.0 is refused, and a missing block is answered like an empty one.
    const auto check = [&](const char* text) -> std::string {
        Value v = json(text);
        auto ok = db::check_expect_block(id, &v);
        return ok ? "ok" : ok.error().message;
    };
    EXPECT_EQ(check(R"({"api_version":1,"run_id":"0123456789abcdef0123456789abcdef","world_generation":0})"), "ok");
    EXPECT_EQ(check(R"({"api_version":1.0,"run_id":"0123456789abcdef0123456789abcdef","world_generation":0})"),
              "unsupported_api_version");
    EXPECT_EQ(check("{}"), "unsupported_api_version");
    EXPECT_EQ(check(R"({"api_version":1,"run_id":"x","world_generation":0})"), "session_changed: process identity differs");
    EXPECT_EQ(check(R"({"api_version":1,"run_id":"0123456789abcdef0123456789abcdef","world_generation":1})"),
              "session_changed: world generation differs");
    EXPECT_EQ(check(R"({"api_version":1,"other":1})"),
              "unknown param `other`; this method takes api_version, run_id, world_generation");
    EXPECT_EQ(db::check_expect_block(id, nullptr).error().message, "unsupported_api_version");
}

TEST(DevBridgeParams, PairingValues) {
    const std::string hex = "0123456789abcdefABCDEF0123456789";
    auto ok = db::check_pairing_value(hex);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(**ok, hex);
    // No pairing value at all is allowed and gives a good result holding an empty optional, while
    // an empty string is refused below.
    EXPECT_FALSE(db::check_pairing_value(std::nullopt)->has_value());
    // In turn: 31 digits, 33 digits, then 32 characters ending in a letter outside hex or in a
    // space, then nothing. Length and alphabet each have to be checked.
    for (const std::string& bad : {hex.substr(1), hex + "0", hex.substr(1) + "g", hex.substr(1) + " ", std::string()}) {
        auto r = db::check_pairing_value(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message, "invalid development pairing identity");
    }
}

TEST(DevBridgeIdentity, IdsAndBuildRecord) {
    auto a = db::new_random_id();
    auto b = db::new_random_id();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    platform_test::TempDir dir;
    platform_test::put(dir / "empty", "");
    const Value empty = db::build_identity_of(dir / "empty");
    // FNV-1a starts from this value and folds in one byte at a time, so a file of zero bytes keeps
    // it unchanged.
    EXPECT_EQ(*empty.at_pointer("/executable/fnv1a64")->as_string(), "cbf29ce484222325");
    EXPECT_EQ(empty.at_pointer("/executable/bytes")->as_u64(), 0u);
    const Value missing = db::build_identity_of(dir / "absent");
    // An unreadable program gives a null executable, but the record keeps its full set of seven
    // members, so readers need not test for each one.
    EXPECT_TRUE(missing.find("executable")->is_null());
    EXPECT_EQ(missing.size(), 7u);
    EXPECT_EQ(missing.find("built_unix")->as_string()->size(), 10u);
}

// A running program whose file an update or a rebuild replaced is still the build it started as:
// its record hashes the file it runs, named by its path, not the new program standing there.
TEST(DevBridgeIdentity, AReplacedProgramIsRecordedAsTheBuildItRuns) {
    namespace fs = std::filesystem;
    platform_test::TempDir dir;
    const fs::path program = dir / "server";
    fs::copy_file("/bin/sleep", program);
    auto child = platform::ChildProcess::spawn(program, std::vector<std::string>{"60"}, {});
    ASSERT_TRUE(child) << child.error().message;
    platform_test::put(dir / "new", "a newer build");
    // The rename points the name at a new file while the running process keeps the old one open.
    // Writing into the program in place would not do, as Linux refuses to open a running
    // executable for writing.
    fs::rename(dir / "new", program);
    // This has to happen while the child is alive, because its /proc entry goes away with it. Once
    // the file is replaced, Linux adds " (deleted)" to the target of the exe link, yet the path is
    // expected without that suffix.
    const Value running = db::build_identity_of_process(fs::path("/proc") / std::to_string(child->pid()) / "exe");
    (void)child->kill();
    (void)child->wait();
    // The untouched /bin/sleep has the same bytes as the copy the child was started from, so it
    // supplies the expected size and hash. The assertions wait until the child has been killed and
    // reaped, so a failing one does not leave it running.
    const Value built = db::build_identity_of("/bin/sleep");
    ASSERT_TRUE(running.find("executable")->is_object()) << db::compact_json(running);
    EXPECT_EQ(*running.at_pointer("/executable/path")->as_string(), program.string());
    EXPECT_EQ(running.at_pointer("/executable/bytes")->as_u64(), built.at_pointer("/executable/bytes")->as_u64());
    EXPECT_EQ(*running.at_pointer("/executable/fnv1a64")->as_string(), *built.at_pointer("/executable/fnv1a64")->as_string());
}

// Gives each test a world with a started bridge endpoint and a table of base and test methods.
// Most calls go straight to the dispatcher on the test's own thread, so no reply has to be waited
// for. The pairing id is set before the endpoint moves into the world, and reserve() sends the
// same id to be accepted as a peer.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        db::ServeLimits limits;
        limits.managed_reply_wait = std::chrono::milliseconds(20);
        auto ep = db::start_dev_bridge(dir.path(), "m", "client", limits);
        ASSERT_TRUE(ep.has_value()) << ep.error().message;
        (*ep)->identity().pairing_id = "00112233445566778899aabbccddeeff";
        world.insert_resource(db::DevBridge{std::move(*ep)});
        world.insert_resource(db::flatten_method_tables({db::base_methods(), TEST_METHODS}));
        writes_run = 0;
    }
    const db::BridgeIdentity& identity() { return *db::served_identity(world); }
    // Builds the block that binds a call to this run; the run_id is read from the live identity,
    // as it is not a fixed value.
    Value expect() {
        Value e = Value::object();
        e.set("api_version", 1);
        e.set("run_id", identity().run_id);
        e.set("world_generation", 0);
        return e;
    }
    // Takes the params by value and adds an expect block unless the caller brought one. A test
    // that wants the block missing has to call the dispatcher directly.
    db::MethodResult control(const std::string& op, Value extra = Value::object()) {
        extra.set("op", op);
        if (!extra.find("expect")) extra.set("expect", expect());
        return db::dispatch_bridge_method(world, "bridge.control", extra);
    }
    // Returns the token, or the error text when refused, so callers can compare either; a token is
    // known by its 32 characters.
    std::string reserve(const std::string& owner) {
        Value p = Value::object();
        p.set("owner", owner);
        p.set("peer", json(R"({"pairing_id":"00112233445566778899aabbccddeeff","run_id":"agent"})"));
        auto r = control("reserve", p);
        return r ? *r->find("token")->as_string() : error_text(r);
    }
    // The request id follows from the sequence number, so calling again with the same sequence and
    // params repeats the same request. Only the expiry is taken anew from the clock, and a repeat
    // must still match its receipt with a later one.
    db::MethodResult execute(const std::string& token, std::uint64_t seq, Value params = Value(),
                             std::string_view op = "execute", std::uint64_t ahead_ms = 10000) {
        Value p = Value::object();
        p.set("token", token);
        p.set("sequence", seq);
        p.set("request_id", "r" + std::to_string(seq));
        p.set("method", "game.write");
        p.set("params", std::move(params));
        p.set("expires_unix_ms", db::unix_ms_now() + ahead_ms);
        return control(std::string(op), p);
    }
    // Members are destroyed in reverse order, so the world and the endpoint it owns go before the
    // directory the endpoint was started in.
    platform_test::TempDir dir;
    engine::World world;
};

TEST_F(Bridge, DispatchAndBaseMethods) {
    EXPECT_EQ(error_text(db::dispatch_bridge_method(world, "Bridge.Info", Value())),
              "-32601 unknown method Bridge.Info; list them with `devtool methods`");
    // A write method is turned away before its handler runs, which the counter confirms.
    EXPECT_EQ(error_text(db::dispatch_bridge_method(world, "game.write", Value())),
              "-32000 control_required: use bridge.control execute");
    EXPECT_EQ(writes_run, 0);
    auto listed = db::dispatch_bridge_method(world, "methods", json(R"({"x":1})"));
    ASSERT_TRUE(listed.has_value());
    // Three base methods and the two test methods, in table order: "methods" comes first and
    // game.read last.
    EXPECT_EQ(listed->size(), 5u);
    EXPECT_EQ(db::compact_json(listed->as_array()->front()),
              R"({"doc":"Every method: [{name, doc, example, writes}]","example":{},"name":"methods","writes":false})");
    EXPECT_TRUE(listed->as_array()->back().find("example")->is_null());
    // The expect block is optional for bridge.info, as the plain call below shows, but one that is
    // sent gets checked.
    EXPECT_EQ(error_text(db::dispatch_bridge_method(world, "bridge.info", json(R"({"expect":{"api_version":2}})"))),
              "-32000 unsupported_api_version");
    EXPECT_EQ(error_text(db::dispatch_bridge_method(world, "bridge.info", json(R"({"other":1})"))),
              "-32602 unknown param `other`; this method takes expect");
    auto info = db::dispatch_bridge_method(world, "bridge.info", Value());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info->at_pointer("/identity/world_generation"), Value(0));
    EXPECT_EQ(*info->find("kind"), Value("client"));
    EXPECT_EQ(*info->find("name"), Value("m"));
}

TEST_F(Bridge, QueuedCallsExpireAndAreTakenFourAtATime) {
    std::vector<std::shared_ptr<db::ReplySlot>> slots;
    // The test keeps its own share of each slot, so the reply can still be read after the call has
    // been consumed.
    const auto call = [&](std::string method, Value params, std::optional<db::Clock::time_point> deadline) {
        slots.push_back(std::make_shared<db::ReplySlot>());
        return db::BridgeCall{db::ReplySender(slots.back()), std::move(method), deadline, std::move(params)};
    };
    const auto past = db::Clock::now();
    db::process_bridge_request(call("game.read", Value(), past), world);
    EXPECT_EQ(error_text(*slots.back()->reply), "-32000 execution_deadline: request expired in host queue");
    db::process_bridge_request(call("bridge.control", json(R"({"op":"status"})"), past), world);
    EXPECT_EQ(error_text(*slots.back()->reply), "-32000 execution_deadline: request expired in host queue");
    // An expired execution is answered from the receipts, never run late.
    db::process_bridge_request(call("bridge.control", json(R"({"op":"execute"})"), past), world);
    EXPECT_EQ(error_text(*slots.back()->reply), "-32000 unsupported_api_version");
    db::process_bridge_request(call("game.read", Value(), std::nullopt), world);
    // The result 1 also proves that the expired game.read never reached the handler, or the count
    // would be 2.
    EXPECT_EQ(error_text(*slots.back()->reply), "ok 1");

    // Five calls left waiting by a stalled main thread: one update runs four, in order.
    auto client = game::testing::BridgeClient::connect(world.resource<db::DevBridge>().endpoint->addr(),
                                                       world.resource<db::DevBridge>().endpoint->token());
    ASSERT_TRUE(client.has_value());
    // Nothing drains the queue on this thread yet, so each request has to return with its call
    // still waiting.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->request("game.read", Value(i)).has_value());
    // Being static, the counter can be used in the lambda without a capture. It is initialised
    // just once per process, so the assignment is what resets it when the test is repeated.
    static int counted = 0;
    counted = 0;
    const auto before = writes_run;
    // The return value is the number of calls run, and the callback fires once for each. The fifth
    // call stays queued for the next drain, which also accepts a null callback.
    EXPECT_EQ(db::drain_bridge_calls(world, [](engine::World&) { ++counted; }), 4u);
    EXPECT_EQ(counted, 4);
    EXPECT_EQ(writes_run - before, 4);
    EXPECT_EQ(db::drain_bridge_calls(world, nullptr), 1u);
    EXPECT_EQ(db::drain_bridge_calls(world, nullptr), 0u);
}

TEST_F(Bridge, LeaseLifecycle) {
    EXPECT_EQ(error_text(control("status", json("{}"))), R"(ok {"active":false,"enabled":true})");
    // An op that is not a string is treated as status, which also works without an expect block.
    // Reserve insists on the block.
    EXPECT_EQ(error_text(db::dispatch_bridge_method(world, "bridge.control", json(R"({"op":5})"))),
              R"(ok {"active":false,"enabled":true})");
    EXPECT_EQ(error_text(db::dispatch_bridge_method(world, "bridge.control", json(R"({"op":"reserve"})"))),
              "-32000 unsupported_api_version");
    Value peer_case = Value::object();
    peer_case.set("owner", "a");
    // The same id in capitals does not match: the comparison is exact, even though a pairing value
    // may be written in either case.
    peer_case.set("peer", json(R"({"pairing_id":"00112233445566778899AABBCCDDEEFF","run_id":"agent"})"));
    EXPECT_EQ(error_text(control("reserve", peer_case)), "-32000 pairing_mismatch");
    // Here the pairing id is right, but the peer gives the bridge's own run_id, and a process may
    // not pair with itself.
    peer_case.set("peer", Value(base::json::Object{{"pairing_id", Value("00112233445566778899aabbccddeeff")},
                                                   {"run_id", Value(identity().run_id)}}));
    EXPECT_EQ(error_text(control("reserve", peer_case)), "-32000 pairing_mismatch");

    const std::string token = reserve("a");
    ASSERT_EQ(token.size(), 32u) << token;
    // Reserving again as the same owner returns the same token, so a lost reply can be repeated;
    // another owner is refused meanwhile.
    EXPECT_EQ(reserve("a"), token);
    EXPECT_EQ(reserve("b"), "-32000 control_busy");
    Value renew = Value::object();
    renew.set("token", token);
    EXPECT_EQ(error_text(control("renew", renew)), "-32000 control_not_active");
    for (int ttl : {99, 30001}) {
        Value p = renew;
        p.set("ttl_ms", ttl);
        EXPECT_EQ(error_text(control("activate", p)), "-32602 ttl_ms: integer in 100..30000");
    }
    Value activate = renew;
    // 100.0 is within the range but is not a JSON integer, and the check is on the type as well as
    // the value.
    activate.set("ttl_ms", 100.0);
    EXPECT_EQ(error_text(control("activate", activate)), "-32602 ttl_ms: integer in 100..30000");
    auto active = control("activate", renew);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(*active->find("state"), Value("active"));
    // Without ttl_ms the lease lasts at most 10 seconds; the bound is an upper one because time
    // has passed since activation.
    EXPECT_LE(*active->find("remaining_ms")->as_u64(), 10000u);
    EXPECT_EQ(*active->find("next_sequence"), Value(1));
    EXPECT_EQ(error_text(control("status", json("{}"))), R"(ok {"active":true,"enabled":true})");
    EXPECT_EQ(error_text(control("release", renew)), R"(ok {"released":true,"rollback":false})");
    // Release ends the token for good, so a second release finds no lease to end.
    EXPECT_EQ(error_text(control("release", renew)),
              "-32000 control_expired: claim again; do not retry an unknown mutation");
    // The token is dead by now, so getting the list of ops shows that the op is checked before the
    // token.
    EXPECT_EQ(error_text(control("jump", renew)), "-32602 op: status, reserve, activate, renew, release, execute, receipt");
}

TEST_F(Bridge, LeasedExecutionKeepsReceipts) {
    const std::string token = reserve("agent");
    Value t = Value::object();
    t.set("token", token);
    EXPECT_EQ(error_text(execute(token, 1)), "-32000 control_not_active");
    ASSERT_TRUE(control("activate", t).has_value());

    // A fresh lease expects sequence 1. None of the three refusals here uses that number up, which
    // is why the first real execution below can still take it.
    EXPECT_EQ(error_text(execute(token, 2)), "-32000 sequence_gap");
    EXPECT_EQ(error_text(execute(token, 1, Value(), "receipt")),
              "-32000 execution_deadline: no cached receipt; action not dispatched");
    // A second past the limit: the time between the test's clock read and the check cannot close it.
    EXPECT_EQ(error_text(execute(token, 1, Value(), "execute", 31000)),
              "-32000 execution_deadline: must be within the next 30 seconds");
    const auto first = execute(token, 1, json(R"({"n":1})"));
    EXPECT_EQ(error_text(first), R"(ok {"handler_ok":true,"request_id":"r1","result":1,"sequence":1})");
    EXPECT_EQ(writes_run, 1);
    // The same request again, or its receipt, answers what it answered; the method does not run.
    EXPECT_EQ(error_text(execute(token, 1, json(R"({"n":1})"))), error_text(first));
    EXPECT_EQ(error_text(execute(token, 1, json(R"({"n":1})"), "receipt")), error_text(first));
    // 1 and 1.0 count as different params, so the reused sequence number is a mismatch and not a
    // retry.
    EXPECT_EQ(error_text(execute(token, 1, json(R"({"n":1.0})"))), "-32000 retry_mismatch");
    EXPECT_EQ(writes_run, 1);
    // A handler's refusal is part of a done call.
    EXPECT_EQ(error_text(execute(token, 2, json(R"({"fail":true})"))),
              R"(ok {"error":{"code":-32602,"message":"fail: refused"},"handler_ok":false,"request_id":"r2","sequence":2})");
    // Sequences 3 to 33 push the receipts past their limit of 32: 2 to 33 remain, so 1 has expired
    // while 2 still answers.
    for (std::uint64_t s = 3; s <= 33; ++s) ASSERT_TRUE(execute(token, s).has_value());
    EXPECT_EQ(error_text(execute(token, 1, json(R"({"n":1})"))), "-32000 result_expired");
    EXPECT_EQ(error_text(execute(token, 2, json(R"({"fail":true})"), "receipt")).substr(0, 20), "ok {\"error\":{\"code\":");
    Value wrong = Value::object();
    wrong.set("token", token);
    // 34 is the next number due, so the refusals below concern the method: one is not a write, the
    // other is the control method itself.
    wrong.set("sequence", 34);
    wrong.set("request_id", "x");
    wrong.set("method", "game.read");
    EXPECT_EQ(error_text(control("execute", wrong)), "-32602 execute requires a registered gameplay/setup mutation");
    wrong.set("method", "bridge.control");
    EXPECT_EQ(error_text(control("execute", wrong)), "-32602 execute requires a registered gameplay/setup mutation");
    // The method is still an invalid one, so this message shows that the sequence is checked
    // first.
    wrong.set("sequence", 0);
    EXPECT_EQ(error_text(control("execute", wrong)), "-32602 sequence: positive integer required");
}

}  // namespace

}  // namespace game_devbridge_methods_test
