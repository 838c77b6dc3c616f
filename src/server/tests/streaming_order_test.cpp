// Which client the stream serves first: moved clients, then loading clients by how far behind
// they are, then the rest in turns; and the far-terrain reserve's starving test.
#include <gtest/gtest.h>

#include "server/streaming/client_order.hpp"
#include "server/streaming/near_area.hpp"

namespace server_streaming_order_test {

namespace {

namespace st = server::streaming;
using voxel_core::ChunkPos;

// Leaves initial_load at its default, which makes this a loading client; moved and rest further
// down have to switch it off.
st::StreamSession loading(std::uint64_t bytes_sent) {
    st::StreamSession s;
    s.connected_at = st::Instant{} + std::chrono::seconds(10);
    s.bytes_sent = bytes_sent;
    return s;
}

// Radius 0 must not wrap below zero and counts one column like radius 1. Radius 3 counts the 13
// columns within distance 2, each of 8 chunks. At 255 the count stops at 625 columns, so it has an
// upper limit.
TEST(StreamOrder, NearAreaCountsColumnsWithinRadiusLessOne) {
    struct Case {
        std::uint8_t radius;
        std::uint64_t chunks;
    };
    for (const Case c : {Case{0, 8}, Case{1, 8}, Case{2, 8 * 5}, Case{3, 8 * 13}, Case{13, 8 * 441}, Case{255, 8 * 625}}) {
        EXPECT_EQ(st::inner(c.radius), c.chunks) << int(c.radius);
    }
}

// The deadline is the connection time plus 2,000 ns for each byte sent: the moment by which a
// client served at the pace would have received that much. An earlier deadline means a client
// further behind.
TEST(StreamOrder, DeadlinePacesAt500000BytesASecondAndSaturates) {
    EXPECT_EQ(st::client_deadline(loading(0)), loading(0).connected_at);
    EXPECT_EQ(st::client_deadline(loading(500'000)), loading(0).connected_at + std::chrono::seconds(1));
    // Huge counts saturate the scaled byte count; an instant past the clock's range is its end.
    EXPECT_EQ(st::client_deadline(loading(~std::uint64_t{0})),
              loading(0).connected_at + std::chrono::nanoseconds(~std::uint64_t{0} / 500));
    // 1,000,000 bytes add 2 s to an instant just 1 s before the clock's end. The sum must be
    // clamped, because a wrapped one would land in the distant past and put this client first.
    auto late = loading(1'000'000);
    late.connected_at = st::Instant::max() - std::chrono::seconds(1);
    EXPECT_EQ(st::client_deadline(late), st::Instant::max());
}

// With no bytes sent the deadline is the connection time itself. Exactly 2 s past it is not yet
// starving, one nanosecond more is, and a deadline still ahead must not wrap into a huge delay.
TEST(StreamOrder, StarvingStartsOnlyPastTwoSecondsBehind) {
    auto s = loading(0);
    s.settings_received = true;
    s.wanted_chunks = {{0, 0, 0}};
    const st::Instant deadline = s.connected_at;
    EXPECT_FALSE(st::starving(s, deadline + std::chrono::seconds(2)));
    EXPECT_TRUE(st::starving(s, deadline + std::chrono::seconds(2) + std::chrono::nanoseconds(1)));
    EXPECT_FALSE(st::starving(s, deadline - std::chrono::seconds(5)));
    // Each copy breaks one condition of a session that would otherwise be starving at 9 s: a full
    // window of 256 frames, a finished list, or missing settings. In those states more bandwidth
    // would not help the client.
    auto full = s;
    full.in_flight.assign(256, 1);
    EXPECT_FALSE(st::starving(full, deadline + std::chrono::seconds(9)));
    auto done = s;
    done.want_cursor = 1;
    EXPECT_FALSE(st::starving(done, deadline + std::chrono::seconds(9)));
    auto no_settings = s;
    no_settings.settings_received = false;
    EXPECT_FALSE(st::starving(no_settings, deadline + std::chrono::seconds(9)));
}

TEST(StreamOrder, ClassesSortAndRotate) {
    // Counts as moved because its load is over, it has a view, and its cursor at 0 is still inside
    // the near area with chunks left to send.
    auto moved = [] {
        st::StreamSession s;
        s.initial_load = false;
        s.view = st::StreamView{{0, 0, 0}, 4};
        s.wanted_chunks.assign(200, ChunkPos{});
        return s;
    };
    auto rest = [] {
        st::StreamSession s;
        s.initial_load = false;
        return s;
    };
    const engine::Entity m1{1, 0}, m2{2, 0}, l1{3, 0}, l2{4, 0}, r1{5, 0}, r2{6, 0}, r3{7, 0};
    // The entries are mixed on purpose, so the result cannot come from the input order. Between
    // the loading clients, l2 has 100,000 bytes and a deadline 0.2 s after connecting, l1 has
    // 900,000 and 1.8 s, so l2 goes first.
    std::vector<st::OrderEntry> entries{st::order_entry(r3, rest()),          st::order_entry(l1, loading(900'000)),
                                        st::order_entry(m2, moved()),         st::order_entry(r1, rest()),
                                        st::order_entry(l2, loading(100'000)), st::order_entry(m1, moved()),
                                        st::order_entry(r2, rest())};
    std::uint64_t rotation = 0;
    auto ordered = [&] {
        std::vector<engine::Entity> out;
        // Sorting a fresh copy each time leaves rotation as the only thing that changes between
        // calls; order_clients advances it by one.
        auto copy = entries;
        st::order_clients(copy, rotation);
        for (const auto& e : copy) out.push_back(e.client);
        return out;
    };
    // Moved clients and the rest each rotate by the counter modulo their own number, starting from
    // entity order. At 2 the two moved ones are back at the start, while the three others begin
    // with r3. Loading clients keep their deadline order throughout.
    EXPECT_EQ(ordered(), (std::vector<engine::Entity>{m1, m2, l2, l1, r1, r2, r3}));
    EXPECT_EQ(ordered(), (std::vector<engine::Entity>{m2, m1, l2, l1, r2, r3, r1}));
    EXPECT_EQ(ordered(), (std::vector<engine::Entity>{m1, m2, l2, l1, r3, r1, r2}));
    EXPECT_EQ(rotation, 3u);
}

}  // namespace

}  // namespace server_streaming_order_test
