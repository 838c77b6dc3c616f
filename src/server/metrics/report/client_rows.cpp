/*
 * Builds report rows for client connections in two stages. client_figures gathers counters from
 * the connection's components into one ClientFigures, and client_metrics_row turns these, with the
 * traffic series, into JSON and a few plain counts. current_client_rows does so for open
 * connections and leaves the world unchanged, while snapshot_departed_client also removes the
 * connection's unauthorized count and adds its chunk bytes to the shared total. ClientFigures
 * holds a span of the stream session's samples, so the row has to be built while that component is
 * still in place.
 */
#include "server/metrics/report/client_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "game/protocol/messages.hpp"
#include "game/stats.hpp"
#include "server/admin/admin_session.hpp"
#include "server/chat/chat_session.hpp"
#include "server/debris_net/debris_views.hpp"
#include "server/edits/edit_session.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/metrics/figures/figures.hpp"
#include "server/metrics/report/record.hpp"
#include "server/movement/input_session.hpp"
#include "server/options/options.hpp"
#include "server/players/client_session.hpp"
#include "server/players/gate.hpp"
#include "server/players/name_session.hpp"
#include "server/players/server_stats.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/tops/tops_session.hpp"
#include "server/tpa/tpa_session.hpp"

namespace server::metrics::report {

namespace {

using base::json::Value;

std::vector<float> chunk_kbps(std::span<const std::uint32_t> bytes_per_s) {
    std::vector<float> out;
    out.reserve(bytes_per_s.size());
    // Bytes per second become kbit/s, so 125000 gives 1000. The product is formed in double
    // because b * 8 could overflow 32 bits.
    for (std::uint32_t b : bytes_per_s) out.push_back(static_cast<float>(static_cast<double>(b) * 8.0 / 1000.0));
    return out;
}

// With with_p99 false the key is left out altogether, not written as null; up_kbps is written this
// way.
Value mean_p99(std::span<const float> series, bool with_p99 = true) {
    const auto s = summary_of(series);
    Value out = Value::object();
    out.set("mean", widened(s.mean));
    if (with_p99) out.set("p99", widened(s.p99));
    return out;
}

double seconds_between(engine::Instant from, engine::Instant to) {
    // Instants in reverse order give 0 instead of a negative stay.
    if (to < from) return 0.0;
    const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

// The edit figure sums the reject reasons except debris and tool_cap: with stale 2, debris 5 and
// tool_cap 3 it is 2. Both excluded reasons still appear in edit_rejects, and tool_cap also under
// overload. The five input counters are merged into one sum. The unauthorized count is not part of
// ClientFigures, so client_metrics_row adds it to this object afterwards.
Value violations_json(const ClientFigures& c) {
    std::uint32_t edit = 0;
    for (std::size_t i = 0; i < REJECT_REASONS; ++i)
        if (i != REASON_DEBRIS && i != REASON_TOOL_CAP) edit += c.rejects[i];  // wraps in 32 bits
    std::uint32_t input = 0;
    for (std::uint32_t v : c.violations.input) input += v;
    Value out = Value::object();
    out.set("ack", c.violations.ack);
    out.set("admin", c.violations.admin);
    out.set("chat", c.violations.chat);
    out.set("edit", edit);
    out.set("input", input);
    out.set("name", c.violations.name);
    out.set("settings", c.violations.settings);
    out.set("tops", c.violations.tops);
    out.set("tpa", c.violations.tpa);
    return out;
}

Value overload_json(const ClientFigures& c) {
    Value out = Value::object();
    out.set("chat", c.overload.chat);
    out.set("edit", c.overload.edit);
    out.set("input", c.overload.input);
    // This figure comes from the edit reject counts, not from the overload counters, so the
    // REASON_TOOL_CAP index must keep matching its place in REJECT_KEYS.
    out.set("tool_cap", c.rejects[REASON_TOOL_CAP]);
    out.set("tops", c.overload.tops);
    out.set("tpa", c.overload.tpa);
    return out;
}

}  // namespace

Value edit_rejects_json(const RejectCounts& counts) {
    std::array<std::pair<std::string_view, std::uint32_t>, REJECT_REASONS> pairs;
    // Counts are paired with their keys by index before sorting, so REJECT_KEYS must stay in the
    // order of the reject counters. The keys are distinct, so the counts never affect the order,
    // which runs from air to tool_target.
    for (std::size_t i = 0; i < REJECT_REASONS; ++i) pairs[i] = {REJECT_KEYS[i], counts[i]};
    std::sort(pairs.begin(), pairs.end());
    Value out = Value::object();
    for (const auto& [key, count] : pairs) out.set(std::string(key), count);
    return out;
}

QueueDepth input_queue_depth(const std::array<std::uint32_t, INPUT_QUEUE_BUCKETS>& buckets) {
    QueueDepth out;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        total += buckets[i];
        // Buckets are visited in rising order, so the last non-empty one leaves its index as the
        // maximum.
        if (buckets[i] != 0) out.max = static_cast<std::uint32_t>(i);
    }
    // A histogram without samples reports 0 for both figures.
    if (total == 0) return out;
    // The p99 is the first bucket at which the running count reaches 99 percent of the total,
    // rounded up. With 140 samples in bucket 0, 9 in bucket 2 and 1 in bucket 7, the total is 150
    // and the target 149, which is reached at bucket 2; the maximum is 7.
    const std::uint64_t target =
        std::max<std::uint64_t>(1, base::saturating_cast<std::uint64_t>(std::ceil(0.99 * static_cast<double>(total))));
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        running += buckets[i];
        if (running >= target) {
            out.p99 = static_cast<std::uint32_t>(i);
            break;
        }
    }
    return out;
}

CreatureNet creature_net(std::span<const std::uint32_t> s) {
    CreatureNet out;
    if (s.empty()) return out;
    double sum = 0.0;
    for (std::uint32_t v : s) sum += static_cast<double>(v);
    out.bytes_per_s_mean = sum / static_cast<double>(s.size());
    // With fewer than six samples there is no full window, so the p99 stays 0 while the mean is
    // still given. The check also keeps the unsigned s.size() - 5 below from wrapping.
    if (s.size() >= 6) {
        std::vector<float> windows;
        windows.reserve(s.size() - 5);
        // Windows overlap and advance by one second, so seven samples give two windows. One
        // holding 6000 bytes averages 1000 bytes per second and is stored as 8 kbit/s.
        for (std::size_t i = 0; i + 6 <= s.size(); ++i) {
            double w = 0.0;
            for (std::size_t j = i; j < i + 6; ++j) w += static_cast<double>(s[j]);
            windows.push_back(static_cast<float>(w / 6.0 * 8.0 / 1000.0));
        }
        out.kbps_6s_p99 = game::stats::summarize_samples(windows).p99;
    }
    return out;
}

ClientReportRow client_metrics_row(const ClientFigures& c, const traffic::ClientTrafficRows& bandwidth,
                                   std::uint32_t unauthorized, engine::Instant now) {
    Value row = Value::object();
    row.set("cannon_shots", c.cannon_shots);
    Value chat = Value::object();
    chat.set("broadcast", c.chat_broadcast);
    chat.set("sent", c.chat_sent);
    row.set("chat", std::move(chat));

    // The chunk series arrives as bytes per second in the figures, whereas the down, up and
    // non-chunk series below are taken from the traffic rows already in kbit/s.
    const std::vector<float> chunks = chunk_kbps(c.chunk_bytes_per_s);
    const auto chunk_summary = summary_of(chunks);
    Value chunk = Value::object();
    chunk.set("max", widened(chunk_summary.max));
    chunk.set("mean", widened(chunk_summary.mean));
    chunk.set("p99", widened(chunk_summary.p99));
    row.set("chunk_kbps", std::move(chunk));

    // The caller's now must be on the same clock as connected_at, or the stay is wrong; an earlier
    // now gives 0.
    row.set("connected_s", seconds_between(c.connected_at, now));

    const CreatureNet net = creature_net(bandwidth.view_growth);
    Value creature = Value::object();
    creature.set("bytes_per_s_mean", net.bytes_per_s_mean);
    creature.set("kbps_6s_p99", widened(net.kbps_6s_p99));
    row.set("creature_net", std::move(creature));

    Value debris = Value::object();
    debris.set("moving_hidden", c.debris.moving_hidden);
    debris.set("reveal_bytes", c.debris.reveal_bytes);
    debris.set("revealed", c.debris.revealed);
    debris.set("visible_peak", c.debris.visible_peak);
    row.set("debris", std::move(debris));

    row.set("down_kbps", mean_p99(bandwidth.sent_kbps));
    row.set("edit_rejects", edit_rejects_json(c.rejects));
    row.set("edits_accepted", c.edits_accepted);

    Value fluid = Value::object();
    fluid.set("bytes", c.fluid.bytes);
    fluid.set("current_bytes", c.fluid.current_bytes);
    fluid.set("full_sends", c.fluid.full_sends);
    row.set("fluid", std::move(fluid));

    const QueueDepth depth = input_queue_depth(c.input_queue);
    Value queue = Value::object();
    queue.set("max", depth.max);
    queue.set("p99", depth.p99);
    row.set("input_queue", std::move(queue));

    row.set("non_chunk_kbps", mean_p99(bandwidth.other_kbps));
    row.set("overload", overload_json(c));
    row.set("player_id", c.player_id);
    row.set("up_kbps", mean_p99(bandwidth.recv_kbps, false));
    Value violations = violations_json(c);
    violations.set("unauthorized", unauthorized);
    row.set("violations", std::move(violations));

    // Some counts travel beside the JSON as plain numbers. chunks_sent is found only there, as the
    // JSON object has no entry for it.
    ClientReportRow out;
    out.json = std::move(row);
    out.rejects = c.rejects;
    out.player_id = c.player_id;
    out.edits_accepted = c.edits_accepted;
    out.chunks_sent = c.chunks_sent;
    return out;
}

// A feature's part of the session; its start values when the feature is not in this app.
template <typename T>
const T& part_of(const engine::World& world, engine::Entity connection) {
    // One default object per component type lives until the program ends, so the returned
    // reference stays valid. It is shared by all connections that lack the part.
    static const T none{};
    const T* part = world.get<T>(connection);
    return part != nullptr ? *part : none;
}

ClientFigures client_figures(const engine::World& world, engine::Entity connection) {
    // The session is dereferenced without a check. current_client_rows takes its entities from the
    // session storage, and snapshot_departed_client tests for the session first.
    const auto& session = *world.get<players::ClientSession>(connection);
    const auto& stream = part_of<streaming::StreamSession>(world, connection);
    const auto& edits = part_of<edits::EditSession>(world, connection);
    const auto& chat = part_of<chat::ChatSession>(world, connection);
    const auto& settings = part_of<settings::SettingsSession>(world, connection);
    const auto& admin = part_of<admin::AdminSession>(world, connection);
    const auto& name = part_of<players::NameSession>(world, connection);
    const auto& tpa = part_of<tpa::TpaSession>(world, connection);
    const auto& tops = part_of<tops::TopsSession>(world, connection);
    ClientFigures c;
    // The player entity can be gone while the connection still has its session, so it is checked
    // before its id is looked up; otherwise player_id stays 0.
    if (world.is_alive(session.player)) {
        if (const auto* id = world.get<game::protocol::PlayerId>(session.player)) c.player_id = id->value;
    }
    c.connected_at = stream.connected_at;
    // The figures refer to the session's own samples here, while the plain counters are copied.
    c.chunk_bytes_per_s = stream.second_totals;
    c.chunk_bytes_total = stream.bytes_sent;
    c.chunks_sent = stream.frames_sent;
    // Reject counts are copied by position, so a reason added on one side alone stops the build
    // here.
    static_assert(std::tuple_size_v<RejectCounts> == std::tuple_size_v<decltype(edits.reject_counts)>);
    c.rejects = edits.reject_counts;
    c.edits_accepted = edits.edits_accepted;
    c.cannon_shots = edits.cannon_shots;
    c.overload.edit = edits.edits_dropped;
    c.chat_sent = chat.chat_accepted;
    c.chat_broadcast = chat.chat_delivered;
    // Acknowledgement faults and ignored settings messages are both kept by the settings session,
    // but are reported as separate violations.
    c.violations.ack = settings.ack_faults;
    c.violations.settings = settings.ignored_messages;
    c.violations.chat = chat.chat_rejected;
    c.violations.admin = admin.admin_refused;
    c.violations.name = name.names_refused;
    c.violations.tpa = tpa.tpa_unknown;
    c.violations.tops = tops.tops_too_large;
    c.overload.chat = chat.chat_dropped;
    c.overload.tpa = tpa.tpa_throttled;
    c.overload.tops = tops.tops_over_rate;
    const auto& debris_view = part_of<debris_net::DebrisView>(world, connection);
    c.debris.revealed = debris_view.revealed;
    c.debris.moving_hidden = debris_view.moving_hidden;
    c.debris.visible_peak = debris_view.visible_peak;
    c.debris.reveal_bytes = debris_view.reveal_bytes;
    const auto& input = part_of<movement::InputSession>(world, connection);
    static_assert(std::tuple_size_v<decltype(c.input_queue)> == std::tuple_size_v<decltype(input.queue_depth_histogram)>);
    c.input_queue = input.queue_depth_histogram;
    // violations_json only sums these five, so their order does not affect the report.
    c.violations.input = {input.counters.spectator_dropped, input.counters.oversized_batches,
                          input.counters.non_finite_batches, input.counters.cleaned, input.counters.fly_mult_clamped};
    c.overload.input = input.counters.queue_overflows;
    const auto& fluid = part_of<fluids::FluidSession>(world, connection);
    c.fluid.bytes = fluid.fluid_bytes_sent;
    c.fluid.current_bytes = fluid.current_bytes_sent;
    // The 64-bit frame count is capped before narrowing: 4294967296 becomes 4294967295, where a
    // bare cast would give 0.
    c.fluid.full_sends = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(fluid.full_fluid_frames, std::numeric_limits<std::uint32_t>::max()));
    return c;
}

namespace {

// A connection without traffic rows gets one shared default set, so a row can be built for it as
// well.
const traffic::ClientTrafficRows& bandwidth_of(const engine::World& world, engine::Entity connection) {
    static const traffic::ClientTrafficRows none;
    const auto* rows = world.get<traffic::ClientTrafficRows>(connection);
    return rows ? *rows : none;
}

std::uint32_t unauthorized_count(const engine::World& world, engine::Entity connection) {
    const auto* stats = world.get_resource<players::ServerStats>();
    if (!stats) return 0;
    // The table is keyed by the bits of the client id, not by the entity itself; a connection with
    // no entry has a count of 0.
    const auto it = stats->unauthorized_by_client.find(players::client_id_bits(connection));
    return it == stats->unauthorized_by_client.end() ? 0 : it->second;
}

// The connection's count, taken out of the table: a departed connection's id is never counted again.
std::uint32_t take_unauthorized_count(engine::World& world, engine::Entity connection) {
    // The count has to be read before the erase, since afterwards the lookup would find nothing
    // and give 0.
    const std::uint32_t count = unauthorized_count(world, connection);
    if (auto* stats = world.get_resource_mut<players::ServerStats>())
        stats->unauthorized_by_client.erase(players::client_id_bits(connection));
    return count;
}

}  // namespace

std::vector<ClientReportRow> current_client_rows(const engine::World& world, engine::Instant now) {
    std::vector<ClientReportRow> rows;
    const auto* sessions = world.storage<players::ClientSession>();
    // Without any session storage the result is an empty list.
    if (!sessions) return rows;
    for (const engine::Entity connection : sessions->entities()) {
        rows.push_back(client_metrics_row(client_figures(world, connection), bandwidth_of(world, connection),
                                          unauthorized_count(world, connection), now));
    }
    return rows;
}

void snapshot_departed_client(engine::World& world, engine::Entity connection) {
    // Taken before the early returns, so the table entry goes away even when the connection has no
    // session or no report is wanted.
    const std::uint32_t unauthorized = take_unauthorized_count(world, connection);
    if (!world.get<players::ClientSession>(connection)) return;
    const ClientFigures figures = client_figures(world, connection);
    // The bytes are carried over whether or not a report is wanted, so this stands before the
    // metrics_out check. A second call for the same session would add them again.
    if (auto* traffic = world.get_resource_mut<traffic::ClientTraffic>()) traffic->base_bytes += figures.chunk_bytes_total;
    const auto* config = world.get_resource<options::ServerConfig>();
    auto* record = world.get_resource_mut<MetricsRecord>();
    if (!config || !config->metrics_out || !record) return;
    // On the real-time clock, as the session's start and the open rows' ends are: a server that
    // fell behind runs it behind the wall, and a stay on the wall clock would count the lag too.
    const auto& real = world.resource<engine::RealTime>();
    const engine::Instant now = real.startup() + real.elapsed;
    // The row is turned into JSON now, so the record does not depend on the connection's
    // components afterwards.
    record->departed.push_back(client_metrics_row(figures, bandwidth_of(world, connection), unauthorized, now));
}

}  // namespace server::metrics::report
