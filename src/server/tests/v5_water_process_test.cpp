// The default world (terrain-v5) through the real program, driven over the developer bridge with
// no player on: a bank dug beside a river, a bed dug under a lake and a channel dug out of a lake
// let their generated water into the dug cells within a minute, with the mass and the reach
// ledger exact, and after a restart the water is still there.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/server_process.hpp"
#include "server/tests/v5_water.hpp"
#include "server/world/columns.hpp"
#include "test_paths.hpp"

namespace server_v5_water_process_test {

namespace {

using namespace std::chrono_literals;
using base::json::Value;
using game::testing::BridgeClient;
using server_test::ServerProcess;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr auto WATER_LIMIT = 60s;

struct V5Server {
    std::filesystem::path dir;
    std::optional<ServerProcess> process;
    std::optional<BridgeClient> bridge;

    testing::AssertionResult start(const std::string& report) {
        platform::SpawnOptions o;
        o.working_dir = dir;
        process.emplace(std::vector<std::string>{"--world", (dir / "world").string(), "--bind", "127.0.0.1:0",
                                                 "--worldgen", "terrain-v5", "--seed", "42", "--sim-distance", "0",
                                                 "--status", "off", "--stop-on-eof", "--metrics-out",
                                                 (dir / report).string(), "--devtools", "--devtools-name", "v5water"},
                        server_test::SERVER_PATH, o);
        if (!server_test::listen_address(*process)) return testing::AssertionFailure() << "no address: " << process->err();
        bridge.reset();
        const auto info = game::testing::read_endpoint(dir / "target" / "devtool" / "v5water");
        if (!info) return testing::AssertionFailure() << "no bridge endpoint";
        auto c = BridgeClient::connect(info->addr, info->token);
        if (!c) return testing::AssertionFailure() << "no bridge";
        bridge.emplace(std::move(*c));
        return testing::AssertionSuccess();
    }
    static Value box(BlockPos lo, BlockPos hi) {
        Value p = Value::object();
        p.set("min", Value(base::json::Array{lo.x, lo.y, lo.z}));
        p.set("max", Value(base::json::Array{hi.x, hi.y, hi.z}));
        return p;
    }
    // The 27 chunks around the dig's chunk stay resident and simulated while pinned.
    bool pin(ChunkPos c) {
        return bridge->call("game.pin", box({32 * (c.x - 1), 32 * (c.y - 1), 32 * (c.z - 1)},
                                            {32 * (c.x + 2) - 1, 32 * (c.y + 2) - 1, 32 * (c.z + 2) - 1}))
            .has_value();
    }
    bool dig(BlockPos p) {
        Value v = box(p, p);
        v.set("block", "air");
        return bridge->call("game.fill", v).has_value();
    }
    // The water the fluid world holds at the cell; none when the reply carries no mass.
    std::optional<std::int64_t> mass_at(BlockPos p) {
        Value v = Value::object();
        v.set("pos", Value(base::json::Array{p.x, p.y, p.z}));
        const auto r = bridge->call("game.get_block", v);
        const Value* m = r ? r->find("fluid_mass") : nullptr;
        return m == nullptr ? std::nullopt : m->as_i64();
    }
    // The water the box's cells hold; none when the query failed.
    std::optional<std::int64_t> water_in(BlockPos lo, BlockPos hi) {
        const auto r = bridge->call("game.fluid_levels", box(lo, hi));
        const Value* m = r ? r->find("total_mass") : nullptr;
        return m == nullptr ? std::nullopt : m->as_i64();
    }
    bool wait_wet(const std::vector<BlockPos>& cells) {
        const auto until = std::chrono::steady_clock::now() + WATER_LIMIT;
        while (std::chrono::steady_clock::now() < until) {
            bool all = true;
            for (const BlockPos p : cells) all = all && mass_at(p).value_or(0) > 0;
            if (all) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

std::int64_t i64(const Value& v, const char* pointer) {
    const Value* f = v.at_pointer(pointer);
    EXPECT_TRUE(f != nullptr && f->as_i64()) << pointer;
    return f == nullptr || !f->as_i64() ? -1 : *f->as_i64();
}

// A run's report once the server has stopped: no unit of water made or lost, and the reaches'
// ledger exact.
void expect_ledger_exact(const Value& report) {
    EXPECT_EQ(i64(report, "/fluid/mass_error"), 0);
    EXPECT_EQ(i64(report, "/fluid/reach/error"), 0);
}

TEST(V5WaterProcess, ARiverBankAndALakeBedDugOnAFreshWorldTakeTheirWaterAndKeepItAcrossARestart) {
    // The places, from the generator in this process, as the server generates them.
    server::world::World probe{42, voxel_core::worldgen::WorldgenKind::TerrainV5,
                               std::make_shared<server::world::WorldgenColumns>()};
    const auto river = server_test::v5_river_bank(probe);
    ASSERT_TRUE(river.has_value()) << "no terrain-v5 river bank near the origin";
    const auto lake = server_test::v5_lake_bed(probe);
    ASSERT_TRUE(lake.has_value()) << "no terrain-v5 lake near the origin";
    const std::vector<BlockPos> dug{river->cell, lake->cell};

    V5Server server{server_test::fresh_dir("v5-water"), {}, {}};
    ASSERT_TRUE(server.start("first.json"));
    ASSERT_TRUE(server.pin(river->chunk) && server.pin(lake->chunk));
    EXPECT_EQ(server.mass_at(river->cell), std::optional<std::int64_t>(0));
    EXPECT_EQ(server.mass_at(lake->cell), std::optional<std::int64_t>(0));
    ASSERT_TRUE(server.dig(river->cell) && server.dig(lake->cell));
    ASSERT_TRUE(server.wait_wet(dug)) << "the water did not follow the digs within a minute\n" << server.process->err();
    server_test::stop_cleanly(server.process);
    const Value first = server_test::read_report(server.dir / "first.json");
    expect_ledger_exact(first);
    EXPECT_GT(i64(first, "/fluid/lake_in"), 0) << "the lake gave the water its chunk's cells hold";

    // The saved cells come back with their chunks.
    ASSERT_TRUE(server.start("second.json"));
    ASSERT_TRUE(server.pin(river->chunk) && server.pin(lake->chunk));
    EXPECT_TRUE(server.wait_wet(dug)) << "the dug cells' water did not come back\n" << server.process->err();
    server_test::stop_cleanly(server.process);
    expect_ledger_exact(server_test::read_report(server.dir / "second.json"));
}

// A channel dug from a river's bank to lower ground: the river's water runs along it within a
// minute with the mass and the reach ledger exact, and after a restart it is there again.
TEST(V5WaterProcess, AChannelFromARiverToLowerGroundTakesItsWaterWithTheReachLedgerExact) {
    server::world::World probe{42, voxel_core::worldgen::WorldgenKind::TerrainV5,
                               std::make_shared<server::world::WorldgenColumns>()};
    const auto channel = server_test::v5_river_channel(probe);
    ASSERT_TRUE(channel.has_value()) << "no terrain-v5 river with a bank to lower ground near the origin";
    const BlockPos lo{channel->lo.x, channel->lo.y - 1, channel->lo.z};
    const BlockPos hi = channel->hi;
    const ChunkPos far_chunk = voxel_core::chunk_pos_of(hi);
    const auto wet_within_a_minute = [&](V5Server& server) {
        const auto until = std::chrono::steady_clock::now() + WATER_LIMIT;
        while (std::chrono::steady_clock::now() < until) {
            if (server.water_in(lo, hi).value_or(0) > 0) return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    };

    V5Server server{server_test::fresh_dir("v5-river-channel"), {}, {}};
    ASSERT_TRUE(server.start("first.json"));
    ASSERT_TRUE(server.pin(channel->water_chunk) && server.pin(far_chunk));
    EXPECT_EQ(server.water_in(lo, hi), std::optional<std::int64_t>(0));
    Value dig = V5Server::box(lo, hi);
    dig.set("block", "air");
    ASSERT_TRUE(server.bridge->call("game.fill", dig).has_value());
    EXPECT_TRUE(wet_within_a_minute(server)) << "no water along the channel (" << lo.x << ", " << lo.y << ", " << lo.z
                                             << ") to (" << hi.x << ", " << hi.y << ", " << hi.z << ")\n"
                                             << server.process->err();
    server_test::stop_cleanly(server.process);
    expect_ledger_exact(server_test::read_report(server.dir / "first.json"));

    ASSERT_TRUE(server.start("second.json"));
    ASSERT_TRUE(server.pin(channel->water_chunk) && server.pin(far_chunk));
    EXPECT_TRUE(wet_within_a_minute(server)) << "the channel's water did not come back\n" << server.process->err();
    server_test::stop_cleanly(server.process);
    expect_ledger_exact(server_test::read_report(server.dir / "second.json"));
}

// A channel dug from a lake's edge across its bank to lower ground, thirteen rows wide and one cell
// deeper than the bank's lowest, runs on into the next chunk of blocks (a closed chunk holding
// generated water of its own); within a minute its far part is wet and the lake's level falls a
// step, with the mass and the reach ledger exact, and after a restart the channel holds its water
// again. The same after an earlier edit in the lake's chunk, and after that edit was saved and
// the world opened again before the dig.
struct ChannelCase {
    const char* name;
    bool edit_first;
    bool reopen_first;
};

// Names the case where the test list shows its parameter.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class V5ChannelProcess : public testing::TestWithParam<ChannelCase> {};

std::optional<Value> live_metrics(V5Server& server) { return game::testing::live_metrics(*server.bridge); }

// The level a run's metrics give the lake; none while it has no record.
std::optional<std::int64_t> lake_level_in(const Value& metrics, voxel_core::worldgen::LakeId id) {
    const Value* lakes = metrics.at_pointer("/fluid/lakes");
    if (lakes == nullptr || lakes->as_array() == nullptr) return std::nullopt;
    for (const Value& l : *lakes->as_array()) {
        const Value* a = l.at_pointer("/id/0");
        const Value* b = l.at_pointer("/id/1");
        const Value* level = l.find("level");
        if (a == nullptr || b == nullptr || level == nullptr) continue;
        if (a->as_i64() == std::optional<std::int64_t>(id.first) && b->as_i64() == std::optional<std::int64_t>(id.second)) {
            return level->as_i64();
        }
    }
    return std::nullopt;
}

// The level the lake stands at now.
std::optional<std::int64_t> lake_level(V5Server& server, voxel_core::worldgen::LakeId id) {
    const auto m = live_metrics(server);
    return m ? lake_level_in(*m, id) : std::nullopt;
}

TEST_P(V5ChannelProcess, AChannelFromALakeToLowerGroundAcrossAChunkBorderDrawsTheLakeDownAndKeepsItsWater) {
    const ChannelCase& c = GetParam();
    server::world::World probe{42, voxel_core::worldgen::WorldgenKind::TerrainV5,
                               std::make_shared<server::world::WorldgenColumns>()};
    const auto channel = server_test::v5_lake_channel(probe);
    ASSERT_TRUE(channel.has_value()) << "no terrain-v5 lake with a bank to lower ground near the origin";
    const ChunkPos far_chunk = voxel_core::chunk_pos_of(channel->hi);
    ASSERT_EQ(far_chunk, (ChunkPos{channel->water_chunk.x + 1, channel->water_chunk.y, channel->water_chunk.z}))
        << "the channel does not end in the next chunk: no border to cross";
    // Rows beside the middle one cross the border only where the bank, not the lake, lies before
    // it: the lake's water then meets the closed chunk only once it has run along the channel.
    // Thirteen rows draw the lake's eighth of a layer down in about 17 s (seven took 29); with
    // many more, the channel's part before the border alone holds that much, and the level would
    // fall without any water crossing it.
    constexpr std::int32_t SIDE_ROWS = 6;
    const std::int32_t border = 32 * far_chunk.x;
    std::vector<std::pair<BlockPos, BlockPos>> rows;
    for (std::int32_t z = channel->lo.z - SIDE_ROWS; z <= channel->lo.z + SIDE_ROWS; ++z) {
        const auto* table = probe.cached_water_table(channel->water_chunk.x, voxel_core::chunk_coord_of(z));
        ASSERT_NE(table, nullptr);
        const auto col = static_cast<std::size_t>(voxel_core::column_index(31, static_cast<std::uint32_t>(voxel_core::local_coord_of(z))));
        const bool bank = table->kind_at(col) == voxel_core::worldgen::WaterKind::None;
        rows.push_back({{channel->lo.x, channel->lo.y - 1, z}, {bank ? channel->hi.x : border - 1, channel->hi.y, z}});
    }
    const BlockPos lo{channel->lo.x, channel->lo.y - 1, channel->lo.z - SIDE_ROWS};
    const BlockPos hi{channel->hi.x, channel->hi.y, channel->hi.z + SIDE_ROWS};
    // The channel's part beyond the border, along its middle row.
    const BlockPos far_lo{border, lo.y, channel->lo.z};
    const BlockPos far_hi{hi.x, hi.y, channel->hi.z};
    // An air cell above the lake in its chunk, well away from the channel.
    const BlockPos above{channel->lo.x - 6, channel->level + 3, channel->lo.z};
    ASSERT_EQ(voxel_core::chunk_pos_of(above), channel->water_chunk);
    ASSERT_FALSE(voxel_core::block_is_solid(*probe.block_at(above)));

    V5Server server{server_test::fresh_dir(std::string("v5-channel-") + c.name), {}, {}};
    const auto start = [&](const std::string& report) {
        return server.start(report) && server.pin(channel->water_chunk) && server.pin(far_chunk);
    };
    ASSERT_TRUE(start("first.json"));
    if (c.edit_first) {
        Value edit = V5Server::box(above, above);
        edit.set("block", "stone");
        ASSERT_TRUE(server.bridge->call("game.fill", edit).has_value());
    }
    if (c.reopen_first) {
        server_test::stop_cleanly(server.process);
        expect_ledger_exact(server_test::read_report(server.dir / "first.json"));
        ASSERT_TRUE(start("first.json"));
    }
    EXPECT_EQ(server.water_in(lo, hi), std::optional<std::int64_t>(0));
    for (const auto& [row_lo, row_hi] : rows) {
        Value dig = V5Server::box(row_lo, row_hi);
        dig.set("block", "air");
        ASSERT_TRUE(server.bridge->call("game.fill", dig).has_value());
    }
    bool far_wet = false;
    bool fallen = false;
    const auto until = std::chrono::steady_clock::now() + WATER_LIMIT;
    // The metrics are a large reply: the lake's level is read once a second.
    for (int n = 0; std::chrono::steady_clock::now() < until && !(far_wet && fallen); ++n) {
        far_wet = far_wet || server.water_in(far_lo, far_hi).value_or(0) > 0;
        if (n % 4 == 0) fallen = fallen || lake_level(server, channel->lake).value_or(channel->level) < channel->level;
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(far_wet) << "no water in the channel beyond the chunk border (" << far_lo.x << ", " << far_lo.y << ", "
                         << far_lo.z << ") to (" << far_hi.x << ", " << far_hi.y << ", " << far_hi.z << ")\n"
                         << server.process->err();
    EXPECT_TRUE(fallen) << "the lake still stands at " << channel->level << "\n" << server.process->err();
    server_test::stop_cleanly(server.process);
    const Value first = server_test::read_report(server.dir / "first.json");
    expect_ledger_exact(first);
    EXPECT_GT(i64(first, "/fluid/lake_in"), 0) << "the lake gave its chunk's water to the cells";

    ASSERT_TRUE(start("second.json"));
    const auto again = std::chrono::steady_clock::now() + WATER_LIMIT;
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < again) {
        back = server.water_in(far_lo, far_hi).value_or(0) > 0;
        if (!back) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(back) << "the channel's water did not come back\n" << server.process->err();
    // The lake stands where the stop left it, also once its chunks hold their water again.
    const auto stopped_at = lake_level_in(first, channel->lake);
    ASSERT_TRUE(stopped_at.has_value()) << "the first run's report has no record of the lake";
    EXPECT_EQ(lake_level(server, channel->lake), stopped_at) << "the lake's level after the restart";
    server_test::stop_cleanly(server.process);
    expect_ledger_exact(server_test::read_report(server.dir / "second.json"));
}

INSTANTIATE_TEST_SUITE_P(Digs, V5ChannelProcess,
                         testing::Values(ChannelCase{"fresh", false, false}, ChannelCase{"edited", true, false},
                                         ChannelCase{"reopened", true, true}),
                         [](const testing::TestParamInfo<ChannelCase>& i) { return std::string(i.param.name); });

}  // namespace

}  // namespace server_v5_water_process_test
