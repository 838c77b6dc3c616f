/*
 * Turns the weather resources of the world into JSON for the metrics report, changing nothing as
 * it reads. weather_metrics_section builds the outer object and nests the results of the other two
 * functions under "net" and "lightning". Each of the three functions checks its own resources and
 * gives null when one is absent, so a missing WeatherNet or Lightning leaves a null entry while
 * the rest of the section is still filled.
 */
#include "server/weather/metrics.hpp"

#include <cmath>

#include "server/weather/lightning.hpp"
#include "server/weather/net.hpp"
#include "server/weather/sim.hpp"

namespace server::world_weather {

namespace {

// Gives null instead of a number when there is nothing to divide by or the result is not finite,
// since JSON has no form for infinity or NaN.
base::json::Value quotient(double num, std::uint64_t den) {
    if (den == 0) return {};
    const double q = num / static_cast<double>(den);
    return std::isfinite(q) ? base::json::Value(q) : base::json::Value();
}

}  // namespace

base::json::Value weather_net_metrics(const engine::World& world) {
    const auto* net = world.get_resource<WeatherNet>();
    if (!net) return {};
    const WeatherNetCounters& c = net->counters;
    base::json::Value v = base::json::Value::object();
    v.set("keys", c.keys);
    v.set("deltas", c.deltas);
    v.set("bytes", c.bytes);
    v.set("msgs", c.msgs);
    v.set("lists", c.lists);
    v.set("anchors", c.anchors);
    v.set("rewindows", c.rewindows);
    v.set("clients", c.clients);
    v.set("queued", c.queued);
    v.set("client_bytes_max", c.client_bytes_max);
    return v;
}

base::json::Value lightning_metrics(const engine::World& world) {
    const auto* l = world.get_resource<Lightning>();
    if (!l) return {};
    base::json::Value v = base::json::Value::object();
    v.set("strikes", l->counters.strikes);
    v.set("blocks", l->counters.blocks);
    v.set("players", l->counters.players);
    v.set("far", l->counters.far);
    v.set("ignitions", l->counters.ignitions);
    v.set("sends", l->counters.sends);
    // These two are the vector lengths at the moment of the call, not values kept in the counters.
    v.set("due", static_cast<std::uint64_t>(l->pending.size()));
    v.set("in_flight", static_cast<std::uint64_t>(l->in_flight.size()));
    return v;
}

base::json::Value weather_metrics_section(const engine::World& world) {
    const auto* stats = world.get_resource<WeatherStats>();
    const auto* sim = world.get_resource<WeatherSim>();
    const auto* clock = world.get_resource<WeatherClock>();
    if (!stats || !sim || !clock) return {};
    base::json::Value v = base::json::Value::object();
    v.set("step", stats->step);
    v.set("waits", stats->waits);
    v.set("catchup", stats->catchup);
    v.set("tiles", stats->tiles);
    v.set("spun", stats->spun);
    v.set("dropped", stats->dropped);
    // Milliseconds are scaled to microseconds before dividing: 2 ms over 4000 cell steps gives
    // 0.5.
    v.set("us_per_cell_step", quotient(stats->step_ms * 1000.0, stats->cell_steps));
    v.set("statics", stats->statics);
    v.set("statics_ms_per_tile", quotient(stats->statics_ms, stats->statics));
    v.set("key_bytes", stats->key_bytes);
    v.set("delta_bytes", stats->delta_bytes);
    if (sim->last_completed) {
        v.set("k", *sim->last_completed);
        // Both sides are widened to signed before subtracting, so a simulation behind the clock
        // shows as negative: step 9 completed with the clock at 10 gives -1.
        v.set("lead", static_cast<std::int64_t>(*sim->last_completed) - static_cast<std::int64_t>(clock->k));
    } else {
        v.set("k", base::json::Value());
        v.set("lead", base::json::Value());
    }
    v.set("storms", static_cast<std::uint64_t>(sim->storms.size()));
    v.set("storms_evicted", sim->storms_evicted);
    v.set("net", weather_net_metrics(world));
    v.set("lightning", lightning_metrics(world));
    return v;
}

}  // namespace server::world_weather
