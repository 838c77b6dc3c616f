/*
 * Answers server-list queries from one cached, already encoded reply, so a query costs little more
 * than a check and a send. serve renews the reply when it is due, then takes each datagram through
 * the parser, the source check and the limiter, in that order, before it writes the query's nonce
 * into the reply and sends it. A reply is never longer than the query it answers, because a query
 * must be exactly STATUS_QUERY_SIZE bytes and a reply has to fit in that size.
 */
#include "server/status/status_port.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/hash.hpp"
#include "engine/log.hpp"
#include "game/protocol/wire.hpp"

namespace server::status {
namespace {

constexpr std::array<std::uint8_t, 4> QUERY_MAGIC{'T', 'Z', 'A', 'Q'};
constexpr std::array<std::uint8_t, 4> REPLY_MAGIC{'T', 'Z', 'A', 'S'};
constexpr std::uint8_t STATUS_VERSION = 1;

}  // namespace

// The port is left out, so a host that changes its port still draws on the same bucket.
StatusAddress status_address(const platform::Ipv4Endpoint& from) {
    StatusAddress a{};
    a[10] = 0xFF;
    a[11] = 0xFF;
    std::copy(from.ip.begin(), from.ip.end(), a.begin() + 12);
    return a;
}

bool status_source_answerable(const platform::Ipv4Endpoint& from) {
    return from.port != 0 && from.ip[0] != 0 && from.ip[0] < 224;
}

std::size_t StatusLimiter::AddressHash::operator()(const StatusAddress& a) const {
    return static_cast<std::size_t>(base::fnv1a64(std::span<const std::uint8_t>(a.data(), a.size())));
}

bool StatusLimiter::allows(const StatusAddress& address, BucketTime now) {
    // The token is taken from a copy, because the address bucket has yet to decide. The copy is
    // stored when both buckets agree, or at once when the global one refuses. Asking the global
    // bucket first also means that a query it refuses neither adds nor replaces a table entry.
    players::RateBucket global = global_;
    if (!global.try_take(now)) {
        global_ = global;  // keep the refill
        return false;
    }
    std::uint32_t slot = 0;
    if (auto it = index_.find(address); it != index_.end()) {
        slot = it->second;
    } else {
        const Entry fresh{address, players::RateBucket::full(ADDRESS_LIMIT, now)};
        // Once 1024 entries exist, cursor_ walks the slots in a ring and replaces the one filled
        // longest ago; use of an entry does not extend its stay. After slot 1023 it returns to
        // slot 0.
        if (table_.size() >= MAX_ENTRIES) {
            slot = static_cast<std::uint32_t>(cursor_);
            cursor_ = (cursor_ + 1) % MAX_ENTRIES;
            // The old key is read from the slot, so it must leave the index before the slot is
            // overwritten. Otherwise it would go on pointing at another address's bucket.
            index_.erase(table_[slot].address);
            table_[slot] = fresh;
        } else {
            slot = static_cast<std::uint32_t>(table_.size());
            table_.push_back(fresh);
        }
        index_.emplace(address, slot);
    }
    if (!table_[slot].bucket.try_take(now)) return false;
    global_ = global;
    return true;
}

std::optional<std::array<std::uint8_t, 4>> parse_status_query(std::span<const std::uint8_t> d) {
    // This check comes first because the reads below rely on the length.
    if (d.size() != STATUS_QUERY_SIZE) return std::nullopt;
    if (!std::equal(QUERY_MAGIC.begin(), QUERY_MAGIC.end(), d.begin())) return std::nullopt;
    if (d[4] != STATUS_VERSION) return std::nullopt;
    // Bytes 9 to 255 are padding and must be zero.
    if (std::any_of(d.begin() + STATUS_HEADER_SIZE, d.end(), [](std::uint8_t b) { return b != 0; })) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 4>{d[5], d[6], d[7], d[8]};
}

std::optional<StatusReply> encode_status_info(const game::status::ServerStatus& info) {
    if (!game::status::status_texts_valid(info)) return std::nullopt;
    game::protocol::Bytes body;
    game::protocol::Writer w(body);
    game::protocol::Codec<game::status::ServerStatus>::put(w, info);
    // The body may take 256 - 9 = 247 bytes; a longer one would run past the end of reply.bytes in
    // the copy below.
    if (body.size() > STATUS_QUERY_SIZE - STATUS_HEADER_SIZE) return std::nullopt;
    StatusReply reply;
    std::copy(REPLY_MAGIC.begin(), REPLY_MAGIC.end(), reply.bytes.begin());
    reply.bytes[4] = STATUS_VERSION;
    std::copy(body.begin(), body.end(), reply.bytes.begin() + STATUS_HEADER_SIZE);
    reply.size = STATUS_HEADER_SIZE + body.size();
    return reply;
}

base::json::Value status_counters_json(const StatusCounters& c) {
    base::json::Value out = base::json::Value::object();
    out.set("replies", c.replies);
    out.set("malformed", c.malformed);
    out.set("limited", c.limited);
    return out;
}

std::optional<std::uint16_t> default_status_port(std::uint16_t game_port) {
    // 65535 + 1 would wrap to port 0 in 16 bits.
    if (game_port == 65535) {
        engine::log::warn("status", "no status port above game port {}; running without status", game_port);
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(game_port + 1);
}

std::optional<StatusPort> StatusPort::open(const platform::Ipv4Endpoint& address, game::status::ServerStatus info,
                                           BucketTime now) {
    auto socket = platform::UdpSocket::bind(address);
    // A failed bind passes its error on, so both failures end in the one warning below.
    base::Result<platform::Ipv4Endpoint> local =
        socket ? socket->local_endpoint() : std::unexpected(socket.error());
    if (!local) {
        engine::log::warn("status", "status socket {}: {}; running without status", address.to_string(),
                          local.error().message);
        return std::nullopt;
    }
    engine::log::info("status", "status on {}", local->to_string());
    return StatusPort(std::move(*socket), *local, std::move(info), now);
}

void StatusPort::serve(BucketTime now, std::uint16_t players) {
    // refreshed_ moves on even when encoding fails, so an invalid record is tried again after a
    // second and not on every tick.
    if (!refreshed_ || now >= *refreshed_ + STATUS_REFRESH) {
        info_.players = players;
        reply_ = encode_status_info(info_);
        refreshed_ = now;
    }
    // One byte more than a query, so that a longer datagram shows.
    std::array<std::uint8_t, STATUS_QUERY_SIZE + 1> buf{};
    // Reads that fail or get refused count towards the 16 too, which bounds the work of a tick
    // under any load.
    for (std::size_t read = 0; read < STATUS_READS_PER_TICK; ++read) {
        auto got = socket_.recv_from(buf);
        if (!got) {
            ++counters_.malformed;
            continue;
        }
        if (got->outcome == platform::UdpReceive::Outcome::WouldBlock) break;
        if (got->outcome == platform::UdpReceive::Outcome::PeerReset) continue;
        const std::size_t size = std::min(got->size, buf.size());
        // A size above 257 fails this comparison, and one of exactly 257 fails the parser's length
        // check.
        const auto nonce = got->size == size ? parse_status_query({buf.data(), size}) : std::nullopt;
        if (!nonce || !status_source_answerable(got->from)) {
            ++counters_.malformed;
            continue;
        }
        // Last of the checks, so malformed datagrams use up no tokens.
        if (!limiter_.allows(status_address(got->from), now)) {
            ++counters_.limited;
            continue;
        }
        if (!reply_) continue;
        // The cached reply is shared by all queries, so bytes 5 to 8 are overwritten before each
        // send.
        std::copy(nonce->begin(), nonce->end(), reply_->bytes.begin() + 5);
        if (socket_.send_to(reply_->view(), got->from)) ++counters_.replies;
    }
}

}  // namespace server::status
