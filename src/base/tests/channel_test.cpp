/*
 * Exercises the channel's two ends across threads and through disconnection: values queued before
 * the senders go are still delivered, and only then does receiving report the end. Ends are
 * dropped by moving them into a short-lived local, by reset, or by a thread finishing with its
 * copy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/channel.hpp"

namespace base::channel_test {
namespace {

using namespace std::chrono_literals;

// Each thread holds its own copy of the sender. The original must be dropped before the receive
// loop, or recv would wait forever once the queue is empty.
TEST(Channel, ManySendersDeliverEverythingThenDisconnect) {
    auto [tx, rx] = channel<std::unique_ptr<int>>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([s = tx, t] {
            for (int i = 0; i < 250; ++i) EXPECT_TRUE(s.send(std::make_unique<int>(t * 1000 + i)));
        });
    }
    EXPECT_FALSE(rx.is_disconnected());
    { auto drop = std::move(tx); }
    std::set<int> got;
    while (auto v = rx.recv()) got.insert(**v);
    for (std::thread& t : threads) t.join();
    // The 4 threads send 250 values each in separate ranges, so a lost value would shrink the set.
    // The largest is 3 * 1000 + 249 = 3249.
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_TRUE(got.contains(3249));
    EXPECT_TRUE(rx.is_disconnected());
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Channel, QueuedValuesOutliveSendersAndSendFailsWithoutReceiver) {
    auto [tx, rx] = channel<int>();
    EXPECT_FALSE(rx.try_recv().has_value());
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    { auto gone = std::move(tx); }
    // Disconnected does not mean empty: both values are still queued here.
    EXPECT_TRUE(rx.is_disconnected());
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);

    auto [tx2, rx2] = channel<int>();
    EXPECT_FALSE(tx2.is_disconnected());
    { auto gone = std::move(rx2); }
    EXPECT_TRUE(tx2.is_disconnected());
    EXPECT_FALSE(tx2.send(3));

    const Sender<int> empty;
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty.send(4));
}

TEST(Channel, RecvBlocksUntilAValueArrives) {
    auto [tx, rx] = channel<int>();
    // The async policy forces a real thread; a deferred call would make wait_for return deferred
    // instead of timeout.
    auto waiter = std::async(std::launch::async, [r = std::move(rx)]() mutable { return r.recv(); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    EXPECT_TRUE(tx.send(11));
    EXPECT_EQ(waiter.get(), 11);
}

TEST(Channel, RecvForTellsAValueATimeoutAndAClosedChannelApart) {
    auto [tx, rx] = channel<int>();
    int out = 0;
    EXPECT_EQ(rx.recv_for(1ms, out), Received::Timeout);
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(rx.recv_for(1ms, out), Received::Value);
    EXPECT_EQ(out, 5);
    tx.reset();
    // The long wait shows that closure ends it early, with out left at 5.
    EXPECT_EQ(rx.recv_for(60s, out), Received::Closed);
    EXPECT_EQ(out, 5);
}

}  // namespace
}  // namespace base::channel_test
