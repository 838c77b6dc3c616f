/*
 * Finds out which listed servers answer and how fast, by UDP, without blocking the frame. Each row
 * moves from resolving its host name to sending probes to done, and poll_status_queries drives all
 * open rows once a frame through query_server_status, which steps the rows first and reads the
 * sockets afterwards. Sockets are shared between rows and opened on first use, so a reply finds
 * its row only through the request id, which encodes the row's index and the probe number. Rows
 * must therefore keep their positions while a query runs.
 */
#include "client/frontend/status_query.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "engine/log.hpp"
#include "game/protocol/wire.hpp"
#include "platform/random.hpp"

namespace client::frontend {
namespace {

constexpr std::array<std::uint8_t, 4> QUERY_MAGIC{'T', 'Z', 'A', 'Q'};
constexpr std::array<std::uint8_t, 4> REPLY_MAGIC{'T', 'Z', 'A', 'S'};
constexpr std::uint8_t STATUS_FORMAT = 1;
constexpr std::size_t HEADER = 9;

// Falls back to 0 when no random number can be had, so the query still runs, with ids counting
// from 0.
std::uint32_t random_base_id() {
    auto r = platform::random_u64();
    return r ? static_cast<std::uint32_t>(*r) : 0u;
}

// The result indexes q.sockets and also picks the address in bind_address, so both must keep the
// same numbering. Any IPv4 address starting with 127 counts as loopback, not just 127.0.0.1.
std::size_t socket_kind(const platform::IpEndpoint& target) {
    if (target.family == platform::IpEndpoint::Family::V4) return target.ip[0] == 127 ? 1 : 0;
    constexpr std::array<std::uint8_t, 16> LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return target.ip == LOOPBACK ? 3 : 2;
}

// Port 0 lets the system pick a free local port. The default case serves kind 3.
platform::IpEndpoint bind_address(std::size_t kind) {
    switch (kind) {
        case 0: return platform::IpEndpoint::v4({0, 0, 0, 0}, 0);
        case 1: return platform::IpEndpoint::v4({127, 0, 0, 1}, 0);
        case 2: return platform::IpEndpoint::v6({}, 0);
        default: return platform::IpEndpoint::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0);
    }
}

// A row with at least one answer already holds its Reply, so running out of time only ends it; a
// row without a round trip turns to NoReply.
void finish(StatusQuery& q, std::size_t r) {
    StatusRow& row = q.rows[r];
    row.phase = QueryPhase::Done;
    if (!row.best_rtt) set_status(q, r, NoReply{});
}

// Resolving: ask the lookup; on success the row goes on to querying.
void step_resolving(StatusQuery& q, std::size_t r, HostResolver* resolver, engine::Instant now) {
    StatusRow& row = q.rows[r];
    // The outer optional tells whether the lookup has ended, the inner one whether it found an
    // address. A row without a lookup counts as ended with nothing found.
    const auto found = row.lookup ? row.lookup->poll(resolver) : std::optional<std::optional<platform::IpEndpoint>>{
                                                                     std::optional<platform::IpEndpoint>{}};
    if (!found) {
        if (now >= *row.started + STATUS_WINDOW) {
            row.phase = QueryPhase::Done;
            row.lookup.reset();
            set_status(q, r, NoReply{});
        }
        return;
    }
    row.lookup.reset();
    if (!*found) {
        row.phase = QueryPhase::Done;
        set_status(q, r, NoReply{});
        return;
    }
    platform::IpEndpoint target = **found;
    // from_servers ends rows with port 65535 at once, because adding 1 would wrap to 0 here.
    target.port = static_cast<std::uint16_t>(target.port + 1);
    row.target = target;
    row.phase = QueryPhase::Querying;
}

void step_querying(StatusQuery& q, std::size_t r, engine::Instant now, std::size_t& budget) {
    StatusRow& row = q.rows[r];
    // Until the first probe is out the base is the current time, so neither a slow lookup nor a
    // wait for budget eats into the window. Probes then fall due 0, 300 and 600 ms after the first
    // one.
    const engine::Instant base = row.sent[0].value_or(now);
    if (now >= base + STATUS_WINDOW) {
        finish(q, r);
        return;
    }
    for (std::size_t p = 0; p < 3; ++p) {
        // A probe held back by an empty budget stays unmarked and is tried again at the next poll.
        if (now < base + p * STATUS_PROBE_GAP || row.sent[p] || budget == 0) continue;
        // Marked before binding and sending, so a probe that fails is not repeated; the time is
        // also the start point for the round trip in take_reply.
        row.sent[p] = now;
        --budget;
        const std::size_t kind = socket_kind(*row.target);
        auto& socket = q.sockets[kind];
        if (!socket) {
            auto bound = platform::UdpSocket::bind_ip(bind_address(kind));
            if (!bound) {
                engine::log::warn("server list", "cannot bind a status socket ({})", bound.error().message);
                continue;
            }
            socket = std::move(*bound);
        }
        // Row 2, probe 1 gets base_id + 7; take_reply undoes this with 7 / 3 = 2 and 7 % 3 = 1.
        const auto datagram = status_query_datagram(q.base_id + static_cast<std::uint32_t>(3 * r + p));
        // A failed send counts as a datagram lost on the way.
        if (auto sent = socket->send_to_ip(datagram, *row.target); !sent) continue;
    }
}

void take_reply(StatusQuery& q, std::span<const std::uint8_t> datagram, const platform::IpEndpoint& from,
                engine::Instant now) {
    const auto answer = read_status_reply(datagram);
    if (!answer) return;
    // Unsigned subtraction wraps, so it undoes the addition even when the ids passed the 32-bit
    // limit, and an id below the base becomes a huge offset that normally fails the row check.
    const std::uint32_t offset = answer->request_id - q.base_id;
    const std::size_t r = offset / 3;
    const std::size_t p = offset % 3;
    if (r >= q.rows.size()) return;
    StatusRow& row = q.rows[r];
    // Drops replies to finished rows, to probes not sent, from another address or port than the
    // one asked, and second copies of an answer.
    if (row.phase != QueryPhase::Querying || !row.target || !row.sent[p] || from != *row.target || row.answered[p]) return;
    row.answered[p] = true;
    // Measured to the time of this poll, not of arrival, so the ping includes the wait for the
    // frame.
    const engine::Duration rtt = std::max(engine::Duration::zero(), now - *row.sent[p]);
    row.best_rtt = row.best_rtt ? std::min(*row.best_rtt, rtt) : rtt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*row.best_rtt).count();
    const std::uint32_t ping = ms > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                              : static_cast<std::uint32_t>(ms);
    // With fewer than three answers the row stays open for a better time until its window ends.
    if (row.answered[0] && row.answered[1] && row.answered[2]) row.phase = QueryPhase::Done;
    set_status(q, r, Reply{answer->reply, ping});
}

void read_replies(StatusQuery& q, engine::Instant now) {
    // The spare byte lets a datagram over the limit show a size above STATUS_DATAGRAM, so it is
    // dropped below instead of passing as a full one.
    std::array<std::uint8_t, STATUS_DATAGRAM + 1> buffer{};
    for (auto& socket : q.sockets) {
        if (!socket) continue;
        for (std::size_t n = 0; n < STATUS_READS_PER_SOCKET; ++n) {
            auto got = socket->recv_from_ip(buffer);
            if (!got) continue;  // a read error of another kind is skipped
            const auto& [receive, from] = *got;
            if (receive.outcome == platform::UdpReceive::Outcome::WouldBlock) break;
            if (receive.outcome != platform::UdpReceive::Outcome::Datagram || receive.size > STATUS_DATAGRAM) continue;
            take_reply(q, std::span<const std::uint8_t>(buffer.data(), receive.size), from, now);
        }
    }
}

}  // namespace

StatusQuery from_servers(std::span<const ServerEntry> servers) { return from_servers(servers, random_base_id()); }

StatusQuery from_servers(std::span<const ServerEntry> servers, std::uint32_t base_id) {
    StatusQuery q;
    q.base_id = base_id;
    q.rows.reserve(servers.size());
    for (const ServerEntry& entry : servers) {
        StatusRow row;
        const auto address = parse_server_address(entry.addr);
        // An unusable address still gets a row, already done, so that row indexes match the server
        // list.
        if (!address || address->port == 65535) {
            row.phase = QueryPhase::Done;
            row.status = NoReply{};
        } else {
            row.lookup.emplace(address->host, address->port);
        }
        q.rows.push_back(std::move(row));
    }
    return q;
}

StatusQuery from_statuses(std::span<const RowStatus> statuses) {
    StatusQuery q;
    for (const RowStatus& s : statuses) {
        StatusRow row;
        row.status = s;
        row.phase = QueryPhase::Done;
        q.rows.push_back(std::move(row));
    }
    return q;
}

void set_status(StatusQuery& q, std::size_t row, RowStatus status) {
    if (row >= q.rows.size() || q.rows[row].status == status) return;
    q.rows[row].status = std::move(status);
    ++q.revision;
}

void query_server_status(StatusQuery& q, HostResolver* resolver, engine::Instant now) {
    std::size_t budget = STATUS_SENDS_PER_POLL;
    for (std::size_t r = 0; r < q.rows.size(); ++r) {
        StatusRow& row = q.rows[r];
        if (!row.started) row.started = now;
        if (row.phase == QueryPhase::Resolving) step_resolving(q, r, resolver, now);
        // The phase is read again because step_resolving may just have found the address; the
        // first probe then leaves in the same poll.
        if (q.rows[r].phase == QueryPhase::Querying) step_querying(q, r, now, budget);
    }
    read_replies(q, now);
}

void poll_status_queries(engine::World& w) {
    auto* q = w.get_resource_mut<StatusQuery>();
    if (!q) return;
    const bool open = std::ranges::any_of(q->rows, [](const StatusRow& r) { return r.phase != QueryPhase::Done; });
    if (!open) return;
    if (!q->waited_a_frame) {
        q->waited_a_frame = true;
        return;
    }
    query_server_status(*q, w.get_resource_mut<HostResolver>(), std::chrono::steady_clock::now());
}

std::array<std::uint8_t, STATUS_DATAGRAM> status_query_datagram(std::uint32_t id) {
    std::array<std::uint8_t, STATUS_DATAGRAM> d{};
    std::ranges::copy(QUERY_MAGIC, d.begin());
    d[4] = STATUS_FORMAT;
    // The id goes out lowest byte first: 0x01020304 becomes 04 03 02 01 in bytes 5 to 8. The rest
    // of the datagram stays zero.
    for (std::size_t i = 0; i < 4; ++i) d[5 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    return d;
}

std::optional<StatusAnswer> read_status_reply(std::span<const std::uint8_t> d) {
    // The size check must come first, since the magic, format and id are read straight from the
    // first nine bytes.
    if (d.size() < HEADER || d.size() > STATUS_DATAGRAM) return std::nullopt;
    if (!std::equal(REPLY_MAGIC.begin(), REPLY_MAGIC.end(), d.begin()) || d[4] != STATUS_FORMAT) return std::nullopt;
    game::protocol::Cursor in(d.subspan(HEADER));
    auto record = game::protocol::read<game::status::ServerStatus>(in);
    // Bytes left over after the record make the whole reply invalid.
    if (!record || in.remaining() != 0) return std::nullopt;
    for (const std::string* text : {&record->version, &record->name, &record->motd, &record->worldgen})
        if (!base::utf8_valid(*text)) return std::nullopt;
    if (!game::status::status_texts_valid(*record)) return std::nullopt;
    StatusAnswer a;
    a.request_id = std::uint32_t{d[5]} | std::uint32_t{d[6]} << 8 | std::uint32_t{d[7]} << 16 | std::uint32_t{d[8]} << 24;
    a.reply = std::move(*record);
    return a;
}

}  // namespace client::frontend
