// Chunk payloads for the wire, encoded once per chunk version, and the prefetch that encodes
// ahead the chunks clients will be sent next.
#include <gtest/gtest.h>

#include "server/streaming/wire_prefetch.hpp"
#include "server/tests/streaming_fixture.hpp"
#include "voxel_core/codec.hpp"

namespace server_streaming_payloads_test {

namespace {

using namespace streaming_fixture;

// queue_chunk_send returns true only when it encodes. It gives false both for a payload already
// made and for a chunk that is not loaded, so lookup_payload is needed to tell those apart.
TEST(StreamPayloads, EncodedOncePerChunkVersion) {
    StreamWorld w;
    w.load({0, 0, 0}, 2);
    EXPECT_EQ(st::lookup_payload(w.world, {0, 0, 0}).state, st::PayloadState::NotEncoded);
    EXPECT_TRUE(st::queue_chunk_send(w.world, w.payload_stats, {0, 0, 0}));
    const auto first = st::lookup_payload(w.world, {0, 0, 0});
    ASSERT_EQ(first.state, st::PayloadState::Ready);
    EXPECT_EQ(*first.payload, voxel_core::pack_chunk_payload(voxel_core::Chunk(2)));
    // A second client's need reuses the same bytes.
    EXPECT_FALSE(st::queue_chunk_send(w.world, w.payload_stats, {0, 0, 0}));
    EXPECT_EQ(st::lookup_payload(w.world, {0, 0, 0}).payload, first.payload);
    EXPECT_EQ(w.payload_stats.payloads_encoded, 1u);

    // Block (1, 2, 3) lies in chunk (0, 0, 0), so the edit makes its payload out of date. The next
    // need encodes again, and the new bytes must differ from the old.
    ASSERT_TRUE(w.world.set_block({1, 2, 3}, 5));
    EXPECT_EQ(st::lookup_payload(w.world, {0, 0, 0}).state, st::PayloadState::NotEncoded);
    EXPECT_TRUE(st::queue_chunk_send(w.world, w.payload_stats, {0, 0, 0}));
    EXPECT_NE(*st::lookup_payload(w.world, {0, 0, 0}).payload, *first.payload);
    EXPECT_EQ(w.payload_stats.payloads_encoded, 2u);

    // Asking for an unloaded chunk must leave no trace: no encoding is counted and no empty entry
    // appears in the world, where it would pass for a loaded chunk.
    EXPECT_FALSE(st::queue_chunk_send(w.world, w.payload_stats, {4, 0, 0}));
    EXPECT_EQ(st::lookup_payload(w.world, {4, 0, 0}).state, st::PayloadState::NotLoaded);
    EXPECT_EQ(w.payload_stats.payloads_encoded, 2u);
    EXPECT_FALSE(w.world.chunks.contains({4, 0, 0}));
}

// 15 chunks wait across three clients, but one budget of 8 is passed by reference from client to
// client. The first uses 5, the second the last 3, and the third is not visited.
TEST(StreamPrefetch, EightEncodingsARunOverAllClients) {
    StreamWorld w;
    std::vector<st::StreamSession> clients(3);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 5; ++i) {
            const ChunkPos p{i, c, 0};
            w.load(p);
            clients[c].resend_queue.push_back(p);
        }
    }
    std::uint32_t budget = st::PREFETCH_ENCODINGS;
    for (const auto& s : clients) {
        if (budget > 0) st::prefetch_client(w.world, w.payload_stats, s, budget);
    }
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(w.payload_stats.payloads_encoded, 8u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(st::lookup_payload(w.world, {i, 0, 0}).state, st::PayloadState::Ready);
        EXPECT_EQ(st::lookup_payload(w.world, {i, 1, 0}).state,
                  i < 3 ? st::PayloadState::Ready : st::PayloadState::NotEncoded);
    }
}

// The walk looks at 8 entries from the cursor, here 2 to 9, whether or not they need work. When
// all of them are held it does not go further to find others, and the budget stays at 8.
TEST(StreamPrefetch, WalksTheWantedListFromTheCursorSkippingHeldAndUnloadedChunks) {
    StreamWorld w;
    auto s = w.client(row(20));
    for (auto p : s.wanted_chunks) w.load(p);
    s.want_cursor = 2;
    for (int i = 2; i < 10; ++i) s.known_chunks.insert({i, 0, 0});
    std::uint32_t budget = st::PREFETCH_ENCODINGS;
    st::prefetch_client(w.world, w.payload_stats, s, budget);  // the next 8 entries are all held
    EXPECT_EQ(w.payload_stats.payloads_encoded, 0u);

    s.known_chunks.clear();
    w.world.chunks.erase({3, 0, 0});  // not loaded: costs no budget
    s.resend_queue = {{2, 0, 0}};     // also wanted: encoded once
    // The resend queue encodes 2 first, so meeting it again in the wanted list costs nothing.
    // Chunk 3 is missing and 4 to 9 add six, making 7 encodings and leaving 1 of the budget.
    st::prefetch_client(w.world, w.payload_stats, s, budget);
    EXPECT_EQ(w.payload_stats.payloads_encoded, 7u);  // 2 and 4..9
    EXPECT_EQ(budget, 1u);
    // One encoding is still left, so what keeps chunk 10 out is the reach of the walk and not the
    // budget.
    EXPECT_EQ(st::lookup_payload(w.world, {10, 0, 0}).state, st::PayloadState::NotEncoded);
}

}  // namespace

}  // namespace server_streaming_payloads_test
