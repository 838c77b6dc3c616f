/*
 * Fills in the named sections of the report. add_sections walks SECTION_NAMES and looks for a
 * function that a subsystem registered in ReportSections, then for one of the built-in functions,
 * and calls the one it finds with the world. A name that has neither is still written, as null, so
 * the set of keys does not depend on which subsystems are present.
 */
#include "server/metrics/report/sections.hpp"

#include <algorithm>

#include "engine/fatal.hpp"
#include "server/metrics/backlog/backlog.hpp"
#include "server/metrics/counts/counts.hpp"
#include "server/metrics/report/timings.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"
#include "server/world/sim_levels_dev.hpp"

namespace server::metrics::report {

namespace {

using base::json::Value;

Value schedule_section(const engine::World& world) {
    return world.has_resource<world::Schedule>() ? world::schedule_metrics(world) : Value(nullptr);
}

Value levels_section(const engine::World& world) {
    return world.has_resource<world::SimLevels>() ? world::levels_metrics(world) : Value(nullptr);
}

// The sections whose figures this server already keeps, written without registration.
SectionFn built_in(std::string_view name) {
    // A new name needs an entry in SECTION_NAMES as well, since add_sections asks for no others.
    // An unmatched name returns an empty function, which tests false there.
    if (name == "schedule") return schedule_section;
    if (name == "levels") return levels_section;
    if (name == "backlog") return backlog::backlog_section;
    if (name == "worst_tick") return worst_tick_section;
    if (name == "worldgen") return worldgen_section;
    if (name == "water") return counts::water_section;
    if (name == "entities") return counts::entities_section;
    if (name == "startup_ms") return startup_ms_section;
    return nullptr;
}

// The first entry with the name wins. The pointer leads into the resource itself, so it holds only
// while the provided list is unchanged.
const SectionFn* provided(const engine::World& world, std::string_view name) {
    const auto* sections = world.get_resource<ReportSections>();
    if (!sections) return nullptr;
    for (const auto& [n, fn] : sections->provided)
        if (n == name) return &fn;
    return nullptr;
}

}  // namespace

void add_sections(const engine::World& world, Value& report) {
    for (const std::string_view name : SECTION_NAMES) {
        Value value = nullptr;
        if (const SectionFn* fn = provided(world, name)) {
            value = (*fn)(world);
        } else if (const SectionFn fn = built_in(name)) {
            value = fn(world);
        }
        report.set(std::string(name), std::move(value));
    }
}

}  // namespace server::metrics::report
