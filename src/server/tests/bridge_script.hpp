#pragma once
// A script through the real program over the developer bridge: the server started paused-ready
// on a world folder, exact steps of the simulation, and dev edits waited for.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/chunk.hpp"

namespace bridge_script {

using namespace std::chrono_literals;
using base::json::Value;
using game::testing::BridgeClient;

inline Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// Polls the bridge's `method` until `done` holds on its answer; false on a failed call or after
// `limit` (generous: the sanitizer build on a loaded machine steps slowly).
inline bool poll(game::testing::BridgeClient& bridge, std::string_view method,
                 const std::function<bool(const Value&)>& done, std::chrono::seconds limit = 300s,
                 const Value& params = {}) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        const auto answer = bridge.call(method, params);
        if (!answer) return false;
        if (done(*answer)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The answer of `method`, read from its dump file when the bridge wrote it there (large answers).
inline std::optional<Value> call_whole(game::testing::BridgeClient& bridge, std::string_view method,
                                       const Value& params = {}) {
    const auto answer = bridge.call(method, params);
    if (!answer) return std::nullopt;
    const Value* dump = answer->find("dump");
    if (dump == nullptr || dump->as_string() == nullptr || !answer->find("bytes")) return *answer;
    std::ifstream in(*dump->as_string(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    base::json::Limits limits;
    limits.max_bytes = std::size_t{64} << 20;
    auto doc = base::json::parse(text, limits);
    if (!doc) return std::nullopt;
    return *doc;
}

inline std::uint64_t sim_tick(game::testing::BridgeClient& bridge) {
    const auto s = bridge.call("sim.status");
    return s ? s->find("sim_tick")->as_u64().value_or(0) : 0;
}

// Runs the simulation exactly `ticks` ticks further and waits for them.
inline bool step(game::testing::BridgeClient& bridge, std::uint64_t ticks) {
    Value params = Value::object();
    params.set("ticks", ticks);
    const auto stepped = bridge.call("sim.step", params);
    if (!stepped) return false;
    const std::uint64_t target = stepped->find("target_tick")->as_u64().value_or(0);
    return poll(bridge, "sim.status", [&](const Value& s) { return s.find("sim_tick")->as_u64().value_or(0) >= target; });
}

// Waits for `ticks` more server ticks (they run while the simulation is paused).
inline bool server_ticks(game::testing::BridgeClient& bridge, std::uint64_t ticks) {
    const auto s = bridge.call("status");
    if (!s) return false;
    const std::uint64_t until = s->find("tick")->as_u64().value_or(0) + ticks;
    return poll(bridge, "status", [&](const Value& v) { return v.find("tick")->as_u64().value_or(0) > until; });
}

// Queues the edit and waits for the server tick that writes it (the simulation stays paused).
inline bool edit(game::testing::BridgeClient& bridge, std::string_view method, std::string_view params) {
    const auto queued = bridge.call(method, json(params));
    if (!queued) return false;
    const std::uint64_t apply = queued->find("apply_tick")->as_u64().value_or(0);
    return poll(bridge, "status", [&](const Value& s) { return s.find("tick")->as_u64().value_or(0) > apply; });
}

inline std::string block_name(game::testing::BridgeClient& bridge, voxel_core::BlockPos p) {
    Value params = Value::object();
    Value pos = Value::array();
    for (const std::int32_t c : {p.x, p.y, p.z}) pos.push_back(Value(std::int64_t{c}));
    params.set("pos", std::move(pos));
    const auto answer = bridge.call("game.get_block", params);
    const Value* name = answer ? answer->find("name") : nullptr;
    return name != nullptr && name->as_string() != nullptr ? *name->as_string() : std::string();
}

// The server on `dir`/world with the bridge named "t", its simulation paused from its first
// ticks: the stdin pause is written before the server reads its input.
struct ScriptServer {
    std::optional<server_test::ServerProcess> process;
    std::optional<game::testing::BridgeClient> bridge;
    std::filesystem::path dir;

    ScriptServer(const std::filesystem::path& folder, const std::vector<std::string>& extra) : dir(folder) {
        std::filesystem::create_directories(dir);
        std::vector<std::string> args = {"--world",       (dir / "world").string(), "--bind", "127.0.0.1:0",
                                         "--status",      "off",                    "--stop-on-eof",
                                         "--devtools",    "--devtools-name",        "t",
                                         "--metrics-out", (dir / "metrics.json").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        platform::SpawnOptions o;
        o.working_dir = dir;
        process.emplace(args, server_test::SERVER_PATH, o);
        process->write("pause\n");
        EXPECT_TRUE(process->wait_for_stdout_lines(2, 60s)) << process->err();
        auto info = game::testing::read_endpoint(dir / "target" / "devtool" / "t");
        EXPECT_TRUE(info.has_value());
        if (!info) return;
        auto connected = game::testing::BridgeClient::connect(info->addr, info->token);
        EXPECT_TRUE(connected.has_value());
        if (!connected) return;
        bridge.emplace(std::move(*connected));
        EXPECT_TRUE(bridge->call("sim.pause").has_value());
    }

    game::testing::BridgeClient& b() { return *bridge; }
    bool up() const { return bridge.has_value(); }

    // Closes the bridge and stops the server through its input; the outcome of the run.
    server_test::Outcome stop() {
        bridge.reset();
        return server_test::stop_cleanly(process);
    }
};

}  // namespace bridge_script
