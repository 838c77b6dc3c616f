/*
 * Checks a scheduler that splits a tick's budget between labels, and the restoring and clustering
 * of those labels. A tick starts with begin_tick, which gives every distinct label an equal share
 * as deficit; try_admit or pick_pass then charges work against it, and update_ages raises the age
 * of labels left unserved. The state sits in open fields of Drr, so the tests write deficits,
 * budgets and ages directly to reach edge cases. No Drr is shared between tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "voxel_core/schedule/drr.hpp"

namespace voxel_core::fluid::drr_test {
namespace {

using world::ColumnPos;

TEST(DrrTest, QuantumSplitsBudgetAndCapsDeficit) {
    Drr drr;
    const std::vector<std::uint32_t> one{0, 0};
    // Two items with the same label count as one active label, so label 0 gets the whole 4096. The
    // second begin_tick adds another 4096, and the cap brings the sum back to 4096.
    drr.begin_tick(4096, one);
    EXPECT_EQ(drr.active_count, 1u);
    EXPECT_EQ(drr.labels[0].deficit, 4096);
    drr.begin_tick(4096, one);
    EXPECT_EQ(drr.labels[0].deficit, 4096);

    const std::vector<std::uint32_t> three{0, 1, 2};
    drr.labels[0].deficit = -10;
    drr.begin_tick(4096, three);
    // 4096 / 3 rounds down to 1365. Label 0 carries its debt of 10 into the new tick and ends at
    // 1355.
    EXPECT_EQ(drr.labels[1].deficit, 1365);
    EXPECT_EQ(drr.labels[0].deficit, 1355);

    // Idle labels keep no credit, positive or negative.
    drr.begin_tick(4096, {});
    for (const auto& l : drr.labels) {
        EXPECT_EQ(l.deficit, 0);
    }
}

TEST(DrrTest, FirstAdmissionIgnoresBudgetThenLabelsClose) {
    Drr drr;
    const std::vector<std::uint32_t> labels{0, 1};
    drr.begin_tick(100, labels);
    // With nothing spent yet, a cost of 5000 passes a budget of 100, so work larger than the
    // budget can still run. The next request finds 5000 already spent and is refused even at cost
    // 1, which also closes its label.
    EXPECT_TRUE(drr.try_admit(0, 5000, false));
    EXPECT_EQ(drr.spent, 5000u);
    EXPECT_FALSE(drr.try_admit(1, 1, false));
    EXPECT_EQ(drr.labels[1].eligible, 0);
    // Fill mode has started already: label 1 stays closed this tick.
    EXPECT_FALSE(drr.try_admit(1, 0, false));
}

TEST(DrrTest, DeficitModeOverdrawsOnceThenFillReopensOnce) {
    Drr drr;
    const std::vector<std::uint32_t> labels{0};
    drr.begin_tick(5, labels);
    // The budget is raised after the share of 5 was handed out, so the refusals below come from
    // the deficit and not from the budget.
    drr.budget = 1000;
    EXPECT_TRUE(drr.try_admit(0, 100, true));
    // A positive deficit admits work of a larger cost: 5 - 100 = -95. From there the label has no
    // credit left, and the next request in deficit mode closes it.
    EXPECT_EQ(drr.labels[0].deficit, -95);
    EXPECT_FALSE(drr.try_admit(0, 1, true));
    EXPECT_FALSE(drr.try_admit(0, 1, true)) << "closed for the rest of the deficit phase";
    EXPECT_TRUE(drr.try_admit(0, 1, false)) << "the first fill admission reopens every label";
    EXPECT_EQ(drr.labels[0].deficit, -95) << "fill mode draws no deficit";
    // Closing the label by hand shows that the reopening was a single event of the tick and not
    // something each fill request does.
    drr.labels[0].eligible = 0;
    EXPECT_FALSE(drr.try_admit(0, 1, false)) << "reopened only once per tick";
}

TEST(DrrTest, CountersSaturate) {
    Drr drr;
    const std::vector<std::uint32_t> labels{0};
    drr.begin_tick(U64_MAX, labels);
    drr.labels[0].deficit = 1;
    EXPECT_TRUE(drr.try_admit(0, U64_MAX, true));
    // 1 minus the i64 maximum is I64_MIN + 2. Without the cap on the cost, the u64 value would not
    // fit the signed deficit.
    EXPECT_EQ(drr.labels[0].deficit, I64_MIN + 2) << "the cost is capped at the i64 maximum";
    // Spent is already at the u64 maximum, so adding 1 must stay there; a sum that wrapped to 0
    // would show in the two checks below.
    EXPECT_TRUE(drr.try_admit(0, 1, false));
    EXPECT_EQ(drr.labels[0].served, U64_MAX);
    EXPECT_EQ(drr.spent, U64_MAX);
    drr.add_demand(0, U64_MAX);
    drr.add_demand(0, 5);
    EXPECT_EQ(drr.labels[0].demand, U64_MAX);
    // One below the maximum, so adding the new share would overflow unless the sum saturates.
    drr.labels[0].deficit = I64_MAX - 1;
    drr.begin_tick(U64_MAX, labels);
    EXPECT_EQ(drr.labels[0].deficit, I64_MAX);
}

TEST(DrrTest, PickPassRefundNeverDrivesSpentBelowZero) {
    Drr drr;
    const std::vector<std::uint32_t> labels{0, 0};
    drr.begin_tick(100, labels);
    std::vector<std::uint8_t> picked(2, 0);
    // Actual cost 0 refunds the whole estimate of 10 while spent is 10.
    drr.pick_pass(
        2, [](std::size_t) { return DrrEstimate{0, 10, 0}; }, [](std::size_t) { return std::uint64_t{0}; }, picked,
        {true, false, 0});
    EXPECT_EQ(picked, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(drr.spent, 0u);
    // Both items have label 0, whose share is the full 100. Each estimate of 10 is given back once
    // the real cost turns out to be 0, so the deficit ends where it began.
    EXPECT_EQ(drr.labels[0].deficit, 100);
}

TEST(DrrTest, ExtraBudgetBlocksLabelAndKeepsItsAge) {
    Drr drr;
    const std::vector<std::uint32_t> labels{0, 1};
    drr.begin_tick(1000, labels);
    // Each item asks for 8 extra. The first fits under 10, the second would make 16 and is turned
    // away, although the main budget of 1000 has plenty left.
    drr.extra_limit = 10;
    std::vector<std::uint8_t> picked(2, 0);
    drr.pick_pass(
        2, [](std::size_t i) { return DrrEstimate{static_cast<std::uint32_t>(i), 1, 8}; },
        [](std::size_t) { return std::uint64_t{1}; }, picked, {false, false, 0});
    EXPECT_EQ(picked, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(drr.labels[1].blocked, 1);
    drr.update_ages();
    EXPECT_EQ(drr.labels[1].age, 0u) << "a blocked label does not age";
}

TEST(DrrTest, AgesGrowWhileUnservedAndWrap) {
    Drr drr;
    const std::vector<std::uint32_t> labels{0, 1};
    drr.begin_tick(1, labels);
    ASSERT_TRUE(drr.try_admit(0, 1, false));
    drr.update_ages();
    EXPECT_EQ(drr.age_of(0), 0u);
    EXPECT_EQ(drr.age_of(1), 1u);
    // Label 1 goes unserved again, so its age steps from the largest 32-bit value to 0. The age
    // limit that restore applies does not hold here.
    drr.labels[1].age = 0xffffffffu;
    drr.begin_tick(1, labels);
    drr.update_ages();
    EXPECT_EQ(drr.age_of(1), 0u);
    EXPECT_EQ(drr.age_of(99), 0u) << "beyond the table reads as zero";
}

TEST(DrrTest, RoundServesOldestFirstAndFillsLeftover) {
    Drr drr;
    std::vector<std::uint32_t> labels(10000, 0);
    labels.insert(labels.end(), 10, 1);
    std::vector<std::uint8_t> picked(labels.size(), 0);
    std::vector<std::uint32_t> served(2, 0);
    auto estimate = [&](std::size_t i) { return DrrEstimate{labels[i], 1, 0}; };
    // The returned cost equals the estimate, so no refund changes the totals below.
    auto on_pick = [&](std::size_t i) {
        ++served[labels[i]];
        return std::uint64_t{1};
    };
    drr_round(drr, 4096, labels, estimate, on_pick, picked);
    // Each label's share is 4096 / 2 = 2048. Label 1 has only 10 items, so label 0 takes its 2048
    // and then the 2038 left over, 4086 in all.
    EXPECT_EQ(served[0], 4086u);
    EXPECT_EQ(served[1], 10u);
    // Demand counts what was asked for, including the items that were not picked.
    EXPECT_EQ(drr.labels[0].demand, 10000u);
}

// A row holds label, deficit and age. The expected values are those of label 0 and are read only
// when ok is true.
struct RestoreCase {
    const char* name;
    std::vector<DrrRow> rows;
    std::uint64_t bound;
    bool ok;
    std::int64_t deficit0;
    std::int64_t age0;
};

TEST(DrrTest, RestoreClampsAndRefusesMalformedRows) {
    // Deficits are clamped to the bound on both sides and ages to 0 through 1048576. A label must
    // be below the number of rows, and rows with the same label must agree after clamping: 5000
    // and 6000 both become 4096 and pass, while 10 and 11 are refused.
    const std::vector<RestoreCase> cases = {
        {"schedule bound", {{0, 5000, 3}}, 4096, true, 4096, 3},
        {"admission bound", {{0, 5000, 3}}, 1750, true, 1750, 3},
        {"blast negative", {{0, -70000, 0}}, 65536, true, -65536, 0},
        {"group limit", {{0, 0, 2000000}}, 4096, true, 0, 1048576},
        {"negative age", {{0, 1000000000, -3}}, 512, true, 512, 0},
        {"label beyond rows", {{2, 0, 0}}, 4096, false, 0, 0},
        {"negative label", {{-1, 0, 0}}, 4096, false, 0, 0},
        {"agreeing duplicates", {{0, 10, 1}, {0, 10, 1}}, 4096, true, 10, 1},
        {"disagreeing deficit", {{0, 10, 1}, {0, 11, 1}}, 4096, false, 0, 0},
        {"disagreeing after clamp is fine", {{0, 5000, 1}, {0, 6000, 1}}, 4096, true, 4096, 1},
        {"label two of two", {{2, 0, 0}, {0, 0, 0}}, 4096, false, 0, 0},
    };
    for (const auto& c : cases) {
        Drr drr;
        // Room for three labels, so label 2 is refused because of the row count and not because
        // the table is too small.
        drr.labels.resize(3);
        // Marker values that show whether a refused restore has touched the state.
        drr.labels[0].deficit = 77;
        drr.budget = 9;
        const bool ok = drr.restore(c.rows, c.bound, DRR_AGE_MAX);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            EXPECT_EQ(drr.deficit_of(0), c.deficit0) << c.name;
            EXPECT_EQ(drr.age_of(0), static_cast<std::uint32_t>(c.age0)) << c.name;
            EXPECT_EQ(drr.budget, 0u) << c.name;
            EXPECT_EQ(drr.label_map.size(), c.rows.size()) << c.name;
        } else {
            EXPECT_EQ(drr.deficit_of(0), 77) << c.name << ": a refused restore changes nothing";
            EXPECT_EQ(drr.budget, 9u) << c.name;
        }
    }
    Drr drr;
    // Labels may leave gaps: label 0 has no row, yet label 1 is accepted because it is below the
    // row count of 2.
    ASSERT_TRUE(drr.restore(std::vector<DrrRow>{{1, 10, 0}, {1, 10, 0}}, 4096, DRR_AGE_MAX));
    EXPECT_EQ(drr.deficit_of(1), 10);
    EXPECT_EQ(drr.label_map, (std::vector<std::uint32_t>{1, 1}));
}

TEST(DrrTest, ClassBoundsAndCollectedRowsRoundTrip) {
    EXPECT_EQ(drr_class_bound("schedule"), 4096u);
    EXPECT_EQ(drr_class_bound("fire"), 512u);
    EXPECT_EQ(drr_class_bound("blast"), 65536u);
    EXPECT_EQ(drr_class_bound("structural"), 16384u);
    EXPECT_EQ(drr_class_bound("admission"), 1750u);
    EXPECT_EQ(drr_class_bound("creatures"), std::nullopt);

    Drr drr;
    drr.sync_labels(std::vector<std::uint32_t>{0, 1, 0});
    drr.grow_to(0).deficit = -20;
    drr.grow_to(1).age = 4;
    const auto rows = drr_collect_rows(drr);
    // One row per entry of the label map, in its order, so label 0 appears twice. The copies
    // agree, which restore requires.
    EXPECT_EQ(rows, (std::vector<DrrRow>{{0, -20, 0}, {1, 0, 4}, {0, -20, 0}}));
    Drr back;
    ASSERT_TRUE(back.restore(rows, 4096, DRR_AGE_MAX));
    EXPECT_EQ(drr_collect_rows(back), rows);
}

TEST(DrrTest, SyncLabelsClearsDeficitsOnlyOnChange) {
    Drr drr;
    const std::vector<std::uint32_t> a{0, 1};
    EXPECT_TRUE(drr.sync_labels(a));
    drr.grow_to(1).deficit = 50;
    EXPECT_FALSE(drr.sync_labels(a));
    EXPECT_EQ(drr.deficit_of(1), 50);
    // The same labels give false and keep the deficit of 50; a changed map gives true and drops
    // it.
    EXPECT_TRUE(drr.sync_labels(std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(drr.deficit_of(1), 0);
}

struct ClusterCase {
    const char* name;
    std::vector<ColumnPos> points;
    std::uint32_t reach;
    std::vector<std::uint32_t> labels;
};

TEST(DrrTest, ClusterLabels) {
    // Two points join when neither axis differs by more than 2 * reach + 1, so at reach 4 a gap of
    // 9 joins and 10 does not. Joining passes along a chain, and labels are numbered by first
    // appearance. The last case has a gap that does not fit in 32 signed bits.
    const std::vector<ClusterCase> cases = {
        {"empty", {}, 4, {}},
        {"r0 diagonal joins", {{0, 0}, {1, 1}}, 0, {0, 0}},
        {"r0 two apart", {{0, 0}, {2, 0}}, 0, {0, 1}},
        {"2r+1 joins", {{0, 0}, {9, 0}}, 4, {0, 0}},
        {"2r+2 apart", {{0, 0}, {10, 0}}, 4, {0, 1}},
        {"chain", {{0, 0}, {9, 0}, {18, 0}}, 4, {0, 0, 0}},
        {"negative cells", {{-10, 0}, {-1, 0}, {-9, 5}}, 4, {0, 0, 0}},
        {"first member numbers", {{100, 0}, {0, 0}, {101, 0}}, 0, {0, 1, 0}},
        {"z axis 2D+1 at D=8", {{0, 0}, {3, 17}}, 8, {0, 0}},
        {"z axis 2D+2 at D=8", {{0, 0}, {3, 18}}, 8, {0, 1}},
        {"limits", {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}}, 32, {0, 1}},
    };
    DrrClusterScratch scratch;
    for (const auto& c : cases) {
        // The stale 99 must be gone afterwards, even for no points. The scratch is reused across
        // cases, so leftovers in it would show too.
        std::vector<std::uint32_t> out{99};
        const std::uint32_t k = drr_cluster_labels(c.points, c.reach, scratch, out);
        EXPECT_EQ(out, c.labels) << c.name;
        // Labels have no gaps, so the returned count is the highest label plus one, or 0 for no
        // points.
        std::uint32_t expect_k = 0;
        for (auto l : c.labels) {
            expect_k = std::max(expect_k, l + 1);
        }
        EXPECT_EQ(k, expect_k) << c.name;
    }
}

}  // namespace
}  // namespace voxel_core::fluid::drr_test
