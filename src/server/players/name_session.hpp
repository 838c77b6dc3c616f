#pragma once
// A client's display name: a default one at join, then one chance to choose its own.
#include <cstdint>
#include <string>

namespace server::players {

struct NameSession {
    std::string name;
    bool named = false;  // the one PlayerName the session may send has been used
    std::uint32_t names_refused = 0;
};

}  // namespace server::players
