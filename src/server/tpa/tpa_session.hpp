#pragma once
// A client's teleport requests: its own 5 s wait, and the one request waiting for its answer.
#include <cstdint>
#include <optional>

#include "engine/entity.hpp"
#include "server/players/rate_bucket.hpp"

namespace server::tpa {

using players::BucketTime;

struct TpaSession {
    std::optional<BucketTime> tpa_last_request;  // this player's last request that went out
    std::optional<BucketTime> tpa_last_notice;   // the last "wait" notice sent to this player
    engine::Entity tpa_pending_from;             // the asker; meaningful while tpa_pending_at is set
    std::optional<BucketTime> tpa_pending_at;
    bool tpa_taken = false;  // a TpaRequest was handled in this run
    std::uint32_t tpa_throttled = 0;
    std::uint32_t tpa_unknown = 0;
};

}  // namespace server::tpa
