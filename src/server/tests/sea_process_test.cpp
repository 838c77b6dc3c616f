// The sea through the real program on the flat coast: a shore block dug out beside the sea
// materialises the sea chunk and the water runs into the hole; once the block is back and the
// sea has been quiet for 256 fluid ticks the chunk reverts to the generator and both clients are
// sent its whole frame again; every unit is booked, in this run and after a restart.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "server/tests/edit_client.hpp"
#include "server/tests/fluid_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server_sea_process_test {

namespace {

using namespace std::chrono_literals;
namespace edit = game::protocol::edit;
using server_test::FluidClient;
using server_test::ServerProcess;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr auto LIMIT = 120s;

ServerProcess start(const std::filesystem::path& world, const std::filesystem::path& metrics) {
    return ServerProcess({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat-coast", "--status",
                          "off", "--stop-on-eof", "--metrics-out", metrics.string()});
}

const base::json::Value& section(const base::json::Value& fluid, const char* name) {
    const base::json::Value* v = fluid.find(name);
    EXPECT_NE(v, nullptr) << name;
    static const base::json::Value NONE;
    return v == nullptr ? NONE : *v;
}

std::uint64_t u64(const base::json::Value& v, const char* key) {
    const base::json::Value* f = v.find(key);
    return f == nullptr || !f->as_u64() ? ~0ull : *f->as_u64();
}

TEST(SeaProcess, AShoreHoleMaterialisesTheSeaWhichRevertsOnceQuietAndIsResentWhole) {
    const auto dir = server_test::fresh_dir("sea-process");
    const auto world = dir / "world";
    std::optional<ServerProcess> server(start(world, dir / "first.json"));
    const auto addr = server_test::listen_address(*server);
    ASSERT_TRUE(addr) << server->err();
    FluidClient a{"Ann"};
    FluidClient b{"Bea"};
    ASSERT_TRUE(server_test::join_fluid_clients(*server, *addr, {&a, &b}, LIMIT)) << server->err();
    const auto until = [&](const std::function<bool()>& done) {
        return server_test::run_fluid_clients(*server, {&a, &b}, done, LIMIT);
    };

    // The shore: land from x = 0, the sea (surface at 62, bed at 53) at x < 0.
    const BlockPos f = a.feet();
    const BlockPos shore{0, 60, f.z};
    const BlockPos sea{-1, 60, f.z};
    const ChunkPos sea_chunk = voxel_core::chunk_pos_of(sea);
    ASSERT_TRUE(until([&] { return a.holds(sea_chunk) && b.holds(sea_chunk); })) << server->err();
    const auto generated = voxel_core::worldgen::generate_chunk_blocks(0, voxel_core::worldgen::WorldgenKind::FlatCoast,
                                                                       0, 1, voxel_core::chunk_pos_of(shore).z);
    const auto l = voxel_core::local_pos_of(shore);
    const voxel_core::BlockId ground = generated.at(l.x, l.y, l.z);
    ASSERT_TRUE(voxel_core::block_is_solid(ground));
    EXPECT_EQ(a.fulls_of(sea_chunk), 0u);

    // Dug out: the sea chunk becomes fluid cells, sent whole, and its water runs into the hole.
    a.edit(1, shore, edit::Set{voxel_core::blocks::AIR});
    ASSERT_TRUE(until([&] { return a.level(shore) >= 14 && b.level(shore) >= 14; })) << server->err();
    EXPECT_EQ(a.level(sea), 15);
    EXPECT_EQ(b.level(sea), 15);

    // Put back: the hole's water is displaced, the sea is quiet, and after 256 fluid ticks the
    // chunk reverts; both clients get the whole chunk again with the generated sea, and no
    // levels after it.
    a.edit(2, shore, edit::Set{ground});
    ASSERT_TRUE(until([&] { return a.edit_ack() == 2u; })) << server->err();
    const std::uint64_t before_a = a.chunks_of(sea_chunk);
    const std::uint64_t before_b = b.chunks_of(sea_chunk);
    ASSERT_TRUE(until([&] { return a.chunks_of(sea_chunk) > before_a && b.chunks_of(sea_chunk) > before_b; }))
        << server->err();
    EXPECT_FALSE(a.holds_levels(sea_chunk));
    EXPECT_FALSE(b.holds_levels(sea_chunk));
    EXPECT_EQ(a.bad() + b.bad(), 0u) << a.describe_bad() << b.describe_bad();
    server_test::stop_cleanly(server);

    {
        const base::json::Value report = server_test::read_report(dir / "first.json");
        const base::json::Value& fluid = section(report, "fluid");
        EXPECT_EQ(fluid.find("mass_error")->as_i64(), 0);
        EXPECT_EQ(section(fluid, "reach").find("error")->as_i64(), 0);
        const base::json::Value& seas = section(fluid, "sea");
        const base::json::Value& revert = section(fluid, "revert");
        EXPECT_GE(u64(seas, "materialised"), 1u);
        EXPECT_GT(u64(seas, "clamp_in"), 0u);
        EXPECT_GT(u64(revert, "reverted"), 0u);
        // What ran into the hole was displaced by the block put back; the sea took the rest back.
        EXPECT_EQ(u64(fluid, "total_mass"), 0u);
        EXPECT_EQ(u64(seas, "reverted_mass") + u64(fluid, "displaced"),
                  u64(seas, "materialised_mass") + u64(seas, "clamp_in") - u64(seas, "clamp_out"));
        EXPECT_EQ(u64(seas, "sea_base"), 0u);
        EXPECT_GT(u64(fluid, "displaced"), 0u);
    }

    // After a restart the world holds no stray water and the accounts still add up.
    server.emplace(start(world, dir / "second.json"));
    const auto again = server_test::listen_address(*server);
    ASSERT_TRUE(again) << server->err();
    FluidClient c{"Cid"};
    ASSERT_TRUE(c.connect(*again, 3));
    ASSERT_TRUE(server_test::run_fluid_clients(*server, {&c}, [&] { return c.holds(sea_chunk); }, LIMIT))
        << server->err();
    // A stray frame would follow the chunk within a few fluid windows; 320 server ticks hold many.
    const std::size_t clocks = c.clock_count();
    ASSERT_TRUE(server_test::run_fluid_clients(*server, {&c}, [&] { return c.clock_count() >= clocks + 2; }, LIMIT))
        << "two clock broadcasts after the sea chunk came\n" << server->err();
    EXPECT_EQ(c.fulls_of(sea_chunk), 0u);
    server_test::stop_cleanly(server);
    const base::json::Value report = server_test::read_report(dir / "second.json");
    const base::json::Value& fluid = section(report, "fluid");
    EXPECT_EQ(fluid.find("mass_error")->as_i64(), 0);
    EXPECT_EQ(section(fluid, "reach").find("error")->as_i64(), 0);
    EXPECT_EQ(u64(fluid, "total_mass"), 0u);
}

}  // namespace

}  // namespace server_sea_process_test
