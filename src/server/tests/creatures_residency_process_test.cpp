// Herds through the real program while their player goes away and comes back, for a moment and
// for long enough that they fold into records, and across a stop in the middle of a flight:
// every creature comes back, each exactly once.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "server/tests/creature_server.hpp"
#include "server/tests/server_process.hpp"

namespace server_creatures_residency_process_test {

namespace {

using namespace std::chrono_literals;
using base::json::Value;

std::string text_at(const Value& v, std::string_view pointer) {
    const auto* p = v.at_pointer(pointer);
    return p && p->as_string() ? *p->as_string() : std::string();
}

struct HerdServer : server_test::CreatureServer {
    HerdServer(const std::filesystem::path& folder, const std::vector<std::string>& extra)
        : server_test::CreatureServer(folder, extra, "walker") {}
    bool ticks(std::uint64_t n) { return until_ticks(n, 180s); }
    // How often each creature id is listed within 400 m of (x, z); `spots` gets the creatures by
    // their (x, z).
    std::map<std::string, int> counts_near(float x, float z, std::map<std::pair<double, double>, std::string>* spots = nullptr) {
        std::map<std::string, int> out;
        const Value rows = call("creature.list", fmt::format(R"({{"near": [{}, 64, {}], "radius": 400}})", x, z));
        if (const auto* a = rows.as_array())
            for (const auto& r : *a) {
                out[text_at(r, "/id")]++;
                const auto* px = r.at_pointer("/pos/0");
                const auto* pz = r.at_pointer("/pos/2");
                if (spots != nullptr && px && pz && px->as_f64() && pz->as_f64()) {
                    const auto [it, fresh] = spots->try_emplace({*px->as_f64(), *pz->as_f64()}, text_at(r, "/id"));
                    EXPECT_TRUE(fresh) << it->second << " and " << text_at(r, "/id") << " stand on one spot " << *px->as_f64()
                                       << ", " << *pz->as_f64();
                }
            }
        return out;
    }
    void teleport(std::uint32_t player, float x, float y, float z) {
        (void)call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}, {}, {}]}})", player, x, y, z));
    }
};

std::set<std::string> ids_of(const std::map<std::string, int>& counts) {
    std::set<std::string> out;
    for (const auto& [id, n] : counts) out.insert(id);
    return out;
}

// Waits until every id of `expected` is listed again; then each must be listed once and no other,
// and no two on one spot.
void expect_each_once(HerdServer& run, float x, float z, const std::set<std::string>& expected, const std::string& when) {
    std::map<std::string, int> now;
    EXPECT_TRUE(run.until([&] {
        now = run.counts_near(x, z);
        return ids_of(now).size() >= expected.size();
    }, 180s)) << when << ": " << now.size() << " of " << expected.size() << "\n" << run.process->err();
    std::map<std::pair<double, double>, std::string> spots;
    now = run.counts_near(x, z, &spots);
    EXPECT_EQ(ids_of(now), expected) << when;
    for (const auto& [id, n] : now) EXPECT_EQ(n, 1) << when << ": " << id;
}

TEST(CreaturesResidencyProcess, HerdsLeftAndReturnedToAndStoppedMidFlightComeBackEachCreatureOnce) {
    const auto dir = server_test::fresh_dir("creatures-residency-" + std::to_string(::getpid()));
    std::set<std::string> herd;
    float sx = 0, sy = 0, sz = 0;
    {
        HerdServer run(dir, {"--worldgen", "terrain-v5", "--creatures", "on"});
        ASSERT_TRUE(run.start()) << run.process->err();
        ASSERT_TRUE(run.until([&] { return server_test::holds_spawn_area(run.client); }, 120s)) << run.process->err();
        const auto w = *run.client.welcome();
        sx = w.spawn.x, sy = w.spawn.y, sz = w.spawn.z;
        ASSERT_TRUE(run.until([&] { return !run.counts_near(sx, sz).empty(); }, 180s)) << run.process->err();
        // Three herds of deer and three foxes beside the seeded herd.
        for (int i = 0; i < 6; ++i)
            (void)run.call("creature.spawn", fmt::format(R"({{"kind": "{}", "pos": [{}, {}, {}]}})", i % 2 ? "red_fox" : "red_deer",
                                                         sx + 30.0f * static_cast<float>(i % 3) - 30.0f, sy + 1.0f,
                                                         sz + 40.0f * static_cast<float>(i / 3) - 20.0f));
        ASSERT_TRUE(run.ticks(64));
        herd = ids_of(run.counts_near(sx, sz));
        ASSERT_GE(herd.size(), 31u);
        // Away for a few ticks (within the grace the herds keep), for a few seconds and for
        // longer than a minute (stored herds drift and age once they come back).
        for (const std::uint64_t away : {8u, 200u, 4200u}) {
            run.teleport(w.player_id, sx + 900.0f, 120.0f, sz);
            ASSERT_TRUE(run.ticks(away));
            run.teleport(w.player_id, sx, sy + 2.0f, sz);
            expect_each_once(run, sx, sz, herd, fmt::format("back after {} ticks away", away));
        }
        // A threat sets the herds running, and the server stops while they run.
        (void)run.call("creature.threat", fmt::format(R"({{"pos": [{}, {}, {}], "chase": "nearest", "speed": 6, "stop_m": 4}})",
                                                      sx + 40.0f, sy, sz));
        ASSERT_TRUE(run.ticks(200));
        expect_each_once(run, sx, sz, herd, "at the stop");
        run.client.leave();
        EXPECT_EQ(server_test::stop_cleanly(run.process).status, 0);
    }
    HerdServer again(dir, {"--creatures", "on"});
    ASSERT_TRUE(again.start()) << again.process->err();
    expect_each_once(again, sx, sz, herd, "after the restart");
    again.client.leave();
    EXPECT_EQ(server_test::stop_cleanly(again.process).status, 0);
}

}  // namespace

}  // namespace server_creatures_residency_process_test
