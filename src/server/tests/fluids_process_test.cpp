// Water through the real program on the flat world: a spring at the bottom of a dug pit fills it
// and both clients decode the same levels; a pour fills a one-block hole; breaking the wall
// spills the water into the next pit; after a restart the levels come back as full frames, and
// both runs' metrics book every unit.
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "server/tests/edit_client.hpp"
#include "server/tests/fluid_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/frames.hpp"

namespace server_fluids_process_test {

namespace {

using namespace std::chrono_literals;
namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
namespace vf = voxel_core::fluid;
namespace wm = game::protocol::world_msg;
using server_test::EditClient;
using server_test::FluidClient;
using server_test::ServerProcess;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

constexpr auto LIMIT = 90s;

ServerProcess start(const std::filesystem::path& world, const std::filesystem::path& metrics) {
    return ServerProcess({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status", "off",
                          "--stop-on-eof", "--metrics-out", metrics.string()});
}

// The pit cells (one deep), the wall between the pits, and the hole, relative to the spawn cell.
struct Layout {
    BlockPos f;
    std::int32_t g = 0;  // the ground's top
    std::vector<BlockPos> pit(std::int32_t x0) const {
        std::vector<BlockPos> out;
        for (std::int32_t x = x0; x <= x0 + 1; ++x)
            for (std::int32_t z = f.z; z <= f.z + 1; ++z)
                out.push_back({x, g, z});
        return out;
    }
    std::vector<BlockPos> a() const { return pit(f.x + 1); }
    std::vector<BlockPos> b() const { return pit(f.x + 4); }
    std::vector<BlockPos> wall() const {
        std::vector<BlockPos> out;
        for (std::int32_t z = f.z; z <= f.z + 1; ++z) out.push_back({f.x + 3, g, z});
        return out;
    }
    // A spring fills the cells beside it to one full cell: the pits are one cell deep.
    BlockPos spring() const { return {f.x + 1, g - 1, f.z}; }
    BlockPos hole() const { return {f.x - 2, g, f.z}; }
    // Every cell whose level the test compares: the pits, the wall, the hole and the air above.
    std::vector<BlockPos> watched() const {
        std::vector<BlockPos> out;
        for (std::int32_t x = f.x - 3; x <= f.x + 6; ++x)
            for (std::int32_t z = f.z - 1; z <= f.z + 2; ++z)
                for (std::int32_t y = g - 2; y <= g + 1; ++y) out.push_back({x, y, z});
        return out;
    }
};

bool all_at(const FluidClient& c, const std::vector<BlockPos>& cells, std::uint8_t level) {
    return std::all_of(cells.begin(), cells.end(), [&](BlockPos p) { return c.level(p) == level; });
}

std::vector<std::uint8_t> levels_of(const FluidClient& c, const std::vector<BlockPos>& cells) {
    std::vector<std::uint8_t> out;
    for (const BlockPos p : cells) out.push_back(c.level(p));
    return out;
}

void expect_booked(const std::filesystem::path& metrics, std::uint64_t poured_at_least) {
    const base::json::Value report = server_test::read_report(metrics);
    const base::json::Value* fluid = report.find("fluid");
    ASSERT_NE(fluid, nullptr);
    const auto u = [&](const char* k) {
        const base::json::Value* v = fluid->find(k);
        return v == nullptr ? std::optional<std::uint64_t>() : v->as_u64();
    };
    ASSERT_TRUE(u("total_mass") && u("sourced") && u("poured") && u("drained") && u("displaced"));
    EXPECT_EQ(fluid->find("mass_error")->as_i64(), 0);
    EXPECT_EQ(*u("total_mass"), *u("sourced") + *u("poured") - *u("drained") - *u("displaced"));
    EXPECT_EQ(*u("displaced"), 0u);
    EXPECT_GE(*u("poured"), poured_at_least);
    EXPECT_GT(*u("sourced"), 0u);
    EXPECT_EQ(u("springs"), std::optional<std::uint64_t>(1));
}

TEST(FluidsProcess, SpringFillsAPitBothClientsSeeItTheWallSpillsItAndARestartKeepsIt) {
    const auto dir = server_test::fresh_dir("fluids-process");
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
    Layout l;
    l.f = a.feet();
    l.g = l.f.y - 1;
    // An edit in a chunk its client does not hold yet is refused, and the spring and the hole lie
    // beyond the spawn area: both clients first hold every chunk the test edits or reads.
    std::set<ChunkPos> chunks;
    for (const BlockPos p : l.watched()) chunks.insert(voxel_core::chunk_pos_of(p));
    ASSERT_TRUE(until([&] {
        return std::all_of(chunks.begin(), chunks.end(), [&](ChunkPos k) { return a.holds(k) && b.holds(k); });
    })) << server->err();

    std::uint32_t seq = 0;
    for (const BlockPos p : l.a()) a.edit(++seq, p, edit::Set{blocks::AIR});
    for (const BlockPos p : l.b()) a.edit(++seq, p, edit::Set{blocks::AIR});
    a.edit(++seq, l.spring(), edit::Set{blocks::AIR});
    ASSERT_TRUE(until([&] { return a.edit_ack() == seq; })) << server->err();
    a.edit(++seq, l.spring(), edit::Set{blocks::SPRING});
    a.edit(++seq, l.hole(), edit::Set{blocks::AIR});
    ASSERT_TRUE(until([&] { return a.edit_ack() == seq; })) << server->err();
    // Carried out, not refused: a refused edit leaves the pit without its spring.
    ASSERT_EQ(a.changes_of(l.spring()), (std::vector<std::uint16_t>{blocks::AIR, blocks::SPRING}));
    ASSERT_EQ(a.changes_of(l.hole()), std::vector<std::uint16_t>{blocks::AIR});
    b.edit(1, l.hole(), edit::Pour{});

    // The water rises until the pit is full; the pour fills its hole; pit B stays dry.
    ASSERT_TRUE(until([&] { return all_at(a, l.a(), 15) && all_at(b, l.a(), 15) && a.level(l.hole()) == 15; }))
        << server->err();
    EXPECT_TRUE(all_at(a, l.b(), 0));
    EXPECT_EQ(levels_of(a, l.watched()), levels_of(b, l.watched()));

    // Breaking the wall spills the water into pit B, which the spring fills too.
    for (const BlockPos p : l.wall()) a.edit(++seq, p, edit::Set{blocks::AIR});
    ASSERT_TRUE(until([&] { return all_at(a, l.b(), 15) && all_at(b, l.b(), 15) && all_at(a, l.wall(), 15); }))
        << server->err();
    // Settled: both clients decode the same levels.
    ASSERT_TRUE(until([&] { return levels_of(a, l.watched()) == levels_of(b, l.watched()); })) << server->err();
    (void)server_test::run_clients(*server, {&a, &b}, [&] {
        a.absorb();
        b.absorb();
        return false;
    }, 3s);
    const std::vector<std::uint8_t> before = levels_of(a, l.watched());
    EXPECT_EQ(before, levels_of(b, l.watched()));
    EXPECT_GT(a.deltas(), 0u);
    EXPECT_EQ(a.bad() + b.bad(), 0u) << a.describe_bad() << b.describe_bad();
    server_test::stop_cleanly(server);
    expect_booked(dir / "first.json", vf::UNIT);

    // After a restart the levels come back as full frames after the chunk frames.
    server.emplace(start(world, dir / "second.json"));
    const auto again = server_test::listen_address(*server);
    ASSERT_TRUE(again) << server->err();
    // Its first window publishes the loaded water; a client that comes later gets it whole.
    (void)server_test::run_clients(*server, {}, [] { return false; }, 2s);
    FluidClient c{"Cid"};
    ASSERT_TRUE(c.connect(*again, 3));
    ASSERT_TRUE(server_test::run_clients(*server, {&c}, [&] {
        c.absorb();
        return levels_of(c, l.watched()) == before;
    }, LIMIT)) << server->err();
    EXPECT_GT(c.full_first(), 0u);
    EXPECT_EQ(c.bad(), 0u) << c.describe_bad();
    server_test::stop_cleanly(server);
    expect_booked(dir / "second.json", vf::UNIT);
}

}  // namespace

}  // namespace server_fluids_process_test
