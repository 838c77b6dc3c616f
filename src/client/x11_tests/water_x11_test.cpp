// Water as a player meets it, under Xvfb: the real server on the flat-river world at noon, the
// day held and the weather off, with its developer bridge, and one real client. The player stands
// on a stone at the head of a ramp dug into the dry ground and pours water down it with the Water
// tool, turns to the lake and pours onto its surface, and then watches a TNT charge go off in the
// lake's bed.
//
// The client's agent bridge tells its frame count, reads its mirror of the blocks, hides its HUD
// and turns and uses its player's tool; the server's bridge reads the water itself.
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
using base::json::Value;
using x11_test::agent_request;
using x11_test::wait_until;
namespace fs = std::filesystem;
namespace blocks = voxel_core::blocks;

constexpr const char* QUIET = "shadows,lod,foliage,clouds,creatures";
// The flat-river world: dry ground's top cells at y = 72; the lake round (128, 64), 24 in
// radius, its bed's top at y = 66 and its water up to y = 71, a cell below the ground.
constexpr int GROUND = 72, LAKE_TOP = 71;
constexpr int X = 128;
// The player's feet on a stone over the ground just before the ramp's head, within reach of it.
constexpr int FEET_Y = GROUND + 2, FEET_Z = 102;
constexpr double EYE = 1.62;
// The ramp: three cells wide, from z = 104 one cell down every two along +z, twelve long.
constexpr int RAMP_Z = 104, RAMP_LEN = 12;
// The lake pour: a stone over the water at z = 86, whose face towards the player gives the cell
// before it, over the lake's top water cell; the player stands on the shore at z = 90.
constexpr int MARK_Z = 86, SHORE_Z = 90;
// The charge two cells under the lake's bed, in planks out to beyond the crater's rim, so that
// the rim has fuel beside it all round.
constexpr std::array<int, 3> TNT{X, 64, 70};
constexpr int BED = 9;

double pitch_to(double dy, double dist) { return std::atan2(dy, dist); }

// The pixels inside `r` that changed from `before` and look like water (blue over red), and the
// highest row holding a few of them: the end of the water farthest from a player looking down.
struct Spread {
    std::size_t count = 0;
    std::uint32_t front = 0;
};
Spread water_change(const Image& before, const Image& now, x11_test::Region r = {}) {
    Spread s;
    const std::uint32_t x1 = std::min({before.width, now.width, r.x1}), y1 = std::min({before.height, now.height, r.y1});
    s.front = y1;
    for (std::uint32_t y = r.y0; y < y1; ++y) {
        std::size_t row = 0;
        for (std::uint32_t x = r.x0; x < x1; ++x) {
            const std::size_t a = (std::size_t{y} * before.width + x) * 4, b = (std::size_t{y} * now.width + x) * 4;
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(before.pixels[a + c]) - int(now.pixels[b + c])));
            if (d >= 24 && int(now.pixels[b + 2]) >= int(now.pixels[b]) + 16) ++row;
        }
        s.count += row;
        if (row >= 10 && s.front == y1) s.front = y;
    }
    return s;
}

struct WaterX11 : x11_test::BridgedWorld {
    WaterX11() : BridgedWorld("water-x11") {}
    void SetUp() override {
        start_server("WaterX11", {"--time-of-day", "0.5", "--day-length", "86400", "--weather", "off", "--fire-spread", "on"},
                     {"--worldgen", "flat-river", "--status", "off"});
    }
    void TearDown() override {
        BridgedWorld::TearDown();
        if (server && HasFailure()) std::ofstream(dir / "server.log") << server->err();
    }
    void fill(std::array<int, 3> lo, std::array<int, 3> hi, std::string_view block) { x11_test::bridge_fill(endpoint, lo, hi, block); }
    // The server's water in a box: the wet cells and, for a box at most 32 x 32 across, the top
    // of each column's water by rows of z (null where dry).
    Value levels(std::array<int, 3> lo, std::array<int, 3> hi) {
        return call("game.fluid_levels", fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}]}})", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
    }
    std::uint64_t mass_at(std::array<int, 3> p) {
        const Value b = call("game.get_block", fmt::format(R"({{"pos":[{},{},{}]}})", p[0], p[1], p[2]));
        const auto* m = b.find("fluid_mass");
        return m && m->as_u64() ? *m->as_u64() : 0;
    }
};

// The client in its window, with its agent bridge, its HUD hidden under a control lease that a
// thread of its own keeps.
struct Viewer {
    WaterX11& t;
    const fs::path bridge;
    game_test::ClientRun run;
    std::string window;
    std::uint64_t player = 0;
    x11_test::ControlLease lease;

    explicit Viewer(WaterX11& test)
        : t(test), bridge(fs::current_path() / "target" / "devtool" / (test.endpoint_name + "-viewer")),
          run({"--connect", test.addr->to_string(), "--name", "viewer", "--settings", (test.dir / "settings.json").string(), "--resolution",
               "480x270", "--disable", QUIET, "--agent-bridge", test.endpoint_name + "-viewer"}),
          lease(bridge, "water-run", "", [this](std::string_view method, const std::string& params) { return result(method, params); }) {}
    ~Viewer() {
        lease.stop();
        if (run.started()) {
            run.signal(SIGTERM);
            EXPECT_EQ(run.wait(60s), 0);
            if (::testing::Test::HasFailure()) std::ofstream(t.dir / "viewer.log") << run.err();
        }
        fs::remove_all(bridge);
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    Value result(std::string_view method, const std::string& params) {
        const Value r = agent_request(bridge, method, params);
        const Value* v = r.find("result");
        EXPECT_NE(v, nullptr) << method << " " << params << ": " << game::devbridge::compact_json(r);
        return v ? *v : Value();
    }
    static const Value* observed(const Value& status, std::string_view key) {
        const auto* o = status.find("observation");
        return o ? o->find(key) : nullptr;
    }
    static const Value* observed(Value&&, std::string_view) = delete;
    std::optional<std::uint64_t> frame() {
        const Value s = result("status", "{}");
        const auto* f = observed(s, "client_frame");
        return f && f->as_u64() ? f->as_u64() : std::nullopt;
    }
    // The cells of the box holding the block in the client's mirror, once the mirror holds the
    // whole box; none before or when the bridge did not tell it.
    std::optional<std::uint64_t> count(std::array<int, 3> lo, std::array<int, 3> hi, std::uint16_t id) {
        const Value r = result("world.region", fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}],"block":{},"limit":1}})", lo[0], lo[1], lo[2],
                                                           hi[0], hi[1], hi[2], id));
        const auto* m = r.find("matched");
        const auto* unknown = r.find("unknown_cells");
        if (!unknown || unknown->as_u64() != 0u) return std::nullopt;
        return m && m->as_u64() ? m->as_u64() : std::nullopt;
    }
    std::optional<Image> shot() const { return x11_test::read_xwd(x11_test::run_tool("xwd", {"-id", window, "-silent"})); }

    bool ready() {
        const auto check = [&](bool ok, std::string_view what) {
            EXPECT_TRUE(ok) << what << "\n" << run.err();
            return ok;
        };
        if (!check(wait_until([&] { return fs::exists(bridge / "endpoint.json"); }, test_waits::LIMIT), "the agent bridge's endpoint file") ||
            !check(run.wait_for("loading complete:", 4 * test_waits::LIMIT), "loading complete") ||
            !check(wait_until([&] {
                       const Value status = result("status", "{}");
                       const auto* screen = observed(status, "screen");
                       return screen && *screen == Value("Playing");
                   }, 2 * test_waits::LIMIT),
                   "the Playing screen"))
            return false;
        const bool found = wait_until([&] { return !(window = x11_test::first_window(run.pid())).empty(); }, test_waits::LIMIT);
        if (!check(found && x11_test::xdo({"windowmove", window, "0", "0"}), "the client's window")) return false;
        const Value status = result("status", "{}");
        const auto* id = observed(status, "player_id");
        if (!check(id && id->as_u64(), "the player id")) return false;
        player = *id->as_u64();
        if (!lease.hold()) return false;
        // The Water tool in the first slot, held.
        const Value held = execute("player.hotbar_assign", R"({"slot":0,"item":"water"})");
        const Value chosen = execute("player.hotbar_select", R"({"slot":0})");
        return held.find("handler_ok") && *held.find("handler_ok") == Value(true) && chosen.find("handler_ok") &&
               *chosen.find("handler_ok") == Value(true);
    }
    Value execute(std::string_view method, const std::string& params) { return lease.execute(method, params); }
    // The player's feet at (x + 0.5, y, z + 0.5), as the client knows it.
    bool stand(int x, int y, int z) {
        (void)t.call("game.teleport", fmt::format(R"({{"player_id": {}, "pos": [{}.5, {}, {}.5], "yaw": 0, "pitch": 0}})", player, x, y, z));
        const bool there = wait_until([&] {
            const Value status = result("status", "{}");
            const auto* a = observed(status, "authoritative");
            const auto* pos = a ? a->find("pos") : nullptr;
            if (!pos || pos->size() != 3) return false;
            const auto& xyz = *pos->as_array();
            return std::abs(*xyz[0].as_f64() - (x + 0.5)) < 0.05 && std::abs(*xyz[1].as_f64() - y) < 0.05 &&
                   std::abs(*xyz[2].as_f64() - (z + 0.5)) < 0.05;
        }, 2 * test_waits::LIMIT);
        EXPECT_TRUE(there) << "standing at (" << x << ", " << y << ", " << z << ")";
        return there;
    }
    // The view turned to the yaw (0 looks along -z, pi along +z) and pitch (negative looks down).
    bool aim(double yaw, double pitch) {
        (void)execute("player.input", fmt::format(R"({{"ticks":1,"yaw":{},"pitch":{}}})", yaw, pitch));
        const bool turned = wait_until([&] {
            const Value status = result("status", "{}");
            const auto* a = observed(status, "authoritative");
            const auto* y = a ? a->find("yaw") : nullptr;
            const auto* p = a ? a->find("pitch") : nullptr;
            return y && y->as_f64() && p && p->as_f64() && std::abs(std::remainder(*y->as_f64() - yaw, 2.0 * M_PI)) < 1e-3 &&
                   std::abs(*p->as_f64() - pitch) < 1e-3;
        }, 2 * test_waits::LIMIT);
        EXPECT_TRUE(turned) << "turned to yaw " << yaw << ", pitch " << pitch;
        return turned;
    }
    bool frames(std::uint64_t n) {
        const bool ok = x11_test::more_frames([&] { return frame(); }, n);
        EXPECT_TRUE(ok) << n << " more frames";
        return ok;
    }
    // One use of the Water tool from where the player looks.
    bool pour() {
        const Value r = execute("player.use", R"({"action":"use"})");
        const bool ok = r.find("handler_ok") && *r.find("handler_ok") == Value(true);
        if (!ok) ADD_FAILURE() << "what the player aims at: " << game::devbridge::compact_json(result("player.target", "{}"));
        return ok;
    }
};

// Water poured down a ramp on dry ground runs down it, seen spreading in the window; poured onto
// the lake it stands over the lake's top where poured; a charge going off in the lake's bed
// leaves no fire in the flooded crater.
TEST_F(WaterX11, APourRunsDownhillRaisesTheLakeWherePouredAndABlastUnderItLightsNoFire) {
    const auto began = std::chrono::steady_clock::now();
    const auto step = [&](std::string_view what) {
        std::cerr << what << " at " << fmt::format("{:.0f}", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count())
                  << " s\n";
    };
    Viewer v(*this);
    if (!v.run.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(v.ready()) << server->err();
    // The stone to stand on, the ramp, the stone over the lake and the planks round the charge.
    fill({X, GROUND + 1, FEET_Z}, {X, FEET_Y - 1, FEET_Z}, "stone");
    for (int k = 1; k <= RAMP_LEN; ++k) fill({X - 1, GROUND + 1 - (k + 1) / 2, RAMP_Z + k - 1}, {X + 1, GROUND, RAMP_Z + k - 1}, "air");
    fill({X, LAKE_TOP + 1, MARK_Z}, {X, LAKE_TOP + 1, MARK_Z}, "stone");
    fill({TNT[0] - BED, TNT[1] - BED, TNT[2] - BED}, {TNT[0] + BED, TNT[1] + 2, TNT[2] + BED}, "planks");
    fill(TNT, TNT, "tnt");
    ASSERT_TRUE(v.stand(X, FEET_Y, FEET_Z));
    const std::array<int, 3> ramp_lo{X - 1, GROUND - RAMP_LEN / 2, RAMP_Z}, ramp_hi{X + 1, GROUND + 1, RAMP_Z + RAMP_LEN - 1};
    std::uint64_t ramp_air = 0;
    for (int k = 1; k <= RAMP_LEN; ++k) ramp_air += 3 * ((k + 1) / 2);
    ASSERT_TRUE(wait_until([&] {
        return v.count(ramp_lo, {X + 1, GROUND, ramp_hi[2]}, blocks::AIR) == ramp_air &&
               v.count(TNT, TNT, blocks::TNT) == 1u;
    }, 2 * test_waits::LIMIT))
        << "the ramp and the charge in the client's mirror\n" << server->err();
    step("built");

    // Looking along +z down onto the ramp's head, the point aimed at on its first step's floor.
    const double down = pitch_to(GROUND - (FEET_Y + EYE), RAMP_Z + 0.8 - (FEET_Z + 0.5));
    ASSERT_TRUE(v.aim(M_PI, down));
    ASSERT_TRUE(v.frames(10));
    const auto dry = v.shot();
    ASSERT_TRUE(dry);
    save(*dry, "ramp_dry");
    // Poured a few times, each once the last has run off the cell.
    const std::array<int, 3> head{X, GROUND, RAMP_Z};
    const auto farthest_wet = [&] {
        const Value l = levels(ramp_lo, ramp_hi);
        const auto* rows = l.find("columns");
        int far = -1;
        if (rows && rows->as_array())
            for (std::size_t z = 0; z < rows->size(); ++z)
                for (const Value& c : *(*rows->as_array())[z].as_array())
                    if (c.as_f64()) far = std::max(far, int(z));
        return far;
    };
    // The window read while the water is poured and runs: each picture's water against the dry
    // ramp's, from the first that shows any.
    std::vector<Spread> seen;
    std::optional<Image> first, last;
    const auto look = [&] {
        auto now = v.shot();
        if (!now) return;
        const Spread w = water_change(*dry, *now);
        if (seen.empty() && w.count < 50) return;
        if (seen.empty()) first = *now;
        seen.push_back(w);
        last = std::move(now);
    };
    // All the poured water stays in this box round the ramp.
    const auto total = [&] {
        const Value l = levels({X - 8, GROUND - 8, RAMP_Z - 8}, {X + 8, GROUND + 2, RAMP_Z + RAMP_LEN + 4});
        const auto* m = l.find("total_mass");
        return m && m->as_u64() ? *m->as_u64() : 0;
    };
    for (int n = 0; n < 6; ++n) {
        ASSERT_TRUE(wait_until([&] { return look(), mass_at(head) < 2048; }, 2 * test_waits::LIMIT, 100ms))
            << "the poured water never left the ramp's head";
        const std::uint64_t had = total();
        ASSERT_TRUE(v.pour());
        ASSERT_TRUE(wait_until([&] { return look(), total() >= had + 2048; }, 2 * test_waits::LIMIT, 100ms)) << "pour " << n << " never arrived";
    }
    step("poured");
    // The water runs to the ramp's foot.
    int far = -1;
    const bool ran = wait_until([&] {
        look();
        far = farthest_wet();
        return far >= RAMP_LEN - 2;
    }, 2 * test_waits::LIMIT, 250ms);
    ASSERT_TRUE(v.frames(3));
    look();
    if (first) save(*first, "ramp_first");
    if (last) save(*last, "ramp_wet");
    std::string trace;
    for (const Spread& s : seen) trace += fmt::format(" {}^{}", s.count, s.front);
    std::cerr << "water pixels ^ the farthest row:" << trace << "; farthest wet row of the ramp " << far << "\n";
    EXPECT_TRUE(ran) << "the water never reached the ramp's foot: farthest wet row " << far;
    ASSERT_GE(seen.size(), 2u) << "no water in the window; pictures in " << dir;
    EXPECT_GE(seen.back().count, 4000u) << "the run of water in the window; pictures in " << dir;
    EXPECT_GT(seen.back().count, seen.front().count + 1000) << "the water's covered area growing; pictures in " << dir;
    EXPECT_LT(seen.back().front + 15, seen.front().front) << "the water running down the ramp, up the picture; pictures in " << dir;
    step("ran");

    // Turned to the lake, the stone's face before the player: the pour lands in the cell over
    // the lake's top water cell.
    ASSERT_TRUE(v.stand(X, GROUND + 1, SHORE_Z));
    const double across = pitch_to(LAKE_TOP + 1.5 - (GROUND + 1 + EYE), SHORE_Z + 0.5 - (MARK_Z + 1));
    ASSERT_TRUE(v.aim(0.0, across));
    ASSERT_TRUE(v.frames(3));
    const std::array<int, 3> poured{X, LAKE_TOP + 1, MARK_Z + 1};
    const auto top_at = [&] {
        const Value l = levels({X, LAKE_TOP - 6, MARK_Z + 1}, {X, LAKE_TOP + 3, MARK_Z + 1});
        const auto* rows = l.find("columns");
        const Value* c = rows && rows->size() == 1 && (*rows->as_array())[0].size() == 1 ? &(*(*rows->as_array())[0].as_array())[0] : nullptr;
        return c && c->as_f64() ? *c->as_f64() : 0.0;
    };
    const auto calm = v.shot();
    ASSERT_TRUE(calm);
    double highest = 0.0;
    Spread bump;
    std::optional<Image> raised_shot;
    ASSERT_TRUE(v.pour());
    const bool raised = wait_until([&] {
        highest = std::max(highest, top_at());
        if (auto now = v.shot()) {
            const Spread w = water_change(*calm, *now);
            if (w.count > bump.count) bump = w, raised_shot = std::move(now);
        }
        return highest > LAKE_TOP + 1.25 && bump.count >= 100;
    }, 2 * test_waits::LIMIT, 50ms);
    save(*calm, "lake_calm");
    if (raised_shot) save(*raised_shot, "lake_poured");
    std::cerr << "the water's top at the poured spot rose to " << highest << "; " << bump.count << " pixels of water over the lake's\n";
    EXPECT_GT(highest, LAKE_TOP + 1.25) << "the lake's water at the poured spot, the lake's top cell at y = " << LAKE_TOP << "; mass there "
                                        << mass_at(poured);
    EXPECT_TRUE(raised) << "the poured water over the lake in the window: " << bump.count << " pixels; pictures in " << dir;
    step("lake poured");

    // The charge lit; from its blast until the crater has flooded, no cell of the crater holds
    // fire in the client's mirror.
    const Value lit = call("tnt.ignite", fmt::format(R"({{"pos":[{},{},{}]}})", TNT[0], TNT[1], TNT[2]));
    ASSERT_NE(lit.find("queued"), nullptr) << game::devbridge::compact_json(lit);
    const std::array<int, 3> crater_lo{TNT[0] - 9, TNT[1] - 9, TNT[2] - 9}, crater_hi{TNT[0] + 9, LAKE_TOP, TNT[2] + 9};
    const std::array<int, 3> bed_lo{TNT[0] - 4, TNT[1] - 2, TNT[2] - 4}, bed_hi{TNT[0] + 4, TNT[1] + 2, TNT[2] + 4};
    const auto planks_before = v.count(bed_lo, bed_hi, blocks::PLANKS);
    ASSERT_TRUE(planks_before);
    std::uint64_t most_fire = 0, flooded = 0;
    const bool blasted = wait_until([&] {
        const auto fire = v.count(crater_lo, crater_hi, blocks::FIRE);
        if (fire) most_fire = std::max(most_fire, *fire);
        const auto planks = v.count(bed_lo, bed_hi, blocks::PLANKS);
        if (!planks || *planks + 100 > *planks_before || v.count(TNT, TNT, blocks::TNT_LIT) != 0u) return false;
        const Value l = levels(crater_lo, {crater_hi[0], TNT[1] + 2, crater_hi[2]});
        const auto* wet = l.find("wet_cells");
        flooded = wet && wet->as_u64() ? *wet->as_u64() : 0;
        return flooded >= 60;
    }, 2 * test_waits::LIMIT, 100ms);
    EXPECT_TRUE(blasted) << "the crater never flooded: " << flooded << " wet cells";
    EXPECT_EQ(most_fire, 0u) << "fire in the flooded crater under the lake";
    step("blasted");
}

}  // namespace
