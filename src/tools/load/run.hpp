#pragma once
// A load run: starts the server, brings a crowd of real protocol clients through its phases and
// reads the server's tick times from the metrics report it writes at its stop.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "tools/load/options.hpp"

namespace tools::load {

// A phase of the run, timed from the server's start-up line, and the server's ticks over its
// budget that it logged while the phase ran.
struct PhaseRecord {
    std::string name;
    double start_s = 0.0;
    double end_s = 0.0;
    std::uint32_t stalled_ticks = 0;
    double stalled_max_ms = 0.0;  // 0 with no stalled tick: none went over the budget
};

struct TickFigures {
    std::uint64_t samples = 0;
    double p50_ms = 0.0;
    double p99_ms = 0.0;
    double max_ms = 0.0;
    std::uint64_t overruns = 0;
    double worst_at_s = 0.0;  // the worst tick's time from the server's loop start
};

// One of the server's timed spans of the tick (its metrics' "sim" section), over the whole run.
struct SpanFigures {
    std::string name;  // as the report names it, "fluid_send_ms"
    double p50_ms = 0.0;
    double p99_ms = 0.0;
    double max_ms = 0.0;
};

struct LoadSummary {
    std::uint32_t clients = 0;
    std::uint32_t joined = 0;
    std::optional<std::uint32_t> walked;  // clients the server moved at least half a metre; none without a walk
    std::uint32_t left = 0;            // departures the server logged
    std::uint64_t frames_min = 0;      // chunk frames the emptiest view received
    std::uint64_t frames_max = 0;
    std::uint64_t edits_accepted = 0;  // as the report counts them
    std::uint64_t edits_rejected = 0;
    std::vector<PhaseRecord> phases;
    TickFigures ticks;
    std::string worst_phase;  // the phase the worst tick fell in; empty between phases
    std::vector<SpanFigures> spans;  // the costliest spans by p99, costliest first
};

// The whole run; progress lines go to standard error. Fails with the phase that did not finish.
base::Result<LoadSummary> run_load(const LoadOptions& options);

// The tick figures of a metrics report; an error when the report timed no tick.
base::Result<TickFigures> tick_figures(const base::json::Value& report);

// The `count` spans of the report with the highest p99; spans that timed nothing are left out.
std::vector<SpanFigures> costliest_spans(const base::json::Value& report, std::size_t count);

struct EditFigures {
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;  // over every reason
};

// The report's edit totals: its rejections come per reason, and are summed here.
EditFigures edit_figures(const base::json::Value& report);

std::string summary_text(const LoadSummary& s);
base::json::Value summary_json(const LoadSummary& s);

// The summary's JSON written whole to path, or "cannot write PATH: reason". run_load makes the
// same check of the path before the server starts, so a bad --summary does not cost a run.
base::Status write_summary(const std::filesystem::path& path, const LoadSummary& s);

}  // namespace tools::load
