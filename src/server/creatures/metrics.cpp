/*
 * Builds two sections of the metrics report from the world as it stands when asked, and registers
 * them together with the soak sampler. Tier and herd counts are taken fresh from component
 * storage, while the running counters come from CreatureStats. A resource that is absent yields
 * zeros, defaults or null, so both sections keep the same keys in a world without creatures.
 */
#include "server/creatures/metrics.hpp"

#include <cmath>

#include "life/creature_table.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/creatures_plugin.hpp"
#include "server/creatures/records.hpp"
#include "server/creatures/soak.hpp"
#include "server/creatures/store.hpp"
#include "server/options/options.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"

namespace server::creatures {

namespace {

// Hashes the digests the store remembers for its written regions, not the files; the first part of
// each region's state is the one used.
std::string store_records_hash(const CreatureStore& store) {
    std::vector<std::pair<life::FileRegion, std::uint64_t>> pairs;
    for (const auto& [region, state] : store.written) pairs.emplace_back(region, state.first);
    return life::digest_regions(std::move(pairs));
}
// A float widened exactly, or null when it is not finite.
base::json::Value widened(float f) {
    // JSON has no NaN or infinity, so null stands in for them.
    return std::isfinite(f) ? base::json::Value(static_cast<double>(f)) : base::json::Value(nullptr);
}

}  // namespace

std::uint64_t think_wait_p99(const std::array<std::uint64_t, 64>& buckets) {
    std::uint64_t total = 0;
    for (const std::uint64_t b : buckets) total += b;
    if (total == 0) return 0;
    // With 250 thinks the target is 248, so the two longest waits may lie above the answer. Below
    // 100 thinks the division gives 0 and the answer is the highest bucket in use.
    const std::uint64_t target = total - total / 100;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        running += buckets[i];
        if (running >= target) return i;
    }
    return buckets.size() - 1;
}

base::json::Value creature_metrics(const engine::World& world) {
    std::uint64_t tiers[3] = {0, 0, 0}, herds = 0;
    // A tier value above 2 is counted as far, which keeps the index inside the array.
    if (const auto* s = world.storage<Tier>())
        for (std::size_t i = 0; i < s->size(); ++i) ++tiers[std::min<std::size_t>(static_cast<std::size_t>(s->data()[i].value), 2)];
    if (const auto* s = world.storage<Herd>()) herds = s->size();
    // A copy, so that a world without the resource reports default counters.
    const CreatureStats stats = world.get_resource<CreatureStats>() ? world.resource<CreatureStats>() : CreatureStats{};
    base::json::Value out = base::json::Value::object();
    out.set("resident", tiers[0] + tiers[1] + tiers[2]);
    // Live means near and mid together; far creatures are resident but not live.
    out.set("live", tiers[0] + tiers[1]);
    out.set("near", tiers[0]);
    out.set("mid", tiers[1]);
    out.set("far", tiers[2]);
    out.set("herds", herds);
    out.set("dormant_herds", stats.stored_live);
    out.set("thinks", stats.thinks);
    out.set("think_wait_p99", think_wait_p99(stats.think_wait));
    out.set("stretch_max", widened(stats.stretch_max));
    out.set("rays", stats.rays);
    out.set("evals", stats.cells_computed);
    out.set("materialised", stats.materialised);
    out.set("materialise_queue_max", static_cast<std::uint64_t>(stats.queue_peak));
    out.set("dormant_after", stats.folded);
    out.set("records", stats.stored);
    base::json::Value acts = base::json::Value::object();
    const auto table = life::species_table();
    // At most two species are reported, however long the species table is; each gets one count for
    // each of the eight acts, under the act's name.
    for (std::size_t sp = 0; sp < table.size() && sp < 2; ++sp) {
        base::json::Value row = base::json::Value::object();
        for (std::size_t a = 0; a < 8; ++a) row.set(std::string(ACT_NAMES[a]), stats.acts[sp][a]);
        acts.set(std::string(table[sp].name), std::move(row));
    }
    out.set("acts", std::move(acts));
    const auto* store = world.get_resource<CreatureStore>();
    // Null here means there is no store at all.
    out.set("records_hash", store ? base::json::Value(store_records_hash(*store)) : base::json::Value());
    // Null when there is no store, and also when the store holds no disk digest.
    out.set("disk_hash", store && store->disk_digest ? base::json::Value(*store->disk_digest) : base::json::Value());
    out.set("store_kb", widened(store ? store->stored_kib : 0.0f));
    const auto* soak = world.get_resource<SoakSamples>();
    out.set("soak", soak ? soak_report(*soak) : base::json::Value());
    return out;
}

base::json::Value creature_net_metrics(const engine::World& world) {
    // Shares its counters with creature_metrics but reads them separately, so either section can
    // be asked for alone.
    const CreatureStats stats = world.get_resource<CreatureStats>() ? world.resource<CreatureStats>() : CreatureStats{};
    base::json::Value out = base::json::Value::object();
    out.set("shown", stats.shown);
    out.set("reveals", stats.reveals);
    out.set("hides", stats.hides);
    out.set("bytes", stats.bytes);
    out.set("factor_min", widened(stats.factor_min));
    return out;
}

void CreatureMetricsPlugin::build(engine::App& app) const {
    // Created up front, so creature_metrics finds the resource even when the sampler has not run.
    app.init_resource<SoakSamples>();
    // The soak costs nothing unless a metrics file is asked for.
    app.add_systems(engine::FixedUpdate, engine::system("server::creatures::sample_soak", sample_soak)
                                             .in_set(SimSet)
                                             .after(INDEX)
                                             .run_if([](engine::World& w) {
                                                 // Tested in the running world, not while building,
                                                 // so the options may be added after this plugin;
                                                 // without them the sampler stays off.
                                                 const auto* config = w.get_resource<options::ServerConfig>();
                                                 return config != nullptr && config->metrics_out.has_value();
                                             }));
    sections::add_report_section(app, "creatures", creature_metrics);
    sections::add_report_section(app, "creature_net", creature_net_metrics);
}

}  // namespace server::creatures
