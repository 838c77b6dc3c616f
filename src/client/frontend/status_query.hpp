#pragma once
// Asking each listed server for its status over UDP on its status port (the
// game port + 1): three probes 300 ms apart, replies matched by request id
// and sender, the best round trip as the ping, 2 s a row.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "client/frontend/lookups.hpp"
#include "client/frontend/server_list.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/status.hpp"
#include "platform/udp_socket.hpp"

namespace client::frontend {

// The build's own protocol revision, so the two never drift apart.
inline constexpr std::uint32_t STATUS_PROTOCOL = game::protocol::PROTOCOL_REVISION;
inline constexpr std::size_t STATUS_DATAGRAM = 256;
inline constexpr std::size_t STATUS_SENDS_PER_POLL = 16;
inline constexpr std::size_t STATUS_READS_PER_SOCKET = 64;
inline constexpr std::chrono::milliseconds STATUS_PROBE_GAP{300};
inline constexpr std::chrono::seconds STATUS_WINDOW{2};

struct Asking {
    friend bool operator==(const Asking&, const Asking&) = default;
};
struct Reply {
    game::status::ServerStatus reply;
    std::uint32_t ping_ms = 0;
    friend bool operator==(const Reply&, const Reply&) = default;
};
struct NoReply {
    friend bool operator==(const NoReply&, const NoReply&) = default;
};
using RowStatus = std::variant<Asking, Reply, NoReply>;

enum class QueryPhase : std::uint8_t { Resolving = 0, Querying = 1, Done = 2 };

struct StatusRow {
    RowStatus status;
    QueryPhase phase = QueryPhase::Resolving;
    std::optional<HostLookup> lookup;
    std::optional<platform::IpEndpoint> target;
    std::optional<engine::Instant> started;
    std::array<std::optional<engine::Instant>, 3> sent;
    std::optional<engine::Duration> best_rtt;
    std::array<bool, 3> answered{};
};

// Socket kinds: 0 IPv4, 1 IPv4 loopback, 2 IPv6, 3 IPv6 loopback.
inline constexpr std::size_t SOCKET_KINDS = 4;

// Resource.
struct StatusQuery {
    std::vector<StatusRow> rows;
    std::array<std::optional<platform::UdpSocket>, SOCKET_KINDS> sockets;
    std::uint64_t revision = 1;
    std::uint32_t base_id = 0;
    // Polled from the frame after the query was made: the frame that first shows the list can
    // take seconds, and probes on both sides of it would lose their window.
    bool waited_a_frame = false;
};

// A fresh query of the saved servers with a random base id.
StatusQuery from_servers(std::span<const ServerEntry> servers);
StatusQuery from_servers(std::span<const ServerEntry> servers, std::uint32_t base_id);
// Rows that already hold their statuses, all done; no sockets, base id 0.
StatusQuery from_statuses(std::span<const RowStatus> statuses);

// One poll: due probes (16 sends at most), the replies, the time limits.
void query_server_status(StatusQuery& query, HostResolver* resolver, engine::Instant now);
// Every frame while a row is not done, from the frame after the query was made.
void poll_status_queries(engine::World& world);

// Stores the status; the revision moves only when it differs.
void set_status(StatusQuery& query, std::size_t row, RowStatus status);

// The 256-byte query for a request id.
std::array<std::uint8_t, STATUS_DATAGRAM> status_query_datagram(std::uint32_t request_id);

struct StatusAnswer {
    std::uint32_t request_id = 0;
    game::status::ServerStatus reply;
};
// A valid reply datagram's id and record; none for anything else.
std::optional<StatusAnswer> read_status_reply(std::span<const std::uint8_t> datagram);

}  // namespace client::frontend
