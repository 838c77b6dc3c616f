// A quiet column of materialised lake water goes back to the generator: a cell 151 off its
// generated mass keeps it, 150 off lets it revert, and the lake gets the chunk's table and every
// unit its cells held back. Columns whose water touches revert together, never wider than two
// chunk columns.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "server/fluids/rivers/ghost_faces.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/bodies/revert.hpp"
#include "server/fluids/bodies/sea_revert.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/streaming/chunk_payloads.hpp"
#include "server/streaming/stream_client.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/lake_tables.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/fluid/frames.hpp"

namespace server_fluids_lake_revert_test {

namespace {

namespace fl = server::fluids;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// What the cell step leaves of chunks whose water came to rest.
void settle(fl::FluidSim& fluid) {
    for (auto& [k, chunk] : fluid.cells.chunks) chunk.activity.reset();
}

// The water-body pass after the lake's tables came: the chunks that waited for them and are
// materialised now wait no more.
void drop_waiting(fl::FluidSim& fluid, server::world::World& world) { fl::materialise_waiting_chunks(fluid, world); }

// The lake's tables built and chunk c of it opened into the fluid world, nothing waiting.
void open_lake_chunk(fl::FluidSim& fluid, server::world::World& world, ChunkPos c) {
    server_test::build_lake_tables(fluid, world);
    ASSERT_TRUE(fl::sea_room(fluid, world, c));
    drop_waiting(fluid, world);
}

TEST(LakeRevert, AQuietLakeColumnRevertsWithinTheCellToleranceAndTheLakeTakesItsWaterBack) {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidSim fluid;
    const ChunkPos c{4, 2, 2};
    ASSERT_NO_FATAL_FAILURE(open_lake_chunk(fluid, world, c));
    const fl::InSimRange everywhere = [](ChunkPos) { return true; };
    fl::ghost_face_pass(fluid.bodies, fluid.generated_chunks, server_test::river_cells(fluid), world, everywhere);
    const auto& entry = fluid.bodies.lakes.lakes.at({0, 0});
    ASSERT_FALSE(entry.chunk_tables.contains(c));
    const std::int64_t handed = static_cast<std::int64_t>(fluid.bodies.lake_in);
    const std::int64_t mass = entry.mass;

    // One cell 151 above its generated mass: the column is examined after 256 quiet ticks and kept.
    const BlockPos cell{140, 68, 70};
    const std::uint16_t generated = fluid.cells.mass_at(cell);
    ASSERT_EQ(generated, 4096 + 3 * 82);
    fluid.cells.set_mass_at(cell, static_cast<std::uint16_t>(generated + 151));
    fluid.mass.poured += 151;
    settle(fluid);
    fluid.tick = 255;
    fl::sea_revert(fluid, world, false, nullptr);
    EXPECT_EQ(fluid.bodies.checks, 0u);
    fluid.tick = 256;
    fl::sea_revert(fluid, world, false, nullptr);
    EXPECT_EQ(fluid.bodies.checks, 1u);
    EXPECT_EQ(fluid.bodies.revert_entries.at(fl::RevertKey::column(4, 2)).detail, fl::REASON_WATER_DIFFERS);
    ASSERT_TRUE(fluid.cells.chunks.contains(c));

    // 150 above: it reverts at its next examination; the lake is whole again with the 150.
    fluid.cells.set_mass_at(cell, static_cast<std::uint16_t>(generated + 150));
    fluid.mass.poured -= 1;
    settle(fluid);
    fluid.tick = 512;
    fl::sea_revert(fluid, world, false, nullptr);
    EXPECT_EQ(fluid.bodies.reverted, 1u);
    EXPECT_FALSE(fluid.cells.chunks.contains(c));
    EXPECT_FALSE(fluid.generated_chunks.contains(c));
    EXPECT_TRUE(fluid.bodies.revert_entries.empty());
    EXPECT_TRUE(entry.chunk_tables.contains(c));
    EXPECT_EQ(entry.mass, mass + handed + 150);
    EXPECT_EQ(entry.mass, entry.volumes[0] + 150);
    EXPECT_EQ(fluid.bodies.lake_out, fluid.bodies.lake_in + 150);
    EXPECT_EQ(fluid.bodies.sea_base, 0u);
    EXPECT_EQ(fluid.bodies.sea_base_faults, 0u);
    EXPECT_EQ(fl::mass_error(fluid), 0);
    EXPECT_EQ(fluid.bodies.resend_chunks, (std::vector<ChunkPos>{c}));
    EXPECT_EQ(fl::unmaterialised_water_kind(fluid.cells, world, c), fl::Unmaterialised::Generated);
}

// The lake's two chunks at (3, 2, 2) and (4, 2, 2), and with `third` a materialised chunk of
// generated water beside them at (5, 2, 2) whose drop of water lies against the second's open
// face: three chunk columns in a row.
struct TouchingColumns {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidSim fluid;

    testing::AssertionResult materialise(bool third) {
        server_test::build_lake_tables(fluid, world);
        for (const ChunkPos c : {ChunkPos{3, 2, 2}, ChunkPos{4, 2, 2}}) {
            if (!fl::sea_room(fluid, world, c)) return testing::AssertionFailure() << "lake chunk not materialised";
        }
        drop_waiting(fluid, world);
        if (third) {
            const ChunkPos c{5, 2, 2};
            fluid.cells.ensure_chunk(fl::ServerFluidChunks(world), c);
            fluid.generated_chunks.insert(c);
            fl::sea_revert_queue(fluid.bodies, fl::RevertKey::column(c.x, c.z), fluid.tick);
            fluid.cells.set_mass_at({160, 90, 70}, 100);
            fluid.mass.poured += 100;
        }
        settle(fluid);
        return testing::AssertionSuccess();
    }
    fl::RevertStatus status(std::int32_t x) const { return fluid.bodies.revert_entries.at(fl::RevertKey::column(x, 2)).status; }
};

TEST(LakeRevert, TouchingColumnsRevertAsOneComponentAndThreeInARowAreTooWide) {
    {
        // The first key due finds its neighbour unexamined; the second completes the component.
        TouchingColumns s;
        ASSERT_TRUE(s.materialise(false));
        const std::int64_t lake_before = s.fluid.bodies.lakes.lakes.at({0, 0}).mass + s.fluid.cells.total_mass();
        s.fluid.tick = 256;
        fl::sea_revert(s.fluid, s.world, false, nullptr);
        EXPECT_EQ(s.fluid.bodies.checks, 2u);
        EXPECT_EQ(s.fluid.bodies.reverted, 2u);
        EXPECT_EQ(s.fluid.bodies.components, 1u);
        EXPECT_TRUE(s.fluid.cells.chunks.empty());
        EXPECT_TRUE(s.fluid.bodies.revert_entries.empty());
        EXPECT_TRUE(s.fluid.bodies.revert_prepared.empty());
        EXPECT_EQ(s.fluid.bodies.lakes.lakes.at({0, 0}).mass, lake_before);
        EXPECT_EQ(fl::mass_error(s.fluid), 0);
    }
    {
        TouchingColumns s;
        ASSERT_TRUE(s.materialise(true));
        s.fluid.tick = 256;
        fl::sea_revert(s.fluid, s.world, false, nullptr);
        EXPECT_EQ(s.fluid.bodies.checks, 3u);
        EXPECT_EQ(s.fluid.bodies.reverted, 0u);
        EXPECT_EQ(s.fluid.bodies.too_wide, 2u);
        EXPECT_EQ(s.status(3), fl::RevertStatus::Blocked);
        EXPECT_EQ(s.fluid.bodies.revert_entries.at(fl::RevertKey::column(3, 2)).blocker, fl::RevertKey::column(4, 2));
        EXPECT_EQ(s.status(4), fl::RevertStatus::TooWide);
        EXPECT_EQ(s.status(5), fl::RevertStatus::TooWide);
        EXPECT_EQ(s.fluid.cells.chunks.size(), 3u);
        // Examined again and again, it stays: no member goes alone.
        for (const std::uint64_t t : {512u, 768u}) {
            s.fluid.tick = t;
            fl::sea_revert(s.fluid, s.world, false, nullptr);
        }
        EXPECT_EQ(s.fluid.bodies.reverted, 0u);
        EXPECT_EQ(s.status(4), fl::RevertStatus::TooWide);
        EXPECT_EQ(s.fluid.bodies.revert_schedule.size(), 3u) << "every key stays watched";
        EXPECT_EQ(fl::mass_error(s.fluid), 0);
    }
}

TEST(LakeRevert, AComponentWhoseMemberWasExaminedTooLongAgoIsQueuedWholeAndRevertsFromTheQueue) {
    TouchingColumns s;
    ASSERT_TRUE(s.materialise(false));
    // (4, 2) is touched, so (3, 2) is examined alone first and waits for it.
    fl::revert_touch(s.fluid.bodies, s.fluid.sea_chunks, s.fluid.generated_chunks, s.fluid.cells, {4, 2, 2}, 100);
    s.fluid.tick = 256;
    fl::sea_revert(s.fluid, s.world, false, nullptr);
    EXPECT_EQ(s.fluid.bodies.checks, 1u);
    EXPECT_EQ(s.status(3), fl::RevertStatus::Blocked);
    // At 356 (4, 2) finds (3, 2) examined 100 ticks ago: both go to the queue under one id.
    s.fluid.tick = 356;
    fl::sea_revert(s.fluid, s.world, false, nullptr);
    EXPECT_EQ(s.fluid.bodies.reverted, 0u);
    ASSERT_EQ(s.fluid.bodies.revert_fifo.size(), 2u);
    EXPECT_EQ(s.fluid.bodies.revert_fifo[0].first, s.fluid.bodies.revert_fifo[1].first);
    EXPECT_EQ(s.fluid.bodies.revert_schedule.size(), 0u);
    // The next tick examines both from the queue, ahead of the schedule, and the last commits.
    s.fluid.tick = 357;
    fl::sea_revert(s.fluid, s.world, false, nullptr);
    EXPECT_EQ(s.fluid.bodies.reverted, 2u);
    EXPECT_EQ(s.fluid.bodies.components, 1u);
    EXPECT_TRUE(s.fluid.bodies.revert_fifo.empty());
    EXPECT_EQ(fl::mass_error(s.fluid), 0);
}

// A client holding a lake chunk when it reverts is sent the whole chunk again, its generated
// water with it, and no fluid frame of it in the windows after, even when it was owed one for a
// missed delta: levels left on the client hide the generated water's currents, and a whole frame
// of the levels the wire no longer holds (all 0) dries it. With or without currents on the wire.
TEST(LakeRevert, AClientHoldingARevertedChunkGetsItWholeWithItsGeneratedWaterAndNoLevelsAfter) {
    namespace st = server::streaming;
    namespace wm = game::protocol::world_msg;
    for (const bool currents : {false, true}) {
        SCOPED_TRACE(currents ? "with currents" : "without currents");
        server::world::World world = server_test::flat_river_lake_world(9);
        fl::FluidSim fluid;
        const ChunkPos c{4, 2, 2};
        ASSERT_NO_FATAL_FAILURE(open_lake_chunk(fluid, world, c));
        settle(fluid);
        st::PayloadStats stats;
        st::queue_chunk_send(world, stats, c);  // false when it already has its payload
        ASSERT_EQ(st::lookup_payload(world, c).state, st::PayloadState::Ready);

        st::StreamSession stream;
        stream.settings_received = true;
        stream.known_chunks.insert(c);
        fl::FluidSession session;
        // The client's levels entry for the chunk: a chunk frame removes it, fluid frames fill it.
        std::optional<voxel_core::fluid::LevelGrid> client;
        std::vector<wm::FluidFrame> out;
        const auto receive = [&] {
            for (const auto& f : out) {
                ASSERT_EQ(f.pos, c);
                if (!client) client.emplace();
                ASSERT_TRUE(voxel_core::fluid::fluid_levels_receive(f.levels, f.full, *client).has_value());
            }
            out.clear();
        };
        const auto fluid_send = [&] {
            fl::drop_reverted_frames(fluid.bodies, session, stream.known_chunks);
            fl::follow_known_changes(session, stream.known_chunks, stream.framed_chunks, stream.forgotten_chunks,
                                     stream.frames_sent, fluid.wire);
            fl::refresh_framed_chunks(session, stream.framed_chunks, fluid.wire);
            fl::fluid_frames_for_client(session, stream.known_chunks, stream.frames_sent, {}, fluid.wire, out);
            receive();
        };
        const auto window = [&] {
            fl::build_level_frames(fluid.wire, fluid.cells, fluid.sea_chunks, fluid.generated_chunks, nullptr);
            fl::build_current_frames(fluid.wire.currents, fluid.tiles, {});
            fluid_send();
        };
        window();
        ASSERT_TRUE(client.has_value());
        ASSERT_GT(std::count_if(client->begin(), client->end(), [](std::uint8_t v) { return v != 0; }), 1000);
        if (currents) {
            fl::CurrentRecord& r = fluid.wire.currents.records[c];
            r.sent[0] = 0x31;
            r.pass = fluid.wire.currents.pass;
            window();
        }
        session.fluid_dirty.insert(c);  // a delta missed for lack of budget

        fluid.tick = 256;
        fl::sea_revert(fluid, world, false, nullptr);
        ASSERT_EQ(fluid.bodies.reverted, 1u);
        game::objects::WorldObjects objects;
        const std::unordered_map<std::uint64_t, server::persistence::ObjectChange> object_changes;
        const std::set<st::ReachState> reach_states;
        std::int64_t bucket = st::GLOBAL_CAP;
        st::StreamTick tick{world, objects, object_changes, reach_states, {}, fluid.bodies.resend_chunks,
                            st::Instant{}, bucket};
        tick.levels_held = [&](ChunkPos k) { return fluid.wire.level_memory.contains(k); };
        std::vector<wm::WorldMsg> msgs;
        st::stream_client(stream, tick, msgs);
        std::vector<const wm::Chunk*> frames;
        for (const auto& m : msgs)
            if (const auto* f = std::get_if<wm::Chunk>(&m.msg)) frames.push_back(f);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]->pos, c);
        EXPECT_TRUE(frames[0]->water.has_value()) << "the chunk frame brings the generated water";
        client.reset();
        fluid_send();
        fluid.bodies.resend_chunks.clear();
        for (int w = 0; w < 4; ++w) window();
        EXPECT_FALSE(client.has_value()) << "a fluid frame gave the client levels for the reverted chunk";
    }
}

}  // namespace

}  // namespace server_fluids_lake_revert_test
