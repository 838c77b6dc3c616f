#pragma once
// What the metrics keep over a run beside the subsystems' own counters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/metrics/report/client_rows.hpp"

namespace server::metrics {

struct MetricsRecord {
    // Milliseconds from the program's start to the first fixed tick; none until then.
    std::optional<float> startup_ms;
    // Rows of the connections that ended, in the order they ended (kept only with --metrics-out).
    std::vector<report::ClientReportRow> departed;
    // The busy process list at start-up, taken only when a report will be written.
    std::optional<std::vector<std::string>> busy_start;
    // Developer bridge calls taken; the bridge raises it.
    std::uint64_t devtools_calls = 0;
};

// The monotonic instant the program started at, when the start-up sequence provides it.
struct ProgramStart {
    engine::Instant at;
};

}  // namespace server::metrics
