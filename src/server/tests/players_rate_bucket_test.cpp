/*
 * Checks the limiter that lets a client send a short burst and then one message per cost interval.
 * Credit is itself a time: it grows with the clock up to a cap, and try_take spends the cost when
 * there is enough. The tests pass the clock in as a plain value, so each limit can be checked to
 * the nanosecond.
 */
#include "server/players/rate_bucket.hpp"

#include <gtest/gtest.h>

namespace server::players::players_rate_bucket_test {
namespace {

// Serves both as a moment and as a length of time, since BucketTime is used for the two alike.
constexpr BucketTime at(std::uint64_t ns) { return BucketTime::from_nanos(ns); }
constexpr std::uint64_t SEC = 1'000'000'000;

TEST(BucketTime, CarriesAndBorrowsBetweenSecondsAndNanoseconds) {
    EXPECT_EQ(at(1'999'999'999) + at(1), (BucketTime{2, 0}));
    EXPECT_EQ(at(2 * SEC) - at(1), (BucketTime{1, 999'999'999}));
    EXPECT_EQ(at(5 * SEC + 3) - at(5 * SEC + 3), BucketTime{});
    // A sum past the largest time stays at it instead of wrapping to a small credit.
    const BucketTime top{UINT64_MAX, 999'999'999};
    EXPECT_EQ(top + at(1), top);
    // The nanoseconds add up to exactly one second, and it is this carry that pushes the seconds
    // past their largest value.
    EXPECT_EQ((BucketTime{0, 999'999'999}) + (BucketTime{UINT64_MAX, 1}), top);
    EXPECT_EQ(BucketTime::from(std::chrono::nanoseconds(-5)), BucketTime{});
}

TEST(RateBucket, AdminBurstThenOnePerSecond) {
    const BucketTime join = at(3 * SEC + 250);
    RateBucket b = RateBucket::full(ADMIN_LIMIT, join);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(b.try_take(join)) << i;
    EXPECT_FALSE(b.try_take(join));
    // One nanosecond short of the cost. The refusal keeps the credit gained so far, so the next
    // nanosecond is enough.
    EXPECT_FALSE(b.try_take(join + at(SEC - 1)));
    EXPECT_TRUE(b.try_take(join + at(SEC)));
    EXPECT_FALSE(b.try_take(join + at(SEC)));
}

TEST(RateBucket, TopsBurstOfTwoThenEveryHalfSecond) {
    RateBucket b = RateBucket::full(TOPS_LIMIT, at(0));
    EXPECT_TRUE(b.try_take(at(10)));
    EXPECT_TRUE(b.try_take(at(10)));
    EXPECT_FALSE(b.try_take(at(10)));
    // The bucket was full at 0, so the 10 ns before the first take added nothing and the half
    // second counts from 10.
    EXPECT_TRUE(b.try_take(at(10 + SEC / 2)));
}

TEST(RateBucket, EmptyBucketPassesExactlyAtCost) {
    const BucketTime t = at(7 * SEC + 999'999'990);  // the cost's end crosses a second
    RateBucket b{BucketTime{}, CHAT_LIMIT.cap, t, CHAT_LIMIT.cost};
    EXPECT_FALSE(b.try_take(t + at(SEC - 1)));
    EXPECT_TRUE(b.try_take(t + at(SEC)));
    EXPECT_EQ(b.credit, BucketTime{});
}

TEST(RateBucket, ClockSteppingBackRefillsNothing) {
    RateBucket b{BucketTime{}, CHAT_LIMIT.cap, at(10 * SEC), CHAT_LIMIT.cost};
    EXPECT_FALSE(b.try_take(at(2 * SEC)));
    EXPECT_EQ(b.last, at(10 * SEC));
    EXPECT_EQ(b.credit, BucketTime{});
    // Had last moved back to 2 s, this would pass.
    EXPECT_FALSE(b.try_take(at(10 * SEC + SEC / 2)));
    // The refused try at 10.5 s already credited half a second; the other half arrives by 11 s.
    EXPECT_TRUE(b.try_take(at(11 * SEC)));
}

TEST(RateBucket, RefusalsCostNothingSoAFloodStillGetsOnePerCost) {
    RateBucket b = RateBucket::full(CHAT_LIMIT, at(0));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(b.try_take(at(0)));
    // A message every 100 ms for ten seconds: exactly one per second gets through.
    int passed = 0;
    // A hundred tries, of which those at 1 s, 2 s and so on to 10 s find a whole cost saved up.
    for (std::uint64_t t = SEC / 10; t <= 10 * SEC; t += SEC / 10) passed += b.try_take(at(t));
    EXPECT_EQ(passed, 10);
}

TEST(RateBucket, CreditNeverExceedsCap) {
    RateBucket b = RateBucket::full(TOPS_LIMIT, at(0));
    EXPECT_TRUE(b.try_take(at(1000 * SEC)));
    // A thousand idle seconds add nothing to a full bucket, so after one take just one more
    // message passes.
    EXPECT_EQ(b.credit, TOPS_LIMIT.cap - TOPS_LIMIT.cost);
    EXPECT_TRUE(b.try_take(at(1000 * SEC)));
    EXPECT_FALSE(b.try_take(at(1000 * SEC)));
}

}  // namespace
}  // namespace server::players::players_rate_bucket_test
