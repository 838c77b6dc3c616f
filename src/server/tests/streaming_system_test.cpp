// The stream's tick over all clients: lake levels for everybody, the shared bucket's refill,
// cap and far-terrain reserve, and the per-tick lists it empties.
#include <gtest/gtest.h>

#include "engine/app.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/tests/streaming_fixture.hpp"

namespace server_streaming_system_test {

namespace {

using namespace streaming_fixture;
using game::replication::ToClients;

// Runs the streaming system alone in a bare app: the resources are inserted by hand and no
// transport is set up, so a tick's output is read back from the message queue.
struct StreamApp {
    engine::App app;
    // Kept between ticks, so each tick() returns only the messages written since the last one.
    engine::MessageCursor cursor = 0;
    std::vector<ToClients<wm::WorldMsg>> sent;

    StreamApp() {
        app.add_plugin(game::replication::ReplicationPlugins{});
        app.add_plugin(game::protocol::SharedPlugin{});
        app.insert_resource(server::world::World{7, voxel_core::worldgen::WorldgenKind::Flat,
                                                 std::make_shared<server::world::WorldgenColumns>()});
        app.insert_resource(st::GlobalChunkBucket{});
        app.insert_resource(st::LakeBroadcast{});
        app.insert_resource(st::ReachBroadcast{});
        app.insert_resource(st::PayloadStats{});
        app.insert_resource(game::objects::WorldObjects{});
        app.insert_resource(server::persistence::ObjectState{});
        app.insert_resource(server::runtime::SimTimings{});
        app.add_systems(engine::Update, engine::system("streaming", st::StreamingSystem{}));
    }
    engine::World& world() { return app.world(); }
    server::world::World& chunks() { return world().resource_mut<server::world::World>(); }
    std::int64_t& bucket() { return world().resource_mut<st::GlobalChunkBucket>().units; }
    // The send queue gets only the position, so the chunk is stored in the world before it is
    // queued.
    void ready(ChunkPos p) {
        server::world::WorldChunk entry;
        entry.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::BlockId{1});
        chunks().chunks[p] = std::move(entry);
        st::queue_chunk_send(chunks(), world().resource_mut<st::PayloadStats>(), p);
    }
    // The wanted list is given by hand because no view system runs here. The session has no player
    // behind it.
    engine::Entity client(std::vector<ChunkPos> wanted) {
        st::StreamSession stream;
        stream.connected_at = std::chrono::steady_clock::now();
        stream.settings_received = true;
        stream.wanted_chunks = std::move(wanted);
        return world().spawn(server::players::ClientSession{}, std::move(stream));
    }
    st::StreamSession& stream(engine::Entity e) { return *world().get_mut<st::StreamSession>(e); }
    // One tick; what it sent.
    std::vector<ToClients<wm::WorldMsg>> tick() {
        app.update();
        std::vector<ToClients<wm::WorldMsg>> out;
        for (const auto& m : world().resource<engine::Messages<ToClients<wm::WorldMsg>>>().read(cursor)) out.push_back(m);
        return out;
    }
};

// Counts chunk frames only (each comparison adds 0 or 1), so other world messages in the same tick
// don't disturb the totals.
std::size_t frames(const std::vector<ToClients<wm::WorldMsg>>& sent) {
    std::size_t n = 0;
    for (const auto& m : sent) n += std::holds_alternative<wm::Chunk>(m.message.msg);
    return n;
}

TEST(StreamTickPass, LakeLevelsGoToEveryClientAndTheListEmpties) {
    StreamApp a;
    a.client({});
    // Each level is a column's x and z and then its value: {3, -4, 70} must come out as column (3,
    // -4) with value 70.
    a.world().resource_mut<st::LakeBroadcast>().levels = {{3, -4, 70}, {5, 5, 61}};
    const auto sent = a.tick();
    // Two broadcasts for two levels, however many clients there are. The assertion also guards the
    // indexing below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].mode.kind, game::replication::SendMode::Kind::Broadcast);
    EXPECT_EQ(std::get<wm::ColumnValue>(sent[0].message.msg), (wm::ColumnValue{{3, -4}, 70}));
    EXPECT_EQ(std::get<wm::ColumnValue>(sent[1].message.msg), (wm::ColumnValue{{5, 5}, 61}));
    EXPECT_TRUE(a.world().resource<st::LakeBroadcast>().levels.empty());
    // One update leaves exactly one timing sample for the streaming span.
    EXPECT_EQ(a.world().resource<server::runtime::SimTimings>().phase_ms[server::runtime::span_index(server::runtime::Span::Streaming)].size(), 1u);
}

TEST(StreamTickPass, TheBucketRefillsToItsCapAndRecoversFromDebt) {
    StreamApp a;
    // Five units below the cap, so a refill of more than five has to be cut off at the cap.
    a.bucket() = st::GLOBAL_CAP - 5;
    a.tick();
    EXPECT_EQ(a.bucket(), st::GLOBAL_CAP);

    for (auto p : row(30)) a.ready(p);
    const engine::Entity c = a.client(row(30));
    // A balance above zero is enough to send a frame that costs more than is left. The one unit
    // lets a single frame out of thirty through, and its cost takes the bucket below zero.
    a.bucket() = 1 - st::GLOBAL_REFILL;  // one unit after the refill
    const auto first = a.tick();
    EXPECT_EQ(frames(first), 1u);
    EXPECT_TRUE(first[0].mode.includes(c));
    EXPECT_LT(a.bucket(), 0);
    EXPECT_GT(frames(a.tick()), 0u);  // the next refill lifts it above zero again
}

TEST(StreamTickPass, TheFarTerrainReserveIsKeptFromClientPasses) {
    StreamApp a;
    for (auto p : row(4)) a.ready(p);
    const engine::Entity c = a.client(row(4));
    a.stream(c).lod_horizon = 512;
    a.stream(c).initial_load = false;
    // After the refill the balance equals the reserve exactly, which leaves a client with a
    // far-terrain horizon nothing to spend.
    a.bucket() = st::LOD_RESERVE - st::GLOBAL_REFILL;
    EXPECT_EQ(frames(a.tick()), 0u);
    EXPECT_EQ(a.bucket(), st::LOD_RESERVE);  // left for the far-terrain streaming

    // Without a horizon the reserve does not hold the client back: the same balance now sends all
    // four chunks, which are still unsent from the tick before.
    a.stream(c).lod_horizon = 0;
    // Set again so that both cases start equal; otherwise a second refill would lie on top of the
    // reserve and could pay for the frames by itself.
    a.bucket() = st::LOD_RESERVE - st::GLOBAL_REFILL;
    EXPECT_EQ(frames(a.tick()), 4u);
}

// Both lists hold news for a single tick. Entries that stayed would be handled again on the next
// one, so the tick must leave them empty.
TEST(StreamTickPass, ObjectChangesAndReachStatesLastOneTick) {
    StreamApp a;
    a.client({});
    server::persistence::note_object_change(a.world().resource_mut<server::persistence::ObjectState>(),
                                            game::objects::ObjectInstance{3, 0, {0, 70, 0}, 0, 0}, false);
    a.world().resource_mut<st::ReachBroadcast>().states.insert({{1, 2, 3}, 1});
    a.tick();
    EXPECT_TRUE(a.world().resource<server::persistence::ObjectState>().changes.empty());
    EXPECT_TRUE(a.world().resource<st::ReachBroadcast>().states.empty());
}

}  // namespace

}  // namespace server_streaming_system_test
