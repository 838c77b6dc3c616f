// The default world (terrain-v5) through the real program, driven over the developer bridge with
// no player on: a bank dug beside a river and a bed dug under a lake let their generated water
// into the dug cells within a minute, with the mass and the reach ledger exact, and after a
// restart the water is still there.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/value.hpp"
#include "game/testing/bridge_client.hpp"
#include "server/tests/server_process.hpp"
#include "server/tests/v5_water.hpp"
#include "server/world/columns.hpp"
#include "test_paths.hpp"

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

// A channel dug from a lake's edge across its bank to lower ground: the lake's water leaves along
// it within a minute with the mass and the reach ledger exact, and after a restart the channel
// holds its water again.
TEST(V5WaterProcess, AChannelFromALakeToLowerGroundTakesItsWaterAndKeepsItAcrossARestart) {
    server::world::World probe{42, voxel_core::worldgen::WorldgenKind::TerrainV5,
                               std::make_shared<server::world::WorldgenColumns>()};
    const auto channel = server_test::v5_lake_channel(probe);
    ASSERT_TRUE(channel.has_value()) << "no terrain-v5 lake with a bank to lower ground near the origin";
    const BlockPos lo = channel->lo;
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

    V5Server server{server_test::fresh_dir("v5-channel"), {}, {}};
    ASSERT_TRUE(server.start("first.json"));
    ASSERT_TRUE(server.pin(channel->lake_chunk) && server.pin(far_chunk));
    EXPECT_EQ(server.water_in(lo, hi), std::optional<std::int64_t>(0));
    Value dig = V5Server::box(lo, hi);
    dig.set("block", "air");
    ASSERT_TRUE(server.bridge->call("game.fill", dig).has_value());
    EXPECT_TRUE(wet_within_a_minute(server)) << "no water along the channel (" << lo.x << ", " << lo.y << ", " << lo.z
                                             << ") to (" << hi.x << ", " << hi.y << ", " << hi.z << ")\n"
                                             << server.process->err();
    server_test::stop_cleanly(server.process);
    const Value first = server_test::read_report(server.dir / "first.json");
    expect_ledger_exact(first);
    EXPECT_GT(i64(first, "/fluid/lake_in"), 0) << "the lake gave its chunk's water to the cells";

    ASSERT_TRUE(server.start("second.json"));
    ASSERT_TRUE(server.pin(channel->lake_chunk) && server.pin(far_chunk));
    EXPECT_TRUE(wet_within_a_minute(server)) << "the channel's water did not come back\n" << server.process->err();
    server_test::stop_cleanly(server.process);
    expect_ledger_exact(server_test::read_report(server.dir / "second.json"));
}

}  // namespace
