// Fire as players meet it, under Xvfb: the real server on a flat world at midnight, the day
// held, weather and fire spread off, with its developer bridge, and two real clients side by
// side, each player standing still in the middle of a ring of fire looking level along +z:
// alice with every fire part, bob with "--disable firefx". The rings are alike and 64 m apart,
// each out of the other player's view, so the two windows show the same geometry.
//
// The simulation is paused once the rings are lit: a fire with nothing to burn goes out within
// seconds of its own, and one beside planks eats them. The clients' clocks run on.
//
// Each client's agent bridge tells its frame count, reads its mirror, hides its HUD and turns
// its player, so every picture is taken only once the change it should show has reached that
// client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/bridged_world.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/x11_tests/control_lease.hpp"
#include "game/devbridge/params.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"

namespace {

using namespace std::chrono_literals;
using Image = renderer::image::Rgba8Image;
using x11_test::Region;
using x11_test::wait_until;
namespace fs = std::filesystem;
namespace blocks = voxel_core::blocks;

// The parts that would move on their own or cost the sanitized clients on llvmpipe their frames
// (the flat world has no water to draw).
constexpr const char* QUIET = "shadows,lod,foliage,clouds,creatures,water,ssao,relief,moonshadows";
// Small windows: a sanitized client on llvmpipe spends its cores on every pixel.
constexpr const char* WINDOW = "320x180";
// The ring: the cells at 6 blocks (chessboard distance) round the feet, where the flames in
// front stand in the lower middle of the view.
constexpr int RING = 6;
// The rings' centres: alice's at the world's origin, bob's 64 m along +x (two chunks).
constexpr int BOB_DX = 64;
// How long the planks beside the ring are heated before it is put out, in the client's time.
constexpr auto HEATED = 14s;

double luma(const std::uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// A count of pixels set for a 480 x 270 picture, in the picture's own size.
std::size_t at_size(std::size_t at_480x270, const Image& img) { return at_480x270 * img.width * img.height / (480 * 270); }

double mean_luma(const Image& img, Region r) {
    double sum = 0.0, n = 0.0;
    for (std::uint32_t y = r.y0; y < std::min(img.height, r.y1); ++y)
        for (std::uint32_t x = r.x0; x < std::min(img.width, r.x1); ++x, n += 1.0) sum += luma(&img.pixels[(std::size_t{y} * img.width + x) * 4]);
    return n > 0.0 ? sum / n : 0.0;
}

// The pixels of a picture that show planks.
struct Mask {
    std::vector<bool> in;
    std::size_t count = 0;
};
Mask planks_mask(const Image& img) {
    Mask m;
    m.in.assign(std::size_t{img.width} * img.height, false);
    for (std::size_t i = 0; i < m.in.size(); ++i) {
        const int r = img.pixels[4 * i], g = img.pixels[4 * i + 1], b = img.pixels[4 * i + 2];
        if (r > g && g > b && r - b >= 25) m.in[i] = true, ++m.count;
    }
    return m;
}
double mean_luma(const Image& img, const Mask& m) {
    double sum = 0.0;
    for (std::size_t i = 0; i < m.in.size() && 4 * i + 3 < img.pixels.size(); ++i)
        if (m.in[i]) sum += luma(&img.pixels[4 * i]);
    return m.count > 0 ? sum / double(m.count) : 0.0;
}

// Flame pixels: bright and warm, red well above green and far above blue. The grass the fire
// lights at midnight is bright too under the night's exposure, but yellow-green.
std::size_t warm_pixels(const Image& img) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
        const int r = img.pixels[i], g = img.pixels[i + 1], b = img.pixels[i + 2];
        if (r >= 200 && r - g >= 25 && r - b >= 80) ++n;
    }
    return n;
}

using x11_test::agent_request;

struct FireX11 : x11_test::BridgedWorld {
    FireX11() : BridgedWorld("fire-x11") {}
    void SetUp() override {
        start_server("FireX11", {"--time-of-day", "0.0", "--day-length", "86400", "--weather", "off", "--fire-spread", "off"});
    }
    void TearDown() override {
        BridgedWorld::TearDown();
        if (server && HasFailure()) std::ofstream(dir / "server.log") << server->err();
    }
    void fill(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block) { x11_test::bridge_fill(endpoint, lo, hi, block); }
    // The ring of `block` round (x, y, z), one cell high.
    void ring(int x, int y, int z, std::string_view block) {
        fill({x - RING, y, z - RING}, {x + RING, y, z - RING}, block);
        fill({x - RING, y, z + RING}, {x + RING, y, z + RING}, block);
        fill({x - RING, y, z - RING + 1}, {x - RING, y, z + RING - 1}, block);
        fill({x + RING, y, z - RING + 1}, {x + RING, y, z + RING - 1}, block);
    }
};

// One client in its window, with its agent bridge.
struct Viewer {
    FireX11& t;
    const std::string name;
    const fs::path bridge;
    game_test::ClientRun run;
    std::string window;
    std::uint64_t player = 0;
    // The control lease under which the HUD stays hidden.
    x11_test::ControlLease lease;

    Viewer(FireX11& test, std::string who, const std::string& disable)
        : t(test), name(std::move(who)), bridge(fs::current_path() / "target" / "devtool" / (test.endpoint_name + "-" + name)),
          run({"--connect", test.addr->to_string(), "--name", name, "--settings", (test.dir / "settings.json").string(), "--resolution",
               WINDOW, "--disable", disable, "--agent-bridge", test.endpoint_name + "-" + name}),
          lease(bridge, "fire-run", name, [this](std::string_view method, const std::string& params) { return result(method, params); }) {}
    ~Viewer() {
        lease.stop();
        if (run.started()) {
            run.signal(SIGTERM);
            EXPECT_EQ(run.wait(60s), 0) << name;
            if (::testing::Test::HasFailure()) std::ofstream(t.dir / (name + ".log")) << run.err();
        }
        fs::remove_all(bridge);
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    base::json::Value result(std::string_view method, const std::string& params) {
        const base::json::Value r = agent_request(bridge, method, params);
        const base::json::Value* v = r.find("result");
        EXPECT_NE(v, nullptr) << name << ": " << method << " " << params << ": " << game::devbridge::compact_json(r);
        return v ? *v : base::json::Value();
    }
    static const base::json::Value* observed(const base::json::Value& status, std::string_view key) {
        const auto* o = status.find("observation");
        return o ? o->find(key) : nullptr;
    }
    // A pointer into a reply that is gone at once.
    static const base::json::Value* observed(base::json::Value&&, std::string_view) = delete;
    // The client's frame count; none when the bridge did not tell it (a failure already).
    std::optional<std::uint64_t> frame() {
        const base::json::Value s = result("status", "{}");
        const auto* f = observed(s, "client_frame");
        return f && f->as_u64() ? f->as_u64() : std::nullopt;
    }
    // How many cells of the box hold the block in the client's mirror; none when the bridge did
    // not tell it.
    std::optional<std::uint64_t> count(std::array<int, 3> lo, std::array<int, 3> hi, std::uint16_t id) {
        const base::json::Value r = result("world.region", fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}],"block":{},"limit":1}})", lo[0],
                                                                       lo[1], lo[2], hi[0], hi[1], hi[2], id));
        const auto* m = r.find("matched");
        return m && m->as_u64() ? m->as_u64() : std::nullopt;
    }
    std::optional<Image> shot() const { return x11_test::read_xwd(x11_test::run_tool("xwd", {"-id", window, "-silent"})); }

    // Loaded and playing, its window placed at `place` (without a window manager every window
    // opens in the corner, and one covered there reads back black), its player id known.
    bool ready(std::pair<int, int> place) {
        const auto check = [&](bool ok, std::string_view what) {
            EXPECT_TRUE(ok) << name << ": " << what << "\n" << run.err();
            return ok;
        };
        if (!check(wait_until([&] { return fs::exists(bridge / "endpoint.json"); }, test_waits::LIMIT), "the agent bridge's endpoint file") ||
            !check(run.wait_for("loading complete:", 4 * test_waits::LIMIT), "loading complete") ||
            !check(wait_until([&] {
                       const base::json::Value status = result("status", "{}");
                       const auto* screen = observed(status, "screen");
                       return screen && *screen == base::json::Value("Playing");
                   }, 2 * test_waits::LIMIT),
                   "the Playing screen"))
            return false;
        const bool found = wait_until([&] { return !(window = x11_test::first_window(run.pid())).empty(); }, test_waits::LIMIT);
        if (!check(found && x11_test::xdo({"windowmove", window, std::to_string(place.first), std::to_string(place.second)}),
                   "the client's window"))
            return false;
        const base::json::Value status = result("status", "{}");
        const auto* id = observed(status, "player_id");
        if (!check(id && id->as_u64(), "the player id")) return false;
        player = *id->as_u64();
        return lease.hold();
    }
    // A method run under the control lease.
    base::json::Value execute(std::string_view method, const std::string& params) { return lease.execute(method, params); }
    // The player's feet on the block at (x, y, z), looking level along -z, as the client knows it.
    bool stand(int x, int y, int z) {
        (void)t.call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}.5, {}, {}.5], "yaw": 0, "pitch": 0}})", player, x, y, z));
        const bool there = wait_until([&] {
            const base::json::Value status = result("status", "{}");
            const auto* a = observed(status, "authoritative");
            const auto* pos = a ? a->find("pos") : nullptr;
            const auto* yaw = a ? a->find("yaw") : nullptr;
            if (!pos || pos->size() != 3 || !yaw) return false;
            const auto& xyz = *pos->as_array();
            return std::abs(*xyz[0].as_f64() - (x + 0.5)) < 0.05 && std::abs(*xyz[1].as_f64() - y) < 0.05 &&
                   std::abs(*xyz[2].as_f64() - (z + 0.5)) < 0.05 && std::abs(*yaw->as_f64()) < 1e-4;
        }, 2 * test_waits::LIMIT);
        EXPECT_TRUE(there) << name << " standing at (" << x << ", " << y << ", " << z << ") looking along -z";
        return there;
    }
    // The player turned where it stands to the yaw (0 looks along -z, pi along +z): the view
    // follows the client's own input, which a teleport leaves as it was.
    bool turn(double to) {
        (void)execute("player.input", fmt::format(R"({{"ticks":1,"yaw":{}}})", to));
        const bool turned = wait_until([&] {
            const base::json::Value status = result("status", "{}");
            const auto* a = observed(status, "authoritative");
            const auto* yaw = a ? a->find("yaw") : nullptr;
            return yaw && yaw->as_f64() && std::abs(std::remainder(*yaw->as_f64() - to, 2.0 * M_PI)) < 1e-3;
        }, 2 * test_waits::LIMIT);
        EXPECT_TRUE(turned) << name << " turned to yaw " << to;
        return turned;
    }
    // Waits until the client has drawn `n` more frames.
    bool frames(std::uint64_t n) {
        const bool ok = x11_test::more_frames([&] { return frame(); }, n);
        EXPECT_TRUE(ok) << name << ": " << n << " more frames";
        return ok;
    }
    // A picture once two in a row, frames apart, agree to a few levels inside the region.
    std::optional<Image> settled(Region r, const char* what) {
        std::optional<Image> previous;
        for (const auto end = std::chrono::steady_clock::now() + 2 * test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
            if (!frames(3)) break;
            auto now = shot();
            if (!now) continue;
            if (previous && previous->width == now->width && x11_test::changed(*previous, *now, r, 4).count <= 2) return now;
            previous = std::move(now);
        }
        ADD_FAILURE() << name << "'s picture never settled: " << what << "; pictures in " << t.dir;
        return std::nullopt;
    }
};

// Runs a step for both viewers at once, each waiting on its own client; whether both did it.
template <class F>
bool together(Viewer& x, Viewer& y, F&& step) {
    auto other = std::async(std::launch::async, [&] { return step(y); });
    const bool mine = step(x);
    return other.get() && mine;
}

// A ring of fire round the player burns on screen in bright warm flames, which the client
// without the fire effects lacks. A planks wall stands behind each player as they watch, just
// outside the ring's row on that side: heated for 14 s, the ring put out, at noon alice's planks
// are charred, darker than bob's once both players have turned round to its sunlit face.
TEST_F(FireX11, ARingOfFireShowsFlamesAndThePlanksItHeatedStayCharred) {
    const auto began = std::chrono::steady_clock::now();
    std::string steps;
    const auto step = [&](std::string_view what) {
        steps += fmt::format(" {} {:.0f} s;", what, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        std::cerr << "steps:" << steps << "\n";
    };
    // Both clients load at once.
    Viewer alice(*this, "alice", QUIET);
    if (!alice.run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    Viewer bob(*this, "bob", std::string(QUIET) + ",firefx");
    ASSERT_TRUE(alice.ready({0, 0}) && bob.ready({490, 0})) << server->err();
    step("loaded");

    // The flat world's first air layer, under alice's feet as she joins.
    const base::json::Value status = alice.result("status", "{}");
    const auto* joined = Viewer::observed(status, "authoritative");
    const auto* pos = joined ? joined->find("pos") : nullptr;
    ASSERT_TRUE(pos && pos->size() == 3) << "alice's position";
    const int gy = int(std::floor(*(*pos->as_array())[1].as_f64() + 0.01));
    const std::array<int, 3> a{0, gy, 0}, b{BOB_DX, gy, 0};
    // Each player at its ring's centre, turned to look along +z; bob's window before the ring, a
    // few frames after his turn.
    std::optional<Image> unlit;
    ASSERT_TRUE(together(alice, bob, [&](Viewer& v) {
        const auto& c = &v == &alice ? a : b;
        if (!v.stand(c[0], c[1], c[2]) || !v.turn(M_PI)) return false;
        if (&v == &bob && v.frames(3)) unlit = v.shot();
        return true;
    }));
    ASSERT_TRUE(unlit);
    save(*unlit, "bob_dark");
    step("standing");

    // The rings and the walls behind the players, two high, lit and built together and held by
    // the paused simulation.
    const auto wall = [&](const std::array<int, 3>& c, std::string_view block) {
        fill({c[0] - RING, c[1], c[2] - RING - 1}, {c[0] + RING, c[1] + 1, c[2] - RING - 1}, block);
    };
    for (const auto& c : {a, b}) ring(c[0], c[1], c[2], "fire"), wall(c, "planks");
    const base::json::Value paused = call("sim.pause", "{}");
    ASSERT_TRUE(paused.find("paused") && *paused.find("paused") == base::json::Value(true)) << game::devbridge::compact_json(paused);
    const auto burning = [&](Viewer& v, const std::array<int, 3>& c) {
        return v.count({c[0] - RING, c[1], c[2] - RING}, {c[0] + RING, c[1], c[2] + RING}, blocks::FIRE);
    };
    const auto walled = [&](Viewer& v, const std::array<int, 3>& c) {
        return v.count({c[0] - RING, c[1], c[2] - RING - 1}, {c[0] + RING, c[1] + 1, c[2] - RING - 1}, blocks::PLANKS) ==
               2u * (2 * RING + 1);
    };
    ASSERT_TRUE(wait_until([&] { return burning(alice, a) == 8u * RING && burning(bob, b) == 8u * RING && walled(alice, a) && walled(bob, b); },
                           2 * test_waits::LIMIT))
        << "both rings burning and both walls standing in the clients' mirrors\n" << server->err();
    const auto heated_from = std::chrono::steady_clock::now();
    const auto alice_from = alice.frame(), bob_from = bob.frame();
    ASSERT_TRUE(alice_from && bob_from) << "the clients' frame counts";
    step("lit");

    // Bob's window shows the ring once its light reaches the ground before him. Then both
    // windows are read over the same spell, the brightest picture of each kept (flames flicker),
    // until alice's shows the flames.
    std::optional<Image> lit_ground;
    const bool ring_seen = wait_until([&] {
        lit_ground = bob.shot();
        return lit_ground && x11_test::changed(*unlit, *lit_ground, {0, unlit->height / 2, unlit->width, unlit->height}, 24).count >= at_size(4000, *unlit);
    }, 2 * test_waits::LIMIT, 500ms);
    ASSERT_TRUE(ring_seen) << "the ring's light in bob's window; pictures in " << dir;
    std::optional<Image> flames, plain;
    std::size_t flame_px = 0, plain_px = 0, reads = 0;
    const auto brightest = [](const Viewer& v, std::optional<Image>& best, std::size_t& most) {
        auto now = v.shot();
        if (now && (!best || warm_pixels(*now) > most)) most = warm_pixels(*now), best = std::move(now);
    };
    // When alice's window first showed flames: seconds and her frames after the ring was lit.
    std::optional<std::pair<double, std::uint64_t>> first_flames;
    const bool shown = wait_until([&] {
        brightest(alice, flames, flame_px), brightest(bob, plain, plain_px), ++reads;
        const bool enough = flames && flame_px >= at_size(600, *flames);
        if (enough && !first_flames) {
            if (const auto f = alice.frame())
                first_flames = {std::chrono::duration<double>(std::chrono::steady_clock::now() - heated_from).count(), *f - *alice_from};
        }
        return enough && reads >= 6;
    }, 2 * test_waits::LIMIT, 500ms);
    ASSERT_TRUE(flames && plain);
    save(*flames, "alice_ring");
    save(*plain, "bob_ring");
    std::cerr << "bright warm pixels round the ring, the most of " << reads << " pictures: alice " << flame_px << ", bob (no fire effects) "
              << plain_px << "\n";
    EXPECT_TRUE(shown) << "alice's window never showed flames round the ring: " << flame_px << " bright warm pixels; pictures in " << dir;
    EXPECT_GT(flame_px, 4 * plain_px + at_size(300, *flames)) << "the flames' bright warm pixels against bob's; pictures in " << dir;
    // A fire burns on screen as soon as it is lit, not once its cells count as settled after a
    // minute of the client's clock. That clock steps at most a quarter second a frame and never
    // runs ahead of the wall, so flames seen within 45 s or 180 frames came while the fire was young.
    if (first_flames) {
        EXPECT_TRUE(first_flames->first < 45.0 || first_flames->second < 180)
            << "alice's flames first showed " << first_flames->first << " s and " << first_flames->second
            << " frames after the ring was lit: a young fire drew nothing; pictures in " << dir;
    }
    step("flames");

    // 14 s of each client's time beside the fire (its clock steps at most a quarter second a
    // frame), then the rings put out.
    const std::uint64_t least = static_cast<std::uint64_t>(HEATED / 250ms);
    ASSERT_TRUE(wait_until([&] {
        const auto alice_now = alice.frame(), bob_now = bob.frame();
        return std::chrono::steady_clock::now() >= heated_from + HEATED && alice_now && *alice_now >= *alice_from + least && bob_now &&
               *bob_now >= *bob_from + least;
    }, 2 * test_waits::LIMIT + HEATED + least * 2s))
        << "14 s and " << least << " frames of both clients beside the fire";
    for (const auto& c : {a, b}) ring(c[0], c[1], c[2], "air");
    ASSERT_TRUE(wait_until([&] { return burning(alice, a) == 0 && burning(bob, b) == 0; }, 2 * test_waits::LIMIT))
        << "both rings out in the clients' mirrors\n" << server->err();
    const base::json::Value resumed = call("sim.resume", "{}");
    ASSERT_TRUE(resumed.find("paused") && *resumed.find("paused") == base::json::Value(false)) << game::devbridge::compact_json(resumed);
    step("put out");

    // Noon, both players turned round to the walls: the sky bright over them, and the pictures
    // still once the exposure has come to rest.
    const base::json::Value noon = call("world.time", R"({"day_fraction": 0.5})");
    ASSERT_TRUE(noon.find("day_fraction")) << game::devbridge::compact_json(noon);
    const auto sky = [](const std::optional<Image>& img) { return img && mean_luma(*img, {0, 0, img->width, img->height / 4}) > 90.0; };
    std::optional<Image> charred, clean;
    ASSERT_TRUE(together(alice, bob, [&](Viewer& v) {
        if (!v.turn(0.0)) return false;
        const bool bright = wait_until([&] { return sky(v.shot()); }, 2 * test_waits::LIMIT, 500ms);
        EXPECT_TRUE(bright) << "the noon sky in " << v.name << "'s window; pictures in " << dir;
        if (bright) (&v == &alice ? charred : clean) = v.settled({}, "noon");
        return bright;
    }));
    ASSERT_TRUE(charred && clean);
    save(*charred, "alice_noon");
    save(*clean, "bob_noon");
    step("noon");

    // The planks where bob's picture shows them, brown (red over green over blue), and alice's
    // picture at the same pixels: charred, they are darker.
    const Mask wood = planks_mask(*clean);
    ASSERT_GE(wood.count, at_size(2000, *clean)) << "the planks wall in bob's view; pictures in " << dir;
    const double dark = mean_luma(*charred, wood), plain_luma = mean_luma(*clean, wood);
    const double grass = mean_luma(*charred, {0, clean->height * 9 / 10, clean->width, clean->height}),
                 plain_grass = mean_luma(*clean, {0, clean->height * 9 / 10, clean->width, clean->height});
    std::cerr << "the planks (" << wood.count << " pixels) at noon: alice " << dark << ", bob (no fire effects) " << plain_luma
              << "; the grass below: alice " << grass << ", bob " << plain_grass << "\n";
    EXPECT_LT(std::abs(grass - plain_grass), 3.0) << "the two windows' grass, lit alike; pictures in " << dir;
    EXPECT_LT(dark, 0.95 * plain_luma) << "the heated planks charred darker than bob's; pictures in " << dir;
}

}  // namespace
