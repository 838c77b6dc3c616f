// The wind on a moving player: the server's step (MoveWind's tiles and the storm lists it sent
// to the client) and the client's prediction (the weather view fed those messages' bytes) come
// to the same value bit for bit.
#include <gtest/gtest.h>

#include <cmath>

#include "game/mirror/weather_view.hpp"
#include "server/weather/net.hpp"
#include "server/weather/query.hpp"
#include "weather/step_key.hpp"
#include "weather/wind.hpp"

namespace server_weather_wind_test {

namespace {

namespace sw = server::world_weather;
namespace wx = ::weather;
namespace wire = game::protocol::weather;

// Tile (0, 0) at step k: the wind turns across the tile and grows with k.
wx::PackedTile tile_at(std::uint32_t k) {
    wx::PackedTile t;
    t.step = k;
    for (std::int32_t cz = 0; cz < 16; ++cz)
        for (std::int32_t cx = 0; cx < 16; ++cx) {
            wx::W w;
            w.wind_u = 2.0f + 0.25f * static_cast<float>(cx) + 0.5f * static_cast<float>(k - 10);
            w.wind_v = -1.0f + 0.25f * static_cast<float>(cz);
            const auto code = wx::pack_w(w);
            std::copy(code.begin(), code.end(), t.cells.begin() + static_cast<std::ptrdiff_t>(wx::cell_index(cx, cz) * wx::CELL_BYTES));
        }
    return t;
}

wx::PackedStorm storm(std::uint16_t id, std::int32_t x, std::int32_t z, std::uint8_t phase, std::uint8_t radius) {
    wx::PackedStorm s;
    s.id = id;
    s.x = x;
    s.z = z;
    s.vx = 8;
    s.vz = -4;
    s.radius = radius;
    s.phase = phase;
    s.strength = 200;
    return s;
}

wire::Arrays storm_message(const sw::SentStorms& sent) {
    wire::Arrays m;
    m.j = sent.step;
    for (const auto& s : sent.storms) m.arrays.push_back(wx::encode_packed_storm(s));
    m.k = m.l = sent.client_tick;
    m.m = sent.weather_tick;
    return m;
}

struct Scene {
    sw::MoveWind wind;
    sw::WeatherLink link;
    game::mirror::WeatherView client;

    Scene() {
        const wx::PackedTile a = tile_at(10), b = tile_at(11);
        wind.tiles = {a, b};
        // A mature storm (phase 1) that lives on into step 11, a growing one (phase 0) that
        // does not push, a mature one with no twin.
        sw::SentStorms k10{{storm(3, 5200, 4800, 1, 40), storm(7, 9000, 9000, 0, 60), storm(9, 2000, 12000, 1, 30)}, 10 * 1920 + 50, 400, 10};
        sw::SentStorms k11{{storm(3, 5260, 4770, 1, 44)}, 10 * 1920 + 50, 400, 11};
        link.sent_storms = {k10, k11};
        // The client receives the same bytes: full key of 10, a delta for 11, both lists.
        EXPECT_TRUE(client.set_origin(0, 0));
        wire::ByteLists tiles;
        tiles.i = 10;
        tiles.lists.push_back(wx::make_step_key(0, 0, 10, a.cells).bytes());
        tiles.lists.push_back(wx::make_step_key(0, 0, 11, b.cells, wx::KeyBase{10, &a.cells}).bytes());
        EXPECT_EQ(client.apply_tiles(tiles), 0u);
        EXPECT_TRUE(client.apply_storms(storm_message(k10)));
        EXPECT_TRUE(client.apply_storms(storm_message(k11)));
    }
};

TEST(PlayerWind, ClientAndServerComputeTheSameWindFromTheSameData) {
    Scene s;
    const struct {
        float x, y, z;
        std::uint32_t seq;
    } points[] = {
        {5100.5f, 70.0f, 4900.25f, 400},   // in the mature storm's outflow, at the anchor
        {5100.5f, 70.0f, 4900.25f, 1800},  // later in step 10, the storm blended toward step 11
        {3000.0f, 64.0f, 7000.0f, 2000},   // step 11
        {9050.0f, 90.0f, 9020.0f, 900},    // beside the growing storm: no push
        {15999.0f, 64.0f, 10.0f, 1000},    // the tile's edge: the blend reaches a tile nobody sent
    };
    for (const auto& p : points) {
        const wx::Wind server = sw::player_wind(s.wind, s.link, p.x, p.y, p.z, p.seq);
        const wx::Wind client = s.client.wind_at(p.x, p.y, p.z, p.seq);
        EXPECT_EQ(server, client) << p.x << " " << p.z << " " << p.seq;
        EXPECT_TRUE(std::isfinite(server.x) && std::isfinite(server.z));
        EXPECT_NE(server.x, 0.0f) << p.x;
        EXPECT_EQ(server.y, 0.0f);
    }
    // The storm pushes away from its centre: beside it the wind differs from the tiles' alone.
    sw::WeatherLink calm = s.link;
    for (auto& sent : calm.sent_storms) sent.storms.clear();
    const wx::Wind stormy = sw::player_wind(s.wind, s.link, 5100.5f, 70.0f, 4900.25f, 400);
    const wx::Wind still = sw::player_wind(s.wind, calm, 5100.5f, 70.0f, 4900.25f, 400);
    EXPECT_NE(stormy, still);
    // Before the anchor there is no weather tick for the input: no wind on either side.
    EXPECT_EQ(sw::player_wind(s.wind, s.link, 5000.0f, 64.0f, 5000.0f, 399), wx::Wind{});
    EXPECT_EQ(s.client.wind_at(5000.0f, 64.0f, 5000.0f, 399), wx::Wind{});
    // Under the no-wind probe the server has none.
    s.wind.no_wind = true;
    EXPECT_EQ(sw::player_wind(s.wind, s.link, 5100.5f, 70.0f, 4900.25f, 400), wx::Wind{});
}

TEST(PlayerWind, TheInputsWeatherTickComesFromTheNewestAnchorAtOrBeforeIt) {
    const wx::AnchoredList none{12, {}, wx::NO_ANCHOR, 0};
    const wx::AnchoredList early{10, {}, 100, 5000};
    const wx::AnchoredList late{11, {}, 300, 5190};
    const wx::AnchoredList edge{13, {}, 10, UINT64_MAX - 5};
    const struct {
        std::vector<wx::AnchoredList> lists;
        std::uint32_t seq;
        std::optional<std::uint64_t> tick;
    } cases[] = {
        {{}, 500, std::nullopt},
        {{none}, 500, std::nullopt},                   // a list without an anchor maps nothing
        {{early, late}, 99, std::nullopt},             // before every anchor
        {{early, late}, 100, 5000},
        {{early, late}, 299, 5199},
        {{late, early}, 300, 5190},                    // the newest anchor at or before the input wins
        {{early, late, none}, 310, 5200},
        {{edge}, 15, UINT64_MAX},
        {{edge}, 16, std::nullopt},                    // overflow
    };
    for (const auto& c : cases) EXPECT_EQ(wx::input_weather_tick(c.lists, c.seq), c.tick) << c.seq;
}

TEST(PlayerWind, TheClientKeepsTheServersTwoListsAndRefusesWhatItCannotDecode) {
    game::mirror::WeatherView v;
    ASSERT_TRUE(v.set_origin(0, 0));
    auto list = [](std::uint32_t step, std::uint32_t anchor) {
        wire::Arrays m;
        m.j = step;
        m.k = m.l = anchor;
        m.m = 1000u * step;
        return m;
    };
    EXPECT_TRUE(v.apply_storms(list(10, 100)));
    EXPECT_TRUE(v.apply_storms(list(11, 200)));
    EXPECT_TRUE(v.apply_storms(list(11, 250)));  // refilled in place
    EXPECT_TRUE(v.apply_storms(list(9, 50)));    // older than the newest held: ignored
    ASSERT_EQ(v.storms.size(), 2u);
    EXPECT_EQ(v.storms[1].client_tick, 250u);
    EXPECT_TRUE(v.apply_storms(list(12, 300)));  // a third step drops the oldest
    ASSERT_EQ(v.storms.size(), 2u);
    EXPECT_EQ(v.storms[0].step, 11u);
    wire::Arrays big = list(13, 400);
    big.arrays.resize(33);
    EXPECT_FALSE(v.apply_storms(big));
    EXPECT_EQ(v.storms.back().step, 12u);

    // A delta whose base the tile does not hold, a damaged key and a key outside the window
    // are dropped; the full key is kept.
    const wx::PackedTile a = tile_at(10), b = tile_at(11);
    wire::ByteLists m;
    m.i = 10;
    m.lists.push_back(wx::make_step_key(0, 0, 11, b.cells, wx::KeyBase{10, &a.cells}).bytes());
    auto damaged = wx::make_step_key(0, 0, 10, a.cells).bytes();
    damaged.back() ^= 0x5A;
    m.lists.push_back(damaged);
    m.lists.push_back(wx::make_step_key(4, 0, 10, a.cells).bytes());
    m.lists.push_back(wx::make_step_key(0, 0, 10, a.cells).bytes());
    EXPECT_EQ(v.apply_tiles(m), 3u);
    ASSERT_EQ(v.tiles.size(), 1u);
    ASSERT_EQ(v.tiles[0].steps.size(), 1u);
    EXPECT_EQ(v.tiles[0].steps[0].cells, a.cells);
    EXPECT_EQ(v.cell_at(3, 5, 10, 0.0f).wind_x, wx::unpack_w(std::span<const std::uint8_t, wx::CELL_BYTES>(
                                                     a.cells.data() + wx::cell_index(3, 5) * wx::CELL_BYTES, wx::CELL_BYTES))
                                                     .wind_u);
}

}  // namespace

}  // namespace server_weather_wind_test
