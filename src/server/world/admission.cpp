/*
 * Ranks debris candidates and retires groups that have nothing left to wait for. Distance and
 * waiting time become one number, with ties settled by fixed fields. Pruning keeps a group that is
 * held or has a waiting piece, and otherwise moves its ids from the pending set to the settled
 * record.
 */
#include "server/world/admission.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace server::world {

std::int64_t admission_priority(std::uint32_t distance, std::uint64_t queued_tick, std::uint64_t now) {
    const std::int64_t base = static_cast<std::int64_t>(std::min<std::uint32_t>(distance, 1048576)) * 16;
    // A queued tick later than now counts as no wait, where the unsigned subtraction would wrap.
    // Distance 10 after 160 ticks gives 160 - 160 = 0, level with distance 0 just queued.
    const std::uint64_t waited = now > queued_tick ? now - queued_tick : 0;
    // base is at most 2^24, so base - waited cannot pass the i64 minimum once waited is capped.
    const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - (1u << 25);
    return base - static_cast<std::int64_t>(std::min(waited, cap));
}

bool admission_order(const AdmissionCandidate& a, const AdmissionCandidate& b) {
    return std::tie(a.admission_class, a.priority, a.position.x, a.position.y, a.position.z, a.tie_a, a.tie_b) <
           std::tie(b.admission_class, b.priority, b.position.x, b.position.y, b.position.z, b.tie_a, b.tie_b);
}

bool admission_lists_prune(AdmissionSets& admission, DebrisSettled& debris, CandidateGroup& group) {
    std::erase_if(group.pieces, [](const PieceEntry& p) { return p.parts.empty(); });
    const std::size_t n = group.pieces.size();
    if (n == 0) {
        return false;
    }
    if (group.hold != 0) {
        return true;
    }
    if (std::any_of(group.pieces.begin(), group.pieces.end(), [](const PieceEntry& p) { return p.waiting != 0; })) {
        return true;
    }
    for (const PieceEntry& p : group.pieces) {
        admission.pending.erase(p.id);
    }
    ++debris.settled_groups;
    // Emptied whole, not trimmed: 1020 ids plus a group of 5 exceed 1024, so only those 5 remain
    // afterwards.
    if (debris.settled.size() + n > SETTLED_LIMIT) {
        debris.settled.clear();
    }
    for (const PieceEntry& p : group.pieces) {
        debris.settled.insert(p.id);
    }
    const auto lowest = std::min_element(group.pieces.begin(), group.pieces.end(), [](const auto& a, const auto& b) {
        return std::tie(a.position.y, a.position.x, a.position.z) < std::tie(b.position.y, b.position.x, b.position.z);
    });
    // The key is the lowest piece's position, but the stored id is the first piece's. A later
    // group with the same key replaces the entry.
    debris.groups.insert_or_assign(
        lowest->position,
        SettledGroup{group.pieces.front().id, static_cast<std::uint32_t>(std::min<std::size_t>(n, 4294967295u)),
                     group.value});
    return false;
}

}  // namespace server::world
