// The weather through the real program: a client on loopback gets the step keys of the tiles
// around it and the storm lists, and computes from them the same W that weather.get reports;
// weather.bin survives a restart, a damaged one is refused, and --weather off sends nothing.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "game/protocol/weather.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"
#include "weather/sample.hpp"
#include "weather/step_key.hpp"
#include "test_paths.hpp"

namespace server_weather_process_test {

namespace {

using namespace std::chrono_literals;
using base::json::Value;
using game::testing::BridgeClient;
using server_test::ServerProcess;
namespace wire = game::protocol::weather;
namespace wx = ::weather;

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// A player that keeps the weather it is sent: the decoded cells of every tile step, and the
// storm lists by step.
class WeatherWatcher : public server_test::PlayerClient {
public:
    WeatherWatcher() : PlayerClient("watcher", 2) {}

    struct Seen {
        std::size_t messages = 0;
        std::size_t keys = 0;
        std::size_t full = 0;
        std::size_t deltas = 0;
        std::size_t lists = 0;
        std::size_t anchored = 0;
        std::size_t bad = 0;
        std::vector<std::size_t> first_message_keys;
        std::vector<std::size_t> first_message_bytes;  // of each key in it
    };

    void update_and_read() {
        update();
        const auto& msgs = client_.received<wire::WeatherMsg>();
        for (; read_ < msgs.size(); ++read_) take(msgs[read_]);
    }

    const Seen& seen() const { return seen_; }
    std::vector<wx::PackedTile> tiles() const {
        std::vector<wx::PackedTile> out;
        for (const auto& [key, cells] : cells_) out.push_back({cells, key.tx, key.tz, key.step});
        return out;
    }
    const std::vector<wx::PackedStorm>* storms(std::uint32_t step) const {
        auto it = storms_.find(step);
        return it == storms_.end() ? nullptr : &it->second;
    }
    bool holds(std::int16_t tx, std::int16_t tz, std::uint32_t step) const { return cells_.contains({tx, tz, step}); }

private:
    struct Key {
        std::int16_t tx;
        std::int16_t tz;
        std::uint32_t step;
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    void take(const wire::WeatherMsg& m) {
        ++seen_.messages;
        if (const auto* tiles = std::get_if<wire::ByteLists>(&m.msg)) {
            if (seen_.first_message_keys.empty()) {
                seen_.first_message_keys.push_back(tiles->lists.size());
                for (const auto& bytes : tiles->lists) seen_.first_message_bytes.push_back(bytes.size());
            }
            for (const auto& bytes : tiles->lists) {
                ++seen_.keys;
                auto key = wx::parse_step_key(bytes);
                if (!key) {
                    ++seen_.bad;
                    continue;
                }
                const wx::Cells* base = nullptr;
                if (!key->full()) {
                    auto it = cells_.find({key->tx, key->tz, key->base_step});
                    if (it != cells_.end()) base = &it->second;
                }
                auto cells = wx::decode_step_key(*key, base);
                if (!cells) {
                    ++seen_.bad;
                    continue;
                }
                ++(key->full() ? seen_.full : seen_.deltas);
                cells_[{key->tx, key->tz, key->step}] = *cells;
            }
        } else if (const auto* list = std::get_if<wire::Arrays>(&m.msg)) {
            ++seen_.lists;
            if (list->k != 0xFFFFFFFFu) ++seen_.anchored;
            auto& out = storms_[list->j];
            out.clear();
            for (const auto& bytes : list->arrays) out.push_back(wx::decode_packed_storm(bytes));
        }
    }

    std::size_t read_ = 0;
    Seen seen_;
    std::map<Key, wx::Cells> cells_;
    std::map<std::uint32_t, std::vector<wx::PackedStorm>> storms_;
};

struct WeatherServer {
    std::filesystem::path dir;
    std::optional<ServerProcess> process;
    std::optional<BridgeClient> bridge;

    WeatherServer(const std::string& name, std::vector<std::string> extra = {}, bool fresh = true)
        : dir(fresh ? server_test::fresh_dir("weather-" + name)
                    : std::filesystem::path(TZN_TEST_SCRATCH) / ("server-test-weather-" + name)) {
        std::vector<std::string> args = {"--world", (dir / "world").string(), "--bind", "127.0.0.1:0", "--worldgen",
                                         "flat", "--status", "off", "--stop-on-eof", "--devtools", "--devtools-name", "w"};
        args.insert(args.end(), extra.begin(), extra.end());
        platform::SpawnOptions o;
        o.working_dir = dir;
        process.emplace(args, server_test::SERVER_PATH, o);
    }
    bool connect_bridge() {
        bridge.reset();
        auto info = game::testing::read_endpoint(dir / "target" / "devtool" / "w");
        if (!info) return false;
        auto c = BridgeClient::connect(info->addr, info->token);
        if (!c) return false;
        bridge.emplace(std::move(*c));
        return true;
    }
    Value call(std::string_view method, const Value& params) {
        auto r = bridge->request(method, params);
        EXPECT_TRUE(r.has_value()) << method;
        return r ? *r : Value();
    }
};

// Runs the client with the server's output drained until `done` or the time is up.
template <typename Done>
bool run_until(WeatherWatcher& c, ServerProcess& p, Done done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        c.update_and_read();
        if (done()) return true;
        (void)p.wait_for_stdout_lines(1000, 5ms);
    }
    return false;
}

// The server's simulation tick, from the bridge's status; 0 when it does not answer. The bridge
// drops a connection left idle, so a failed call connects again once.
std::uint64_t sim_tick(WeatherServer& s) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (s.bridge) {
            if (const auto reply = s.bridge->request("status", Value::object())) {
                const Value* tick = reply->at_pointer("/result/sim_tick");
                return tick != nullptr && tick->as_u64() ? *tick->as_u64() : 0;
            }
        }
        if (!s.connect_bridge()) break;
    }
    return 0;
}

// Runs the client until the server has simulated `ticks` more ticks, asking every 50 ms.
bool run_ticks(WeatherWatcher& c, WeatherServer& s, std::uint64_t ticks) {
    const std::uint64_t from = sim_tick(s);
    auto ask_at = std::chrono::steady_clock::now();
    bool done = false;
    return run_until(c, *s.process, [&] {
        if (!done && std::chrono::steady_clock::now() >= ask_at) {
            done = sim_tick(s) >= from + ticks;
            ask_at = std::chrono::steady_clock::now() + 50ms;
        }
        return done;
    }, test_waits::LIMIT);
}

float f32_of(const Value& v, std::string_view pointer) {
    const Value* at = v.at_pointer(pointer);
    EXPECT_TRUE(at && at->is_number()) << pointer;
    return at && at->as_f32() ? *at->as_f32() : -1e30f;
}

TEST(WeatherProcess, ClientComputesTheServersWeatherFromWhatItReceives) {
    // Far enough into cloud time that a cold start keys all three steps of every tile, and 22 s
    // into a 30 s step: the laboratory storm below joins the steps 60 to 90 s after it is called,
    // the sooner the nearer the call is to a step's end, and the first ring takes a few seconds
    // (a slower start waits one step more).
    WeatherServer server("view", {"--cloud-time", "6022"});
    const auto addr = server_test::listen_address(*server.process);
    ASSERT_TRUE(addr) << server.process->err();
    ASSERT_TRUE(server.connect_bridge());
    WeatherWatcher client;
    ASSERT_TRUE(client.connect(*addr, 301));

    // The first ring: full keys of 9 tiles x 3 steps, drained within the budget, then the anchored lists.
    ASSERT_TRUE(run_until(client, *server.process, [&] { return client.seen().anchored >= 1 && client.seen().full >= 27; },
                          60s))
        << "keys " << client.seen().keys << " full " << client.seen().full << " lists " << client.seen().lists
        << " anchored " << client.seen().anchored << " bad " << client.seen().bad << "\n"
        << server.process->err();
    const auto& seen = client.seen();
    EXPECT_EQ(seen.bad, 0u);
    ASSERT_FALSE(seen.first_message_keys.empty());
    // The credit is at most the 2048-byte burst: a key goes out while credit is left, so all
    // keys of the first message but its last fit in the burst, and it never carries the whole ring.
    EXPECT_LT(seen.first_message_keys[0], 27u);
    std::size_t before_last = 0;
    for (std::size_t i = 0; i + 1 < seen.first_message_bytes.size(); ++i) before_last += seen.first_message_bytes[i];
    EXPECT_LT(before_last, 2048u);

    ASSERT_TRUE(server.connect_bridge());
    const Value players = server.call("game.players", Value());
    const float px = f32_of(players, "/result/0/pos/0");
    const float pz = f32_of(players, "/result/0/pos/2");
    for (const auto& [dx, dz] : {std::pair{0.0f, 0.0f}, std::pair{733.0f, -1250.5f}, std::pair{-4100.0f, 2990.0f}}) {
        Value params = Value::object();
        params.set("x", px + dx);
        params.set("z", pz + dz);
        // Keep the connection fed while the bridge answers.
        client.update_and_read();
        const Value reply = server.call("weather.get", params);
        const Value* result = reply.find("result");
        ASSERT_TRUE(result) << base::json::Value(reply).find("error");
        const std::uint64_t wtick = *result->find("wtick")->as_u64();
        const std::uint32_t k = static_cast<std::uint32_t>(*result->find("k")->as_u64());
        EXPECT_TRUE(*result->find("held")->as_bool());
        ASSERT_TRUE(client.holds(wx::tile_of_cell(static_cast<std::int32_t>(std::floor((px + dx) / 1000.0f)), 0).tx,
                                 wx::tile_of_cell(0, static_cast<std::int32_t>(std::floor((pz + dz) / 1000.0f))).tz, k));
        const auto tiles = client.tiles();
        const auto* now = client.storms(k);
        const auto* next = client.storms(k + 1);
        ASSERT_TRUE(now && next) << k;
        const wx::SampleView view{tiles, *now, *next, k, false};
        const wx::W w = wx::sample_w_at(view, px + dx, pz + dz, wtick);
        EXPECT_EQ(f32_of(*result, "/cover"), w.cover);
        EXPECT_EQ(f32_of(*result, "/tau"), w.tau);
        EXPECT_EQ(f32_of(*result, "/rain"), w.rain);
        EXPECT_EQ(f32_of(*result, "/temp"), w.temp);
        EXPECT_EQ(f32_of(*result, "/wind/0"), w.wind_u);
        EXPECT_EQ(f32_of(*result, "/wind/1"), w.wind_v);
        EXPECT_EQ(f32_of(*result, "/wet"), w.wet);
    }

    // A lab storm over the player joins the storm list of the next step; the client's W then
    // carries its cloud and rain exactly as the server's.
    Value lab = Value::object();
    lab.set("x", px);
    lab.set("z", pz);
    lab.set("radius", 1500);
    ASSERT_TRUE(server.call("weather.storm", lab).find("result"));
    const auto has_lab = [&] {
        for (std::uint32_t s = 0; s < 400; ++s)
            if (const auto* list = client.storms(s))
                for (const auto& st : *list)
                    if (st.id == wx::DEV_STORM_ID) return true;
        return false;
    };
    // Listed with the step two ahead of the clock, it reaches the client's lists 30 to 60 s of the
    // server's time on; a loaded machine's server runs behind the wall clock.
    ASSERT_TRUE(run_until(client, *server.process, has_lab, 60s + test_waits::LIMIT))
        << "the laboratory storm in the client's lists\n" << server.process->err();
    ASSERT_TRUE(server.connect_bridge());
    // The client's lists catch up with the step the server samples at.
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    bool compared = false;
    while (!compared && std::chrono::steady_clock::now() < give_up) {
        client.update_and_read();
        Value params = Value::object();
        params.set("x", px + 10.0f);
        params.set("z", pz);
        const Value reply = server.call("weather.get", params);
        const Value* found = reply.find("result");
        ASSERT_NE(found, nullptr) << "weather.get answered without a result";
        const Value& result = *found;
        const std::uint64_t wtick = *result.find("wtick")->as_u64();
        const std::uint32_t k = static_cast<std::uint32_t>(*result.find("k")->as_u64());
        const auto* now = client.storms(k);
        const auto* next = client.storms(k + 1);
        if (!now || !next || std::none_of(now->begin(), now->end(), [](const auto& st) { return st.id == wx::DEV_STORM_ID; })) {
            std::this_thread::sleep_for(250ms);
            continue;
        }
        const auto tiles = client.tiles();
        const wx::W w = wx::sample_w_at(wx::SampleView{tiles, *now, *next, k, false}, px + 10.0f, pz, wtick);
        EXPECT_EQ(f32_of(result, "/tau"), w.tau);
        EXPECT_EQ(f32_of(result, "/rain"), w.rain);
        EXPECT_EQ(f32_of(result, "/cover"), w.cover);
        EXPECT_GT(w.tau, 900.0f);
        EXPECT_FLOAT_EQ(w.rain, 40.0f);
        compared = true;
    }
    EXPECT_TRUE(compared) << "the laboratory storm in the client's lists of the step the server samples";

    // The weather methods' refusals.
    Value bad = Value::object();
    bad.set("kind", "rain");
    bad.set("mm_h", 0.05);
    EXPECT_EQ(*server.call("weather.force", bad).at_pointer("/error/code")->as_i64(), -32602);
    Value storm = Value::object();
    storm.set("x", 8000);
    storm.set("z", 8000);
    storm.set("radius", 4080.5);
    EXPECT_EQ(*server.call("weather.storm", storm).at_pointer("/error/message")->as_string(),
              "`radius` must be 16..=4080 m");
    const Value forced = server.call("weather.force", json(R"({"kind": "rain"})"));
    const std::uint64_t until_k = *forced.at_pointer("/result/until_k")->as_u64();
    EXPECT_EQ(f32_of(forced, "/result/mm_h"), 2.0f);
    // 22 steps (the lead and the default 600 s) past the step the server was at when it answered.
    ASSERT_GE(until_k, 22u);
    const std::string forced_line = "weather.force rain 2 mm/h up to step " + std::to_string(until_k) + " (now " +
                                    std::to_string(until_k - 22) + ")";

    const auto r = server_test::stop_cleanly(server.process);
    EXPECT_NE(r.err.find(forced_line), std::string::npos) << forced_line << "\n" << r.err;
    EXPECT_TRUE(std::filesystem::exists(server.dir / "world" / "weather.bin"));
}

TEST(WeatherProcess, RestartLoadsTheFileAndRefusesADamagedOne) {
    const auto dir = server_test::fresh_dir("weather-restart");
    const std::vector<std::string> args = {"--world", (dir / "world").string(), "--bind", "127.0.0.1:0",
                                           "--worldgen", "flat", "--status", "off", "--exit-after", "2"};
    const auto first = server_test::run_server(args, {}, 60s);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto file = dir / "world" / "weather.bin";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto second = server_test::run_server(args, {}, 60s);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("weather.bin: weather at step "), std::string::npos) << second.err;

    // One flipped byte: the checksum refuses the file, the weather starts at climatology, and
    // the damaged file is kept beside the new one.
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.put('\x7f');
    }
    const std::string damaged = read_bytes(file);
    const auto third = server_test::run_server(args, {}, 60s);
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.err.find("weather.bin: checksum mismatch; the weather starts at climatology; kept as weather.bin.bad"),
              std::string::npos)
        << third.err;
    EXPECT_EQ(read_bytes(dir / "world" / "weather.bin.bad"), damaged);
    const auto reopened = server_test::run_server(args, {}, 60s);
    ASSERT_EQ(reopened.status, 0) << reopened.err;
    EXPECT_NE(reopened.err.find("weather.bin: weather at step "), std::string::npos) << reopened.err;

    // Another seed's file: refused by its cloud seed.
    const auto other = server_test::fresh_dir("weather-other-seed");
    std::vector<std::string> seeded = {"--world", (other / "world").string(), "--bind", "127.0.0.1:0", "--worldgen",
                                       "flat", "--status", "off", "--exit-after", "2", "--seed", "99"};
    ASSERT_EQ(server_test::run_server(seeded, {}, 60s).status, 0);
    std::filesystem::copy_file(file, other / "world" / "weather.bin", std::filesystem::copy_options::overwrite_existing);
    const auto fourth = server_test::run_server(seeded, {}, 60s);
    EXPECT_NE(fourth.err.find(" not the world's; the weather starts at climatology; kept as weather.bin.bad"),
              std::string::npos)
        << fourth.err;
    EXPECT_EQ(read_bytes(other / "world" / "weather.bin.bad"), read_bytes(file));
}

// A folder where weather.bin belongs: every save of it fails, the final one ends the program
// with 1, and no temporary file is left behind.
TEST(WeatherProcess, AFolderInPlaceOfTheFileFailsTheSaveAndLeavesNoTemporary) {
    const auto dir = server_test::fresh_dir("weather-folder");
    std::filesystem::create_directories(dir / "world" / "weather.bin");
    const std::vector<std::string> args = {"--world", (dir / "world").string(), "--bind", "127.0.0.1:0",
                                           "--worldgen", "flat", "--status", "off", "--exit-after", "4"};
    const auto run = server_test::run_server(args, {}, 60s);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("final save: " + (dir / "world" / "weather.bin").string() + " unsaved"), std::string::npos)
        << run.err;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "world" / "weather.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "world" / "weather.bin.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "world" / "weather.bin.bad"));
}

TEST(WeatherProcess, WeatherOffSendsNothingAndHasNoMethods) {
    WeatherServer server("off", {"--weather", "off", "--metrics-out", "metrics.json"});
    const auto addr = server_test::listen_address(*server.process);
    ASSERT_TRUE(addr) << server.process->err();
    ASSERT_TRUE(server.connect_bridge());
    WeatherWatcher client;
    ASSERT_TRUE(client.connect(*addr, 302));
    // Joined and streaming, for as long as the weather needs to send its first ring.
    ASSERT_TRUE(run_until(client, *server.process, [&] { return client.welcome().has_value(); }, test_waits::LIMIT))
        << "the welcome\n" << server.process->err();
    ASSERT_TRUE(run_ticks(client, server, 384)) << "384 more server ticks\n" << server.process->err();
    EXPECT_EQ(client.seen().messages, 0u);
    ASSERT_TRUE(server.connect_bridge());
    const Value reply = server.call("weather.get", json(R"({"x": 8, "z": 8})"));
    EXPECT_EQ(*reply.at_pointer("/error/code")->as_i64(), -32601);
    // No weather lane in the world hash, no weather section in the report.
    const Value hash = server.call("game.hash", Value::object());
    ASSERT_TRUE(hash.find("result")) << hash.find("error");
    EXPECT_FALSE(hash.at_pointer("/result/weather"));
    const auto r = server_test::stop_cleanly(server.process);
    EXPECT_FALSE(std::filesystem::exists(server.dir / "world" / "weather.bin"));
    const Value report = server_test::read_report(server.dir / "metrics.json");
    ASSERT_TRUE(report.find("weather"));
    EXPECT_TRUE(report.find("weather")->is_null());
}

TEST(WeatherProcess, ProbeNeedsTheWeatherOn) {
    const auto dir = server_test::fresh_dir("weather-probe");
    const auto r = server_test::run_server({"--world", (dir / "world").string(), "--weather", "off", "--weather-probe", "dry"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--weather-probe needs --weather on"), std::string::npos) << r.err;
}

}  // namespace

}  // namespace server_weather_process_test
