// A client that joins while a flood is still running is sent the water as it stands and then
// follows it: once the water is quiet it decodes the same levels as the client that watched the
// flood from its start.
#include <chrono>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "server/tests/edit_client.hpp"
#include "server/tests/fluid_client.hpp"
#include "server/tests/server_process.hpp"
#include "base/json/reader.hpp"
#include "game/testing/bridge_client.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fluids_join_process_test {

namespace {

using namespace std::chrono_literals;
namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
using server_test::FluidClient;
using server_test::ServerProcess;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr auto LIMIT = 90s;

// A fluid client whose received messages the test reads.
class WatchingClient : public FluidClient {
public:
    using FluidClient::FluidClient;
    using FluidClient::messages;
};

std::vector<std::uint8_t> levels_of(const FluidClient& c, const std::vector<BlockPos>& cells) {
    std::vector<std::uint8_t> out;
    for (const BlockPos p : cells) out.push_back(c.level(p));
    return out;
}

// A basin five wide and three deep beside the feet, its top at the ground g, and the cells
// watched around it with their chunks.
struct FloodCells {
    std::vector<BlockPos> basin, watched;
    std::set<ChunkPos> chunks;
};

FloodCells flood_cells(BlockPos f, std::int32_t g) {
    FloodCells c;
    for (std::int32_t x = f.x + 1; x <= f.x + 5; ++x)
        for (std::int32_t z = f.z - 2; z <= f.z + 2; ++z)
            for (std::int32_t y = g - 2; y <= g; ++y) c.basin.push_back({x, y, z});
    for (std::int32_t x = f.x - 24; x <= f.x + 30; ++x)
        for (std::int32_t z = f.z - 27; z <= f.z + 27; ++z)
            for (std::int32_t y = g - 3; y <= g + 1; ++y) c.watched.push_back({x, y, z});
    for (const BlockPos p : c.watched) c.chunks.insert(voxel_core::chunk_pos_of(p));
    return c;
}

// Runs the client until it holds every one of the chunks.
bool holds_all(ServerProcess& server, FluidClient& a, const std::set<ChunkPos>& chunks) {
    return server_test::run_fluid_clients(server, {&a}, [&] {
        return std::all_of(chunks.begin(), chunks.end(), [&](ChunkPos k) { return a.holds(k); });
    }, LIMIT);
}

// Runs both clients until the levels they hold of the watched cells agree and stay so for 200
// rounds, and checks that they did, that some water is there and that nothing bad came.
std::vector<std::uint8_t> agreed_levels(ServerProcess& server, FluidClient& a, FluidClient& b,
                                        const std::vector<BlockPos>& watched) {
    std::vector<std::uint8_t> last;
    int same_for = 0;
    const bool agreed = server_test::run_fluid_clients(server, {&a, &b}, [&] {
        std::vector<std::uint8_t> la = levels_of(a, watched);
        if (la != levels_of(b, watched)) {
            same_for = 0;
            return false;
        }
        same_for = la == last ? same_for + 1 : 0;
        last = std::move(la);
        return same_for >= 200;
    }, LIMIT);
    std::size_t differ = 0;
    const auto la = levels_of(a, watched), lb = levels_of(b, watched);
    for (std::size_t i = 0; i < la.size(); ++i) differ += la[i] != lb[i];
    EXPECT_TRUE(agreed) << differ << " cells differ; " << server.err();
    EXPECT_GT(std::count_if(last.begin(), last.end(), [](std::uint8_t l) { return l != 0; }), 0);
    EXPECT_EQ(a.bad() + b.bad(), 0u) << a.describe_bad() << b.describe_bad();
    return last;
}

TEST(FluidsJoinProcess, AClientJoiningMidFloodEndsWithTheSameWaterAsOneThatSawItStart) {
    const auto dir = server_test::fresh_dir("fluids-join-process");
    ServerProcess server({"--world", (dir / "world").string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status",
                          "off", "--stop-on-eof"});
    const auto addr = server_test::listen_address(server);
    ASSERT_TRUE(addr) << server.err();
    FluidClient a{"Ann"};
    ASSERT_TRUE(server_test::join_fluid_clients(server, *addr, {&a}, LIMIT)) << server.err();
    const BlockPos f = a.feet();
    const std::int32_t g = f.y - 1;
    // The basin dug and filled, then opened on one side so that its water runs out over the
    // ground while the second client joins.
    const auto [basin, watched, chunks] = flood_cells(f, g);
    ASSERT_TRUE(holds_all(server, a, chunks)) << server.err();
    std::uint32_t seq = 0;
    // The server queues 32 edits of a client at most: they go in batches, each acknowledged.
    const auto send = [&](const std::vector<BlockPos>& cells, const game::protocol::EditOp& op) {
        for (std::size_t i = 0; i < cells.size(); i += 24) {
            for (std::size_t k = i; k < std::min(cells.size(), i + 24); ++k) a.edit(++seq, cells[k], op);
            if (!server_test::run_fluid_clients(server, {&a}, [&] { return a.edit_ack() == seq; }, LIMIT)) return false;
        }
        return true;
    };
    ASSERT_TRUE(send(basin, edit::Set{blocks::AIR})) << server.err();
    ASSERT_TRUE(send(basin, edit::Pour{})) << server.err();
    const std::uint32_t pours = static_cast<std::uint32_t>(basin.size());
    // The ground at the basin's far rim goes: the water spills out across it.
    for (std::int32_t z = f.z - 2; z <= f.z + 2; ++z) a.edit(++seq, {f.x + 6, g, z}, edit::Set{blocks::AIR});
    (void)server_test::run_fluid_clients(server, {&a}, [] { return false; }, 1500ms);

    const std::vector<std::uint8_t> at_join = levels_of(a, watched);
    FluidClient b{"Bea"};
    ASSERT_TRUE(b.connect(*addr, 2));
    // Quiet: the levels both clients hold agree and stay so for a while.
    const std::vector<std::uint8_t> last = agreed_levels(server, a, b, watched);
    EXPECT_GT(pours, 0u);
    // The water was still on its way when the second client came.
    EXPECT_NE(last, at_join);
}

// The player goes far away while the water still runs, so that its client drops the flooded
// chunks, and comes back: it is sent them again with their water as it stands by then.
TEST(FluidsJoinProcess, AClientThatLeavesTheFloodedChunksAndComesBackHoldsTheSameWaterAsAFreshOne) {
    const auto dir = server_test::fresh_dir("fluids-away-process");
    platform::SpawnOptions o;
    o.working_dir = dir;
    ServerProcess server({"--world", (dir / "world").string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status",
                          "off", "--stop-on-eof", "--devtools", "--devtools-name", "t"},
                         server_test::SERVER_PATH, o);
    const auto addr = server_test::listen_address(server);
    ASSERT_TRUE(addr) << server.err();
    WatchingClient a{"Ann"};
    ASSERT_TRUE(server_test::join_fluid_clients(server, *addr, {&a}, LIMIT)) << server.err();
    const auto dev = [&](std::string_view method, std::string params) {
        auto info = game::testing::read_endpoint(dir / "target" / "devtool" / "t");
        EXPECT_TRUE(info.has_value());
        auto c = game::testing::BridgeClient::connect(info->addr, info->token);
        EXPECT_TRUE(c.has_value());
        auto r = c->call(method, *base::json::parse(params));
        EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().message);
        return r ? *r : base::json::Value();
    };
    const BlockPos f = a.feet();
    const std::int32_t g = f.y - 1;
    const auto [basin, watched, chunks] = flood_cells(f, g);
    ASSERT_TRUE(holds_all(server, a, chunks)) << server.err();
    const auto box = [](BlockPos lo, BlockPos hi) {
        return fmt::format(R"({{"min":[{},{},{}],"max":[{},{},{}]}})", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    };
    std::string fill = box({f.x + 1, g - 2, f.z - 2}, {f.x + 5, g, f.z + 2});
    fill.back() = ',';
    (void)dev("game.fill", fill + R"("block":"air"})");
    (void)server_test::run_fluid_clients(server, {&a}, [] { return false; }, 500ms);
    (void)dev("game.fill", fill + R"("block":"water"})");
    std::string rim = box({f.x + 6, g, f.z - 2}, {f.x + 6, g, f.z + 2});
    rim.back() = ',';
    (void)server_test::run_fluid_clients(server, {&a}, [] { return false; }, 1500ms);
    (void)dev("game.fill", rim + R"("block":"air"})");
    (void)server_test::run_fluid_clients(server, {&a}, [] { return false; }, 500ms);

    const ChunkPos home = voxel_core::chunk_pos_of({f.x + 3, g, f.z});
    const auto dropped = [&](std::size_t from) {
        const auto& all = a.messages();
        for (std::size_t i = from; i < all.size(); ++i)
            if (const auto* d = std::get_if<game::protocol::world_msg::DropChunk>(&all[i].msg); d && d->pos == home) return true;
        return false;
    };
    const std::size_t before_away = a.message_count();
    (void)dev("game.teleport", fmt::format(R"({{"player_id":1,"pos":[{}.5,{},{}.5]}})", f.x + 2000, f.y, f.z));
    ASSERT_TRUE(server_test::run_fluid_clients(server, {&a}, [&] { return dropped(before_away); }, LIMIT)) << server.err();
    const std::vector<std::uint8_t> at_leaving = levels_of(a, watched);
    (void)server_test::run_fluid_clients(server, {&a}, [] { return false; }, 2s);
    const std::size_t before_back = a.message_count();
    (void)dev("game.teleport", fmt::format(R"({{"player_id":1,"pos":[{}.5,{},{}.5]}})", f.x, f.y, f.z));
    ASSERT_TRUE(server_test::run_fluid_clients(server, {&a}, [&] {
        const auto& all = a.messages();
        for (std::size_t i = before_back; i < all.size(); ++i)
            if (const auto* c = std::get_if<game::protocol::world_msg::Chunk>(&all[i].msg); c && c->pos == home) return true;
        return false;
    }, LIMIT)) << server.err();

    FluidClient b{"Bea"};
    ASSERT_TRUE(b.connect(*addr, 2));
    const std::vector<std::uint8_t> last = agreed_levels(server, a, b, watched);
    // The water ran on while the player was away.
    EXPECT_NE(last, at_leaving);
}

}  // namespace

}  // namespace server_fluids_join_process_test
