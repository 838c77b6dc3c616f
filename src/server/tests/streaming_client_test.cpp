// One client's stream pass: the order chunks go out in, the budgets and the acknowledgement
// window that stop it, and the side messages it carries.
#include <gtest/gtest.h>

#include "server/streaming/near_area.hpp"
#include "server/streaming/view_requests.hpp"
#include "server/tests/streaming_fixture.hpp"

namespace server_streaming_client_test {

namespace {

using namespace streaming_fixture;

// A held chunk still moves the cursor, so it ends at 5 while only 4 frames go out. known_chunks
// grows at the moment of sending, not on acknowledgement: the one held before plus the four sent
// make 5. in_flight keeps one size per frame, and its sum must match both in_flight_bytes and, on
// a fresh session, bytes_sent.
TEST(StreamView, SendsWantedChunksInListOrderSkippingHeldOnes) {
    StreamWorld w;
    const std::vector<ChunkPos> wanted{{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 2}, {3, 1, 0}};
    for (auto p : wanted) w.ready(p);
    auto s = w.client(wanted);
    s.known_chunks.insert({1, 0, 0});

    const auto out = w.pass(s);
    EXPECT_EQ(frame_positions(out), (std::vector<ChunkPos>{{0, 0, 0}, {-1, 0, 0}, {0, 0, 2}, {3, 1, 0}}));
    EXPECT_EQ(s.want_cursor, wanted.size());
    EXPECT_EQ(s.frames_sent, 4u);
    EXPECT_EQ(s.in_flight.size(), 4u);
    std::uint64_t sum = 0;
    for (auto b : s.in_flight) sum += b;
    EXPECT_EQ(s.in_flight_bytes, sum);
    EXPECT_EQ(s.bytes_sent, sum);
    EXPECT_EQ(s.known_chunks.size(), 5u);
    // The same shared bytes go to every client.
    EXPECT_EQ(of_kind<wm::Chunk>(out)[0].payload, *w.world.chunk_at({0, 0, 0})->payload);
}

// The pass halts at the first entry it cannot send instead of looking past it. Chunk 2 is ready
// from the start, yet it waits because chunk 1 before it has no payload, which keeps the list
// order intact.
TEST(StreamView, StopsAtChunksNotLoadedOrNotEncoded) {
    StreamWorld w;
    w.ready({0, 0, 0});
    w.load({1, 0, 0});  // loaded, payload not made yet
    w.ready({2, 0, 0});
    auto s = w.client(row(3));
    EXPECT_EQ(frame_positions(w.pass(s)), (std::vector<ChunkPos>{{0, 0, 0}}));
    EXPECT_EQ(s.want_cursor, 1u);
    EXPECT_EQ(s.lod_horizon, 0);  // waiting for an encoding is no stall

    // Encoding chunk 1 and unloading chunk 2 moves the halt one entry on and changes its cause.
    // Only the second cause, a chunk missing from the world, copies requested_lod_horizon into
    // lod_horizon.
    st::queue_chunk_send(w.world, w.payload_stats, {1, 0, 0});
    w.world.chunks.erase({2, 0, 0});
    s.requested_lod_horizon = 900;
    EXPECT_EQ(frame_positions(w.pass(s)), (std::vector<ChunkPos>{{1, 0, 0}}));
    EXPECT_EQ(s.want_cursor, 2u);
    EXPECT_EQ(s.lod_horizon, 900);  // stalled on a chunk still loading: far terrain is released
}

// Every entry is already held, so no budget or window can end the pass; only the count of entries
// looked at can. Skipped entries count too: 512 in the first pass, the remaining 88 in the second.
TEST(StreamView, ExaminesAtMost512EntriesATick) {
    StreamWorld w;
    auto s = w.client(row(600));
    for (auto p : s.wanted_chunks) s.known_chunks.insert(p);
    w.pass(s);
    EXPECT_EQ(s.want_cursor, 512u);
    w.pass(s);
    EXPECT_EQ(s.want_cursor, 600u);
}

// Radius 3 gives a near area of 13 columns of 8 chunks, 104 entries, and the list has 108. With
// initial_load off, the first pass ends at entry 104 although the other four are ready; the next
// one starts at the edge of the near area and takes them.
TEST(StreamView, AMovedClientFinishesItsNearAreaFirst) {
    StreamWorld w;
    const std::uint64_t near = st::inner(3);
    ASSERT_EQ(near, 8u * 13u);
    auto s = w.client(row(static_cast<int>(near) + 4));
    for (auto p : s.wanted_chunks) w.ready(p);
    s.initial_load = false;
    s.view = st::StreamView{{0, 0, 0}, 3};
    // A full budget keeps the send budget from ending the pass before the near area does.
    s.send_budget = st::CLIENT_CAP;
    w.pass(s);
    EXPECT_EQ(s.want_cursor, near);
    w.pass(s);
    EXPECT_EQ(s.want_cursor, near + 4);
}

// The refill is added at the start of a pass, before the budget is tested, so a starting value of
// minus one refill is seen as exactly 0. Zero counts as spent: a frame needs a budget above it.
TEST(StreamBudget, AClientBudgetOfZeroSendsNothingAndRefillsResume) {
    StreamWorld w;
    for (auto p : row(40)) w.ready(p);
    auto s = w.client(row(40));
    s.send_budget = -st::CLIENT_REFILL;  // exactly 0 after this tick's refill
    EXPECT_TRUE(frame_positions(w.pass(s)).empty());
    EXPECT_EQ(s.send_budget, 0);

    // The test before each frame asks only whether the budget is above zero, not whether the frame
    // fits. One unit is therefore enough for a whole frame, and the balance goes negative by the
    // rest of its cost, to be paid back from later refills.
    s.send_budget = 1 - st::CLIENT_REFILL;  // 1 unit after the refill: one frame, then below zero
    EXPECT_EQ(frame_positions(w.pass(s)).size(), 1u);
    EXPECT_LT(s.send_budget, 0);
    const std::int64_t owed = s.send_budget;

    // Guards the step below: it holds only while one frame costs less than one refill. If the
    // payload or the constants change so that it does not, this fails first and shows why.
    ASSERT_GT(owed + st::CLIENT_REFILL, 0);
    EXPECT_FALSE(frame_positions(w.pass(s)).empty());  // the refill brings it back above zero
}

// The bucket is shared by reference through each tick, so what client a spends is what client b
// finds. Starting at 1, it lets a send a single frame and leaves b nothing, although b's own
// budget has just been refilled.
TEST(StreamBudget, TheSharedBucketGoesNegativeAndStopsEveryClient) {
    StreamWorld w;
    for (auto p : row(4)) w.ready(p);
    auto a = w.client(row(4));
    auto b = w.client(row(4));
    w.bucket = 1;
    EXPECT_EQ(frame_positions(w.pass(a)).size(), 1u);
    // in_flight records the size without FRAME_HEADER, so the header has to be added back to
    // reproduce the cost. That same cost is taken from the shared bucket and from the client's own
    // budget.
    const std::uint32_t size = a.in_flight.front();
    EXPECT_EQ(w.bucket, 1 - st::packet_cost(size + st::FRAME_HEADER));
    EXPECT_TRUE(frame_positions(w.pass(b)).empty());
    EXPECT_EQ(a.send_budget, st::CLIENT_REFILL - st::packet_cost(size + st::FRAME_HEADER));
}

// Costs are in 64ths of a byte. Each started 1200 bytes adds 39 bytes of packet overhead, and an
// empty frame still pays for one packet.
TEST(StreamBudget, FrameCostCountsPacketsAndHeader) {
    struct Case {
        std::uint64_t bytes;
        std::int64_t cost;
    };
    // 1200 bytes fit one packet, (39 + 1200) * 64; one byte more opens a second, so the overhead
    // doubles to 78. 2400 bytes fill exactly two and must not be charged for a third.
    for (const Case c : {Case{0, 39 * 64}, Case{1, 40 * 64}, Case{1200, 1239 * 64}, Case{1201, (78 + 1201) * 64},
                         Case{2400, (78 + 2400) * 64}}) {
        EXPECT_EQ(st::packet_cost(c.bytes), c.cost) << c.bytes;
    }
}

// Two limits close the window independently, 256 frames or 1,048,576 bytes, and either is tested
// before a frame goes out. That is why one below a limit still sends exactly one frame, even where
// that frame carries the byte count past its limit.
TEST(StreamWindow, FramesOrBytesInFlightCloseTheWindowUntilAcknowledged) {
    struct Case {
        std::size_t frames;
        std::uint64_t bytes;
        std::size_t sent;
    };
    for (const Case c : {Case{255, 0, 1}, Case{256, 0, 0}, Case{0, 1'048'575, 1}, Case{0, 1'048'576, 0}}) {
        StreamWorld w;
        for (auto p : row(3)) w.ready(p);
        auto s = w.client(row(3));
        // Zero-sized entries let the frame count be tested without the byte count, and the byte
        // cases set in_flight_bytes with no entries at all. The two fields disagree on purpose
        // here; in a real session the bytes are the sum of the entries.
        s.in_flight.assign(c.frames, 0);
        s.in_flight_bytes = c.bytes;
        EXPECT_EQ(frame_positions(w.pass(s)).size(), c.sent) << c.frames << " frames, " << c.bytes << " bytes";
    }

    StreamWorld w;
    for (auto p : row(3)) w.ready(p);
    auto s = w.client(row(3));
    // 256 frames of 100 bytes come to 25,600 bytes, far below the byte limit, so the frame count
    // alone closes the window.
    s.in_flight.assign(256, 100);
    s.in_flight_bytes = 25600;
    EXPECT_TRUE(frame_positions(w.pass(s)).empty());
    s.in_flight.pop_front();  // what the acknowledgement handler does
    // Popping an entry and subtracting its size belong together, or the byte count would drift
    // from the queue. One slot is now free, so the next pass sends one frame and is back at 256.
    s.in_flight_bytes -= 100;
    EXPECT_EQ(frame_positions(w.pass(s)), (std::vector<ChunkPos>{{0, 0, 0}}));
    while (!s.in_flight.empty()) s.in_flight.pop_front();
    // With the window empty, the pass goes on from the cursor at 1, so chunk 0 is not sent a
    // second time.
    s.in_flight_bytes = 0;
    EXPECT_EQ(frame_positions(w.pass(s)), (std::vector<ChunkPos>{{1, 0, 0}, {2, 0, 0}}));
}

// The wanted list is empty, so a chunk frame can only come from the resend queue. Forgetting must
// take out both copies of chunk 0 before that queue is served, otherwise the client would be
// handed a chunk it was just told to drop. Chunk 5 is neither held nor loaded, yet its drop is
// still announced.
TEST(StreamForget, DroppedChunksAreForgottenAndLeaveTheResendQueue) {
    StreamWorld w;
    w.ready({0, 0, 0});
    w.ready({1, 0, 0});
    auto s = w.client({});
    s.known_chunks = {{1, 0, 0}};
    s.resend_queue = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    s.dropped_chunks = {{0, 0, 0}, {5, 0, 0}};
    const auto out = w.pass(s);
    const auto forgotten = of_kind<wm::DropChunk>(out);
    ASSERT_EQ(forgotten.size(), 2u);
    EXPECT_EQ(forgotten[0].pos, (ChunkPos{0, 0, 0}));
    EXPECT_EQ(forgotten[1].pos, (ChunkPos{5, 0, 0}));
    EXPECT_TRUE(s.dropped_chunks.empty());
    EXPECT_EQ(frame_positions(out), (std::vector<ChunkPos>{{1, 0, 0}}));  // the forgotten chunk is not resent
}

// Chunks another client loaded go out as soon as the list reaches them, which may be before this
// client's own requests do (many views share the request budget). They must still leave with
// the view: a client that moves on before its requests caught up would otherwise keep them.
TEST(StreamForget, ChunksSentBeforeTheirRequestsLeaveWithTheView) {
    // The three moves cover a view that shares nothing with the old one and two that keep part of
    // it.
    for (const std::int32_t to : {10, 4, -3}) {  // a jump, a few columns on, two views overlapping
        SCOPED_TRACE(to);
        StreamWorld w;
        auto s = w.client({});
        s.initial_load = false;
        s.send_budget = st::CLIENT_CAP;
        st::rebuild_client_view(s, {0, 0, 0}, 2, w.world);
        for (const ChunkPos& p : s.wanted_chunks) w.ready(p);
        // A request budget of 0 makes request_view_chunks report that it is unfinished and leaves
        // requested empty, while the pass still sends chunks that are already loaded.
        std::uint32_t spent = 0;  // the crowd used up this tick's requests
        ASSERT_FALSE(st::request_view_chunks(s, w.world, spent));
        const auto sent = frame_positions(w.pass(s));
        ASSERT_FALSE(sent.empty());
        ASSERT_TRUE(s.requested.empty());

        st::rebuild_client_view(s, {to, 0, 0}, 2, w.world);  // moved on before its requests came
        std::set<ChunkPos> kept, left;
        // Held chunks stay up to one column beyond the view radius: (2 + 1) squared is 9. After a
        // move to x 4, column (1, 0) is 3 away and stays, while column (0, 0) is 4 away, 16, and
        // must be dropped.
        for (const ChunkPos& p : sent) ((p.x - to) * (p.x - to) + p.z * p.z <= 9 ? kept : left).insert(p);
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(std::set<ChunkPos>(s.known_chunks.begin(), s.known_chunks.end()), kept);
        std::set<ChunkPos> told;
        for (const auto& d : of_kind<wm::DropChunk>(w.pass(s))) told.insert(d.pos);
        // The client must be told of exactly the chunks taken out of known_chunks. One missing
        // here would stay on the client, and one too many would remove a chunk the server still
        // counts as held.
        EXPECT_EQ(told, left);
        for (const ChunkPos& p : left) EXPECT_TRUE(w.world.chunks.contains(p)) << "never asked for, so not let go";
    }
}

// The queue grows from {3, 1} to {3, 1, 0, 2}: 1 is already in it and 9 is not held, so neither is
// added. Serving it discards 3, sends 1 and 0, and stops at 2. All this happens although the
// chunks are in known_chunks, which makes the wanted list skip them.
TEST(StreamResend, ResendChunksOfHeldChunksAreQueuedOnceAndSentWhole) {
    StreamWorld w;
    w.ready({0, 0, 0});
    w.ready({1, 0, 0});
    w.load({2, 0, 0});
    auto s = w.client({});
    s.known_chunks = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    s.resend_queue = {{3, 0, 0}, {1, 0, 0}};  // 3 is no longer loaded
    w.resend_chunks = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {9, 0, 0}};
    EXPECT_EQ(frame_positions(w.pass(s)), (std::vector<ChunkPos>{{1, 0, 0}, {0, 0, 0}}));
    // 2 is loaded but not encoded: it waits at the front.
    EXPECT_EQ(s.resend_queue, (std::deque<ChunkPos>{{2, 0, 0}}));

    auto empty = w.client({});
    w.pass(empty);  // a client that holds nothing queues nothing
    EXPECT_TRUE(empty.resend_queue.empty());
}

// Of the three edit batches only the first goes out: chunk (7, 0, 0) is not held and the last
// batch has no changes. Of the three corrections only the first lies in a held chunk. The others
// fall in chunks (3, 0, 0) and (-1, 2, 1), and are discarded rather than kept for later.
TEST(StreamEdits, BlockChangesAndCorrectionsReachHoldersOnly) {
    StreamWorld w;
    w.load({0, 0, 0}, 3);
    w.load({-1, 2, 0}, 5);
    auto s = w.client({});
    s.known_chunks = {{0, 0, 0}, {-1, 2, 0}};
    w.chunk_edits = {{{0, 0, 0}, 4, {{5, 1}}}, {{7, 0, 0}, 5, {{1, 1}}}, {{0, 0, 0}, 6, {}}};
    // Negative coordinates must round down: x -1 belongs to chunk -1 at local 31, not to chunk 0.
    // y 70 is chunk 2, local 6. The index is x + z * 32 + y * 1024, here 7167, and the block sent,
    // 5, is the one the world holds there.
    s.block_resyncs = {{-1, 70, 31}, {100, 0, 0}, {-1, 70, 32}};
    const auto out = of_kind<wm::BlockChanges>(w.pass(s));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (wm::BlockChanges{{0, 0, 0}, 4, {{5, 1}}}));
    // Local (31, 6, 31) of chunk (-1, 2, 0).
    EXPECT_EQ(out[1], (wm::BlockChanges{{-1, 2, 0}, 0, {{31 + 31 * 32 + 6 * 1024, 5}}}));
    EXPECT_TRUE(s.block_resyncs.empty());
}

// The held chunk covers y 64 to 95, so objects 9 and 4 are near it, one as a change and the other
// as a removal. Object 2 is too far away. Object 7 waited from an earlier pass, but nothing near
// it is held any more, so it is discarded instead of waiting for ever.
TEST(StreamObjects, ChangesNearHeldChunksGoOutSortedWithRemovals) {
    StreamWorld w;
    auto s = w.client({});
    s.known_chunks = {{0, 2, 0}};
    const game::objects::ObjectInstance crate{9, 0, {3, 70, 3}, 0, 0};
    const game::objects::ObjectInstance gone{4, 0, {5, 70, 5}, 0, 0};
    const game::objects::ObjectInstance far{2, 0, {500, 70, 5}, 0, 0};
    w.object_changes = {{9, {crate, false}}, {4, {gone, true}}, {2, {far, false}}};
    s.pending_objects[7] = {game::objects::ObjectInstance{7, 0, {-900, 70, 0}, 0, 0}, false};  // its chunks left
    const auto out = w.pass(s);
    const auto objects = of_kind<wm::Objects>(out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].changed, (std::vector<wm::PlacedObject>{{9, 0, {3, 70, 3}, 0, 0}}));
    EXPECT_EQ(objects[0].removed, (std::vector<std::uint64_t>{4}));
    EXPECT_TRUE(s.pending_objects.empty());
}

// Edit results wait behind object changes, so the client does not learn that an edit is settled
// before it has the objects that go with it. An empty shared bucket holds back the objects and
// with them everything after.
TEST(StreamObjects, HeldObjectsHoldBackEditResults) {
    StreamWorld w;
    auto s = w.client({});
    s.known_chunks = {{0, 2, 0}};
    w.object_changes = {{9, {game::objects::ObjectInstance{9, 0, {3, 70, 3}, 0, 0}, false}}};
    s.pending_edit_results = {{11, true}, {12, false}};
    s.edit_ack = 12;
    w.bucket = 0;
    const auto held = w.pass(s);
    EXPECT_TRUE(of_kind<wm::Objects>(held).empty());
    EXPECT_TRUE(of_kind<wm::FluidNote>(held).empty());
    EXPECT_TRUE(of_kind<wm::FluidEnd>(held).empty());
    EXPECT_EQ(s.pending_objects.size(), 1u);

    w.bucket = st::GLOBAL_CAP;
    // With this tick's changes cleared, the object can only come from pending_objects, which shows
    // that the held pass stored it.
    w.object_changes.clear();
    const auto out = w.pass(s);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<wm::Objects>(out[0].msg));
    // Each edit result goes out as a FluidNote with its id and 1 or 0 for the flag, in queue
    // order. The FluidEnd carrying edit_ack comes last and clears it.
    EXPECT_EQ(std::get<wm::FluidNote>(out[1].msg), (wm::FluidNote{11, 1}));
    EXPECT_EQ(std::get<wm::FluidNote>(out[2].msg), (wm::FluidNote{12, 0}));
    EXPECT_EQ(std::get<wm::FluidEnd>(out[3].msg), (wm::FluidEnd{12}));
    EXPECT_FALSE(s.edit_ack);
    EXPECT_TRUE(s.pending_edit_results.empty());
}

// record_index ties the reach to two chunks, both held, yet it must give one note and one charge.
// The reach at (9, 9, 1) has no entry there, so no held chunk leads to it. The charge is in 64ths
// of a byte: 15 * 64 = 960.
TEST(StreamReaches, AReachTouchingSeveralHeldChunksIsSentOnce) {
    StreamWorld w;
    const voxel_core::worldgen::ReachId reach{4, -2, 3};
    w.world.record_index[server::world::RecordKey{4, -2, 3}] = {{0, 1, 0}, {1, 1, 0}};
    w.reach_states = {{reach, 2}, {{9, 9, 1}, 1}};
    auto s = w.client({});
    s.known_chunks = {{0, 1, 0}, {1, 1, 0}};
    const auto out = of_kind<wm::ColumnNote>(w.pass(s));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (wm::ColumnNote{{4, -2}, 3, 2}));
    EXPECT_EQ(s.reach_state_units, 960) << "15 bytes, owed to the water budget";
    auto none = w.client({});
    EXPECT_TRUE(of_kind<wm::ColumnNote>(w.pass(none)).empty());
    EXPECT_EQ(none.reach_state_units, 0);
}

// Initial load ends in one of two ways: the cursor reaches the end of the wanted list with the
// view in place, or 30 seconds pass after connecting. The first also releases lod_horizon.
TEST(StreamLoad, TheFirstFullViewEndsTheLoadAndReleasesFarTerrain) {
    StreamWorld w;
    for (auto p : row(3)) w.ready(p);
    auto s = w.client(row(3));
    s.requested_lod_horizon = 2048;
    s.view = st::StreamView{{0, 0, 0}, 4};
    s.granted_view_radius = 4;
    w.pass(s);
    EXPECT_FALSE(s.initial_load);
    EXPECT_EQ(s.lod_horizon, 2048);

    // No settings, no view and an emptied world rule out the first way, so only the clock can end
    // this load. The limit is inclusive: 29 s is still loading, 30 s is not.
    auto late = w.client(row(3));  // nothing loaded for it, no view: loading until 30 s pass
    w.world.chunks.clear();
    late.settings_received = false;
    w.now = late.connected_at + std::chrono::seconds(29);
    w.pass(late);
    EXPECT_TRUE(late.initial_load);
    w.now = late.connected_at + std::chrono::seconds(30);
    w.pass(late);
    EXPECT_FALSE(late.initial_load);
}

// Two records roll separately: totals per whole second, and a ring of 20 slots of 300 ms each, 6 s
// in all. At 2.35 s two seconds are complete, the first with the frame and the next empty, and the
// slot is 2350 / 300 = 7.
TEST(StreamTraffic, WholeSecondsAndWindowSlotsRollOver) {
    StreamWorld w;
    w.ready({0, 0, 0});
    auto s = w.client({{0, 0, 0}});
    w.pass(s);
    const std::uint32_t size = s.in_flight.front();
    EXPECT_EQ(s.second_bytes, size);
    EXPECT_EQ(s.window.slots()[0], size);
    w.now = s.connected_at + std::chrono::milliseconds(2'350);
    w.pass(s);
    EXPECT_EQ(s.second_totals, (std::vector<std::uint32_t>{size, 0}));
    EXPECT_EQ(s.second_bytes, 0u);
    EXPECT_EQ(s.window.current(), 7u);
    EXPECT_EQ(s.window.slots()[0], size);  // 2.35 s old: still inside the window
    w.now = s.connected_at - std::chrono::seconds(5);  // a clock behind the connection counts as 0 s
    w.pass(s);
    EXPECT_EQ(s.window.current(), 0u);
    EXPECT_EQ(s.window.slots()[0], 0u);
}

// Sums the whole ring whatever the current slot is, so a slot that should have been cleared shows
// up as too large a total.
std::uint64_t window_total(const st::StreamSession& s) {
    std::uint64_t total = 0;
    for (std::uint64_t b : s.window.slots()) total += b;
    return total;
}

TEST(StreamTraffic, AStallLongerThanTheWindowLeavesNoStaleBytes) {
    StreamWorld w;
    w.ready({0, 0, 0});
    // Only the first of the two chunks is ready, so the pass stalls on the other and its bytes can
    // be sent in a later slot.
    auto s = w.client(row(2));
    w.pass(s);  // the first chunk at 0 s, slot 0
    const std::uint64_t first = s.bytes_sent;
    w.now = s.connected_at + std::chrono::milliseconds(2'500);
    w.ready({1, 0, 0});
    w.pass(s);  // the second at 2.5 s, slot 8
    const std::uint64_t second = s.bytes_sent - first;
    ASSERT_GT(second, 0u);
    EXPECT_EQ(window_total(s), first + second);
    // No pass for 5 s, round the ring past slot 0 again: the 7.5 s old bytes are gone, the 5 s old stay.
    w.now = s.connected_at + std::chrono::milliseconds(7'500);
    // 7.5 s is slot 25, ring index 5, and the window reaches back to slot 6. All slots from 9 to
    // 25 must be cleared on the way; clearing only the one landed on would leave the bytes in ring
    // index 0.
    w.pass(s);
    EXPECT_EQ(s.window.current(), 25u % 20u);
    EXPECT_EQ(window_total(s), second);
    // A stall past the whole window leaves it empty.
    w.now = s.connected_at + std::chrono::seconds(40);
    // 40 s is slot 133, a jump of 108 slots, more than the ring holds, so each of the 20 must be
    // emptied once.
    w.pass(s);
    EXPECT_EQ(window_total(s), 0u);
}

}  // namespace

}  // namespace server_streaming_client_test
