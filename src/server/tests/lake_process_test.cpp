// The flat-river lake through the real program: a trench dug from its shore materialises the lake
// chunk beside it and fills on both clients, a pit behind it fills from the chunk's water, which
// the lake makes up through its clamps until it has dropped a level that both clients are told
// of, and every unit is booked, in this run and after a restart in which the lake is registered from its
// saved state before its chunk loads and keeps its level once the chunk's saved cells are back.
// A trench filled in again lets the chunk revert once quiet, its water back in the lake.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/testing/bridge_client.hpp"
#include "base/json/writer.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fd.hpp"
#include "server/tests/fluid_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/water_frame.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server_lake_process_test {

namespace {

using namespace std::chrono_literals;
namespace wm = game::protocol::world_msg;
using base::json::Value;
using game::testing::BridgeClient;
using server_test::FluidClient;
using server_test::ServerProcess;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr auto LIMIT = 180s;
constexpr ChunkPos LAKE_CHUNK{4, 2, 2};
// The shore cell beside the lake's rim cell at (152, 71, 64).
constexpr BlockPos TRENCH{153, 71, 64};

struct LakeServer {
    std::filesystem::path dir;
    std::optional<ServerProcess> process;
    std::optional<BridgeClient> bridge;

    void start(const std::string& report) {
        platform::SpawnOptions o;
        o.working_dir = dir;
        process.emplace(std::vector<std::string>{"--world", (dir / "world").string(), "--bind", "127.0.0.1:0",
                                                 "--worldgen", "flat-river", "--status", "off", "--stop-on-eof",
                                                 "--metrics-out", (dir / report).string(), "--devtools",
                                                 "--devtools-name", "lake"},
                        server_test::SERVER_PATH, o);
    }
    // Runs the server once so that the world and its level.json exist.
    testing::AssertionResult create_world() {
        start("create.json");
        if (!server_test::listen_address(*process)) return testing::AssertionFailure() << process->err();
        server_test::stop_cleanly(process);
        return testing::AssertionSuccess();
    }
    bool connect_bridge() {
        bridge.reset();
        auto info = game::testing::read_endpoint(dir / "target" / "devtool" / "lake");
        if (!info) return false;
        auto c = BridgeClient::connect(info->addr, info->token);
        if (!c) return false;
        bridge.emplace(std::move(*c));
        return true;
    }
    bool fill(BlockPos lo, BlockPos hi, const char* block) {
        Value p = Value::object();
        p.set("min", Value(base::json::Array{lo.x, lo.y, lo.z}));
        p.set("max", Value(base::json::Array{hi.x, hi.y, hi.z}));
        p.set("block", block);
        return bridge->call("game.fill", p).has_value();
    }
};

// A fluid client that counts the lake levels it is told.
class LakeClient : public FluidClient {
public:
    using FluidClient::FluidClient;
    std::uint64_t lake_levels(std::int16_t level) const {
        std::uint64_t n = 0;
        for (const auto& m : messages()) {
            const auto* v = std::get_if<wm::ColumnValue>(&m.msg);
            n += v != nullptr && v->column.x == 0 && v->column.z == 0 && v->value == level;
        }
        return n;
    }
};

// Starts the server, joins both clients once each holds the lake chunk, and digs the trench,
// which materialises the lake chunk: done once the water in it reached both.
testing::AssertionResult start_and_dig(LakeServer& server, const std::string& report, LakeClient& a, LakeClient& b) {
    server.start(report);
    const auto addr = server_test::listen_address(*server.process);
    if (!addr) return testing::AssertionFailure() << "no address: " << server.process->err();
    if (!server.connect_bridge()) return testing::AssertionFailure() << "no bridge";
    if (!server_test::join_fluid_clients(*server.process, *addr, {&a, &b}, LIMIT) ||
        !server_test::run_fluid_clients(*server.process, {&a, &b},
                                        [&] { return a.holds(LAKE_CHUNK) && b.holds(LAKE_CHUNK); }, LIMIT)) {
        return testing::AssertionFailure() << "not joined: " << server.process->err();
    }
    if (!server.fill(TRENCH, TRENCH, "air") ||
        !server_test::run_fluid_clients(*server.process, {&a, &b},
                                        [&] {
                                            // The materialised chunk comes whole, then in deltas.
                                            return a.level(TRENCH) > 0 && b.level(TRENCH) > 0 &&
                                                   a.fulls_of(LAKE_CHUNK) > 0 && b.fulls_of(LAKE_CHUNK) > 0;
                                        },
                                        LIMIT)) {
        return testing::AssertionFailure() << "the trench did not fill: " << server.process->err();
    }
    return testing::AssertionSuccess();
}

// The bridge drops a connection that stays quiet for a few seconds, as one does while a test
// waits on its clients: each read starts on a fresh one.
std::optional<Value> live_metrics(LakeServer& server) {
    if (!server.connect_bridge()) return std::nullopt;
    return game::testing::live_metrics(*server.bridge);
}

// Writes reach sections into a stopped world's level.json, with the ledger's created count when
// given (the water those reaches hold came from somewhere the ledger must know).
testing::AssertionResult store_reaches(const std::filesystem::path& level_path, const char* reaches,
                                       std::optional<std::int64_t> created = std::nullopt) {
    const auto text = platform::read_file(level_path);
    if (!text) return testing::AssertionFailure() << "level.json unreadable";
    auto level = base::json::parse(*text);
    const auto sections = base::json::parse(reaches);
    if (!level || !sections) return testing::AssertionFailure() << "level.json or the sections do not parse";
    level->set("reaches", *sections);
    if (created) {
        Value ledger = Value::object();
        ledger.set("created", *created);
        level->set("reach_ledger", std::move(ledger));
    }
    const std::string out = base::json::to_json_text(*level);
    if (!platform::write_file_atomic_flushed(level_path,
                                             std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()))) {
        return testing::AssertionFailure() << "level.json not written";
    }
    return testing::AssertionSuccess();
}

std::int64_t i64(const Value& v, const char* pointer) {
    const Value* f = v.at_pointer(pointer);
    EXPECT_TRUE(f != nullptr && f->as_i64()) << pointer;
    return f == nullptr || !f->as_i64() ? -1 : *f->as_i64();
}

// A new world whose level.json holds a ready reach of piece {0, 0, 31} and the records after it
// (`more`, starting with its comma), started with its bridge: the ready reach answers for the
// column (10, 0) from the network.
void start_with_ready_reach(LakeServer& server, const std::string& more, const std::string& report) {
    ASSERT_TRUE(server.create_world());
    ASSERT_TRUE(store_reaches(server.dir / "world" / "level.json",
                              (R"({"v": 2, "r": {"0,0,31": [100000, 0, 0, 0, 6912, 0])" + more + "}}").c_str(), 100500));
    server.start(report);
    ASSERT_TRUE(server_test::listen_address(*server.process)) << server.process->err();
    ASSERT_TRUE(server.connect_bridge());
    Value at = Value::object();
    at.set("x", 10);
    at.set("z", 0);
    const auto status = server.bridge->call("game.reach", at);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(i64(*status, "/id/2"), 31);
    EXPECT_NE(status->find("s"), nullptr) << "the ready record is in the network";
}


TEST(LakeProcess, ATrenchAndAPitFromTheLakeFillOnEveryClientAndTheLakeComesBackAtItsLevelAfterARestart) {
    LakeServer server{server_test::fresh_dir("lake-process"), {}, {}};
    LakeClient a{"Ann", 5};
    LakeClient b{"Bea", 5};
    ASSERT_TRUE(start_and_dig(server, "first.json", a, b));
    const auto until = [&](const std::function<bool()>& done) {
        return server_test::run_fluid_clients(*server.process, {&a, &b}, done, LIMIT);
    };

    EXPECT_EQ(a.level({152, 71, 64}), b.level({152, 71, 64}));
    EXPECT_EQ(a.lake_levels(70), 0u);

    // The pit behind it: 315 cells that the chunk's water runs into, through the trench widened
    // along the shore (the rim's cells west of it are the lake's) so that it fills in seconds.
    const BlockPos corner{159, 67, 72};
    ASSERT_TRUE(server.fill({153, 67, 64}, {159, 71, 72}, "air"));
    ASSERT_TRUE(server.fill({152, 71, 65}, {152, 71, 70}, "air"));
    ASSERT_TRUE(until([&] { return a.level(corner) > 0 && b.level(corner) > 0; })) << server.process->err();
    EXPECT_EQ(a.bad() + b.bad(), 0u) << a.describe_bad() << b.describe_bad();
    // The lake runs into the chunk's water through the ghost columns beside it until the pit is
    // full; what it gave is more than an eighth of a level, so it drops one and both are told.
    ASSERT_TRUE(until([&] { return a.lake_levels(70) > 0 && b.lake_levels(70) > 0; })) << server.process->err();
    EXPECT_EQ(a.lake_levels(69) + b.lake_levels(69), 0u);
    server_test::stop_cleanly(server.process);

    std::int64_t water = -1;
    std::int64_t lake_net = -1;
    {
        const Value report = server_test::read_report(server.dir / "first.json");
        water = i64(report, "/fluid/player_water/now");
        lake_net = i64(report, "/fluid/lake_net");
        EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
        EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
        EXPECT_EQ(i64(report, "/fluid/lake_level_changes"), 1);
        EXPECT_GT(i64(report, "/fluid/lake_in"), 0);
        EXPECT_EQ(i64(report, "/fluid/lakes_touched"), 1);
        EXPECT_EQ(i64(report, "/fluid/lakes/0/k"), 1) << "the lake stands one level below its rim";
        const auto text = platform::read_file(server.dir / "world" / "level.json");
        ASSERT_TRUE(text.has_value());
        const auto level = base::json::parse(*text);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(i64(*level, "/lakes/0,0/1"), 1) << "saved a level below the rim";
        EXPECT_GT(i64(*level, "/lakes/0,0/0"), 0);
        EXPECT_EQ(i64(*level, "/lake_net"), i64(report, "/fluid/lake_net"));
    }

    // After a restart the lake is registered at once from its saved state, its chunk in cells
    // takes back what the lake counted for it when it loads, and the level does not move.
    server.start("second.json");
    const auto again = server_test::listen_address(*server.process);
    ASSERT_TRUE(again) << server.process->err();
    FluidClient c{"Cid", 5};
    ASSERT_TRUE(c.connect(*again, 3));
    ASSERT_TRUE(server_test::run_fluid_clients(*server.process, {&c}, [&] { return c.holds(LAKE_CHUNK); }, LIMIT))
        << server.process->err();
    EXPECT_TRUE(
        server_test::run_fluid_clients(*server.process, {&c}, [&] { return c.level({159, 67, 72}) > 0; }, LIMIT))
        << "the pit's water came back with its chunk";
    // Long enough for a wrong level to move: 320 server ticks.
    const std::size_t clocks = c.clock_count();
    ASSERT_TRUE(
        server_test::run_fluid_clients(*server.process, {&c}, [&] { return c.clock_count() >= clocks + 2; }, LIMIT))
        << "two clock broadcasts after the pit's water came\n" << server.process->err();
    server_test::stop_cleanly(server.process);
    const Value report = server_test::read_report(server.dir / "second.json");
    EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
    EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
    EXPECT_EQ(i64(report, "/fluid/lake_level_changes"), 0);
    EXPECT_EQ(i64(report, "/fluid/lakes_touched"), 1);
    EXPECT_EQ(i64(report, "/fluid/lakes/0/k"), 1);
    // The lake water the chunk's cells hold is the lake account's across the restart too.
    EXPECT_GE(i64(report, "/fluid/lake_net"), lake_net);
    EXPECT_EQ(i64(report, "/fluid/player_water/now"), water);
}

TEST(LakeProcess, ATrenchFilledAgainLetsTheLakeChunkRevertOnceQuietAndBothClientsGetItWhole) {
    LakeServer server{server_test::fresh_dir("lake-revert"), {}, {}};
    LakeClient a{"Ann", 5};
    LakeClient b{"Bea", 5};
    ASSERT_TRUE(start_and_dig(server, "report.json", a, b));
    const auto until = [&](const std::function<bool()>& done) {
        return server_test::run_fluid_clients(*server.process, {&a, &b}, done, LIMIT);
    };
    const auto blocks = voxel_core::worldgen::generate_chunk_blocks(0, voxel_core::worldgen::WorldgenKind::FlatRiver,
                                                                    LAKE_CHUNK.x, LAKE_CHUNK.y, LAKE_CHUNK.z);
    const auto l = voxel_core::local_pos_of(TRENCH);
    const std::string ground(voxel_core::block_table()[blocks.at(l.x, l.y, l.z)].name);
    const std::uint64_t before_a = a.chunks_of(LAKE_CHUNK);
    const std::uint64_t before_b = b.chunks_of(LAKE_CHUNK);
    ASSERT_TRUE(server.fill(TRENCH, TRENCH, ground.c_str()));
    // The reverted chunk comes whole with its generated water, and no levels after it, which
    // would hide that water's currents. The live metrics say when the chunk reverted.
    auto asked = std::chrono::steady_clock::now();
    bool reverted = false;
    ASSERT_TRUE(until([&] {
        if (!reverted && std::chrono::steady_clock::now() >= asked) {
            asked = std::chrono::steady_clock::now() + 250ms;
            const auto live = live_metrics(server);
            const Value* n = live ? live->at_pointer("/fluid/revert/reverted") : nullptr;
            reverted = n != nullptr && n->as_i64().value_or(0) > 0;
        }
        return reverted && a.chunks_of(LAKE_CHUNK) > before_a && b.chunks_of(LAKE_CHUNK) > before_b;
    })) << server.process->err();
    EXPECT_FALSE(a.holds_levels(LAKE_CHUNK));
    EXPECT_FALSE(b.holds_levels(LAKE_CHUNK));
    EXPECT_EQ(a.bad() + b.bad(), 0u) << a.describe_bad() << b.describe_bad();
    server_test::stop_cleanly(server.process);
    const Value report = server_test::read_report(server.dir / "report.json");
    EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
    EXPECT_GT(i64(report, "/fluid/revert/reverted"), 0);
    EXPECT_EQ(i64(report, "/fluid/lake_out") + i64(report, "/fluid/displaced"), i64(report, "/fluid/lake_in"));
    // The surface solver, the water bodies' passes with the revert and the parallel cell steps
    // ran: their timing series hold a sample for every fluid tick, as the total does.
    ASSERT_GT(i64(report, "/fluid/surface/steps"), 0);
    const std::int64_t ticks = i64(report, "/sim/fluid_ms/samples");
    EXPECT_GT(ticks, 0);
    for (const char* series : {"/sim/fluid_surface_ms/samples", "/sim/fluid_revert_ms/samples", "/sim/fluid_phase1_ms/samples",
                               "/sim/fluid_reach_ms/samples"})
        EXPECT_EQ(i64(report, series), ticks) << series;
}

// Reaches stored in level.json (one ready, one still waiting for its tables) are built into the
// network when the world opens, stepped with a ledger that adds up to the unit, answered by
// game.reach, and saved back so that the next start finds the same records.
TEST(LakeProcess, StoredReachesAreSteppedWithAnExactLedgerAndKeptAcrossARestart) {
    LakeServer server{server_test::fresh_dir("reach-process"), {}, {}};
    const auto level_path = server.dir / "world" / "level.json";
    ASSERT_NO_FATAL_FAILURE(start_with_ready_reach(
        server, R"(, "1,0,30": [null, 0, 0, 0, 500, 2, 0, 0])", "first.json"));
    Value at = Value::object();
    at.set("x", 10);
    at.set("z", 40);
    EXPECT_NE(server.bridge->call("game.reach", at)->find("none"), nullptr);
    // Long enough for the waiting record's table job to fall due and the network to step.
    const auto until = std::chrono::steady_clock::now() + LIMIT;
    while (std::chrono::steady_clock::now() < until) {
        const auto status = server.bridge->call("status", Value::object());
        ASSERT_TRUE(status.has_value());
        const Value* tick = status->find("sim_tick");
        if (tick != nullptr && tick->as_i64() && *tick->as_i64() > 600) break;
        std::this_thread::sleep_for(200ms);
    }
    server_test::stop_cleanly(server.process);
    {
        const Value report = server_test::read_report(server.dir / "first.json");
        EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
        // The ready record holds far more than its natural volume: what it drains through its
        // tail may give the piece below a reach of its own.
        EXPECT_GE(i64(report, "/fluid/reach/records"), 2);
        EXPECT_GT(i64(report, "/fluid/reach/ledger/created"), 100500) << "the second record's tables gave it its water";
        const auto text = platform::read_file(level_path);
        ASSERT_TRUE(text.has_value());
        const auto level = base::json::parse(*text);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(i64(*level, "/reach_ledger/created"), i64(report, "/fluid/reach/ledger/created"));
        ASSERT_NE(level->at_pointer("/reaches/r/0,0,31"), nullptr);
        ASSERT_NE(level->at_pointer("/reaches/r/1,0,30/0"), nullptr);
        EXPECT_FALSE(level->at_pointer("/reaches/r/1,0,30/0")->is_null()) << "saved ready";
    }

    server.start("second.json");
    ASSERT_TRUE(server_test::listen_address(*server.process)) << server.process->err();
    server_test::stop_cleanly(server.process);
    const Value report = server_test::read_report(server.dir / "second.json");
    EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
    EXPECT_GE(i64(report, "/fluid/reach/records"), 2);
}

// A damaged level.json: a waiting record stored at a stage a waiting record cannot have is
// dropped with its warning and its water booked as retired; the ready record beside it loads,
// and the ledger still balances.
TEST(LakeProcess, AMalformedReachRecordIsDroppedAndTheRestOfLevelJsonLoads) {
    LakeServer server{server_test::fresh_dir("reach-malformed"), {}, {}};
    ASSERT_NO_FATAL_FAILURE(start_with_ready_reach(
        server, R"(, "1,0,30": [null, 3, 0, 0, 500, 2, 0, 0])", "report.json"));
    const std::string err = server_test::stop_cleanly(server.process).err;
    EXPECT_NE(err.find("level.json: reach record {a: [1, 0], piece: 30} is malformed; dropped"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("reach record {a: [0, 0], piece: 31}"), std::string::npos) << err;
    const Value report = server_test::read_report(server.dir / "report.json");
    EXPECT_EQ(i64(report, "/fluid/reach/ledger/retired"), 500);
    EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
    EXPECT_EQ(i64(report, "/fluid/reach/load_tables"), 1);
}

}  // namespace

namespace {

// Starts the server and joins the clients, done once each holds `chunk`.
testing::AssertionResult start_holding(LakeServer& server, const std::string& report,
                                       const std::vector<FluidClient*>& clients, ChunkPos chunk) {
    server.start(report);
    const auto addr = server_test::listen_address(*server.process);
    if (!addr) return testing::AssertionFailure() << "no address: " << server.process->err();
    if (!server.connect_bridge()) return testing::AssertionFailure() << "no bridge";
    const auto holding = [&] {
        return std::all_of(clients.begin(), clients.end(), [&](const FluidClient* c) { return c->holds(chunk); });
    };
    if (!server_test::join_fluid_clients(*server.process, *addr, clients, LIMIT) ||
        !server_test::run_fluid_clients(*server.process, clients, holding, LIMIT)) {
        return testing::AssertionFailure() << "not joined: " << server.process->err();
    }
    return testing::AssertionSuccess();
}

}  // namespace

// A trench dug from the river's bank (channel z -4..4 at level 62, bed 59, bank 72 from z 5)
// materialises the river chunk beside it, fills on both clients, and keeps its water and a
// balanced account across a restart.
TEST(LakeProcess, ATrenchFromTheRiverBankFillsOnEveryClientAndTheAccountBalancesAfterARestart) {
    constexpr ChunkPos RIVER_CHUNK{1, 1, 0};
    constexpr BlockPos LO{40, 60, 5};
    constexpr BlockPos HI{40, 62, 8};
    constexpr BlockPos FAR_END{40, 60, 8};
    LakeServer server{server_test::fresh_dir("river-process"), {}, {}};
    LakeClient a{"Ann", 5};
    LakeClient b{"Bea", 5};
    ASSERT_TRUE(start_holding(server, "first.json", {&a, &b}, RIVER_CHUNK));
    const auto until = [&](const std::function<bool()>& done) {
        return server_test::run_fluid_clients(*server.process, {&a, &b}, done, LIMIT);
    };
    EXPECT_EQ(a.level(FAR_END), 0);
    ASSERT_TRUE(server.fill(LO, HI, "air"));
    ASSERT_TRUE(until([&] { return a.level(FAR_END) > 0 && b.level(FAR_END) > 0; })) << server.process->err();
    EXPECT_EQ(a.level({40, 62, 2}), b.level({40, 62, 2}));
    EXPECT_EQ(a.bad() + b.bad(), 0u) << a.describe_bad() << b.describe_bad();
    server_test::stop_cleanly(server.process);
    {
        const Value report = server_test::read_report(server.dir / "first.json");
        EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
        EXPECT_GT(i64(report, "/fluid/river_in"), 0);
    }

    server.start("second.json");
    const auto again = server_test::listen_address(*server.process);
    ASSERT_TRUE(again) << server.process->err();
    FluidClient c{"Cid", 5};
    ASSERT_TRUE(c.connect(*again, 3));
    ASSERT_TRUE(server_test::run_fluid_clients(*server.process, {&c}, [&] { return c.level(FAR_END) > 0; }, LIMIT))
        << "the trench's water came back with its chunk: " << server.process->err();
    server_test::stop_cleanly(server.process);
    const Value report = server_test::read_report(server.dir / "second.json");
    EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
}

namespace {

// A fluid client that also keeps the currents of the frames it is sent.
class CurrentClient : public FluidClient {
public:
    using FluidClient::FluidClient;
    void absorb_currents() {
        const auto& all = messages();
        for (; current_seen_ < all.size(); ++current_seen_) {
            const auto* f = std::get_if<wm::FluidFrame>(&all[current_seen_].msg);
            if (f == nullptr || !f->currents) continue;
            if (!voxel_core::fluid::fluid_current_receive(*f->currents, f->full, currents_[f->pos])) ++bad_currents_;
        }
    }
    // The current byte of the column in the chunk that holds its water surface.
    std::uint8_t current(ChunkPos chunk, std::uint32_t x, std::uint32_t z) const {
        const auto it = currents_.find(chunk);
        return it == currents_.end() ? 0 : it->second[z * 32 + x];
    }
    std::uint64_t bad_currents() const { return bad_currents_; }

private:
    std::size_t current_seen_ = 0;
    std::map<ChunkPos, voxel_core::fluid::CurrentGrid> currents_;
    std::uint64_t bad_currents_ = 0;
};

}  // namespace

// The live metrics' count of water that crossed river faces into cells.
std::int64_t face_inflow(LakeServer& server) {
    const auto live = live_metrics(server);
    if (!live) return 0;
    std::int64_t sum = 0;
    for (const char* key : {"/fluid/reach/river_face_in", "/fluid/reach/natural_face_in"}) {
        if (const Value* f = live->at_pointer(key); f != nullptr && f->as_i64()) sum += *f->as_i64();
    }
    return sum;
}

// A trench from the bank at the river chunk's upstream border (x 63, beside chunk (2, 1, 0)):
// the water it takes from the border cells is made up across the river face from the river
// beyond, and the client's current frames carry the river's downstream (-x) current in the
// channel columns of the river chunk, with every unit booked.
TEST(LakeProcess, ATrenchAtTheRiverFaceDrawsAcrossItAndClientsGetTheRiversCurrent) {
    constexpr ChunkPos RIVER_CHUNK{1, 1, 0};
    constexpr BlockPos LO{63, 60, 5};
    constexpr BlockPos HI{63, 62, 8};
    constexpr BlockPos FAR_END{63, 60, 8};
    LakeServer server{server_test::fresh_dir("river-current"), {}, {}};
    CurrentClient a{"Ann", 5};
    ASSERT_TRUE(start_holding(server, "report.json", {&a}, RIVER_CHUNK));
    const auto until = [&](const std::function<bool()>& done) {
        return server_test::run_fluid_clients(*server.process, {&a}, [&] {
            a.absorb_currents();
            return done();
        }, LIMIT);
    };
    ASSERT_TRUE(server.fill(LO, HI, "air"));
    // Column (40, 0) of the channel: direction 8 (-x) in the high nibble, a strength below.
    const auto downstream = [&] {
        const std::uint8_t c = a.current(RIVER_CHUNK, 8, 0);
        return (c >> 4) == 8 && (c & 15u) > 0;
    };
    ASSERT_TRUE(until([&] { return a.level(FAR_END) > 0 && downstream(); }))
        << "current byte " << int(a.current(RIVER_CHUNK, 8, 0)) << ": " << server.process->err();
    EXPECT_EQ(a.current(RIVER_CHUNK, 8, 10), 0) << "the bank has no current";
    auto asked = std::chrono::steady_clock::now();
    std::int64_t inflow = face_inflow(server);
    EXPECT_TRUE(until([&] {
        if (std::chrono::steady_clock::now() - asked < 500ms) return false;
        asked = std::chrono::steady_clock::now();
        inflow = face_inflow(server);
        return inflow > 0;
    })) << "no water came across the river face: " << server.process->err();
    EXPECT_EQ(a.bad() + a.bad_currents(), 0u) << a.describe_bad();
    server_test::stop_cleanly(server.process);
    const Value report = server_test::read_report(server.dir / "report.json");
    EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
    EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
    EXPECT_GE(i64(report, "/fluid/reach/river_face_in") + i64(report, "/fluid/reach/natural_face_in"), inflow);
}

namespace {

// A fluid client that keeps the last ghost state it was told of each reach.
class ReachClient : public FluidClient {
public:
    using FluidClient::FluidClient;
    void absorb_reaches() {
        const auto& all = messages();
        for (; reach_seen_ < all.size(); ++reach_seen_) {
            const auto* n = std::get_if<wm::ColumnNote>(&all[reach_seen_].msg);
            if (n == nullptr) continue;
            states_[{n->column.x, n->column.z, n->n}] = n->o;
        }
    }
    std::optional<std::int8_t> state(const voxel_core::worldgen::ReachId& id) const {
        const auto it = states_.find(id);
        return it == states_.end() ? std::nullopt : std::optional<std::int8_t>(it->second);
    }
    // The state of a piece in the generated water of the chunk's latest frame.
    std::optional<std::int8_t> frame_state(ChunkPos chunk, const voxel_core::worldgen::ReachId& id) const {
        std::optional<std::int8_t> out;
        for (const auto& m : messages()) {
            const auto* c = std::get_if<wm::Chunk>(&m.msg);
            if (c == nullptr || c->pos != chunk || !c->water) continue;
            out.reset();
            const auto water = voxel_core::decode_generated_water_frame(*c->water);
            if (!water) continue;
            for (const voxel_core::WaterListBItem& p : water->list_b) {
                if (static_cast<std::int32_t>(p.a) == id.ax && static_cast<std::int32_t>(p.b) == id.az &&
                    static_cast<std::uint16_t>(p.c) == id.piece) {
                    out = static_cast<std::int8_t>(p.d);
                }
            }
        }
        return out;
    }

private:
    std::size_t reach_seen_ = 0;
    std::map<voxel_core::worldgen::ReachId, std::int8_t> states_;
};

// The stage game.reach gives for the flat-river channel's piece at (10, 0), asked at most every
// half second; `asked` is true when a fresh answer came.
struct StagePoll {
    LakeServer& server;
    std::int64_t stage = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

    bool asked() {
        if (std::chrono::steady_clock::now() - last < 500ms) return false;
        last = std::chrono::steady_clock::now();
        Value at = Value::object();
        at.set("x", 10);
        at.set("z", 0);
        const auto status = server.bridge->call("game.reach", at);
        if (!status || status->find("stage") == nullptr) return false;
        stage = i64(*status, "/stage");
        return true;
    }
};

}  // namespace

// A reach stored empty (flat-river piece {0, 0, 31}, the channel at x 0..31) fills again from its
// head: its stage climbs to its driest and comes back as the water arrives, and every client that
// holds a chunk of the reach is told each new ghost state, so both end with the stage the server
// holds, while every unit is booked.
TEST(LakeProcess, AReachWhoseStageMovesIsToldToEveryClientHoldingItsChunks) {
    constexpr ChunkPos REACH_CHUNK{0, 1, 0};
    const voxel_core::worldgen::ReachId piece{0, 0, 31};
    LakeServer server{server_test::fresh_dir("reach-states"), {}, {}};
    ASSERT_TRUE(server.create_world());
    const auto level_path = server.dir / "world" / "level.json";
    ASSERT_TRUE(store_reaches(level_path, R"({"v": 2, "r": {"0,0,31": [0, 0, 0, 0, 6912, 0]}})"));

    ReachClient a{"Ann", 5};
    ReachClient b{"Bea", 5};
    ASSERT_TRUE(start_holding(server, "report.json", {&a, &b}, REACH_CHUNK));
    StagePoll poll{server, 0};
    std::int64_t& stage = poll.stage;
    const auto told = [&] {
        a.absorb_reaches();
        b.absorb_reaches();
        return poll.asked() && a.state(piece) && b.state(piece) && *a.state(piece) == stage &&
               *b.state(piece) == stage;
    };
    EXPECT_TRUE(server_test::run_fluid_clients(*server.process, {&a, &b}, told, LIMIT))
        << "server " << stage << ", Ann " << int(a.state(piece).value_or(99)) << ", Bea "
        << int(b.state(piece).value_or(99)) << ": " << server.process->err();
    server_test::stop_cleanly(server.process);
    const Value report = server_test::read_report(server.dir / "report.json");
    EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
    EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
    EXPECT_GT(i64(report, "/fluid/reach/stage_changes"), 0);
}

// A reach stored at stage 2 (flat-river piece {0, 0, 31}, holding its volume at that stage) is
// registered when the world opens: the chunks of the reach that a client joining later is sent
// carry stage 2 for the piece. The reach fills from its head, and when its stage moves the
// client holding its chunks is told the new one; every unit is booked.
TEST(LakeProcess, AReachStageRestoredAtWorldOpenIsInTheChunksAClientJoiningIsSent) {
    const voxel_core::worldgen::ReachId piece{0, 0, 31};
    constexpr ChunkPos NORTH{0, 1, -1};
    constexpr ChunkPos SOUTH{0, 1, 0};
    LakeServer server{server_test::fresh_dir("reach-restored"), {}, {}};
    ASSERT_TRUE(server.create_world());
    // The piece's volume at stage 2 (K 3): its two chunk columns' shares summed.
    ASSERT_TRUE(store_reaches(server.dir / "world" / "level.json",
                              R"({"v": 2, "r": {"0,0,31": [1179648, 2, 0, 0, 6912, 0]}})", 524288 + 655360));

    ReachClient a{"Ann", 5};
    ASSERT_TRUE(start_holding(server, "report.json", {&a}, SOUTH));
    ASSERT_TRUE(server_test::run_fluid_clients(*server.process, {&a}, [&] { return a.holds(NORTH); }, LIMIT));
    // Filling from its head takes the reach out of stage 2 only after some twenty seconds.
    EXPECT_EQ(a.frame_state(SOUTH, piece), std::optional<std::int8_t>(2));
    EXPECT_EQ(a.frame_state(NORTH, piece), std::optional<std::int8_t>(2));

    StagePoll poll{server, 2};
    std::int64_t& stage = poll.stage;
    const auto moved_and_told = [&] {
        a.absorb_reaches();
        return poll.asked() && stage != 2 &&
               a.state(piece) == std::optional<std::int8_t>(static_cast<std::int8_t>(stage));
    };
    EXPECT_TRUE(server_test::run_fluid_clients(*server.process, {&a}, moved_and_told, LIMIT))
        << "server " << stage << ", Ann " << int(a.state(piece).value_or(99)) << ": " << server.process->err();
    EXPECT_EQ(a.bad(), 0u) << a.describe_bad();
    server_test::stop_cleanly(server.process);
    const Value report = server_test::read_report(server.dir / "report.json");
    EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
    EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
}

}  // namespace server_lake_process_test
