/*
 * Builds the report at shutdown and puts it on disk. write_metrics_on_exit does nothing until a
 * shutdown is requested, then passes the finished document to write_report_file.
 */
#include "server/metrics/writer.hpp"

#include "engine/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/paths.hpp"
#include "server/metrics/report/document.hpp"
#include "server/metrics/report/report.hpp"
#include "server/options/options.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"

namespace server::metrics {

base::Status write_report_file(const std::filesystem::path& path, const base::json::Value& document) {
    // Checked before any folder is made, so a refused path leaves no new folders behind.
    if (auto refusal = platform::output_path_refusal(path))
        return base::fail(base::ErrorKind::InvalidArgument, std::string(*refusal));
    // A bare file name such as metrics.json has an empty parent, and there is no folder to create.
    if (const auto parent = path.parent_path(); !parent.empty())
        if (auto made = platform::create_folders(parent); !made) return made;
    return platform::atomic_write(path, report::report_text(document), platform::Durability::Durable);
}

void write_metrics_on_exit(engine::World& world) {
    if (world.read<runtime::ShutdownRequested>().empty()) return;
    // Queued ahead of the check for an output path, so it happens without one too, and even when
    // the write fails.
    world.queue([](engine::World& w) { w.insert_resource(runtime::MetricsWritten{}); });
    const auto& config = world.resource<options::ServerConfig>();
    if (!config.metrics_out) return;
    const std::filesystem::path& path = *config.metrics_out;
    if (auto written = write_report_file(path, report::metrics_report(world)); !written) {
        engine::log::error(LOG_TARGET, "writing metrics to {} failed: {}", path.string(), written.error().message);
        world.send(engine::AppExit::error(1));
        return;
    }
    engine::log::info(LOG_TARGET, "metrics written to {}", path.string());
}

}  // namespace server::metrics
