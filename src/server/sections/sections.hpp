#pragma once
// The thirty named sections of the metrics report. A subsystem that keeps the figures of one adds
// its section function here from its plugin; the report writes a section nobody provides as null.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"

namespace server::sections {

using SectionFn = std::function<base::json::Value(const engine::World&)>;

inline constexpr std::array<std::string_view, 30> SECTION_NAMES = {
    "breaks", "collapse", "fx",       "impact",    "schedule", "blast",   "fuses",        "fire",
    "far_fires", "balls", "wreck",    "rubble",    "levels",   "lod",     "players",      "status",
    "pings",  "tops",     "host",     "backlog",   "slow",     "mem",     "creatures",    "creature_net",
    "weather", "worst_tick", "worldgen", "water",  "entities", "startup_ms",
};

// The system that writes the report at exit: a subsystem whose last work the report reads
// orders that work before it.
inline constexpr std::string_view WRITE_METRICS_ON_EXIT = "server::write_metrics_on_exit";

// Section functions of the subsystems outside the metrics, by name.
struct ReportSections {
    std::vector<std::pair<std::string, SectionFn>> provided;
};

// Adds or replaces the function of one of the thirty sections; a name outside the table is a
// programming error.
void add_report_section(engine::App& app, std::string_view name, SectionFn fn);

}  // namespace server::sections
