// Creatures through the real program on a terrain-v5 world: herds near a test client arrive
// with their kind once and their poses as they move, a developer threat makes them notice and
// flee, a night beds the deer with one watcher, and after a stop the herds come back from the
// world's creature region files.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/protocol/creature.hpp"
#include "server/tests/creature_server.hpp"
#include "server/tests/server_process.hpp"

namespace server_creatures_process_test {

namespace {

using namespace std::chrono_literals;
using base::json::Value;
using game::protocol::creature::CreatureKind;
using game::protocol::creature::CreaturePose;

Value json(std::string_view text) { return server_test::creature_json(text); }

Value read_json_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return json(text);
}

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string text_at(const Value& v, std::string_view pointer) {
    const auto* p = v.at_pointer(pointer);
    return p && p->as_string() ? *p->as_string() : std::string();
}

// One run of the server on a world folder, with a client near the spawn, the bridge and a
// metrics report.
struct CreatureServer : server_test::CreatureServer {
    CreatureServer(const std::filesystem::path& folder, std::vector<std::string> extra)
        : server_test::CreatureServer(folder, with_metrics(folder, std::move(extra))) {}

    static std::vector<std::string> with_metrics(const std::filesystem::path& folder, std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--metrics-out", (folder / "metrics.json").string()});
        return extra;
    }

    // The creatures the client holds: kind and the number of distinct poses seen so far.
    std::size_t creatures_seen() {
        std::size_t n = 0;
        client.world().query<const CreatureKind, const CreaturePose>().each(
            [&](const CreatureKind&, const CreaturePose&) { ++n; });
        return n;
    }

    // Creatures within 256 m of the client's player.
    Value near_rows() {
        const auto w = client.welcome();
        if (!w) return Value();
        return call("creature.list", fmt::format(R"({{"near": [{}, 64, {}], "radius": 256}})", w->spawn.x, w->spawn.z));
    }

    server_test::Outcome stop() {
        client.leave();
        return server_test::stop_cleanly(process);
    }
};

std::set<std::string> herd_ids(const Value& rows) {
    std::set<std::string> out;
    if (const auto* a = rows.as_array())
        for (const auto& r : *a) out.insert(text_at(r, "/herd"));
    return out;
}

const Value* member(const Value& v, std::string_view pointer) { return v.at_pointer(pointer); }

float number_at(const Value& v, std::string_view pointer) {
    const auto* p = v.at_pointer(pointer);
    const auto d = p ? p->as_f64() : std::nullopt;
    return d ? static_cast<float>(*d) : 0.0f;
}

// Activities by herd id, of every herd or of the deer alone.
std::map<std::string, std::vector<std::string>> activities(const Value& rows, bool deer_only = false) {
    std::map<std::string, std::vector<std::string>> out;
    if (const auto* a = rows.as_array())
        for (const auto& r : *a) {
            if (!deer_only || text_at(r, "/kind") == "red_deer") out[text_at(r, "/herd")].push_back(text_at(r, "/activity"));
        }
    return out;
}

TEST(CreaturesProcess, HerdsArriveReactSleepAndComeBackFromTheirFiles) {
    const auto dir = server_test::fresh_dir("creatures-" + std::to_string(::getpid()));
    std::string records_hash;
    std::set<std::string> herds;
    {
        CreatureServer run(dir, {"--worldgen", "terrain-v5", "--creatures", "on"});
        ASSERT_TRUE(run.start()) << run.process->err();
        // Herds near the client arrive.
        ASSERT_TRUE(run.until([&] { return run.creatures_seen() > 0 && !herd_ids(run.near_rows()).empty(); }, 180s))
            << run.process->err();
        const Value rows = run.near_rows();
        herds = herd_ids(rows);
        ASSERT_FALSE(herds.empty());

        // A threat that chases the nearest creature: the creatures notice and flee it, and the
        // client sees them move pose by pose. The report tells when they first went on alert
        // and first fled.
        const Value& first = (*rows.as_array())[0];
        const float hx = number_at(first, "/pos/0"), hy = number_at(first, "/pos/1"), hz = number_at(first, "/pos/2");
        const Value started = run.call("creature.threat", fmt::format(R"({{"pos": [{}, {}, {}], "chase": "nearest", "speed": 6, "stop_m": 8}})",
                                                                      hx + 70.0f, hy, hz));
        EXPECT_TRUE(member(started, "/threat/first_alert")->is_null());
        std::map<std::uint64_t, std::set<std::uint64_t>> poses;
        bool fled = false;
        ASSERT_TRUE(run.until(
            [&] {
                run.client.world().query<const CreatureKind, const CreaturePose>().each(
                    [&](engine::Entity e, const CreatureKind&, const CreaturePose& p) {
                        poses[(std::uint64_t{e.generation} << 32) | e.index].insert(p.bits);
                    });
                for (const auto& [herd, acts] : activities(run.near_rows()))
                    fled = fled || std::find(acts.begin(), acts.end(), "flee") != acts.end();
                std::size_t moving = 0;
                for (const auto& [e, seen] : poses) moving += seen.size() > 1;
                return fled && moving >= 1;
            },
            120s))
            << "fled " << fled << ", creatures seen " << run.creatures_seen() << "\n" << run.process->err();
        // The threat notes a flee at its own step, which may come a tick after the rows show it;
        // its report (which also ends it) is read once a few ticks have passed.
        ASSERT_TRUE(run.until_ticks(64)) << "64 more server ticks\n" << run.process->err();
        const Value report = run.call("creature.threat", "{}");
        ASSERT_TRUE(member(report, "/threat/first_alert/tick")) << game::devbridge::compact_json(report);
        ASSERT_TRUE(member(report, "/threat/first_flee/tick")) << game::devbridge::compact_json(report);
        EXPECT_LE(*member(report, "/threat/first_alert/tick")->as_u64(), *member(report, "/threat/first_flee/tick")->as_u64());
        EXPECT_TRUE(run.call("creature.threat", "{}").find("threat")->is_null());

        // Night: the deer bed down, one of each herd keeping watch.
        run.call("world.time", R"({"day_fraction": 0.0})");
        std::string last;
        const bool bedded = run.until(
            [&] {
                const auto herds_now = activities(run.near_rows(), true);
                last = game::devbridge::compact_json(run.near_rows());
                if (herds_now.empty()) return false;
                for (const auto& [herd, acts] : herds_now) {
                    const auto watch = std::count(acts.begin(), acts.end(), "watch");
                    const auto bed = std::count(acts.begin(), acts.end(), "bed");
                    if (acts.size() > 1 ? watch != 1 || bed + watch != static_cast<long>(acts.size()) : bed != 1) return false;
                }
                return true;
            },
            120s);
        EXPECT_TRUE(bedded) << last;
        // The world's fingerprint has a creatures part while herds live.
        EXPECT_EQ(text_at(run.call("game.hash"), "/creatures").size(), 16u);
        const auto out = run.stop();
        EXPECT_EQ(out.status, 0);
        const Value metrics = read_json_file(dir / "metrics.json");
        records_hash = text_at(metrics, "/creatures/records_hash");
        EXPECT_EQ(records_hash.size(), 16u) << game::devbridge::compact_json(*member(metrics, "/creatures"));
        EXPECT_NE(records_hash, "0000000000000000");
        // The soak followed the resident creatures once a second; none fell out of the world.
        const Value* soak = member(metrics, "/creatures/soak");
        ASSERT_TRUE(soak != nullptr && soak->is_object()) << game::devbridge::compact_json(*member(metrics, "/creatures"));
        EXPECT_GT(*soak->at_pointer("/checked")->as_u64(), 0u);
        EXPECT_GT(*soak->at_pointer("/resident_samples")->as_u64(), 0u);
        EXPECT_EQ(*soak->at_pointer("/below_floor")->as_u64(), 0u);
    }
    // The herds were written to region files of the world folder.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "world" / "creatures"))
        files += e.path().filename().string().starts_with("c.") && e.path().extension() == ".bin";
    EXPECT_GT(files, 0u);
    {
        CreatureServer again(dir, {"--worldgen", "terrain-v5", "--creatures", "on"});
        ASSERT_TRUE(again.start()) << again.process->err();
        std::set<std::string> back;
        ASSERT_TRUE(again.until(
            [&] {
                back = herd_ids(again.near_rows());
                return std::includes(back.begin(), back.end(), herds.begin(), herds.end());
            },
            180s))
            << again.process->err();
        (void)again.stop();
        const Value metrics = read_json_file(dir / "metrics.json");
        EXPECT_EQ(text_at(metrics, "/creatures/disk_hash"), records_hash);
    }
}

// Waits until the client holds the ground around it and the server has simulated `settle`
// more ticks, then lists the creatures near it.
Value rows_once_loaded(CreatureServer& run, std::uint64_t settle) {
    EXPECT_TRUE(run.until([&] { return server_test::holds_spawn_area(run.client); }, 120s)) << run.process->err();
    EXPECT_TRUE(run.until_ticks(settle)) << settle << " more server ticks\n" << run.process->err();
    return run.near_rows();
}

// A world without creatures and a flat one run beside the damaged-file runs: none of them
// shares a folder with another.
void world_without_creatures(const std::filesystem::path& dir) {
    {
        CreatureServer off(dir, {"--worldgen", "terrain-v5", "--creatures", "off"});
        ASSERT_TRUE(off.start()) << off.process->err();
        const Value rows = rows_once_loaded(off, 640);
        ASSERT_TRUE(rows.is_array());
        EXPECT_EQ(rows.size(), 0u);
        EXPECT_EQ(off.creatures_seen(), 0u);
        EXPECT_EQ(off.call("game.hash").find("creatures"), nullptr);
        (void)off.stop();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "world" / "creatures"));
}

void flat_world(const std::filesystem::path& flat) {
    CreatureServer run(flat, {"--worldgen", "flat", "--creatures", "on"});
    ASSERT_TRUE(run.start()) << run.process->err();
    const Value rows = rows_once_loaded(run, 640);
    EXPECT_EQ(rows.size(), 0u);
    (void)run.stop();
    const Value metrics = read_json_file(flat / "metrics.json");
    EXPECT_EQ(*metrics.at_pointer("/creatures/herds")->as_u64(), 0u);
    EXPECT_GT(*metrics.at_pointer("/creatures/evals")->as_u64(), 0u);
}

TEST(CreaturesProcess, OffAndFlatWorldsHaveNoHerdsAndADamagedFileReseeds) {
    const auto off_dir = server_test::fresh_dir("creatures-off-" + std::to_string(::getpid()));
    const auto flat_dir = server_test::fresh_dir("creatures-flat-" + std::to_string(::getpid()));
    std::thread off([&] { world_without_creatures(off_dir); });
    std::thread flat([&] { flat_world(flat_dir); });
    struct Join {
        std::thread& a;
        std::thread& b;
        ~Join() {
            a.join();
            b.join();
        }
    } join{off, flat};

    // The region that holds the spawn's herd, cut short: it moves aside and its herds re-seed.
    const auto dir = server_test::fresh_dir("creatures-reseed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "world" / "creatures");
    {
        std::ofstream bad(dir / "world" / "creatures" / "c.6.6.bin", std::ios::binary);
        bad << "TZCR";
    }
    {
        CreatureServer on(dir, {"--worldgen", "terrain-v5", "--creatures", "on"});
        ASSERT_TRUE(on.start()) << on.process->err();
        ASSERT_TRUE(on.until([&] { return on.creatures_seen() > 0; }, 120s)) << on.process->err();
        (void)on.stop();
        EXPECT_NE(on.process->err().find("c.6.6.bin: Length; renamed *.bad, its herds re-seed"), std::string::npos)
            << on.process->err();
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "world" / "creatures" / "c.6.6.bin.bad"));
    // A region file again, whole.
    const auto region = dir / "world" / "creatures" / "c.6.6.bin";
    std::string whole = file_bytes(region);
    ASSERT_GT(whole.size(), 40u);
    EXPECT_EQ(whole.substr(0, 4), "TZCR");

    // That file with one byte in the middle of its herds flipped: its checksum refuses it, it is
    // kept as it was beside a new one, and its herds re-seed.
    whole[whole.size() / 2] ^= 0x10;
    {
        std::ofstream out(region, std::ios::binary | std::ios::trunc);
        out << whole;
    }
    {
        CreatureServer on(dir, {"--creatures", "on"});
        ASSERT_TRUE(on.start()) << on.process->err();
        ASSERT_TRUE(on.until([&] { return on.creatures_seen() > 0; }, 120s)) << on.process->err();
        (void)on.stop();
        EXPECT_NE(on.process->err().find("c.6.6.bin: Checksum; renamed *.bad, its herds re-seed"), std::string::npos)
            << on.process->err();
    }
    EXPECT_EQ(file_bytes(dir / "world" / "creatures" / "c.6.6.bin.bad"), whole);
    const std::string rewritten = file_bytes(region);
    EXPECT_EQ(rewritten.substr(0, 4), "TZCR");
    EXPECT_NE(rewritten, whole);
}

}  // namespace

namespace {

// A region file that cannot be written (its temporary name is taken by a folder holding a file): the final
// save fails, says so, and the program ends with 1.
TEST(CreaturesProcess, AFailedFinalSaveExitsWithOne) {
    const auto dir = server_test::fresh_dir("creatures-unsaved-" + std::to_string(::getpid()));
    {
        CreatureServer first(dir, {"--creatures", "off"});
        ASSERT_TRUE(first.start()) << first.process->err();
        EXPECT_EQ(first.stop().status, 0);
    }
    std::filesystem::create_directories(dir / "world" / "creatures" / "c.6.6.bin.tmp" / "inside");
    CreatureServer run(dir, {"--creatures", "on"});
    ASSERT_TRUE(run.start()) << run.process->err();
    ASSERT_TRUE(run.until([&] { return run.creatures_seen() > 0; }, 120s)) << run.process->err();
    run.client.leave();
    run.process->close_stdin();
    const auto out = run.process->finish();
    EXPECT_EQ(out.status, 1) << run.process->err();
    EXPECT_NE(run.process->err().find("saving creature region [6, 6] failed"), std::string::npos) << run.process->err();
    EXPECT_NE(run.process->err().find("final save: creature regions unsaved"), std::string::npos) << run.process->err();
    // The report read after the stop does not call the world saved.
    const Value metrics = read_json_file(dir / "metrics.json");
    const Value* saved = metrics.at_pointer("/world/saved");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->as_bool(), std::optional<bool>(false));
}

}  // namespace

}  // namespace server_creatures_process_test
