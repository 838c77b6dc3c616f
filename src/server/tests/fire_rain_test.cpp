// Fire under the weather's rain, in a whole server app: with rain forced, a fire lit in the open
// beside planks is put out within a few visits, also while the day clock is paused, and fires
// under a stone roof are not.
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/registry.hpp"
#include "server/fire/fire.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tests/weather_harness.hpp"
#include "server/weather/query.hpp"
#include "server/weather/sim.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fire_rain_test {

namespace {

using base::json::Value;
namespace blocks = voxel_core::blocks;
namespace sw = server::world_weather;

class FireRain : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = server::testing::ServerHarness::start();
        ASSERT_TRUE(started) << started.error().message;
        h.emplace(std::move(*started));
        (void)h->connect_client();
        h->step();
        ASSERT_TRUE(run_until([&] { return h->resource<sw::WeatherSim>().last_completed.has_value(); }, 200000));
    }
    std::string call(std::string_view method, std::string_view params) {
        auto p = base::json::parse(params);
        auto r = game::devbridge::dispatch_bridge_method(h->world(), method, p ? *p : Value());
        return r ? game::devbridge::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
    }
    template <typename Done>
    bool run_until(Done done, int frames) {
        return server_test::run_weather_until(*h, done, frames);
    }
    // Forces rain and waits until it falls over the column (2, 2).
    void force_rain() {
        ASSERT_EQ(call("weather.force", R"({"kind":"rain"})").find("-32"), std::string::npos);
        int n = 0;
        const auto rain_here = [&] {
            if (++n % 64 != 0) return false;
            const auto v = base::json::parse(call("weather.get", R"({"x":2,"z":2})"));
            return v && v->find("rain") && *v->find("rain")->as_f32() >= 0.1f;
        };
        ASSERT_TRUE(run_until(rain_here, 8 * 1920));
    }
    std::optional<voxel_core::BlockId> block(voxel_core::BlockPos p) {
        return h->world().resource<server::world::World>().block_at(p);
    }
    std::optional<server::testing::ServerHarness> h;
};

TEST_F(FireRain, RainPutsOutOpenFiresAndNotRoofedOnes) {
    ASSERT_EQ(call("game.pin", R"({"min":[0,150,0],"max":[40,170,8]})").find("-32"), std::string::npos);
    // Six planks posts in the open (x 2..12) and six under a stone roof (x 24..34), each with an
    // air cell above it for the fire.
    for (int i = 0; i < 6; ++i) {
        for (const int x : {2 + 2 * i, 24 + 2 * i}) {
            const std::string params = R"({"pos":[)" + std::to_string(x) + R"(,150,2],"block":"planks"})";
            ASSERT_EQ(call("game.set_block", params).find("-32"), std::string::npos);
        }
    }
    ASSERT_EQ(call("game.fill", R"({"min":[22,153,0],"max":[36,153,4],"block":"stone"})").find("-32"), std::string::npos);
    // The forced rain reaches the steps computed after the call; then the fires are lit.
    ASSERT_NO_FATAL_FAILURE(force_rain());
    const auto light = [&](int x0) {
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(call("fire.ignite", R"({"pos":[)" + std::to_string(x0 + 2 * i) + R"(,151,2]})"), R"({"queued":true})");
    };
    const auto& fire = h->resource<server::fire::Fire>();
    const auto& cache = h->resource<sw::RainCache>();
    light(24);
    ASSERT_TRUE(run_until([&] { return sw::rain_at_column(cache, {24, 151, 2}).first >= 0.1f; }, 200));
    EXPECT_FALSE(run_until([&] { return fire.extinguished > 0; }, 600)) << "a roof keeps the rain off";
    light(2);
    EXPECT_TRUE(run_until([&] { return fire.extinguished > 0; }, 1500)) << "open fires are put out";
}

// A rebuild of the rain cache covers every burning cell, also one lit since the last rebuild that
// waits for its first visit: that visit already sees the rain over its column.
TEST_F(FireRain, AFireWaitingForItsFirstVisitHasItsColumnCached) {
    ASSERT_EQ(call("game.pin", R"({"min":[0,150,0],"max":[8,160,8]})").find("-32"), std::string::npos);
    ASSERT_EQ(call("game.set_block", R"({"pos":[2,150,2],"block":"planks"})").find("-32"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(force_rain());
    const auto& fire = h->resource<server::fire::Fire>();
    const auto& cache = h->resource<sw::RainCache>();
    const voxel_core::BlockPos flame{2, 151, 2};
    ASSERT_EQ(call("fire.ignite", R"({"pos":[2,151,2]})"), R"({"queued":true})");
    ASSERT_TRUE(run_until([&] { return fire.ignited > 0; }, 200));
    // The tick that lit it has passed; the next rebuild comes before its first visit (96 ticks on).
    const std::uint64_t builds = cache.builds;
    ASSERT_TRUE(run_until([&] { return cache.builds > builds; }, 200));
    ASSERT_EQ(block(flame), blocks::FIRE);
    ASSERT_EQ(fire.visits, 0u) << "not visited yet";
    EXPECT_GE(sw::rain_at_column(cache, flame).first, 0.1f);
}

// With the day clock paused the weather stands still, raining on: a fire lit then is still in a
// column the rain is looked up for, and the rain puts it out as it would with the clock running.
// The cache had been built for the weather tick before any fire burnt, and was never built again.
TEST_F(FireRain, RainPutsOutAFireLitWhileTheClockIsPaused) {
    ASSERT_EQ(call("game.pin", R"({"min":[0,150,0],"max":[16,160,8]})").find("-32"), std::string::npos);
    for (const int x : {2, 4, 6, 8, 10, 12})
        ASSERT_EQ(call("game.set_block", R"({"pos":[)" + std::to_string(x) + R"(,150,2],"block":"planks"})")
                      .find("-32"),
                  std::string::npos);
    // Heavy rain, so that its douse chance leaves no doubt within the fires' few visits.
    ASSERT_EQ(call("weather.force", R"({"kind":"rain","mm_h":40})").find("-32"), std::string::npos);
    int n = 0;
    const auto pouring = [&] {
        if (++n % 64 != 0) return false;
        const auto v = base::json::parse(call("weather.get", R"({"x":16,"z":16})"));
        return v && v->find("rain") && *v->find("rain")->as_f32() >= 2.0f;
    };
    ASSERT_TRUE(run_until(pouring, 8 * 1920));
    ASSERT_NE(call("world.time", R"({"paused":true})").find(R"("paused":true)"), std::string::npos);
    h->step(130);
    const auto& fire = h->resource<server::fire::Fire>();
    const auto& cache = h->resource<sw::RainCache>();
    for (const int x : {2, 4, 6, 8, 10, 12})
        ASSERT_EQ(call("fire.ignite", R"({"pos":[)" + std::to_string(x) + R"(,151,2]})"), R"({"queued":true})");
    ASSERT_TRUE(run_until([&] { return fire.ignited > 0; }, 200));
    EXPECT_TRUE(run_until([&] { return sw::rain_at_column(cache, {2, 151, 2}).first >= 2.0f; }, 2000))
        << "the burning column is looked up";
    EXPECT_TRUE(run_until([&] { return fire.extinguished > 0; }, 2000)) << "the rain puts the fires out";
}

}  // namespace

}  // namespace server_fire_rain_test
