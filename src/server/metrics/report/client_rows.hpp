#pragma once
// The report's rows of client connections: one per connection still open when the report is
// built, and one frozen when each earlier connection ended.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "server/traffic/traffic.hpp"

namespace server::metrics::report {

inline constexpr std::size_t REJECT_REASONS = 14;
inline constexpr std::size_t REASON_DEBRIS = 10;
inline constexpr std::size_t REASON_TOOL_CAP = 13;
inline constexpr std::array<std::string_view, REJECT_REASONS> REJECT_KEYS = {
    "stale", "rate",     "range",     "id",         "not_loaded", "reach",       "occupied",
    "no_support", "air", "spectator", "debris", "pour_solid", "tool_target", "tool_cap",
};
inline constexpr std::size_t INPUT_QUEUE_BUCKETS = 17;

using RejectCounts = std::array<std::uint32_t, REJECT_REASONS>;

// What a row reads of one session; the counters of a feature the app lacks stay 0.
struct ClientFigures {
    std::uint32_t player_id = 0;  // 0 when the player entity is gone or has no id
    engine::Instant connected_at{};
    std::span<const std::uint32_t> chunk_bytes_per_s;  // one sample per whole second connected
    std::uint64_t chunk_bytes_total = 0;
    std::uint32_t chunks_sent = 0;
    RejectCounts rejects{};
    std::uint32_t edits_accepted = 0;
    std::uint32_t cannon_shots = 0;
    std::uint32_t chat_sent = 0;
    std::uint32_t chat_broadcast = 0;
    struct Violations {
        std::uint32_t ack = 0, settings = 0, chat = 0, admin = 0, name = 0, tpa = 0, tops = 0;
        std::array<std::uint32_t, 5> input{};
    } violations;
    struct Overload {
        std::uint32_t input = 0, edit = 0, chat = 0, tpa = 0, tops = 0;
    } overload;
    std::array<std::uint32_t, INPUT_QUEUE_BUCKETS> input_queue{};
    struct Debris {
        std::uint32_t revealed = 0, moving_hidden = 0;
        std::uint64_t visible_peak = 0, reveal_bytes = 0;
    } debris;
    struct Fluid {
        std::uint64_t bytes = 0, current_bytes = 0;
        std::uint32_t full_sends = 0;
    } fluid;
};

struct ClientReportRow {
    base::json::Value json;
    RejectCounts rejects{};
    std::uint32_t player_id = 0;
    std::uint32_t edits_accepted = 0;
    std::uint32_t chunks_sent = 0;
};

// The fourteen reasons as an object, keys in byte order.
base::json::Value edit_rejects_json(const RejectCounts& counts);

struct QueueDepth {
    std::uint32_t p99 = 0;
    std::uint32_t max = 0;
};
// Bucket indices of the input-queue histogram: the 99th-percentile bucket and the last used one.
QueueDepth input_queue_depth(const std::array<std::uint32_t, INPUT_QUEUE_BUCKETS>& buckets);

struct CreatureNet {
    float kbps_6s_p99 = 0.0f;
    double bytes_per_s_mean = 0.0;
};
// The p99 of the 6-second moving average in kbit/s and the mean bytes per second.
CreatureNet creature_net(std::span<const std::uint32_t> bytes_per_s);

// `bandwidth` holds the per-second series the traffic sampler keeps while a report is wanted.
ClientReportRow client_metrics_row(const ClientFigures& session, const traffic::ClientTrafficRows& bandwidth,
                                   std::uint32_t unauthorized, engine::Instant now);

// The figures of the connection entity's session, which must exist.
ClientFigures client_figures(const engine::World& world, engine::Entity connection);

// The rows of the connections open now, in query order.
std::vector<ClientReportRow> current_client_rows(const engine::World& world, engine::Instant now);

// Keeps the row of a connection whose session ends (while --metrics-out is given) and carries its
// chunk bytes into the server-wide total.
void snapshot_departed_client(engine::World& world, engine::Entity connection);

}  // namespace server::metrics::report
