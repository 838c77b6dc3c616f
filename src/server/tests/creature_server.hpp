#pragma once
// One run of the real program on a world folder for the creature process tests: seed 7, the
// developer bridge named "c", and a player client near the spawn that also reads the creatures
// it was sent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/edit_client.hpp"
#include "server/tests/server_process.hpp"

namespace server_test {

inline base::json::Value creature_json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : base::json::Value();
}

class CreatureClient : public EditClient {
public:
    using EditClient::EditClient;
    engine::World& world() { return client_.world(); }
    void leave() { client_.request_exit(); }
};

struct CreatureServer {
    std::filesystem::path dir;
    std::optional<ServerProcess> process;
    std::optional<game::testing::BridgeClient> bridge;
    CreatureClient client;

    CreatureServer(const std::filesystem::path& folder, const std::vector<std::string>& extra,
                   const std::string& player = "watcher")
        : dir(folder), client(player, 6) {
        std::vector<std::string> args = {"--world", (dir / "world").string(), "--bind", "127.0.0.1:0", "--status", "off",
                                         "--stop-on-eof", "--devtools", "--devtools-name", "c", "--seed", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        platform::SpawnOptions o;
        o.working_dir = dir;
        process.emplace(args, SERVER_PATH, o);
    }

    bool start() {
        const auto addr = listen_address(*process, std::chrono::seconds(60));
        return addr && client.connect(*addr, 11);
    }

    // The bridge closes a connection that stays silent for 5 s, so every call connects anew.
    bool reconnect() {
        bridge.reset();
        auto c = game::testing::connect_endpoint(dir / "target" / "devtool" / "c");
        if (!c) return false;
        bridge.emplace(std::move(*c));
        return true;
    }

    base::json::Value call(std::string_view method, std::string_view params = "{}") {
        if (!reconnect()) {
            ADD_FAILURE() << "no bridge";
            return base::json::Value();
        }
        auto r = bridge->call(method, creature_json(params));
        EXPECT_TRUE(r.has_value()) << method << " " << params << ": " << (r ? "" : r.error().message);
        return r ? *r : base::json::Value();
    }

    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return run_clients(*process, {&client}, done, limit);
    }

    // The server's simulation tick, from the bridge's status.
    std::uint64_t sim_tick() {
        const base::json::Value status = call("status");
        const base::json::Value* tick = status.find("sim_tick");
        return tick != nullptr && tick->as_u64() ? *tick->as_u64() : 0;
    }

    // Runs the client until the server has simulated `ticks` more ticks, asking every 50 ms.
    bool until_ticks(std::uint64_t ticks, std::chrono::milliseconds limit = test_waits::LIMIT) {
        const std::uint64_t from = sim_tick();
        auto ask_at = std::chrono::steady_clock::now();
        bool done = false;
        return until([&] {
            if (!done && std::chrono::steady_clock::now() >= ask_at) {
                done = sim_tick() >= from + ticks;
                ask_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            }
            return done;
        }, limit);
    }
};

}  // namespace server_test
