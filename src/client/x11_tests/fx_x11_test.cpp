// Ground marks, sparks and chips as a player meets them, under Xvfb: the real server on a flat
// world at noon on the longest day (the light holds for the whole run), weather off, with its
// developer bridge, and a real client whose player stands still at one spot looking level along
// -z (the window never takes the cursor, so the view stays where it began). The bridge lays sand
// on the grass and breaks it (dark round marks, gone once the client's 30 s have passed, leaving
// the grass as it was), lights a TNT block with the simulation paused (sparks for as long as the
// fuse is held) and breaks a ring of stone pillars (chips fly in the frames that follow). The
// TNT and the pillars are seen while the marks fade, with the marks' patch left out of their
// pictures: the fade is the client's 30 s, and its wait is what the run would spend otherwise. A
// second client with "--disable marks" at the same spot sees the same sand broken without marks.
//
// The client's agent bridge hides the HUD, tells the client's frame count (a picture is taken
// only frames after the change it should show reached the client's mirror) and reads that
// mirror. Every picture is read only where the scene itself changed (the pillars, the sand
// patch, the TNT), found by comparing pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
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
#include "client/x11_tests/bridged_client.hpp"
#include "game/devbridge/params.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using Image = renderer::image::Rgba8Image;
using x11_test::Region;
namespace fs = std::filesystem;
namespace blocks = voxel_core::blocks;

// The parts that would move on their own or cost the sanitized client on llvmpipe its frames
// (the flat world has no water to draw).
constexpr const char* QUIET = "shadows,lod,foliage,clouds,creatures,water,ssao,relief";
// A small window: a sanitized client on llvmpipe spends its cores on every pixel.
constexpr const char* WINDOW = "320x180";

double mean_luma(const Image& img, Region r) {
    double sum = 0.0, n = 0.0;
    for (std::uint32_t y = r.y0; y < std::min(img.height, r.y1); ++y)
        for (std::uint32_t x = r.x0; x < std::min(img.width, r.x1); ++x, n += 1.0) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
    return n > 0.0 ? sum / n : 0.0;
}

// The box round the pixels that changed from one picture to the other, grown by a margin.
std::optional<Region> changed_box(const Image& a, const Image& b, std::uint32_t margin, int threshold = 32) {
    const auto c = x11_test::changed(a, b, {}, threshold);
    if (c.count < 20) return std::nullopt;
    return Region{c.x0 > margin ? c.x0 - margin : 0, c.y0 > margin ? c.y0 - margin : 0, std::min(a.width, c.x1 + 1 + margin),
                  std::min(a.height, c.y1 + 1 + margin)};
}

// The share of the region's pixels that differ from the same pixel of the picture before by more
// than 12 levels in a channel: a mark darkens the grass by some 90 levels at full strength and
// by 20 in its next to last fade step, and the camera's exposure, come to rest, moves it by less.
double differing_share(const Image& now, const Image& before, Region r) {
    if (now.width != before.width || now.height != before.height) return 1.0;
    const double n = double(std::min(now.width, r.x1) - std::min(now.width, r.x0)) * double(std::min(now.height, r.y1) - std::min(now.height, r.y0));
    return n > 0.0 ? double(x11_test::changed(now, before, r, 12).count) / n : 1.0;
}

// The share of the region's pixels darker than 0.75 of the given luma.
double dark_share(const Image& img, Region r, double luma) {
    double dark = 0.0, n = 0.0;
    for (std::uint32_t y = r.y0; y < std::min(img.height, r.y1); ++y)
        for (std::uint32_t x = r.x0; x < std::min(img.width, r.x1); ++x, n += 1.0) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            if (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] < 0.75 * luma) dark += 1.0;
        }
    return n > 0.0 ? dark / n : 0.0;
}

// A count of pixels set for a 480 x 270 picture, in the picture's own size.
std::size_t at_size(std::size_t at_480x270, const Image& img) { return at_480x270 * img.width * img.height / (480 * 270); }

std::string box_text(const Region& r) { return fmt::format("({}, {})-({}, {})", r.x0, r.y0, r.x1, r.y1); }

struct FxX11 : x11_test::BridgedWorld {
    FxX11() : BridgedWorld("fx-x11") {}
    void SetUp() override {
        start_server("FxX11", {"--time-of-day", "0.5", "--day-length", "86400", "--weather", "off"});
    }
    void fill(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block) { x11_test::bridge_fill(endpoint, lo, hi, block); }
};

// One client run: the window, the still player at the spot with the HUD hidden (under the
// lease its own waits keep), and its pictures.
struct Viewer : x11_test::BridgedClient {
    FxX11& t;

    Viewer(FxX11& test, const std::string& disable, const std::string& name)
        : BridgedClient(test.endpoint_name + "-" + name,
                        {"--connect", test.addr->to_string(), "--name", "alice", "--settings", (test.dir / "settings.json").string(),
                         "--resolution", WINDOW, "--disable", disable, "--agent-bridge", test.endpoint_name + "-" + name},
                        "fx-run"),
          t(test) {}

    // Left out of every picture while set: a part of the view that changes on its own (marks
    // fading) would read as a change of whatever else is looked at meanwhile.
    std::optional<Region> hidden;
    // The window's picture now.
    std::optional<Image> shot() {
        lease.renew_if_due();
        auto img = x11_test::read_xwd(x11_test::run_tool("xwd", {"-id", window, "-silent"}));
        if (img && hidden)
            for (std::uint32_t y = hidden->y0; y < std::min(img->height, hidden->y1); ++y)
                for (std::uint32_t x = hidden->x0; x < std::min(img->width, hidden->x1); ++x)
                    std::fill_n(&img->pixels[(std::size_t{y} * img->width + x) * 4], 3, std::uint8_t{0});
        return img;
    }
    // A picture once two in a row, frames apart, agree inside the region.
    std::optional<Image> settled(Region r, const char* what) {
        std::optional<Image> previous;
        for (const auto end = std::chrono::steady_clock::now() + 2 * test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
            if (!frames(3)) break;
            auto now = shot();
            if (!now) continue;
            if (previous && previous->width == now->width && x11_test::changed(*previous, *now, r, 16).count <= 2) return now;
            previous = std::move(now);
        }
        ADD_FAILURE() << "the picture never settled: " << what;
        return std::nullopt;
    }
    std::optional<Image> settled(const char* what) { return settled(Region{}, what); }
    // A settled picture once the camera's exposure has come to rest too: it eases toward the
    // light for some seconds of the client's clock after the join, which steps at most 0.125 s
    // a frame, so two pictures 32 frames and 4 s apart that agree to a few levels show it has.
    std::optional<Image> steady(const char* what) {
        auto previous = settled(what);
        for (const auto end = std::chrono::steady_clock::now() + 4 * test_waits::LIMIT; previous && std::chrono::steady_clock::now() < end;) {
            const auto since = std::chrono::steady_clock::now();
            const std::uint64_t from = frame();
            if (!until([&] { return frame() >= from + 32 && std::chrono::steady_clock::now() > since + 4s; }, 2 * test_waits::LIMIT + 64s)) break;
            auto next = shot();
            if (!next) continue;
            if (next->width == previous->width && x11_test::changed(*previous, *next, {}, 4).count <= 2) return next;
            previous = std::move(next);
        }
        ADD_FAILURE() << "the exposure never came to rest: " << what;
        return std::nullopt;
    }

    // Playing, the HUD hidden, standing at the spot: feet on the block above (x, y, z).
    // The spot, unless given, is the block under the player as it joins.
    bool join_at(std::optional<std::array<int, 3>>& given) {
        if (!alice.started()) return false;
        const auto check = [](bool ok, std::string_view what, const std::string& more = {}) {
            EXPECT_TRUE(ok) << what << "\n" << more;
            return ok;
        };
        if (!check(until([&] { return fs::exists(bridge / "endpoint.json"); }, test_waits::LIMIT), "the agent bridge's endpoint file", alice.err()) ||
            !check(alice.wait_for("loading complete:", 4 * test_waits::LIMIT), "loading complete", alice.err()) ||
            !check(until([&] {
                       const base::json::Value status = result("status", "{}");
                       const auto* screen = observed(status, "screen");
                       return screen && *screen == base::json::Value("Playing");
                   }, 2 * test_waits::LIMIT),
                   "the Playing screen", alice.err()))
            return false;
        for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; window.empty() && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            window = x11_test::run_tool("xdotool", {"search", "--name", "terravell-zint alice"});
        if (!check(!window.empty(), "the client's window", alice.err())) return false;
        window = window.substr(0, window.find('\n'));

        if (!lease.take()) return false;

        const base::json::Value status = result("status", "{}");
        const auto* id = observed(status, "player_id");
        if (!check(id && id->as_u64(), "alice's player id")) return false;
        if (!given) {
            const auto* a = observed(status, "authoritative");
            const auto* pos = a ? a->find("pos") : nullptr;
            if (!check(pos && pos->size() == 3, "alice's position")) return false;
            const auto& xyz = *pos->as_array();
            given = std::array<int, 3>{int(std::floor(*xyz[0].as_f64())), int(std::floor(*xyz[1].as_f64() + 0.01)) - 1,
                                       int(std::floor(*xyz[2].as_f64()))};
        }
        const std::array<int, 3> spot = *given;
        (void)t.call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}.5, {}, {}.5]}})", *id->as_u64(), spot[0], spot[1] + 1, spot[2]));
        return check(until([&] {
                         const base::json::Value s = result("status", "{}");
                         const auto* a = observed(s, "authoritative");
                         const auto* pos = a ? a->find("pos") : nullptr;
                         const auto* yaw = a ? a->find("yaw") : nullptr;
                         if (!pos || pos->size() != 3 || !yaw) return false;
                         const auto& xyz = *pos->as_array();
                         return std::abs(*xyz[0].as_f64() - (spot[0] + 0.5)) < 0.05 && std::abs(*xyz[2].as_f64() - (spot[2] + 0.5)) < 0.05 &&
                                std::abs(*xyz[1].as_f64() - (spot[1] + 1)) < 0.05 && std::abs(*yaw->as_f64()) < 1e-4;
                     }, 2 * test_waits::LIMIT),
                     "alice standing at the spot, looking along -z");
    }

    // Chips step at most 0.05 s a frame and live 3 s at most: gone after 60 frames and 3 s,
    // however slowly the client draws.
    void chips_gone() {
        const auto from = std::chrono::steady_clock::now();
        EXPECT_TRUE(frames(80)) << "80 client frames";
        (void)until([&] { lease.renew_if_due(); return std::chrono::steady_clock::now() > from + 4s; }, 10s);
    }

    // Fills a box and waits until the client's mirror has both corners.
    void fill_and_see(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block, std::uint16_t id) {
        t.fill(lo, hi, block);
        EXPECT_TRUE(until([&] { return this->block(lo) == id && this->block(hi) == id; }, 2 * test_waits::LIMIT))
            << "the box " << block << " in the client's mirror";
    }

    // Sand on the grass, broken again: how much of the patch is dark (well below the grass)
    // before and just after the break, how much of it differs from the grass before the sand
    // just after the break and, once `faded` has looked, once the marks have faded, 31 s or
    // more after the break.
    struct Sand {
        std::optional<Region> patch;
        double before = 1.0, after = 1.0, after_differs = 1.0;
        std::optional<double> later;
        double later_s = 0.0;
        std::string timeline;
        std::optional<Image> grass;
        std::chrono::steady_clock::time_point broken;
    };
    Sand sand_marks(const std::array<int, 3>& ground, const std::string& name) {
        Sand s;
        const std::array<int, 3> lo{ground[0] - 1, ground[1] + 1, ground[2] - 1}, hi{ground[0] + 1, ground[1] + 1, ground[2] + 1};
        const auto before = steady("the grass before the sand");
        if (!before) return s;
        t.save(*before, name + "_grass");
        fill_and_see(lo, hi, "sand", blocks::SAND);
        const auto sand = settled("the sand patch");
        if (!sand) return s;
        t.save(*sand, name + "_sand");
        s.patch = changed_box(*before, *sand, 0);
        EXPECT_TRUE(s.patch) << "the sand patch in view; pictures in " << t.dir;
        if (!s.patch) return s;
        const double grass = mean_luma(*before, *s.patch);
        s.before = dark_share(*before, *s.patch, grass);
        s.grass = before;
        fill_and_see(lo, hi, "air", blocks::AIR);
        const auto broken = s.broken = std::chrono::steady_clock::now();
        // Chips step at most 0.05 s a frame and live 3 s at most; marks stay at full strength
        // for 20 s of the client's time, which runs at most 0.25 s a frame. 64 frames and
        // 3.5 s on, the chips are gone and the marks still whole, however slowly it draws.
        const std::uint64_t from = frame();
        EXPECT_TRUE(until([&] { return frame() >= from + 64 && std::chrono::steady_clock::now() > broken + 3500ms; }, 5 * test_waits::LIMIT))
            << "64 client frames";
        const auto after = shot();
        if (!after) return s;
        t.save(*after, name + "_broken");
        s.after = dark_share(*after, *s.patch, grass);
        s.after_differs = differing_share(*after, *before, *s.patch);
        return s;
    }
    // The patch of `sand_marks` until it matches the grass before the sand again, 31 s or more
    // after the break. The client's 30 s may take longer than 30 s on a loaded machine: its clock
    // steps at most 0.125 s a frame. A picture a second, as each costs the starved client and its
    // display server.
    void faded(Sand& s, const std::string& name) {
        if (!s.patch || !s.grass) return;
        std::optional<Image> gone;
        auto noted = s.broken, next = s.broken + 31s;
        (void)until([&] {
            const auto now = std::chrono::steady_clock::now();
            if (now < next) {
                lease.renew_if_due();
                return false;
            }
            next = now + 1s;
            gone = shot();
            s.later = gone ? std::optional(differing_share(*gone, *s.grass, *s.patch)) : std::nullopt;
            if (s.later && now > noted + 5s) {
                noted = now;
                s.timeline += fmt::format(" {:.0f} s {:.3f};", std::chrono::duration<double>(now - s.broken).count(), *s.later);
            }
            return s.later && *s.later < 0.01;
        }, 10 * test_waits::LIMIT);  // 240 frames at the least, a frame every few seconds under load
        s.later_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.broken).count();
        if (gone) t.save(*gone, name + "_later");
    }
};

TEST_F(FxX11, SandLeavesMarksThatFadeLitTntSparksAndPillarsChip) {
    std::optional<std::array<int, 3>> spot;
    Viewer::Sand marked, plain;
    // When each step ended, seconds into the test.
    const auto began = std::chrono::steady_clock::now();
    std::string steps;
    const auto step = [&](std::string_view what) {
        steps += fmt::format(" {} {:.0f} s;", what, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    };
    {
        Viewer v(*this, QUIET, "marks");
        if (!v.alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
        ASSERT_TRUE(v.join_at(spot)) << server->err();
        step("joined");
        // Ahead is -z: the sand 5 m ahead, the TNT 7 m ahead to the left, the pillars 12 m ahead.
        const int gy = (*spot)[1];
        const std::array<int, 3> tnt{(*spot)[0] - 4, gy + 1, (*spot)[2] - 7};
        const int px = (*spot)[0], pz = (*spot)[2] - 12;

        marked = v.sand_marks({(*spot)[0], gy, (*spot)[2] - 5}, "marks");
        ASSERT_TRUE(marked.patch);
        step("marks");
        // The patch, and a margin for the marks' soft edges, is out of the pictures until the
        // marks have faded.
        v.hidden = Region{marked.patch->x0 > 8 ? marked.patch->x0 - 8 : 0, marked.patch->y0 > 8 ? marked.patch->y0 - 8 : 0,
                          marked.patch->x1 + 8, marked.patch->y1 + 8};

        // Lit TNT, its fuse held by the paused simulation: the sparks move about it from
        // picture to picture while the block itself stays still.
        const auto unlit = v.settled("the ground before the TNT");
        ASSERT_TRUE(unlit);
        save(*unlit, "tnt_unlit");
        (void)call("tnt.ignite", fmt::format(R"({{"pos": [{}, {}, {}]}})", tnt[0], tnt[1], tnt[2]));
        ASSERT_TRUE(v.until([&] { return v.block(tnt) == blocks::TNT_LIT; }, 2 * test_waits::LIMIT)) << "the lit TNT in the client's mirror";
        // The TNT's place on screen is found before the pause: the pause's notice then fades in
        // and out at the top of the window, which would read as moving sparks. Its fuse lasts
        // 256 ticks, many times the two frames.
        ASSERT_TRUE(v.frames(2));
        const auto lit_first = v.shot();
        ASSERT_TRUE(lit_first);
        (void)call("sim.pause", "{}");
        std::vector<Image> lit;
        for (const auto end = std::chrono::steady_clock::now() + 2 * test_waits::LIMIT; lit.size() < 10 && std::chrono::steady_clock::now() < end;) {
            if (!v.frames(2)) break;
            if (auto f = v.shot()) lit.push_back(std::move(*f));
        }
        ASSERT_GE(lit.size(), 2u);
        EXPECT_EQ(v.block(tnt), blocks::TNT_LIT) << "the fuse held";
        const auto near_tnt = changed_box(*unlit, *lit_first, 40);
        ASSERT_TRUE(near_tnt) << "the TNT in view; pictures in " << dir;
        std::size_t moving = 0, moving_frame = 0;
        for (std::size_t i = 1; i < lit.size(); ++i)
            if (const std::size_t n = x11_test::changed(lit[i - 1], lit[i], *near_tnt).count; n > moving) moving = n, moving_frame = i;
        save(lit[moving_frame], "tnt_sparks");
        std::cerr << "sparks: " << moving << " pixels moved round the TNT " << box_text(*near_tnt) << " over " << lit.size() << " pictures\n";
        EXPECT_GE(moving, 4u) << "sparks moving round the lit TNT; pictures in " << dir;
        v.fill_and_see(tnt, tnt, "air", blocks::AIR);
        (void)call("sim.resume", "{}");
        v.chips_gone();
        step("sparks");

        // A ring of eight stone pillars, three high, broken all at once through the bridge.
        const std::array<std::array<int, 2>, 8> ring{{{3, 0}, {-3, 0}, {0, 3}, {0, -3}, {2, 2}, {2, -2}, {-2, 2}, {-2, -2}}};
        for (const auto& [dx, dz] : ring) fill({px + dx, gy + 1, pz + dz}, {px + dx, gy + 3, pz + dz}, "stone");
        for (const auto& [dx, dz] : ring)
            ASSERT_TRUE(v.until([&] { return v.block({px + dx, gy + 3, pz + dz}) == blocks::STONE; }, 2 * test_waits::LIMIT))
                << "the pillars in the client's mirror";
        const auto standing = v.settled("the pillars");
        ASSERT_TRUE(standing);
        save(*standing, "pillars");
        (void)call("game.break", fmt::format(R"({{"min": [{}, {}, {}], "max": [{}, {}, {}], "cause": "impact"}})", px - 3, gy + 1, pz - 3,
                                              px + 3, gy + 3, pz + 3));
        // Every picture from the break until the pillars are gone from the mirror and a few
        // frames on, while the chips fly.
        std::vector<Image> frames;
        std::optional<std::uint64_t> gone_at;
        const std::uint64_t first_frame = v.frame();
        for (const auto end = std::chrono::steady_clock::now() + 2 * test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
            if (auto f = v.shot()) frames.push_back(std::move(*f));
            if (frames.size() % 4 != 0) continue;
            if (!gone_at && v.block({px + 3, gy + 1, pz}) == blocks::AIR && v.block({px - 2, gy + 3, pz - 2}) == blocks::AIR) gone_at = v.frame();
            if (gone_at && v.frame() > *gone_at + 12) break;
        }
        ASSERT_TRUE(gone_at) << "the pillars broken in the client's mirror\n" << server->err();
        const std::uint64_t drawn = v.frame() - first_frame;
        v.chips_gone();
        const auto cleared = v.settled("the ground after the pillars");
        ASSERT_TRUE(cleared);
        save(*cleared, "pillars_cleared");
        const auto ring_box = changed_box(*standing, *cleared, 40);
        ASSERT_TRUE(ring_box) << "the pillars in view; pictures in " << dir;
        // A picture of chips differs from the pillars standing and from the cleared ground.
        std::size_t best = 0, best_frame = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::size_t from_standing = x11_test::changed(frames[i], *standing, *ring_box).count;
            const std::size_t from_cleared = x11_test::changed(frames[i], *cleared, *ring_box).count;
            if (std::min(from_standing, from_cleared) > best) best = std::min(from_standing, from_cleared), best_frame = i;
        }
        if (!frames.empty()) save(frames[best_frame], "pillars_chips");
        std::cerr << "chips: " << best << " pixels unlike both round the ring " << box_text(*ring_box) << ", in " << frames.size()
                  << " pictures over " << drawn << " client frames\n";
        // At 480 x 270 the break's dust alone leaves some 40 such pixels; the chips some thousand.
        EXPECT_GE(best, at_size(150, *cleared)) << "a picture of chips among " << frames.size() << "; pictures in " << dir;
        step("chips");

        v.hidden.reset();
        v.faded(marked, "marks");
        step("marks faded");
    }
    {
        // The same view without marks.
        Viewer v(*this, std::string(QUIET) + ",marks", "plain");
        ASSERT_TRUE(v.join_at(spot)) << server->err();
        step("joined without marks");
        plain = v.sand_marks({(*spot)[0], (*spot)[1], (*spot)[2] - 5}, "no_marks");
    }
    step("no marks");
    std::cerr << "steps:" << steps << "\n";
    std::cerr << "dark share of the sand patch with marks: " << marked.before << ", broken " << marked.after
              << "; share unlike the grass: broken " << marked.after_differs << "," << marked.timeline << " " << marked.later_s
              << " s later " << marked.later.value_or(-1.0) << "; without marks: dark " << plain.before << ", unlike the grass broken "
              << plain.after_differs << "\n";
    ASSERT_TRUE(marked.patch && plain.patch);
    // The sand's box on screen holds its side too: the marks fill some 15 % of it.
    EXPECT_LT(marked.before, 0.03) << "grass before the sand";
    EXPECT_GT(marked.after, 0.08) << "the marks darken the grass; pictures in " << dir;
    EXPECT_GT(marked.after_differs, 0.08) << "the marks unlike the grass before the sand; pictures in " << dir;
    EXPECT_LT(plain.after_differs, 0.01) << "the client without marks shows the grass as it was; pictures in " << dir;
    ASSERT_TRUE(marked.later);
    EXPECT_LT(*marked.later, 0.01) << "the grass as it was 31 s or more later; pictures in " << dir;
    EXPECT_GE(marked.later_s, 31.0);
}

}  // namespace
