/*
 * Checks how players' positions become counted chunk requests, and how those are let go again. A
 * refresh centres each client's view on its player, lists the wanted chunks nearest first and asks
 * for them from the front of that list as far as the tick's budget goes. The world keeps one
 * pending request per chunk with a count of its viewers, so overlapping views share loads. The
 * tests call the systems directly instead of updating the app, so a refresh stands for a tick and
 * nothing loads unless a test also runs the chunk tasks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <set>
#include <vector>

#include "base/tests/waits.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "game/protocol/messages.hpp"
#include "server/players/client_session.hpp"
#include "server/streaming/streaming_plugin.hpp"
#include "server/streaming/view_requests.hpp"
#include "server/world/chunk_tasks.hpp"
#include "server/world/chunks_plugin.hpp"

namespace server::streaming::streaming_view_requests_test {
namespace {

using voxel_core::worldgen::WorldgenKind;
using world::chunk_tasks_poll;
using world::chunk_tasks_spawn;
using world::ChunksPlugin;
using world::World;
using world::WorldgenColumns;

struct Fixture {
    engine::App app;
    // In join order, which the rotation test relies on. leave() does not take an entity out, so
    // all_asked_for() must not be called after it.
    std::vector<engine::Entity> clients;

    Fixture() {
        app.add_plugin(engine::TaskPoolsPlugin{});
        app.insert_resource(World(1, WorldgenKind::Flat, std::make_shared<WorldgenColumns>()));
        app.add_plugin(ChunksPlugin{});
        app.add_plugin(StreamingPlugin{});
    }
    engine::World& ecs() { return app.world(); }
    World& world() { return ecs().resource_mut<World>(); }

    // Spawns two entities: the player, which holds the position, and the client, which refers to
    // it and holds the stream. The view stays empty until the next refresh.
    engine::Entity join(float x, float y, float z, std::uint8_t radius) {
        game::protocol::PlayerState state;
        state.pos = {x, y, z};
        const engine::Entity player = ecs().spawn(std::move(state));
        streaming::StreamSession stream;
        stream.granted_view_radius = radius;
        const engine::Entity client = ecs().spawn(players::ClientSession{player}, std::move(stream));
        clients.push_back(client);
        return client;
    }
    // The position belongs to the player entity, so the move goes through the client's session.
    // The view does not follow before a refresh.
    void move(engine::Entity client, float x, float y, float z) {
        ecs().get_mut<game::protocol::PlayerState>(stream_owner(client))->pos = {x, y, z};
    }
    engine::Entity stream_owner(engine::Entity client) { return ecs().get<players::ClientSession>(client)->player; }
    const streaming::StreamSession& stream(engine::Entity client) {
        return *ecs().get<streaming::StreamSession>(client);
    }
    void refresh() { view_refresh_system(ecs()); }
    bool all_asked_for() {
        for (const engine::Entity c : clients) {
            const auto& s = stream(c);
            // A client still waiting for its turn has no view at all, and its empty list would
            // otherwise count as fully asked for.
            if (!s.view || s.request_cursor < s.wanted_chunks.size()) return false;
        }
        return true;
    }
    // Refreshes until every view is asked for whole (the requests are budgeted per tick);
    // returns how many refreshes that took.
    int refresh_until_asked_for() {
        int ticks = 0;
        // Refreshes at least once, since a client that moved still looks complete by its old view.
        // The bound of 1000 keeps a stalled budget from hanging the test.
        do {
            refresh();
            ++ticks;
        } while (!all_asked_for() && ticks < 1000);
        return ticks;
    }
    // The session ends; the next tick's release lets go of its view (these views fit one budget).
    void leave(engine::Entity client) {
        ecs().despawn(client);
        view_release_system(ecs());
    }
};

// Counts the columns of a view by its squared radius: 4 stands for radius 2 and gives 13 columns,
// 144 for radius 12 and gives 441.
std::size_t offsets_within(std::uint32_t r2) {
    std::size_t n = 0;
    for (const ViewOffset& o : view_offsets()) n += o.d2 <= r2 ? 1 : 0;
    return n;
}

TEST(StreamingViewRequestsTest, RadiusTwelveRequestsNearestColumnsOwnLayerFirst) {
    Fixture f;
    const engine::Entity c = f.join(40.0f, 70.0f, -10.0f, 12);  // chunk (1, 2, -1)
    f.refresh_until_asked_for();
    const auto& s = f.stream(c);
    const std::size_t expected = voxel_core::COLUMN_LAYERS * offsets_within(144);
    EXPECT_EQ(s.wanted_chunks.size(), expected);
    EXPECT_EQ(s.requested.size(), expected);
    EXPECT_EQ(f.world().pending_requests.size(), expected);
    EXPECT_EQ(f.world().request_queue.size(), expected);
    ASSERT_TRUE(s.view.has_value());
    EXPECT_EQ(s.view->centre, (ChunkPos{1, 2, -1}));
    // Refreshing only asks for chunks; the cursor into the wanted list for sending stays at its
    // start.
    EXPECT_EQ(s.want_cursor, 0u);

    // The own column first, its layers by distance, the lower of two equally near first.
    const std::vector<ChunkPos> first(s.wanted_chunks.begin(), s.wanted_chunks.begin() + 8);
    EXPECT_EQ(first, (std::vector<ChunkPos>{{1, 2, -1}, {1, 1, -1}, {1, 3, -1}, {1, 0, -1}, {1, 4, -1},
                                            {1, -1, -1}, {1, 5, -1}, {1, -2, -1}}));
    std::int64_t last = 0;
    for (const ChunkPos& p : s.wanted_chunks) {
        // Subtracts the centre column (1, -1). Height is left out, because the order between
        // columns depends on horizontal distance alone.
        const std::int64_t d2 = std::int64_t{p.x - 1} * (p.x - 1) + std::int64_t{p.z + 1} * (p.z + 1);
        // Equal distances are allowed: the layers of one column share a distance, and so do
        // columns on opposite sides.
        EXPECT_GE(d2, last);
        EXPECT_LE(d2, 144);
        last = d2;
    }
    // The queue hands them out nearest first: priority is the squared column distance.
    auto best = f.world().pop_request();
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->priority, 0u);
    EXPECT_EQ(best->pos, (ChunkPos{1, 2, -1}));
}

// Views rebuilt together are asked for over several ticks under the request budget, each
// nearest first, until every chunk has all its viewers.
TEST(StreamingViewRequestsTest, ManyNewViewsAreAskedForUnderTheBudgetNearestFirst) {
    Fixture f;
    constexpr int CLIENTS = 6;
    // All stand in one place, so a chunk is a new load for the first client that asks and only one
    // more viewer for the others.
    for (int i = 0; i < CLIENTS; ++i) f.join(0.0f, 0.0f, 0.0f, 12);
    const std::size_t view = voxel_core::COLUMN_LAYERS * offsets_within(144);
    int ticks = 0;
    while (!f.all_asked_for() && ticks < 100) {
        // No chunk tasks run here, so pending requests only grow and the difference over a refresh
        // is the number of new loads.
        const std::size_t loads_before = f.world().pending_requests.size();
        std::size_t asked_before = 0;
        for (const engine::Entity c : f.clients) asked_before += f.stream(c).requested.size();
        f.refresh();
        ++ticks;
        const std::size_t new_loads = f.world().pending_requests.size() - loads_before;
        std::size_t asked = 0;
        for (const engine::Entity c : f.clients) asked += f.stream(c).requested.size();
        // Requests that joined a load already pending: if the clients asked for 10 more chunks and
        // 4 of them were new loads, 6 added a viewer.
        const std::size_t viewers_added = asked - asked_before - new_loads;
        // One request may go over what is left of the budget.
        EXPECT_LT(new_loads * NEW_LOAD_UNITS + viewers_added * VIEWER_UNITS, VIEW_REQUEST_UNITS_PER_TICK + NEW_LOAD_UNITS)
            << "tick " << ticks;
        for (const engine::Entity c : f.clients) {
            const auto& s = f.stream(c);
            if (!s.view) continue;
            // Holds because nobody moves: there are no chunks kept from an earlier view that would
            // make the set larger than the cursor.
            ASSERT_EQ(s.requested.size(), s.request_cursor) << "what is asked for is the front of the list";
            for (std::size_t i = 0; i < s.request_cursor; ++i) EXPECT_TRUE(s.requested.contains(s.wanted_chunks[i]));
        }
    }
    // Six views at four per tick take two ticks to build anyway, so only a third tick shows that
    // the request budget held something back.
    EXPECT_GT(ticks, 2) << "a budget that never binds spreads nothing";
    ASSERT_TRUE(f.all_asked_for());
    EXPECT_EQ(f.world().pending_requests.size(), view);
    for (const auto& [pos, request] : f.world().pending_requests) EXPECT_EQ(request.count, CLIENTS);
}

TEST(StreamingViewRequestsTest, WalkingWithinOneChunkChangesNothing) {
    Fixture f;
    const engine::Entity c = f.join(1.0f, 1.0f, 1.0f, 3);
    f.refresh();
    // A copy, because the stream itself is what the next refresh would change.
    const auto requested = f.stream(c).requested;
    const std::uint64_t sequence = f.world().request_sequence;
    const std::uint64_t rotation = f.ecs().resource<ViewRotation>().counter;
    // All three coordinates stay within 0 to 32, so the player is still in chunk (0, 0, 0).
    f.move(c, 31.9f, 20.0f, 0.1f);
    f.refresh();
    EXPECT_EQ(f.stream(c).requested, requested);
    EXPECT_EQ(f.world().request_sequence, sequence);
    EXPECT_EQ(f.ecs().resource<ViewRotation>().counter, rotation) << "no budget was used";
    for (const ChunkPos& p : requested) EXPECT_EQ(f.world().pending_requests.at(p).count, 1);
}

TEST(StreamingViewRequestsTest, StepToTheNextColumnRequestsOnlyTheNewColumns) {
    Fixture f;
    const engine::Entity c = f.join(5.0f, 0.0f, 5.0f, 2);
    f.refresh();
    const auto before = f.stream(c).requested;
    f.move(c, 33.0f, 0.0f, 5.0f);  // column (1, 0)
    f.refresh();
    const auto& s = f.stream(c);
    // The old column farthest from the new centre is (-2, 0), at distance 3. Chunks are let go
    // only beyond the radius plus one, here 3, so nothing is dropped.
    EXPECT_TRUE(s.dropped_chunks.empty());
    for (const ChunkPos& p : before) {
        EXPECT_TRUE(s.requested.contains(p)) << "within distance 3 of the new column";
        EXPECT_EQ(f.world().pending_requests.at(p).count, 1);
    }
    std::set<std::pair<std::int32_t, std::int32_t>> columns;
    for (const ChunkPos& p : s.requested) columns.insert({p.x, p.z});
    std::set<std::pair<std::int32_t, std::int32_t>> expected;
    // The union of both discs: 13 columns around (0, 0) and 5 more on the east side, 18 in all.
    for (const std::int32_t cx : {0, 1}) {
        for (const ViewOffset& o : view_offsets()) {
            if (o.d2 <= 4) expected.insert({cx + o.dx, o.dz});
        }
    }
    EXPECT_EQ(columns, expected);
    EXPECT_EQ(s.requested.size(), voxel_core::COLUMN_LAYERS * expected.size());
    // The wanted list covers the new view only, while the requested set also holds what was kept
    // from the old one.
    EXPECT_EQ(s.wanted_chunks.size(), voxel_core::COLUMN_LAYERS * offsets_within(4));
}

TEST(StreamingViewRequestsTest, LeavingChunksAreReleasedAndDelivered) {
    Fixture f;
    const engine::Entity c = f.join(0.0f, 0.0f, 0.0f, 2);
    f.refresh();
    const ChunkPos near{0, 0, 0};
    const ChunkPos held{2, 0, 0};
    auto& stream = *f.ecs().get_mut<streaming::StreamSession>(c);
    // Set by hand, as nothing is sent in this test. These are the chunks the client is taken to
    // have.
    stream.known_chunks = {near, held};
    f.move(c, 32.0f * 5, 0.0f, 0.0f);  // column (5, 0): distance 3 keeps x >= 2
    f.refresh();
    const auto& s = f.stream(c);
    EXPECT_FALSE(s.requested.contains(near));
    EXPECT_FALSE(f.world().pending_requests.contains(near)) << "its only viewer let go";
    // Other chunks, such as (1, 0, 0), are released too, but the client never had them and needs
    // no notice.
    EXPECT_EQ(s.dropped_chunks, (std::vector<ChunkPos>{near}));
    EXPECT_TRUE(s.known_chunks.contains(held)) << "(R+1)^2 keeps distance 3";
    EXPECT_TRUE(s.requested.contains(held));
}

TEST(StreamingViewRequestsTest, FourViewsPerTickInRotation) {
    Fixture f;
    for (int i = 0; i < 6; ++i) f.join(0.0f, 0.0f, 0.0f, 2);
    auto centres = [&] {
        std::vector<std::int32_t> out;
        // -1 marks a client without a view; the centres used here are 0 and 7, so it can't be
        // mistaken for one.
        for (const engine::Entity c : f.clients) out.push_back(f.stream(c).view ? f.stream(c).view->centre.x : -1);
        return out;
    };
    f.refresh();
    EXPECT_EQ(centres(), (std::vector<std::int32_t>{0, 0, 0, 0, -1, -1}));
    for (const engine::Entity c : f.clients) f.move(c, 32.0f * 7, 0.0f, 0.0f);
    f.refresh();
    EXPECT_EQ(centres(), (std::vector<std::int32_t>{7, 7, 0, 0, 7, 7})) << "the two left over go first";
    f.refresh();
    // The third refresh starts after the last client served and reaches the two still at the old
    // centre.
    EXPECT_EQ(centres(), (std::vector<std::int32_t>{7, 7, 7, 7, 7, 7}));
}

TEST(StreamingViewRequestsTest, ClientWithoutPositionKeepsItsViewAndEndedSessionReleasesAll) {
    Fixture f;
    const engine::Entity a = f.join(0.0f, 0.0f, 0.0f, 2);
    const engine::Entity b = f.join(0.0f, 0.0f, 0.0f, 2);
    f.refresh();
    const std::size_t held = f.world().pending_requests.size();
    EXPECT_EQ(f.world().pending_requests.at({0, 0, 0}).count, 2);

    // Takes away the player but not the session, which leaves the client without a position to
    // centre on.
    f.ecs().despawn(f.stream_owner(b));
    // Column 3 is at distance 3 from column 0, so this client keeps its request for (0, 0, 0), and
    // the count of 1 below is its own.
    f.move(a, 100.0f, 0.0f, 0.0f);
    f.refresh();
    EXPECT_EQ(f.stream(b).view->centre, (ChunkPos{0, 0, 0}));

    f.leave(b);
    EXPECT_EQ(f.world().pending_requests.at({0, 0, 0}).count, 1);
    f.leave(a);
    EXPECT_TRUE(f.world().pending_requests.empty()) << held << " requests were held";
    // The use counts of columns must run out together with the requests.
    EXPECT_TRUE(f.world().column_users.empty());
}

TEST(StreamingViewRequestsTest, ViewIsLoadedThroughTheTasksAndLetGoWhenTheSessionEnds) {
    Fixture f;
    const engine::Entity c = f.join(0.0f, 0.0f, 0.0f, 2);
    f.refresh();
    const std::size_t wanted = f.stream(c).wanted_chunks.size();
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // Generation runs on real worker threads, so the loop goes by the clock: each round takes in
    // finished work and then starts more.
    while (std::chrono::steady_clock::now() < give_up && f.world().chunks.size() < wanted) {
        chunk_tasks_poll(f.ecs());
        chunk_tasks_spawn(f.ecs());
        if (f.world().chunks.size() < wanted) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(f.world().chunks.size(), wanted);
    for (const ChunkPos& p : f.stream(c).wanted_chunks) {
        // The single viewer's request has turned into the one reference that keeps the chunk
        // loaded.
        EXPECT_EQ(f.world().chunk_at(p)->refs, 1);
        EXPECT_NE(f.world().chunk_at(p)->payload, nullptr) << "generated chunks come encoded";
    }
    EXPECT_EQ(f.world().load_stats.loads, wanted);
    EXPECT_EQ(f.world().load_stats.generated_sum, wanted);
    EXPECT_TRUE(f.world().columns_awaiting_data.empty());
    // Heights are kept per column, not per chunk: 13 entries for radius 2.
    EXPECT_EQ(f.world().heights.size(), offsets_within(4));

    // An unsaved change must outlive its last viewer. Releasing the view unloads the other chunks,
    // but this one stays, and its column's height with it.
    f.world().mark_chunk_dirty({0, 0, 0});
    f.leave(c);
    EXPECT_EQ(f.world().chunks.size(), 1u) << "only the dirty chunk waits for its save";
    EXPECT_EQ(f.world().heights.size(), 1u);
}

TEST(StreamingViewRequestsTest, ViewCentreSaturatesAndLayersOrderByDistance) {
    // Rounds down, not towards zero: -0.5 lies in chunk -1, and 32.0 already belongs to chunk 1.
    EXPECT_EQ(view_centre(-0.5f, 31.99f, 32.0f), (ChunkPos{-1, 0, 1}));
    // NaN gives 0, and huge values stop at the ends of the 32-bit block range divided by 32:
    // 2147483647 / 32 rounds down to 67108863.
    EXPECT_EQ(view_centre(NAN, 1e30f, -1e30f), (ChunkPos{0, 67108863, -67108864}));
    EXPECT_EQ(layer_order(-2), (std::array<std::int32_t, 8>{-2, -1, 0, 1, 2, 3, 4, 5}));
    // A player far above the world gets the layers from the top down. Every layer is listed
    // wherever the player stands.
    EXPECT_EQ(layer_order(40), (std::array<std::int32_t, 8>{5, 4, 3, 2, 1, 0, -1, -2}));
    // Below and above take turns, the lower first, until the bottom layer -2 is used up; the rest
    // follow upwards.
    EXPECT_EQ(layer_order(0), (std::array<std::int32_t, 8>{0, -1, 1, -2, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace server::streaming::streaming_view_requests_test
