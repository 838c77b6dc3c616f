#pragma once
// The order clients are served in each tick: clients that moved finish their near area first,
// loading clients share bandwidth by how far they are behind, the rest take turns.
#include <cstdint>
#include <vector>

#include "engine/entity.hpp"
#include "engine/time.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::streaming {

using engine::Instant;

// When the client would have received its bytes at 500,000 bytes a second; the latest instant
// when that lies beyond the clock's range.
Instant client_deadline(const StreamSession& s);

// A loading client more than 2 s behind its deadline whose window could take a frame.
bool starving(const StreamSession& s, Instant now);

enum class OrderClass : std::uint8_t { Moved = 0, Loading = 1, Rest = 2 };

struct OrderEntry {
    OrderClass order_class = OrderClass::Rest;
    Instant deadline{};
    engine::Entity client;
};

OrderEntry order_entry(engine::Entity client, const StreamSession& s);

// Sorts by class, deadline and entity, then turns the moved and the resting runs by `rotation`
// (which then advances); loading clients always go earliest deadline first.
void order_clients(std::vector<OrderEntry>& entries, std::uint64_t& rotation);

}  // namespace server::streaming
