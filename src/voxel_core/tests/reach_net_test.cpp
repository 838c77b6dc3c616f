// The reach network: record operations, refresh links, the flow step, draw grants, and a
// flat-river network whose ledger adds up exactly through 1000 ticks of draws and deliveries.
#include <gtest/gtest.h>

#include <algorithm>

#include "voxel_core/tests/reach_fixture.hpp"

namespace voxel_core_reach_net_test {

namespace {

using namespace reach_fixture;
using vf::OutletKind;
using vf::ReachId;

// A steady reach that passes on just its base flow. It has no stage table and is not ready, so it
// holds no water until a test installs a table or sets the fields itself.
vf::ReachRecord plain_record(std::int64_t base) {
    vf::ReachRecord r;
    r.base = base;
    r.draw_limit = base;
    r.flow = base;
    r.out = base;
    return r;
}

TEST(ReachNet, RecordOperations) {
    vf::ReachNet net;
    const ReachId a{0, 0, 0};
    net.insert(a, plain_record(100));
    EXPECT_TRUE(net.dirty);
    EXPECT_EQ(net.changed.size(), 1u);

    // This reference stays valid only because the test inserts no further reach; growing `records`
    // could move it.
    vf::ReachRecord& r = net.records[0];
    // More has been drawn than the limit of 100, and the grant is 0, not -20.
    r.drawn = 120;
    EXPECT_EQ(net.draw(a, 50), 0);
    r.drawn = 10;
    EXPECT_EQ(net.draw(a, -5), 0);
    // The request is cut to what is left of the limit: 100 - 10 = 90.
    EXPECT_EQ(net.draw(a, 500), 90);
    EXPECT_EQ(net.draw({9, 9, 9}, 5), 0);

    // The first table makes the reach ready and fills it to the entry at index 1, its natural
    // volume. Those 200 units come from nowhere, so they are booked as created to keep the ledger
    // balanced.
    EXPECT_TRUE(net.install_table(a, {300, 200}, {}));
    EXPECT_EQ(r.volume, 200);
    EXPECT_EQ(net.ledger[vf::L_CREATED], 200);
    EXPECT_TRUE(net.install_table(a, {500, 400}, {}));  // ready already: nothing created
    EXPECT_EQ(r.volume, 200);
    EXPECT_EQ(net.ledger[vf::L_CREATED], 200);

    // A report keeps the reach awake for 16 more ticks: 100 + 16 = 116.
    EXPECT_TRUE(net.set_diverted(a, 100, 7));
    EXPECT_EQ(r.awake_until, 116u);
    // A report for the earlier tick 90 would give 106, so the later end stays, while the diverted
    // amount is replaced.
    EXPECT_TRUE(net.set_diverted(a, 90, 9));
    EXPECT_EQ(r.awake_until, 116u);
    EXPECT_EQ(r.diverted, 9);

    r.k = 127;
    EXPECT_EQ(r.last_k(), 126);
    r.k = 128;
    // The index returned is k - 1 and must be below 127, so 127 passes and 128 aborts.
    // EXPECT_DEATH runs the call in a child process, and the test itself goes on.
    EXPECT_DEATH(static_cast<void>(net.records[0].last_k()), "K < 127");
}

TEST(ReachNet, ColumnEdits) {
    vf::ReachNet net;
    const ReachId a{0, 0, 0};
    net.insert(a, plain_record(0));
    net.install_table(a, {10, 5}, {vf::ReachColumn{3, 4, {1, 1}}});
    EXPECT_FALSE(net.edit_column(a, 9, 9, 10, 8, true));   // not a column of the reach
    EXPECT_FALSE(net.edit_column(a, 3, 4, 200, 8, true));  // too tall
    // Needed as an assertion, since the lines below index into the grown profile.
    ASSERT_TRUE(net.edit_column(a, 3, 4, 10, 8, true));
    // n = 5 entries; j = 0..4 for s = 11..7: s >= 8 adds 4096 + 82 (s - 8).
    const auto& col = net.records[0].columns[0].profile;
    // The profile grows from 2 entries to 5, the new ones starting at 0. Entry 0 has s = 11 and
    // becomes 1 + 4096 + 246 = 4343; entry 3 has s = 8 and gets 4096; entry 4 has s = 7 and gets
    // nothing.
    ASSERT_EQ(col.size(), 5u);
    EXPECT_EQ(col[0], 1 + 4096 + 82 * 3);
    EXPECT_EQ(col[3], 4096);
    EXPECT_EQ(col[4], 0);
    // The reach's own table takes the same gain as the column, 10 + 4342 = 4352, so the two stay
    // in step.
    EXPECT_EQ(net.records[0].stage_table[0], 10 + 4096 + 82 * 3);
    // The same edit with `false` must take off exactly what was added.
    ASSERT_TRUE(net.edit_column(a, 3, 4, 10, 8, false));
    EXPECT_EQ(col[0], 1);
}

// Runs the same merge with queues of two neighbouring lengths, and both must give one sorted list
// without repeats.
TEST(ReachNet, MergeQueueSmallAndBulkAgree) {
    for (const std::size_t queued : {std::size_t{16}, std::size_t{17}}) {
        vf::ReachNet net;
        for (std::uint16_t p = 0; p < 40; ++p) net.insert({0, 0, p}, plain_record(1));
        net.rebuild_totals();
        net.dirty = false;
        for (std::uint32_t i = 0; i < 40; ++i) net.rest(i);
        net.due = {1, 5};
        // The indexes arrive in falling order, 39, 37 and so on, so the merge has to sort them.
        // They end at 9 or 7 and never meet the 1 and 5 already due.
        for (std::uint32_t i = 0; i < queued; ++i) net.enqueue(39 - 2 * i);
        // Goes into the queue directly, past enqueue, to repeat an entry of `due`; it must come
        // out once.
        net.queue.push_back(5);
        net.rest(37);  // asleep again: skipped
        net.merge_queue();
        std::vector<std::uint32_t> want = {1, 5};
        for (std::uint32_t i = 0; i < queued; ++i) {
            if (39 - 2 * i != 37) want.push_back(39 - 2 * i);
        }
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        EXPECT_EQ(net.due, want) << queued;
        EXPECT_TRUE(net.queue.empty());
    }
}

// Refresh looks downstream from each reach, past pass-through pieces, until it meets a reach, a
// paused piece, the sea or a piece without a reach, and stores the result as the outlet.
TEST(ReachNet, RefreshLinks) {
    const vf::ReachContext ctx = flat_river();
    // Channel 0: reaches at pieces 3 and 7, pieces 4..6 pass-through; channel 1: a reach at 3,
    // piece 4 paused; channel 2: the last piece, and a tail.
    vf::ReachNet net = flat_river_net(0, 0);
    // Each key is a column of the setup: only these pieces get a reach, and the pieces between
    // them are natural unless given a state below.
    for (const ReachId key : {ReachId{0, 0, 3}, ReachId{0, 0, 7}, ReachId{1, 0, 3}, ReachId{2, 0, 31}, ReachId{2, 0, 5}}) {
        vw::NewReachRecord g;
        g.own_flow = 1;
        g.outflow = vw::reach_downstream(ctx.seed, ctx.kind, key).value_or(vw::ReachOutflow{});
        for (const auto& up : vw::reach_upstream(ctx.seed, ctx.kind, key)) g.inflows.push_back({up, 6912});
        net.insert(key, vf::reach_record_from(g, 0));
    }
    // State 2 marks a piece as pass-through and state 3 as paused.
    for (std::uint16_t p = 4; p <= 6; ++p) net.piece_states[{0, 0, p}] = 2;
    net.piece_states[{1, 0, 4}] = 3;
    net.base_overrides[{2, 0, 5}] = 77;
    net.refresh(ctx);
    const auto& r03 = *net.find({0, 0, 3});
    EXPECT_EQ(r03.outlet_kind, OutletKind::Reach);
    EXPECT_EQ(r03.outlet, (ReachId{0, 0, 7}));
    EXPECT_TRUE(r03.next_passthrough);
    EXPECT_EQ(r03.downstream, *net.index_of({0, 0, 7}));
    // The record was made with an own flow of 1, so this value shows the base is not simply that
    // number.
    EXPECT_EQ(r03.base, 6912);
    EXPECT_EQ(r03.head, 6912);  // piece 2 is natural
    // Bit 0 stands for the first inflow: its piece is natural, so its flow reaches this one as
    // head and not through a routed reach.
    EXPECT_EQ(r03.natural_mask, 1u);
    const auto& r07 = *net.find({0, 0, 7});
    EXPECT_FALSE(r07.plain_upstream);  // piece 6 is pass-through
    EXPECT_EQ(r07.head, 0);
    const auto& r13 = *net.find({1, 0, 3});
    EXPECT_EQ(r13.outlet_kind, OutletKind::Paused);
    // The outlet names the paused piece itself, not something beyond it.
    EXPECT_EQ(r13.outlet, (ReachId{1, 0, 4}));
    EXPECT_EQ(net.find({2, 0, 31})->outlet_kind, OutletKind::Sea);
    EXPECT_EQ(net.find({2, 0, 5})->outlet_kind, OutletKind::Tail);
    EXPECT_EQ(net.find({2, 0, 5})->base, 77);
    EXPECT_FALSE(net.dirty);
    // A refresh puts every reach in `due`, since its links may have changed.
    EXPECT_EQ(net.due.size(), net.records.size());

    // Removing the reach at 7 leaves the one at 3 with a tail at piece 4's walk end.
    net.remove_at(*net.index_of({0, 0, 7}));
    net.refresh(ctx);
    EXPECT_EQ(net.find({0, 0, 3})->outlet_kind, OutletKind::Tail);
    EXPECT_EQ(net.find({0, 0, 3})->outlet, (ReachId{0, 0, 7}));

    // The flat river has channels 0 to 7 in row 0. Keys outside them give 0 instead of failing.
    EXPECT_EQ(vf::reach_base_discharge(ctx, {7, 0, 31}), 6912);
    EXPECT_EQ(vf::reach_base_discharge(ctx, {8, 0, 0}), 0);
    EXPECT_EQ(vf::reach_base_discharge(ctx, {0, 1, 0}), 0);
}

// Sends a flow of 80 through a reach with base 100. While diversion is active, the diverted part
// counts against the base: 50 of 100 leaves half, so 40 goes out. An active reach without a report
// lets nothing out. Otherwise the drawn water comes off the flow, 80 - 30 = 50, and never below 0.
TEST(ReachNet, RouteRules) {
    struct Case {
        const char* name;
        bool flowing;
        std::optional<std::int64_t> diverted;
        std::int64_t drawn;
        std::int64_t out;
    };
    for (const Case c : {Case{"diverted all", true, 100, 0, 0}, Case{"diverted none", true, 0, 0, 80},
                         Case{"diverted half", true, 50, 0, 40}, Case{"no report", true, std::nullopt, 0, 0},
                         Case{"still", false, std::nullopt, 30, 50}, Case{"drawn past flow", false, std::nullopt, 90, 0}}) {
        vf::ReachNet net;
        vf::ReachRecord r = plain_record(100);
        r.flow = 80;
        r.diverted = c.diverted;
        r.drawn = c.drawn;
        // Route runs at tick 5, so 10 means the reach is still in its reporting time and 0 means
        // it has passed.
        r.awake_until = c.flowing ? 10 : 0;
        net.insert({0, 0, 0}, std::move(r));
        net.rebuild_totals();
        net.route(5);
        EXPECT_EQ(net.records[0].out, c.out) << c.name;
        // The record keeps its default outlet, which books to the sea, so the ledger entry must
        // equal the outflow.
        EXPECT_EQ(net.ledger[vf::L_SEA], c.out) << c.name;
    }
    // A tail whose out equals its base adds nothing to tail_out.
    vf::ReachNet net;
    vf::ReachRecord r = plain_record(100);
    r.flow = 100;
    r.outlet_kind = OutletKind::Tail;
    net.insert({0, 0, 0}, std::move(r));
    net.rebuild_totals();
    net.route(0);
    EXPECT_TRUE(net.tail_out.empty());
    // The water is still booked in full; only `tail_out`, which lists departures from the base,
    // stays empty.
    EXPECT_EQ(net.ledger[vf::L_TAIL], 100);
}

TEST(ReachNet, CapacityClampSpillsDownstreamTheSameTick) {
    const vf::ReachContext ctx = flat_river();
    vf::ReachNet net = flat_river_net(1, 32 * 6912);
    net.refresh(ctx);
    // Prepare clears the delivered amount and sets the flow from the volume, so it has to run
    // before the delivery.
    prepare(net);
    // Twice the natural volume of 221184 plus half of it is 552960. The reach already holds its
    // natural volume, so delivering a full capacity leaves 221184 too much, which is the least the
    // reach below must gain.
    const std::int64_t cap = 2 * 32 * 6912 + (32 * 6912) / 2;
    net.deliver({0, 0, 5}, cap);
    const std::int64_t v6 = net.find({0, 0, 6})->volume;
    step(net, ctx, 1);
    const auto& r5 = *net.find({0, 0, 5});
    EXPECT_EQ(r5.volume, cap);
    EXPECT_GT(net.ledger[vf::L_HELD_CLAMPED], 0);
    EXPECT_GE(net.find({0, 0, 6})->volume, v6 + 32 * 6912);
    EXPECT_EQ(net.ledger_error(), 0);
}

// A resting reach that the routing wakes is balanced in the same tick: the water it was routed
// and passed on is booked once, and the ledger holds through the wake.
TEST(ReachNet, ReachWokenByRoutingIsBalancedThatTick) {
    const vf::ReachContext ctx = flat_river();
    const std::int64_t natural = 32 * 6912;
    vf::ReachNet net = flat_river_net(1, natural);
    net.refresh(ctx);
    std::uint64_t t = 1;
    // A reach needs 256 quiet steps before it may rest, so 400 ticks leave room to settle. `t` is
    // kept afterwards, so the tick count runs on without a jump.
    for (; t <= 400 && !net.due.empty(); ++t) {
        net.refresh(ctx);
        prepare(net);
        step(net, ctx, t);
        ASSERT_EQ(net.ledger_error(), 0) << "settling, tick " << t;
    }
    ASSERT_TRUE(net.due.empty()) << "every reach at rest after 400 ticks";
    // The index holds for the whole test because no reach is inserted or removed.
    const std::uint32_t below = *net.index_of({0, 0, 6});
    bool woken = false;
    for (const std::uint64_t first = t; t < first + 20; ++t) {
        // Taken before the step, so that the tick of the wake itself can be told from later ones.
        const bool asleep = net.records[below].asleep;
        net.refresh(ctx);
        prepare(net);
        // The reach above fills, and its rising outflow reaches the resting one below.
        if (t == first) net.deliver({0, 0, 5}, natural);
        step(net, ctx, t);
        ASSERT_EQ(net.ledger_error(), 0) << "tick " << t;
        if (asleep && !net.records[below].asleep) {
            woken = true;
            // binary_search needs `due` sorted, an order the merge of the queue keeps.
            EXPECT_TRUE(std::binary_search(net.due.begin(), net.due.end(), below)) << "woken at tick " << t;
            // Water left here would have been passed on above but not yet counted below.
            EXPECT_EQ(net.records[below].routed_inflow, 0) << "its routed water taken in at tick " << t;
        }
    }
    // Without this, a reach that never woke would skip the checks inside the loop and the test
    // would pass.
    EXPECT_TRUE(woken) << "the reach below the delivery woke";
}

TEST(ReachNet, StageIndexMoves) {
    vf::ReachNet net;
    vf::ReachRecord r = plain_record(0);
    // Ready is set by hand and the table filled directly, so no volume is created and the test
    // chooses it.
    r.ready = true;
    r.stage_table = {1000, 800, 400};
    r.volume = 800;
    net.insert({0, 0, 0}, std::move(r));
    net.rebuild_totals();
    // 800 - 2 ((800 - 400) >> 3) = 700: below it the index moves to 2.
    net.records[0].volume = 690;
    net.balance(0);
    // The index starts at 1, and 690 is below 700, so it goes down one stage. Between 700 and 750
    // it keeps its value, which stops a volume near the edge from switching every tick.
    EXPECT_EQ(net.records[0].k, 2u);
    ASSERT_EQ(net.stage_changes.size(), 1u);
    EXPECT_EQ(net.stage_changes[0].second, 1);
    // Back up once v >= 800 - (400 >> 3) = 750; at K = n - 1 only that move is possible.
    net.records[0].volume = 760;
    net.balance(0);
    EXPECT_EQ(net.records[0].k, 1u);
    net.records[0].volume = 5000;
    net.balance(0);
    EXPECT_EQ(net.records[0].k, 1u);  // index 1 never moves up
}

// Calls route and balance directly, so nothing puts the reach to rest or empties `quiet`. It is
// listed again on each step from the 256th on: one entry at 256, two at 257, three at 258.
TEST(ReachNet, QuietFromTheTwoHundredAndFiftySixthStep) {
    vf::ReachNet net;
    vf::ReachRecord r = plain_record(0);
    r.ready = true;
    r.out = 0;
    r.flow = 0;
    net.insert({0, 0, 0}, std::move(r));
    net.rebuild_totals();
    for (int t = 1; t <= 258; ++t) {
        net.route(static_cast<std::uint64_t>(t));
        net.balance(0);
        EXPECT_EQ(net.quiet.size(), t >= 256 ? static_cast<std::size_t>(t - 255) : 0u) << t;
    }
}

// True means the delivery stays pending. False means it is finished, whether dropped or promoted,
// so a caller has to look at `promoted` to tell the two apart.
TEST(ReachNet, PendingDeliveryDecay) {
    const vf::ReachContext ctx = flat_river();
    vf::ReachNet net;
    net.insert({0, 0, 9}, plain_record(1));
    std::map<ReachId, std::int64_t> cache;
    std::vector<std::pair<ReachId, std::int64_t>> promoted;
    // Piece 3 has no reach, and 200 is small beside its base flow of 6912, so the delivery waits
    // unchanged.
    std::pair<ReachId, std::int64_t> d{{0, 0, 3}, 200};
    for (int t = 0; t < 5; ++t) {
        ASSERT_TRUE(vf::pending_delivery_decay(net, cache, ctx, promoted, d));
        EXPECT_EQ(d.second, 200);
    }
    std::pair<ReachId, std::int64_t> minus{{0, 0, 3}, -1};
    EXPECT_FALSE(vf::pending_delivery_decay(net, cache, ctx, promoted, minus));
    std::pair<ReachId, std::int64_t> dry{{9, 0, 0}, 5};  // base 0: promoted at once
    EXPECT_FALSE(vf::pending_delivery_decay(net, cache, ctx, promoted, dry));
    // Only the dry one was promoted; the negative amount before it was dropped without a trace.
    ASSERT_EQ(promoted.size(), 1u);
    EXPECT_EQ(promoted[0].second, 5);
    std::pair<ReachId, std::int64_t> held{{0, 0, 9}, 5};  // has a reach: dropped
    EXPECT_FALSE(vf::pending_delivery_decay(net, cache, ctx, promoted, held));
}

TEST(ReachNet, ForcedChanges) {
    vf::ReachNet net;
    const std::vector<std::pair<ReachId, std::int64_t>> first = {{{0, 0, 1}, 5}, {{0, 0, 2}, 0}, {{0, 0, 3}, 4}};
    net.take_forced(first);
    const std::vector<std::pair<ReachId, std::int64_t>> second = {{{0, 0, 1}, 5}, {{0, 0, 3}, 6}, {{0, 0, 4}, 0}};
    // The first call recorded its own changes, which would mix with those of the second.
    net.forced_changed.clear();
    EXPECT_EQ(net.take_forced(second), 3u);
    // A forced flow of 0 counts the same as none: piece 2 drops out and piece 4 comes in with 0,
    // and neither is a change. Piece 1 keeps 5, so only piece 3, from 4 to 6, is listed.
    EXPECT_EQ(net.forced_changed, (std::vector<ReachId>{{0, 0, 3}}));
}

// The divisor is the larger of the base, 100, and the sum of the amounts, and a share is limit *
// amount / divisor rounded down. With the limit at 60, 7 of 120 gives 3.5, so 3. The shares 3, 3
// and 53 make 59, and the remainder is the 1 unit lost to rounding. Below the base, 10 and 20 get
// 6 and 12, and the unused limit is not a remainder.
TEST(ReachDrawGrants, SharesAndRemainders) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> amounts;
        std::int64_t divisor;
        std::vector<std::int64_t> shares;
        std::int64_t remainder;
    };
    const std::vector<Case> cases = {
        {"below the base", {10, 20}, 100, {6, 12}, 0},
        {"above the base", {80, 40}, 120, {40, 20}, 0},
        {"35/25", {70, 50}, 120, {35, 25}, 0},
        {"3/3/53", {7, 7, 106}, 120, {3, 3, 53}, 1},
    };
    vf::ReachNet net;
    vf::ReachRecord r = plain_record(100);
    r.draw_limit = 60;
    net.insert({0, 0, 0}, std::move(r));
    net.insert({0, 0, 1}, plain_record(0));
    for (const Case& c : cases) {
        vf::ReachDrawState state;
        std::vector<vf::ReachDrawRequest> reqs;
        for (std::size_t i = 0; i < c.amounts.size(); ++i) {
            // Each request gets its own number, because requests alike in all but the amount are
            // merged, as `dup` shows below.
            reqs.push_back({{0, 0, 0}, static_cast<std::int32_t>(i), 0, 1, c.amounts[i]});
        }
        ASSERT_EQ(vf::reach_draw_grants(state, net, reqs), c.amounts.size());
        ASSERT_EQ(state.grants.size(), 1u);
        const vf::ReachDrawGrant& g = state.grants[0];
        EXPECT_EQ(g.divisor, c.divisor) << c.name;
        EXPECT_EQ(g.remainder, c.remainder) << c.name;
        for (std::size_t i = 0; i < c.amounts.size(); ++i) {
            EXPECT_EQ(vf::grant_share(g, state.working[i].amount), c.shares[i]) << c.name;
        }
    }
    vf::ReachDrawState state;
    // One standing request names a reach the net does not have, the other a reach with base 0 and
    // an amount of 0.
    state.standing = {{{5, 5, 5}, 0, 0, 0, 3}, {{0, 0, 1}, 0, 0, 0, 0}};
    const std::vector<vf::ReachDrawRequest> dup = {{{0, 0, 0}, 1, 1, 1, 9}, {{0, 0, 0}, 1, 1, 1, 5}};
    // Two standing requests and the merged pair make three; of the pair, the later amount wins, 5
    // over 9.
    EXPECT_EQ(vf::reach_draw_grants(state, net, dup), 3u);
    EXPECT_EQ(state.working[0].amount, 5);
    ASSERT_EQ(state.grants.size(), 3u);
    // A divisor of 0 would divide by zero when shares are worked out, so it is raised to 1.
    EXPECT_EQ(state.grants[1].divisor, 1);  // base and sum 0
    EXPECT_EQ(state.grants[2].found, 0u);
    EXPECT_EQ(vf::reach_draw_grants(state, net, {}), 2u);  // the standing list stays
    state.standing.clear();
    EXPECT_EQ(vf::reach_draw_grants(state, net, {}), 0u);
    // The grants of the run before must not linger when there is nothing left to grant.
    EXPECT_TRUE(state.grants.empty());
}

// Eight channels of 32 pieces, draws and deliveries on and off, a forced draw at a head: the
// ledger identity holds after every tick and reaches rest once they settle.
TEST(ReachNet, FlatRiverLedgerAddsUpThroughAThousandTicks) {
    const vf::ReachContext ctx = flat_river();
    vf::ReachNet net = flat_river_net(8, 32 * 6912);
    EXPECT_EQ(net.ledger_error(), 0);
    std::uint64_t rested = 0;
    for (std::uint64_t t = 1; t <= 1000; ++t) {
        // The order within a tick matters: links first, then flows and cleared counters, then
        // draws and deliveries, then the step that books them all.
        net.refresh(ctx);
        prepare(net);
        if (t < 400) {
            for (std::int32_t x = 0; x < 8; ++x) {
                // 7 shares no factor with 32, so over 32 ticks the draws visit every piece of a
                // channel.
                net.draw({x, 0, static_cast<std::uint16_t>((t * 7 + static_cast<std::uint64_t>(x)) % 32)}, 900);
                if (t % 3 == 0) net.deliver({x, 0, static_cast<std::uint16_t>((t * 5) % 32)}, 20000 + x * 1000);
            }
        }
        // 40 times the natural volume, against a capacity of 2.5 times, forces spilling through
        // several reaches.
        if (t == 500) net.deliver({3, 0, 10}, 40 * 32 * 6912);  // past the cap: clamped and spilled
        if (t < 300 && t % 50 == 0) net.set_diverted({2, 0, 4}, t, 3000);
        std::vector<std::pair<ReachId, std::int64_t>> forced;
        // The list is empty on all other ticks, so the forced flow both begins, at tick 601, and
        // ends, at 650, under the ledger check.
        if (t > 600 && t < 650) forced.push_back({{5, 0, 0}, 1000});
        step(net, ctx, t, forced);
        ASSERT_EQ(net.ledger_error(), 0) << t;
        // Every piece has a reach, so each channel runs through to the sea and no tail can form.
        ASSERT_TRUE(net.tail_out.empty()) << t;
        // Counts one for each sleeping reach in each tick, so the final check only asks that some
        // reach slept at some time.
        for (const auto& r : net.records) rested += r.asleep ? 1 : 0;
    }
    // These show that the run really clamped, drew and reached the sea; a ledger of zeros would
    // balance as well.
    EXPECT_GT(net.ledger[vf::L_HELD_CLAMPED], 0);
    EXPECT_GT(net.ledger[vf::L_DRAWN], 0);
    EXPECT_GT(net.ledger[vf::L_SEA], 0);
    EXPECT_GT(rested, 0u);
}

}  // namespace

}  // namespace voxel_core_reach_net_test
