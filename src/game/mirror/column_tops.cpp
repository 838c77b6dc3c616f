/*
 * Keeps the known heights of columns and a queue of those still wanted. A request queues a column
 * once; taking the due ones stamps them but leaves them queued, so an unanswered column comes due
 * again after TOPS_REPEAT, until an insert or remove drops it.
 */
#include "game/mirror/column_tops.hpp"

#include <algorithm>

#include "base/hash.hpp"

namespace game::mirror {

bool RateBucket::try_take(Nanos now) {
    // A clock that steps back counts as no time passed, so credit never shrinks by it.
    now = std::max(now, last_refill);
    credit = std::min(credit + (now - last_refill), capacity);
    last_refill = now;
    if (credit < cost) return false;
    credit -= cost;
    return true;
}

std::size_t ColumnKeyHash::operator()(const protocol::ColumnXZ& c) const noexcept {
    // Going through 32 bits first keeps a negative z from spreading its sign over x: x = 1, z = -1
    // gives 0x00000001FFFFFFFF before mixing.
    return static_cast<std::size_t>(base::splitmix64_mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32 |
                                                          static_cast<std::uint32_t>(c.z)));
}

void ColumnTops::request(std::span<const protocol::ColumnXZ> columns) {
    for (const protocol::ColumnXZ& c : columns) {
        if (tops.contains(c)) continue;
        if (std::any_of(pending.begin(), pending.end(), [&](const PendingColumn& p) { return p.x == c.x && p.z == c.z; })) {
            continue;
        }
        // A full queue gives up its oldest entry for the new one.
        if (pending.size() >= TOPS_PENDING_MAX) pending.erase(pending.begin());
        pending.push_back(PendingColumn{c.x, c.z, std::nullopt});
    }
}

void ColumnTops::insert(std::int32_t x, std::int32_t z, const voxel_core::tops::ColumnHeights& heights) {
    tops.insert_or_assign(protocol::ColumnXZ{x, z}, heights);
    std::erase_if(pending, [&](const PendingColumn& p) { return p.x == x && p.z == z; });
}

void ColumnTops::remove(std::int32_t x, std::int32_t z) {
    tops.erase(protocol::ColumnXZ{x, z});
    std::erase_if(pending, [&](const PendingColumn& p) { return p.x == x && p.z == z; });
}

std::vector<protocol::ColumnXZ> ColumnTops::take_due_of_mirrored(Nanos now) {
    const auto due = [&](const PendingColumn& p) { return !p.last_request || now - *p.last_request >= TOPS_REPEAT; };
    // Checked before the bucket, so a call with nothing due spends no credit.
    if (std::none_of(pending.begin(), pending.end(), due)) return {};
    if (!bucket) {
        const Nanos second = std::chrono::seconds(1);
        // The bucket starts full: two takes pass at once, then one per 500 ms.
        bucket = RateBucket{second, second, now, std::chrono::milliseconds(500)};
    }
    if (!bucket->try_take(now)) return {};
    std::vector<protocol::ColumnXZ> taken;
    for (PendingColumn& p : pending) {
        if (taken.size() == TOPS_PER_REQUEST) break;
        if (!due(p)) continue;
        p.last_request = now;
        taken.push_back(protocol::ColumnXZ{p.x, p.z});
    }
    ++requests;
    return taken;
}

}  // namespace game::mirror
