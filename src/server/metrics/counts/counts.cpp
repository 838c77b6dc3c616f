/*
 * Collects count series in the Counts resource and summarises them for the report. The plugin
 * inserts that resource and registers sample_counts, which adds one sample per run to the player,
 * debris and creature series and one per new fluid step to cells_moved. The section functions only
 * read the series, through counters_json. Without the resource, sampling does nothing and both
 * sections describe empty series.
 */
#include "server/metrics/counts/counts.hpp"

#include <algorithm>
#include <bit>

#include "game/protocol/messages.hpp"
#include "server/creatures/components.hpp"
#include "server/debris/debris.hpp"
#include "server/fluids/step.hpp"
#include "server/metrics/figures/figures.hpp"
#include "server/runtime/runner.hpp"

namespace server::metrics::counts {

namespace {

constexpr std::size_t ROW = 32;

float count_of(std::uint64_t n) { return static_cast<float>(n); }

template <typename T>
std::uint64_t entities_with(const engine::World& world) {
    const auto* storage = world.storage<T>();
    // A component type with no storage in this world counts as 0.
    return storage ? storage->size() : 0;
}

}  // namespace

void push_sample(std::vector<float>& series, float sample, bool bounded) {
    series.push_back(sample);
    if (!bounded || series.size() < BOUNDED_ROOM) return;
    // The 1280th sample moves entries 640 to 1279 to the front and cuts the size to 640, so a
    // bounded series never outgrows the room reserved in build.
    std::move(series.end() - BOUNDED_KEEP, series.end(), series.begin());
    series.resize(BOUNDED_KEEP);
}

std::uint64_t cells_moved(std::span<const FluidChunkWork> used_records) {
    std::uint64_t cells = 0;
    for (const FluidChunkWork& record : used_records) {
        for (std::size_t y = 0; y < ROW; ++y) {
            // Each pass clears the lowest set bit, so only active rows are visited. For y = 2 and
            // bit z = 3 the row starts at 3*32 + 2*1024 = 2144 and covers values 2144 to 2175.
            for (std::uint32_t mask = record.row_masks[y]; mask != 0; mask &= mask - 1) {
                const std::size_t z = static_cast<std::size_t>(std::countr_zero(mask));
                const auto row = record.values.subspan(z * ROW + y * ROW * ROW, ROW);
                cells += static_cast<std::uint64_t>(std::count_if(row.begin(), row.end(), [](std::int32_t v) { return v != 0; }));
            }
        }
    }
    return cells;
}

void note_fluid_step(Counts& counts, std::uint64_t step, std::uint64_t cells) {
    // The sampler may see the same step on several ticks; only a changed number adds a sample.
    // Because last_fluid_step starts at 0, a step numbered 0 adds none.
    if (step == counts.last_fluid_step) return;
    counts.last_fluid_step = step;
    push_sample(counts.cells_moved, count_of(cells), counts.bounded);
}

void sample_counts(engine::World& world) {
    auto* counts = world.get_resource_mut<Counts>();
    if (!counts) return;
    push_sample(counts->players, count_of(entities_with<game::protocol::PlayerId>(world)), counts->bounded);
    push_sample(counts->debris, count_of(entities_with<debris::Debris>(world)), counts->bounded);
    push_sample(counts->creatures, count_of(entities_with<creatures::Creature>(world)), counts->bounded);
    if (const auto* fluid = world.get_resource<fluids::FluidSim>()) {
        note_fluid_step(*counts, fluid->tick, fluids::count_active_cells(fluid->step, fluid->step.chunk_jobs_last));
    }
}

base::json::Value water_section(const engine::World& world) {
    const auto* counts = world.get_resource<Counts>();
    base::json::Value out = base::json::Value::object();
    out.set("cells_moved", counters_json(counts ? std::span<const float>(counts->cells_moved) : std::span<const float>{}));
    return out;
}

base::json::Value entities_section(const engine::World& world) {
    const auto* counts = world.get_resource<Counts>();
    auto series = [&](const std::vector<float> Counts::*member) {
        return counters_json(counts ? std::span<const float>(counts->*member) : std::span<const float>{});
    };
    base::json::Value out = base::json::Value::object();
    out.set("creatures", series(&Counts::creatures));
    out.set("debris", series(&Counts::debris));
    out.set("players", series(&Counts::players));
    return out;
}

void CountsPlugin::build(engine::App& app) const {
    // The flag is read once, here, so it has to be in the world before this plugin is built;
    // without it the series are unbounded.
    const auto* flag = app.world().get_resource<runtime::BoundedTimings>();
    Counts counts;
    counts.bounded = flag && flag->value;
    const std::size_t room = counts.bounded ? BOUNDED_ROOM : RUN_ROOM;
    for (auto* series : {&counts.cells_moved, &counts.players, &counts.debris, &counts.creatures}) series->reserve(room);
    app.insert_resource(std::move(counts));
    app.add_systems(engine::FixedPostUpdate, engine::system(std::string(SAMPLE_COUNTS), sample_counts));
}

}  // namespace server::metrics::counts
