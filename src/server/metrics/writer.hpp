#pragma once
// Writes the metrics report when the server shuts down.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "engine/world.hpp"

namespace server::metrics {

inline constexpr std::string_view LOG_TARGET = "server::metrics";

// Creates the missing folders above `path`, then writes the document's text durably through
// the atomic write; the file at `path` is replaced only when every step succeeds, and a folder,
// pipe, socket or device there never.
base::Status write_report_file(const std::filesystem::path& path, const base::json::Value& document);

// On ShutdownRequested: stops the runner's tick records and, with --metrics-out, writes the
// report. A failed write is logged and ends the process with status 1.
void write_metrics_on_exit(engine::World& world);

}  // namespace server::metrics
