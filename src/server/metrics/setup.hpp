#pragma once
// The metrics' share of the server app beside CountsPlugin.
#include <string_view>

#include "engine/app.hpp"
#include "server/sections/sections.hpp"

namespace server::metrics {

// The names of the systems this header's code adds.
using sections::WRITE_METRICS_ON_EXIT;
inline constexpr std::string_view STOP_STARTUP_STOPWATCH = "server::stop_startup_stopwatch";

// The run's metrics record (with the start-up busy list when a report will be written), the
// row kept for each client that leaves, the start-up stopwatch and the report writer, after the
// final saves and before the exit.
struct MetricsPlugin {
    bool writes_report = false;

    std::string_view name() const { return "server::metrics::MetricsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::metrics
