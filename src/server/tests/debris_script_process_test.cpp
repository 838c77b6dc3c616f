// A debris script through the real program, stepped tick by tick over the developer bridge: a
// planks raft loses its pillar on the flat-coast shore, drops into the sea and floats; a planks
// deck drops from high over the land and shatters when it strikes the ground, and a sand block
// dropped onto one of its resting fragments comes to rest on it; two runs of the script leave the
// same region files, byte for byte, and the same debris figures.
#include <array>
#include <chrono>
#include <cmath>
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

namespace server_debris_script_process_test {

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
    Value live;  // bridge.metrics at the end
    float low = 1000.0f, high = -1000.0f;  // the raft's height once it has settled into the water
    std::size_t deck_bodies = 0;            // the most bodies the falling deck was at once
    std::int32_t fragment_y = 0;            // the cell of the resting fragment the sand was dropped on
    std::int32_t sand_low = 1000;           // the lowest cell the sand held while the fragment lay there
    bool fragment_stayed = false;           // the fragment lay there after the sand was let go
    std::int32_t sand_end = 1000;           // the sand's cell once the fragment had landed too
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
    if (!stepped) {
        ADD_FAILURE() << "sim.step: " << stepped.error().message;
        return false;
    }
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
    // A 4 x 4 planks deck on a stone pillar 30 blocks over the land east of the shore: its pillar's
    // top taken, it drops, strikes the ground at over 20 m/s and breaks into fragments.
    EXPECT_TRUE(b.call("game.pin", json(R"({"min":[24,40,-16],"max":[64,100,16]})")).has_value());
    EXPECT_TRUE(edit(b, "game.fill", R"({"min":[40,64,0],"max":[40,93,0],"block":"stone"})"));
    EXPECT_TRUE(edit(b, "game.fill", R"({"min":[41,93,0],"max":[44,93,3],"block":"planks"})"));
    EXPECT_TRUE(step(b, 64));
    EXPECT_TRUE(edit(b, "game.set_block", R"({"pos":[40,93,0],"block":"air"})"));
    std::optional<Value> resting;
    for (int round = 0; round < 60 && !resting; ++round) {
        EXPECT_TRUE(step(b, 4));
        const auto near = b.call("game.debris_near", json(R"({"pos":[42,64,1],"radius":24})"));
        if (!near || near->as_array() == nullptr) continue;
        out.deck_bodies = std::max(out.deck_bodies, near->size());
        if (near->size() < 2) continue;
        for (const Value& body : *near->as_array())
            if (body.find("speed")->as_f64().value_or(1.0) < 0.05 && body.find("tilt_deg")->as_f64().value_or(90.0) < 5.0)
                resting = body;
    }
    // Sand let go four cells over a fragment lying flat on the ground falls onto it, not into it.
    if (resting) {
        const auto at = [&](const char* ptr) { return resting->at_pointer(ptr)->as_f64().value_or(0.0); };
        // The centre of the fragment's first cell: the frame's corner plus half a cell along each rotated axis.
        const double qx = at("/rot/0"), qy = at("/rot/1"), qz = at("/rot/2"), qw = at("/rot/3");
        const auto rotated = [&](double vx, double vy, double vz) {
            const double tx = 2 * (qy * vz - qz * vy), ty = 2 * (qz * vx - qx * vz), tz = 2 * (qx * vy - qy * vx);
            return std::array<double, 3>{vx + qw * tx + (qy * tz - qz * ty), vy + qw * ty + (qz * tx - qx * tz),
                                         vz + qw * tz + (qx * ty - qy * tx)};
        };
        const auto h = rotated(0.5, 0.5, 0.5);
        const auto cx = static_cast<std::int32_t>(std::floor(at("/pos/0") + h[0]));
        const auto cz = static_cast<std::int32_t>(std::floor(at("/pos/2") + h[2]));
        out.fragment_y = static_cast<std::int32_t>(std::floor(at("/pos/1") + h[1]));
        const std::string sand = "[" + std::to_string(cx) + "," + std::to_string(out.fragment_y + 4) + "," + std::to_string(cz) + "]";
        // Set on a stone that is then taken away: the sand loses its support and falls.
        const std::string under = "[" + std::to_string(cx) + "," + std::to_string(out.fragment_y + 3) + "," + std::to_string(cz) + "]";
        EXPECT_TRUE(edit(b, "game.set_block", R"({"pos":)" + under + R"(,"block":"stone"})"));
        EXPECT_TRUE(edit(b, "game.set_block", R"({"pos":)" + sand + R"(,"block":"sand"})"));
        EXPECT_TRUE(step(b, 1));
        EXPECT_TRUE(edit(b, "game.set_block", R"({"pos":)" + under + R"(,"block":"air"})"));
        const std::uint64_t id = resting->find("id")->as_u64().value_or(0);
        const auto sand_cell = [&] {
            for (std::int32_t y = out.fragment_y; y <= out.fragment_y + 4; ++y) {
                const auto block = b.call("game.get_block", json(R"({"pos":[)" + std::to_string(cx) + "," +
                                                                  std::to_string(y) + "," + std::to_string(cz) + "]}"));
                if (block && block->find("name")->as_string() != nullptr && *block->find("name")->as_string() == "sand")
                    return y;
            }
            return 1000;
        };
        for (int round = 0; round < 40; ++round) {
            EXPECT_TRUE(step(b, 4));
            const auto near = b.call("game.debris_near", json(R"({"pos":[42,64,1],"radius":24})"));
            bool there = false;
            if (near && near->as_array() != nullptr)
                for (const Value& body : *near->as_array()) {
                    const Value* bid = body.find("id");
                    there |= bid != nullptr && bid->as_u64() == id;
                }
            if (!there) break;
            out.fragment_stayed = true;
            out.sand_low = std::min(out.sand_low, sand_cell());
        }
        EXPECT_TRUE(step(b, 128));
        out.sand_end = sand_cell();
    }
    // On to the raft's and the fragments' landing as rubble, a second at a time until no body is
    // left near either site, and a second past it.
    const auto bodies_left = [&] {
        for (const char* near : {R"({"pos":[-31,62,0],"radius":60})", R"({"pos":[42,64,1],"radius":40})"}) {
            const auto found = b.call("game.debris_near", json(near));
            if (!found || found->size() != 0) return true;
        }
        return false;
    };
    for (int round = 0; round < 22 && bodies_left(); ++round) EXPECT_TRUE(step(b, 64));
    EXPECT_FALSE(bodies_left()) << "the bodies still live 22 s on";
    EXPECT_TRUE(step(b, 64));
    if (auto live = b.call("bridge.metrics")) out.live = std::move(*live);
    bridge.reset();
    const server_test::Outcome end = server_test::stop_cleanly(process);
    EXPECT_EQ(end.status, 0) << end.err;
    out.err = end.err;
    if (::testing::Test::HasFailure()) {
        std::ofstream(dir / "server-err.txt") << end.err;
    }
    out.report = server_test::read_report(dir / "metrics.json");
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "world" / voxel_core::REGION_FOLDER))
        if (e.is_regular_file()) out.regions[e.path().filename().string()] = bytes_of(e.path());
    return out;
}

TEST(DebrisScriptProcess, ARaftFallsIntoTheSeaFloatsAndTwoRunsLeaveTheSameFiles) {
    const auto base = server_test::fresh_dir("debris-script-" + std::to_string(::getpid()));
    // The two runs go side by side: each waits on its server's tick clock far more than it computes,
    // and a load that differs between them is what the byte-for-byte comparison should withstand.
    std::vector<ScriptRun> runs(2);
    std::thread second([&] { runs[1] = run_script(base / "second"); });
    runs[0] = run_script(base / "first");
    second.join();
    const ScriptRun& r = runs[0];
    EXPECT_GT(r.low, 58.5f) << r.err;
    EXPECT_LT(r.high, 64.5f);
    EXPECT_GT(r.high, 62.0f);
    const Value* debris = r.report.find("debris");
    ASSERT_NE(debris, nullptr) << r.err;
    EXPECT_EQ(*debris->find("spawned"), Value(std::uint64_t{2})) << base::json::to_json_text(*debris);
    // The deck broke into its four 2 x 2 quarters on the strike.
    EXPECT_GE(r.deck_bodies, 4u) << r.err;
    EXPECT_EQ(*debris->find("shattered"), Value(std::uint64_t{1})) << base::json::to_json_text(*debris);
    EXPECT_GE(r.report.at_pointer("/impact/shatters")->as_u64().value_or(0), 1u);
    EXPECT_NE(r.fragment_y, 0) << "no fragment came to rest lying flat";
    EXPECT_TRUE(r.fragment_stayed);
    EXPECT_GT(r.sand_low, r.fragment_y) << "the sand fell into the resting fragment's cell";
    EXPECT_EQ(r.sand_low, r.fragment_y + 1) << "the sand came to rest on the fragment";
    EXPECT_EQ(r.sand_end, r.fragment_y + 1) << "on the fragment's rubble once it landed";
    const Value* floating = r.report.at_pointer("/physics/float/floating_max");
    ASSERT_NE(floating, nullptr);
    EXPECT_GE(floating->as_u64().value_or(0), 1u);
    // The raft landed: its cells are rubble or lost, and every detached voxel is accounted for.
    EXPECT_EQ(*debris->find("live_end"), Value(std::uint64_t{0})) << base::json::to_json_text(*debris);
    EXPECT_GT(debris->find("rubble")->as_u64().value_or(0), 0u);
    EXPECT_EQ(*debris->find("voxel_balance"), Value(std::int64_t{0}));
    // The live counters report what moved, and what nothing here counts stays null.
    const auto live = [&](const char* ptr) {
        const Value* v = r.live.at_pointer(ptr);
        return v != nullptr ? *v : Value("absent");
    };
    EXPECT_EQ(live("/counters/debris_spawned"), Value(std::uint64_t{2})) << base::json::to_json_text(r.live);
    EXPECT_EQ(live("/counters/debris_shattered"), Value(std::uint64_t{1}));
    EXPECT_EQ(live("/counters/debris_quarantined"), Value(std::uint64_t{0}));
    EXPECT_EQ(live("/counters/boat_ticks"), Value(std::uint64_t{0})) << "no player rode a boat";
    EXPECT_EQ(live("/counters/pushed_ticks"), Value(std::uint64_t{0}));
    EXPECT_EQ(live("/counters/debris_spent"), Value(std::uint64_t{0})) << "no ball was fired";
    EXPECT_TRUE(live("/counters/debris_skipped").is_null());
    EXPECT_EQ(live("/activity/debris/awake_cap"), Value(std::uint64_t{1750}));
    EXPECT_GE(live("/activity/debris/awake_peak").as_u64().value_or(0), 4u);
    EXPECT_TRUE(live("/activity/fluid").is_object()) << "the sea is a fluid world";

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

}  // namespace server_debris_script_process_test
