// Block edits through the real program: a placed block reaches the other client at once, the
// placer hears its acknowledgement, and refused edits are logged with their reason while the
// placer gets the cell's true block back.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "server/tests/edit_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/blocks.hpp"

namespace server_edits_process_test {

namespace {

using namespace std::chrono_literals;
namespace blocks = voxel_core::blocks;
namespace edit = game::protocol::edit;
using server_test::EditClient;
using server_test::ServerProcess;
using voxel_core::BlockPos;

constexpr auto LIMIT = test_waits::LIMIT;

// The refusal lines are at debug level.
ServerProcess start_flat_server(const std::filesystem::path& world) {
    ::setenv("TZN_LOG", "info,server::edits=debug", 1);
    ServerProcess p({"--world", world.string(), "--bind", "127.0.0.1:0", "--worldgen", "flat", "--status", "off",
                     "--stop-on-eof"});
    ::unsetenv("TZN_LOG");
    return p;
}

// The line that refused edit `seq`, or empty.
std::string refusal_line(const std::string& err, std::uint32_t seq) {
    const std::string mark = "EditRequest { seq: " + std::to_string(seq) + ", ";
    const std::size_t at = err.find(mark);
    if (at == std::string::npos) return {};
    return err.substr(at, err.find('\n', at) - at);
}

bool refused_with(const std::string& err, std::uint32_t seq, const std::string& reason) {
    const std::string line = refusal_line(err, seq);
    return line.ends_with(" rejected: " + reason);
}

class EditsProcess : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace(start_flat_server(server_test::fresh_dir("edits-process")));
        const auto addr = server_test::listen_address(*server_);
        ASSERT_TRUE(addr) << server_->err();
        ASSERT_TRUE(a.connect(*addr, 1));
        ASSERT_TRUE(b.connect(*addr, 2));
        ASSERT_TRUE(until([&] { return server_test::holds_spawn_area(a) && server_test::holds_spawn_area(b); }))
            << server_->err();
        feet = a.feet();
    }

    void TearDown() override { server_test::stop_cleanly(server_); }

    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = LIMIT) {
        return server_test::run_clients(*server_, {&a, &b}, done, limit);
    }
    const std::string& log() const { return server_->err(); }

    std::optional<ServerProcess> server_;
    EditClient a{"Ann"};
    EditClient b{"Bea"};
    BlockPos feet;
};

// Both players stand in the spawn cell of the flat world; the cell beside it is empty and the
// ground under it is solid.
TEST_F(EditsProcess, PlacedBlockReachesTheOtherClientAndRefusalsComeBackWithTheTrueBlock) {
    const BlockPos beside{feet.x + 1, feet.y, feet.z};
    a.edit(1, beside, edit::Set{blocks::BRICKS});
    ASSERT_TRUE(until([&] { return !b.changes_of(beside).empty(); })) << log();
    EXPECT_EQ(b.changes_of(beside), std::vector<std::uint16_t>{blocks::BRICKS});
    ASSERT_TRUE(until([&] { return a.edit_ack() >= 1u && !a.changes_of(beside).empty(); })) << log();
    EXPECT_EQ(a.changes_of(beside), std::vector<std::uint16_t>{blocks::BRICKS});
    EXPECT_TRUE(refusal_line(log(), 1).empty()) << log();

    struct Refusal {
        BlockPos cell;
        std::string reason;
        bool resent;  // the client cannot hold a cell out of range or in a chunk it lacks
    };
    const std::vector<Refusal> refusals{
        {{feet.x, 192, feet.z}, "Range", false},
        {{feet.x + 3000, feet.y, feet.z}, "NotLoaded", false},
        {beside, "Occupied", true},
    };
    const std::size_t mark = a.message_count();
    for (std::uint32_t i = 0; i < refusals.size(); ++i) a.edit(2 + i, refusals[i].cell, edit::Set{blocks::BRICKS});
    // An object placement is decided by the object service, which answers with its own result;
    // the player cannot aim at the ground (no input turns it), so it is refused.
    a.edit(5, {feet.x, feet.y, feet.z - 2}, edit::Object{edit::Place{0, 0}});
    ASSERT_TRUE(until([&] { return a.edit_ack() >= 5u; })) << log();
    ASSERT_TRUE(until([&] { return a.object_result(5).has_value(); })) << log();
    // The log may reach the pipe after the answers reach the client.
    ASSERT_TRUE(until([&] { return !refusal_line(log(), 4).empty(); })) << log();
    EXPECT_EQ(a.object_result(5), false);
    for (std::uint32_t i = 0; i < refusals.size(); ++i) {
        const Refusal& r = refusals[i];
        EXPECT_TRUE(refused_with(log(), 2 + i, r.reason)) << r.reason << ": " << refusal_line(log(), 2 + i);
        const auto resent = a.changes_of(r.cell, mark);
        EXPECT_EQ(resent, r.resent ? std::vector<std::uint16_t>{blocks::BRICKS} : std::vector<std::uint16_t>{})
            << r.reason;
    }
    EXPECT_EQ(b.changes_of(beside).size(), 1u) << "a refusal is resent to its sender alone";

    // With the credit full again (20 a tick refills the four charges well within half a
    // second), a burst of placements beyond it: twenty are carried out, the rest come back empty.
    std::vector<BlockPos> burst;
    for (std::int32_t dz = -2; dz <= 2; ++dz)
        for (std::int32_t dx = -2; dx <= 2; ++dx)
            if (!(dz == 0 && (dx == 0 || dx == 1))) burst.push_back({feet.x + dx, feet.y, feet.z + dz});
    ASSERT_GT(burst.size(), 20u);
    ASSERT_TRUE(until([&] {
        for (const BlockPos& p : burst)
            if (!a.holds(voxel_core::chunk_pos_of(p)) || !a.holds(voxel_core::chunk_pos_of({p.x, p.y - 1, p.z})))
                return false;
        return true;
    }));
    // The credit refills with the server's ticks: wait for 320 of them (two clock broadcasts).
    const std::size_t clocks = a.clock_count();
    ASSERT_TRUE(until([&] { return a.clock_count() >= clocks + 2; }))
        << "two clock broadcasts before the burst\n" << log();
    const std::uint32_t first = 6;
    const std::uint32_t last = first + static_cast<std::uint32_t>(burst.size()) - 1;
    for (std::uint32_t i = 0; i < burst.size(); ++i) a.edit(first + i, burst[i], edit::Set{blocks::PLANKS});
    ASSERT_TRUE(until([&] { return a.edit_ack() >= last && !a.changes_of(burst.back()).empty(); }))
        << log();
    ASSERT_TRUE(until([&] { return !refusal_line(log(), last).empty(); })) << log();
    for (std::uint32_t i = 0; i < burst.size(); ++i) {
        const bool accepted = i < 20;
        EXPECT_EQ(refused_with(log(), first + i, "Rate"), !accepted) << i << ": " << refusal_line(log(), first + i);
        EXPECT_EQ(a.changes_of(burst[i]), std::vector<std::uint16_t>{accepted ? blocks::PLANKS : blocks::AIR}) << i;
    }
}

}  // namespace

}  // namespace server_edits_process_test
