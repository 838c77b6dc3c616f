// Clouds as players meet them, under Xvfb: the real server's flat world at noon with its
// developer bridge, and real clients the bridge stands side by side, 3 m apart, looking level
// along -z: first one with `--disable clouds`, then two that draw the clouds. Only the sky band
// above the horizon is read: the clouded windows show structure there where the other shows a
// smooth sky, the two clouded windows agree, and once the bridge's overcast reaches them the
// clouds cover more of the band within a minute. The two clouded windows also see the ground
// below the horizon equally bright: the same view under the same settings gets the same exposure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/bridged_world.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "game/devbridge/params.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using Image = renderer::image::Rgba8Image;
namespace fs = std::filesystem;

// What the clients leave out: nothing here looks at the ground, and these cost the sanitized
// clients on llvmpipe their frames.
constexpr const char* QUIET = "shadows,lod,foliage,creatures";
// The sky band, looking level: under the HUD's top row and above the crosshair in the middle.
constexpr double BAND_TOP = 0.14, BAND_BOTTOM = 0.40;
// How much more of the band the overcast clouds, as a share of its pixels: the share drifts by
// under 0.02 while the weather holds, and the overcast takes it from under a fifth to nearly all.
constexpr double THICKER = 0.1;

// The ground below the horizon, above the hotbar's label, in the thirds left and right of the
// middle, where the crosshair and a new player's key hints are drawn.
constexpr double GROUND_TOP = 0.56, GROUND_BOTTOM = 0.70, GROUND_SIDE = 1.0 / 3.0;
// How far apart the two clouded windows' sunlit ground may be, in levels of luminance: settled,
// they differ by about one, where a window whose exposure lagged stood 25 to 40 levels brighter.
constexpr double SAME_EXPOSURE = 3.0;
// Over ten of the eye's 1.5 s time constants.
constexpr auto SETTLED = 20s;
// The weather is stepped 30 s at a time and ahead of the clients: a change asked for reaches the
// spot 90 s, less the time into the current step, after the ask. A loaded client's weather trails
// the server's by up to a step, and the cover then takes its band within half a minute more.
constexpr double CHANGE_AHEAD_S = 90.0;
constexpr auto AFTER_ARRIVAL = 60s;
// How far the server's cover at the spot drifts under the world's own weather while the clear
// pictures are read (under 0.01 a minute); the overcast takes it up by a third.
constexpr double COVER_DRIFT = 0.05;

template <class F>
void each_band_pixel(const Image& img, F&& f) {
    for (auto y = static_cast<std::uint32_t>(img.height * BAND_TOP); y < static_cast<std::uint32_t>(img.height * BAND_BOTTOM); ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) f(x, y, &img.pixels[(std::size_t{y} * img.width + x) * 4]);
}

double luma(const std::uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

double band_luma(const Image& img) {
    double sum = 0, n = 0;
    each_band_pixel(img, [&](std::uint32_t, std::uint32_t, const std::uint8_t* p) { sum += luma(p), n += 1; });
    return n > 0 ? sum / n : 0.0;
}

// The luminance of the sunlit ground: the brightest tenth of the ground's pixels. Cloud shadows
// drift over the ground and lie differently in two windows' frames, moving its mean by several
// levels; the grass they leave in the sun shows the exposure alone.
double sunlit_ground(const Image& img) {
    std::vector<double> l;
    const auto left = static_cast<std::uint32_t>(img.width * GROUND_SIDE), right = img.width - left;
    for (auto y = static_cast<std::uint32_t>(img.height * GROUND_TOP); y < static_cast<std::uint32_t>(img.height * GROUND_BOTTOM); ++y)
        for (std::uint32_t x = 0; x < img.width; ++x)
            if (x < left || x >= right) l.push_back(luma(&img.pixels[(std::size_t{y} * img.width + x) * 4]));
    if (l.empty()) return 0.0;
    const auto tenth = l.begin() + std::ptrdiff_t(l.size() * 9 / 10);
    std::nth_element(l.begin(), tenth, l.end());
    return *tenth;
}

// The mean luminance step between neighbouring pixels over the band: a sky gradient changes
// by a fraction of a level from one pixel to the next, cloud edges and billows by several.
double band_detail(const Image& img) {
    double sum = 0, n = 0;
    each_band_pixel(img, [&](std::uint32_t x, std::uint32_t y, const std::uint8_t* p) {
        if (x + 1 < img.width) sum += std::abs(luma(p) - luma(p + 4)), n += 1;
        if (y + 1 < static_cast<std::uint32_t>(img.height * BAND_BOTTOM))
            sum += std::abs(luma(p) - luma(p + std::size_t{img.width} * 4)), n += 1;
    });
    return n > 0 ? sum / n : 0.0;
}

// The standard deviation of the band's luminance.
double band_spread(const Image& img) {
    double sum = 0, sq = 0, n = 0;
    each_band_pixel(img, [&](std::uint32_t, std::uint32_t, const std::uint8_t* p) {
        const double l = luma(p);
        sum += l, sq += l * l, n += 1;
    });
    return n > 0 ? std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n))) : 0.0;
}

// The mean channel difference (0..255) of two pictures over the band, between the means of
// 4 x 4 pixel blocks: the clouds are marched at a reduced resolution and their reconstruction
// leaves a grain of its own in each window, where the shapes are what should agree.
double band_difference(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 255.0;
    constexpr std::uint32_t B = 4;
    const auto y0 = static_cast<std::uint32_t>(a.height * BAND_TOP), y1 = static_cast<std::uint32_t>(a.height * BAND_BOTTOM);
    double sum = 0, n = 0;
    for (std::uint32_t by = y0; by + B <= y1; by += B)
        for (std::uint32_t bx = 0; bx + B <= a.width; bx += B)
            for (int c = 0; c < 3; ++c) {
                double d = 0;
                for (std::uint32_t y = by; y < by + B; ++y)
                    for (std::uint32_t x = bx; x < bx + B; ++x) {
                        const std::size_t i = (std::size_t{y} * a.width + x) * 4 + std::size_t(c);
                        d += double(a.pixels[i]) - double(b.pixels[i]);
                    }
                sum += std::abs(d) / (B * B), n += 1;
            }
    return n > 0 ? sum / n : 0.0;
}

// How much of the band is clouded: the share of its pixels that are not the clear sky's blue,
// whose blue stands well above its red; cloud, lit or shaded, is grey to white.
double band_cover(const Image& img) {
    double clouded = 0, n = 0;
    each_band_pixel(img, [&](std::uint32_t, std::uint32_t, const std::uint8_t* p) {
        const int blue_over_red = int{p[2]} - int{p[0]};
        clouded += blue_over_red < std::max(12, int{p[2]} / 5) ? 1.0 : 0.0;
        n += 1;
    });
    return n > 0 ? clouded / n : 0.0;
}

using Viewer = x11_test::WindowClient;
using x11_test::wait_until;

struct CloudsX11 : x11_test::BridgedWorld {
    CloudsX11() : BridgedWorld("clouds-x11") {}
    void SetUp() override {
        // Noon held (the longest day), and the world's own weather at a fixed cloud time, so
        // every run starts under the same sky, which holds still until the overcast comes. The
        // low preset has the least cloud tier and a coarse march.
        start_server("CloudsX11", {"--time-of-day", "0.5", "--day-length", "86400", "--cloud-time", "0"});
    }
    void TearDown() override {
        BridgedWorld::TearDown();
        if (server && HasFailure()) std::ofstream(dir / "server.log") << server->err();
    }

    // The server's cloud cover at a point.
    std::optional<double> server_cover(double x, double z) {
        const base::json::Value w = call("weather.get", fmt::format(R"({{"x": {}, "z": {}}})", x, z));
        const auto* c = w.find("cover");
        return c && c->as_f64() ? c->as_f64() : std::nullopt;
    }
};

TEST_F(CloudsX11, TheSkyShowsTheSameCloudsToTwoPlayersAndTheyThickenWhenTheWeatherTurnsOvercast) {
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    // The players stand side by side on the first one's spot, 3 m apart along x (the others'
    // bodies out of view), looking level along -z: dave at the third place, alice and carol at
    // the first two.
    std::optional<std::array<double, 3>> spot;
    std::vector<std::uint64_t> placed;
    const auto stand = [&](std::size_t count) {
        base::json::Value players;
        const bool all_in = wait_until([&] {
            players = call("game.players", "{}");
            return players.as_array() && players.as_array()->size() == count;
        }, test_waits::LIMIT);
        EXPECT_TRUE(all_in) << game::devbridge::compact_json(players);
        if (!all_in) return false;
        std::vector<std::pair<std::uint64_t, double>> spots;
        for (const auto& p : *players.as_array()) {
            const std::uint64_t id = *p.find("player_id")->as_u64();
            if (!spot) {
                const auto& at = *p.find("pos")->as_array();
                spot = {std::floor(*at[0].as_f64()) + 0.5, std::floor(*at[1].as_f64() + 0.01), std::floor(*at[2].as_f64()) + 0.5};
            }
            if (std::find(placed.begin(), placed.end(), id) != placed.end()) continue;
            placed.push_back(id);
            spots.emplace_back(id, (*spot)[0] + 3.0 * double(count == 1 ? 2 : spots.size()));
            (void)call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}, {}, {}], "yaw": 0, "pitch": 0}})", id,
                                                    spots.back().second, (*spot)[1], (*spot)[2]));
        }
        const bool there = wait_until([&] {
            const base::json::Value now = call("game.players", "{}");
            if (!now.as_array()) return false;
            for (const auto& p : *now.as_array()) {
                const auto& at = *p.find("pos")->as_array();
                const auto s = std::find_if(spots.begin(), spots.end(), [&](const auto& s) { return s.first == *p.find("player_id")->as_u64(); });
                if (s != spots.end() && (std::abs(*at[0].as_f64() - s->second) > 0.05 || std::abs(*at[2].as_f64() - (*spot)[2]) > 0.05)) return false;
            }
            return true;
        }, test_waits::LIMIT);
        EXPECT_TRUE(there) << "the players at their spots";
        return there;
    };
    // The windows side by side on the 1280 x 720 screen: without a window manager they would
    // all open at its corner, and a covered window reads back black.
    const auto show = [&](Viewer& v, std::pair<int, int> place) {
        const bool loaded = wait_until([&] { return v.loaded(); }, 4 * test_waits::LIMIT);
        EXPECT_TRUE(loaded) << v.name << " never loaded\n" << v.run.err();
        const bool shown = loaded && v.find_window();
        EXPECT_TRUE(!loaded || shown) << v.name << " shows no window\n" << v.run.err();
        return shown && x11_test::xdo({"windowmove", v.window, std::to_string(place.first), std::to_string(place.second)});
    };

    // The clouds-off window first and alone, so that no more than two clients run at once.
    auto plain = std::make_unique<Viewer>(*this, "dave", std::string(QUIET) + ",clouds");
    if (!plain->run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(wait_until([&] {
        const base::json::Value players = call("game.players", "{}");
        return players.as_array() && !players.as_array()->empty();
    }, 2 * test_waits::LIMIT)) << "dave's player never joined\n" << plain->run.err();
    // Overcast from the server, asked once the weather clock runs with the first player (asked
    // before, it stands from the first step on): it reaches the spot 90 s, less the time into
    // the clock's step, after the ask, while the clients load and the clear pictures are read.
    const base::json::Value asked = call("weather.get", R"({"x": 0, "z": 0})");
    const auto* wtick = asked.find("wtick");
    ASSERT_TRUE(wtick && wtick->as_u64()) << game::devbridge::compact_json(asked);
    const base::json::Value forced = call("weather.force", R"({"kind": "overcast"})");
    ASSERT_TRUE(forced.find("until_k")) << game::devbridge::compact_json(forced);
    const auto forced_at = std::chrono::steady_clock::now();
    const double phase_s = double(*wtick->as_u64() % 1920) / 64.0;
    const auto arrival = forced_at + std::chrono::milliseconds(std::int64_t((CHANGE_AHEAD_S - phase_s) * 1000.0));
    std::cout << fmt::format("overcast asked {:.1f} s into a weather step, at {:.1f} s: it arrives {:.1f} s later\n", phase_s, seconds(),
                             CHANGE_AHEAD_S - phase_s);
    ASSERT_TRUE(show(*plain, {0, 300}));
    ASSERT_TRUE(stand(1));
    const double x = (*spot)[0], z = (*spot)[2];
    const std::optional<double> cover_before = server_cover(x, z);
    ASSERT_TRUE(cover_before);

    // The plain sky once the world shows (the loading screen gone) and has come to rest: a band
    // of clear blue that two pictures a second apart agree on.
    std::optional<Image> sky, previous;
    const bool clear = wait_until([&] {
        previous = std::move(sky);
        sky = plain->shot();
        return sky && previous && band_luma(*sky) > 60.0 && band_cover(*sky) < 0.05 && band_difference(*sky, *previous) < 1.0;
    }, 2 * test_waits::LIMIT);
    if (sky) save(*sky, "sky_plain");
    ASSERT_TRUE(clear) << "the clouds-off window never showed a clear sky at rest ("
                       << (sky ? fmt::format("luma {:.1f}, cover share {:.3f}", band_luma(*sky), band_cover(*sky)) : "no picture")
                       << "); pictures in " << dir;
    const double plain_detail = band_detail(*sky), plain_spread = band_spread(*sky);
    std::cout << fmt::format("clouds off: detail {:.3f}, spread {:.2f}, cover share {:.3f}; server cover {:.3f} at {:.1f} s\n",
                             plain_detail, plain_spread, band_cover(*sky), *cover_before, seconds());
    plain.reset();

    std::vector<std::unique_ptr<Viewer>> viewers;
    viewers.push_back(std::make_unique<Viewer>(*this, "alice", QUIET));
    viewers.push_back(std::make_unique<Viewer>(*this, "carol", QUIET));
    Viewer &alice = *viewers[0], &carol = *viewers[1];
    ASSERT_TRUE(show(alice, {0, 0}) && show(carol, {490, 0}));
    ASSERT_TRUE(stand(2));
    std::cout << "alice and carol loaded at " << seconds() << " s\n";
    // Both clouded windows once they show the sky and their exposure has settled: the band bright
    // and both it and the sunlit ground steady over a second, where an eye still easing back from
    // the dark moment while the world streams in moves them by several levels a second. The
    // loading screen, still drawn for a moment after the load, spreads the band's luminance over
    // three times as wide as a sky with or without clouds (its title's letters), and two windows
    // on it agree.
    std::optional<Image> a_then, c_then, a_now, c_now;
    const auto steady = [&](const Image& now, const Image& then) {
        return band_luma(now) > 60.0 && band_spread(now) < 2.0 * plain_spread && std::abs(band_luma(now) - band_luma(then)) < 1.0 &&
               std::abs(sunlit_ground(now) - sunlit_ground(then)) < 1.0;
    };
    const bool settled = wait_until([&] {
        a_then = std::move(a_now), c_then = std::move(c_now);
        a_now = alice.shot(), c_now = carol.shot();
        return a_now && c_now && a_then && c_then && steady(*a_now, *a_then) && steady(*c_now, *c_then);
    }, 2 * test_waits::LIMIT, 1000ms);
    ASSERT_TRUE(settled) << "the clouded windows never settled; pictures in " << dir;
    std::cout << fmt::format("clouded windows settled at {:.1f} s: band luma {:.1f} / {:.1f}, sunlit ground {:.1f} / {:.1f}\n", seconds(),
                             band_luma(*a_now), band_luma(*c_now), sunlit_ground(*a_now), sunlit_ground(*c_now));

    // The two clouded windows: a pair taken together, once both show structure and agree far
    // better than either does with the plain sky; what is left is the clouds' grain and drift
    // between the two windows' frames, taken one after the other. With the three exposures
    // alike the clouds alone part a clouded window from the plain sky, by 5.6 to 8.1, and the
    // pair by up to 0.43 of that on a loaded machine; two players shown different clouds
    // differ about as much as either does from the plain sky.
    std::optional<Image> a, c;
    const auto structured = [&](const Image& img) { return band_detail(img) > 3.0 * plain_detail + 0.5; };
    const auto matching = [&] { return band_difference(*a, *c) < 0.6 * band_difference(*a, *sky); };
    const bool both = wait_until([&] {
        a = alice.shot(), c = carol.shot();
        return a && c && structured(*a) && structured(*c) && matching();
    }, 2 * test_waits::LIMIT);
    if (a) save(*a, "sky_alice");
    if (c) save(*c, "sky_carol");
    ASSERT_TRUE(a && c) << "no pictures of the clouded windows";
    std::cout << fmt::format("clouds on: detail {:.3f} / {:.3f}, spread {:.2f} / {:.2f}, cover share {:.3f} / {:.3f}; "
                             "the pair differs by {:.2f}, alice and the plain sky by {:.2f} at {:.1f} s\n",
                             band_detail(*a), band_detail(*c), band_spread(*a), band_spread(*c), band_cover(*a), band_cover(*c),
                             band_difference(*a, *c), band_difference(*a, *sky), seconds());
    EXPECT_TRUE(both) << (structured(*a) && structured(*c) ? "the two players' clouds differ"
                                                           : fmt::format("a clouded band shows no more structure than the plain sky's ({:.3f})", plain_detail))
                      << "; pictures in " << dir;
    const double cover_start = band_cover(*a);
    // The server leads its clients: while its cover has not moved, the overcast is in no window.
    const std::optional<double> cover_read = server_cover(x, z);
    std::cout << fmt::format("clear cover share {:.3f} read {:.1f} s after the overcast's ask; server cover {:.3f}\n", cover_start,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - forced_at).count(), cover_read.value_or(NAN));
    ASSERT_TRUE(cover_read && std::abs(*cover_read - *cover_before) < COVER_DRIFT)
        << "the overcast reached the server before the clear pictures were read: cover " << *cover_before << " -> "
        << cover_read.value_or(NAN);

    // The same exposure at the same view: the two clouded windows' sunlit ground, a pair taken
    // together. The eye settles within seconds of wall-clock time whatever the frame rate (a
    // dark moment while the world streams in is gone in a few), so both have settled within
    // SETTLED, where an exposure that eased on the game's capped clock stayed apart for a minute.
    const auto ground_apart = [&] { return std::abs(sunlit_ground(*a) - sunlit_ground(*c)); };
    const bool same_exposure = wait_until([&] {
        a = alice.shot(), c = carol.shot();
        return a && c && ground_apart() < SAME_EXPOSURE;
    }, SETTLED);
    ASSERT_TRUE(a && c) << "no pictures of the clouded windows";
    std::cout << fmt::format("sunlit ground: alice {:.2f}, carol {:.2f}, {:.2f} apart (the plain sky's window {:.2f}) at {:.1f} s\n",
                             sunlit_ground(*a), sunlit_ground(*c), ground_apart(), sunlit_ground(*sky), seconds());
    if (!same_exposure) save(*a, "ground_alice"), save(*c, "ground_carol");
    EXPECT_TRUE(same_exposure) << "two players at the same view see the sunlit ground " << ground_apart() << " levels apart; pictures in " << dir;
    viewers.pop_back();

    // The overcast on alice's screen: clouds over more of her band.
    std::optional<Image> later;
    std::string timeline;
    auto noted = forced_at;
    const bool thickened = wait_until([&] {
        later = alice.shot();
        if (later && std::chrono::steady_clock::now() > noted + 5s) {
            noted = std::chrono::steady_clock::now();
            timeline += fmt::format(" {:.0f} s {:.3f} (luma {:.1f}, server {:.3f});", std::chrono::duration<double>(noted - forced_at).count(),
                                    band_cover(*later), band_luma(*later), server_cover(x, z).value_or(NAN));
        }
        return later && band_cover(*later) > cover_start + THICKER;
    }, std::chrono::duration_cast<std::chrono::milliseconds>(arrival + AFTER_ARRIVAL - std::chrono::steady_clock::now()));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - forced_at).count();
    ASSERT_TRUE(later);
    save(*later, "sky_overcast");
    const std::optional<double> cover_after = server_cover(x, z);
    std::cout << fmt::format("overcast: cover share {:.3f} (from {:.3f}), detail {:.3f}, server cover {:.3f} after {:.1f} s; "
                             "{:.1f} s in all; on the way:{}\n",
                             band_cover(*later), cover_start, band_detail(*later), cover_after.value_or(NAN), waited, seconds(), timeline);
    EXPECT_TRUE(thickened) << "the cover share of the band went from " << cover_start << " to " << band_cover(*later)
                           << " within " << AFTER_ARRIVAL.count() << " s of the overcast's arrival; pictures in " << dir;
}

}  // namespace
