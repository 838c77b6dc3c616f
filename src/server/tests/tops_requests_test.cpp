// Column-top requests: size and rate checks, the session queue, and the answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "engine/stages.hpp"
#include "game/protocol/world_msg.hpp"
#include "server/app.hpp"
#include "server/players/join.hpp"
#include "server/streaming/stream_budget.hpp"
#include "server/streaming/streaming_system.hpp"
#include "server/tests/chat_sessions_fixture.hpp"
#include "server/tops/tops.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/tops/tops.hpp"

namespace server_tops_requests_test {

namespace {

using namespace std::chrono_literals;
using game::protocol::ColumnXZ;
using game::protocol::TopsRequest;
using game::protocol::world_msg::WorldMsg;
using server::tops::TopsStats;
using voxel_core::world::ColumnPos;

// Tests column tops in two halves: the handler that checks a request and fills the session's
// queue, and the fixed-tick pass that empties the queue, sends the tops and charges for them. The
// fixture keeps the halves apart, with handle() running an update for the first and answer()
// running only the FixedUpdate schedule for the second. What a client holds is written straight
// into its known chunks, since no streamer runs here. The answering tests also fill the queue by
// hand, and the queue rules are tested on plain objects without an app.
struct TopsWorld : server_test::SessionWorld {
    TopsWorld() {
        app.add_plugin(server::tops::TopsPlugin{});
        // The tops systems run after the join and the streamer; here the fixture makes the
        // sessions itself and sends nothing else.
        app.add_systems(engine::PreUpdate,
                        engine::system(std::string(server::players::JOIN_NEW_CLIENTS), [](engine::World&) {}));
        app.add_systems(engine::FixedUpdate,
                        engine::system(std::string(server::streaming::FLUID_WIRE), [](engine::World&) {}));
        app.insert_resource(server::world::World(1, voxel_core::worldgen::WorldgenKind::Flat,
                                                 std::make_shared<server::world::WorldgenColumns>()));
        // Far more than the answers cost, so the shared bucket never holds one back and the
        // session's own budget decides.
        app.insert_resource(server::streaming::GlobalChunkBucket{1'000'000});
    }
    // A client holding every chunk of columns x = 0..9 at z = 0.
    engine::Entity client_holding_row() {
        const engine::Entity c = join(1);
        for (std::int32_t x = 0; x < 10; ++x) hold_column(c, x, 0);
        return c;
    }
    // Layers -2 to 5 are the full height of the world, so a column is 8 chunks and the row of ten
    // is 80.
    void hold_column(engine::Entity c, std::int32_t x, std::int32_t z) {
        for (std::int32_t y = -2; y <= 5; ++y) session(c).stream.known_chunks.insert({x, y, z});
    }
    // Only delivers the message. Several requests can be waiting when handle() runs, which is how
    // the tests put them into one update.
    void ask(engine::Entity c, std::vector<ColumnXZ> columns) { receive(c, TopsRequest{std::move(columns)}); }
    // An update runs the request handler; the answering pass is a fixed-tick system, run alone.
    void handle() { update(); }
    void answer() {
        // The tests that use this run no update beforehand, so the app is prepared here before a
        // schedule is run directly.
        ASSERT_TRUE(app.prepare());
        app.world().run_schedule(engine::FixedUpdate);
    }
    std::vector<ColumnPos> queue(engine::Entity c) {
        const auto& q = session(c).tops.tops_queue;
        return {q.begin(), q.end()};
    }
    const TopsStats& stats() { return world().resource<TopsStats>(); }
};

std::vector<ColumnXZ> row(std::int32_t from, std::int32_t count) {
    std::vector<ColumnXZ> out;
    for (std::int32_t x = from; x < from + count; ++x) out.push_back({x, 0});
    return out;
}

TEST(TopsRequest, TenColumnsAreRefusedWithoutUsingTheRate) {
    TopsWorld w;
    server_test::DebugLog log;
    const engine::Entity c = w.client_holding_row();
    w.ask(c, row(0, 10));
    w.ask(c, row(0, 9));
    w.handle();
    EXPECT_EQ(w.session(c).tops.tops_too_large, 1u);
    EXPECT_TRUE(log.has(fmt::format("client {}: tops request of 10 columns", c)));
    EXPECT_EQ(w.queue(c).size(), 9u);
    // A full credit of one second covers two requests at half a second each. Half a second is
    // left, so only the request of nine was charged; had the refused one cost anything, this would
    // be zero.
    EXPECT_EQ(w.session(c).tops.tops_rate.credit, (server::players::BucketTime{0, 500'000'000}));
    EXPECT_EQ(w.stats().requests, 1u);
}

TEST(TopsRequest, TwoAtOnceThenOneEveryHalfSecond) {
    TopsWorld w;
    const engine::Entity c = w.client_holding_row();
    // Three seconds of rest do not save up more than two requests: of the three sent together, x =
    // 2 is refused.
    w.advance(3s);
    for (std::int32_t x = 0; x < 3; ++x) w.ask(c, {{x, 0}});
    w.handle();
    EXPECT_EQ(w.queue(c), (std::vector<ColumnPos>{{0, 0}, {1, 0}}));
    EXPECT_EQ(w.session(c).tops.tops_over_rate, 1u);

    // One nanosecond short of the half second is still refused. The refusal costs nothing, so the
    // request sent 1 ns later finds a full half second and passes.
    w.advance(499'999'999ns);
    w.ask(c, {{3, 0}});
    w.handle();
    w.advance(1ns);
    w.ask(c, {{4, 0}});
    w.handle();
    EXPECT_EQ(w.queue(c), (std::vector<ColumnPos>{{0, 0}, {1, 0}, {4, 0}}));
    EXPECT_EQ(w.session(c).tops.tops_over_rate, 2u);
    EXPECT_EQ(w.stats().requests, 3u);
}

TEST(TopsRequest, QueueKeepsHeldColumnsOnceAndTheNewestEighteen) {
    TopsStats stats;
    server::tops::TopsSession s;
    voxel_core::tops::KnownChunks known;
    // Each column has a single chunk, at one end of the world's height, which is enough for it to
    // count as held.
    for (std::int32_t x = 0; x < 20; ++x) known.insert({x, x % 2 == 0 ? 5 : -2, 0});  // the top and bottom layers
    known.insert({100, 6, 0});                                                        // above the world: not held

    // The repeated column is queued once and its second mention is not counted as ignored. The two
    // ignored are (100, 0), whose only chunk lies too high, and (50, 50), which has none.
    const std::vector<ColumnXZ> twice{{0, 0}, {0, 0}, {100, 0}, {50, 50}};
    server::tops::queue_tops_columns(s, known, twice, stats);
    EXPECT_EQ(s.tops_queue.size(), 1u);
    EXPECT_EQ(stats.ignored, 2u);

    server::tops::queue_tops_columns(s, known, row(1, 9), stats);
    // The queue holds x = 0 to 9 by now, and nine more make 19. The limit is 18, so the oldest, x
    // = 0, is dropped.
    server::tops::queue_tops_columns(s, known, row(10, 9), stats);
    ASSERT_EQ(s.tops_queue.size(), 18u);
    EXPECT_EQ(s.tops_queue.front(), (ColumnPos{1, 0}));
    EXPECT_EQ(s.tops_queue.back(), (ColumnPos{18, 0}));
    EXPECT_EQ(stats.dropped, 1u);

    // A client holding nothing has every column ignored.
    server::tops::TopsSession empty;
    server::tops::queue_tops_columns(empty, {}, row(0, 4), stats);
    EXPECT_TRUE(empty.tops_queue.empty());
    // The counters are shared with the calls above: 2 ignored before and 4 here.
    EXPECT_EQ(stats.ignored, 6u);
}

TEST(TopsRequest, HeldNothingStillCountsTheRequest) {
    TopsWorld w;
    const engine::Entity c = w.join(1);
    w.ask(c, row(0, 3));
    w.handle();
    EXPECT_EQ(w.stats().requests, 1u);
    EXPECT_EQ(w.stats().ignored, 3u);
}

TEST(TopsRequest, FromASenderWithoutSessionIsCountedOnly) {
    TopsWorld w;
    // Marked as authorized but without a session, so there is no queue to fill. The count is per
    // message: three columns add one.
    const engine::Entity stranger = w.world().spawn(game::replication::AuthorizedClient{});
    w.ask(stranger, row(0, 3));
    w.handle();
    EXPECT_EQ(w.stats().requests, 0u);
    EXPECT_EQ(w.world().resource<server::players::ServerStats>().unauthorized_messages, 1u);
}

TEST(ColumnTops, QueuedColumnsAreAnsweredAndCharged) {
    TopsWorld w;
    const engine::Entity c = w.client_holding_row();
    w.session(c).stream.send_budget = 100'000;
    w.session(c).stream.known_chunks.insert({40, 0, 0});  // held in part only
    // Filling the queue directly passes by the request handler, which is why the metrics below
    // show 0 requests.
    w.session(c).tops.tops_queue = {{2, 0}, {40, 0}, {70, 0}};
    w.answer();

    std::vector<game::replication::ToClients<WorldMsg>> sent;
    engine::MessageCursor cursor = 0;
    for (const auto& m : w.world().resource<engine::Messages<game::replication::ToClients<WorldMsg>>>().read(cursor))
        sent.push_back(m);
    ASSERT_EQ(sent.size(), 2u);  // the partly held column has no view limit to wait for
    EXPECT_TRUE(sent[0].mode.includes(c));
    const auto& tops = std::get<game::protocol::world_msg::Tops>(sent[0].message.msg);
    EXPECT_EQ(tops.column, (ColumnXZ{2, 0}));
    const auto expected = voxel_core::tops::encode_tops_payload(
        server::world::column_tops(w.world().resource<server::world::World>(), 2, 0));
    EXPECT_EQ(tops.tops, expected);

    EXPECT_TRUE(w.queue(c).empty());
    EXPECT_EQ(w.stats().columns, 2u);
    EXPECT_EQ(w.stats().dropped, 1u);  // column 70: no chunk held
    const std::uint64_t bytes = w.stats().bytes;
    // On the flat world columns 2 and 40 have the same tops, so one expected payload stands for
    // both messages.
    EXPECT_EQ(bytes, 2 * (expected.size() + 13));
    // The cost is worked out per message and then doubled. Both budgets below fall by this cost,
    // whereas bytes_sent and the window count plain bytes.
    const std::int64_t cost = 2 * voxel_core::tops::tops_send_cost(expected.size() + 13);
    EXPECT_EQ(w.session(c).stream.send_budget, 100'000 - cost);
    EXPECT_EQ(w.world().resource<server::streaming::GlobalChunkBucket>().units, 1'000'000 - cost);
    EXPECT_EQ(w.session(c).stream.bytes_sent, bytes);
    const auto& window = w.session(c).stream.window;
    EXPECT_EQ(window.slots()[window.current()], bytes);
    // The held chunks came back to the session.
    EXPECT_EQ(w.session(c).stream.known_chunks.size(), 81u);
    EXPECT_EQ(base::json::to_json_text(server::tops::tops_metrics_section(w.world()), base::json::Style::compact()),
              fmt::format(R"({{"requests":0,"ignored":0,"dropped":1,"columns":2,"bytes":{}}})", bytes));
}

TEST(ColumnTops, NothingIsSentWhileACreditIsSpent) {
    TopsWorld w;
    const engine::Entity c = w.client_holding_row();
    // The shared bucket is still full, so the session's budget alone stops the answer. The column
    // stays queued for a later pass and is not dropped.
    w.session(c).stream.send_budget = 0;
    w.session(c).tops.tops_queue = {{2, 0}};
    w.answer();
    EXPECT_EQ(w.queue(c).size(), 1u);
    EXPECT_EQ(w.stats().columns, 0u);
}

}  // namespace

}  // namespace server_tops_requests_test
