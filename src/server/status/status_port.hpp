#pragma once
// The UDP port that answers server-list queries without a game connection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json/value.hpp"
#include "game/protocol/status.hpp"
#include "platform/udp_socket.hpp"
#include "server/players/rate_bucket.hpp"

namespace server::status {

using players::BucketTime;

inline constexpr std::size_t STATUS_QUERY_SIZE = 256;
inline constexpr std::size_t STATUS_HEADER_SIZE = 9;
inline constexpr std::size_t STATUS_READS_PER_TICK = 16;
inline constexpr BucketTime STATUS_REFRESH{1, 0};

// Source address without the port; IPv4 is held IPv4-mapped so both families share a table.
using StatusAddress = std::array<std::uint8_t, 16>;
StatusAddress status_address(const platform::Ipv4Endpoint& from);

class StatusLimiter {
public:
    static constexpr std::size_t MAX_ENTRIES = 1024;
    // 128 queries at once, then 128 a second.
    static constexpr players::RateLimit GLOBAL_LIMIT{{1, 0}, {0, 7'812'500}};
    // Six queries at once, then one every quarter second.
    static constexpr players::RateLimit ADDRESS_LIMIT{{1, 500'000'000}, {0, 250'000'000}};

    explicit StatusLimiter(BucketTime now) : global_(players::RateBucket::full(GLOBAL_LIMIT, now)) {}

    // A query refused by its address leaves the global bucket untouched.
    bool allows(const StatusAddress& address, BucketTime now);
    std::size_t entries() const { return table_.size(); }

private:
    struct Entry {
        StatusAddress address;
        players::RateBucket bucket;
    };
    struct AddressHash {
        std::size_t operator()(const StatusAddress& a) const;
    };
    players::RateBucket global_;
    std::vector<Entry> table_;
    std::unordered_map<StatusAddress, std::uint32_t, AddressHash> index_;
    std::size_t cursor_ = 0;
};

// False for a source no real client can send from: port 0, or an IP in 0.0.0.0/8, multicast or
// 240.0.0.0/4 (which holds the broadcast address). A reply there would go nowhere or fan out to a
// whole group, so such a query is dropped before it takes a limiter entry.
bool status_source_answerable(const platform::Ipv4Endpoint& from);

// The query's nonce when the datagram is exactly a valid query, else none.
std::optional<std::array<std::uint8_t, 4>> parse_status_query(std::span<const std::uint8_t> datagram);

struct StatusReply {
    std::array<std::uint8_t, STATUS_QUERY_SIZE> bytes{};
    std::size_t size = 0;
    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// Header with a zero nonce, then the record; none when the record is invalid or too big.
std::optional<StatusReply> encode_status_info(const game::status::ServerStatus& info);

struct StatusCounters {
    std::uint64_t replies = 0;
    std::uint64_t malformed = 0;  // datagrams that were no valid query, and receive errors
    std::uint64_t limited = 0;
};

// The counters as the "status" section of the metrics report writes them.
base::json::Value status_counters_json(const StatusCounters& counters);

// The game port + 1; none (with a warning) when the game port is the last one.
std::optional<std::uint16_t> default_status_port(std::uint16_t game_port);

class StatusPort {
public:
    // Binds the socket; on failure warns and yields none so the game runs without status.
    static std::optional<StatusPort> open(const platform::Ipv4Endpoint& address, game::status::ServerStatus info,
                                          BucketTime now);

    // Called once a tick, never waits. players is read only when the cached reply is due.
    void serve(BucketTime now, std::uint16_t players);

    const platform::Ipv4Endpoint& local() const { return local_; }
    const StatusCounters& counters() const { return counters_; }

private:
    StatusPort(platform::UdpSocket socket, platform::Ipv4Endpoint local, game::status::ServerStatus info, BucketTime now)
        : socket_(std::move(socket)), local_(local), info_(std::move(info)), limiter_(now) {}

    platform::UdpSocket socket_;
    platform::Ipv4Endpoint local_;
    game::status::ServerStatus info_;
    std::optional<StatusReply> reply_;
    std::optional<BucketTime> refreshed_;
    StatusLimiter limiter_;
    StatusCounters counters_;
};

}  // namespace server::status
