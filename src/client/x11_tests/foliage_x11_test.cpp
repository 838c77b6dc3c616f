// Foliage as a player meets it, under Xvfb: the real server's flat world at noon without
// weather, and alice's real client standing at her spawn, once with foliage and once with
// `--disable foliage`; the near ground of the two windows differs clearly. Then, on a server
// with its developer bridge, TNT lit in a stone hearth ahead of her: the stone holds the crater
// to the hearth while the blast's scorch reaches the grass round it, whose blades, grown again,
// stand short and charred.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/tests/scratch.hpp"
#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/bridged_world.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "client/x11_tests/bridged_client.hpp"
#include "game/devbridge/params.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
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
    std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "foliage-x11");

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

// ---- A blast that withers the grass round its crater.

using Image = renderer::image::Rgba8Image;
using Cell = std::array<int, 3>;
namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;

// What would move or cost the sanitized client on llvmpipe its frames; ground marks would darken
// the broken hearth's surroundings and fire smoke drift over them.
constexpr const char* BLAST_QUIET = "shadows,lod,clouds,creatures,water,ssao,relief,marks,smoke,embers,haze";

// The strength of a pixel's green over its red and blue: blades and grass tops have it, soot
// and charred blades hardly.
int greenness(const std::uint8_t* p) { return int{p[1]} - std::max(int{p[0]}, int{p[2]}); }

struct FoliageBlastX11 : x11_test::BridgedWorld {
    FoliageBlastX11() : BridgedWorld("foliage-blast-x11") {}
    void SetUp() override { start_server("FoliageBlastX11", {"--time-of-day", "0.5", "--day-length", "86400", "--weather", "off"}); }
    void fill(Cell lo, Cell hi, std::string_view block) { x11_test::bridge_fill(endpoint, lo, hi, block); }
};

// Alice's client at a spot, standing still and looking along -z with the HUD hidden, read and
// pictured through its agent bridge.
struct StillClient : x11_test::BridgedClient {
    FoliageBlastX11& t;

    explicit StillClient(FoliageBlastX11& test)
        : BridgedClient(test.endpoint_name + "-alice",
                        {"--connect", test.addr->to_string(), "--name", "alice", "--settings", (test.dir / "settings.json").string(),
                         "--resolution", "480x270", "--disable", BLAST_QUIET, "--agent-bridge", test.endpoint_name + "-alice"},
                        "foliage-run"),
          t(test) {}

    // The chunk meshing tasks of the client in flight; none while the metrics lack them.
    std::optional<std::uint64_t> meshing() {
        const base::json::Value m = result("client.metrics", "{}");
        const auto* q = m.find("queues");
        const auto* terrain = q ? q->find("terrain") : nullptr;
        const auto* n = terrain ? terrain->find("tasks_in_flight") : nullptr;
        return n ? n->as_u64() : std::nullopt;
    }
    // A picture once the changes the mirror holds are meshed and drawn: frames on, no meshing
    // task left, and frames again for the results to reach the screen.
    std::optional<Image> drawn(std::uint64_t first_frames) {
        if (!frames(first_frames)) return std::nullopt;
        if (!until([&] { return meshing() == std::uint64_t{0}; }, 2 * test_waits::LIMIT)) return std::nullopt;
        if (!frames(6)) return std::nullopt;
        lease.renew_if_due();
        return x11_test::read_xwd(x11_test::run_tool("xwd", {"-id", window, "-silent"}));
    }
    // Fills a box through the server's bridge and waits until the mirror holds its corners.
    bool fill_and_see(Cell lo, Cell hi, std::string_view name, std::uint16_t id) {
        t.fill(lo, hi, name);
        return until([&] { return block(lo) == id && block(hi) == id; }, 2 * test_waits::LIMIT);
    }

    // Playing with the HUD hidden, standing on the block under her at the join, looking along
    // -z; that block, or none.
    std::optional<Cell> join() {
        if (!alice.started()) return std::nullopt;
        if (!until([&] { return fs::exists(bridge / "endpoint.json"); }, test_waits::LIMIT) ||
            !alice.wait_for("loading complete:", 4 * test_waits::LIMIT) || !until([&] {
                const base::json::Value status = result("status", "{}");
                const auto* screen = observed(status, "screen");
                return screen && *screen == base::json::Value("Playing");
            }, 2 * test_waits::LIMIT)) {
            ADD_FAILURE() << "alice playing\n" << alice.err();
            return std::nullopt;
        }
        (void)until([&] { return !(window = x11_test::first_window(alice.pid())).empty(); }, test_waits::LIMIT);
        if (window.empty() || !lease.take()) {
            ADD_FAILURE() << "alice's window and control lease\n" << alice.err();
            return std::nullopt;
        }
        const base::json::Value status = result("status", "{}");
        const auto* id = observed(status, "player_id");
        const auto* a = observed(status, "authoritative");
        const auto* pos = a ? a->find("pos") : nullptr;
        if (!id || !id->as_u64() || !pos || pos->size() != 3) {
            ADD_FAILURE() << "alice's id and position";
            return std::nullopt;
        }
        const auto& xyz = *pos->as_array();
        const Cell spot{int(std::floor(*xyz[0].as_f64())), int(std::floor(*xyz[1].as_f64() + 0.01)) - 1, int(std::floor(*xyz[2].as_f64()))};
        (void)t.call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}.5, {}, {}.5]}})", *id->as_u64(), spot[0], spot[1] + 1, spot[2]));
        const bool standing = until([&] {
            const base::json::Value s = result("status", "{}");
            const auto* au = observed(s, "authoritative");
            const auto* p = au ? au->find("pos") : nullptr;
            const auto* yaw = au ? au->find("yaw") : nullptr;
            if (!p || p->size() != 3 || !yaw) return false;
            const auto& v = *p->as_array();
            return std::abs(*v[0].as_f64() - (spot[0] + 0.5)) < 0.05 && std::abs(*v[2].as_f64() - (spot[2] + 0.5)) < 0.05 &&
                   std::abs(*v[1].as_f64() - (spot[1] + 1)) < 0.05 && std::abs(*yaw->as_f64()) < 1e-4;
        }, 2 * test_waits::LIMIT);
        if (!standing) {
            ADD_FAILURE() << "alice standing at the spot, looking along -z";
            return std::nullopt;
        }
        return spot;
    }
};

// The pixels of the ring's blades on screen: green in the picture of the ring's grass, and
// neither green nor sand in the picture of it swapped for sand (there the bare soil, the hearth
// or the sky show behind where the blades stood). Only below the horizon's band, where far
// blades swaying against the sky cannot pass for them: the eye looks level and the ring lies
// more than 10 degrees under it.
std::vector<std::size_t> blade_pixels(const Image& grass, const Image& sand) {
    std::vector<std::size_t> out;
    if (grass.width != sand.width || grass.height != sand.height) return out;
    for (auto y = static_cast<std::uint32_t>(0.55 * grass.height); y < grass.height; ++y)
        for (std::uint32_t x = 0; x < grass.width; ++x) {
            const std::size_t i = std::size_t{y} * grass.width + x;
            const std::uint8_t *s = &sand.pixels[i * 4], *g = &grass.pixels[i * 4];
            const bool sand_there = s[0] >= s[1] && s[0] > s[2] + 10;
            if (greenness(g) > 10 && greenness(s) < 5 && !sand_there) out.push_back(i);
        }
    return out;
}

// Mean greenness and luma of a picture over the pixels.
std::pair<double, double> green_and_luma(const Image& img, const std::vector<std::size_t>& pixels) {
    double g = 0, l = 0;
    for (const std::size_t i : pixels) {
        const std::uint8_t* px = &img.pixels[i * 4];
        g += greenness(px);
        l += 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
    }
    const double n = std::max<double>(1.0, double(pixels.size()));
    return {g / n, l / n};
}

TEST_F(FoliageBlastX11, TntInAStoneHearthLeavesARingOfCharredBladesRoundItsCrater) {
    StillClient v(*this);
    if (!v.alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto spot = v.join();
    ASSERT_TRUE(spot) << server->err();
    // The hearth 7 m ahead: a 3 x 3 stone floor in place of the grass and a ring of eight stones
    // on it round the TNT's cell. The ring of grass just outside it, two from the centre and at
    // most one aside, is what the scorch reaches (its nearest corners 1.58 m from the blast's
    // point, darkness 98 of 255: level 2) and the rays, spent in the stone, leave standing.
    const int gy = (*spot)[1], cx = (*spot)[0], cz = (*spot)[2] - 7;
    const Cell tnt{cx, gy + 1, cz};
    // Its four sides, rows of three at z = cz -/+ 2 and columns of three at x = cx -/+ 2, and
    // their cells.
    const std::array<std::array<Cell, 2>, 4> sides{{{Cell{cx - 1, gy, cz - 2}, Cell{cx + 1, gy, cz - 2}},
                                                    {Cell{cx - 1, gy, cz + 2}, Cell{cx + 1, gy, cz + 2}},
                                                    {Cell{cx - 2, gy, cz - 1}, Cell{cx - 2, gy, cz + 1}},
                                                    {Cell{cx + 2, gy, cz - 1}, Cell{cx + 2, gy, cz + 1}}}};
    std::vector<Cell> ring;
    for (const auto& [lo, hi] : sides)
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int z = lo[2]; z <= hi[2]; ++z) ring.push_back({x, gy, z});
    // Bare soil round the ring and between it and alice, so that no other blades stand before
    // or beside it.
    ASSERT_TRUE(v.fill_and_see({cx - 5, gy, cz - 5}, {cx + 5, gy, (*spot)[2] - 1}, "dirt", blocks::DIRT)) << "the soil in the mirror";
    ASSERT_TRUE(v.fill_and_see({cx - 1, gy, cz - 1}, {cx + 1, gy + 1, cz + 1}, "stone", blocks::STONE)) << "the hearth in the mirror";
    ASSERT_TRUE(v.fill_and_see(tnt, tnt, "air", blocks::AIR));
    // Where the ring lies on screen: its grass swapped for sand and back.
    const auto swap = [&](std::string_view name, std::uint16_t id) {
        return std::all_of(sides.begin(), sides.end(), [&](const auto& side) { return v.fill_and_see(side[0], side[1], name, id); });
    };
    ASSERT_TRUE(swap("grass", blocks::GRASS)) << "the ring of grass in the mirror";
    ASSERT_TRUE(swap("sand", blocks::SAND)) << "the ring of sand in the mirror";
    const auto sand = v.drawn(10);
    ASSERT_TRUE(sand);
    save(*sand, "ring_marked");
    ASSERT_TRUE(swap("grass", blocks::GRASS)) << "the ring of grass again";
    const auto before = v.drawn(20);
    ASSERT_TRUE(before);
    save(*before, "before_blast");
    const std::vector<std::size_t> blades = blade_pixels(*before, *sand);
    ASSERT_GE(blades.size(), 100u) << "the ring's blades on screen; pictures in " << dir;

    // The blast. Its crater reaches the client's mirror with its event; a quarter second later
    // the scorch is stamped, and once the decals settle the chunk's foliage is grown again.
    (void)call("tnt.ignite", fmt::format(R"({{"pos": [{}, {}, {}]}})", tnt[0], tnt[1], tnt[2]));
    ASSERT_TRUE(v.until([&] { return v.block({cx + 1, gy + 1, cz}) == blocks::AIR && v.block(tnt) == blocks::AIR; },
                        4 * test_waits::LIMIT))
        << "the hearth blown away in the mirror\n" << server->err();
    // The crater stayed inside the hearth: the ring is grass under open air.
    for (const Cell& c : ring) {
        EXPECT_EQ(v.block(c), blocks::GRASS) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_EQ(v.block({c[0], gy + 1, c[2]}), blocks::AIR) << c[0] << " " << c[1] + 1 << " " << c[2];
    }
    // The burst's sparks and flash are gone in a few seconds of the client's clock.
    const auto blasted = std::chrono::steady_clock::now();
    ASSERT_TRUE(v.frames(60));
    (void)v.until([&] { return std::chrono::steady_clock::now() > blasted + 6s; }, 10s);
    const auto after = v.drawn(10);
    ASSERT_TRUE(after);
    save(*after, "after_blast");

    const auto [green_before, luma_before] = green_and_luma(*before, blades);
    const auto [green_after, luma_after] = green_and_luma(*after, blades);
    std::cerr << "the " << blades.size() << " pixels of the ring's blades: greenness " << green_before << " before the blast, " << green_after << " after; luma "
              << luma_before << ", " << luma_after << "\n";
    EXPECT_GT(green_before, 10.0) << "green blades on the ring before; pictures in " << dir;
    // Charred, a level-2 blade keeps a third of its green and a little over half its height: its
    // pixels kept some 0.2 of their greenness, where blades left green, swaying, kept 0.7.
    EXPECT_LT(green_after, 0.45 * green_before) << "the ring's blades charred; pictures in " << dir;
}

}  // namespace
