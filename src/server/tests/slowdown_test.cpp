#include "server/slowdown/slowdown.hpp"

#include <gtest/gtest.h>

namespace server::runtime {
namespace {

using voxel_core::fluid::Drr;

// A budget state after one tick that served `items` items of cost `cost` for each given label.
Drr served_state(std::uint64_t ticks, std::vector<std::pair<std::uint32_t, std::uint64_t>> served) {
    Drr drr;
    drr.ticks = ticks;
    for (auto [label, cost] : served) {
        auto& l = drr.grow_to(label);
        l.served_items = 1;
        l.served = cost;
    }
    return drr;
}

TEST(Slowdown, NewStampCopiesServedCountersAndGrowsRows) {
    slowdown::Slowdown s;
    const Drr drr = served_state(1, {{0, 10}, {5, 7}});
    EXPECT_TRUE(s.sync_class(2, drr, true));
    ASSERT_EQ(s.rows.size(), 6u);
    EXPECT_EQ(s.rows[0][2], (std::pair<std::uint64_t, std::uint64_t>{1, 10}));
    EXPECT_EQ(s.rows[5][2], (std::pair<std::uint64_t, std::uint64_t>{1, 7}));
    // Labels between with nothing served stay zero rows.
    EXPECT_EQ(s.rows[3][2], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(Slowdown, UnchangedStampKeepsOrClearsByFlag) {
    slowdown::Slowdown s;
    const Drr drr = served_state(4, {{1, 3}});
    ASSERT_TRUE(s.sync_class(0, drr, true));
    s.rows[1][1] = {9, 9};  // another class's column is never touched

    EXPECT_FALSE(s.sync_class(0, drr, true));
    EXPECT_EQ(s.rows[1][0], (std::pair<std::uint64_t, std::uint64_t>{1, 3}));

    EXPECT_FALSE(s.sync_class(0, drr, false));
    EXPECT_EQ(s.rows[1][0], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(s.rows[1][1], (std::pair<std::uint64_t, std::uint64_t>{9, 9}));
}

TEST(Slowdown, ZeroCountersAddNoRow) {
    slowdown::Slowdown s;
    Drr drr = served_state(1, {});
    drr.grow_to(40);  // a label with nothing served
    EXPECT_TRUE(s.sync_class(6, drr, false));
    EXPECT_TRUE(s.rows.empty());
}

TEST(Slowdown, AdmissionCountsServedItemsAndTheTickMovesTheStamp) {
    Drr drr;
    const std::uint32_t labels[] = {0, 0, 1};
    drr.begin_tick(100, labels);
    ASSERT_TRUE(drr.try_admit(0, 10, false));
    ASSERT_TRUE(drr.try_admit(0, 5, false));
    ASSERT_TRUE(drr.try_admit(1, 20, false));
    EXPECT_EQ(drr.labels[0].served_items, 2u);
    EXPECT_EQ(drr.labels[0].served, 15u);
    const std::uint64_t stamp = drr.stamp();
    drr.begin_tick(100, labels);
    EXPECT_NE(drr.stamp(), stamp);
    EXPECT_EQ(drr.labels[0].served_items, 0u);
}

}  // namespace
}  // namespace server::runtime
