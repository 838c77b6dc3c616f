// Far fires: one cycle of the scan groups touching burning columns into areas with their centre,
// size and count, a client gets the areas within 1500 m outside the chunks it holds, most
// important first, and one that had fires is sent the empty list once they are gone.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "game/protocol/messages.hpp"
#include "server/far_fires/far_fires.hpp"
#include "server/fire/fire.hpp"
#include "server/players/client_session.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_far_fires_test {

namespace {

namespace ff = server::far_fires;
using game::protocol::far_fires::FarFire;
using voxel_core::BlockPos;

// Each test gets its own server. The harness sits in an optional because it is only started in
// SetUp, where a failed start can stop the test with its message.
class FarFires : public ::testing::Test {
protected:
    void SetUp() override {
        auto h = server::testing::ServerHarness::start();
        ASSERT_TRUE(h.has_value()) << h.error().message;
        harness.emplace(std::move(*h));
    }
    // Gives the result as compact JSON, or the error code, a space and the message. Params that
    // fail to parse are passed on as a default Value. Callers search the text for "-32" to spot an
    // error code.
    std::string call(std::string_view method, std::string_view params) {
        auto p = base::json::parse(params);
        auto r = game::devbridge::dispatch_bridge_method(harness->world(), method, p ? *p : base::json::Value());
        return r ? game::devbridge::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
    }
    std::optional<server::testing::ServerHarness> harness;
};

// Drives the scan by hand with its own FarFireScan and burning list, so each step of the cycle is
// under the test's control; only the blocks come from the server's world.
TEST_F(FarFires, ACycleGroupsTouchingColumnsAndClientsGetTheNearestOutsideTheirChunks) {
    // Two columns side by side (x 30..33 crosses a column edge) and one far away.
    ASSERT_EQ(call("game.fill", R"({"min":[30,150,2],"max":[33,151,2],"block":"fire"})").find("-32"), std::string::npos);
    ASSERT_EQ(call("game.fill", R"({"min":[600,150,0],"max":[600,150,0],"block":"fire"})").find("-32"), std::string::npos);
    harness->step(2);
    std::vector<BlockPos> burning;
    // 4 cells along x times 2 along y make the 8 cells expected of the near area.
    for (int x = 30; x <= 33; ++x)
        for (int y = 150; y <= 151; ++y) burning.push_back({x, y, 2});
    burning.push_back({600, 150, 0});
    burning.push_back({601, 150, 0});  // no longer burning: skipped
    ff::FarFireScan scan;
    const auto& world = harness->world();
    // Step 0 hands over the burning list and takes no cells yet; the later calls pass an empty
    // list and work through this one.
    EXPECT_EQ(ff::scan_far_fires(scan, 0, burning, world), 0u);
    EXPECT_EQ(scan.step, 1u);
    std::size_t taken = 0;
    for (std::uint32_t k = 1; k < 64; ++k) taken += ff::scan_far_fires(scan, k, {}, world);
    // The skipped cell still counts as taken: 8 + 1 + 1 = 10, though the areas hold only 9 cells.
    EXPECT_EQ(taken, burning.size());
    (void)ff::scan_far_fires(scan, 0, {}, world);
    // The areas are read after the second step 0 call, the one that opens the next cycle.
    ASSERT_EQ(scan.far_fires.size(), 2u);
    const FarFire& near = scan.far_fires[0];
    EXPECT_EQ(near.cells, 8u);
    EXPECT_EQ(near.pos, (BlockPos{31, 150, 2}));  // floor of the means 31.5, 150.5, 2
    // Four cells along x give 2, two along y give 1, and the single layer in z still gives 1, not
    // 0.
    EXPECT_EQ((std::vector<int>{near.half_x, near.half_y, near.half_z}), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(near.tag, ff::far_fire_id(0, 0));
    EXPECT_EQ(scan.far_fires[1].cells, 1u);
    EXPECT_EQ(scan.far_fires[1].pos, (BlockPos{600, 150, 0}));

    const std::set<voxel_core::ChunkPos> none;
    // The result holds indexes into far_fires, not copies of the areas.
    EXPECT_EQ(ff::select_far_fires(scan.far_fires, none, 0.0f, 0.0f), (std::vector<std::size_t>{0, 1}));
    // Far from both, the bigger area counts as nearer.
    EXPECT_EQ(ff::select_far_fires(scan.far_fires, none, 300.0f, 900.0f), (std::vector<std::size_t>{0, 1}));
    // The chunk of the near area's centre, (31, 150, 2). Holding it drops the whole area, although
    // its cells reach x 33 in the next chunk.
    const std::set<voxel_core::ChunkPos> holding{{0, 4, 0}};
    EXPECT_EQ(ff::select_far_fires(scan.far_fires, holding, 0.0f, 0.0f), (std::vector<std::size_t>{1}));
    // From x 1900 the near area is about 1869 m away and the far one 1300 m, so only the second is
    // within 1500 m.
    EXPECT_EQ(ff::select_far_fires(scan.far_fires, none, 1900.0f, 0.0f), (std::vector<std::size_t>{1}));
    EXPECT_TRUE(ff::select_far_fires(scan.far_fires, none, 0.0f, 1600.0f).empty());
}

// Runs the whole path through server steps: ignite, scan, send to a client, then put the fire out.
TEST_F(FarFires, AFarClientIsToldOfTheFireAndOfItsEnd) {
    harness->record<game::protocol::far_fires::FarFires>();
    const engine::Entity client = harness->connect_client();
    harness->step(2);
    const engine::Entity player = harness->world().get<server::players::ClientSession>(client)->player;
    // About 600 m from the fire: inside the 1500 m range, yet far from the chunk that burns.
    harness->world().get_mut<game::protocol::PlayerState>(player)->pos = {600.5f, 150.0f, 0.5f};
    ASSERT_EQ(call("game.pin", R"({"min":[0,150,0],"max":[1,151,1]})").find("-32"), std::string::npos);
    ASSERT_EQ(call("game.set_block", R"({"pos":[0,150,0],"block":"planks"})").find("-32"), std::string::npos);
    // The reply only says the ignition is queued, so the fire has to be awaited over later steps.
    ASSERT_EQ(call("fire.ignite", R"({"pos":[0,151,0]})"), R"({"queued":true})");
    const auto fires_sent = [&] {
        for (const auto& m : harness->sent<game::protocol::far_fires::FarFires>())
            if (!m.message.fires.empty()) return true;
        return false;
    };
    // Three cycles of 64 steps are 192, so 200 leaves a little room; the loop ends at the first
    // list with a fire in it.
    for (int i = 0; i < 200 && !fires_sent(); ++i) harness->step();
    ASSERT_TRUE(fires_sent()) << "within three cycles";
    // This component on the client marks that it was sent fires, and so is still owed an empty
    // list.
    EXPECT_NE(harness->world().get<ff::FarFireSent>(client), nullptr);
    const auto& last = harness->sent<game::protocol::far_fires::FarFires>().back().message;
    ASSERT_EQ(last.fires.size(), 1u);
    EXPECT_EQ(last.fires[0].pos, (BlockPos{0, 151, 0}));
    // Out goes the fire: the next lists are empty, sent once.
    ASSERT_EQ(call("game.set_block", R"({"pos":[0,151,0],"block":"air"})").find("-32"), std::string::npos);
    // The fire state is kept apart from the blocks, so both must go before the scan finds nothing
    // burning.
    harness->resource<server::fire::Fire>().stages.clear();
    harness->clear_sent<game::protocol::far_fires::FarFires>();
    // Four cycles, since one already under way may still report the old fire. That is why only the
    // empty lists are counted below.
    harness->step(64 * 4);
    const auto& after = harness->sent<game::protocol::far_fires::FarFires>();
    ASSERT_FALSE(after.empty());
    std::size_t empty = 0;
    for (const auto& m : after) empty += m.message.fires.empty() ? 1 : 0;
    // Exactly one, however many cycles without fire follow, because the marker is gone once the
    // empty list is out.
    EXPECT_EQ(empty, 1u);
    EXPECT_EQ(harness->world().get<ff::FarFireSent>(client), nullptr);
}

}  // namespace

}  // namespace server_far_fires_test
