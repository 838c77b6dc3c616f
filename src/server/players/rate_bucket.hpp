#pragma once
// A token bucket measured in time. It holds up to `cap` of time credit, each
// accepted message takes `cost`, and elapsed time refills it: cap / cost
// messages at once, then one per cost. Whole seconds plus nanoseconds keep the
// arithmetic exact however long the server runs.
#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>

namespace server::players {

struct BucketTime {
    static constexpr std::uint32_t NANOS_PER_SEC = 1'000'000'000;

    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // 0 .. NANOS_PER_SEC - 1

    static constexpr BucketTime from_nanos(std::uint64_t ns) {
        return {ns / NANOS_PER_SEC, static_cast<std::uint32_t>(ns % NANOS_PER_SEC)};
    }
    // A negative span counts as zero.
    static constexpr BucketTime from(std::chrono::nanoseconds d) {
        return d.count() <= 0 ? BucketTime{} : from_nanos(static_cast<std::uint64_t>(d.count()));
    }

    friend constexpr auto operator<=>(BucketTime, BucketTime) = default;
};

// Both operands valid; the sum saturates instead of wrapping.
constexpr BucketTime operator+(BucketTime a, BucketTime b) {
    std::uint32_t nanos = a.nanos + b.nanos;
    std::uint64_t carry = 0;
    if (nanos >= BucketTime::NANOS_PER_SEC) {
        nanos -= BucketTime::NANOS_PER_SEC;
        carry = 1;
    }
    const std::uint64_t room = UINT64_MAX - a.secs;
    if (b.secs > room || carry > room - b.secs) return {UINT64_MAX, BucketTime::NANOS_PER_SEC - 1};
    return {a.secs + b.secs + carry, nanos};
}

// Needs a >= b.
constexpr BucketTime operator-(BucketTime a, BucketTime b) {
    if (a.nanos >= b.nanos) return {a.secs - b.secs, a.nanos - b.nanos};
    return {a.secs - b.secs - 1, a.nanos + BucketTime::NANOS_PER_SEC - b.nanos};
}

struct RateLimit {
    BucketTime cap;
    BucketTime cost;
};

// The limits of the session buckets: burst cap / cost, then one per cost.
inline constexpr RateLimit TOPS_LIMIT{{1, 0}, {0, 500'000'000}};
inline constexpr RateLimit ADMIN_LIMIT{{8, 0}, {1, 0}};
inline constexpr RateLimit CHAT_LIMIT{{8, 0}, {1, 0}};

struct RateBucket {
    BucketTime credit;
    BucketTime cap;
    BucketTime last;  // elapsed time at the last refill
    BucketTime cost;

    static constexpr RateBucket full(RateLimit limit, BucketTime now) {
        return {limit.cap, limit.cap, now, limit.cost};
    }

    // Refills, then charges one message when the credit covers it. A refused
    // message costs nothing beyond what the refill gave, and a clock that
    // reads earlier than `last` refills nothing and does not move it back.
    constexpr bool try_take(BucketTime now) {
        const BucketTime t = std::max(now, last);
        credit = std::min(credit + (t - last), cap);
        last = t;
        if (credit < cost) return false;
        credit = credit - cost;
        return true;
    }
};

}  // namespace server::players
