// Work the fire and the impacts keep against cells outlives a restart with its chunk: a burning
// cell keeps its stage, and a cell an impact left waiting still breaks after the world is read
// again; a fire lit while the simulation stands is still due after a restart.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "server/fire/fire.hpp"
#include "server/debris/admit.hpp"
#include "server/destruction/breaks.hpp"
#include "server/impact/impacts.hpp"
#include "server/tests/saving_fixture.hpp"
#include "server/world/schedule_plugin.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/schedule/drr.hpp"

namespace server_saved_tool_work_test {

namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;

std::string call(saving_test::ServerHarness& h, std::string_view method, std::string_view params) {
    auto p = base::json::parse(params);
    auto r = game::devbridge::dispatch_bridge_method(h.world(), method, p ? *p : base::json::Value());
    return r ? game::devbridge::compact_json(*r) : std::to_string(r.error().code) + " " + r.error().message;
}

TEST(SavedToolWork, AFireStageAndAWaitingImpactOutliveARestart) {
    const auto folder = saving_test::scratch("tool-work-" + std::to_string(::getpid()));
    const BlockPos post{2, 150, 2}, flame{2, 151, 2}, struck{6, 150, 6};
    {
        auto h = saving_test::start_on(folder, false);
        ASSERT_EQ(call(h, "game.pin", R"({"min":[0,150,0],"max":[8,152,8]})").find("-32"), std::string::npos);
        ASSERT_EQ(call(h, "game.set_block", R"({"pos":[2,150,2],"block":"planks"})").find("-32"), std::string::npos);
        ASSERT_EQ(call(h, "game.set_block", R"({"pos":[6,150,6],"block":"planks"})").find("-32"), std::string::npos);
        ASSERT_EQ(call(h, "fire.ignite", R"({"pos":[2,151,2]})"), R"({"queued":true})");
        h.step(4);
        ASSERT_EQ(saving_test::chunks(h).block_at(flame), blocks::FIRE);
        // Nothing simulates from here, so the save sees the work as it is now.
        ASSERT_EQ(call(h, "sim.pause", "{}").find("-32"), std::string::npos);
        h.step();
        // The stage a few visits would have given it.
        h.resource<server::fire::Fire>().stages[flame] = 7;
        auto& impacts = h.resource<server::impact::Impacts>();
        impacts.waiting.push_back({struck, blocks::PLANKS});
        impacts.waiting_cells.insert(struck);
        EXPECT_FALSE(saving_test::shut_down(h).is_error());
    }
    auto h = saving_test::start_on(folder, false);
    ASSERT_EQ(call(h, "game.pin", R"({"min":[0,150,0],"max":[8,152,8]})").find("-32"), std::string::npos);
    h.step();
    EXPECT_EQ(saving_test::chunks(h).block_at(post), blocks::PLANKS);
    EXPECT_EQ(saving_test::chunks(h).block_at(flame), blocks::FIRE);
    const auto& fire = h.resource<server::fire::Fire>();
    ASSERT_TRUE(fire.stages.contains(flame));
    EXPECT_EQ(fire.stages.at(flame), 7);
    for (int i = 0; i < 8 && saving_test::chunks(h).block_at(struck) != blocks::AIR; ++i) h.step();
    EXPECT_EQ(saving_test::chunks(h).block_at(struck), blocks::AIR) << "the waiting impact breaks after the restart";
}

// The interest of a viewer: the chunk requested, then held once its load has come in.
void hold_chunk(saving_test::ServerHarness& h, voxel_core::ChunkPos p) {
    saving_test::chunks(h).request_chunk(p, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (saving_test::chunks(h).chunk_at(p) == nullptr && std::chrono::steady_clock::now() < deadline) h.step();
    ASSERT_NE(saving_test::chunks(h).chunk_at(p), nullptr);
}

// A chunk no block write touched may still hold waiting work; when its last viewer leaves and it
// unloads, the region writes that follow must keep that work (and the chunk's record) on disk.
TEST(SavedToolWork, WorkWaitingInAnUneditedChunkOutlivesItsUnloadingAndARestart) {
    struct Case {
        const char* name;
        bool autosave_before;  // an autosave wrote the chunk with its work before it unloaded
        bool comes_back;       // loaded again and unloaded again before the next autosave
    };
    const voxel_core::ChunkPos chunk{1, 0, 1};
    for (const Case c : {Case{"unloaded before any save", false, false}, Case{"saved, then unloaded", true, false},
                         Case{"saved, unloaded, loaded and unloaded again", true, true}}) {
        SCOPED_TRACE(c.name);
        const auto folder = saving_test::scratch("unloaded-work-" + std::to_string(::getpid()));
        BlockPos struck{};
        {
            auto h = saving_test::start_on(folder, false);
            ASSERT_EQ(call(h, "sim.pause", "{}").find("-32"), std::string::npos);
            h.step();
            hold_chunk(h, chunk);
            const auto& blocks_of = *saving_test::chunks(h).chunk_at(chunk)->chunk;
            std::uint32_t cell = 0;
            while (cell < voxel_core::CHUNK_CELLS && blocks_of.block_at(cell) == blocks::AIR) ++cell;
            ASSERT_LT(cell, voxel_core::CHUNK_CELLS) << "the generated chunk holds ground";
            struck = voxel_core::block_pos_of(chunk, voxel_core::local_pos_of_cell(cell));
            auto& impacts = h.resource<server::impact::Impacts>();
            impacts.waiting.push_back({struck, blocks_of.block_at(cell)});
            impacts.waiting_cells.insert(struck);
            ASSERT_FALSE(saving_test::chunks(h).chunk_at(chunk)->edited);
            if (c.autosave_before) saving_test::autosave(h);
            saving_test::chunks(h).release_chunk(chunk);
            if (c.comes_back) {
                hold_chunk(h, chunk);
                saving_test::autosave(h);
                saving_test::chunks(h).release_chunk(chunk);
            }
            ASSERT_EQ(saving_test::chunks(h).chunk_at(chunk), nullptr) << "no viewer holds it: it unloaded";
            EXPECT_FALSE(saving_test::shut_down(h).is_error());
        }
        auto h = saving_test::start_on(folder, false);
        const auto* back = saving_test::chunks(h).chunk_at(chunk);
        ASSERT_NE(back, nullptr) << "the chunk's record is in its region file";
        EXPECT_FALSE(back->edited) << "with the generated blocks";
        EXPECT_TRUE(h.resource<server::destruction::BreakQueue>().pending.contains(struck))
            << "the waiting impact is queued to break again";
    }
}

// A fire lit while the simulation stands waits for its next step to be scheduled. Saved then, at
// the stop or by an autosave before a server that never stopped, beside a fire already burning
// in its chunk, it must still be due after the restart, not a dead flame for good.
TEST(SavedToolWork, AFireLitWhileTheSimulationStandsIsDueAfterARestart) {
    const BlockPos burning{2, 151, 2}, standing{4, 151, 2};
    for (const bool autosaved : {false, true}) {
        SCOPED_TRACE(autosaved ? "autosaved, never stopped" : "saved at the stop");
        const auto folder = saving_test::scratch("standing-fire-" + std::to_string(::getpid()));
        {
            auto h = saving_test::start_on(folder, false);
            ASSERT_EQ(call(h, "game.pin", R"({"min":[0,150,0],"max":[8,152,8]})").find("-32"), std::string::npos);
            ASSERT_EQ(call(h, "game.fill", R"({"min":[2,150,2],"max":[4,150,2],"block":"planks"})").find("-32"),
                      std::string::npos);
            ASSERT_EQ(call(h, "fire.ignite", R"({"pos":[2,151,2]})"), R"({"queued":true})");
            h.step(4);
            ASSERT_EQ(call(h, "sim.pause", "{}").find("-32"), std::string::npos);
            ASSERT_EQ(call(h, "fire.ignite", R"({"pos":[4,151,2]})"), R"({"queued":true})");
            h.step(2);
            ASSERT_EQ(saving_test::chunks(h).block_at(standing), blocks::FIRE);
            if (autosaved) {
                saving_test::autosave(h);
            } else {
                EXPECT_FALSE(saving_test::shut_down(h).is_error());
            }
        }
        auto h = saving_test::start_on(folder, false);
        ASSERT_EQ(call(h, "game.pin", R"({"min":[0,150,0],"max":[8,152,8]})").find("-32"), std::string::npos);
        h.step(2);  // what the world's reading found reaches the schedule with the second step
        const auto& schedule = h.resource<server::world::Schedule>();
        for (const BlockPos& p : {burning, standing}) {
            EXPECT_EQ(saving_test::chunks(h).block_at(p), blocks::FIRE);
            EXPECT_TRUE(schedule.contains(voxel_core::chunk_pos_of(p),
                                          static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p))),
                                          voxel_core::schedule::DueItemKind::Fire))
                << "a fire item for " << p.x;
        }
    }
}

// The fire's and the debris admission's shares between groups of players are kept in level.json
// beside the chunks' work: the state the restart reads back is the state the shut-down left.
TEST(SavedToolWork, TheBudgetsOfEachRegionOutliveARestart) {
    const auto folder = saving_test::scratch("fire-budget-" + std::to_string(::getpid()));
    const std::vector<voxel_core::fluid::DrrRow> rows{{0, -40, 3}, {1, 300, 0}, {1, 300, 0}};
    {
        auto h = saving_test::start_on(folder, false);
        ASSERT_EQ(call(h, "game.pin", R"({"min":[0,150,0],"max":[8,152,8]})").find("-32"), std::string::npos);
        ASSERT_EQ(call(h, "game.set_block", R"({"pos":[2,150,2],"block":"planks"})").find("-32"), std::string::npos);
        ASSERT_EQ(call(h, "fire.ignite", R"({"pos":[2,151,2]})"), R"({"queued":true})");
        h.step(4);
        ASSERT_EQ(call(h, "sim.pause", "{}").find("-32"), std::string::npos);
        h.step();
        // Two groups of players, as the fire step and the admission last shared their work.
        ASSERT_TRUE(h.resource<server::fire::Fire>().drr.restore(rows, 512, voxel_core::fluid::DRR_AGE_MAX));
        ASSERT_TRUE(h.resource<server::debris::Admission>().drr.restore(rows, 1750, voxel_core::fluid::DRR_AGE_MAX));
        EXPECT_FALSE(saving_test::shut_down(h).is_error());
    }
    auto h = saving_test::start_on(folder, false);
    for (const auto* drr : {&h.resource<server::fire::Fire>().drr, &h.resource<server::debris::Admission>().drr}) {
        EXPECT_EQ(voxel_core::fluid::drr_collect_rows(*drr), rows);
        EXPECT_EQ(drr->deficit_of(0), -40);
        EXPECT_EQ(drr->age_of(0), 3u);
        EXPECT_EQ(drr->deficit_of(1), 300);
    }
}

}  // namespace

}  // namespace server_saved_tool_work_test
