#pragma once
// A client's column-top requests: the columns waiting for an answer and the refusals.
#include <cstdint>
#include <deque>

#include "server/players/rate_bucket.hpp"
#include "voxel_core/world/column.hpp"

namespace server::tops {

struct TopsSession {
    players::RateBucket tops_rate = players::RateBucket::full(players::TOPS_LIMIT, {});
    std::deque<voxel_core::world::ColumnPos> tops_queue;  // oldest first, no column twice
    std::uint32_t tops_too_large = 0;
    std::uint32_t tops_over_rate = 0;
};

}  // namespace server::tops
