// Play scripts in the real programs: a flat world's server with its developer bridge, and three
// clients under the display server driven by walk, fly and tnt. Where their players went is read
// from the server; each client is closed once the server shows what its script is checked for,
// and its --exit-after ends it otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/tests/scratch.hpp"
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

// How far each script's player must go, as read from the server.
constexpr double WALK_OUT = 8.0, FLY_UP = 15.0, FLY_OUT = 20.0;

// Whether the server has lit tnt waiting on its fuse: an ignite the tnt script sent, after the
// 48 blocks it places first.
bool tnt_lit(const std::filesystem::path& endpoint) {
    const base::json::Value perf = x11_test::bridge_call(endpoint, "perf.live", "{}");
    const auto* activity = perf.find("activity");
    const auto* lit = activity ? activity->find("tnt_lit") : nullptr;
    return lit && lit->as_u64().value_or(0) > 0;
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
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    const std::string name = "autopilot-x11-" + std::to_string(::getpid());
    // The server leaves its bridge's endpoint folder behind when it stops.
    const std::filesystem::path endpoint =
        test_scratch::removed_after_passing(std::filesystem::current_path() / "target" / "devtool" / name);
    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "autopilot-x11");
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
        // look at is not drawn. Each has long enough for a slow client (a loaded sanitizer
        // client laid 30 of tnt's 48 blocks in a minute, and fly rose 14 m in one); it is
        // closed as soon as the server shows its mark.
        std::optional<std::uint64_t> joined;
        // A client held up in its start by a busy machine can leave the server's handshake
        // unanswered past its 10 s and give up (it logs the disconnect and ends); it is
        // started once more. A sanitizer client on a busy machine takes minutes to draw its
        // first frame and join.
        for (int start = 0; start < 2 && !joined; ++start) {
            if (start > 0) {
                std::cout << fmt::format("{}'s client gave up its connection at {:.1f} s\n", script, seconds());
                (void)runs.back()->wait(60s);
                runs.pop_back();
            }
            runs.push_back(std::make_unique<game_test::ClientRun>(std::vector<std::string>{
                "--connect", addr->to_string(), "--name", script, "--settings", (dir / "settings.json").string(),
                "--resolution", "320x180", "--disable", "shadows,lod,clouds,foliage", "--autopilot", script, "--seed", "42",
                "--exit-after", "150"}));
            if (!runs.back()->started()) GTEST_SKIP() << "the client program is not built beside the tests";
            for (auto end = std::chrono::steady_clock::now() + 300s; !joined && std::chrono::steady_clock::now() < end;) {
                for (const auto& [id, pos] : players(endpoint)) {
                    if (before.contains(id)) continue;
                    joined = id;
                    seen[id].first = pos;
                }
                if (joined || runs.back()->logged("disconnected from the server")) break;
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(joined) << "awaited the " << script << " player on the server\n" << runs.back()->err();
        id_of[script] = *joined;
        std::cout << fmt::format("{} joined at {:.1f} s\n", script, seconds());
    }

    // Follow the players on a thread of its own; a script is done once the server shows what it
    // is checked for, and its client is then closed (its stats line comes at the close).
    std::mutex seen_lock;
    std::atomic<bool> done = false;
    std::array<std::atomic<bool>, 3> shown{false, false, false};
    const std::uint64_t walk_id = id_of.at("walk"), fly_id = id_of.at("fly");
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
                const Seen& walk = seen[walk_id];
                const Seen& fly = seen[fly_id];
                if (walk.out >= WALK_OUT) shown[0] = true;
                if (fly.up >= FLY_UP && fly.out >= FLY_OUT) shown[1] = true;
            }
            if (!shown[2] && tnt_lit(endpoint)) shown[2] = true;
            std::this_thread::sleep_for(250ms);
        }
    });
    std::vector<std::optional<int>> ended(runs.size());
    std::vector<bool> closed(runs.size(), false);
    for (const auto end = std::chrono::steady_clock::now() + 300s; std::chrono::steady_clock::now() < end;) {
        bool all = true;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (ended[i]) continue;
            if (shown[i] && !closed[i]) {
                std::cout << fmt::format("{} shown at {:.1f} s\n", scripts[i], seconds());
                runs[i]->signal(SIGTERM);
                closed[i] = true;
            }
            ended[i] = runs[i]->ended_within(100ms);
            if (ended[i]) std::cout << fmt::format("{} ended at {:.1f} s\n", scripts[i], seconds());
            all = all && ended[i].has_value();
        }
        if (all) break;
    }
    std::vector<int> status;
    for (std::size_t i = 0; i < runs.size(); ++i) status.push_back(ended[i] ? *ended[i] : runs[i]->wait(0s));
    done = true;
    follow.join();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string log = runs[i]->out() + runs[i]->err();
        EXPECT_EQ(status[i], 0) << scripts[i] << "\n" << runs[i]->err();
        EXPECT_EQ(log.find("disconnected from the server"), std::string::npos) << scripts[i] << "\n" << log;
        EXPECT_NE(log.find(fmt::format("autopilot {} (seed 42)", scripts[i])), std::string::npos) << log;
    }
    EXPECT_GE(seen[id_of["walk"]].out, WALK_OUT) << "how far walk went from its spawn";
    EXPECT_GE(seen[id_of["fly"]].up, FLY_UP) << "how high fly rose";
    EXPECT_GE(seen[id_of["fly"]].out, FLY_OUT) << "how far fly went out";
    const std::string tnt = runs[2]->out() + runs[2]->err();
    const auto tools = stat_of(tnt, "tools_sent");
    ASSERT_TRUE(tools) << tnt;
    EXPECT_TRUE(tools->ends_with(",0,0")) << *tools;
    EXPECT_GE(std::stol(tools->substr(0, tools->find(','))), 1) << "ignites sent: " << *tools;
    EXPECT_GE(std::stol(stat_of(tnt, "edits_sent").value_or("0")), 48) << tnt;
}

}  // namespace
