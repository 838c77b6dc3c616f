// Another player on screen: a real server, a real client window (alice) and a watcher (bob)
// that the server's developer bridge moves in front of alice's camera and away again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/tests/x11_watcher.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/objects/object_kinds.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using x11_test::read_xwd;
using x11_test::run_tool;
using x11_test::Watcher;

// Alice's client on the server at `addr`, with the settings file in `dir`. The clouds drift
// over the horizon the figures stand against, so they are left out.
std::vector<std::string> alice_args(const game::net::SocketAddr& addr, const std::filesystem::path& dir) {
    return {"--connect", addr.to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
            "--resolution", "480x270", "--disable", "shadows,lod,clouds"};
}

// Alice's window once her client has loaded (bob kept connected meanwhile); none, with the
// failure recorded, when it never loads or shows no window.
std::optional<std::string> loaded_window(game_test::ClientRun& alice, Watcher& bob) {
    if (!bob.until([&] { return alice.err().find("loading complete:") != std::string::npos; }, 300s)) {
        ADD_FAILURE() << "alice's client never finished loading\n" << alice.err();
        return std::nullopt;
    }
    const std::string ids = run_tool("xdotool", {"search", "--pid", std::to_string(alice.pid()), "--name", "terravell-zint"});
    const std::string window = ids.substr(0, ids.find('\n'));
    if (window.empty()) {
        ADD_FAILURE() << "alice's client shows no window\n" << alice.err();
        return std::nullopt;
    }
    return window;
}

// Mean absolute channel difference (0..255) over a rectangle of two same-sized pictures, each
// taken from its own mean there: the camera's exposure drifts while the game runs, and what is
// looked for is a shape, not a brightness.
double region_diff(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b, std::uint32_t x0, std::uint32_t y0,
                   std::uint32_t x1, std::uint32_t y1) {
    const auto at = [&](const renderer::image::Rgba8Image& img, std::uint32_t x, std::uint32_t y, int c) {
        return double(img.pixels[(std::size_t{y} * img.width + x) * 4 + static_cast<std::size_t>(c)]);
    };
    const double count = double(x1 - x0) * double(y1 - y0);
    if (count <= 0) return 0.0;
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) {
        double ma = 0.0, mb = 0.0;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) {
                ma += at(a, x, y, c);
                mb += at(b, x, y, c);
            }
        ma /= count;
        mb /= count;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) sum += std::abs((at(a, x, y, c) - ma) - (at(b, x, y, c) - mb));
    }
    return sum / (3.0 * count);
}

// Pixels of a rectangle where some channel differs by more than `by` between two pictures.
int changed_pixels(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b, std::uint32_t x0, std::uint32_t y0,
                   std::uint32_t x1, std::uint32_t y1, int by) {
    int n = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t i = (std::size_t{y} * a.width + x) * 4;
            for (std::size_t c = 0; c < 3; ++c)
                if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > by) {
                    ++n;
                    break;
                }
        }
    return n;
}

TEST(RemotePlayersX11, APlayerInFrontOfTheCameraShowsAsAFigureAndGoesWhenItLeaves) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    const std::string name = "remote-players-x11-" + std::to_string(::getpid());
    const std::filesystem::path endpoint = std::filesystem::current_path() / "target" / "devtool" / name;
    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "remote-players-x11");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    x11_test::write_light_settings(dir / "settings.json");
    x11_test::skip_leak_check_in_children();
    session_test::SessionServer server(name, {"--time-of-day", "0.5", "--devtools", "--devtools-name", name});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    Watcher bob;
    ASSERT_TRUE(bob.connect(*addr));
    ASSERT_TRUE(bob.until([&] { return bob.own().has_value(); }, 60s)) << "the watcher's own player" << server.err();
    ASSERT_TRUE(bob.until([&] { return std::filesystem::exists(endpoint / "endpoint.json"); }, test_waits::LIMIT))
        << "the bridge's endpoint file\n" << server.err();

    // A flat stone floor with open air above it, where both stand.
    const auto spawn = *bob.own();
    const int fx = int(std::floor(spawn.pos.x)), fy = int(std::floor(spawn.pos.y + 0.01f)), fz = int(std::floor(spawn.pos.z));
    x11_test::bridge_fill(endpoint, {fx - 12, fy - 1, fz - 12}, {fx + 12, fy - 1, fz + 12}, "stone");
    x11_test::bridge_fill(endpoint, {fx - 12, fy, fz - 12}, {fx + 12, fy + 6, fz + 12}, "air");
    const std::array<std::int32_t, 3> floor{fx + 12, fy - 1, fz + 12};
    ASSERT_TRUE(bob.until([&] { return bob.block(floor) == voxel_core::blocks::STONE; }, 30s)) << server.err();

    game_test::ClientRun alice(alice_args(*addr, dir));
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto loaded = loaded_window(alice, bob);
    ASSERT_TRUE(loaded);
    const std::string window = *loaded;
    const auto alice_id = bob.id_of("alice");
    const auto bob_id = bob.id_of("bob");
    ASSERT_TRUE(alice_id && bob_id);

    // Alice looks along −z, level; bob goes 4 m in front of her or 10 m behind her.
    const glm::vec3 feet{float(fx) + 0.5f, float(fy), float(fz) + 0.5f};
    const auto teleport = [&](std::uint32_t id, glm::vec3 p) {
        x11_test::bridge_call(endpoint, "game.teleport", fmt::format(R"({{"player_id":{},"pos":[{},{},{}],"yaw":0,"pitch":0}})", id, p.x, p.y, p.z));
    };
    teleport(*alice_id, feet);
    const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
    // A loaded machine may take seconds to draw the first frame of play after the load
    // completes, and the loading screen's last picture holds still meanwhile: it is given time
    // before any picture is read.
    bob.run_for(8000ms);
    // At 4 m the figure's head stands in the middle of the picture, over the smooth sky and
    // grass at the horizon (the HUD's rows and the textured floor lie below it).
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const auto middle_diff = [&](const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
        return region_diff(a, b, x0, y0, x1, y1);
    };
    // Moves bob, waits until alice's client has his sample there, then reads her window until
    // `done` holds for the picture (a loaded machine may draw it late), at most the wait limit.
    const auto shot_when = [&](glm::vec3 bob_at, const auto& done) {
        teleport(*bob_id, bob_at);
        bob.until([&] {
            const auto a = bob.own();
            return a && std::abs(a->pos.z - bob_at.z) < 0.1f;
        }, test_waits::LIMIT);
        bob.run_for(3000ms);
        auto picture = shot();
        for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
             !(picture && done(*picture)) && std::chrono::steady_clock::now() < end;) {
            bob.run_for(1000ms);
            picture = shot();
        }
        return picture;
    };
    // Away: the picture once it has come to rest with bob gone behind her (a loaded machine
    // draws his leaving late).
    (void)shot_when(feet + glm::vec3(0, 0, 10), [](const auto&) { return true; });
    const auto away = x11_test::still_picture(shot, [&] { bob.run_for(1000ms); });
    ASSERT_TRUE(away) << "alice's view never came to rest with bob away" << alice.err();
    const std::uint32_t w = away->width, h = away->height;
    x0 = w * 44 / 100, x1 = w * 56 / 100, y0 = h * 42 / 100, y1 = h * 54 / 100;
    const auto same_size = [&](const renderer::image::Rgba8Image& p) { return p.width == w && p.height == h; };
    const auto front = shot_when(feet + glm::vec3(0, 0, -4),
                                 [&](const auto& p) { return same_size(p) && middle_diff(*away, p) > 12.0; });
    const auto gone = shot_when(feet + glm::vec3(0, 0, 10),
                                [&](const auto& p) { return same_size(p) && middle_diff(*away, p) < 4.0; });
    ASSERT_TRUE(front && gone) << alice.err();
    if (const char* keep = std::getenv("TZN_RENDER_OUT")) {
        (void)renderer::image::save_png(std::filesystem::path(keep) / "remote-away.png", *away);
        (void)renderer::image::save_png(std::filesystem::path(keep) / "remote-front.png", *front);
        (void)renderer::image::save_png(std::filesystem::path(keep) / "remote-gone.png", *gone);
    }
    const double shown = middle_diff(*gone, *front);
    const double left = middle_diff(*away, *gone);
    EXPECT_GT(shown, 12.0) << "bob in front of alice changed little of her picture" << alice.err();
    EXPECT_LT(left, 4.0) << "bob's figure stayed after he left" << alice.err();
    std::filesystem::remove_all(endpoint);
}

}  // namespace

namespace {

TEST(CreaturesX11, AHerdSpawnedAheadIsDrawn) {
    if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
    if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
    const std::string name = "creatures-x11-" + std::to_string(::getpid());
    const std::filesystem::path endpoint = std::filesystem::current_path() / "target" / "devtool" / name;
    const std::filesystem::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "creatures-x11");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    x11_test::write_light_settings(dir / "settings.json");
    x11_test::skip_leak_check_in_children();
    session_test::SessionServer server(name, {"--time-of-day", "0.5", "--creatures", "on", "--devtools", "--devtools-name", name});
    const auto addr = server.address();
    ASSERT_TRUE(addr) << server.err();
    Watcher bob;
    ASSERT_TRUE(bob.connect(*addr));
    ASSERT_TRUE(bob.until([&] { return bob.own().has_value(); }, 60s)) << "the watcher's own player" << server.err();
    ASSERT_TRUE(bob.until([&] { return std::filesystem::exists(endpoint / "endpoint.json"); }, test_waits::LIMIT))
        << "the bridge's endpoint file\n" << server.err();
    const auto spawn = *bob.own();
    const int fx = int(std::floor(spawn.pos.x)), fy = int(std::floor(spawn.pos.y + 0.01f)), fz = int(std::floor(spawn.pos.z));
    x11_test::bridge_fill(endpoint, {fx - 16, fy - 1, fz - 20}, {fx + 16, fy - 1, fz + 4}, "grass");
    x11_test::bridge_fill(endpoint, {fx - 16, fy, fz - 20}, {fx + 16, fy + 6, fz + 4}, "air");
    const std::array<std::int32_t, 3> floor{fx + 16, fy - 1, fz - 20};
    ASSERT_TRUE(bob.until([&] { return bob.block(floor) == voxel_core::blocks::GRASS; }, 30s)) << server.err();

    game_test::ClientRun alice(alice_args(*addr, dir));
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    const auto loaded = loaded_window(alice, bob);
    ASSERT_TRUE(loaded);
    const std::string window = *loaded;
    const auto alice_id = bob.id_of("alice");
    const auto bob_id = bob.id_of("bob");
    ASSERT_TRUE(alice_id && bob_id);
    const glm::vec3 feet{float(fx) + 0.5f, float(fy), float(fz) + 0.5f};
    // Alice looks along −z; bob waits behind her.
    x11_test::bridge_call(endpoint, "game.teleport", fmt::format(R"({{"player_id":{},"pos":[{},{},{}],"yaw":0,"pitch":-0.15}})", *alice_id, feet.x, feet.y, feet.z));
    x11_test::bridge_call(endpoint, "game.teleport", fmt::format(R"({{"player_id":{},"pos":[{},{},{}],"yaw":0,"pitch":0}})", *bob_id, feet.x, feet.y, feet.z + 3));
    const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
    // The deer stand around the horizon ahead; what the picture changes by on its own (the grass
    // shimmers as the view's jitter moves) is measured over two shots once the view is still.
    std::uint32_t w = 0, h = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const auto frame = [&](const renderer::image::Rgba8Image& p) {
        w = p.width, h = p.height;
        x0 = w / 8, x1 = w * 7 / 8, y0 = h * 3 / 10, y1 = h * 55 / 100;
    };
    const auto same_size = [&](const renderer::image::Rgba8Image& p) { return p.width == w && p.height == h; };
    // A deer's brown coat differs from sky and grass by far more than the grass's shimmer.
    const auto changed = [&](const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
        return changed_pixels(a, b, x0, y0, x1, y1, 60);
    };
    // The loading screen fades and the teleport reaches the mirror at the machine's pace. A
    // client stalled in a long frame shows one picture for seconds, which reads as still: the
    // view counts as at rest once a second more changes under a twentieth of the band too.
    std::optional<renderer::image::Rgba8Image> still, before;
    int noise = 0;
    const bool rest = bob.until([&] {
        still = x11_test::still_picture(shot, [&] { bob.run_for(1000ms); });
        if (!still) return false;
        frame(*still);
        bob.run_for(1000ms);
        before = shot();
        if (!before || !same_size(*before)) return false;
        noise = changed(*still, *before);
        return noise * 20 < int((x1 - x0) * (y1 - y0));
    }, 2 * test_waits::LIMIT);
    ASSERT_TRUE(rest) << "alice's view never came to rest after her teleport (last change " << noise << " pixels)" << alice.err();
    x11_test::bridge_call(endpoint, "creature.spawn", fmt::format(R"({{"kind":"red_deer","pos":[{},{},{}],"size":3}})", feet.x, feet.y, feet.z - 9));
    auto after = before;
    int herd = 0;
    bob.until([&] {
        bob.run_for(1000ms);
        after = shot();
        herd = after && same_size(*after) ? changed(*before, *after) : 0;
        return herd > noise + 30;
    }, test_waits::LIMIT);
    ASSERT_TRUE(after) << alice.err();
    if (const char* keep = std::getenv("TZN_RENDER_OUT")) {
        (void)renderer::image::save_png(std::filesystem::path(keep) / "creatures-before.png", *before);
        (void)renderer::image::save_png(std::filesystem::path(keep) / "creatures-after.png", *after);
    }
    EXPECT_GT(herd, noise + 30) << "a herd ahead changed few pixels (noise " << noise << ")" << alice.err();
    std::filesystem::remove_all(endpoint);
}

}  // namespace

namespace {

// Pixels of the picture's middle tinted like the ghost over the grey floor: the crate's brown
// texture under the valid tint's blue-green comes out greener than both red and blue, where
// stone is as blue as it is green and the crate itself redder.
int ghost_pixels(const renderer::image::Rgba8Image& img) {
    int n = 0;
    for (std::uint32_t y = img.height * 35 / 100; y < img.height * 3 / 5; ++y)
        for (std::uint32_t x = img.width / 4; x < img.width * 3 / 4; ++x) {
            const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
            if (int(p[1]) > int(p[2]) + 6 && int(p[1]) > int(p[0]) + 4) ++n;
        }
    return n;
}

// Where alice's feet go so that her eye ray, along her present look, meets the placed object of
// `kind` before any block within her reach. The aim a placement leaves may lie beside a tall
// object, and a teleport moves her but leaves her look to her window, so she is moved under it.
// The look the server last heard may be a little off the window's, so the spot must also work
// for looks 0.05 rad either way.
std::optional<glm::vec3> stand_looking_at(Watcher& bob, std::uint16_t kind, float floor_y, float yaw, float pitch) {
    const auto* placed = bob.placed_objects();
    if (!placed) return std::nullopt;
    for (const auto& [id, o] : placed->by_id) {
        if (o.kind != kind) continue;
        glm::vec3 lo(1e9f), hi(-1e9f);
        for (const auto& local : game::objects::object_kinds()[kind].occupied) {
            const auto box = game::objects::object_rotate_box(o, local);
            lo = glm::min(lo, glm::vec3(box.min[0], box.min[1], box.min[2]));
            hi = glm::max(hi, glm::vec3(box.max[0], box.max[1], box.max[2]));
        }
        const auto meets = [&](glm::vec3 feet, float y, float p) {
            const std::array<float, 3> eye{feet.x, feet.y + game::client_net::EYE_HEIGHT, feet.z};
            const std::array<float, 3> dir{-std::sin(y) * std::cos(p), std::sin(p), -std::cos(y) * std::cos(p)};
            const auto hit = game::objects::object_ray_hit(*placed, eye, dir, game::client_net::EDIT_REACH_M);
            if (!hit || hit->id != id) return false;
            const auto block = game::mirror::raycast_block(bob.world(), eye, dir);
            return !block || block->distance > hit->distance;
        };
        const glm::vec3 middle = (lo + hi) * 0.5f;
        std::optional<glm::vec3> best;
        float best_d = 1e9f;
        for (float dx = -4.5f; dx <= 4.5f; dx += 0.1f)
            for (float dz = -4.5f; dz <= 4.5f; dz += 0.1f) {
                const glm::vec3 feet(middle.x + dx, floor_y, middle.z + dz);
                // Her own box keeps clear of the object's.
                if (feet.x + 0.35f > lo.x && feet.x - 0.35f < hi.x && feet.z + 0.35f > lo.z && feet.z - 0.35f < hi.z) continue;
                bool all = true;
                for (const float ey : {0.0f, -0.05f, 0.05f})
                    for (const float ep : {0.0f, -0.05f, 0.05f}) all = all && meets(feet, yaw + ey, pitch + ep);
                const float d = glm::distance(feet, middle);
                if (all && d < best_d) best = feet, best_d = d;
            }
        if (best) return best;
    }
    return std::nullopt;
}

// A stone floor with nothing above it, the server with its bridge, bob watching, and alice's
// window holding `item` in her hotbar; both stand on the floor, bob 6 m ahead of alice.
struct ObjectToolX11 : ::testing::Test {
    std::string name;
    std::filesystem::path endpoint, dir;
    std::unique_ptr<session_test::SessionServer> server;
    std::unique_ptr<Watcher> watcher;
    std::unique_ptr<game_test::ClientRun> client;
    std::string window;

    void stage(const std::string& prefix, const std::string& item) {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        if (run_tool("xdotool", {"version"}).empty()) GTEST_SKIP() << "no xdotool";
        name = prefix + "-" + std::to_string(::getpid());
        endpoint = std::filesystem::current_path() / "target" / "devtool" / name;
        dir = test_scratch::own_folder(TZN_TEST_SCRATCH, prefix);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "settings.json") << R"({"graphics": {"preset": "custom", "base": "low", "radius": 4}, "hotbar": [")"
                                             << item << R"("]})" << "\n";
        x11_test::skip_leak_check_in_children();
        server = std::make_unique<session_test::SessionServer>(
            name, std::vector<std::string>{"--time-of-day", "0.5", "--devtools", "--devtools-name", name});
        const auto addr = server->address();
        ASSERT_TRUE(addr) << server->err();
        watcher = std::make_unique<Watcher>();
        Watcher& bob = *watcher;
        ASSERT_TRUE(bob.connect(*addr));
        ASSERT_TRUE(bob.until([&] { return bob.own().has_value(); }, 60s)) << "the watcher's own player" << server->err();
        ASSERT_TRUE(bob.until([&] { return std::filesystem::exists(endpoint / "endpoint.json"); }, test_waits::LIMIT))
            << "the bridge's endpoint file\n" << server->err();
        const auto spawn = *bob.own();
        const int fx = int(std::floor(spawn.pos.x)), fy = int(std::floor(spawn.pos.y + 0.01f)), fz = int(std::floor(spawn.pos.z));
        x11_test::bridge_fill(endpoint, {fx - 8, fy - 1, fz - 8}, {fx + 8, fy - 1, fz + 8}, "stone");
        x11_test::bridge_fill(endpoint, {fx - 8, fy, fz - 8}, {fx + 8, fy + 6, fz + 8}, "air");
        const std::array<std::int32_t, 3> floor{fx + 8, fy - 1, fz + 8};
        ASSERT_TRUE(bob.until([&] { return bob.block(floor) == voxel_core::blocks::STONE; }, 30s)) << server->err();

        client = std::make_unique<game_test::ClientRun>(alice_args(*addr, dir));
        if (!client->started()) GTEST_SKIP() << "the client program is not built beside the tests";
        const auto loaded = loaded_window(*client, bob);
        ASSERT_TRUE(loaded);
        window = *loaded;
        const auto alice_id = bob.id_of("alice");
        const auto bob_id = bob.id_of("bob");
        ASSERT_TRUE(alice_id && bob_id);
        x11_test::bridge_call(endpoint, "game.teleport", fmt::format(R"({{"player_id":{},"pos":[{},{},{}],"yaw":0,"pitch":0}})", *alice_id, fx + 0.5f, fy, fz + 0.5f));
        x11_test::bridge_call(endpoint, "game.teleport", fmt::format(R"({{"player_id":{},"pos":[{},{},{}],"yaw":0,"pitch":0}})", *bob_id, fx + 0.5f, fy, fz + 6.5f));
        // The world in play, known by the hotbar, with the teleport drawn: the loading screen
        // stays on the window for seconds after its last line, as still as a world at rest, and a
        // click sent while it shows is taken by it.
        const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
        const auto playing = x11_test::shown_at_rest(shot, x11_test::play_hud_in, [&] { bob.run_for(1000ms); });
        if (!playing) {
            if (const auto last = shot()) {
                EXPECT_TRUE(renderer::image::save_png(dir / "not_in_play.png", *last).has_value());
            }
        }
        ASSERT_TRUE(playing) << "awaited alice's view in play (the hotbar) and at rest; last picture in " << dir << "\n"
                             << client->err();
    }
    void TearDown() override {
        if (!endpoint.empty()) std::filesystem::remove_all(endpoint);
    }
};

TEST_F(ObjectToolX11, AHeldCrateShowsItsGhostAndALeftClickPlacesItForEveryone) {
    ASSERT_NO_FATAL_FAILURE(stage("object-tool-x11", "object:crate"));
    if (IsSkipped()) return;
    Watcher& bob = *watcher;
    game_test::ClientRun& alice = *client;
    const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
    const auto level = shot();
    // The capturing click, then the view turned down onto the floor a couple of metres ahead. The
    // turn awaits each step's effect and clicks again while the steps change nothing, in case
    // the capturing click was lost.
    const std::size_t placed_before = bob.objects();
    ASSERT_TRUE(x11_test::xdo({"mousemove", "--window", window, "240", "135"}));
    bob.run_for(300ms);
    ASSERT_TRUE(x11_test::xdo({"click", "1"}));
    ASSERT_TRUE(bob.turn_down_and_aim()) << "alice's view did not turn down onto the floor" << alice.err();
    bob.run_for(3000ms);
    // A loaded machine may draw the ghost a while after the view has turned.
    auto aiming = shot();
    for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;
         bob.objects() == placed_before && !(aiming && ghost_pixels(*aiming) > 500) && std::chrono::steady_clock::now() < end;) {
        bob.run_for(1000ms);
        aiming = shot();
    }
    ASSERT_TRUE(level && aiming) << alice.err();
    if (const char* keep = std::getenv("TZN_RENDER_OUT")) {
        (void)renderer::image::save_png(std::filesystem::path(keep) / "object-level.png", *level);
        (void)renderer::image::save_png(std::filesystem::path(keep) / "object-ghost.png", *aiming);
    }
    // A clicking retry of the turn may already have placed the crate, which then takes the aim.
    if (bob.objects() == placed_before) {
        EXPECT_GT(ghost_pixels(*aiming), 500) << "no ghost on the floor ahead" << alice.err();
        ASSERT_TRUE(x11_test::xdo({"click", "1"}));
    }
    EXPECT_TRUE(bob.until([&] { return bob.objects() > placed_before; }, test_waits::LIMIT)) << "the crate never reached bob" << alice.err();
    // The crate reaches alice's window and takes her aim at the machine's pace.
    auto after = shot();
    bob.until([&] {
        after = shot();
        return after && ghost_pixels(*after) < 100;
    }, test_waits::LIMIT);
    ASSERT_TRUE(after);
    if (const char* keep = std::getenv("TZN_RENDER_OUT")) (void)renderer::image::save_png(std::filesystem::path(keep) / "object-placed.png", *after);
    // Now the view aims at the placed crate: the tool uses it, and shows no ghost.
    EXPECT_LT(ghost_pixels(*after), 100) << "a ghost stayed over the placed crate" << alice.err();
}

TEST_F(ObjectToolX11, APlacedDoorOpensForBothWithG) {
    ASSERT_NO_FATAL_FAILURE(stage("object-door-x11", "object:door"));
    if (IsSkipped()) return;
    Watcher& bob = *watcher;
    game_test::ClientRun& alice = *client;
    // The capturing click, then the view turned down onto the floor, clicking again while the
    // turn's steps change nothing.
    const std::size_t placed_before = bob.objects();
    ASSERT_TRUE(x11_test::xdo({"mousemove", "--window", window, "240", "135"}));
    bob.run_for(300ms);
    ASSERT_TRUE(x11_test::xdo({"click", "1"}));
    ASSERT_TRUE(bob.turn_down_and_aim()) << "alice's view did not turn down onto the floor" << alice.err();
    bob.run_for(3000ms);
    // A clicking retry of the turn may already have placed the door.
    if (bob.objects() == placed_before) {
        ASSERT_TRUE(x11_test::xdo({"click", "1"}));
    }
    ASSERT_TRUE(bob.until([&] { return bob.object_open(3).has_value(); }, test_waits::LIMIT)) << "the door never reached bob" << alice.err();
    EXPECT_EQ(bob.object_open(3), false);
    // Alice is moved under her look until it meets the door; G opens it, for bob as well.
    const auto her = bob.alice();
    ASSERT_TRUE(her);
    const auto feet = stand_looking_at(bob, 3, her->pos.y, her->yaw, her->pitch);
    ASSERT_TRUE(feet) << "no place in reach looks at the door";
    const auto alice_id = bob.id_of("alice");
    ASSERT_TRUE(alice_id);
    x11_test::bridge_call(endpoint, "game.teleport", fmt::format(R"({{"player_id":{},"pos":[{},{},{}],"yaw":{},"pitch":{}}})", *alice_id,
                                                                 feet->x, feet->y, feet->z, her->yaw, her->pitch));
    ASSERT_TRUE(bob.until([&] {
        const auto now = bob.alice();
        return now && glm::distance(glm::vec3(now->pos.x, now->pos.y, now->pos.z), *feet) < 0.2f;
    }, test_waits::LIMIT)) << "alice never stood where she looks at the door" << alice.err();
    const auto shot = [&] { return read_xwd(run_tool("xwd", {"-id", window, "-silent"})); };
    ASSERT_TRUE(x11_test::still_picture(shot, [&] { bob.run_for(1000ms); })) << "alice's view never came to rest" << alice.err();
    // A key comes in as an event, so a slow frame still sees it pressed; it is pressed again only
    // after a long look, since the door toggles.
    bool opened = false;
    for (int press = 0; press < 4 && !opened; ++press) {
        ASSERT_TRUE(x11_test::xdo({"key", "g"}));
        opened = bob.until([&] { return bob.object_open(3) == true; }, 15s);
    }
    EXPECT_TRUE(opened) << "G did not open the door" << alice.err();
}

}  // namespace
