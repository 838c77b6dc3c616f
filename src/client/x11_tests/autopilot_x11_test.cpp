// Play scripts in the real programs: a flat world's server with its developer bridge, and three
// clients under the display server driven by walk, fly and tnt for a minute each. Where their
// players went is read from the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;

struct Seen {
    std::array<double, 3> first{};
    double out = 0.0;  // the farthest horizontal distance from where it was first seen
    double up = 0.0;   // the highest rise over it
};

// The server's player rows: id -> position.
std::map<std::uint64_t, std::array<double, 3>> players(const std::filesystem::path& endpoint) {
    std::map<std::uint64_t, std::array<double, 3>> out;
    const base::json::Value rows = x11_test::bridge_call(endpoint, "game.players", "{}");
    const auto* list = rows.as_array();
    if (!list) return out;
    for (const auto& row : *list) {
        const auto* id = row.find("player_id");
        const auto* pos = row.find("pos");
        const auto* xyz = pos ? pos->as_array() : nullptr;
        if (!id || !id->as_u64() || !xyz || xyz->size() != 3) continue;
        std::array<double, 3> p{};
        for (std::size_t i = 0; i < 3; ++i) p[i] = (*xyz)[i].as_f64().value_or(0.0);
        out[*id->as_u64()] = p;
    }
    return out;
}

// The value after "key=" on the "client stats:" line, up to the next space.
std::optional<std::string> stat_of(const std::string& log, const std::string& key) {
    const std::size_t line = log.find("client stats:");
    if (line == std::string::npos) return std::nullopt;
    const std::size_t at = log.find(" " + key + "=", line);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + key.size() + 2;
    return log.substr(from, log.find_first_of(" \n", from) - from);
}

TEST(AutopilotX11, WalkFlyAndTntDriveTheirPlayersOnAFlatWorld) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    const std::string name = "autopilot-x11-" + std::to_string(::getpid());
    const std::filesystem::path endpoint = std::filesystem::current_path() / "target" / "devtool" / name;
    const std::filesystem::path dir = std::filesystem::path(TZN_TEST_SCRATCH) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    x11_test::write_light_settings(dir / "settings.json");
    x11_test::skip_leak_check_in_children();
    session_test::SessionServer server(name, {"--devtools", "--devtools-name", name});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    const auto until_endpoint = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!std::filesystem::exists(endpoint / "endpoint.json") && std::chrono::steady_clock::now() < until_endpoint) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(endpoint / "endpoint.json")) << "awaited the bridge's endpoint file\n" << server.err();

    // One client at a time joins, so that each new player row is the script's.
    const std::vector<std::string> scripts{"walk", "fly", "tnt"};
    std::vector<std::unique_ptr<game_test::ClientRun>> runs;
    std::map<std::string, std::uint64_t> id_of;
    std::map<std::uint64_t, Seen> seen;  // from where each player first stood
    for (const std::string& script : scripts) {
        const auto before = players(endpoint);
        // The scripts' pace is the client's frame rate on a loaded machine: what they do not
        // look at is not drawn, and tnt, whose 48 placed blocks come before its ignite, has
        // longer (a loaded sanitizer client laid 30 in a minute).
        runs.push_back(std::make_unique<game_test::ClientRun>(std::vector<std::string>{
            "--connect", addr->to_string(), "--name", script, "--settings", (dir / "settings.json").string(),
            "--resolution", "320x180", "--disable", "shadows,lod,clouds,foliage", "--autopilot", script, "--seed", "42", "--exit-after",
            script == "tnt" ? "150" : "60"}));
        if (!runs.back()->started()) GTEST_SKIP() << "the client program is not built beside the tests";
        std::optional<std::uint64_t> joined;
        // A sanitizer client on a busy machine takes minutes to draw its first frame and join.
        for (auto end = std::chrono::steady_clock::now() + 300s; !joined && std::chrono::steady_clock::now() < end;) {
            for (const auto& [id, pos] : players(endpoint)) {
                if (before.contains(id)) continue;
                joined = id;
                seen[id].first = pos;
            }
            if (!joined) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(joined) << "awaited the " << script << " player on the server\n" << runs.back()->err();
        id_of[script] = *joined;
    }

    // Follow the players on a thread of its own while the clients run out their minute.
    std::mutex seen_lock;
    std::atomic<bool> done = false;
    std::thread follow([&] {
        while (!done) {
            const auto rows = players(endpoint);
            {
                std::lock_guard lock(seen_lock);
                for (const auto& [id, p] : rows) {
                    auto [it, fresh] = seen.try_emplace(id);
                    if (fresh) it->second.first = p;
                    const auto& f = it->second.first;
                    it->second.out = std::max(it->second.out, std::hypot(p[0] - f[0], p[2] - f[2]));
                    it->second.up = std::max(it->second.up, p[1] - f[1]);
                }
            }
            std::this_thread::sleep_for(250ms);
        }
    });
    std::vector<int> status;
    for (auto& run : runs) status.push_back(run->wait(300s));
    done = true;
    follow.join();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string log = runs[i]->out() + runs[i]->err();
        EXPECT_EQ(status[i], 0) << scripts[i] << "\n" << runs[i]->err();
        EXPECT_EQ(log.find("disconnected from the server"), std::string::npos) << scripts[i] << "\n" << log;
        EXPECT_NE(log.find(fmt::format("autopilot {} (seed 42)", scripts[i])), std::string::npos) << log;
    }
    EXPECT_GE(seen[id_of["walk"]].out, 8.0) << "how far walk went from its spawn";
    EXPECT_GE(seen[id_of["fly"]].up, 15.0) << "how high fly rose";
    EXPECT_GE(seen[id_of["fly"]].out, 20.0) << "how far fly went out";
    const std::string tnt = runs[2]->out() + runs[2]->err();
    const auto tools = stat_of(tnt, "tools_sent");
    ASSERT_TRUE(tools) << tnt;
    EXPECT_TRUE(tools->ends_with(",0,0")) << *tools;
    EXPECT_GE(std::stol(tools->substr(0, tools->find(','))), 1) << "ignites sent: " << *tools;
    EXPECT_GE(std::stol(stat_of(tnt, "edits_sent").value_or("0")), 48) << tnt;
}

}  // namespace
