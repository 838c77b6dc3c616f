/*
 * Turns the resolved data paths into start-up log lines. report_paths takes the process-wide
 * record from data_paths, logs its notices, then logs the text that paths_summary builds from the
 * same record.
 */
#include "client/shell/paths_report.hpp"

#include <fmt/format.h>

#include "engine/log.hpp"
#include "platform/asset_root.hpp"

namespace client::shell {

std::string paths_summary(const DataPaths& paths, const LaunchOptions* launch, const std::filesystem::path& assets) {
    std::string data = "-";
    // A data folder given at launch is shown in place of the resolved one; "-" stays when neither
    // exists.
    if (launch && launch->data_dir) data = launch->data_dir->string();
    else if (auto folder = paths.data_folder()) data = folder->string();
    return fmt::format("paths: installed={} version={} data={} assets={}", paths.install.has_value(),
                       paths.install ? paths.install->version : std::string("-"), data, assets.string());
}

void report_paths(engine::World& w) {
    const DataPaths& paths = data_paths();
    // The texts carry their own "paths: " lead, which the log target gives.
    const auto bare = [](std::string_view line) {
        // 7 is the length of "paths: "; a line without that lead passes through unchanged.
        return line.starts_with("paths: ") ? line.substr(7) : line;
    };
    for (const std::string& notice : paths.notices) engine::log::warn("paths", "{}", bare(notice));
    const std::filesystem::path assets = paths.asset_root ? *paths.asset_root : platform::asset_root();
    engine::log::info("paths", "{}", bare(paths_summary(paths, w.get_resource<LaunchOptions>(), assets)));
}

}  // namespace client::shell
