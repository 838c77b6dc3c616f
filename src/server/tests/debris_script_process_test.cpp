// A debris script through the real program, stepped tick by tick over the developer bridge: a
// planks raft loses its pillar on the flat-coast shore, drops into the sea and floats; two runs
// of the script leave the same region files, byte for byte, and the same debris figures.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "game/devbridge/params.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/region.hpp"

namespace {

using namespace std::chrono_literals;
using base::json::Value;

Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

struct ScriptRun {
    std::map<std::string, std::string> regions;  // file name -> bytes
    Value report;
    float low = 1000.0f, high = -1000.0f;  // the raft's height once it has settled into the water
    std::string err;
};

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls the bridge's `method` until `done` holds on its answer; false on a failed call or after
// `limit` (generous: the sanitizer build on a loaded machine steps slowly).
bool poll(game::testing::BridgeClient& bridge, std::string_view method, const std::function<bool(const Value&)>& done,
          std::chrono::seconds limit = 300s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        const auto answer = bridge.call(method);
        if (!answer) return false;
        if (done(*answer)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Runs the simulation exactly `ticks` ticks further and waits for them.
bool step(game::testing::BridgeClient& bridge, std::uint64_t ticks) {
    Value params = Value::object();
    params.set("ticks", ticks);
    const auto stepped = bridge.call("sim.step", params);
    if (!stepped) return false;
    const std::uint64_t target = stepped->find("target_tick")->as_u64().value_or(0);
    return poll(bridge, "sim.status", [&](const Value& s) { return s.find("sim_tick")->as_u64().value_or(0) >= target; });
}

// Queues the edit and waits for the server tick that writes it (the simulation stays paused).
bool edit(game::testing::BridgeClient& bridge, std::string_view method, std::string_view params) {
    const auto queued = bridge.call(method, json(params));
    if (!queued) return false;
    const std::uint64_t apply = queued->find("apply_tick")->as_u64().value_or(0);
    return poll(bridge, "status", [&](const Value& s) { return s.find("tick")->as_u64().value_or(0) > apply; });
}

ScriptRun run_script(const std::filesystem::path& dir) {
    ScriptRun out;
    std::filesystem::create_directories(dir);
    const std::vector<std::string> args = {"--world",       (dir / "world").string(), "--bind", "127.0.0.1:0",
                                           "--worldgen",    "flat-coast",             "--status", "off",
                                           "--stop-on-eof", "--devtools",             "--devtools-name", "t",
                                           "--metrics-out", (dir / "metrics.json").string()};
    platform::SpawnOptions o;
    o.working_dir = dir;
    std::optional<server_test::ServerProcess> process;
    process.emplace(args, server_test::SERVER_PATH, o);
    EXPECT_TRUE(process->wait_for_stdout_lines(2, 60s)) << process->err();
    auto info = game::testing::read_endpoint(dir / "target" / "devtool" / "t");
    EXPECT_TRUE(info.has_value());
    if (!info) return out;
    auto connected = game::testing::BridgeClient::connect(info->addr, info->token);
    EXPECT_TRUE(connected.has_value());
    if (!connected) return out;
    std::optional<game::testing::BridgeClient> bridge(std::move(*connected));
    game::testing::BridgeClient& b = *bridge;
    EXPECT_TRUE(b.call("sim.pause").has_value());
    // The shore west of x 0 holds the sea up to y 62: a stone pillar from the bottom of the world
    // carries a 3 x 2 planks raft at y 66. The pillar stands in the next chunk column west, since
    // an edited chunk's generated water reads dry.
    EXPECT_TRUE(b.call("game.pin", json(R"({"min":[-40,0,-8],"max":[-8,95,8]})")).has_value());
    EXPECT_TRUE(edit(b, "game.fill", R"({"min":[-33,0,0],"max":[-33,66,0],"block":"stone"})"));
    EXPECT_TRUE(edit(b, "game.fill", R"({"min":[-32,66,0],"max":[-30,66,1],"block":"planks"})"));
    EXPECT_TRUE(step(b, 64));
    // Its top taken, the pillar no longer holds the raft: it drops as one body into the sea.
    EXPECT_TRUE(edit(b, "game.set_block", R"({"pos":[-33,66,0],"block":"air"})"));
    // Once in the water it rides at the surface (y 63), bobbing, and never sinks to the floor.
    for (int round = 0; round < 12; ++round) {
        EXPECT_TRUE(step(b, 32));
        const auto near = b.call("game.debris_near", json(R"({"pos":[-31,62,0],"radius":40})"));
        if (!near || near->size() != 1) continue;
        const Value& body = near->as_array()->front();
        if (body.find("age_ticks")->as_u64().value_or(0) < 160) continue;
        const float y = static_cast<float>(body.at_pointer("/pos/1")->as_f64().value_or(0.0));
        out.low = std::min(out.low, y);
        out.high = std::max(out.high, y);
    }
    // On to the raft's landing as rubble and past it.
    EXPECT_TRUE(step(b, 1400));
    bridge.reset();
    const server_test::Outcome end = server_test::stop_cleanly(process);
    EXPECT_EQ(end.status, 0) << end.err;
    out.err = end.err;
    out.report = server_test::read_report(dir / "metrics.json");
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "world" / voxel_core::REGION_FOLDER))
        if (e.is_regular_file()) out.regions[e.path().filename().string()] = bytes_of(e.path());
    return out;
}

TEST(DebrisScriptProcess, ARaftFallsIntoTheSeaFloatsAndTwoRunsLeaveTheSameFiles) {
    const auto base = server_test::fresh_dir("debris-script-" + std::to_string(::getpid()));
    std::vector<ScriptRun> runs;
    for (const char* name : {"first", "second"}) runs.push_back(run_script(base / name));
    const ScriptRun& r = runs[0];
    EXPECT_GT(r.low, 58.5f) << r.err;
    EXPECT_LT(r.high, 64.5f);
    EXPECT_GT(r.high, 62.0f);
    const Value* debris = r.report.find("debris");
    ASSERT_NE(debris, nullptr) << r.err;
    EXPECT_EQ(*debris->find("spawned"), Value(std::uint64_t{1})) << base::json::to_json_text(*debris);
    const Value* floating = r.report.at_pointer("/physics/float/floating_max");
    ASSERT_NE(floating, nullptr);
    EXPECT_GE(floating->as_u64().value_or(0), 1u);
    // The raft landed: its cells are rubble or lost, and every detached voxel is accounted for.
    EXPECT_EQ(*debris->find("live_end"), Value(std::uint64_t{0})) << base::json::to_json_text(*debris);
    EXPECT_GT(debris->find("rubble")->as_u64().value_or(0), 0u);
    EXPECT_EQ(*debris->find("voxel_balance"), Value(std::int64_t{0}));

    ASSERT_FALSE(r.regions.empty());
    EXPECT_EQ(runs[0].regions.size(), runs[1].regions.size());
    for (const auto& [name, bytes] : runs[0].regions) {
        const auto other = runs[1].regions.find(name);
        ASSERT_NE(other, runs[1].regions.end()) << name;
        EXPECT_TRUE(bytes == other->second) << name << " differs between the runs";
    }
    for (const char* key : {"debris", "structural", "loose", "rubble", "colliders", "impact", "physics"}) {
        const Value* a = runs[0].report.find(key);
        const Value* c = runs[1].report.find(key);
        ASSERT_NE(a, nullptr) << key;
        ASSERT_NE(c, nullptr) << key;
        Value x = *a, y = *c;
        // Which colliders the main thread built itself, the pool being late, depends on the load.
        if (std::string_view(key) == "colliders") {
            x.set("sync_builds", Value(std::uint64_t{0}));
            y.set("sync_builds", Value(std::uint64_t{0}));
        }
        EXPECT_EQ(x, y) << key << ": " << base::json::to_json_text(*a) << " against " << base::json::to_json_text(*c);
    }
}

}  // namespace
