// Scripted world messages through the client's receive chain: what the mirror keeps, which
// events it raises, what it counts and what it answers.
#include <gtest/gtest.h>

#include "engine/system.hpp"
#include "game/client_net/config.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/objects/world_objects.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/messages.hpp"
#include "game/tests/client_net_harness.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/codec.hpp"

namespace game_client_world_receive_test {

namespace {

namespace wm = game::protocol::world_msg;
namespace blocks = voxel_core::blocks;
using client_net_test::MirrorApp;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientNetStats;
using game::mirror::ClientWorld;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

wm::Chunk chunk_msg(ChunkPos pos, voxel_core::BlockId fill = blocks::AIR) {
    voxel_core::Chunk c(fill);
    // An all-air chunk gets one stone at cell index 0, its lowest corner, so the tests have a
    // solid block to look up. For chunk (-1, 0, 2) that corner is world position (-1 * 32, 0, 2 *
    // 32) = (-32, 0, 64). Any other fill is left uniform.
    if (fill == blocks::AIR) voxel_core::chunk_set_block(c, 0, blocks::STONE);
    return wm::Chunk{pos, voxel_core::pack_chunk_payload(c), std::nullopt, {}};
}

// Levels for a whole chunk: 32 * 32 * 32 = 32768 cells in 20480 bytes, which is five bits a cell.
// Only the first byte is set, and cell 0 reads its level from the low half of it, so 0x07 gives
// level 7 at the chunk's lowest corner and leaves its neighbour dry.
Bytes full_levels(std::uint8_t low_of_cell0) {
    Bytes b(20480, 0);
    b[0] = low_of_cell0;
    return voxel_core::compress_blob(b);
}

// Generated water: every column wet from local height 0 (sea in layer 0).
Bytes sea_payload() {
    Bytes b{1, 0};
    // After the two leading bytes comes one byte for each of the 32 * 32 columns.
    b.resize(2 + 1024, 0);
    return voxel_core::compress_blob(b);
}

// GoogleTest builds a new fixture for each TEST_F, so the mirror starts empty and the counters
// start at zero. Within one test the counters only add up, which is why later expectations include
// the earlier messages.
struct ReceiveTest : ::testing::Test {
    MirrorApp app;
    ReceiveTest() {
        app.collect<ChunkEvent>();
        app.collect<game::mirror::BlockBroken>();
        app.collect<game::mirror::BlockPlaced>();
        app.collect<game::protocol::ClientSettings>();
        app.prepare();
    }
    const ClientWorld& world() { return app.res<ClientWorld>(); }
    const ClientNetStats& stats() { return app.res<ClientNetStats>(); }
    // Takes the chunk events gathered so far and empties the collector, so each expectation sees
    // just what was raised since the previous call. A bare call throws away the events of the
    // setup. The block events have no such helper and pile up through the whole test.
    std::vector<ChunkEvent> events() {
        auto e = app.got<ChunkEvent>();
        app.clear<ChunkEvent>();
        return e;
    }
};

// The granted radius is the smaller of the server's limit and the requested radius, held within 2
// to 12. Limit 20 with request 15 gives 15, cut to 12; limit 0 with request 10 gives 0, raised to
// 2; limit 4 with request 10 stays 4.
TEST_F(ReceiveTest, WelcomeGrantsARadiusAndAnswersWithSettings) {
    struct Case {
        std::uint8_t limit, requested, granted;
    };
    for (const Case c : {Case{0, 10, 2}, Case{20, 15, 12}, Case{8, 1, 2}, Case{4, 10, 4}}) {
        // Each case needs its own app, because the requested radius comes from a config that is
        // inserted while the app is being built.
        MirrorApp a([&](engine::App& app) {
            app.insert_resource(game::client_net::ClientNetConfig{300, c.requested, false});
        });
        a.collect<game::protocol::ClientSettings>();
        a.prepare();
        a.feed_world(wm::Welcome{7, {1, 2, 3}, c.limit, 99, {}, 0xC10D5EEDu});
        a.step();
        EXPECT_EQ(a.res<game::mirror::WorldInfo>().cloud_seed, 0xC10D5EEDu) << "the world's cloud seed is kept";
        EXPECT_EQ(a.res<game::mirror::GrantedRadius>().value, c.granted) << int(c.limit) << " " << int(c.requested);
        ASSERT_EQ(a.got<game::protocol::ClientSettings>().size(), 1u);
        // The answer repeats the radius that was asked for, not the granted one: with limit 4 and
        // request 10 it still says 10.
        EXPECT_EQ(a.got<game::protocol::ClientSettings>()[0], (game::protocol::ClientSettings{c.requested, false, 300}));
        EXPECT_EQ(a.res<game::mirror::ServerWelcome>().welcome_tag, 99u);
    }
}

TEST_F(ReceiveTest, ChunksLoadReplaceAndLeave) {
    const ChunkPos at{-1, 0, 2};
    app.feed_world(chunk_msg(at));
    app.step();
    // 63 is all six face bits (1 + 2 + 4 + 8 + 16 + 32): a whole chunk that arrives can alter what
    // is seen across every side, so it counts as touching all its neighbours.
    EXPECT_EQ(events(), (std::vector<ChunkEvent>{{ChunkEventKind::Loaded, 63, at, 0}}));
    EXPECT_EQ(world().block_at(BlockPos{-32, 0, 64}), blocks::STONE);
    EXPECT_EQ(stats().chunks_received, 1u);

    app.feed_world(wm::FluidFrame{at, true, full_levels(0x05), std::nullopt});
    app.step();
    ASSERT_TRUE(world().levels.contains(at));
    EXPECT_EQ(events(), (std::vector<ChunkEvent>{{ChunkEventKind::WaterChanged, 0, at, 0}}));

    // A second payload replaces the chunk and drops its levels.
    app.feed_world(chunk_msg(at, blocks::DIRT));
    app.step();
    EXPECT_EQ(events(), (std::vector<ChunkEvent>{{ChunkEventKind::Changed, 63, at, 0}}));
    EXPECT_FALSE(world().levels.contains(at));

    // A broken payload and an invalid object snapshot leave the mirrored copy and raise nothing.
    wm::Chunk broken = chunk_msg(at);
    // Cut to six bytes, the payload can no longer be decoded.
    broken.payload.resize(6);
    wm::Chunk bad_objects = chunk_msg(at);
    bad_objects.objects = {wm::PlacedObject{0, 0, {-32, 0, 64}, 0, 0}};
    // Layer 6 is just past the top: the world's eight layers run from -2 to 5, as the load target
    // test feeds them.
    wm::Chunk outside = chunk_msg(ChunkPos{0, 6, 0});
    app.feed_world(broken);
    app.feed_world(bad_objects);
    app.feed_world(outside);
    app.step();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(stats().decode_errors, 3u);
    // Still dirt, although the chunk with the invalid object came with a good payload holding
    // stone in this cell. A chunk message is taken whole or not at all, so blocks and objects
    // cannot get out of step.
    EXPECT_EQ(world().block_at(BlockPos{-32, 0, 64}), blocks::DIRT);
    EXPECT_FALSE(world().chunks.contains(ChunkPos{0, 6, 0}));

    app.feed_world(wm::DropChunk{at});
    app.feed_world(wm::DropChunk{ChunkPos{9, 9, 9}});
    app.step();
    // One event for two drops: dropping a chunk that the mirror never held is silent.
    EXPECT_EQ(events(), (std::vector<ChunkEvent>{{ChunkEventKind::Unloaded, 0, at, 0}}));
    EXPECT_TRUE(world().chunks.empty());
}

// The object index is marked changed only by a frame whose chunks bring or take objects, so the
// objects' drawing, which walks them all on a change, skips the frames of plain terrain.
TEST(ReceiveObjects, TheIndexChangesOnlyWhenAChunkBringsOrTakesObjects) {
    struct Seen {
        std::vector<bool> changed;
    };
    MirrorApp app;
    app.app().init_resource<Seen>();
    // Runs in the Last schedule, so it sees the marks left by that frame's receiving, and adds one
    // entry per frame.
    app.app().add_systems(engine::Last, engine::system("test::objects_changed", [](engine::World& w) {
                              w.resource_mut<Seen>().changed.push_back(w.resource_changed<game::objects::WorldObjects>());
                          }));
    app.prepare();
    // An empty frame first, so that a mark left by setting up the index is not taken for the first
    // case's.
    app.step();
    const ChunkPos bare{3, 0, 3}, furnished{0, 0, 0};
    wm::Chunk with_crate = chunk_msg(furnished);
    with_crate.objects = {wm::PlacedObject{7, 0, {1, 1, 1}, 0, 0}};
    struct Case {
        const char* name;
        std::optional<wm::Chunk> chunk;
        std::optional<ChunkPos> drop;
        bool changed;
        std::size_t objects;
    };
    // The cases run in order on one app and build on each other: taking the crate away counts as a
    // change only because an earlier case brought it, and the count of objects carries over from
    // case to case.
    const Case cases[] = {
        {"terrain without objects", chunk_msg(bare), std::nullopt, false, 0},
        {"the same again", chunk_msg(bare), std::nullopt, false, 0},
        {"a chunk with a crate", with_crate, std::nullopt, true, 1},
        {"another bare chunk beside it", chunk_msg({1, 0, 0}), std::nullopt, false, 1},
        {"the crate's chunk without it", chunk_msg(furnished), std::nullopt, true, 0},
        {"the crate back", with_crate, std::nullopt, true, 1},
        {"a bare chunk dropped", std::nullopt, bare, false, 1},
        {"the crate's chunk dropped", std::nullopt, furnished, true, 0},
    };
    for (const auto& c : cases) {
        if (c.chunk) app.feed_world(*c.chunk);
        if (c.drop) app.feed_world(wm::DropChunk{*c.drop});
        app.step();
        const auto& seen = app.app().world().resource<Seen>().changed;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.changed) << c.name;
        EXPECT_EQ(app.app().world().resource<game::objects::WorldObjects>().by_id.size(), c.objects) << c.name;
    }
}

TEST_F(ReceiveTest, EditsRaiseSolidOrSoftChangesWithFaces) {
    const ChunkPos at{0, 0, 0};
    app.feed_world(chunk_msg(at));
    app.step();
    events();
    // Only air to torch: soft.
    app.feed_world(wm::BlockChanges{at, 0, {{static_cast<std::uint16_t>(voxel_core::cell_index(4, 4, 4)), blocks::TORCH}}});
    app.step();
    // A lone cell's change names the cell and the block before; several at once name none.
    EXPECT_EQ(events(), (std::vector<ChunkEvent>{{ChunkEventKind::SoftChanged, 0, at, 0, BlockPos{4, 4, 4}, blocks::AIR}}));
    // Adding stone at local x = 31 makes it solid, face bit 1; a system origin raises BlockPlaced,
    // a debris origin is carried in the event.
    const auto cell = static_cast<std::uint16_t>(voxel_core::cell_index(31, 4, 4));
    // Two cells in one message give one event. The stone makes the whole event solid, and as there
    // is more than one cell it names neither the cell nor the block before.
    app.feed_world(wm::BlockChanges{at, 0xFFFFFF02u,
                                    {{static_cast<std::uint16_t>(voxel_core::cell_index(5, 4, 4)), blocks::TORCH},
                                     {cell, blocks::STONE}}});
    app.feed_world(wm::BlockChanges{at, 77, {{static_cast<std::uint16_t>(voxel_core::cell_index(0, 0, 0)), blocks::AIR}}});
    app.step();
    // The mask holds the chunk sides that the changed cells lie against. Local x = 31 touches one
    // side, bit 1. Cell (0, 0, 0) lies in the lowest corner and touches three, 2 + 8 + 32 = 42.
    // The two messages stay separate events even in one frame, so each keeps its own origin.
    EXPECT_EQ(events(), (std::vector<ChunkEvent>{{ChunkEventKind::Changed, 1, at, 0},
                                                 {ChunkEventKind::Changed, 2 | 8 | 32, at, 77, BlockPos{0, 0, 0}, blocks::STONE}}));
    // The torch of the same message is not listed, only the solid block.
    EXPECT_EQ(app.got<game::mirror::BlockPlaced>(),
              (std::vector<game::mirror::BlockPlaced>{{{31, 4, 4}, 0xFFFFFF02u, blocks::STONE}}));
    EXPECT_TRUE(app.got<game::mirror::BlockBroken>().empty());  // the debris body's own break

    // The same block again raises nothing; bad entries are skipped and counted.
    app.feed_world(wm::BlockChanges{at, 0, {{cell, blocks::STONE}, {40000, blocks::STONE}, {cell, 48}}});
    app.feed_world(wm::BlockChanges{ChunkPos{5, 0, 5}, 0, {{cell, blocks::STONE}}});
    app.step();
    EXPECT_TRUE(events().empty());
    // The two errors are cell 40000, past the last index 32767, and block id 48. The valid entry
    // beside them is still handled and merely changes nothing.
    EXPECT_EQ(stats().decode_errors, 2u);
    EXPECT_EQ(stats().deltas_ignored, 1u);
    // Five messages were sent: the one for a chunk that is not mirrored counts as ignored and not
    // as received.
    EXPECT_EQ(stats().deltas_received, 4u);
}

TEST_F(ReceiveTest, FluidFramesKeepLevelsOnlyWhereTheyMatter) {
    const ChunkPos dry{0, 0, 0};
    const ChunkPos sea{1, 0, 0};
    app.feed_world(chunk_msg(dry));
    wm::Chunk sea_chunk = chunk_msg(sea);
    sea_chunk.water = sea_payload();
    app.feed_world(sea_chunk);
    app.step();
    EXPECT_EQ(world().fluid_level(BlockPos{40, 20, 5}), 15);  // generated sea

    app.feed_world(wm::FluidFrame{dry, true, full_levels(0), std::nullopt});
    app.feed_world(wm::FluidFrame{sea, true, full_levels(0), std::nullopt});
    app.step();
    // All-zero levels say nothing new about a chunk without generated water, so none are stored.
    // In the sea chunk the same zeros must be kept, since they override the generated level 15;
    // without them the drained sea would show again.
    EXPECT_FALSE(world().levels.contains(dry));
    ASSERT_TRUE(world().levels.contains(sea));
    EXPECT_EQ(world().fluid_level(BlockPos{40, 20, 5}), 0);  // the sea is gone

    Bytes currents(1024, 0x24);
    app.feed_world(wm::FluidFrame{sea, true, full_levels(0x07), voxel_core::compress_blob(currents)});
    app.step();
    EXPECT_EQ(world().fluid_current(BlockPos{32, 0, 0}), 0x24);
    // Every current byte was set to 0x24, so the 0 comes from the cell's level and not from the
    // data: a current is reported only where there is water.
    EXPECT_EQ(world().fluid_current(BlockPos{33, 0, 0}), 0);  // no water there
    Bytes no_change(128, 0);
    // A partial frame without currents leaves the stored ones alone, while a full frame without
    // them, as sent next, removes them.
    app.feed_world(wm::FluidFrame{sea, false, voxel_core::compress_blob(no_change), std::nullopt});
    app.step();
    EXPECT_TRUE(world().currents.contains(sea));
    app.feed_world(wm::FluidFrame{sea, true, full_levels(0x07), std::nullopt});
    app.step();
    EXPECT_FALSE(world().currents.contains(sea));

    events();
    Bytes bad_levels = full_levels(0x07);
    bad_levels.resize(8);
    app.feed_world(wm::FluidFrame{sea, true, bad_levels, std::nullopt});
    app.feed_world(wm::FluidFrame{ChunkPos{7, 0, 7}, true, full_levels(1), std::nullopt});
    app.step();
    EXPECT_TRUE(events().empty());
    // The undecodable frame left the earlier level 7 in place.
    EXPECT_EQ(world().fluid_level(BlockPos{32, 0, 0}), 7);
    EXPECT_EQ(stats().decode_errors, 1u);
    // Every frame sent in this test is counted, including the broken one and the one for a chunk
    // that is not mirrored. Only the broken one is a decode error.
    EXPECT_EQ(stats().fluid_frames, 7u);
}

TEST_F(ReceiveTest, ClockAndLoadTarget) {
    app.feed_world(wm::Clock{500, 1.0f, 600.0f, 0, 3});
    app.step();
    // A refused clock message leaves no trace: no day clock is created, and its tick 500 does not
    // make the server clock valid either.
    EXPECT_FALSE(app.world().has_resource<game::mirror::DayClock>());
    EXPECT_FALSE(app.res<game::mirror::ServerClock>().valid);
    app.feed_world(wm::Clock{500, 0.25f, 600.0f, 1, 3});
    app.step();
    EXPECT_TRUE(app.res<game::mirror::ServerClock>().valid);
    EXPECT_TRUE(app.res<game::mirror::DayClock>().paused);

    // Radius 2: 13 columns of 8 layers.
    app.world().insert_resource(game::mirror::GrantedRadius{2});
    app.step();
    EXPECT_EQ(app.res<game::mirror::LoadTarget>().target, 104u);
    EXPECT_FALSE(app.res<ClientNetStats>().load_seconds);
    for (int dx = -2; dx <= 2; ++dx) {
        for (int dz = -2; dz <= 2; ++dz) {
            // The same round area as the target: offsets with dx * dx + dz * dz <= 4 leave 13 of
            // the 25 columns, and 13 * 8 = 104 chunks.
            if (dx * dx + dz * dz > 4) continue;
            for (int y = -2; y <= 5; ++y) app.feed_world(chunk_msg(ChunkPos{dx, y, dz}));
        }
    }
    app.step(250ms);
    ASSERT_TRUE(app.res<ClientNetStats>().load_seconds);
    // Loading is timed from the frame that set the target to the frame in which the last chunk
    // arrived, here the single 250 ms step.
    EXPECT_NEAR(*app.res<ClientNetStats>().load_seconds, 0.25, 1e-6);
}

TEST_F(ReceiveTest, UnansweredEditsTimeOutAfterTwoSeconds) {
    const ChunkPos at{0, 0, 0};
    app.feed_world(chunk_msg(at));
    app.step();
    auto& edits = app.res<game::mirror::EditPredictions>();
    // The requests are dated back from the app's own clock, so no real waiting is needed. The step
    // after them is only 1 ms, which keeps the edit aged 1000 ms well below the limit while those
    // of 3000 and 2500 ms are past it.
    const auto now = app.world().resource<engine::RealTime>().elapsed;
    for (auto age : {3000ms, 2500ms, 1000ms}) {
        (void)edits.begin_request(BlockPos{1, 1, 1}, false, now - age, now - age);
    }
    app.step(1ms);
    ASSERT_EQ(edits.pending.size(), 1u);
    EXPECT_EQ(edits.pending.front().sequence, 3u);
    EXPECT_EQ(stats().edit_timeouts, 2u);
}

// A chunk sent whole while an edit in it is unanswered is the server's word on the edit's cell:
// the mirror keeps showing the prediction, and the answer settles it to what that chunk held.
TEST_F(ReceiveTest, AChunkResentUnderAPendingEditSettlesItToTheServersBlock) {
    const ChunkPos at{0, 0, 0};
    const BlockPos cell{4, 4, 4};
    struct Case {
        voxel_core::BlockId server;  // what the resent chunk holds at the cell
        bool rolled_back;
    };
    for (const Case c : {Case{blocks::STONE, false}, Case{blocks::AIR, true}}) {
        // Also resets the second round: the first one leaves stone in the cell, and this chunk
        // puts air back, so the prediction again differs from what it covers.
        app.feed_world(chunk_msg(at));
        app.step();
        auto& edits = app.res<game::mirror::EditPredictions>();
        std::vector<ChunkEvent> written;
        const auto seq = edits.begin_request(cell, false, app.world().resource<engine::RealTime>().elapsed, 0ns);
        // Writes the stone into the mirror at once. Its events go into the local list, and the
        // call to events() below drops the one from loading, so the next check sees the resent
        // chunk alone.
        edits.predict_block(app.res<ClientWorld>(), cell, blocks::STONE, seq, false, written);
        events();

        voxel_core::Chunk resent(blocks::AIR);
        voxel_core::chunk_set_block(resent, voxel_core::local_pos_of(cell), c.server);
        app.feed_world(wm::Chunk{at, voxel_core::pack_chunk_payload(resent), std::nullopt, {}});
        app.step();
        EXPECT_EQ(world().block_at(cell), blocks::STONE) << "the prediction is still shown";
        EXPECT_EQ(events(), (std::vector<ChunkEvent>{{ChunkEventKind::Changed, 63, at, 0}}));

        // The counter runs on through both rounds, so the difference is compared and not the
        // total.
        const auto rejected = stats().edits_rejected;
        app.feed_world(wm::FluidEnd{seq});
        app.step();
        EXPECT_EQ(world().block_at(cell), c.server);
        EXPECT_EQ(stats().edits_rejected - rejected, c.rolled_back ? 1u : 0u);
        // An event is raised only when the shown block really changes. If the server's block is
        // the predicted stone, settling the edit is silent; if it is air, the rollback has to be
        // drawn.
        EXPECT_EQ(events().empty(), !c.rolled_back);
        EXPECT_TRUE(edits.block_predictions.empty());
    }

    // A script's edit in a chunk not yet mirrored: the chunk that comes holds the answer, and
    // the guess is never written into it.
    const ChunkPos far{3, 0, 0};
    // x = 100 lies in chunk 3, which covers 96 to 127, at local x = 4, a cell that chunk_msg
    // leaves as air.
    const BlockPos there{100, 4, 4};
    auto& edits = app.res<game::mirror::EditPredictions>();
    std::vector<ChunkEvent> written;
    const auto seq = edits.begin_request(there, false, app.world().resource<engine::RealTime>().elapsed, 0ns);
    edits.predict_block(app.res<ClientWorld>(), there, blocks::STONE, seq, true, written);
    app.feed_world(chunk_msg(far));
    // Chunk and answer arrive in the same frame, so the request is settled right behind the chunk
    // that holds the server's block.
    app.feed_world(wm::FluidEnd{seq});
    app.step();
    EXPECT_EQ(world().block_at(there), blocks::AIR);
}

}  // namespace

}  // namespace game_client_world_receive_test
