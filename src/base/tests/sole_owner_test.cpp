#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>

#include "base/channel.hpp"
#include "base/sole_owner.hpp"
#include "base/tests/waits.hpp"

namespace base::sole_owner_test {
namespace {

TEST(SoleOwner, OnlyStrongOwnersCount) {
    struct Case {
        const char* what;
        bool copy;
        bool weak;
        bool sole;
    };
    for (const Case& c : {Case{"alone", false, false, true}, Case{"copied", true, false, false},
                          Case{"watched by a weak pointer", false, true, true}, Case{"both", true, true, false}}) {
        const auto value = std::make_shared<int>(7);
        std::shared_ptr<int> copy = c.copy ? value : nullptr;
        std::weak_ptr<int> weak = c.weak ? value : std::weak_ptr<int>();
        EXPECT_EQ(sole_owner(value), c.sole) << c.what;
        EXPECT_EQ(value.use_count(), c.copy ? 2 : 1) << c.what << ": the check leaves no copy behind";
    }
}

// A reader on another thread takes the value, reads all of it and lets go; the owner, seeing
// itself the only one left, writes the value in place for the next round. Nothing but the
// ownership check orders the reader's last reads before the owner's writes, which is what a
// thread checker watches here.
TEST(SoleOwner, WritesInPlaceAfterAReaderLetGo) {
    constexpr int ROUNDS = 200;
    using Block = std::array<std::uint64_t, 512>;
    auto [to_reader, from_owner] = channel<std::shared_ptr<const Block>>();
    auto [to_owner, from_reader] = channel<std::uint64_t>();
    std::thread reader([rx = std::move(from_owner), tx = std::move(to_owner)]() mutable {
        while (auto block = rx.recv()) {
            const std::uint64_t sum = std::accumulate((*block)->begin(), (*block)->end(), std::uint64_t{0});
            block.reset();
            EXPECT_TRUE(tx.send(sum));
        }
    });
    auto value = std::make_shared<Block>();
    for (int round = 0; round < ROUNDS; ++round) {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (!sole_owner(value)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reader still holds round " << round;
            std::this_thread::yield();
        }
        value->fill(static_cast<std::uint64_t>(round));
        EXPECT_TRUE(to_reader.send(std::shared_ptr<const Block>(value)));
        // The sum is read after the next write began: only the reader's release orders them.
        if (round > 0) {
            const auto sum = from_reader.recv();
            ASSERT_TRUE(sum.has_value());
            EXPECT_EQ(*sum, static_cast<std::uint64_t>(round - 1) * value->size());
        }
    }
    { auto close = std::move(to_reader); }
    reader.join();
}

}  // namespace
}  // namespace base::sole_owner_test
