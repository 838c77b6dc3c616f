// Foliage as a player meets it, under Xvfb: the real server's flat world at noon without
// weather, and alice's real client standing at her spawn, once with foliage and once with
// `--disable foliage`; the near ground of the two windows differs clearly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/tests/waits.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::Watcher;

// The near ground band: from just under the horizon to above the hotbar's rows.
constexpr double BAND_TOP = 0.52, BAND_BOTTOM = 0.70;

// The mean colour difference of horizontal neighbours over the band: flat grass seen from
// above has little detail, a field of blades much more.
double band_detail(const renderer::image::Rgba8Image& img) {
    double sum = 0, n = 0;
    for (auto y = static_cast<std::uint32_t>(img.height * BAND_TOP); y < static_cast<std::uint32_t>(img.height * BAND_BOTTOM); ++y)
        for (std::uint32_t x = 0; x + 1 < img.width; ++x, n += 1) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            for (int c = 0; c < 3; ++c) sum += std::abs(int{p[c]} - int{p[c + 4]});
        }
    return n > 0 ? sum / n : 0.0;
}

// The mean colour difference of the two pictures over the band.
double band_difference(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    double sum = 0, n = 0;
    for (auto y = static_cast<std::uint32_t>(a.height * BAND_TOP); y < static_cast<std::uint32_t>(a.height * BAND_BOTTOM); ++y)
        for (std::uint32_t x = 0; x < a.width; ++x, n += 1) {
            const std::size_t i = (std::size_t{y} * a.width + x) * 4;
            for (int c = 0; c < 3; ++c) sum += std::abs(int{a.pixels[i + c]} - int{b.pixels[i + c]}) / 3.0;
        }
    return n > 0 ? sum / n : 0.0;
}

struct FoliageX11 : ::testing::Test {
    session_test::SessionServer server{::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                       {"--time-of-day", "0.5", "--weather", "off"}};
    std::filesystem::path dir = std::filesystem::path(TZN_TEST_SCRATCH) / ("foliage-x11-" + std::to_string(::getpid()));

    // Alice joins with `disable`, stands still until her window has drawn the loaded meadow for
    // a few seconds and then until `done` holds for its picture (the foliage jobs of a loaded
    // machine can come late; at most the wait limit), and leaves; her window's last picture.
    template <class Done>
    std::optional<renderer::image::Rgba8Image> picture(const std::string& disable, const Done& done) {
        const auto addr = server.address();
        EXPECT_TRUE(addr) << server.err();
        if (!addr) return std::nullopt;
        game_test::ClientRun alice({"--connect", addr->to_string(), "--name", "alice", "--settings",
                                    (dir / "settings.json").string(), "--resolution", "480x270", "--disable", disable});
        if (!alice.started()) return std::nullopt;
        Watcher bob;
        EXPECT_TRUE(bob.connect(*addr));
        EXPECT_TRUE(bob.until([&] { return alice.logged("loading complete:"); }, 180s)) << alice.err();
        std::string id = run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
        EXPECT_FALSE(id.empty()) << alice.err();
        if (id.empty()) return std::nullopt;
        id = id.substr(0, id.find('\n'));
        // The exposure eases and the foliage jobs follow the block meshes: a few seconds of frames.
        bob.run_for(8s);
        auto shot = read_xwd(run_tool("xwd", {"-id", id, "-silent"}));
        for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
             !(shot && done(*shot)) && std::chrono::steady_clock::now() < end;) {
            bob.run_for(1s);
            shot = read_xwd(run_tool("xwd", {"-id", id, "-silent"}));
        }
        alice.signal(SIGTERM);
        EXPECT_EQ(alice.wait(30s), 0) << alice.err();
        return shot;
    }
};

TEST_F(FoliageX11, TheMeadowRoundThePlayerGrowsBladesThatDisableFoliageRemoves) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    std::filesystem::create_directories(dir);
    // The low preset (foliage out to 32 m) at the least view radius, so llvmpipe keeps up.
    x11_test::write_light_settings(dir / "settings.json");
    x11_test::skip_leak_check_in_children();
    const auto bare = picture("shadows,lod,foliage", [](const auto&) { return true; });
    if (!bare && !::testing::Test::HasFailure()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(bare);
    const double bare_band = band_detail(*bare);
    const auto grown = picture("shadows,lod", [&](const renderer::image::Rgba8Image& p) {
        return p.width == bare->width && p.height == bare->height && band_detail(p) > 2.0 * bare_band;
    });
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->width, bare->width);
    ASSERT_EQ(grown->height, bare->height);
    EXPECT_TRUE(renderer::image::save_png(dir / "foliage.png", *grown).has_value());
    EXPECT_TRUE(renderer::image::save_png(dir / "foliage_off.png", *bare).has_value());
    const double grown_detail = band_detail(*grown), bare_detail = band_detail(*bare);
    EXPECT_GT(grown_detail, 2.0 * bare_detail) << "the near ground's detail with blades " << grown_detail << ", without "
                                               << bare_detail << "; pictures in " << dir;
    EXPECT_GT(band_difference(*grown, *bare), 6.0) << "pictures in " << dir;
}

}  // namespace
