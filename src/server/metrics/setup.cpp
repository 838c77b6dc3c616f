/*
 * Wires the metrics into the app: it stores the MetricsRecord that the other pieces fill, hooks
 * the removal of client sessions, and adds the stopwatch and the exit-time writer as systems.
 */
#include "server/metrics/setup.hpp"

#include <string>

#include "server/busy/busy.hpp"
#include "server/metrics/report/client_rows.hpp"
#include "server/metrics/report/record.hpp"
#include "server/metrics/report/timings.hpp"
#include "server/metrics/writer.hpp"
#include "server/persistence/final_save.hpp"
#include "server/persistence/object_plugin.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/control.hpp"

namespace server::metrics {

void MetricsPlugin::build(engine::App& app) const {
    MetricsRecord record;
    if (writes_report) record.busy_start = busy::busy_processes();
    app.insert_resource(std::move(record));
    app.world().on_remove<players::ClientSession>(report::snapshot_departed_client);
    app.add_systems(engine::FixedFirst, engine::system(std::string(STOP_STARTUP_STOPWATCH), StartupStopwatch{}));
    // The order matters because the report reads the save statistics: written before the final
    // saves it would show results that are out of date, and after the exit system it might not be
    // written at all.
    app.add_systems(engine::Last, engine::system(std::string(metrics::WRITE_METRICS_ON_EXIT), write_metrics_on_exit)
                                      .after(persistence::AUTOSAVE_REGIONS)
                                      .after(persistence::OBJECTS_FINAL_SAVE)
                                      .before(runtime::EXIT_ON_SHUTDOWN));
}

}  // namespace server::metrics
