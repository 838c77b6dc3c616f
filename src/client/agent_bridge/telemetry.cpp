/*
 * Keeps a window of recent frame times and reports it together with memory, network and meshing
 * figures. record_frame_telemetry feeds the world's clock, frame count and endpoint generation to
 * record_frame, which filters repeats and fills a ring in the Telemetry resource. telemetry_report
 * later reads that ring and gathers the other figures at the time of the call. A new generation
 * empties the window, so frames from two connections are not mixed.
 */
#include "client/agent_bridge/telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <unistd.h>

#include "client/agent_bridge/bridge.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/stats.hpp"
#include "game/replication/client.hpp"
#include "game/stats.hpp"
#include "platform/process_list.hpp"
#include "platform/resources.hpp"

namespace client::agent_bridge::telemetry {

namespace {

using base::json::Value;
using game::devbridge::refuse;

constexpr game::devbridge::MethodRecord TELEMETRY_METHODS[] = {
    {"client.metrics", telemetry_report,
     "Bounded main-world frame deltas, process marks, cumulative network counters and mesh queues", "{}", false},
};

// Stays at the largest value instead of wrapping to 0, so a long run can't look like a fresh one.
std::uint64_t saturating_inc(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }

// JSON has no form for infinity or NaN, so such a value is left out in favour of a default Value.
Value number(double v) { return std::isfinite(v) ? Value(v) : Value(); }

Value frames_json(const Telemetry& t) {
    // Until the ring is full, the valid entries are exactly the first `samples` slots; afterwards
    // they are the whole array. Once it has wrapped, the copy is not in time order, which matters
    // to neither the sum nor the percentiles.
    std::vector<float> copy(t.deltas_ms.begin(), t.deltas_ms.begin() + static_cast<std::ptrdiff_t>(t.samples));
    double sum = 0.0;
    for (float d : copy) sum += static_cast<double>(d);
    Value distribution;
    // With no samples there is nothing to summarize, and the distribution stays a default Value
    // instead of showing zeros.
    if (!copy.empty()) {
        const game::stats::SampleSummary s = game::stats::summarize_samples(copy);
        distribution = Value::object();
        distribution.set("max", widen(s.max));
        distribution.set("mean", widen(s.mean));
        distribution.set("p50", widen(s.p50));
        distribution.set("p95", widen(s.p95));
        distribution.set("p99", widen(s.p99));
    }
    Value v = Value::object();
    v.set("available", t.samples > 0);
    v.set("capacity", static_cast<std::uint64_t>(FRAME_RING));
    v.set("distribution_ms", std::move(distribution));
    v.set("gpu_frame_ms", Value());
    v.set("latest_client_frame", t.latest_client_frame ? Value(*t.latest_client_frame) : Value());
    v.set("latest_elapsed_s", t.latest_elapsed ? Value(std::chrono::duration<double>(*t.latest_elapsed).count()) : Value());
    // Keeps counting past the window: after 750 valid frames in one generation this is 750, while
    // samples stays at 600.
    v.set("observed_since_generation", t.observed_since_generation);
    v.set("rejected_since_generation", t.rejected_since_generation);
    v.set("render_frame_correlation", "unknown");
    v.set("sampled_delta_sum_ms", number(sum));
    v.set("samples", t.samples);
    v.set("window", "last at most 600 valid positive main-world Time<Real> deltas");
    return v;
}

Value process_json() {
    Value v = Value::object();
    // No cycle counter is read here: the mark stays unmeasured.
    v.set("cpu_mark", Value());
    v.set("cpu_mark_unit", "process_cycles_and_tsc_cycles");
    v.set("cpu_percent", Value());
    v.set("cpu_scope", "all process threads; marks use an arbitrary origin, compare only within this run");
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when it can't tell, so only a positive count is reported.
    v.set("logical_cpus", cpus > 0 ? Value(static_cast<std::uint64_t>(cpus)) : Value());
    // One reading serves both the peak and the current figure, so they belong to the same moment
    // and are present or absent together.
    const auto memory = platform::process_memory();
    v.set("peak_rss_bytes", memory ? Value(memory->peak_resident_bytes) : Value());
    v.set("pid", static_cast<std::uint32_t>(platform::current_pid()));
    v.set("rss_bytes", memory ? Value(memory->resident_bytes) : Value());
    return v;
}

Value counters_json(const game::mirror::ClientNetStats& s) {
    Value v = Value::object();
    v.set("chunk_bytes_received", s.chunk_bytes_received);
    v.set("chunks_received", s.chunks_received);
    v.set("corrections_gt_1cm", s.corrections_gt_1cm);
    v.set("corrections_gt_2m", s.corrections_gt_2m);
    v.set("corrections_gt_5cm", s.corrections_gt_5cm);
    v.set("decode_errors", s.decode_errors);
    v.set("deltas_ignored", s.deltas_ignored);
    v.set("deltas_received", s.deltas_received);
    v.set("edit_timeouts", s.edit_timeouts);
    v.set("edits_acked", s.edits_acked);
    v.set("edits_fell", s.edits_fell);
    v.set("edits_rejected", s.edits_rejected);
    v.set("edits_sent", s.edits_sent);
    v.set("pours_acked", s.pours_acked);
    v.set("pours_rejected", s.pours_rejected);
    v.set("pours_sent", s.pours_sent);
    return v;
}

// Only `rendered` is tested, so a caller that passes it must pass `in_flight` as well; the second
// is dereferenced unchecked.
Value queue_json(std::optional<std::uint64_t> rendered, std::optional<std::uint64_t> in_flight) {
    if (!rendered) return Value();
    Value v = Value::object();
    // The key is kept without a figure, so that an unmeasured backlog doesn't read as zero.
    v.set("dirty", Value());
    v.set("rendered", *rendered);
    v.set("tasks_in_flight", *in_flight);
    return v;
}

}  // namespace

game::devbridge::MethodTable telemetry_methods() { return TELEMETRY_METHODS; }

// The steps depend on their order: reset on a new generation, drop repeats, note the frame as the
// latest, then judge its delta.
void record_frame(Telemetry& t, float delta_s, std::chrono::nanoseconds elapsed, std::optional<std::uint32_t> frame,
                  std::optional<std::uint64_t> generation) {
    // Compares optionals, so gaining or losing the generation altogether is a change too and
    // starts an empty record.
    if (t.generation != generation) {
        t = Telemetry{};
        // Must follow the reset, which clears the field; otherwise the next frame would differ
        // again and wipe the record each time.
        t.generation = generation;
    }
    // A repeated clock reading or frame number is the same frame seen twice. It is skipped without
    // touching either counter, so it counts as neither observed nor rejected.
    if (t.latest_elapsed && *t.latest_elapsed == elapsed) return;
    if (frame && t.latest_client_frame && *frame == *t.latest_client_frame) return;
    // Set before the delta is judged, so a rejected frame still becomes the latest and its repeat
    // isn't rejected a second time.
    t.latest_client_frame = frame;
    t.latest_elapsed = elapsed;
    const float d = delta_s * 1000.0f;
    // Zero, negative, infinite and NaN deltas are kept out of the ring, where they would spoil the
    // mean and the percentiles.
    if (std::isfinite(d) && d > 0.0f) {
        t.deltas_ms[t.next_slot] = d;
        // The slot after 599 is 0, so from the 601st valid frame on each new delta replaces the
        // oldest one.
        t.next_slot = (t.next_slot + 1) % FRAME_RING;
        t.samples = std::min<std::uint64_t>(t.samples + 1, FRAME_RING);
        t.observed_since_generation = saturating_inc(t.observed_since_generation);
    } else {
        t.rejected_since_generation = saturating_inc(t.rejected_since_generation);
    }
}

void record_frame_telemetry(engine::World& world) {
    auto* t = world.get_resource_mut<Telemetry>();
    const auto* clock = world.get_resource<engine::RealTime>();
    // Without the record or the real clock the frame is silently skipped; a missing frame counter
    // or endpoint identity is passed on as an empty optional.
    if (!t || !clock) return;
    std::optional<std::uint32_t> frame;
    if (const auto* count = world.get_resource<engine::FrameCount>()) frame = count->value;
    std::optional<std::uint64_t> generation;
    if (const auto* identity = game::devbridge::served_identity(world)) generation = identity->world_generation;
    record_frame(*t, clock->delta_secs(), std::chrono::duration_cast<std::chrono::nanoseconds>(clock->elapsed), frame,
                 generation);
}

// Reads existing state without changing the frame record, so asking for a report doesn't disturb
// the window it describes.
game::devbridge::MethodResult telemetry_report(engine::World& world, const Value& params) {
    auto p = game::devbridge::require_params_object(params, {"expect"});
    if (!p) return std::unexpected(p.error());
    const auto* identity = game::devbridge::served_identity(world);
    // The block is optional. When it is given, it must be checked against a served endpoint, so
    // having none is a refusal; without it the report goes out even with no identity.
    if (const Value* expect = p->find("expect")) {
        if (!identity) return refuse(game::devbridge::REFUSED, "bridge_disabled");
        if (auto ok = game::devbridge::check_expect_block(*identity, expect); !ok) return std::unexpected(ok.error());
    }
    const auto* link = world.get_resource<engine::State<game::replication::ClientState>>();
    const bool connected = link && link->current == game::replication::ClientState::Connected;
    const auto* stats = world.get_resource<game::mirror::ClientNetStats>();

    Value network = Value::object();
    network.set("initial_load_s", stats && stats->load_seconds ? number(*stats->load_seconds) : Value());
    network.set("max_correction_m", stats ? widen(stats->max_correction_m) : Value());
    const auto* edits = world.get_resource<game::mirror::EditPredictions>();
    network.set("pending_edits", edits ? Value(static_cast<std::uint64_t>(edits->pending.size())) : Value());
    Value transport;
    // Having a client object isn't enough: rates are reported only while connected, so figures
    // left from an ended connection don't pass for current ones.
    if (const auto* client = world.get_resource<game::replication::ReplicationClient>(); client && connected) {
        transport = Value::object();
        transport.set("packet_loss_fraction", number(client->stats.packet_loss));
        transport.set("received_bytes_per_s", number(client->stats.received_bytes_per_sec));
        transport.set("rtt_ms", number(client->stats.rtt_ms));
        transport.set("sent_bytes_per_s", number(client->stats.sent_bytes_per_sec));
        transport.set("window", "backend-smoothed; not the bridge sample interval");
        transport.set("zero_may_mean_unmeasured", true);
    }
    network.set("transport", std::move(transport));

    Value queues = Value::object();
    const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
    queues.set("held_chunks", mirror ? Value(static_cast<std::uint64_t>(mirror->chunks.size())) : Value());
    Value lod;
    if (const auto* m = world.get_resource<lod::LodMeshing>()) {
        lod = Value::object();
        lod.set("mesh_bytes", m->bytes);
        // Waiting and running work together: 5 wanted and 2 running give 7 here, with the 2 shown
        // again under tasks_in_flight.
        lod.set("pending_including_tasks", static_cast<std::uint64_t>(m->want.size() + m->tasks.size()));
        lod.set("rendered", static_cast<std::uint64_t>(m->shown.size()));
        lod.set("tasks_in_flight", static_cast<std::uint64_t>(m->tasks.size()));
    }
    queues.set("lod", std::move(lod));
    queues.set("render_readiness", "not_asserted");
    const auto* chunks = world.get_resource<render::ChunkMeshing>();
    // Both sizes come from the same resource, which meets queue_json's need for the two values
    // together.
    queues.set("terrain", chunks ? queue_json(chunks->mesh_entities.size(), chunks->in_flight.size()) : Value());
    const auto* water = world.get_resource<render::WaterMeshing>();
    queues.set("water", water ? queue_json(water->entities.size(), water->in_flight.size()) : Value());

    const auto* clock = world.get_resource<engine::RealTime>();
    const auto* telemetry = world.get_resource<Telemetry>();
    const auto* count = world.get_resource<engine::FrameCount>();
    Value v = Value::object();
    // The parts are read one after another from sources with their own clocks, so they don't form
    // a snapshot of a single instant.
    v.set("atomic", false);
    v.set("client_frame", count ? Value(count->value) : Value());
    // Unlike the observation in status, a missing connection state gives a default Value here,
    // keeping "unknown" apart from "not connected".
    v.set("connected", link ? Value(connected) : Value());
    v.set("counter_scope", "ClientNetStats resource lifetime; counters can reset or wrap; not action-specific");
    v.set("counters", stats ? counters_json(*stats) : Value());
    v.set("elapsed_s", clock ? Value(clock->elapsed_secs()) : Value());
    v.set("frames", telemetry ? frames_json(*telemetry) : Value());
    v.set("identity", identity ? game::devbridge::identity_json(*identity) : Value());
    v.set("kind", "client");
    v.set("network", std::move(network));
    v.set("performance_evidence", false);
    v.set("process", process_json());
    v.set("queues", std::move(queues));
    v.set("schema", 1);
    v.set("scope", "main-world observation; OS and backend samples have separate clocks");
    return v;
}

}  // namespace client::agent_bridge::telemetry
