/*
 * Checks how column tops are coded, rationed and decoded. Heights become delta bytes and then a
 * compressed payload, and the decoder is fed good and damaged blobs. In between, queued client
 * requests are served against three limits: the client's credit, a global budget and a number of
 * replies per tick. The serving tests change the client and the budgets in place, so each later
 * step starts from what the earlier one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "voxel_core/codec.hpp"
#include "voxel_core/tops/tops.hpp"

namespace voxel_core::tops::tops_test {
namespace {

Tops flat(std::int32_t h) {
    Tops t;
    t.fill(h);
    return t;
}

TEST(TopsTest, PayloadBytes) {
    const auto bytes = tops_delta_bytes(flat(62));
    // A height is coded as its distance above -64, so 62 gives 126. Equal neighbours then give
    // zero deltas. Heights are clamped to -64..191 first, so -70 codes as 0 and 250 as 255.
    EXPECT_EQ(bytes[0], 126);
    for (std::size_t j = 1; j < bytes.size(); ++j) {
        ASSERT_EQ(bytes[j], 0) << j;
    }
    EXPECT_EQ(tops_delta_bytes(flat(-70))[0], 0);
    EXPECT_EQ(tops_delta_bytes(flat(250))[0], 255);

    Tops t{};
    for (std::uint32_t j = 0; j < t.size(); ++j) {
        // Steps of 37 modulo 256 make the deltas wrap: cell 2 is 74 above the base, its left
        // neighbour is clamped to 255, and 74 - 255 is 75 as a byte.
        t[j] = static_cast<std::int32_t>((j * 37) % 256) - 64;
    }
    t[1] = 300;  // clamped to 191
    t[32] = -1000;
    const auto delta = tops_delta_bytes(t);
    EXPECT_EQ(delta[1], static_cast<std::uint8_t>(255 - delta[0]));
    EXPECT_EQ(delta[32], static_cast<std::uint8_t>(0 - delta[0])) << "x = 0 codes against the row above";
    // Clamping loses information, so the round trip returns the limits for the two cells outside
    // the range.
    Tops expect = t;
    expect[1] = 191;
    expect[32] = -64;
    EXPECT_EQ(tops_from_delta_bytes(delta), expect);

    const auto payload = encode_tops_payload(t);
    auto raw = decompress_blob(payload);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, std::vector<std::uint8_t>(delta.begin(), delta.end()));
}

TEST(TopsTest, SendCost) {
    // Each started block of 1200 bytes adds 39 to the size before the factor 64. An empty reply
    // still counts as one block, and 1201 bytes count as two, hence 78.
    EXPECT_EQ(tops_send_cost(0), 64 * 39);
    EXPECT_EQ(tops_send_cost(1200), 64 * (39 + 1200));
    EXPECT_EQ(tops_send_cost(1201), 64 * (78 + 1201));
    std::uint64_t counter = 0;
    // The counter advances before the remainder is taken, so the first offset is 1. Zero clients
    // give 0 and must not reach a division.
    EXPECT_EQ(tops_start_offset(counter, 3), 1u);
    EXPECT_EQ(tops_start_offset(counter, 3), 2u);
    EXPECT_EQ(tops_start_offset(counter, 3), 0u);
    EXPECT_EQ(tops_start_offset(counter, 0), 0u);
}

void know_column(TopsClient& c, std::int32_t cx, std::int32_t cz, std::int32_t layers = 8) {
    for (std::int32_t y = MIN_CHUNK_Y; y < MIN_CHUNK_Y + layers; ++y) {
        c.known.insert(ChunkPos{cx, y, cz});
    }
}

struct Server {
    TopsBudgets budgets{REPLIES_PER_TICK, 1'000'000'000};
    TopsStats stats;
    std::vector<TopsReply> out;
    std::uint32_t calls = 0;
    // The lambda holds `this`, so a Server must stay where it was built; a copy would count calls
    // on the original. The height equals cx, which tells replies apart.
    TopsSource source = [this](std::int32_t cx, std::int32_t) {
        ++calls;
        return flat(cx);
    };
    void serve(TopsClient& c) { serve_client_tops(c, budgets, stats, source, out); }
};

TEST(TopsTest, ServeDropsWaitsAndAnswers) {
    TopsClient c;
    c.credit = 1'000'000;
    c.position_known = true;
    c.position = {0, 0};
    c.radius = 4;
    know_column(c, 1, 0);
    know_column(c, 2, 0, 5);  // partly sent
    know_column(c, 5, 0);     // outside the radius
    // No chunk of (9, 9) is known, so that request is dropped. (2, 0) and (5, 0) wait in their
    // order without blocking (1, 0) behind them.
    c.queue = {{9, 9}, {2, 0}, {1, 0}, {5, 0}};
    Server s;
    s.serve(c);
    EXPECT_EQ(s.stats.requests_dropped, 1u);
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_EQ(s.out[0].cx, 1);
    EXPECT_EQ(c.queue, (std::deque<world::ColumnPos>{{2, 0}, {5, 0}}));
    const std::uint64_t e = s.out[0].payload.size() + 13;
    EXPECT_EQ(c.credit, 1'000'000 - tops_send_cost(e));
    EXPECT_EQ(s.budgets.global, 1'000'000'000 - tops_send_cost(e));
    EXPECT_EQ(c.bytes_total, e);
    EXPECT_EQ(c.ring[0], e);
    EXPECT_EQ(s.stats.reply_bytes, e);
    EXPECT_EQ(s.budgets.replies_left, REPLIES_PER_TICK - 1);

    know_column(c, 2, 0);
    c.position = {3, 0};
    s.out.clear();
    s.serve(c);
    ASSERT_EQ(s.out.size(), 2u) << "the rest sent and the client moved closer";
    EXPECT_TRUE(c.queue.empty());
}

TEST(TopsTest, BudgetsBoundTheReplies) {
    TopsClient c;
    c.credit = 1'000'000'000;
    for (std::int32_t i = 0; i < 40; ++i) {
        // One known chunk per column is enough here, because the client's position is unknown.
        c.known.insert(ChunkPos{i, 0, 0});
        c.queue.push_back({i, 0});
    }
    Server s;
    s.serve(c);
    EXPECT_EQ(s.out.size(), 32u) << "unknown position: every request is eligible";
    EXPECT_EQ(c.queue.size(), 8u);
    EXPECT_EQ(c.queue.front().x, 32);
    s.out.clear();
    s.serve(c);
    EXPECT_TRUE(s.out.empty()) << "the allowance is spent for this tick";

    // The copy keeps the 8 unanswered requests and the new server has a full allowance, so credit
    // alone decides what follows. Without credit the source is not even called.
    TopsClient poor = c;
    poor.credit = 0;
    Server t;
    t.serve(poor);
    EXPECT_TRUE(t.out.empty());
    EXPECT_EQ(t.calls, 0u);
    poor.credit = 1;
    t.serve(poor);
    EXPECT_EQ(t.out.size(), 1u) << "one unit of credit pays for one reply, overdrawing";
    EXPECT_LT(poor.credit, 0);
}

TEST(TopsTest, RotatingStartSharesTheAllowance) {
    std::vector<TopsClient> clients(3);
    for (auto& c : clients) {
        c.credit = 1'000'000'000;
        for (std::int32_t i = 0; i < 20; ++i) {
            c.known.insert(ChunkPos{i, 0, 0});
            c.queue.push_back({i, 0});
        }
    }
    std::uint64_t counter = 0;
    Server s;
    std::vector<std::size_t> order;
    // Starting at client 1, its 20 requests leave 12 of the 32 replies for client 2 and none for
    // client 0.
    serve_tops_requests(clients, counter, s.budgets, s.stats, s.source,
                        [&](std::size_t i, TopsReply&&) { order.push_back(i); });
    ASSERT_EQ(order.size(), 32u);
    EXPECT_EQ(order.front(), 1u) << "the first run starts at offset 1";
    EXPECT_EQ(std::count(order.begin(), order.end(), 1u), 20);
    EXPECT_EQ(std::count(order.begin(), order.end(), 2u), 12);
    EXPECT_EQ(std::count(order.begin(), order.end(), 0u), 0);
    s.budgets.replies_left = REPLIES_PER_TICK;
    order.clear();
    // The counter carries on, so this run starts at client 2 with its remaining 8 and then gives
    // client 0 all 20. Client 1 has nothing left to ask.
    serve_tops_requests(clients, counter, s.budgets, s.stats, s.source,
                        [&](std::size_t i, TopsReply&&) { order.push_back(i); });
    EXPECT_EQ(order.front(), 2u);
    EXPECT_EQ(std::count(order.begin(), order.end(), 2u), 8);
    EXPECT_EQ(std::count(order.begin(), order.end(), 0u), 20);
}

}  // namespace
}  // namespace voxel_core::tops::tops_test

namespace voxel_core::tops::tops_test {
namespace {

TEST(ColumnTopsDecode, PrefixBlockAndDeltas) {
    using Bytes = std::vector<std::uint8_t>;
    const auto stated = [](std::uint32_t n, Bytes blob) {
        // Overwrites the four-byte little-endian size in front of the compressed block and leaves
        // the block as it was.
        for (int i = 0; i < 4; ++i) blob[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
        return blob;
    };
    EXPECT_EQ(decode_column_tops(Bytes{1, 2}).error(), TopsError::Prefix);
    EXPECT_EQ(decode_column_tops(compress_blob(Bytes(1023, 0))).error(), TopsError::Prefix);
    EXPECT_EQ(decode_column_tops(compress_blob(Bytes(1025, 0))).error(), TopsError::Prefix);
    // The prefix claims the right 1024 bytes, so the size check passes and the failure comes from
    // decompressing a block that holds only 1000.
    EXPECT_EQ(decode_column_tops(stated(1024, compress_blob(Bytes(1000, 0)))).error(), TopsError::Lz4);
    EXPECT_EQ(tops_error_name(TopsError::Prefix), "Prefix");

    auto zeros = decode_column_tops(compress_blob(Bytes(1024, 0)));
    ASSERT_TRUE(zeros);
    EXPECT_TRUE(std::all_of(zeros->begin(), zeros->end(), [](std::int16_t h) { return h == -64; }));
    Bytes row_step(1024, 0);
    // A single step at the start of row 1 lifts that row and, as each row starts from the one
    // above, all rows after it.
    row_step[32] = 1;
    auto stepped = decode_column_tops(compress_blob(row_step));
    ASSERT_TRUE(stepped);
    EXPECT_EQ((*stepped)[31], -64);
    EXPECT_EQ((*stepped)[32], -63);
    EXPECT_EQ((*stepped)[1023], -63);
    Bytes ramp(1024, 1);
    // 64 above the base of -64 is height 0; each delta of 1 then climbs one block along x.
    ramp[0] = 64;
    auto ramped = decode_column_tops(compress_blob(ramp));
    ASSERT_TRUE(ramped);
    EXPECT_EQ((*ramped)[0], 0);
    EXPECT_EQ((*ramped)[2], 2);
}

}  // namespace
}  // namespace voxel_core::tops::tops_test
