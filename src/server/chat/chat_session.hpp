#pragma once
// A client's share of chat: the lines looked at in this run, the rate and the counters.
#include <cstdint>

#include "server/players/rate_bucket.hpp"

namespace server::chat {

struct ChatSession {
    std::uint64_t chat_lines_this_tick = 0;
    // Full from the start: a bucket last refilled at 0 is full at any join time.
    players::RateBucket chat_rate = players::RateBucket::full(players::CHAT_LIMIT, {});
    std::uint32_t chat_accepted = 0;
    std::uint32_t chat_rejected = 0;
    std::uint32_t chat_dropped = 0;
    std::uint32_t chat_delivered = 0;
};

}  // namespace server::chat
