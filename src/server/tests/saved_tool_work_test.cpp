// Work the fire and the impacts keep against cells outlives a restart with its chunk: a burning
// cell keeps its stage, and a cell an impact left waiting still breaks after the world is read
// again; a fire lit while the simulation stands is still due after a restart; a collapse still
// falling when the server stops comes down as rubble.
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json/reader.hpp"
#include "game/devbridge/params.hpp"
#include "game/devbridge/registry.hpp"
#include "server/fire/fire.hpp"
#include "server/debris/admit.hpp"
#include "server/debris/debris.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/destruction/breaks.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/impact/impacts.hpp"
#include "server/tests/saving_fixture.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/schedule_plugin.hpp"
#include "sim/physics_world.hpp"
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

// A chunk whose every cell waits for a break, and where an impact waits as well, holds more waiting
// changes than a chunk's record can carry: the save keeps what the record carries, and the world
// opens again, where a record past the reader's count refused it.
TEST(SavedToolWork, AChunkWithMoreWaitingChangesThanItsRecordCarriesStillOpens) {
    const auto folder = saving_test::scratch("full-chunk-work-" + std::to_string(::getpid()));
    const voxel_core::ChunkPos chunk{0, 4, 0};
    const BlockPos struck = voxel_core::block_pos_of(chunk, {5, 5, 5});
    {
        auto h = saving_test::start_on(folder, false);
        ASSERT_EQ(call(h, "sim.pause", "{}").find("-32"), std::string::npos);
        h.step();
        auto& queue = h.resource<server::destruction::BreakQueue>();
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
            const BlockPos p = voxel_core::block_pos_of(chunk, voxel_core::local_pos_of_cell(cell));
            ASSERT_TRUE(queue.break_block(p, blocks::AIR, server::destruction::EDIT_BLAST, queue.clock + 100, 0));
        }
        auto& impacts = h.resource<server::impact::Impacts>();
        impacts.waiting.push_back({struck, blocks::STONE});
        impacts.waiting_cells.insert(struck);
        EXPECT_FALSE(saving_test::shut_down(h).is_error());
    }
    std::optional<saving_test::ServerHarness> again;
    ASSERT_NO_THROW(again.emplace(saving_test::start_on(folder, false)));
    const auto& pending = again->resource<server::destruction::BreakQueue>().pending;
    EXPECT_EQ(pending.size(), voxel_core::CHUNK_CELLS) << "one waiting change a cell comes back";
    EXPECT_TRUE(pending.contains(struck));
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

// A slab cut from its post falls into a pool as a debris body; the server stops while the body
// is still in the air, or once it is under the water; or a bar cut from a post of its own falls
// beside it, and the stop comes with both bodies in the world. Their blocks left the world for the bodies, so after the restart they are all back
// as rubble: none left hanging, none holding water.
TEST(SavedToolWork, ACollapseStillFallingAtTheStopComesDownAsRubbleAfterTheRestart) {
    struct Case {
        const char* name;
        float stop_below;  // the stop comes once every body's centre is below this height
        std::size_t slabs;  // 2: the bar too
    };
    // Down to the lowest layer: a body is held until the chunks under it are in.
    constexpr std::string_view AREA = R"({"min":[0,-64,0],"max":[8,156,8]})";
    const auto in_area = [](const auto& each) {
        for (std::int32_t x = 0; x <= 8; ++x)
            for (std::int32_t y = 139; y <= 156; ++y)
                for (std::int32_t z = 0; z <= 8; ++z) each(BlockPos{x, y, z});
    };
    const auto count = [&](saving_test::ServerHarness& h, voxel_core::BlockId b) {
        std::size_t n = 0;
        in_area([&](BlockPos p) { n += saving_test::chunks(h).block_at(p) == b; });
        return n;
    };
    for (const Case c :
         {Case{"in the air", 153.0f, 1}, Case{"under the water", 142.5f, 1}, Case{"two in the air", 156.0f, 2}}) {
        SCOPED_TRACE(c.name);
        const auto folder = saving_test::scratch("falling-slab-" + std::to_string(::getpid()));
        std::size_t body_cells = 0;
        {
            auto h = saving_test::start_on(folder, false);
            ASSERT_EQ(call(h, "game.pin", AREA).find("-32"), std::string::npos);
            // A walled pool two cells deep; over it a 3 x 3 slab on an arm from a planks post on the wall.
            for (const char* fill : {R"({"min":[0,140,0],"max":[8,144,8],"block":"stone"})",
                                     R"({"min":[1,141,1],"max":[7,144,7],"block":"air"})",
                                     R"({"min":[3,155,3],"max":[5,155,5],"block":"stone"})",
                                     R"({"min":[6,155,4],"max":[7,155,4],"block":"stone"})",
                                     R"({"min":[8,145,4],"max":[8,155,4],"block":"planks"})"})
                ASSERT_EQ(call(h, "game.fill", fill).find("-32"), std::string::npos) << fill;
            // A bar of three beside the slab, on a post of its own.
            if (c.slabs == 2) {
                for (const char* fill : {R"({"min":[5,155,7],"max":[7,155,7],"block":"stone"})",
                                         R"({"min":[8,145,7],"max":[8,155,7],"block":"planks"})"})
                    ASSERT_EQ(call(h, "game.fill", fill).find("-32"), std::string::npos) << fill;
            }
            h.step(4);
            ASSERT_EQ(call(h, "game.fill", R"({"min":[1,141,1],"max":[7,142,7],"block":"water"})").find("-32"),
                      std::string::npos);
            h.step(4);
            ASSERT_EQ(count(h, blocks::STONE), 11u + 3 * (c.slabs - 1) + 9 * 9 + 4 * 32);
            // Each cut where its arm meets its post.
            const char* const cuts[] = {R"({"min":[8,155,4],"max":[8,155,4],"cause":"blast"})",
                                        R"({"min":[8,155,7],"max":[8,155,7],"cause":"blast"})"};
            for (std::size_t k = 0; k < c.slabs; ++k) {
                ASSERT_EQ(call(h, "game.break", cuts[k]).find("-32"), std::string::npos) << cuts[k];
            }
            // The highest body's height; a plain float, as g++ 12 at -O3 misreads an optional here.
            float height = -std::numeric_limits<float>::infinity();
            std::size_t bodies = 0;
            for (int i = 0; i < 600 && !(bodies >= c.slabs && height < c.stop_below); ++i) {
                h.step();
                body_cells = 0;
                bodies = 0;
                height = -std::numeric_limits<float>::infinity();
                h.world().each<server::debris::Debris>([&](engine::Entity, const server::debris::Debris& d) {
                    body_cells += d.cells.size();
                    if (const auto pose = h.resource<sim::PhysicsWorld>().frame_pose(d.body)) {
                        ++bodies;
                        height = std::max(height, pose->position.y);
                    }
                });
            }
            ASSERT_TRUE(bodies >= c.slabs && height < c.stop_below) << "the slabs fall as bodies";
            EXPECT_EQ(body_cells, 11u + 3 * (c.slabs - 1));
            EXPECT_EQ(count(h, blocks::STONE), 9u * 9 + 4 * 32) << "the slab's cells are in the body";
            EXPECT_FALSE(saving_test::shut_down(h).is_error());
        }
        auto h = saving_test::start_on(folder, false);
        h.step();  // the water read back goes into the cells
        const auto& chunks = saving_test::chunks(h);
        const auto* fluid = h.world().get_resource<server::fluids::FluidSim>();
        // As read back, and once the rubble has settled: no water inside it; then on the ground.
        const auto look = [&](bool settled) {
            EXPECT_EQ(count(h, blocks::RUBBLE), body_cells) << "every cell of the falling slab is back";
            in_area([&](BlockPos p) {
                if (chunks.block_at(p) != blocks::RUBBLE) return;
                EXPECT_EQ(server::fluids::fluid_mass_in(fluid, chunks, p), 0u)
                    << "no water in the rubble at " << p.x << " " << p.y << " " << p.z;
                if (settled) {
                    EXPECT_TRUE(voxel_core::block_is_solid(chunks.block_at({p.x, p.y - 1, p.z}).value_or(0)))
                        << "rubble at " << p.x << " " << p.y << " " << p.z << " rests on something";
                }
            });
        };
        look(false);
        ASSERT_EQ(call(h, "game.pin", AREA).find("-32"), std::string::npos);
        h.step(600);
        look(true);
    }
}

// A stone beside a post, over air, is swapped for sand while the simulation stands: the sand
// hangs there, the post holds it, as the cell's search finds the cell filled again. That search
// is still to run at the stop, or (under a block too large for one tick's search, held from
// above) still running; after the restart the sand must hang as in the world that went on, not
// fall for being a loose block read back.
TEST(SavedToolWork, SandHeldBesideAPostStillHangsAfterARestart) {
    struct Case {
        const char* name;
        std::string_view area;
        std::vector<const char*> fills;  // the last one the stone the sand takes the place of
        BlockPos sand;
        BlockPos floor;  // where the sand would land if it fell
        bool running;  // the cut's search is under way when the simulation stops
    };
    const Case cases[] = {
        {"its search waits", R"({"min":[0,-64,0],"max":[8,156,8]})",
         {R"({"min":[3,140,3],"max":[5,140,5],"block":"stone"})", R"({"min":[4,141,4],"max":[4,150,4],"block":"stone"})",
          R"({"min":[5,150,4],"max":[5,150,4],"block":"stone"})"},
         {5, 150, 4},
         {5, 141, 4},
         false},
        // 32 x 40 x 32 stones whose only way to the ground leaves from their top; the sand under them.
        {"its search runs", R"({"min":[-32,32,-32],"max":[63,191,63]})",
         {R"({"min":[1,145,1],"max":[32,164,32],"block":"stone"})", R"({"min":[1,165,1],"max":[32,184,32],"block":"stone"})",
          R"({"min":[32,185,32],"max":[32,187,32],"block":"stone"})", R"({"min":[33,187,32],"max":[40,187,32],"block":"stone"})",
          R"({"min":[40,40,32],"max":[40,186,32],"block":"stone"})", R"({"min":[1,144,1],"max":[1,144,1],"block":"stone"})"},
         {1, 144, 1},
         {1, 65, 1},
         true},
    };
    for (const Case& c : cases) {
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (restart ? ", stopped and read back" : ", went on"));
            const auto folder = saving_test::scratch("held-sand-" + std::to_string(::getpid()));
            std::optional<saving_test::ServerHarness> h;
            h.emplace(saving_test::start_on(folder, false));
            ASSERT_EQ(call(*h, "game.pin", c.area).find("-32"), std::string::npos);
            for (const char* fill : c.fills) ASSERT_EQ(call(*h, "game.fill", fill).find("-32"), std::string::npos) << fill;
            h->step(4);
            if (!c.running) {
                ASSERT_EQ(call(*h, "sim.pause", "{}").find("-32"), std::string::npos);
            }
            for (const char* block : {"air", "sand"}) {
                const std::string fill = fmt::format(R"({{"min":[{0},{1},{2}],"max":[{0},{1},{2}],"block":"{3}"}})",
                                                     c.sand.x, c.sand.y, c.sand.z, block);
                ASSERT_EQ(call(*h, "game.fill", fill).find("-32"), std::string::npos) << fill;
                h->step();
                if (c.running && std::string_view(block) == "air") {
                    ASSERT_FALSE(h->resource<server::destruction::StructuralState>().jobs.searches.empty())
                        << "its search runs";
                    ASSERT_EQ(call(*h, "sim.pause", "{}").find("-32"), std::string::npos);
                }
            }
            if (!c.running) {
                ASSERT_FALSE(h->resource<server::world::ChunkChanges>().support_cells.cells.empty()) << "its search waits";
            }
            ASSERT_EQ(saving_test::chunks(*h).block_at(c.sand), blocks::SAND);
            if (restart) {
                EXPECT_FALSE(saving_test::shut_down(*h).is_error());
                h.reset();
                h.emplace(saving_test::start_on(folder, false));
                ASSERT_EQ(call(*h, "game.pin", c.area).find("-32"), std::string::npos);
            } else {
                ASSERT_EQ(call(*h, "sim.resume", "{}").find("-32"), std::string::npos);
            }
            h->step(300);
            EXPECT_EQ(saving_test::chunks(*h).block_at(c.sand), blocks::SAND) << "the sand hangs where it was set";
            EXPECT_EQ(saving_test::chunks(*h).block_at(c.floor), blocks::AIR) << "nothing fell";
        }
    }
}

}  // namespace

}  // namespace server_saved_tool_work_test
