/*
 * Ranks clients for one tick of sending. order_entry gives each session a class and, while it is
 * loading, a deadline that grows with the bytes it was sent; order_clients sorts the entries and
 * rotates the classes that have no deadline. starving measures lateness against the same deadline.
 */
#include "server/streaming/client_order.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "server/streaming/near_area.hpp"
#include "server/streaming/stream_budget.hpp"

namespace server::streaming {

namespace {

constexpr std::uint64_t NS_PER_BYTE_NUMERATOR = 1'000'000;  // bytes x 10^6 / 500 ns: 2 us a byte
constexpr std::uint64_t NS_PER_BYTE_DENOMINATOR = 500;
constexpr std::chrono::seconds STARVING_AFTER{2};

std::uint64_t entity_bits(engine::Entity e) { return (std::uint64_t{e.generation} << 32) | e.index; }

// Needs sorted entries, so that a class forms one run. With three clients A, B, C and rotation 4,
// 4 % 3 = 1 gives B, C, A. The test for n > 1 also keeps an empty run from dividing by zero.
void rotate_run(std::vector<OrderEntry>& entries, OrderClass c, std::uint64_t rotation) {
    auto first = std::find_if(entries.begin(), entries.end(), [c](const OrderEntry& e) { return e.order_class == c; });
    auto last = std::find_if(first, entries.end(), [c](const OrderEntry& e) { return e.order_class != c; });
    const auto n = static_cast<std::uint64_t>(last - first);
    if (n > 1) std::rotate(first, first + static_cast<std::ptrdiff_t>(rotation % n), last);
}

}  // namespace

Instant client_deadline(const StreamSession& s) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // One million bytes scale to 10^12, and dividing by 500 gives 2 * 10^9 ns, or 2 s after
    // connecting. The product is capped at MAX before it can overflow, and MAX / 500 still fits
    // the signed count.
    const std::uint64_t scaled = s.bytes_sent > MAX / NS_PER_BYTE_NUMERATOR ? MAX : s.bytes_sent * NS_PER_BYTE_NUMERATOR;
    const auto behind = static_cast<std::int64_t>(scaled / NS_PER_BYTE_DENOMINATOR);
    // A start before the clock's epoch leaves more room than the count can hold.
    const std::int64_t room = s.connected_at < Instant{} ? std::numeric_limits<std::int64_t>::max()
                                                         : (Instant::max() - s.connected_at).count();
    if (behind > room) return Instant::max();
    return s.connected_at + std::chrono::nanoseconds(behind);
}

bool starving(const StreamSession& s, Instant now) {
    if (!s.settings_received || !s.initial_load) return false;
    if (s.want_cursor >= s.wanted_chunks.size() || !window_open(s)) return false;
    const Instant deadline = client_deadline(s);
    // The first comparison keeps the subtraction to deadlines already past, so one at
    // Instant::max() is never subtracted.
    return now > deadline && now - deadline > STARVING_AFTER;
}

OrderEntry order_entry(engine::Entity client, const StreamSession& s) {
    if (s.initial_load) return {OrderClass::Loading, client_deadline(s), client};
    if (s.view) {
        // Radius 2 gives 5 columns of 8 layers, so the client counts as moved until its cursor has
        // passed the first 40 wanted chunks, or all of them if there are fewer.
        const std::uint64_t near = std::min<std::uint64_t>(s.wanted_chunks.size(), inner(s.view->radius));
        if (s.want_cursor < near) return {OrderClass::Moved, Instant{}, client};
    }
    return {OrderClass::Rest, Instant{}, client};
}

void order_clients(std::vector<OrderEntry>& entries, std::uint64_t& rotation) {
    std::sort(entries.begin(), entries.end(), [](const OrderEntry& a, const OrderEntry& b) {
        // Moved and resting entries all carry the same deadline, so the entity bits decide and
        // give the rotation a fixed order to turn.
        return std::tuple(a.order_class, a.deadline, entity_bits(a.client)) <
               std::tuple(b.order_class, b.deadline, entity_bits(b.client));
    });
    rotate_run(entries, OrderClass::Moved, rotation);
    rotate_run(entries, OrderClass::Rest, rotation);
    ++rotation;
}

}  // namespace server::streaming
