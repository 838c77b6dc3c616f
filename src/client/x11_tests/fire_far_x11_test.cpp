// A far fire as a player meets it, under Xvfb: the real server's flat world held at midnight,
// weather off, fire spread off, with its developer bridge, and one real client whose player
// stands looking level along -z. The bridge lays a 10 x 10 bed of planks 400 m out, far past
// the chunks the client holds, lights all 100 cells and pauses the simulation, which holds the
// fire as it is. The server lists the fire among its far fires, and the client's window, dark
// at the horizon before, shows a warm light there.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/bridged_world.hpp"
#include "game/devbridge/params.hpp"
#include "renderer/image/png.hpp"

namespace {

using namespace std::chrono_literals;
using Image = renderer::image::Rgba8Image;

// The parts that cost the sanitized client on llvmpipe its frames, and the far terrain, which
// would stand between the player and a fire at the horizon.
constexpr const char* QUIET = "shadows,lod,foliage,clouds,creatures";
// 400 m ahead, 60 m to the left of the crosshair, which would hide a fire straight ahead.
constexpr int FIRE_DISTANCE = 400, FIRE_LEFT = 60;

// Bright warm pixels (red high, well above blue) in the band round the horizon, in the middle
// half of the window: away from the HUD's rows and corners. A fire this far is a few pixels
// across, its flames paled by the night's exposure: red some 70 levels above blue.
int warm_at_horizon(const Image& img) {
    int n = 0;
    for (std::uint32_t y = img.height * 2 / 5; y < img.height * 3 / 5; ++y)
        for (std::uint32_t x = img.width / 4; x < img.width * 3 / 4; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            if (p[0] > 150 && p[0] > p[2] + 50) ++n;
        }
    return n;
}

// The mean luma of the window's middle, to see the world drawn at night (the loading screen is brighter).
double mean_luma(const Image& img) {
    double sum = 0.0, n = 0.0;
    for (std::uint32_t y = img.height / 10; y < img.height * 7 / 10; ++y)
        for (std::uint32_t x = img.width / 10; x < img.width * 9 / 10; ++x, n += 1.0) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
    return n > 0.0 ? sum / n : 0.0;
}

struct FireFarX11 : x11_test::BridgedWorld {
    FireFarX11() : BridgedWorld("fire-far-x11") {}
    void SetUp() override {
        start_server("FireFarX11", {"--time-of-day", "0.0", "--day-length", "86400", "--weather", "off", "--fire-spread", "off"});
    }
    void TearDown() override {
        BridgedWorld::TearDown();
        if (server && HasFailure()) std::ofstream(dir / "server.log") << server->err();
    }
};

TEST_F(FireFarX11, AHundredCellFire400mOutInChunksNotHeldShowsAWarmLightAtTheHorizon) {
    x11_test::WindowClient alice(*this, "alice", QUIET);
    if (!alice.run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(x11_test::wait_until([&] { return alice.loaded(); }, 4 * test_waits::LIMIT)) << "never loaded\n" << alice.run.err();
    ASSERT_TRUE(alice.find_window()) << "no window\n" << alice.run.err();

    // Alice on her spot, looking level along -z.
    base::json::Value players;
    ASSERT_TRUE(x11_test::wait_until([&] {
        players = call("game.players", "{}");
        return players.as_array() && players.as_array()->size() == 1;
    }, test_waits::LIMIT)) << game::devbridge::compact_json(players);
    const base::json::Value& me = (*players.as_array())[0];
    const auto& first = *me.find("pos")->as_array();
    const int x = int(std::floor(*first[0].as_f64())), y = int(std::floor(*first[1].as_f64() + 0.01)), z = int(std::floor(*first[2].as_f64()));
    (void)call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}.5, {}, {}.5], "yaw": 0, "pitch": 0}})",
                                            *me.find("player_id")->as_u64(), x, y, z));

    // The night's horizon at rest, before the fire: dark, and nothing warm on it.
    std::optional<Image> before, previous;
    const bool dark = x11_test::wait_until([&] {
        previous = std::move(before);
        before = alice.shot();
        return before && previous && mean_luma(*before) < 60.0 && std::abs(mean_luma(*before) - mean_luma(*previous)) < 1.0;
    }, 2 * test_waits::LIMIT, 1s);
    ASSERT_TRUE(before) << "no picture of the window";
    save(*before, "far_before");
    ASSERT_TRUE(dark) << "the night never settled in the window (luma " << mean_luma(*before) << ")";
    ASSERT_EQ(warm_at_horizon(*before), 0) << "warm pixels at the horizon before any fire; pictures in " << dir;

    // The bed of planks in the ground and the fire on it.
    const int fx = x - FIRE_LEFT, fz = z - FIRE_DISTANCE;
    x11_test::bridge_fill(endpoint, {fx - 5, y - 1, fz - 5}, {fx + 4, y - 1, fz + 4}, "planks");
    x11_test::bridge_fill(endpoint, {fx - 5, y, fz - 5}, {fx + 4, y, fz + 4}, "fire");
    base::json::Value lit;
    ASSERT_TRUE(x11_test::wait_until([&] {
        lit = call("game.get_block", fmt::format(R"({{"pos": [{}, {}, {}]}})", fx, y, fz));
        const auto* name = lit.find("name");
        return name && name->as_string() && *name->as_string() == "fire";
    }, test_waits::LIMIT)) << "the fire was never lit: " << game::devbridge::compact_json(lit);
    // The lit cells join the fire's schedule at the simulation's next tick, and only scheduled
    // cells are listed as far fires: a pause that came first would hold a fire no one lists.
    base::json::Value live;
    ASSERT_TRUE(x11_test::wait_until([&] {
        live = call("perf.live", "{}");
        const auto* activity = live.find("activity");
        const auto* burning = activity ? activity->find("burning") : nullptr;
        return burning && burning->as_u64() && *burning->as_u64() >= 100;
    }, test_waits::LIMIT)) << "the fire never reached the server's schedule: " << game::devbridge::compact_json(live);
    // Held by the paused simulation: left to burn, the planks under it go within a minute or two.
    (void)call("sim.pause", "{}");

    // The server lists it at its next far-fire cycle; the client draws its impostor.
    std::optional<Image> after;
    const bool glows = x11_test::wait_until([&] {
        after = alice.shot();
        return after && warm_at_horizon(*after) >= 6;
    }, 2 * test_waits::LIMIT, 1s);
    ASSERT_TRUE(after) << "no picture of the window";
    save(*after, "far_fire");
    EXPECT_TRUE(glows) << "no warm light at the horizon (" << warm_at_horizon(*after) << " warm pixels); pictures in " << dir;
    (void)call("sim.resume", "{}");
    std::cout << "warm pixels at the horizon: " << warm_at_horizon(*before) << " before the fire, " << warm_at_horizon(*after)
              << " with it\n";
}

}  // namespace
