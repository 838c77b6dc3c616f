// The world's sounds as a real session makes them, under Xvfb: the real server's flat world at
// noon without weather and a real client with SDL's disk driver and its sound log, both driven
// through their developer bridges. The player is moved in half-metre teleports, a stone is set
// beside it, a 3x3x3 block of stone is broken, a test body falls, and a lit TNT burns down and
// blasts; the log holds the meadow, the steps, the placement, the breaks, the impact, the fuse,
// the blast and the music's duck.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "base/tests/waits.hpp"
#include "client/tests/bridge_calls.hpp"
#include "client/tests/game_client_run.hpp"
#include "client/tests/session_server.hpp"
#include "client/tests/x11_tools.hpp"
#include "client/x11_tests/sound_runs.hpp"
#include "game/devbridge/params.hpp"
#include "game/testing/bridge_client.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;
namespace blocks = voxel_core::blocks;

using Cell = std::array<int, 3>;

json as_json(const base::json::Value& v) { return json::parse(game::devbridge::compact_json(v)); }

bool until(const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// The value under a path of keys, null where the path ends early.
json field(const json& j, std::initializer_list<const char*> keys) {
    const json* at = &j;
    for (const char* k : keys) {
        if (!at->is_object() || !at->contains(k)) return nullptr;
        at = &(*at)[k];
    }
    return *at;
}

json centre(const Cell& c) { return json::array({c[0] + 0.5, c[1] + 0.5, c[2] + 0.5}); }

struct SoundBridgeX11 : ::testing::Test {
    const std::string tag = std::to_string(::getpid());
    const std::string server_name = "sound-bridge-server-" + tag;
    const std::string client_name = "sound-bridge-" + tag;
    const fs::path server_endpoint = fs::current_path() / "target" / "devtool" / server_name;
    const fs::path client_endpoint = fs::current_path() / "target" / "devtool" / client_name;
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "sound-bridge");

    void SetUp() override {
        if (!game_test::open_display()) GTEST_SKIP() << "no DISPLAY";
        fs::remove_all(dir);
        fs::create_directories(dir);
        x11_test::write_light_settings(dir / "settings.json");
        x11_test::skip_leak_check_in_children();
    }
    void TearDown() override {
        fs::remove_all(client_endpoint);
        fs::remove_all(server_endpoint);
    }

    json server(std::string_view method, const std::string& params) {
        return as_json(x11_test::bridge_call(server_endpoint, method, params));
    }
    // A result of the client's own bridge; its reading methods need no lease. A frame of the
    // sanitized client under llvmpipe can outlast the bridge's reply wait, so a call that failed
    // is asked again (they are reads) until the wait limit.
    json client(std::string_view method, const std::string& params) {
        const auto args = base::json::parse(params);
        EXPECT_TRUE(args.has_value()) << params;
        std::string last;
        for (const auto end = std::chrono::steady_clock::now() + test_waits::LIMIT;;) {
            if (auto info = game::testing::read_endpoint(client_endpoint)) {
                if (auto link = game::testing::BridgeClient::connect(info->addr, info->token)) {
                    if (auto reply = link->request(method, args ? *args : base::json::Value())) {
                        const json j = as_json(*reply);
                        if (j.contains("result")) return j["result"];
                        last = j.dump();
                    }
                }
            }
            if (std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "the client's " << method << " " << params << " gave no result: " << last;
        return nullptr;
    }
    // The block ids of the client's mirror over a box, or empty while it cannot say.
    std::vector<int> mirrored(const Cell& lo, const Cell& hi) {
        const json r = client("world.region", fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}]}})", lo[0], lo[1], lo[2],
                                                          hi[0], hi[1], hi[2]));
        std::vector<int> ids;
        const json list = field(r, {"blocks"});
        if (!list.is_array()) return ids;
        for (const json& b : list) ids.push_back(field(b, {"id"}).is_number() ? b["id"].get<int>() : -1);
        return ids;
    }
    bool mirrored_all(const Cell& lo, const Cell& hi, int id) {
        const std::vector<int> ids = mirrored(lo, hi);
        const std::size_t n = std::size_t(hi[0] - lo[0] + 1) * std::size_t(hi[1] - lo[1] + 1) * std::size_t(hi[2] - lo[2] + 1);
        return ids.size() == n && std::all_of(ids.begin(), ids.end(), [&](int v) { return v == id; });
    }
    std::optional<std::array<double, 3>> predicted() {
        const json a = field(client("status", "{}"), {"observation", "predicted", "position"});
        if (!a.is_array() || a.size() != 3 || !a[0].is_number() || !a[1].is_number() || !a[2].is_number()) return std::nullopt;
        return std::array<double, 3>{a[0].get<double>(), a[1].get<double>(), a[2].get<double>()};
    }
};

TEST_F(SoundBridgeX11, AMeadowAtNoonStepsPlacementsBreaksAnImpactAFuseAndABlastAreHeard) {
    session_test::SessionServer game(server_name, {"--time-of-day", "0.5", "--weather", "off", "--devtools", "--devtools-name",
                                                   server_name});
    const auto addr = game.address();
    ASSERT_TRUE(addr) << game.err();
    const fs::path log_path = dir / "sound.jsonl";
    const x11_test::DiskAudio audio(dir / "out.raw");
    game_test::ClientRun alice({"--connect", addr->to_string(), "--name", "alice", "--settings", (dir / "settings.json").string(),
                                "--resolution", "480x270", "--disable", "shadows,lod", "--agent-bridge", client_name,
                                "--sound-log", log_path.string(), "--music-first-s", "1", "--music", "frequent"});
    if (!alice.started()) GTEST_SKIP() << "the client program is not built beside the tests";
    ASSERT_TRUE(alice.wait_for("loading complete:", 300s)) << "awaited \"loading complete:\"\n" << alice.err();
    ASSERT_TRUE(until([&] { return fs::exists(client_endpoint / "endpoint.json") && fs::exists(server_endpoint / "endpoint.json"); }))
        << "awaited both bridges' endpoint files\n" << alice.err() << game.err();
    ASSERT_TRUE(until([&] { return field(client("status", "{}"), {"observation", "screen"}) == "Playing"; }))
        << "awaited the client's screen \"Playing\"\n" << alice.err();

    // Where the player stands, on the flat world's grass.
    const json players = server("game.players", "{}");
    ASSERT_TRUE(players.is_array() && players.size() == 1) << players.dump();
    const int player_id = players[0]["player_id"].get<int>();
    std::optional<std::array<double, 3>> at;
    ASSERT_TRUE(until([&] { return (at = predicted()).has_value(); })) << "awaited the predicted position";
    const int fx = int(std::floor((*at)[0])), fy = int(std::floor((*at)[1] + 0.01)), fz = int(std::floor((*at)[2]));
    ASSERT_EQ(mirrored({fx, fy - 1, fz}, {fx, fy - 1, fz}), std::vector<int>{blocks::GRASS}) << "the ground under the player";
    const double feet = (*at)[1];

    // 6 m of 0.5 m teleports along x, each one seen by the client before the next.
    for (int k = 1; k <= 12; ++k) {
        const double x = fx + 0.5 + 0.5 * k;
        (void)server("game.teleport", fmt::format(R"({{"player_id":{},"pos":[{},{},{}]}})", player_id, x, feet, fz + 0.5));
        ASSERT_TRUE(until([&] {
            const auto p = predicted();
            return p && std::abs((*p)[0] - x) < 0.01 && std::abs((*p)[2] - (fz + 0.5)) < 0.01;
        })) << "awaited the client at x " << x << " after teleport " << k << "\n" << alice.err();
    }
    const int px = fx + 6;

    // One stone set beside the player by the server.
    const Cell stone{px - 3, fy, fz - 3};
    (void)server("game.set_block", fmt::format(R"({{"pos":[{},{},{}],"block":"stone"}})", stone[0], stone[1], stone[2]));
    ASSERT_TRUE(until([&] { return mirrored_all(stone, stone, blocks::STONE); })) << "awaited the set stone in the client's world";

    // A 3x3x3 block of stone, then broken at once.
    const Cell lo{px - 10, fy, fz + 4}, hi{px - 8, fy + 2, fz + 6};
    x11_test::bridge_fill(server_endpoint, lo, hi, "stone");
    ASSERT_TRUE(until([&] { return mirrored_all(lo, hi, blocks::STONE); })) << "awaited the 27 stones in the client's world";
    (void)server("game.break", fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}],"cause":"impact"}})", lo[0], lo[1], lo[2], hi[0],
                                           hi[1], hi[2]));
    ASSERT_TRUE(until([&] { return mirrored_all(lo, hi, blocks::AIR); })) << "awaited the 27 stones broken in the client's world";

    // A 2x2x2 test body dropped from 6 m onto the grass, until it has come to rest.
    const Cell body{px + 2, fy + 6, fz + 6};
    const json spawned =
        server("game.spawn_test_body", fmt::format(R"({{"pos":[{},{},{}],"size":[2,2,2]}})", body[0], body[1], body[2]));
    ASSERT_TRUE(spawned.contains("id")) << spawned.dump();
    json rested;
    ASSERT_TRUE(until([&] {
        const json near = server("game.debris_near", fmt::format(R"({{"pos":[{},{},{}],"radius":16}})", body[0] + 1, fy + 1, body[2] + 1));
        if (!near.is_array() || near.empty()) return false;
        rested = near[0];
        const json y = field(rested, {"min_cell_y"}), speed = field(rested, {"speed"});
        return y.is_number() && y.get<int>() <= fy && speed.is_number() && speed.get<double>() < 0.1;
    })) << "awaited the test body at rest on the ground: " << rested.dump();

    // A TNT lit 14 m from the player: its fuse, then the blast.
    const Cell tnt{px + 14, fy, fz};
    (void)server("tnt.ignite", fmt::format(R"({{"pos":[{},{},{}]}})", tnt[0], tnt[1], tnt[2]));
    ASSERT_TRUE(until([&] { return mirrored_all(tnt, tnt, blocks::TNT_LIT); })) << "awaited the lit TNT in the client's world";
    ASSERT_TRUE(until([&] { return mirrored_all(tnt, tnt, blocks::AIR); })) << "awaited the TNT's blast in the client's world";
    // The duck lasts 4 s: the device takes 6 s more before the client is asked to leave.
    const double blasted = audio.played_s();
    ASSERT_TRUE(audio.played_until(blasted + 6.0, test_waits::LIMIT)) << "awaited 6 s of sound after the blast";

    alice.signal(SIGTERM);
    ASSERT_EQ(alice.wait(120s), 0) << alice.err();
    const std::vector<json> log = x11_test::read_sound_log(log_path);
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.back()["kind"], "meta");
    EXPECT_EQ(log.back()["dropped"], 0) << "the ring kept the whole run";

    std::map<std::string, std::vector<json>> starts;
    std::vector<json> pieces, music_bus;
    for (const json& j : log) {
        if (j["kind"] == "start" && j["slot"].is_string()) starts[j["slot"].get<std::string>()].push_back(j);
        if (j["kind"] == "piece") pieces.push_back(j);
        if (j["kind"] == "bus" && j["bus"] == "music") music_bus.push_back(j);
    }
    std::string heard;
    for (const auto& [slot, list] : starts) heard += fmt::format("{} x{}, ", slot, list.size());
    SCOPED_TRACE("started: " + heard);

    ASSERT_FALSE(pieces.empty()) << "a piece of music";
    EXPECT_EQ(pieces[0]["reason"], "first");
    EXPECT_EQ(pieces[0]["mood"], "day");

    ASSERT_FALSE(starts["meadow.day"].empty()) << "a meadow at noon";
    EXPECT_FLOAT_EQ(starts["meadow.day"][0]["gain_db"].get<float>(), -3.0F);
    EXPECT_FALSE(starts["wind.low"].empty()) << "and its wind";
    EXPECT_TRUE(starts["meadow.night"].empty());

    EXPECT_EQ(starts["step.grass"].size(), 4U) << "6 m of teleports, a step each 1.5 m";
    for (const json& s : starts["step.grass"]) EXPECT_TRUE(s["pos"].is_null()) << "the own steps have no position: " << s.dump();

    const auto placed = std::find_if(starts["place.rock"].begin(), starts["place.rock"].end(),
                                     [&](const json& s) { return s["pos"] == centre(stone); });
    EXPECT_NE(placed, starts["place.rock"].end()) << "the set stone at its centre " << centre(stone).dump();

    ASSERT_FALSE(starts["fuse"].empty()) << "the lit TNT's hiss";
    const double lit_t = starts["fuse"][0]["t_audio"].get<double>();
    // Kept apart by place: a slow client hears the body land as late as the TNT's hiss, and
    // the blast breaks and throws blocks of its own.
    const auto near = [&](const std::string& slot, const std::array<double, 3>& at, double radius) {
        std::vector<json> out;
        for (const json& s : starts[slot]) {
            if (!s["pos"].is_array()) continue;
            const double dx = s["pos"][0].get<double>() - at[0], dy = s["pos"][1].get<double>() - at[1],
                         dz = s["pos"][2].get<double>() - at[2];
            if (std::sqrt(dx * dx + dy * dy + dz * dz) <= radius) out.push_back(s);
        }
        return out;
    };

    // The 27 breaks: some played one by one, the rest folded into the hard bed at 10 log10 n.
    const std::array<double, 3> box{(lo[0] + hi[0] + 1) / 2.0, (lo[1] + hi[1] + 1) / 2.0, (lo[2] + hi[2] + 1) / 2.0};
    const std::vector<json> breaks = near("break.rock", box, 3.0), beds = near("bed.hard", box, 3.0);
    ASSERT_FALSE(breaks.empty()) << "the broken stones";
    ASSERT_FALSE(beds.empty()) << "the broken stones' bed";
    std::string folded;
    for (const json& b : beds) {
        const double n = std::pow(10.0, b["gain_db"].get<double>() / 10.0);
        folded += fmt::format("{:.3f} ", n);
        EXPECT_NEAR(n, std::round(n), 1e-3) << b.dump();
        EXPECT_GE(std::round(n), 1.0);
        EXPECT_LE(std::round(n) + double(breaks.size()), 27.0) << b.dump();
    }

    const std::vector<json> impacts = near("impact.rock.small", {body[0] + 1.0, fy + 1.0, body[2] + 1.0}, 3.0);
    ASSERT_FALSE(impacts.empty()) << "the test body's landing";
    const float rate = impacts[0]["rate"].get<float>();
    // The variation spans half a semitone either way; a draw at its very edge rounds a little.
    EXPECT_NEAR(std::log2(rate / std::sqrt(0.5F)) * 12.0F, 0.0F, 0.5F + 1e-3F)
        << "rate " << rate << ": the root of a half, within half a semitone";

    EXPECT_EQ(starts["fuse"][0]["pos"], centre(tnt));
    ASSERT_FALSE(starts["blast.far"].empty());
    ASSERT_FALSE(starts["blast.near"].empty());
    const double blast_t = starts["blast.far"][0]["t_audio"].get<double>();
    EXPECT_GT(blast_t, lit_t);
    EXPECT_EQ(starts["blast.far"][0]["pos"], centre(tnt));
    EXPECT_EQ(starts["blast.near"][0]["t_audio"].get<double>(), blast_t);

    // The music bus: 0 dB at these volumes, and the blast's duck as the music samples it each
    // frame: down to -6 dB over 50 ms, held to 1 s, back to 0 over 3 s. A loaded machine's frame
    // can outlast the hold; any frame inside it logs -6 exactly.
    const auto duck_db = [](double tau) {
        if (tau < 0.05) return -6.0 * tau / 0.05;
        if (tau < 1.0) return -6.0;
        if (tau < 4.0) return -6.0 * (1.0 - (tau - 1.0) / 3.0);
        return 0.0;
    };
    std::optional<double> deepest, back;
    std::string bus;
    for (const json& b : music_bus) {
        const float g = b["gain_db"].get<float>();
        const double t = b["t_audio"].get<double>();
        bus += fmt::format("{:.3f}@{:.3f} ", g, t);
        if (t < blast_t) {
            EXPECT_EQ(g, 0.0F) << "the music bus before the blast";
            continue;
        }
        if (back) continue;
        const double tau = t - blast_t;
        if (g == 0.0F && deepest) {
            back = tau;
            continue;
        }
        EXPECT_NEAR(g, duck_db(tau), 1e-3) << "the duck " << tau << " s after the blast";
        if (tau >= 0.05 && tau < 1.0) {
            EXPECT_EQ(g, -6.0F) << "inside the hold";
        }
        if (!deepest || g < *deepest) deepest = g;
    }
    ASSERT_TRUE(deepest) << "the music bus ducked after the blast: " << bus;
    ASSERT_TRUE(back) << "the music bus back at 0 dB: " << bus;
    EXPECT_GE(*back, 4.0) << bus;
    std::cout << "[ sound-bridge ] " << heard << "\n[ sound-bridge ] music bus " << bus << "(blast at " << blast_t << ", deepest "
              << *deepest << " dB, 0 again " << *back << " s on)\n[ sound-bridge ] "
              << breaks.size() << " breaks played, beds of " << folded << "breaks; impact rate " << rate << "\n[ sound-bridge ] "
              << log.size() << " records, the last in frame " << log[log.size() - 2]["frame"] << " at "
              << log[log.size() - 2]["t_audio"] << " s of sound\n";
}

}  // namespace
