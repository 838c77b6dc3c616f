#pragma once
// A client's admin right: set at join from the admin policy, won once by a valid token.
#include <cstdint>

#include "server/players/rate_bucket.hpp"

namespace server::admin {

struct AdminSession {
    bool admin = false;            // the join sets it from the policy
    bool admin_auth_seen = false;  // the one AdminAuth attempt is used
    std::uint32_t admin_refused = 0;
    players::RateBucket admin_rate = players::RateBucket::full(players::ADMIN_LIMIT, {});
};

}  // namespace server::admin
