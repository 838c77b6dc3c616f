// The agent bridge on real processes under Xvfb: the server with its developer bridge, a client
// with --agent-bridge, and a test client that speaks the bridge's line protocol. The script takes
// a lease, walks the player, places a stone the server confirms and reads a capture whose
// manifest matches its files; the machine's capture queue is played by its stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "game/devbridge/identity.hpp"
#include "game/devbridge/params.hpp"
#include "game/testing/bridge_client.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using base::json::Value;
namespace fs = std::filesystem;

Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The whole reply object of one request on a fresh connection to the endpoint.
Value request(const fs::path& endpoint, std::string_view method, const Value& params) {
    auto info = game::testing::read_endpoint(endpoint);
    if (!info) return {};
    auto client = game::testing::BridgeClient::connect(info->addr, info->token);
    if (!client) return {};
    auto reply = client->request(method, params);
    return reply ? *reply : Value();
}

std::string error_message(const Value& reply) {
    const Value* e = reply.find("error");
    const Value* m = e ? e->find("message") : nullptr;
    return m && m->as_string() ? *m->as_string() : std::string();
}

// The capture queue's stand-in program, for as long as the object lives.
class StandIn {
public:
    StandIn(const fs::path& state, const std::string& key, const std::string& run_id, int target_pid, int hold,
            double hb_age) {
        platform::SpawnOptions o;
        o.stdin_mode = platform::Stdio::Pipe;
        o.stdout_mode = platform::Stdio::Pipe;
        o.stderr_mode = platform::Stdio::Inherit;
        const std::vector<std::string> args{"--state", state.string(), "--key", key, "--run-id", run_id,
                                            "--target-pid", std::to_string(target_pid), "--hold", std::to_string(hold),
                                            "--hb-age", fmt::format("{}", hb_age)};
        auto child = platform::ChildProcess::spawn(TZN_PCQ_STAND_IN_BIN, args, o);
        if (!child) {
            ADD_FAILURE() << "cannot start the stand-in: " << child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
        // "ready" comes once the ticket is written and the slots are held.
        std::string got;
        const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            auto readable = platform::wait_readable(child_->stdout_fd(), 1000ms);
            if (!readable || !*readable) continue;
            std::uint8_t buffer[64];
            auto n = platform::read_some(child_->stdout_fd(), buffer);
            if (!n || *n == 0) break;
            got.append(reinterpret_cast<const char*>(buffer), *n);
        }
        ready_ = got.starts_with("ready\n");
    }
    ~StandIn() {
        if (!child_) return;
        child_->close_stdin();
        (void)child_->wait();
    }
    bool ready() const { return ready_; }

private:
    std::optional<platform::ChildProcess> child_;
    bool ready_ = false;
};

struct AgentBridgeX11 : ::testing::Test {
    const std::string tag = std::to_string(::getpid());
    const std::string server_name = "agent-x11-server-" + tag;
    const std::string client_name = "agent-x11-" + tag;
    const fs::path server_endpoint = fs::current_path() / "target" / "devtool" / server_name;
    const fs::path endpoint = fs::current_path() / "target" / "devtool" / client_name;
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "agent-x11");
    std::optional<session_test::SessionServer> server;
    std::optional<game::net::SocketAddr> addr;

    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        fs::remove_all(dir);
        fs::create_directories(dir);
        x11_test::write_light_settings(dir / "settings.json");
        x11_test::skip_leak_check_in_children();
        server.emplace(server_name, std::vector<std::string>{"--time-of-day", "0.5", "--devtools", "--devtools-name", server_name});
        addr = server->address();
        ASSERT_TRUE(addr) << server->err();
    }
    void TearDown() override {
        ::unsetenv("TZN_PCQ_DIR");
        ::unsetenv("TMPDIR");
        fs::remove_all(endpoint);
        fs::remove_all(server_endpoint);
    }

    // A frame of the sanitized client under llvmpipe can outlast the bridge's 5 s reply wait: such
    // a call is asked again (reads are safe to repeat, a leased execute answers from its receipt).
    Value call(std::string_view method, const std::string& params) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        Value reply = request(endpoint, method, json(params));
        while (error_message(reply).starts_with("outcome_unknown") && std::chrono::steady_clock::now() < end) {
            reply = request(endpoint, method, json(params));
        }
        return reply;
    }
    Value result(std::string_view method, const std::string& params) {
        Value r = call(method, params);
        const Value* v = r.find("result");
        EXPECT_NE(v, nullptr) << method << " " << params << ": " << game::devbridge::compact_json(r);
        return v ? *v : Value();
    }
    bool until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }
    // The server's own view of the one player.
    std::optional<std::array<double, 3>> server_position() {
        const Value players = x11_test::bridge_call(server_endpoint, "game.players", "{}");
        const auto* list = players.as_array();
        if (!list || list->empty()) return std::nullopt;
        const Value* pos = (*list)[0].find("pos");
        if (!pos || pos->size() != 3) return std::nullopt;
        const auto& a = *pos->as_array();
        return std::array<double, 3>{*a[0].as_f64(), *a[1].as_f64(), *a[2].as_f64()};
    }

    // The run this agent works in: every control step quotes it.
    std::string expect;

    // bridge.control: a reserved then active lease; its token.
    std::string take_lease(const std::string& run_id) {
        expect = fmt::format(R"({{"api_version":1,"run_id":"{}","world_generation":1}})", run_id);
        // A reservation lapses 5 s after it is made unless activated, and a loaded client can
        // read the activation later than that: a lapsed one is reserved again.
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        for (;;) {
            const Value reserved = result("bridge.control", fmt::format(
                R"({{"op":"reserve","owner":"agent","expect":{},"peer":{{"pairing_id":"{}","run_id":"agent-run"}}}})", expect, run_id));
            const Value* token = reserved.find("token");
            if (!token || !token->as_string()) return {};
            const Value active = call("bridge.control", fmt::format(R"({{"op":"activate","expect":{},"token":"{}","ttl_ms":30000}})",
                                                                    expect, *token->as_string()));
            if (active.find("result")) return *token->as_string();
            if (!x11_test::reservation_lapsed(active) || std::chrono::steady_clock::now() >= give_up) {
                ADD_FAILURE() << "the control lease's activation: " << game::devbridge::compact_json(active);
                return {};
            }
        }
    }
    Value execute(const std::string& token, std::uint64_t sequence, std::string_view method, const std::string& params) {
        return result("bridge.control",
                      fmt::format(R"({{"op":"execute","expect":{},"token":"{}","sequence":{},"request_id":"r{}","method":"{}","params":{},"expires_unix_ms":{}}})",
                                  expect, token, sequence, sequence, method, params, game::devbridge::unix_ms_now() + 20000));
    }
};

TEST_F(AgentBridgeX11, AScriptDrivesAndWatchesARealClient) {
    // The queue's files are the test's own: state in its folder, the lock file in its temporary folder.
    const fs::path pcq = dir / "pcq";
    fs::create_directories(dir / "tmp");
    ::setenv("TZN_PCQ_DIR", pcq.c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    std::ofstream(dir / "tmp" / "terravell-zint-machine.lock").put('\0');
    game_test::ClientRun alice({"--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
                                "--resolution", "481x270", "--disable", "shadows,lod", "--agent-bridge", client_name});
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(until([&] { return fs::exists(endpoint / "endpoint.json"); })) << alice.err();
    ASSERT_TRUE(alice.wait_for("loading complete:", 300s)) << alice.err();

    // The endpoint file, private, paired with itself, one generation in.
    auto info = game::testing::read_endpoint(endpoint);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(mode_of(endpoint), 0700u);
    EXPECT_EQ(mode_of(endpoint / "endpoint.json"), 0600u);
    const std::string token = info->token;
    ASSERT_TRUE(until([&] {
        auto again = game::testing::read_endpoint(endpoint);
        return again && *again->record.find("bridge")->find("world_generation") == Value(1);
    })) << "world_generation 1 once connected";
    info = game::testing::read_endpoint(endpoint);
    const Value& bridge = *info->record.find("bridge");
    const std::string run_id = *bridge.find("run_id")->as_string();
    EXPECT_EQ(*bridge.find("pairing_id"), *bridge.find("run_id"));
    {
        std::ifstream in(endpoint / "endpoint.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_LT(text.find("\"addr\""), text.find("\"token\"")) << text;
    }

    // A wrong token is cut off without a word.
    auto wrong = game::testing::BridgeClient::connect(info->addr, std::string(32, '0'));
    ASSERT_TRUE(wrong.has_value());
    EXPECT_TRUE(wrong->closed_silently());

    ASSERT_EQ(result("methods", "{}").size(), 21u) << alice.err();
    const Value status = result("status", "{}");
    ASSERT_NE(status.find("run_id"), nullptr) << alice.err();
    EXPECT_EQ(*status.find("run_id")->as_string(), run_id);
    ASSERT_TRUE(until([&] { return *result("status", "{}").find("observation")->find("screen") == Value("Playing"); }));
    EXPECT_EQ(error_message(call("player.input", R"({"ticks":1})")), "control_required: use bridge.control execute");

    // Leased input walks the player; the server saw it.
    std::string lease = take_lease(run_id);
    ASSERT_FALSE(lease.empty()) << alice.err();
    EXPECT_EQ(*result("status", "{}").find("managed_control")->as_bool(), true);
    const auto before = server_position();
    ASSERT_TRUE(before);
    const auto moved = [&] {
        const auto now = server_position();
        return now && std::hypot((*now)[0] - (*before)[0], (*now)[2] - (*before)[2]) > 1.0;
    };
    // The walk of 64 steps (a second of the client's clock) is emitted over several frames and
    // acknowledged a frame or two after its last; the method waits at most 10 s for both. On a
    // loaded machine the sanitized client can draw a frame every second or two, and its clock takes
    // at most 125 ms (8 steps) a frame, so a walk can still end "outcome_unknown"/"ack_timeout"
    // (its inputs may apply late); the player then walks again until the server acknowledged a
    // walk and moved the player over a metre.
    std::uint64_t sequence = 1;
    std::optional<Value> acknowledged;
    std::string walks;
    for (int n = 0; n < 8 && !(acknowledged && moved()); ++n) {
        // Each walk renews the lease (30 s); one that lapsed comes back new, its sequence from 1.
        if (n > 0) {
            std::string again = take_lease(run_id);
            ASSERT_FALSE(again.empty()) << walks << alice.err();
            if (again != lease) {
                lease = std::move(again);
                sequence = 1;
            }
        }
        const Value walk = execute(lease, sequence++, "player.input", R"({"ticks":64,"forward":1,"timeout_ms":10000})");
        ASSERT_EQ(*walk.find("handler_ok")->as_bool(), true) << game::devbridge::compact_json(walk);
        const std::uint64_t walk_id = *walk.find("result")->find("operation_id")->as_u64();
        Value walked;
        ASSERT_TRUE(until([&] {
            walked = result("operation.status", fmt::format(R"({{"operation_id":{},"run_id":"{}"}})", walk_id, run_id));
            return walked.find("state") && *walked.find("state") != Value("running");
        })) << alice.err();
        walks += game::devbridge::compact_json(walked) + "\n";
        const Value* state = walked.find("state");
        const Value* reason = walked.find("result") ? walked.find("result")->find("reason") : nullptr;
        if (*state == Value("succeeded")) {
            acknowledged = walked;
            continue;
        }
        // Anything but a late acknowledgement (a lapsed lease, nothing emitted) is a fault.
        ASSERT_TRUE(*state == Value("outcome_unknown") && reason && *reason == Value("ack_timeout")) << walks;
    }
    ASSERT_TRUE(acknowledged) << "no walk acknowledged by the server:\n" << walks;
    const Value& ack = *acknowledged->find("result");
    EXPECT_EQ(*ack.find("reason")->as_string(), "server_acknowledged_input");
    EXPECT_EQ(*ack.find("emitted")->as_u64(), 64u);
    // The held sample went out in consecutive fixed steps.
    EXPECT_EQ(*ack.find("last_sequence")->as_u64() - *ack.find("first_sequence")->as_u64(), 63u) << walks;
    EXPECT_TRUE(until(moved)) << "the authoritative position moved\n" << walks;

    // A stone placed through the normal edit path reaches the server: on the ground beside the
    // player, in the lowest air cell above a solid one of that column, so that it stands.
    const Value feet = *result("status", "{}").find("observation")->find("predicted")->find("position");
    const int x = int(std::floor(*(*feet.as_array())[0].as_f64())) + 2;
    const int fy = int(std::floor(*(*feet.as_array())[1].as_f64()));
    const int z = int(std::floor(*(*feet.as_array())[2].as_f64())) + 2;
    const Value column = result("world.region", fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}]}})", x, fy - 6, z, x, fy + 6, z));
    std::optional<int> y;
    const auto* rows = column.find("blocks") ? column.find("blocks")->as_array() : nullptr;
    ASSERT_TRUE(rows && rows->size() == 13) << game::devbridge::compact_json(column);
    for (std::size_t i = 1; i < rows->size() && !y; ++i) {
        if (*(*rows)[i].find("id") == Value(0) && *(*rows)[i - 1].find("solid") == Value(true)) y = fy - 6 + int(i);
    }
    ASSERT_TRUE(y) << "no ground beside the player: " << game::devbridge::compact_json(column);
    // The walk may have outlasted the first lease: a new one, its sequence from 1.
    const std::string edit_lease = take_lease(run_id);
    ASSERT_FALSE(edit_lease.empty()) << alice.err();
    const Value edit = execute(edit_lease, edit_lease == lease ? sequence : 1, "player.edit", fmt::format(R"({{"pos":[{},{},{}],"block":1}})", x, *y, z));
    EXPECT_EQ(*edit.find("handler_ok")->as_bool(), true) << game::devbridge::compact_json(edit);
    EXPECT_TRUE(until([&] {
        const Value b = x11_test::bridge_call(server_endpoint, "game.get_block", fmt::format(R"({{"pos":[{},{},{}]}})", x, *y, z));
        return b.find("name") && *b.find("name") == Value("stone");
    })) << "the stone on the server\n" << alice.err();

    const std::string key = "ticket-" + tag;
    {
        StandIn queue(pcq / "state.json", key, run_id, alice.pid(), 0, 0.0);
        ASSERT_TRUE(queue.ready());
        const Value started = result("view.capture", fmt::format(R"({{"admission":"{}"}})", key));
        ASSERT_TRUE(started.find("operation_id")) << game::devbridge::compact_json(call("view.capture", "{}"));
        const std::uint64_t id = *started.find("operation_id")->as_u64();
        Value done;
        ASSERT_TRUE(until([&] {
            done = result("operation.status", fmt::format(R"({{"operation_id":{},"run_id":"{}"}})", id, run_id));
            return done.find("state") && *done.find("state") != Value("running");
        })) << alice.err();
        ASSERT_EQ(*done.find("state")->as_string(), "succeeded") << game::devbridge::compact_json(done);
        const Value& manifest = *done.find("result");
        for (const Value& f : *manifest.find("files")->as_array()) {
            std::ifstream in(*f.find("path")->as_string(), std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(bytes.size(), *f.find("bytes")->as_u64());
            EXPECT_EQ(*f.find("fnv1a64")->as_string(), fmt::format("{:016x}", base::fnv1a64(bytes)));
        }
        const auto& files = *manifest.find("files")->as_array();
        EXPECT_EQ(game::devbridge::compact_json(*files[0].find("px")), "[481,270]");
        EXPECT_EQ(game::devbridge::compact_json(*files[1].find("px")), "[481,270]");
        // full.png shows the window: not one flat colour.
        auto full = renderer::image::load_png(*files[0].find("path")->as_string());
        ASSERT_TRUE(full.has_value());
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < full->pixels.size(); i += 4 * 97) {
            colours.insert(full->pixels[i] | full->pixels[i + 1] << 8 | full->pixels[i + 2] << 16);
        }
        EXPECT_GT(colours.size(), 8u);
        EXPECT_EQ(mode_of(endpoint / "captures"), 0700u);
    }
    {
        // Every slot held elsewhere; then a stale heartbeat.
        StandIn full(pcq / "state.json", key, run_id, alice.pid(), 16, 0.0);
        ASSERT_TRUE(full.ready());
        EXPECT_EQ(error_message(call("view.capture", fmt::format(R"({{"admission":"{}"}})", key))), "queue_capture_slots_full");
    }
    {
        StandIn stale(pcq / "state.json", key, run_id, alice.pid(), 0, 6.0);
        ASSERT_TRUE(stale.ready());
        EXPECT_EQ(error_message(call("view.capture", fmt::format(R"({{"admission":"{}"}})", key))),
                  "queue_admission_invalid: capture never started");
    }

    // The server goes: the client leaves the connected state.
    server->stop();
    ASSERT_TRUE(until([&] {
        auto again = game::testing::read_endpoint(endpoint);
        return again && *again->record.find("bridge")->find("world_generation") == Value(2);
    })) << alice.err();
    EXPECT_EQ(*result("status", "{}").find("managed_control")->as_bool(), false);
    alice.signal(SIGTERM);
    alice.wait(60s);
    EXPECT_EQ(alice.out().find(token), std::string::npos) << "the token in the client's output";
    EXPECT_EQ(alice.err().find(token), std::string::npos) << "the token in the client's log";
}

TEST_F(AgentBridgeX11, AnInvalidNameEndsTheClient) {
    game_test::ClientRun bad({"--connect", addr->to_string(), "--name", "alice", "--agent-bridge", ".hidden"});
    if (!bad.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    EXPECT_EQ(bad.wait(120s), 1) << bad.err();
    EXPECT_NE(bad.err().find("cannot start agent bridge: devtools name \".hidden\": use letters, digits, '-', '_' and '.'"),
              std::string::npos)
        << bad.err();
    EXPECT_FALSE(fs::exists(fs::current_path() / "target" / "devtool" / ".hidden"));
}

}  // namespace
