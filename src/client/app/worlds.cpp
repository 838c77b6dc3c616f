/*
 * Builds the path of the worlds folder and lists the real folders in it, leaving the reading of
 * each one to the caller's summary function. A folder without a summary is dropped, and file
 * system errors shorten the list instead of throwing.
 */
#include "client/app/worlds.hpp"

#include <algorithm>

namespace client::app {

std::filesystem::path worlds_dir(const std::filesystem::path& data_paths_root,
                                 const std::optional<std::filesystem::path>& data_folder) {
    return (data_folder ? *data_folder : data_paths_root) / "worlds";
}

std::vector<WorldSummary> list_dir_sorted(const std::filesystem::path& folder, const SummaryFn& summary) {
    std::vector<WorldSummary> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A missing or unreadable folder gives an empty list.
    if (ec) return out;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // symlink_status does not follow links, so a link to a folder fails the directory test.
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec || !std::filesystem::is_directory(status)) continue;
        if (auto s = summary(it->path())) out.push_back(std::move(*s));
    }
    std::stable_sort(out.begin(), out.end(), [](const WorldSummary& a, const WorldSummary& b) {
        if (a.last_played_s != b.last_played_s) return a.last_played_s > b.last_played_s;
        return a.name < b.name;
    });
    return out;
}

}  // namespace client::app
