// The weather survey and the warp through the real program: the survey writes its report (the
// same bytes on one processor as on all), and a warp opens a new world at a role's hit with
// the survey's weather, its clock held until a player is on.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/worldgen/worldgen.hpp"
#include "weather/cell_model.hpp"
#include "weather/sample.hpp"
#include "weather/survey/world.hpp"

namespace server_weather_survey_process_test {

namespace {

using namespace std::chrono_literals;
using base::json::Value;
using server_test::ServerProcess;
namespace ws = ::weather::survey;

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

server_test::Outcome run_program(const std::vector<std::string>& args, const std::filesystem::path& program) {
    ServerProcess p(args, program);
    p.close_stdin();
    return p.finish(300s);
}

TEST(WeatherSurveyProcess, WritesItsReportTheSameOnOneProcessor) {
    const auto dir = server_test::fresh_dir("weather-survey");
    const auto out = dir / "r.json";
    const std::vector<std::string> survey = {"--weather-survey", "--seed", "7", "--worldgen", "terrain-v5",
                                             "--area-km", "16", "--hours", "2"};
    std::vector<std::string> to_file = survey;
    to_file.insert(to_file.end(), {"--out", out.string()});
    const auto all = run_program(to_file, server_test::SERVER_PATH);
    ASSERT_TRUE(all.status == 0 || all.status == 1) << all.err;
    EXPECT_EQ(all.out, "");
    const std::string report = read_text(out);
    ASSERT_TRUE(report.ends_with("}\n")) << report;
    auto doc = base::json::parse(report);
    ASSERT_TRUE(doc) << report;
    EXPECT_EQ(*doc->at_pointer("/seed")->as_u64(), 7u);
    EXPECT_EQ(*doc->at_pointer("/area_km")->as_u64(), 16u);
    EXPECT_EQ(*doc->at_pointer("/global/area_cells")->as_u64(), 256u);
    // The global object and its storm figures carry exactly these keys.
    const auto keys = [&](const char* pointer) {
        std::vector<std::string> out;
        if (const Value* v = doc->at_pointer(pointer); v && v->as_object())
            for (const auto& [k, value] : *v->as_object()) out.push_back(k);
        return out;
    };
    EXPECT_EQ(keys("/global"),
              (std::vector<std::string>{"area_cells", "arid_share", "events_per_day", "evicted", "front_seen", "fronts",
                                        "fronts_median_min", "land_cells", "longest_spell_min", "mean_event_min",
                                        "moist_wet_cells", "moist_wet_share", "non_finite", "rain_share",
                                        "rain_share_halves", "shower_seen", "showers", "showers_median_min", "storms",
                                        "storms_per_day", "ungated"}));
    EXPECT_EQ(keys("/global/storms"), (std::vector<std::string>{"cg_per_min", "core_km", "life_min", "mature_top_y",
                                                                "shower_top_y", "thunderstorms"}));
    EXPECT_EQ(*doc->at_pointer("/clock/day_len_s")->as_u64(), 3600u);
    // The role line names the roles without a hit, in role order.
    std::string missing;
    for (const char* role : {"rain", "shower", "firerain", "glide", "storm", "under"}) {
        const Value* hit = doc->at_pointer(std::string("/roles/") + role);
        ASSERT_TRUE(hit) << role;
        if (hit->is_null()) missing += (missing.empty() ? "" : ", ") + std::string(role);
        else EXPECT_TRUE(hit->find("s") && hit->find("x") && hit->find("z") && hit->find("walk")) << role;
    }
    if (missing.empty()) {
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.err, "");
    } else {
        EXPECT_EQ(all.status, 1);
        EXPECT_EQ(all.err, "error: no " + missing + " hit within 2 h\n");
    }

    // One processor, to standard output: the same report and one more line feed.
    std::vector<std::string> pinned = {"-c", "0", server_test::SERVER_PATH};
    pinned.insert(pinned.end(), survey.begin(), survey.end());
    const auto one = run_program(pinned, "/usr/bin/taskset");
    EXPECT_EQ(one.status, all.status) << one.err;
    EXPECT_EQ(one.err, all.err);
    EXPECT_EQ(one.out, report + "\n");
}

// The report goes to a temporary file renamed over --out: a folder would keep it beside itself as
// "<folder>.tmp", a pipe (or a device: /dev/null) would be replaced by it, and a missing folder
// would fail it only after the run. All are refused first.
TEST(WeatherSurveyProcess, AnOutThatIsNotARegularFileIsRefusedAndKept) {
    const auto dir = server_test::fresh_dir("weather-survey-special");
    std::filesystem::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const struct {
        std::filesystem::path out;
        std::string reason;
        std::filesystem::file_type kept;
    } cases[] = {
        {dir / "folder", "is a folder", std::filesystem::file_type::directory},
        {dir / "pipe", "not a regular file", std::filesystem::file_type::fifo},
        // The write's temporary file could not be made there: refused before the hours of work.
        {dir / "missing" / "r.json", "its folder does not exist", std::filesystem::file_type::not_found},
        {"", "names no file", std::filesystem::file_type::not_found},
    };
    for (const auto& c : cases) {
        const auto run = run_program({"--weather-survey", "--seed", "7", "--area-km", "16", "--hours", "2", "--out",
                                      c.out.string()},
                                     server_test::SERVER_PATH);
        EXPECT_EQ(run.status, 1) << c.out;
        EXPECT_EQ(run.err, "error: " + c.out.string() + ": " + c.reason + "\n");
        EXPECT_EQ(std::filesystem::symlink_status(c.out).type(), c.kept) << c.out;
        EXPECT_FALSE(std::filesystem::exists(c.out.string() + ".tmp")) << c.out;
    }
}

// Without --out the report is the output: one that cannot be written fails the run, whatever
// the roles found.
TEST(WeatherSurveyProcess, AReportThatStandardOutputCannotTakeFailsTheRun) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const auto run = run_program({"-c", "exec \"$0\" --weather-survey --seed 7 --area-km 16 --hours 2 > /dev/full",
                                  server_test::SERVER_PATH},
                                 "/bin/sh");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: standard output: No space left on device\n");
}

// A report whose rain hit sits 20 steps in, so that the warp re-simulates quickly.
void write_report(const std::filesystem::path& p) {
    std::ofstream(p) << R"({
  "area_km": 16,
  "belts": [],
  "centre": [1504.5, 1488.5],
  "clock": {"day_len_s": 3600, "fraction": 0.375, "k0": 0},
  "global": {},
  "hours": 2,
  "roles": {"firerain": null, "glide": null, "rain": {"s": 630, "walk": null, "x": 1500, "z": 1490},
            "shower": null, "storm": null, "under": null},
  "seed": 7
})";
}

struct Bridge {
    std::optional<game::testing::BridgeClient> client;
    bool connect(const std::filesystem::path& dir) {
        auto c = game::testing::connect_endpoint(dir / "target" / "devtool" / "w");
        if (!c) return false;
        client.emplace(std::move(*c));
        return true;
    }
    Value call(std::string_view method, const Value& params) {
        auto r = client->request(method, params);
        EXPECT_TRUE(r.has_value()) << method;
        return r ? *r : Value();
    }
};

TEST(WeatherSurveyProcess, WarpOpensANewWorldAtTheHitHeldUntilAPlayerIsOn) {
    const auto dir = server_test::fresh_dir("weather-warp");
    write_report(dir / "r.json");
    platform::SpawnOptions o;
    o.working_dir = dir;
    std::optional<ServerProcess> server;
    server.emplace(std::vector<std::string>{"--world", (dir / "world").string(), "--bind", "127.0.0.1:0", "--worldgen",
                                            "terrain-v5", "--status", "off", "--stop-on-eof", "--devtools",
                                            "--devtools-name", "w", "--weather-warp", (dir / "r.json").string(),
                                            "--weather-role", "rain"},
                   server_test::SERVER_PATH, o);
    const auto addr = server_test::listen_address(*server, 120s);
    ASSERT_TRUE(addr) << server->err();
    const std::int32_t h = voxel_core::worldgen::column_height(7, voxel_core::worldgen::WorldgenKind::TerrainV5, 1500, 1490);
    // The start is the hit less the role's 30 s lead: 600 s, step 20.
    const std::string line = "weather warp: rain at 600 s (step 20), spawn (1500.5, " + std::to_string(h + 1) + ", 1490.5)";
    EXPECT_NE(server->err().find(line), std::string::npos) << server->err();

    Bridge bridge;
    ASSERT_TRUE(bridge.connect(dir));
    Value at = Value::object();
    at.set("x", 1500.5);
    at.set("z", 1490.5);
    // Held: ticks pass (96 of them, as the bridge's status counts), the weather tick stays at 64 * 600.
    const auto sim_tick = [&]() -> std::uint64_t {
        const Value status = bridge.call("status", Value::object());
        const Value* tick = status.at_pointer("/result/sim_tick");
        return tick != nullptr && tick->as_u64() ? *tick->as_u64() : 0;
    };
    const std::uint64_t from = sim_tick();
    const auto held_until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (sim_tick() < from + 96 && std::chrono::steady_clock::now() < held_until) std::this_thread::sleep_for(50ms);
    ASSERT_GE(sim_tick(), from + 96) << "96 server ticks while the clock is held\n" << server->err();
    Value held = bridge.call("weather.get", at);
    ASSERT_TRUE(held.find("result")) << held.find("error");
    EXPECT_EQ(*held.at_pointer("/result/wtick")->as_u64(), 38400u);
    EXPECT_EQ(*held.at_pointer("/result/k")->as_u64(), 20u);

    // The cells are the survey's own at step 20: temperature and wind carry no storm.
    ws::SurveyParams params;
    params.centre_x = 1504.5;
    params.centre_z = 1488.5;
    params.seed = 7;
    params.area_km = 16;
    params.hours = 2;
    auto survey = ws::build_survey_world(7, voxel_core::worldgen::WorldgenKind::TerrainV5, params);
    ASSERT_TRUE(survey);
    while (survey->step < 20) ws::step_survey(*survey, 1);
    std::vector<::weather::PackedTile> tiles;
    for (std::size_t i = 0; i < survey->tiles.size(); ++i) {
        const auto key = survey->area.tiles[i];
        tiles.push_back({::weather::pack_tile(survey->tiles[i].state, *ws::find_tile_statics(*survey, key)), key.tx,
                         key.tz, 20});
    }
    const ::weather::W w = ::weather::sample_w_at(::weather::SampleView{tiles, {}, {}, 20, false}, 1500.5f, 1490.5f, 38400);
    EXPECT_EQ(*held.at_pointer("/result/temp")->as_f32(), w.temp);
    EXPECT_EQ(*held.at_pointer("/result/wind/0")->as_f32(), w.wind_u);
    EXPECT_EQ(*held.at_pointer("/result/wind/1")->as_f32(), w.wind_v);

    // A player on: it stands on the hit's column and the clock moves again.
    server_test::PlayerClient player("warped", 2);
    ASSERT_TRUE(player.connect(*addr, 77));
    bool moved = false;
    Value players;
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    for (int i = 0; !moved && std::chrono::steady_clock::now() < give_up; ++i) {
        player.update();
        std::this_thread::sleep_for(50ms);
        if (i % 20 != 19) continue;
        // The bridge drops a connection left idle while the player joined.
        ASSERT_TRUE(bridge.connect(dir));
        players = bridge.call("game.players", Value());
        const Value now = bridge.call("weather.get", at);
        moved = now.at_pointer("/result/wtick") && *now.at_pointer("/result/wtick")->as_u64() > 38400u;
    }
    EXPECT_TRUE(moved) << "the weather tick moving once the player is on";
    ASSERT_TRUE(players.at_pointer("/result/0/pos/0")) << players.find("error");
    EXPECT_NEAR(*players.at_pointer("/result/0/pos/0")->as_f32(), 1500.5f, 1.0f);
    EXPECT_NEAR(*players.at_pointer("/result/0/pos/2")->as_f32(), 1490.5f, 1.0f);
    server_test::stop_cleanly(server);
}

TEST(WeatherSurveyProcess, WarpWithTheWeatherOffSetsOnlySeedClockAndSpawn) {
    const auto dir = server_test::fresh_dir("weather-warp-off");
    write_report(dir / "r.json");
    const auto r = server_test::run_server({"--world", (dir / "world").string(), "--bind", "127.0.0.1:0", "--worldgen",
                                            "terrain-v5", "--status", "off", "--exit-after", "1", "--weather", "off",
                                            "--weather-warp", (dir / "r.json").string(), "--weather-role", "rain"},
                                           {}, 120s);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::int32_t h = voxel_core::worldgen::column_height(7, voxel_core::worldgen::WorldgenKind::TerrainV5, 1500, 1490);
    EXPECT_NE(r.err.find("weather warp: rain at 600 s (step 20), spawn (1500.5, " + std::to_string(h + 1) +
                         ", 1490.5), weather off"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "world" / "weather.bin"));

    // A world that exists is refused.
    const auto again = server_test::run_server({"--world", (dir / "world").string(), "--weather-warp",
                                                (dir / "r.json").string(), "--weather-role", "rain"});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("--weather-warp needs a new world: " + (dir / "world").string() + " exists"),
              std::string::npos)
        << again.err;
}

// A report whose survey area cannot be laid fails the warp before the world is made, so that the
// same --world takes the mended report.
TEST(WeatherSurveyProcess, AWarpWhoseAreaCannotBeLaidLeavesNoWorld) {
    const auto dir = server_test::fresh_dir("weather-warp-area");
    write_report(dir / "good.json");
    const std::string good = read_text(dir / "good.json");
    const struct {
        std::string from, to, reason;
    } cases[] = {
        {"\"area_km\": 16", "\"area_km\": 17", "--area-km 17: a multiple of 16 up to 256"},
        {"[1504.5, 1488.5]", "[1e10, 1488.5]", "centre (10000000000, 1488.5) beyond the tile range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string bad = good;
        ASSERT_NE(bad.find(c.from), std::string::npos);
        bad.replace(bad.find(c.from), c.from.size(), c.to);
        std::ofstream(dir / "bad.json", std::ios::trunc) << bad;
        const auto r = server_test::run_server({"--world", (dir / "world").string(), "--bind", "127.0.0.1:0",
                                                "--status", "off", "--weather-warp", (dir / "bad.json").string(),
                                                "--weather-role", "rain"},
                                               {}, 120s);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("error: weather warp failed: " + c.reason + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "world"));
    }
}

}  // namespace

}  // namespace server_weather_survey_process_test
