// The weather inside a whole server app, frame by frame: a forced rain reaches the steps computed
// after the call, and a lab thunderstorm's strikes reach a player in the open as Strike messages,
// one over the world's top told at its top layer.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/registry.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/weather.hpp"
#include "game/replication/messages.hpp"
#include "server/players/client_session.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tests/weather_harness.hpp"
#include "server/weather/lightning.hpp"
#include "server/weather/sim.hpp"
#include "server/world/columns.hpp"
#include "weather/grid.hpp"

namespace server_weather_in_app_test {

namespace {

using base::json::Value;
using game::protocol::PlayerState;
namespace sw = server::world_weather;
namespace wx = ::weather;

Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

class WeatherInApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = server::testing::ServerHarness::start();
        ASSERT_TRUE(started) << started.error().message;
        h.emplace(std::move(*started));
        client = h->connect_client();
        h->step();
        ASSERT_TRUE(run_until([&] { return h->resource<sw::WeatherSim>().last_completed.has_value(); }, 200000));
    }

    Value call(std::string_view method, std::string_view params) {
        auto r = game::devbridge::dispatch_bridge_method(h->world(), method, json(params));
        EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
        return r ? *r : Value();
    }
    std::uint32_t k() { return h->world().resource<sw::WeatherClock>().k; }
    PlayerState& player() {
        const engine::Entity p = h->world().get<server::players::ClientSession>(client)->player;
        return *h->world().get_mut<PlayerState>(p);
    }
    template <typename Done>
    bool run_until(Done done, int frames) {
        return server_test::run_weather_until(*h, done, frames);
    }
    // A lab storm of radius 16 m over the player, standing at `y` on pinned, loaded ground (every
    // layer a strike looks at), with the strikes sent to clients recorded.
    void storm_over_player_at(float y) {
        h->record<game::protocol::weather::Strike>();
        call("game.pin", R"({"min": [-20, -64, -20], "max": [20, 191, 20]})");
        ASSERT_TRUE(run_until([&] { return h->resource<server::world::World>().chunk_at({0, 5, 0}) != nullptr; }, 100000));
        player().pos = {0.5f, y, 0.5f};
        call("weather.storm", R"({"x": 0.5, "z": 0.5, "radius": 16})");
    }

    std::optional<server::testing::ServerHarness> h;
    engine::Entity client;
};

TEST_F(WeatherInApp, ForcedRainReachesTheStepsComputedAfterTheCall) {
    const std::uint32_t k0 = k();
    const Value forced = call("weather.force", R"({"kind": "rain"})");
    EXPECT_EQ(*forced.find("until_k")->as_u64(), k0 + 2 + 20);
    // The step of k0 + 3 was sent out before the call; k0 + 4 is the first computed with the force.
    ASSERT_TRUE(run_until([&] { return k() >= k0 + 4; }, 6 * 1920));
    const Value w = call("weather.get", R"({"x": 8, "z": 8})");
    EXPECT_TRUE(*w.find("held")->as_bool());
    EXPECT_EQ(*w.find("force")->as_string(), "rain");
    EXPECT_EQ(*w.find("rain")->as_f32(), wx::rain_table()[23]);  // the code nearest 2 mm/h
    EXPECT_NEAR(*w.find("tau")->as_f32(), 150.0f, 5.0f);
    // Ending the force: secs 0 gives until_k = k + 2, which no later step is below.
    const Value ended = call("weather.force", R"({"kind": "clear", "secs": 0})");
    EXPECT_EQ(*ended.find("until_k")->as_u64(), k() + 2);
}

TEST_F(WeatherInApp, ALabThunderstormStrikesAnOpenPlayerAndTellsItsClient) {
    ASSERT_NO_FATAL_FAILURE(storm_over_player_at(70.0f));
    const auto& lightning = h->resource<sw::Lightning>();
    ASSERT_TRUE(run_until([&] { return lightning.counters.strikes > 0 && lightning.in_flight.empty(); }, 12 * 1920))
        << "pending " << lightning.pending.size() << " in flight " << lightning.in_flight.size() << " seen "
        << lightning.seen_step.value_or(0) << " k " << k() << " dev " << lightning.dev_storm.has_value();
    const auto& sent = h->sent<game::protocol::weather::Strike>();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(lightning.counters.sends, sent.size());
    // A flat world under a strike within 16 m: the player's head is the highest point in reach.
    EXPECT_GT(lightning.counters.players, 0u);
    EXPECT_EQ(lightning.counters.far, 0u);
}

// A player over the world's top layer is the highest point in reach; clients take a strike's
// height only within the world's layers, so it is told at the top layer, not past it.
TEST_F(WeatherInApp, AStrikeOnAPlayerAboveTheWorldsTopIsToldAtTheTopLayer) {
    ASSERT_NO_FATAL_FAILURE(storm_over_player_at(240.0f));
    const auto& lightning = h->resource<sw::Lightning>();
    ASSERT_TRUE(run_until([&] { return lightning.counters.players > 0 && lightning.in_flight.empty(); }, 12 * 1920));
    const auto& sent = h->sent<game::protocol::weather::Strike>();
    ASSERT_FALSE(sent.empty());
    for (const auto& m : sent) EXPECT_EQ(game::mirror::strike_of(m.message).y, 191);
}

}  // namespace

}  // namespace server_weather_in_app_test
