#pragma once
// Column tops the client asked the server for: a short pending list, paced requests and the
// heights received.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "game/protocol/wire.hpp"
#include "voxel_core/tops/tops.hpp"

namespace game::mirror {

using Nanos = std::chrono::nanoseconds;

inline constexpr std::size_t TOPS_PENDING_MAX = 18;
inline constexpr std::size_t TOPS_PER_REQUEST = 9;
inline constexpr Nanos TOPS_REPEAT{std::chrono::seconds(1)};

// Credit refills with time up to the capacity; a take costs `cost`.
struct RateBucket {
    Nanos credit{0};
    Nanos capacity{0};
    Nanos last_refill{0};
    Nanos cost{0};

    bool try_take(Nanos now);
};

struct PendingColumn {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::optional<Nanos> last_request;
};

struct ColumnKeyHash {
    std::size_t operator()(const protocol::ColumnXZ& c) const noexcept;
};

// Resource.
struct ColumnTops {
    std::vector<PendingColumn> pending;  // oldest first
    std::optional<RateBucket> bucket;
    std::unordered_map<protocol::ColumnXZ, voxel_core::tops::ColumnHeights, ColumnKeyHash> tops;
    std::uint32_t failures = 0;
    std::uint32_t requests = 0;

    void request(std::span<const protocol::ColumnXZ> columns);
    void insert(std::int32_t x, std::int32_t z, const voxel_core::tops::ColumnHeights& heights);
    void remove(std::int32_t x, std::int32_t z);
    // The columns of the next request, their request times set; empty when none is due or the
    // bucket refuses. Columns no longer mirrored are dropped first.
    template <typename HasColumn>
    std::vector<protocol::ColumnXZ> take_due(Nanos now, HasColumn&& has_column);

private:
    std::vector<protocol::ColumnXZ> take_due_of_mirrored(Nanos now);
};

template <typename HasColumn>
std::vector<protocol::ColumnXZ> ColumnTops::take_due(Nanos now, HasColumn&& has_column) {
    std::erase_if(pending, [&](const PendingColumn& p) { return !has_column(p.x, p.z); });
    return take_due_of_mirrored(now);
}

}  // namespace game::mirror
