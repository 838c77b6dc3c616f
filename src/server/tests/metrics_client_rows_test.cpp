// The report's client rows: their figures, the rows kept when clients leave, and their order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/metrics/report/client_rows.hpp"
#include "server/metrics/report/document.hpp"
#include "server/metrics/report/record.hpp"
#include "server/metrics/report/report.hpp"
#include "server/movement/input_session.hpp"
#include "server/options/options.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/server_stats.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/streaming/stream_time.hpp"

namespace server_metrics_client_rows_test {

namespace {

using namespace server::metrics;
using namespace server::metrics::report;
using base::json::Value;
using namespace std::chrono_literals;

// The tests count their instants from this one, so results do not depend on when they run. It lies
// well above zero, which leaves room for an instant before it.
const engine::Instant T0{std::chrono::seconds(1000)};

TEST(MetricsClientRows, InputQueueDepth) {
    struct Case {
        std::uint32_t first, last;  // counts in bucket 0 and bucket 16
        std::uint32_t p99, max;
    };
    // Of 100 samples the 99th smallest decides p99: with 99 zeros it is still 0, with 98 it falls
    // into bucket 16. The maximum is the highest bucket that is not empty, so a single sample is
    // enough to move it. With no samples both are 0.
    for (const Case c : {Case{99, 1, 0, 16}, Case{98, 2, 16, 16}, Case{5, 0, 0, 0}, Case{0, 0, 0, 0}}) {
        std::array<std::uint32_t, INPUT_QUEUE_BUCKETS> b{};
        b[0] = c.first;
        b[16] = c.last;
        const QueueDepth d = input_queue_depth(b);
        EXPECT_EQ(d.p99, c.p99) << c.first << "/" << c.last;
        EXPECT_EQ(d.max, c.max) << c.first << "/" << c.last;
    }
}

TEST(MetricsClientRows, CreatureNetWindows) {
    const std::vector<std::uint32_t> five = {100, 200, 300, 400, 500};
    // Five seconds do not fill one six-second window, so there is no window to rank and the figure
    // is 0. The mean needs no full window: 1500 bytes over 5 s is 300.
    EXPECT_EQ(creature_net(five).kbps_6s_p99, 0.0f);
    EXPECT_EQ(creature_net(five).bytes_per_s_mean, 300.0);
    // Two windows: means 600 and 1600 bytes/s, i.e. 4.8 and 12.8 kbit/s.
    const std::vector<std::uint32_t> seven = {600, 600, 600, 600, 600, 600, 6600};
    // The second window holds five seconds of 600 and one of 6600, 9600 bytes in all, or 1600 a
    // second. Times 8 and divided by 1000 that is 12.8, and p99 of two windows takes the larger.
    EXPECT_FLOAT_EQ(creature_net(seven).kbps_6s_p99, 12.8f);
    // No samples must give 0 and not the result of a division by zero.
    EXPECT_EQ(creature_net({}).bytes_per_s_mean, 0.0);
}

TEST(MetricsClientRows, RejectsInKeyOrder) {
    RejectCounts counts{};
    // Each counter holds its own index, so a value in the output tells which counter it was read
    // from. This catches a name paired with the wrong reason, which equal counts would hide.
    for (std::size_t i = 0; i < REJECT_REASONS; ++i) counts[i] = static_cast<std::uint32_t>(i);
    const Value v = edit_rejects_json(counts);
    std::vector<std::string> keys;
    for (const auto& [k, _] : *v.as_object()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"air", "debris", "id", "no_support", "not_loaded", "occupied",
                                              "pour_solid", "range", "rate", "reach", "spectator", "stale",
                                              "tool_cap", "tool_target"}));
    // The names come out in alphabetical order while the counters keep their own, so the last name
    // shows 12 and not 13.
    EXPECT_EQ(*v.find("tool_target"), Value(12u));
}

TEST(MetricsClientRows, RowGolden) {
    ClientFigures c;
    c.player_id = 7;
    c.connected_at = T0;
    // As kbit/s these are 8, 0 and 24: the maximum and p99 are 24, the mean is 10.67. The long
    // decimal in the expected text is that mean as a float, printed with double precision.
    const std::vector<std::uint32_t> chunk_bytes = {1000, 0, 3000};
    c.chunk_bytes_per_s = chunk_bytes;
    c.chunks_sent = 12;
    c.rejects[0] = 2;                  // stale
    c.rejects[REASON_DEBRIS] = 5;      // not a violation
    // Expected in two places, under edit_rejects and under overload, but not in the edit
    // violations. Those come to 2, the stale rejects alone, since debris is left out as well.
    c.rejects[REASON_TOOL_CAP] = 3;    // shows under overload
    c.edits_accepted = 9;
    c.cannon_shots = 1;
    c.chat_sent = 4;
    c.chat_broadcast = 3;
    c.violations.ack = 1;
    // The row reports one sum for these five counters, here 4.
    c.violations.input = {1, 1, 0, 0, 2};
    c.overload.chat = 6;
    // Ten samples, all at depth 1, so both p99 and the maximum are 1.
    c.input_queue[1] = 10;
    c.debris.revealed = 2;
    c.fluid.bytes = 77;
    server::traffic::ClientTrafficRows bandwidth;
    // Two samples with mean 20 and p99 30; the single received sample gives the mean of 2.
    bandwidth.sent_kbps = {10.0f, 30.0f};
    bandwidth.recv_kbps = {2.0f};
    // The 4 is the count of unauthorized messages, which is passed in beside the figures and ends
    // up under violations. The last argument is the moment of the report, 2.5 s after the
    // connection's start.
    const ClientReportRow row = client_metrics_row(c, bandwidth, 4, T0 + 2500ms);
    EXPECT_EQ(row.player_id, 7u);
    EXPECT_EQ(row.chunks_sent, 12u);
    EXPECT_EQ(row.edits_accepted, 9u);
    // Compares the complete text, so key order, number format and the zeros of untouched figures
    // are all part of the check. A key added to the row has to be added here in its alphabetical
    // place.
    EXPECT_EQ(report_text(row.json), R"({
  "cannon_shots": 1,
  "chat": {
    "broadcast": 3,
    "sent": 4
  },
  "chunk_kbps": {
    "max": 24.0,
    "mean": 10.666666984558105,
    "p99": 24.0
  },
  "connected_s": 2.5,
  "creature_net": {
    "bytes_per_s_mean": 0.0,
    "kbps_6s_p99": 0.0
  },
  "debris": {
    "moving_hidden": 0,
    "reveal_bytes": 0,
    "revealed": 2,
    "visible_peak": 0
  },
  "down_kbps": {
    "mean": 20.0,
    "p99": 30.0
  },
  "edit_rejects": {
    "air": 0,
    "debris": 5,
    "id": 0,
    "no_support": 0,
    "not_loaded": 0,
    "occupied": 0,
    "pour_solid": 0,
    "range": 0,
    "rate": 0,
    "reach": 0,
    "spectator": 0,
    "stale": 2,
    "tool_cap": 3,
    "tool_target": 0
  },
  "edits_accepted": 9,
  "fluid": {
    "bytes": 77,
    "current_bytes": 0,
    "full_sends": 0
  },
  "input_queue": {
    "max": 1,
    "p99": 1
  },
  "non_chunk_kbps": {
    "mean": 0.0,
    "p99": 0.0
  },
  "overload": {
    "chat": 6,
    "edit": 0,
    "input": 0,
    "tool_cap": 3,
    "tops": 0,
    "tpa": 0
  },
  "player_id": 7,
  "up_kbps": {
    "mean": 2.0
  },
  "violations": {
    "ack": 1,
    "admin": 0,
    "chat": 0,
    "edit": 2,
    "input": 4,
    "name": 0,
    "settings": 0,
    "tops": 0,
    "tpa": 0,
    "unauthorized": 4
  }
})");
    // A clock that reads earlier than the connection's start gives 0.
    EXPECT_EQ(*client_metrics_row(c, bandwidth, 0, T0 - 1s).json.find("connected_s"), Value(0.0));
}

// A world with the pieces the report reads, on a clock the test moves.
struct ReportWorld {
    engine::World world;
    engine::Instant now = T0;
    explicit ReportWorld(bool metrics_out) {
        // The clock reads `now` through this object's address, so a ReportWorld must stay where it
        // was built; a copy or a moved one would still read the old object's time.
        world.insert_resource(engine::Clock{[this] { return now; }});
        world.insert_resource(engine::RealTime(T0));
        server::options::ServerConfig config;
        // Whether a report path is set decides if rows of departed clients are kept, as the last
        // test shows.
        if (metrics_out) config.metrics_out = "m.json";
        world.insert_resource(config);
        world.insert_resource(MetricsRecord{});
        // Runs when a session is removed, so despawning the connection is all a test does to
        // record a departed row.
        world.on_remove<server::players::ClientSession>(snapshot_departed_client);
    }
    // A session starts on the real-time clock, as the stream takes its start.
    engine::Entity connect(std::uint32_t player_id) {
        // The connection and its player are separate entities, linked by this field. The id sits
        // on the player, and the entity returned is the connection.
        server::players::ClientSession session;
        session.player = world.spawn(game::protocol::PlayerId{player_id});
        server::streaming::StreamSession stream;
        stream.connected_at = server::streaming::tick_now(world);
        return world.spawn(std::move(session), std::move(stream));
    }
    // Updates that take `by`: the wall and the real-time clock move on together.
    void advance(std::chrono::nanoseconds by) {
        now += by;
        // Before the first update the real-time clock has no last instant, so the step is then
        // counted from T0.
        world.resource_mut<engine::RealTime>().update_with_instant(
            world.resource<engine::RealTime>().last_update().value_or(T0) + by);
    }
    // A freeze the tick runner drops: only the wall moves on.
    void stall(std::chrono::nanoseconds by) { now += by; }
    std::vector<std::pair<std::uint64_t, double>> rows() {
        std::vector<std::pair<std::uint64_t, double>> out;
        // The document is kept in a local because the loop's references point into it.
        const Value doc = metrics_report(world);
        for (const Value& r : *doc.find("clients")->as_array())
            out.emplace_back(*r.find("player_id")->as_u64(), *r.find("connected_s")->as_f64());
        return out;
    }
};

TEST(MetricsClientRows, DepartedRowsComeFirstAndStayFrozen) {
    ReportWorld w(true);
    // This connection lasts from 0 to 3 s. The next two both start at 4 s and are 10 s old when
    // the rows are read.
    const engine::Entity a = w.connect(2);
    w.advance(3s);
    w.world.despawn(a);  // connected 3 s
    w.advance(1s);
    const engine::Entity again = w.connect(2);
    const engine::Entity other = w.connect(1);
    w.advance(10s);
    // Rows are ordered by player id first: the open row of player 1 precedes both of player 2,
    // although it connected last. Only under the same id does the departed row come before the
    // open one, and its 3 s did not grow afterwards.
    EXPECT_EQ(w.rows(), (std::vector<std::pair<std::uint64_t, double>>{{1, 10.0}, {2, 3.0}, {2, 10.0}}));
    // A session whose player entity is gone sorts first with id 0.
    w.world.despawn(w.world.get<server::players::ClientSession>(other)->player);
    // Only the player was despawned; its connection is still open and so still has a row.
    EXPECT_EQ(w.rows().front().first, 0u);
    (void)again;
}

// A server that froze before and during a stay: the departed row and the open one count the
// stay on the real-time clock their starts were taken on, not the freezes of the wall.
TEST(MetricsClientRows, AStayThroughAFreezeCountsTheRealTimeClock) {
    ReportWorld w(true);
    w.advance(5s);
    w.stall(30s);
    const engine::Entity gone = w.connect(4);
    const engine::Entity open = w.connect(6);
    w.advance(2s);
    w.stall(30s);
    w.advance(1s);
    w.world.despawn(gone);
    w.advance(1s);
    // Both start at 5 s on the real-time clock. One leaves at 8 s, the other is read at 9 s, which
    // gives 3 and 4. The wall has moved 68 s by the departure, so measuring the start against it
    // would give 63.
    EXPECT_EQ(w.rows(), (std::vector<std::pair<std::uint64_t, double>>{{4, 3.0}, {6, 4.0}}));
    (void)open;
}

TEST(MetricsClientRows, UnauthorizedMessagesOfTheConnection) {
    ReportWorld w(true);
    const engine::Entity c = w.connect(3);
    server::players::ServerStats stats;
    // Counted per connection and not per player id, so the connection must exist before the table
    // can be filled. The entry under 99 belongs to another one and has to survive the despawn.
    stats.unauthorized_by_client[server::players::client_id_bits(c)] = 6;
    stats.unauthorized_by_client[99] = 1;
    w.world.insert_resource(std::move(stats));
    const Value live = metrics_report(w.world);
    EXPECT_EQ(*live.at_pointer("/clients/0/violations/unauthorized"), Value(6u));
    w.world.despawn(c);
    // The departed row keeps the count; the table forgets the connection.
    EXPECT_EQ(*w.world.resource<MetricsRecord>().departed.at(0).json.at_pointer("/violations/unauthorized"), Value(6u));
    // One entry left means that only the departed connection's count was erased.
    EXPECT_EQ(w.world.resource<server::players::ServerStats>().unauthorized_by_client.size(), 1u);
}

TEST(MetricsClientRows, InputAndFluidFiguresOfTheSession) {
    ReportWorld w(true);
    const engine::Entity c = w.connect(5);
    server::movement::InputSession input;
    // Of 100 samples 90 are at depth 0 and 9 at depth 2, so the 99th is the last at depth 2 and
    // p99 is 2. The single sample at 7 sets the maximum.
    input.queue_depth_histogram[0] = 90;
    input.queue_depth_histogram[2] = 9;
    input.queue_depth_histogram[7] = 1;
    // Powers of two make each sum unambiguous: 31 can only be the first five together, and the
    // overflow count of 32 must appear under overload alone.
    input.counters = {1, 2, 4, 8, 16, 32};  // spectator .. fly multiplier, then queue overflows
    w.world.insert(c, std::move(input));
    server::fluids::FluidSession fluid;
    fluid.fluid_bytes_sent = 5000;
    fluid.current_bytes_sent = 700;
    fluid.full_fluid_frames = 6;
    w.world.insert(c, std::move(fluid));
    const Value row = *metrics_report(w.world).at_pointer("/clients/0");
    const struct {
        const char* pointer;
        Value value;
    } cases[] = {
        {"/input_queue/p99", Value(2u)},       {"/input_queue/max", Value(7u)},
        {"/violations/input", Value(31u)},     {"/overload/input", Value(32u)},
        {"/fluid/bytes", Value(5000u)},        {"/fluid/current_bytes", Value(700u)},
        {"/fluid/full_sends", Value(6u)},
    };
    for (const auto& k : cases) EXPECT_EQ(*row.at_pointer(k.pointer), k.value) << k.pointer;
}

TEST(MetricsClientRows, NoDepartedRowsWithoutReport) {
    ReportWorld w(false);
    w.world.despawn(w.connect(5));
    // The removal hook ran here too, but with no report path it stored nothing.
    EXPECT_TRUE(w.world.resource<MetricsRecord>().departed.empty());
    EXPECT_TRUE(w.rows().empty());
}

}  // namespace

}  // namespace server_metrics_client_rows_test
